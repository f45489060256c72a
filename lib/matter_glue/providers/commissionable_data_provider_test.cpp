// The setup data from key storage: each item from its record, missing and oversized
// records, and the setters that are not supported.
#include <cstring>

#include "providers/kvx_providers.h"
#include "providers_test_support.h"

namespace {

using namespace chip;
using providerstest::Bytes;
using providerstest::le;
using providerstest::put;
using providerstest::run;

constexpr VexoHalCryptoKeyType kSetup = VexoHalCryptoKeyTypeMatterSetup;

TEST(CommissionableData, EachItemComesFromItsRecord) {
    EXPECT_SIM_OK(run([] {
        const Bytes salt = cryptotest::counting(16, 0x40);
        const Bytes verifier = cryptotest::counting(97, 0x10);
        put(kSetup, 0, salt);
        put(kSetup, 1, verifier);
        put(kSetup, 2, le(1000, 4));
        put(kSetup, 3, le(3840, 2));
        put(kSetup, 4, le(20202021, 4));
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::KVX::GetCommissionableDataProvider();
        EXPECT_EQ(provider, DeviceLayer::KVX::GetCommissionableDataProvider());
        uint16_t discriminator = 0;
        uint32_t iterations = 0, passcode = 0;
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        EXPECT_EQ(discriminator, 3840);
        EXPECT_EQ(provider->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
        EXPECT_EQ(iterations, 1000u);
        EXPECT_EQ(provider->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 20202021u);
        uint8_t buffer[128];
        MutableByteSpan salt_span(buffer, 32);
        EXPECT_EQ(provider->GetSpake2pSalt(salt_span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(salt_span.data(), salt_span.data() + salt_span.size()), salt);
        MutableByteSpan verifier_span(buffer, sizeof(buffer));
        size_t length = 0;
        EXPECT_EQ(provider->GetSpake2pVerifier(verifier_span, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 97u);
        EXPECT_EQ(Bytes(buffer, buffer + 97), verifier);
    }));
}

TEST(CommissionableData, MissingAndOversizedRecordsGiveErrorsAndLeaveTheValue) {
    EXPECT_SIM_OK(run([] {
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::KVX::GetCommissionableDataProvider();
        uint16_t discriminator = 77;
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator).AsInteger(), 0xA0u);
        EXPECT_EQ(discriminator, 77);
        put(kSetup, 3, le(0x12345678, 4));  // wider than a discriminator
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator).AsInteger(), 0x19u);
        EXPECT_EQ(discriminator, 77);
        uint32_t passcode = 5;
        put(kSetup, 4, le(0x0102, 2));  // a short record reads as the smaller number
        EXPECT_EQ(provider->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 0x0102u);
        EXPECT_EQ(provider->SetSetupDiscriminator(1).AsInteger(), 0x2Du);
        EXPECT_EQ(provider->SetSetupPasscode(1).AsInteger(), 0x2Du);
    }));
}

}  // namespace
