// The operational keystore: a pending key pair from a CSR request, activated by its NOC's
// key, committed into the key-value store wrapped (never the scalar in the clear), signing
// before and after the commit, and its removal.
#include <tinycrypt/ecc.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "matter/crypto/crypto.h"
#include "providers/kvx_providers.h"
#include "providers/kvx_providers_i.h"
#include "providers_test_support.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::DeviceLayer::KVX;
using providerstest::Bytes;
using providerstest::run;

// A storage delegate in memory that can be told to refuse writes.
class MemoryStorage : public PersistentStorageDelegate {
public:
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        const uint16_t room = size;
        size = static_cast<uint16_t>(it->second.size());
        if (room < it->second.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
        if (!it->second.empty() && buffer != nullptr) memcpy(buffer, it->second.data(), it->second.size());
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        if (refuse_writes) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        const auto* bytes = static_cast<const uint8_t*>(value);
        values[key] = Bytes(bytes, bytes + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    std::map<std::string, Bytes> values;
    bool refuse_writes = false;
};

// The public key a DER CSR carries: the 65 bytes after the uncompressed point's marker in
// its SubjectPublicKeyInfo (the only 0x04-led 65-byte run after "03 42 00").
Crypto::P256PublicKey csr_public_key(const uint8_t* csr, size_t length) {
    for (size_t i = 0; i + 3 + 65 <= length; ++i) {
        if (csr[i] == 0x03 && csr[i + 1] == 0x42 && csr[i + 2] == 0x00 && csr[i + 3] == 0x04) {
            uint8_t raw[Crypto::kP256_PublicKey_Length];
            memcpy(raw, csr + i + 3, sizeof raw);
            return Crypto::P256PublicKey(raw);
        }
    }
    ADD_FAILURE() << "no public key in the CSR";
    return Crypto::P256PublicKey();
}

int tinycrypt_rng(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Key pairs are made as the platform runtime sets it up: the random generator running and
// the curve library drawing from it.
struct Fixture {
    MemoryStorage storage;
    KvxOperationalKeystore keystore;
    Fixture() {
        vexo_hal_random_init();
        uECC_set_rng(tinycrypt_rng);
        keystore.Init(&storage);
    }
    ~Fixture() { keystore.RevertPendingKeypair(); }

    Crypto::P256PublicKey new_key(FabricIndex fabric) {
        uint8_t csr[Crypto::kMIN_CSR_Buffer_Size];
        MutableByteSpan span(csr);
        EXPECT_EQ(keystore.NewOpKeypairForFabric(fabric, span), CHIP_NO_ERROR);
        return csr_public_key(span.data(), span.size());
    }
    bool signs_for(FabricIndex fabric, const Crypto::P256PublicKey& key) {
        const uint8_t message[] = "Sigma2 to be signed";
        Crypto::P256ECDSASignature signature;
        if (keystore.SignWithOpKeypair(fabric, ByteSpan(message, sizeof message), signature) != CHIP_NO_ERROR) {
            return false;
        }
        return key.ECDSA_validate_msg_signature(message, sizeof message, signature) == CHIP_NO_ERROR;
    }
};

TEST(KvxOperationalKeystore, ACommittedKeySignsFromStorageAndIsKeptWrapped) {
    EXPECT_SIM_OK(run([] {
        Fixture f;
        const Crypto::P256PublicKey key = f.new_key(1);
        EXPECT_TRUE(f.keystore.HasPendingOpKeypair());
        EXPECT_TRUE(f.keystore.HasOpKeypairForFabric(1));
        // Not activated yet: no signing, no commit.
        EXPECT_FALSE(f.signs_for(1, key));
        EXPECT_EQ(f.keystore.CommitOpKeypairForFabric(1), CHIP_ERROR_INCORRECT_STATE);
        ASSERT_EQ(f.keystore.ActivateOpKeypairForFabric(1, key), CHIP_NO_ERROR);
        EXPECT_TRUE(f.signs_for(1, key));
        ASSERT_EQ(f.keystore.CommitOpKeypairForFabric(1), CHIP_NO_ERROR);
        EXPECT_FALSE(f.keystore.HasPendingOpKeypair());

        ASSERT_EQ(f.storage.values.count("f/1/k"), 1u);
        const Bytes& record = f.storage.values["f/1/k"];
        ASSERT_EQ(record.size(), sizeof(KvxStoredOperationalKey));
        EXPECT_EQ(record[0], KvxStoredOperationalKey::kVersion);
        EXPECT_EQ(Bytes(record.begin() + 1, record.begin() + 66), Bytes(key.ConstBytes(), key.ConstBytes() + 65));

        // A keystore started again on the same storage signs with the stored key.
        KvxOperationalKeystore again;
        again.Init(&f.storage);
        EXPECT_TRUE(again.HasOpKeypairForFabric(1));
        EXPECT_FALSE(again.HasOpKeypairForFabric(2));
        const uint8_t message[] = "after a reboot";
        Crypto::P256ECDSASignature signature;
        ASSERT_EQ(again.SignWithOpKeypair(1, ByteSpan(message, sizeof message), signature), CHIP_NO_ERROR);
        EXPECT_EQ(key.ECDSA_validate_msg_signature(message, sizeof message, signature), CHIP_NO_ERROR);
    }));
}

TEST(KvxOperationalKeystore, TheStoredRecordNeverHoldsThePrivateScalar) {
    EXPECT_SIM_OK(run([] {
        // The pending pair's scalar, learned through a key pair made the same way: the
        // keystore serializes it before wrapping, so compare against what Serialize gives.
        Fixture f;
        const Crypto::P256PublicKey key = f.new_key(2);
        ASSERT_EQ(f.keystore.ActivateOpKeypairForFabric(2, key), CHIP_NO_ERROR);
        ASSERT_EQ(f.keystore.CommitOpKeypairForFabric(2), CHIP_NO_ERROR);
        const Bytes& record = f.storage.values["f/2/k"];
        const Bytes wrapped(record.begin() + 66, record.end());
        // The wrapped scalar must not be a valid private key for the public one: a key pair
        // deserialized from public || wrapped does not sign for `key`.
        Crypto::P256SerializedKeypair serialized;
        memcpy(serialized.Bytes(), key.ConstBytes(), 65);
        memcpy(serialized.Bytes() + 65, wrapped.data(), 32);
        ASSERT_EQ(serialized.SetLength(97), CHIP_NO_ERROR);
        Crypto::P256Keypair plain;
        ASSERT_EQ(plain.Deserialize(serialized), CHIP_NO_ERROR);
        const uint8_t message[] = "plain?";
        Crypto::P256ECDSASignature signature;
        if (plain.ECDSA_sign_msg(message, sizeof message, signature) == CHIP_NO_ERROR) {
            EXPECT_NE(key.ECDSA_validate_msg_signature(message, sizeof message, signature), CHIP_NO_ERROR);
        }
    }));
}

TEST(KvxOperationalKeystore, ActivationCommitAndIndicesAreChecked) {
    EXPECT_SIM_OK(run([] {
        Fixture f;
        uint8_t csr[Crypto::kMIN_CSR_Buffer_Size];
        for (FabricIndex bad : {FabricIndex{0}, FabricIndex{255}}) {
            MutableByteSpan span(csr);
            EXPECT_EQ(f.keystore.NewOpKeypairForFabric(bad, span), CHIP_ERROR_INVALID_FABRIC_INDEX);
        }
        const Crypto::P256PublicKey key = f.new_key(3);
        Crypto::P256Keypair other;
        ASSERT_EQ(other.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        EXPECT_EQ(f.keystore.ActivateOpKeypairForFabric(3, other.Pubkey()), CHIP_ERROR_INVALID_PUBLIC_KEY);
        EXPECT_EQ(f.keystore.ActivateOpKeypairForFabric(4, key), CHIP_ERROR_INVALID_FABRIC_INDEX);
        ASSERT_EQ(f.keystore.ActivateOpKeypairForFabric(3, key), CHIP_NO_ERROR);
        EXPECT_EQ(f.keystore.CommitOpKeypairForFabric(4), CHIP_ERROR_INVALID_FABRIC_INDEX);
        // A refused write is an error and the pending pair stays for another try.
        f.storage.refuse_writes = true;
        EXPECT_EQ(f.keystore.CommitOpKeypairForFabric(3), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_TRUE(f.keystore.HasPendingOpKeypair());
        f.storage.refuse_writes = false;
        EXPECT_EQ(f.keystore.CommitOpKeypairForFabric(3), CHIP_NO_ERROR);
    }));
}

TEST(KvxOperationalKeystore, RevertAndRemoveLeaveNoKeyBehind) {
    EXPECT_SIM_OK(run([] {
        Fixture f;
        const Crypto::P256PublicKey first = f.new_key(1);
        ASSERT_EQ(f.keystore.ActivateOpKeypairForFabric(1, first), CHIP_NO_ERROR);
        ASSERT_EQ(f.keystore.CommitOpKeypairForFabric(1), CHIP_NO_ERROR);

        // A fail-safe expiry: the pending pair goes, the committed one stays.
        const Crypto::P256PublicKey second = f.new_key(2);
        ASSERT_EQ(f.keystore.ActivateOpKeypairForFabric(2, second), CHIP_NO_ERROR);
        f.keystore.RevertPendingKeypair();
        EXPECT_FALSE(f.keystore.HasOpKeypairForFabric(2));
        EXPECT_FALSE(f.signs_for(2, second));
        EXPECT_TRUE(f.signs_for(1, first));

        EXPECT_EQ(f.keystore.RemoveOpKeypairForFabric(1), CHIP_NO_ERROR);
        EXPECT_EQ(f.storage.values.count("f/1/k"), 0u);
        EXPECT_FALSE(f.keystore.HasOpKeypairForFabric(1));
        EXPECT_FALSE(f.signs_for(1, first));
        EXPECT_EQ(f.keystore.RemoveOpKeypairForFabric(1), CHIP_ERROR_INVALID_FABRIC_INDEX);
    }));
}

TEST(KvxOperationalKeystore, ADamagedRecordIsRefusedNotUsed) {
    EXPECT_SIM_OK(run([] {
        Fixture f;
        const struct {
            const char* what;
            Bytes record;
        } cases[] = {
            {"short", Bytes(40, 0x01)},
            {"long", Bytes(sizeof(KvxStoredOperationalKey) + 1, 0x01)},
            {"other version", [] {
                 Bytes r(sizeof(KvxStoredOperationalKey), 0x01);
                 r[0] = 9;
                 return r;
             }()},
        };
        for (const auto& c : cases) {
            f.storage.values["f/5/k"] = c.record;
            const uint8_t message[] = "x";
            Crypto::P256ECDSASignature signature;
            EXPECT_EQ(f.keystore.SignWithOpKeypair(5, ByteSpan(message, 1), signature), CHIP_ERROR_INVALID_ARGUMENT)
                << c.what;
        }
    }));
}

}  // namespace
