// The stack's operational keystore: the pending key pair in RAM and its certificate
// signing request (read back by mbedTLS), activation by the NOC's public key only, the
// committed key's stored record byte by byte, signatures with it after a restart, revert
// and removal, storage failures and records of an unknown layout.
#include "matter/crypto/operational_keystore.h"

#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <tinycrypt/ecc.h>

#include <string.h>

#include <vector>

#include "matter_testing/memory_storage.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using Bytes = std::vector<uint8_t>;

// Feeds tinycrypt from the DRBG. It returns the byte count, which is nonzero, on success and 0 on
// failure, and tinycrypt reads 0 as failure.
int tinycrypt_random(uint8_t* dest, unsigned size) {
    return DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Runs `body` on the simulated CPU with the random generator, as the platform sets it up.
simtest::Outcome run_on_board(void (*body)()) {
    // The lambda passed to simtest::run captures nothing, so it reaches `body` through this
    // static; only one body can be set at a time.
    static void (*saved)() = nullptr;
    saved = body;
    return simtest::run([] {
        // The random source is set up before the body runs, because making keys and signing both
        // draw on it.
        vexo_hal_random_init();
        uECC_set_rng(tinycrypt_random);
        saved();
    });
}

using MemoryStorage = matter_testing::MemoryStorageDelegate;

// The public key of a DER certificate signing request, as mbedTLS reads it (0x04, X, Y);
// empty when mbedTLS does not take the request.
Bytes csr_public_key(const Bytes& der) {
    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    Bytes key;
    // Only EC keys are taken. Any parse failure, or any other key type, yields empty Bytes, and
    // callers catch that through the size check against 65.
    if (mbedtls_x509_csr_parse_der(&csr, der.data(), der.size()) == 0 && mbedtls_pk_get_type(&csr.pk) == MBEDTLS_PK_ECKEY) {
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(csr.pk);
        uint8_t raw[65];
        size_t length = 0;
        // Writes the point in uncompressed form: 0x04, X, Y, 65 bytes, which is exactly the size
        // of `raw`.
        if (mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, raw, sizeof raw) == 0) {
            key.assign(raw, raw + length);
        }
    }
    mbedtls_x509_csr_free(&csr);
    return key;
}

P256PublicKey as_public_key(const Bytes& raw) {
    P256PublicKey key;
    // Input of the wrong size leaves the key default-constructed, so an earlier failed step shows
    // up as a failed activation or verification.
    if (raw.size() == kP256_PublicKey_Length) memcpy(key.Bytes(), raw.data(), raw.size());
    return key;
}

// Makes a pending key for `fabric`; returns the request's public key.
Bytes new_key(PersistentStorageOperationalKeystore& keystore, FabricIndex fabric) {
    uint8_t csr[kMIN_CSR_Buffer_Size];
    MutableByteSpan span(csr);
    // Empty Bytes signals a failed request as well as a CSR that mbedTLS would not parse.
    if (keystore.NewOpKeypairForFabric(fabric, span) != CHIP_NO_ERROR) return Bytes();
    return csr_public_key(Bytes(span.data(), span.data() + span.size()));
}

// A pending key for `fabric`, activated by its own public key (returned; empty when a
// step failed).
Bytes activated_key(PersistentStorageOperationalKeystore& keystore, FabricIndex fabric) {
    const Bytes key = new_key(keystore, fabric);
    // Activating with the key read from the CSR ties the pending key to the request that was
    // returned.
    if (key.size() != kP256_PublicKey_Length ||
        keystore.ActivateOpKeypairForFabric(fabric, as_public_key(key)) != CHIP_NO_ERROR) {
        return Bytes();
    }
    return key;
}

bool signs_with(const PersistentStorageOperationalKeystore& keystore, FabricIndex fabric, const Bytes& public_key) {
    static const uint8_t kMessage[] = {'s', 'i', 'g', 'm', 'a', '2'};
    P256ECDSASignature signature;
    if (keystore.SignWithOpKeypair(fabric, ByteSpan(kMessage), signature) != CHIP_NO_ERROR) return false;
    // True only when the keystore produced a signature and that signature verifies under
    // `public_key`, so signing with a different key also reads as false.
    return as_public_key(public_key).ECDSA_validate_msg_signature(kMessage, sizeof kMessage, signature) == CHIP_NO_ERROR;
}

