// The operational keys: a CSR request's pending key pair in RAM, each fabric's committed
// one in the key-value store with its private key wrapped by the crypto engine.
#include <stdio.h>
#include <string.h>

#include "core/check.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "providers/kvx_providers_i.h"
#include "vexo_hal/vexo_hal_crypto.h"

namespace chip {
namespace DeviceLayer {
namespace KVX {

namespace {

// Size of the DER buffer for signatures from the crypto engine; they are converted to raw form
// before being returned.
constexpr size_t kDerSignatureSize = Crypto::kMax_ECDSA_Signature_Length_Der;

bool valid_index(FabricIndex fabric) { return fabric >= kMinValidFabricIndex && fabric <= kMaxValidFabricIndex; }

// Writes the storage key with the fabric index in lowercase hex: fabric 1 gives "f/1/k" and fabric
// 26 gives "f/1a/k".
void key_name(char (&name)[PersistentStorageDelegate::kKeyLengthMax + 1], FabricIndex fabric) {
    snprintf(name, sizeof name, "f/%x/k", static_cast<unsigned>(fabric));
}

// Reads one fabric's stored record and accepts it only if it has exactly the struct's size and the
// current version.
CHIP_ERROR load(PersistentStorageDelegate* storage, FabricIndex fabric, KvxStoredOperationalKey& stored) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char name[PersistentStorageDelegate::kKeyLengthMax + 1];
    key_name(name, fabric);
    // This is the buffer size going in; SyncGetKeyValue replaces it with the record's actual
    // stored size.
    uint16_t size = sizeof stored;
    const CHIP_ERROR err = storage->SyncGetKeyValue(name, &stored, size);
    // A record longer than the struct counts as damaged, so the caller gets the same error as for
    // a short or wrong-version record.
    if (err == CHIP_ERROR_BUFFER_TOO_SMALL) return CHIP_ERROR_INVALID_ARGUMENT;
    ReturnErrorOnFailure(err);
    // A 40-byte record or a wrong version byte is rejected here. Not-found is passed through
    // unchanged above so callers can map it to their own error.
    VerifyOrReturnError(size == sizeof stored && stored.version == KvxStoredOperationalKey::kVersion,
                        CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// Only keeps the pointer. Until it is set, committed keys are not found, and Commit and stored-key
// signing fail.
void KvxOperationalKeystore::Init(PersistentStorageDelegate* storage) { m_storage = storage; }

bool KvxOperationalKeystore::HasPendingOpKeypair() const { return m_pending != nullptr; }

bool KvxOperationalKeystore::HasOpKeypairForFabric(FabricIndex fabric) const {
    if (!valid_index(fabric)) return false;
    // A pending pair counts for its fabric even before it is activated.
    if (m_pending != nullptr && m_pending_fabric == fabric) return true;
    char name[PersistentStorageDelegate::kKeyLengthMax + 1];
    key_name(name, fabric);
    return m_storage != nullptr && m_storage->SyncDoesKeyExist(name);
}

CHIP_ERROR KvxOperationalKeystore::NewOpKeypairForFabric(FabricIndex fabric, MutableByteSpan& csr) {
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // There is only one pending pair at a time, so a new CSR request drops and wipes any earlier
    // pair.
    RevertPendingKeypair();
    // The pair is built by placement new in platform memory, so every release must call the
    // destructor and then MemoryFree, as done below and in RevertPendingKeypair.
    auto* pair = new (Platform::MemoryAlloc(sizeof(Crypto::P256Keypair))) Crypto::P256Keypair();
    CHIP_ERROR err = pair->Initialize(Crypto::ECPKeyTarget::ECDSA);
    // The buffer capacity goes in; NewCertificateSigningRequest returns the CSR's real length in
    // the same variable.
    size_t length = csr.size();
    if (err == CHIP_NO_ERROR) err = pair->NewCertificateSigningRequest(csr.data(), length);
    if (err != CHIP_NO_ERROR) {
        pair->~P256Keypair();
        Platform::MemoryFree(pair);
        return err;
    }
    csr.reduce_size(length);
    m_pending = pair;
    m_pending_fabric = fabric;
    // A new pair cannot sign or be committed until ActivateOpKeypairForFabric accepts the NOC's
    // key.
    m_pending_activated = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR KvxOperationalKeystore::ActivateOpKeypairForFabric(FabricIndex fabric,
                                                              const Crypto::P256PublicKey& noc_public_key) {
    VerifyOrReturnError(m_pending != nullptr && m_pending_fabric == fabric, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // The NOC must carry the pending pair's own public key; any other key leaves the pair
    // inactive.
    VerifyOrReturnError(m_pending->Pubkey().Matches(noc_public_key), CHIP_ERROR_INVALID_PUBLIC_KEY);
    m_pending_activated = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR KvxOperationalKeystore::CommitOpKeypairForFabric(FabricIndex fabric) {
    VerifyOrReturnError(m_storage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(m_pending != nullptr && m_pending_fabric == fabric, CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(m_pending_activated, CHIP_ERROR_INCORRECT_STATE);
    Crypto::P256SerializedKeypair serialized;
    ReturnErrorOnFailure(m_pending->Serialize(serialized));
    KvxStoredOperationalKey stored = {};
    stored.version = KvxStoredOperationalKey::kVersion;
    // A serialized keypair is the 65-byte public key followed by the 32-byte private scalar, so
    // the scalar starts at kP256_PublicKey_Length.
    memcpy(stored.public_key, serialized.ConstBytes(), sizeof stored.public_key);
    // Only the crypto engine sees the private key in the clear from here on.
    const bool wrapped = vexo_hal_crypto_wrap_key(Crypto::kP256_PrivateKey_Length,
                                                  serialized.Bytes() + Crypto::kP256_PublicKey_Length,
                                                  stored.wrapped_private_key);
    if (!wrapped) {
        ChipLogError(Crypto, "Operational key of fabric %u not wrapped", static_cast<unsigned>(fabric));
        return CHIP_ERROR_INTERNAL;
    }
    char name[PersistentStorageDelegate::kKeyLengthMax + 1];
    key_name(name, fabric);
    // If this write fails, the pending pair is kept, so a later commit can retry.
    ReturnErrorOnFailure(m_storage->SyncSetKeyValue(name, &stored, sizeof stored));
    // After a successful write the RAM copy is wiped, and signing for this fabric goes through the
    // stored record from then on.
    RevertPendingKeypair();
    return CHIP_NO_ERROR;
}

// Clears both the pending pair and the stored record. It returns INVALID_FABRIC_INDEX only when
// neither existed. Any storage error other than not-found is returned even after the pending pair
// has been dropped.
CHIP_ERROR KvxOperationalKeystore::RemoveOpKeypairForFabric(FabricIndex fabric) {
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    bool had = false;
    if (m_pending != nullptr && m_pending_fabric == fabric) {
        RevertPendingKeypair();
        had = true;
    }
    if (m_storage != nullptr) {
        char name[PersistentStorageDelegate::kKeyLengthMax + 1];
        key_name(name, fabric);
        const CHIP_ERROR err = m_storage->SyncDeleteKeyValue(name);
        if (err == CHIP_NO_ERROR) return CHIP_NO_ERROR;
        if (err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return err;
    }
    return had ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_FABRIC_INDEX;
}

// Safe to call with nothing pending; the fields are reset either way.
void KvxOperationalKeystore::RevertPendingKeypair() {
    if (m_pending != nullptr) {
        m_pending->~P256Keypair();  // wipes the key pair
        Platform::MemoryFree(m_pending);
    }
    m_pending = nullptr;
    m_pending_fabric = kUndefinedFabricIndex;
    m_pending_activated = false;
}

CHIP_ERROR KvxOperationalKeystore::SignWithOpKeypair(FabricIndex fabric, const ByteSpan& message,
                                                     Crypto::P256ECDSASignature& signature) const {
    VerifyOrReturnError(valid_index(fabric), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // An activated pending pair signs in software. An unactivated one falls through to storage,
    // which has no record yet, so the call returns INVALID_FABRIC_INDEX.
    if (m_pending != nullptr && m_pending_fabric == fabric && m_pending_activated) {
        return m_pending->ECDSA_sign_msg(message.data(), message.size(), signature);
    }
    // The engine takes the message length as a uint16_t.
    VerifyOrReturnError(message.size() <= UINT16_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    KvxStoredOperationalKey stored;
    const CHIP_ERROR loaded = load(m_storage, fabric, stored);
    if (loaded == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) return CHIP_ERROR_INVALID_FABRIC_INDEX;
    ReturnErrorOnFailure(loaded);
    uint8_t der[kDerSignatureSize] = {};
    size_t der_length = sizeof der;
    // The engine unwraps the stored scalar internally and signs with SHA-256.
    VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, stored.wrapped_private_key,
                                                                sizeof stored.wrapped_private_key,
                                                                VexoHalCryptoWrappingModeOn);
    const bool signed_ok =
        vexo_hal_crypto_ecdsa_sign(ecdsa, message.data(), static_cast<uint16_t>(message.size()), der, &der_length);
    // The ECDSA context is released and the wrapped key is cleared before the result is checked,
    // so this happens on failure too.
    vexo_hal_crypto_ecdsa_deinit(ecdsa);
    Crypto::ClearSecretData(stored.wrapped_private_key, sizeof stored.wrapped_private_key);
    if (!signed_ok) {
        ChipLogError(Crypto, "Failed to sign with the operational key of fabric %u", static_cast<unsigned>(fabric));
        return CHIP_ERROR_INTERNAL;
    }
    // Converts DER into raw r and s, 32 bytes each, then sets the signature's length to the
    // converted size.
    MutableByteSpan raw(signature.Bytes(), Crypto::P256ECDSASignature::Capacity());
    ReturnErrorOnFailure(Crypto::EcdsaAsn1SignatureToRaw(Crypto::kP256_FE_Length, ByteSpan(der, der_length), raw));
    return signature.SetLength(raw.size());
}

// Created on the first call, because a function-local static is initialized once, and never freed.
KvxOperationalKeystore* GetOperationalKeystore() {
    static KvxOperationalKeystore* keystore =
        new (Platform::MemoryAlloc(sizeof(KvxOperationalKeystore))) KvxOperationalKeystore();
    return keystore;
}

}  // namespace KVX
}  // namespace DeviceLayer
}  // namespace chip
