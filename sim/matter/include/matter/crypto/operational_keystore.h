// The operational keys of the node: one P-256 key pair per fabric. A new one is made by
// the CSR request of commissioning (pending until commissioning completes, or gone when
// the fail-safe expires), becomes the fabric's when its NOC is added (its public key must
// be the NOC's), and is kept once commissioning completes. The node signs CASE's Sigma2
// (and Sigma3 as an initiator) with it; the private key is used only inside the store.
#pragma once

#include <stddef.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/kvs.h"

namespace chip {
namespace Crypto {

class OperationalKeystore {
public:
    virtual ~OperationalKeystore() = default;

    // A pending key pair (made and not yet committed or reverted).
    virtual bool HasPendingOpKeypair() const = 0;
    // A committed key pair for the fabric, or the pending one made for it.
    virtual bool HasOpKeypairForFabric(FabricIndex fabric) const = 0;
    // Makes a pending key pair for `fabric` (replacing any pending one) and writes its
    // certificate signing request (DER) into `csr`, whose size it sets.
    // CHIP_ERROR_INVALID_FABRIC_INDEX for an index out of range.
    virtual CHIP_ERROR NewOpKeypairForFabric(FabricIndex fabric, MutableByteSpan& csr) = 0;
    // The NOC of `fabric` carries `noc_public_key`: the pending key pair must be that key's
    // (CHIP_ERROR_INVALID_PUBLIC_KEY otherwise); from now on it signs for the fabric.
    virtual CHIP_ERROR ActivateOpKeypairForFabric(FabricIndex fabric, const P256PublicKey& noc_public_key) = 0;
    // Keeps the activated pending key pair as the fabric's (in storage), replacing the one
    // it had.
    virtual CHIP_ERROR CommitOpKeypairForFabric(FabricIndex fabric) = 0;
    // Removes the fabric's key pair (stored and pending). CHIP_ERROR_INVALID_FABRIC_INDEX
    // when it has none.
    virtual CHIP_ERROR RemoveOpKeypairForFabric(FabricIndex fabric) = 0;
    // Drops the pending key pair.
    virtual void RevertPendingKeypair() = 0;
    // Signs `message` (ECDSA with SHA-256, raw r and s) with the fabric's key pair: the
    // activated pending one, else the committed one.
    virtual CHIP_ERROR SignWithOpKeypair(FabricIndex fabric, const ByteSpan& message,
                                         P256ECDSASignature& signature) const = 0;
};

// The stack's own store: each fabric's serialized key pair under "f/<index>/k" in the
// storage delegate, as it is. A platform that can keep keys better supplies its own.
class PersistentStorageOperationalKeystore final : public OperationalKeystore {
public:
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Finish();

    bool HasPendingOpKeypair() const override;
    bool HasOpKeypairForFabric(FabricIndex fabric) const override;
    CHIP_ERROR NewOpKeypairForFabric(FabricIndex fabric, MutableByteSpan& csr) override;
    CHIP_ERROR ActivateOpKeypairForFabric(FabricIndex fabric, const P256PublicKey& noc_public_key) override;
    CHIP_ERROR CommitOpKeypairForFabric(FabricIndex fabric) override;
    CHIP_ERROR RemoveOpKeypairForFabric(FabricIndex fabric) override;
    void RevertPendingKeypair() override;
    CHIP_ERROR SignWithOpKeypair(FabricIndex fabric, const ByteSpan& message,
                                 P256ECDSASignature& signature) const override;

private:
    PersistentStorageDelegate* mStorage = nullptr;
    P256Keypair* mPending = nullptr;
    FabricIndex mPendingFabric = kUndefinedFabricIndex;
    bool mPendingActivated = false;
};

}  // namespace Crypto
}  // namespace chip