TEST(OperationalKeystore, ThePendingKeyIsTheRequestsKeyAndStaysInRam) {
    EXPECT_SIM_OK(run_on_board([] {
        MemoryStorage storage;
        PersistentStorageOperationalKeystore keystore;
        ASSERT_EQ(keystore.Init(&storage), CHIP_NO_ERROR);
        const Bytes key = new_key(keystore, 1);
        ASSERT_EQ(key.size(), 65u);
        EXPECT_EQ(key[0], 0x04);
        EXPECT_TRUE(keystore.HasPendingOpKeypair());
        EXPECT_TRUE(keystore.HasOpKeypairForFabric(1));
        EXPECT_FALSE(keystore.HasOpKeypairForFabric(2));
        // Nothing is written to storage before a commit.
        EXPECT_TRUE(storage.values.empty());
        // Not activated: it signs nothing yet.
        EXPECT_FALSE(signs_with(keystore, 1, key));
        // Only the request's key activates it, and only for its fabric.
        Bytes other = key;
        // Index 10 falls inside X, so this key differs from the real one by a single bit.
        other[10] ^= 1;
        EXPECT_EQ(keystore.ActivateOpKeypairForFabric(1, as_public_key(other)), CHIP_ERROR_INVALID_PUBLIC_KEY);
        // The right key with the wrong fabric: the fabric is checked first, so the error names the
        // fabric.
        EXPECT_EQ(keystore.ActivateOpKeypairForFabric(2, as_public_key(key)), CHIP_ERROR_INVALID_FABRIC_INDEX);
        ASSERT_EQ(keystore.ActivateOpKeypairForFabric(1, as_public_key(key)), CHIP_NO_ERROR);
        EXPECT_TRUE(signs_with(keystore, 1, key));
        EXPECT_TRUE(storage.values.empty());
        // A second request replaces the pending key.
        const Bytes second = new_key(keystore, 1);
        ASSERT_EQ(second.size(), 65u);
        EXPECT_NE(second, key);
        EXPECT_EQ(keystore.ActivateOpKeypairForFabric(1, as_public_key(key)), CHIP_ERROR_INVALID_PUBLIC_KEY);
    }));
}

TEST(OperationalKeystore, ACommittedKeyIsStoredInItsVersionedRecordAndSignsAfterARestart) {
    EXPECT_SIM_OK(run_on_board([] {
        MemoryStorage storage;
        Bytes key;
        {
            PersistentStorageOperationalKeystore keystore;
            ASSERT_EQ(keystore.Init(&storage), CHIP_NO_ERROR);
            // 0x1A makes the key name "f/1a/k" show that the index is written in lower-case
            // hexadecimal.
            key = new_key(keystore, 0x1A);
            ASSERT_EQ(key.size(), 65u);
            // A commit before activation is refused, and the key stays pending, so it can still be
            // activated afterwards.
            EXPECT_EQ(keystore.CommitOpKeypairForFabric(0x1A), CHIP_ERROR_INCORRECT_STATE);  // not activated
            ASSERT_EQ(keystore.ActivateOpKeypairForFabric(0x1A, as_public_key(key)), CHIP_NO_ERROR);
            ASSERT_EQ(keystore.CommitOpKeypairForFabric(0x1A), CHIP_NO_ERROR);
            EXPECT_FALSE(keystore.HasPendingOpKeypair());
            // Finish drops anything pending, and the end of the scope destroys the keystore, so
            // the restarted one can read only storage.
            keystore.Finish();
        }
        ASSERT_EQ(storage.values.size(), 1u);
        const Bytes& record = storage.values["f/1a/k"];
        // 99 is the 2 header bytes plus 97. Bytes 2..66 are the 65-byte public point; the 32-byte
        // private scalar in 67..98 is not compared.
        ASSERT_EQ(record.size(), 99u);
        EXPECT_EQ(record[0], 1);   // version
        EXPECT_EQ(record[1], 97);  // key pair length
        EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 67), key);

        PersistentStorageOperationalKeystore restarted;
        ASSERT_EQ(restarted.Init(&storage), CHIP_NO_ERROR);
        EXPECT_TRUE(restarted.HasOpKeypairForFabric(0x1A));
        EXPECT_FALSE(restarted.HasPendingOpKeypair());
        // Signing here has to load the stored record, which shows the key survived the round trip.
        EXPECT_TRUE(signs_with(restarted, 0x1A, key));
        EXPECT_EQ(restarted.RemoveOpKeypairForFabric(0x1A), CHIP_NO_ERROR);
        EXPECT_TRUE(storage.values.empty());
        EXPECT_FALSE(restarted.HasOpKeypairForFabric(0x1A));
        // The second removal finds neither a pending key nor a record, so it gets
        // CHIP_ERROR_INVALID_FABRIC_INDEX.
        EXPECT_EQ(restarted.RemoveOpKeypairForFabric(0x1A), CHIP_ERROR_INVALID_FABRIC_INDEX);
        P256ECDSASignature signature;
        // With no record left, the storage's NOT_FOUND reaches the caller as
        // CHIP_ERROR_INVALID_FABRIC_INDEX.
        EXPECT_EQ(restarted.SignWithOpKeypair(0x1A, ByteSpan(), signature), CHIP_ERROR_INVALID_FABRIC_INDEX);
    }));
}

