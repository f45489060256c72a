// Loading Matter's records from key storage (sizes, statuses, damage) and signing with
// the stored attestation key, plain and wrapped.
#include <mbedtls/ecdsa.h>
#include <mbedtls/sha256.h>

#include <cstring>

#include "flash/flash.h"
#include "providers/kvx_providers.h"
#include "providers/kvx_providers_i.h"
#include "providers_test_support.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer::KVX;
using providerstest::Bytes;
using providerstest::put;
using providerstest::run;

constexpr VexoHalCryptoKeyType kAttestation = VexoHalCryptoKeyTypeMatterAttestation;

TEST(KvxKeyStorage, EveryStatusTranslatesToItsMatterError) {
    const struct {
        unsigned status;
        uint32_t error;
    } cases[] = {{0, 0x00}, {1, 0x9F}, {2, 0xAF}, {3, 0x0B}, {4, 0x1A}, {5, 0xA0}, {6, 0x13}, {7, 0xAC}, {200, 0xAC}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateVexoHalCryptoStatus(static_cast<VexoHalCryptoStatus>(c.status)).AsInteger(), c.error)
            << "status " << c.status;
    }
}

TEST(KvxKeyStorage, ARecordIsCopiedWhenItFitsAndNotAtAllWhenItDoesNot) {
    EXPECT_SIM_OK(run([] {
        const Bytes dac = cryptotest::counting(300, 7);
        put(kAttestation, 1, dac);
        uint8_t buffer[400];
        // Larger and exactly fitting spans take the record and its length.
        for (size_t room : {size_t{400}, size_t{300}}) {
            memset(buffer, 0xEE, sizeof(buffer));
            MutableByteSpan span(buffer, room);
            EXPECT_EQ(LoadCryptoStorageKey(kAttestation, 1, span), CHIP_NO_ERROR);
            EXPECT_EQ(span.size(), 300u);
            EXPECT_EQ(Bytes(buffer, buffer + 300), dac);
        }
        memset(buffer, 0xEE, sizeof(buffer));
        MutableByteSpan small(buffer, 299);
        // One byte short gives buffer-too-small. The span keeps its 299 and the buffer keeps its
        // fill, so nothing was copied.
        EXPECT_EQ(LoadCryptoStorageKey(kAttestation, 1, small), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small.size(), 299u);
        EXPECT_EQ(buffer[0], 0xEE);
        MutableByteSpan missing(buffer, sizeof(buffer));
        // Id 2 was never stored, so the load gives not-found (0xA0).
        EXPECT_EQ(LoadCryptoStorageKey(kAttestation, 2, missing).AsInteger(), 0xA0u);
    }));
}

TEST(KvxKeyStorage, ADamagedRecordGivesTheIntegrityError) {
    EXPECT_SIM_OK(run([] {
        // put returns the record's flash address, which is used below to alter it.
        const uint32_t address = put(VexoHalCryptoKeyTypeMatterSetup, 0, Bytes(32, 0x5A));
        const uint8_t altered = 0x00;
        // Overwrites one byte at a fixed offset from the record's address, directly in the flash
        // area.
        sim::flash::factory_write(sim::flash::Area::Common, address + 28 + 3, &altered, 1);
        uint8_t buffer[64];
        MutableByteSpan span(buffer);
        // The altered record gives the integrity error (0x13), the translation of the CRC status.
        EXPECT_EQ(LoadCryptoStorageKey(VexoHalCryptoKeyTypeMatterSetup, 0, span).AsInteger(), 0x13u);
    }));
}

