// The setup data from key storage: each item from its record, missing and oversized
// records, the setters that are not supported, and the factory's verifier, which is the
// one of its passcode.
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstring>

#include "matter_testing/factory_records.h"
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
        // Ids 0 to 4 match the provider's salt, verifier, iteration count, discriminator and
        // passcode records.
        put(kSetup, 0, salt);
        put(kSetup, 1, verifier);
        put(kSetup, 2, le(1000, 4));
        put(kSetup, 3, le(3840, 2));
        put(kSetup, 4, le(20202021, 4));
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::KVX::GetCommissionableDataProvider();
        // The factory hands out one shared instance.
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
        // Only 32 bytes of room are offered. The 16-byte salt record fits, and the span shrinks to
        // its length.
        MutableByteSpan salt_span(buffer, 32);
        EXPECT_EQ(provider->GetSpake2pSalt(salt_span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(salt_span.data(), salt_span.data() + salt_span.size()), salt);
        // The 128-byte span shrinks to the 97-byte record, and the reported length equals that
        // size.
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
        // No discriminator record is stored yet, so the read gives not-found (0xA0) and the preset
        // 77 stays.
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator).AsInteger(), 0xA0u);
        EXPECT_EQ(discriminator, 77);
        put(kSetup, 3, le(0x12345678, 4));  // wider than a discriminator
        // A four-byte record overflows the two-byte read width. This gives buffer-too-small (0x19)
        // and leaves the value unchanged.
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator).AsInteger(), 0x19u);
        EXPECT_EQ(discriminator, 77);
        uint32_t passcode = 5;
        put(kSetup, 4, le(0x0102, 2));  // a short record reads as the smaller number
        // Two bytes read at a four-byte width: loading shrinks the span to 2, and the lowest-first
        // loop gives 0x0102.
        EXPECT_EQ(provider->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 0x0102u);
        // Both setters report not-implemented (0x2D), whatever the value.
        EXPECT_EQ(provider->SetSetupDiscriminator(1).AsInteger(), 0x2Du);
        EXPECT_EQ(provider->SetSetupPasscode(1).AsInteger(), 0x2Du);
    }));
}

// W0 || L of a passcode as the Matter standard derives them, computed with mbedTLS:
// w0s || w1s = PBKDF2-HMAC-SHA256(passcode as 4 bytes little-endian, salt, iterations,
// 80 bytes), w0 = w0s mod n and w1 = w1s mod n (n the order of P-256), L = w1 G.
Bytes verifier_of(uint32_t passcode, const Bytes& salt, uint32_t iterations) {
    // The passcode becomes its four bytes, lowest first, as the password for PBKDF2.
    const uint8_t pin[4] = {static_cast<uint8_t>(passcode), static_cast<uint8_t>(passcode >> 8),
                            static_cast<uint8_t>(passcode >> 16), static_cast<uint8_t>(passcode >> 24)};
    uint8_t ws[80];
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    EXPECT_EQ(mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1), 0);
    // One 80-byte derivation gives both halves: the first 40 bytes become w0s and the last 40
    // become w1s.
    EXPECT_EQ(mbedtls_pkcs5_pbkdf2_hmac(&md, pin, sizeof(pin), salt.data(), salt.size(), iterations, sizeof(ws), ws), 0);
    mbedtls_md_free(&md);

    mbedtls_ecp_group group;
    mbedtls_mpi w0, w1;
    mbedtls_ecp_point l;
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&w0);
    mbedtls_mpi_init(&w1);
    mbedtls_ecp_point_init(&l);
    EXPECT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
    // read_binary takes the 40 bytes as a big-endian number before the reduction mod n.
    EXPECT_EQ(mbedtls_mpi_read_binary(&w0, ws, 40), 0);
    EXPECT_EQ(mbedtls_mpi_read_binary(&w1, ws + 40, 40), 0);
    EXPECT_EQ(mbedtls_mpi_mod_mpi(&w0, &w0, &group.N), 0);
    EXPECT_EQ(mbedtls_mpi_mod_mpi(&w1, &w1, &group.N), 0);
    // No random generator is passed. The product with the fixed base point still gives L = w1 G.
    EXPECT_EQ(mbedtls_ecp_mul(&group, &l, &w1, &group.G, nullptr, nullptr), 0);
    // 97 bytes: 32 for w0 and 65 for L in uncompressed form, the same length the provider reports
    // for its verifier record.
    Bytes verifier(32 + 65);
    size_t l_length = 0;
    // write_binary pads w0 with leading zeros to 32 bytes, and w0 < n always fits.
    EXPECT_EQ(mbedtls_mpi_write_binary(&w0, verifier.data(), 32), 0);
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&group, &l, MBEDTLS_ECP_PF_UNCOMPRESSED, &l_length, verifier.data() + 32,
                                             65),
              0);
    EXPECT_EQ(l_length, 65u);
    // The objects are freed even when an expectation above failed, because EXPECT_EQ does not
    // return.
    mbedtls_ecp_point_free(&l);
    mbedtls_mpi_free(&w1);
    mbedtls_mpi_free(&w0);
    mbedtls_ecp_group_free(&group);
    return verifier;
}

TEST(CommissionableData, TheFactoryVerifierIsTheOneOfItsPasscodeSaltAndIterations) {
    EXPECT_SIM_OK(run([] {
        // Writes the factory's records to key storage before any read.
        matter_testing::WriteFactoryRecords();
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::KVX::GetCommissionableDataProvider();
        uint16_t discriminator = 0;
        uint32_t passcode = 0, iterations = 0;
        ASSERT_EQ(provider->GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        ASSERT_EQ(provider->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        ASSERT_EQ(provider->GetSpake2pIterationCount(iterations), CHIP_NO_ERROR);
        // These two values are fixed by the factory records. The iteration count and salt are
        // checked only against the standard's bounds.
        EXPECT_EQ(discriminator, 3840);
        EXPECT_EQ(passcode, 20202021u);
        // The standard's bounds: 1000 to 100000 iterations, a salt of 16 to 32 bytes.
        EXPECT_GE(iterations, 1000u);
        EXPECT_LE(iterations, 100000u);
        // The 32-byte buffer caps the salt: a longer record would fail with buffer-too-small, so
        // success also proves the upper bound.
        uint8_t salt[32];
        MutableByteSpan salt_span(salt);
        ASSERT_EQ(provider->GetSpake2pSalt(salt_span), CHIP_NO_ERROR);
        EXPECT_GE(salt_span.size(), 16u);
        // Exactly 97 bytes, so only a verifier of w0 plus an uncompressed L fits.
        uint8_t verifier[97];
        MutableByteSpan verifier_span(verifier);
        size_t length = 0;
        ASSERT_EQ(provider->GetSpake2pVerifier(verifier_span, length), CHIP_NO_ERROR);
        ASSERT_EQ(length, sizeof(verifier));
        // Recomputing from the stored passcode, salt and count must reproduce the stored verifier
        // byte for byte.
        EXPECT_EQ(Bytes(verifier, verifier + length),
                  verifier_of(passcode, Bytes(salt_span.data(), salt_span.data() + salt_span.size()), iterations));
    }));
}

}  // namespace