TEST(OperationalKeystore, ARevertedOrRemovedPendingKeyIsGoneAndACommittedOneStays) {
    EXPECT_SIM_OK(run_on_board([] {
        MemoryStorage storage;
        PersistentStorageOperationalKeystore keystore;
        ASSERT_EQ(keystore.Init(&storage), CHIP_NO_ERROR);
        const Bytes first = activated_key(keystore, 1);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(keystore.CommitOpKeypairForFabric(1), CHIP_NO_ERROR);

        const Bytes second = activated_key(keystore, 2);
        ASSERT_FALSE(second.empty());
        // The revert drops fabric 2's activated key, while fabric 1's record, already committed,
        // stays in storage.
        keystore.RevertPendingKeypair();
        EXPECT_FALSE(keystore.HasPendingOpKeypair());
        EXPECT_FALSE(keystore.HasOpKeypairForFabric(2));
        EXPECT_EQ(keystore.CommitOpKeypairForFabric(2), CHIP_ERROR_INVALID_FABRIC_INDEX);
        // After the revert fabric 2 has no pending key and no record, so it cannot sign; fabric 1
        // still signs from its record.
        EXPECT_FALSE(signs_with(keystore, 2, second));
        EXPECT_TRUE(signs_with(keystore, 1, first));

        // Removing a fabric that has only a pending key drops it.
        ASSERT_EQ(new_key(keystore, 3).size(), 65u);
        EXPECT_EQ(keystore.RemoveOpKeypairForFabric(3), CHIP_NO_ERROR);
        EXPECT_FALSE(keystore.HasPendingOpKeypair());
        EXPECT_EQ(storage.values.size(), 1u);
        EXPECT_EQ(storage.values.count("f/1/k"), 1u);
    }));
}

TEST(OperationalKeystore, AFailedWriteIsReportedAndNothingIsStored) {
    EXPECT_SIM_OK(run_on_board([] {
        MemoryStorage storage;
        PersistentStorageOperationalKeystore keystore;
        ASSERT_EQ(keystore.Init(&storage), CHIP_NO_ERROR);
        ASSERT_FALSE(activated_key(keystore, 1).empty());
        // The memory storage now refuses writes, and the test expects Commit to pass on the
        // storage's failure.
        storage.fail_writes = true;
        EXPECT_EQ(keystore.CommitOpKeypairForFabric(1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_TRUE(storage.values.empty());
        // Still pending: the caller decides (a retry, or the fail-safe's revert).
        EXPECT_TRUE(keystore.HasPendingOpKeypair());
        storage.fail_writes = false;
        // The retry needs no new activation, because the pending key kept its activated flag.
        EXPECT_EQ(keystore.CommitOpKeypairForFabric(1), CHIP_NO_ERROR);
        EXPECT_EQ(storage.values.count("f/1/k"), 1u);
    }));
}

TEST(OperationalKeystore, IndicesOutOfRangeAndRecordsOfAnotherLayoutAreRefused) {
    EXPECT_SIM_OK(run_on_board([] {
        MemoryStorage storage;
        PersistentStorageOperationalKeystore keystore;
        ASSERT_EQ(keystore.Init(&storage), CHIP_NO_ERROR);
        // The test expects 0 and 0xFF to fall outside valid_index's range, and each method refuses
        // them without creating any pending key.
        for (const FabricIndex index : {FabricIndex{0}, FabricIndex{0xFF}}) {
            SCOPED_TRACE(static_cast<unsigned>(index));
            uint8_t csr[kMIN_CSR_Buffer_Size];
            MutableByteSpan span(csr);
            EXPECT_EQ(keystore.NewOpKeypairForFabric(index, span), CHIP_ERROR_INVALID_FABRIC_INDEX);
            EXPECT_FALSE(keystore.HasOpKeypairForFabric(index));
            EXPECT_EQ(keystore.RemoveOpKeypairForFabric(index), CHIP_ERROR_INVALID_FABRIC_INDEX);
        }
        EXPECT_FALSE(keystore.HasPendingOpKeypair());

        const Bytes key = activated_key(keystore, 1);
        ASSERT_FALSE(key.empty());
        ASSERT_EQ(keystore.CommitOpKeypairForFabric(1), CHIP_NO_ERROR);
        // A copy of the good record; each case below corrupts its own copy of it.
        const Bytes good = storage.values["f/1/k"];
        struct Case {
            const char* name;
            size_t offset;  // the byte set to `value`, or the size the record is cut to
            uint8_t value;
            bool cut;
        };
        // "version 2" fails the version check, "length 96" fails the length-byte check, and a
        // record cut to 98 bytes fails the size check; each makes load return CHIP_ERROR_INTERNAL.
        const Case cases[] = {{"version 2", 0, 2, false}, {"length 96", 1, 96, false}, {"one byte short", 98, 0, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes bad = good;
            if (c.cut) {
                bad.resize(c.offset);
            } else {
                bad[c.offset] = c.value;
            }
            storage.values["f/1/k"] = bad;
            // Commit freed the pending key, so signing must read the record, and each bad record
            // is refused.
            EXPECT_FALSE(signs_with(keystore, 1, key));
        }
        storage.values["f/1/k"] = good;
        // Putting the good record back shows that every failure came from the record alone.
        EXPECT_TRUE(signs_with(keystore, 1, key));
    }));
}

}  // namespace
