// The attestation credentials: certificates from key storage, the certification
// declaration kept once, and signing through the provider.
#include <cstring>

#include "providers/kvx_providers.h"
#include "providers_test_support.h"

namespace {

using namespace chip;
using chip::Credentials::KVX::GetDeviceAttestationCredentialsProvider;
using providerstest::Bytes;
using providerstest::put;
using providerstest::run;

constexpr VexoHalCryptoKeyType kAttestation = VexoHalCryptoKeyTypeMatterAttestation;

TEST(DacProvider, CertificatesComeFromTheirRecords) {
    EXPECT_SIM_OK(run([] {
        const Bytes dac = cryptotest::counting(420, 3);
        const Bytes pai = cryptotest::counting(380, 9);
        put(kAttestation, 1, dac);
        put(kAttestation, 2, pai);
        auto* provider = GetDeviceAttestationCredentialsProvider();
        uint8_t buffer[600];
        MutableByteSpan span(buffer);
        EXPECT_EQ(provider->GetDeviceAttestationCert(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), dac);
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider->GetProductAttestationIntermediateCert(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), pai);
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider->GetFirmwareInformation(span), CHIP_NO_ERROR);
        EXPECT_EQ(span.size(), 0u);
        uint8_t signature[64];
        MutableByteSpan out(signature);
        const uint8_t message[] = {9, 9};
        EXPECT_EQ(provider->SignWithDeviceAttestationKey(ByteSpan(message), out).AsInteger(), 0xA0u);
        put(kAttestation, 0, cryptotest::counting(32, 1), 1);
        EXPECT_EQ(provider->SignWithDeviceAttestationKey(ByteSpan(message), out), CHIP_NO_ERROR);
        EXPECT_EQ(out.size(), 64u);
    }));
}

TEST(DacProvider, TheFirstNonEmptyDeclarationIsKept) {
    EXPECT_SIM_OK(run([] {
        Credentials::KVX::KVXDACProvider provider;
        uint8_t buffer[790];
        MutableByteSpan span(buffer);
        EXPECT_EQ(provider.GetCertificationDeclaration(span).AsInteger(), 0x53u);
        const Bytes first = cryptotest::counting(300, 1);
        const Bytes second = cryptotest::counting(200, 100);
        const uint8_t none = 0;
        provider.SetCertificationDeclaration(&none, 0);
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetCertificationDeclaration(span).AsInteger(), 0x53u);
        provider.SetCertificationDeclaration(first.data(), first.size());
        provider.SetCertificationDeclaration(second.data(), second.size());
        span = MutableByteSpan(buffer);
        EXPECT_EQ(provider.GetCertificationDeclaration(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.data(), span.data() + span.size()), first);
        memset(buffer, 0xEE, sizeof(buffer));
        MutableByteSpan small(buffer, 299);
        EXPECT_EQ(provider.GetCertificationDeclaration(small).AsInteger(), 0x19u);
        EXPECT_EQ(buffer[0], 0xEE);
    }));
}

TEST(DacProvider, ANullDeclarationStopsTheSystem) {
    EXPECT_SIM_HALTED(run([] { GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(nullptr, 4); }),
                      "vexo_check failed");
}

}  // namespace
