// CASE's view of the device's fabrics: the committed ones and the one commissioning is
// adding (its CASE session comes before CommissioningComplete), each with its operational
// group key as the identity protection key; signing through the operational keystore;
// a peer's certificates validated up to the fabric's own root.
#include "matter/app/server.h"
#include "matter/core/logging.h"

namespace chip {

void FabricCaseCredentials::Init(FabricTable& fabrics, Crypto::OperationalKeystore& keystore) {
    mFabrics = &fabrics;
    mKeystore = &keystore;
}

const FabricInfo* FabricCaseCredentials::At(size_t i) const {
    if (mFabrics == nullptr) return nullptr;
    size_t count = 0;
    const FabricInfo* fabrics = mFabrics->GetFabrics(count);
    size_t usable = 0;
    for (size_t k = 0; k < count; ++k) {
        // A fabric stored before its IPK was kept cannot be reached by CASE.
        if (!fabrics[k].IsInitialized() || !fabrics[k].HasOperationalIpk()) continue;
        if (usable++ == i) return &fabrics[k];
    }
    const FabricInfo* pending = mFabrics->GetPendingFabric();
    if (pending != nullptr && pending->HasOperationalIpk() && usable == i) return pending;
    return nullptr;
}

size_t FabricCaseCredentials::GetFabricCount() {
    size_t n = 0;
    while (At(n) != nullptr) ++n;
    return n;
}

CHIP_ERROR FabricCaseCredentials::GetFabric(size_t i, Case::FabricCredentials& out) {
    const FabricInfo* fabric = At(i);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_NOT_FOUND);
    out = Case::FabricCredentials();
    out.fabric_index = fabric->GetFabricIndex();
    out.fabric_id = fabric->GetFabricId();
    out.node_id = fabric->GetNodeId();
    out.root_public_key = fabric->GetRootPublicKey();
    ReturnErrorOnFailure(fabric->GetOperationalIpk(out.ipk));
    out.noc = fabric->GetNOC();
    out.icac = fabric->GetICAC();
    return CHIP_NO_ERROR;
}

CHIP_ERROR FabricCaseCredentials::SignWithOperationalKey(FabricIndex fabric, ByteSpan message,
                                                         Crypto::P256ECDSASignature& out) {
    VerifyOrReturnError(mKeystore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mKeystore->SignWithOpKeypair(fabric, message, out);
}

CHIP_ERROR FabricCaseCredentials::ValidatePeer(FabricIndex index, ByteSpan peer_noc, ByteSpan peer_icac,
                                               NodeId& node_id, CATValues& cats, Crypto::P256PublicKey& peer_key) {
    VerifyOrReturnError(mFabrics != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const FabricInfo* fabric = mFabrics->FindFabricWithIndexOrPending(index);
    VerifyOrReturnError(fabric != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    Credentials::OperationalIdentity identity;
    const CHIP_ERROR err = Credentials::ValidateOperationalChain(peer_noc, peer_icac, fabric->GetRootCert(), identity);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "CASE peer's certificates refused on fabric %u: %s", static_cast<unsigned>(index),
                     err.Format());
        return err;
    }
    if (identity.fabric_id != fabric->GetFabricId()) {
        ChipLogError(SecureChannel, "CASE peer of another fabric id on fabric %u", static_cast<unsigned>(index));
        return CHIP_ERROR_CERT_NOT_TRUSTED;
    }
    node_id = identity.node_id;
    cats = identity.cats;
    peer_key = identity.noc_public_key;
    return CHIP_NO_ERROR;
}

}  // namespace chip
