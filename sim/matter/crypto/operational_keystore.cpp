// The stack's own operational keystore. The pending key pair lives in RAM only; a
// committed one is kept under "f/<index>/k" (index in lower-case hexadecimal) as:
//   offset 0   1 byte    format version (1)
//   offset 1   1 byte    length of the serialized key pair (97)
//   offset 2   97 bytes  the key pair: 0x04, X, Y (32 bytes each), private scalar (32)
#include <string.h>

#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/operational_keystore.h"

namespace chip {
namespace Crypto {

namespace {

constexpr uint8_t kFormatVersion = 1;

// Packed so that the struct's bytes are exactly the stored record, two header bytes and then the
// key pair with no padding; the static_assert pins this at 99 bytes.
struct __attribute__((packed)) StoredOperationalKey {
    uint8_t version;
    uint8_t keypair_length;
    uint8_t keypair[kP256_SerializedKeypair_Length];
};
static_assert(sizeof(StoredOperationalKey) == 2 + 97, "the stored key's layout");

bool valid_index(FabricIndex fabric) { return fabric >= kMinValidFabricIndex && fabric <= kMaxValidFabricIndex; }

// For example, fabric index 26 gives the key name "f/1a/k".
StorageKeyName key_name(FabricIndex fabric) { return StorageKeyName::Formatted("f/%x/k", static_cast<unsigned>(fabric)); }

// Reads the fabric's stored key pair into `keypair`.
CHIP_ERROR load(PersistentStorageDelegate& storage, FabricIndex fabric, P256Keypair& keypair) {
    StoredOperationalKey stored;
    // `size` is in and out: the capacity goes in and the number of bytes read comes out. A shorter
    // record leaves it below 99, and that record is then refused.
    uint16_t size = sizeof(stored);
    CHIP_ERROR err = storage.SyncGetKeyValue(key_name(fabric).KeyName(), &stored, size);
    // The size, the version byte and the length byte must all match. Otherwise the record is
    // logged and reported as CHIP_ERROR_INTERNAL.
    if (err == CHIP_NO_ERROR &&
        (size != sizeof(stored) || stored.version != kFormatVersion || stored.keypair_length != sizeof(stored.keypair))) {
        ChipLogError(Crypto, "Operational key of fabric %u has an unknown layout", static_cast<unsigned>(fabric));
        err = CHIP_ERROR_INTERNAL;
    }
    if (err == CHIP_NO_ERROR) {
        P256SerializedKeypair serialized;
        memcpy(serialized.Bytes(), stored.keypair, sizeof(stored.keypair));
        err = serialized.SetLength(sizeof(stored.keypair));
        if (err == CHIP_NO_ERROR) err = keypair.Deserialize(serialized);
    }
    // The stack copy holds the private scalar; it is wiped on the single return path, whether or
    // not loading succeeded.
    ClearSecretData(stored);
    return err;
}

}  // namespace

CHIP_ERROR PersistentStorageOperationalKeystore::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Any pending key left from before is dropped, so after Init no key is pending.
    RevertPendingKeypair();
    mStorage = storage;
    return CHIP_NO_ERROR;
}

void PersistentStorageOperationalKeystore::Finish() {
    RevertPendingKeypair();
    mStorage = nullptr;
}

bool PersistentStorageOperationalKeystore::HasPendingOpKeypair() const { return mPending != nullptr; }

bool PersistentStorageOperationalKeystore::HasOpKeypairForFabric(FabricIndex fabric) const {
    if (!valid_index(fabric)) return false;
    if (mPending != nullptr && mPendingFabric == fabric) return true;
    return mStorage != nullptr && mStorage->SyncDoesKeyExist(key_name(fabric).KeyName());
}

CHIP_ERROR PersistentStorageOperationalKeystore::NewOpKeypairForFabric(FabricIndex fabric, MutableByteSpan& csr) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The previous pending key is dropped before the new one is made, so a failure below leaves no
    // key pending at all.
    RevertPendingKeypair();
    // The pending key lives on the heap. It is freed here on failure, or later by
    // RevertPendingKeypair.
    P256Keypair* keypair = Platform::New<P256Keypair>();
    CHIP_ERROR err = keypair->Initialize(ECPKeyTarget::ECDSA);
    size_t length = csr.size();
    // `length` goes in as the CSR buffer's size and comes out as the request's length.
    if (err == CHIP_NO_ERROR) err = keypair->NewCertificateSigningRequest(csr.data(), length);
    if (err != CHIP_NO_ERROR) {
        Platform::Delete(keypair);
        return err;
    }
    csr.reduce_size(length);
    mPending = keypair;
    mPendingFabric = fabric;
    // A new key starts unactivated: it can neither sign nor be committed until Activate succeeds.
    mPendingActivated = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistentStorageOperationalKeystore::ActivateOpKeypairForFabric(FabricIndex fabric,
                                                                         const P256PublicKey& noc_public_key) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPending != nullptr && mPendingFabric == fabric, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The fabric is checked before the key, so the right key with the wrong fabric gets
    // CHIP_ERROR_INVALID_FABRIC_INDEX. Only a key whose public half matches the NOC's key
    // activates.
    VerifyOrReturnError(mPending->Pubkey().Matches(noc_public_key), CHIP_ERROR_INVALID_PUBLIC_KEY);
    mPendingActivated = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistentStorageOperationalKeystore::CommitOpKeypairForFabric(FabricIndex fabric) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPending != nullptr && mPendingFabric == fabric, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // Keys must go through the order New, Activate, Commit; a key that was not activated is
    // refused with CHIP_ERROR_INCORRECT_STATE.
    VerifyOrReturnError(mPendingActivated, CHIP_ERROR_INCORRECT_STATE);
    P256SerializedKeypair serialized;
    ReturnErrorOnFailure(mPending->Serialize(serialized));
    // The record layout fixes the key pair at 97 bytes, so a serialization of any other length is
    // an internal error.
    VerifyOrReturnError(serialized.Length() == kP256_SerializedKeypair_Length, CHIP_ERROR_INTERNAL);
    StoredOperationalKey stored;
    stored.version = kFormatVersion;
    stored.keypair_length = static_cast<uint8_t>(sizeof(stored.keypair));
    memcpy(stored.keypair, serialized.ConstBytes(), sizeof(stored.keypair));
    const CHIP_ERROR err = mStorage->SyncSetKeyValue(key_name(fabric).KeyName(), &stored, sizeof(stored));
    // The copy with the secret is wiped before the write's result is even looked at.
    ClearSecretData(stored);
    // A key that was not stored stays pending: the caller reverts it.
    ReturnErrorOnFailure(err);
    // After a successful write the pending key is freed, and later signing loads the key from
    // storage.
    RevertPendingKeypair();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PersistentStorageOperationalKeystore::RemoveOpKeypairForFabric(FabricIndex fabric) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // A pending key for this fabric is dropped even when storage holds no record, and NOT_FOUND
    // then counts as success. With neither a pending key nor a record, NOT_FOUND becomes
    // CHIP_ERROR_INVALID_FABRIC_INDEX. Other storage errors are passed through unchanged.
    const bool had_pending = mPending != nullptr && mPendingFabric == fabric;
    if (had_pending) RevertPendingKeypair();
    const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key_name(fabric).KeyName());
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return had_pending ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_FABRIC_INDEX;
    }
    return err;
}