TEST(KvxKeyStorage, TextsAreAlwaysTerminatedAndMustLeaveRoomForTheTerminator) {
    EXPECT_SIM_OK(run([] {
        providerstest::put_text(VexoHalCryptoKeyTypeMatterDeviceInfo, 2, "0123456789");
        const struct {
            size_t size;
            uint32_t error;
        } cases[] = {{33, 0}, {11, 0}, {10, 0x19}, {1, 0x19}, {0, 0x19}};
        for (const auto& c : cases) {
            char buffer[40];
            // Filled with 'x', so a missing terminator would make the string compare fail.
            memset(buffer, 'x', sizeof(buffer));
            EXPECT_EQ(LoadText(VexoHalCryptoKeyTypeMatterDeviceInfo, 2, buffer, c.size).AsInteger(), c.error)
                << "buffer of " << c.size;
            if (c.error == 0) {
                EXPECT_STREQ(buffer, "0123456789");
            }
        }
    }));
}

// The public key of a plain scalar, and whether the raw signature verifies over SHA-256.
bool verifies(const Bytes& scalar, const Bytes& message, const uint8_t* raw_signature) {
    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi d, r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    uint8_t digest[32];
    // Each step runs only if the one before returned 0, so ok turns false at the first failure,
    // and all objects are still freed below.
    bool ok = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
              mbedtls_mpi_read_binary(&d, scalar.data(), scalar.size()) == 0 &&
              mbedtls_ecp_mul(&group, &q, &d, &group.G, nullptr, nullptr) == 0 &&
              mbedtls_mpi_read_binary(&r, raw_signature, 32) == 0 &&
              mbedtls_mpi_read_binary(&s, raw_signature + 32, 32) == 0 &&
              mbedtls_sha256_ret(message.data(), message.size(), digest, 0) == 0 &&
              mbedtls_ecdsa_verify(&group, digest, sizeof(digest), &q, &r, &s) == 0;
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
    return ok;
}

TEST(KvxKeyStorage, TheAttestationKeySignsPlainWithAWarningAndWrappedWithout) {
    // Flag 0 stores a plain key and flag 1 a wrapped one, each in its own run.
    for (uint32_t flags : {0u, 1u}) {
        EXPECT_SIM_OK(run([flags] {
            const Bytes scalar = cryptotest::counting(32, 1);
            put(kAttestation, 0, scalar, flags);
            const Bytes message = {'a', 't', 't', 'e', 's', 't'};
            uint8_t signature[64];
            MutableByteSpan out(signature);
            EXPECT_EQ(SignWithECDSA256Key(kAttestation, 0, ByteSpan(message.data(), message.size()), out),
                      CHIP_NO_ERROR);
            EXPECT_EQ(out.size(), 64u);
            // Both forms must verify under the public key of the same scalar.
            EXPECT_TRUE(verifies(scalar, message, signature));
            // The unwrapped-key warning is logged only for flag 0.
            EXPECT_EQ(cryptotest::log_has("WARNING: Using unwrapped private key"), flags == 0) << "flags " << flags;
        }));
    }
}

TEST(KvxKeyStorage, SigningWithoutAKeyOrIntoASmallSpanFails) {
    EXPECT_SIM_OK(run([] {
        const uint8_t message[] = {1, 2, 3};
        uint8_t signature[64];
        MutableByteSpan out(signature);
        // No key record exists yet, so signing gives not-found (0xA0).
        EXPECT_EQ(SignWithECDSA256Key(kAttestation, 0, ByteSpan(message), out).AsInteger(), 0xA0u);
        put(kAttestation, 0, cryptotest::counting(32, 1));
        // 63 bytes cannot hold the 64-byte raw signature, so the conversion fails.
        MutableByteSpan small(signature, 63);
        EXPECT_NE(SignWithECDSA256Key(kAttestation, 0, ByteSpan(message), small), CHIP_NO_ERROR);
    }));
}

TEST(KvxKeyStorage, ASpanOverACharacterBufferCoversIt) {
    char text[5];
    const MutableByteSpan span = ToMutableByteSpan(text, sizeof(text));
    // No key storage is involved; only the span's pointer and size are checked.
    EXPECT_EQ(static_cast<void*>(span.data()), static_cast<void*>(text));
    EXPECT_EQ(span.size(), 5u);
}

}  // namespace