void PersistentStorageOperationalKeystore::RevertPendingKeypair() {
    Platform::Delete(mPending);
    mPending = nullptr;
    mPendingFabric = kUndefinedFabricIndex;
    mPendingActivated = false;
}

CHIP_ERROR PersistentStorageOperationalKeystore::SignWithOpKeypair(FabricIndex fabric, const ByteSpan& message,
                                                                   P256ECDSASignature& signature) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // An activated pending key for this fabric is used ahead of any stored one. An unactivated
    // pending key falls through to storage.
    if (mPending != nullptr && mPendingFabric == fabric && mPendingActivated) {
        return mPending->ECDSA_sign_msg(message.data(), message.size(), signature);
    }
    // The stored key is loaded into a temporary on each call and deleted afterwards, so nothing is
    // cached between calls.
    P256Keypair* keypair = Platform::New<P256Keypair>();
    CHIP_ERROR err = load(*mStorage, fabric, *keypair);
    // A missing record reports CHIP_ERROR_INVALID_FABRIC_INDEX; a record of an unknown layout
    // keeps load's CHIP_ERROR_INTERNAL.
    if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) err = CHIP_ERROR_INVALID_FABRIC_INDEX;
    if (err == CHIP_NO_ERROR) err = keypair->ECDSA_sign_msg(message.data(), message.size(), signature);
    Platform::Delete(keypair);
    return err;
}

}  // namespace Crypto
}  // namespace chip
