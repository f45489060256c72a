// A root and an operational chain checked: each certificate's role (type, basic
// constraints, key usage, and a NOC's extended key usage), each link (issuer name and authority key id against the
// signer's subject name and subject key id, the signer's path length), one fabric id
// throughout, and every signature. Validity periods are not checked: the device keeps no
// wall-clock time.
#include <string.h>

#include "credentials_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace Credentials {

namespace {

using Internal::ParsedCert;

// A certificate parsed and decoded.
struct Cert {
    ParsedCert parsed;
    ChipCertificateData data;
};

CHIP_ERROR Load(ByteSpan tlv, Cert& cert) {
    ReturnErrorOnFailure(Internal::ParseChipCert(tlv, cert.parsed));
    return Internal::DecodeParsedCert(cert.parsed, cert.data);
}

// Every operational certificate carries both key identifiers and its constraints.
CHIP_ERROR CheckRole(const Cert& cert, CertType type, bool is_ca, uint16_t key_usage) {
    const ParsedCert& p = cert.parsed;
    VerifyOrReturnError(cert.data.type == type, CHIP_ERROR_WRONG_CERT_TYPE);
    VerifyOrReturnError(p.has_basic_constraints && p.is_ca == is_ca, CHIP_ERROR_WRONG_CERT_TYPE);
    VerifyOrReturnError(p.has_key_usage && (p.key_usage & key_usage) == key_usage, CHIP_ERROR_WRONG_CERT_TYPE);
    VerifyOrReturnError(!p.subject_key_id.empty() && !p.authority_key_id.empty(), CHIP_ERROR_WRONG_CERT_TYPE);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CheckSignature(const ChipCertificateData& cert, const Crypto::P256PublicKey& signer_key) {
    Crypto::P256ECDSASignature signature;
    memcpy(signature.Bytes(), cert.signature, sizeof(cert.signature));
    ReturnErrorOnFailure(signature.SetLength(sizeof(cert.signature)));
    const CHIP_ERROR err = signer_key.ECDSA_validate_hash_signature(cert.tbs_hash, sizeof(cert.tbs_hash), signature);
    VerifyOrReturnError(err == CHIP_NO_ERROR, CHIP_ERROR_INVALID_SIGNATURE);
    return CHIP_NO_ERROR;
}

// `child` was issued by `signer`: the names and key identifiers link them, and the
// signer's key made the child's signature.
CHIP_ERROR CheckIssuedBy(const Cert& child, const Cert& signer) {
    VerifyOrReturnError(child.parsed.issuer.Equals(signer.parsed.subject), CHIP_ERROR_CERT_NOT_TRUSTED);
    VerifyOrReturnError(child.parsed.authority_key_id.data_equal(signer.parsed.subject_key_id),
                        CHIP_ERROR_CERT_NOT_TRUSTED);
    return CheckSignature(child.data, signer.data.public_key);
}

// The fabric ids a certificate names, subject and issuer, against the chain's so far
// (0 while none was named).
CHIP_ERROR CheckFabric(const ChipCertificateData& cert, FabricId& fabric_id) {
    for (FabricId id : {cert.subject_fabric_id, cert.issuer_fabric_id}) {
        if (id == 0) continue;
        VerifyOrReturnError(fabric_id == 0 || fabric_id == id, CHIP_ERROR_CERT_NOT_TRUSTED);
        fabric_id = id;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR CheckRoot(const Cert& root) {
    constexpr uint16_t kCaUsage = Internal::kKeyUsageKeyCertSign;
    ReturnErrorOnFailure(CheckRole(root, CertType::kRoot, true, kCaUsage));
    VerifyOrReturnError(root.parsed.issuer.Equals(root.parsed.subject), CHIP_ERROR_CERT_NOT_TRUSTED);
    VerifyOrReturnError(root.parsed.authority_key_id.data_equal(root.parsed.subject_key_id),
                        CHIP_ERROR_CERT_NOT_TRUSTED);
    return CheckSignature(root.data, root.data.public_key);
}

// An operational certificate serves both ends of CASE: its extended key usage names
// server and client authentication.
CHIP_ERROR CheckOperationalKeyPurposes(const ParsedCert& noc) {
    VerifyOrReturnError(noc.has_extended_key_usage, CHIP_ERROR_WRONG_CERT_TYPE);
    bool server = false;
    bool client = false;
    for (uint8_t i = 0; i < noc.extended_key_usage_count; ++i) {
        server = server || noc.extended_key_usages[i] == Internal::kEkuServerAuth;
        client = client || noc.extended_key_usages[i] == Internal::kEkuClientAuth;
    }
    VerifyOrReturnError(server && client, CHIP_ERROR_WRONG_CERT_TYPE);
    return CHIP_NO_ERROR;
}

CHIP_ERROR CheckNodeIdentity(const ChipCertificateData& noc) {
    VerifyOrReturnError(IsOperationalNodeId(noc.subject_node_id), CHIP_ERROR_WRONG_CERT_TYPE);
    VerifyOrReturnError(noc.subject_fabric_id != 0, CHIP_ERROR_WRONG_CERT_TYPE);
    VerifyOrReturnError(Internal::AreValidCats(noc.subject_cats), CHIP_ERROR_WRONG_CERT_TYPE);
    return CHIP_NO_ERROR;
}

// The chain's certificates, one of each at a time beside the signer.
CHIP_ERROR ValidateChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, OperationalIdentity& out) {
    Cert signer;
    ReturnErrorOnFailure(Load(rcac, signer));
    ReturnErrorOnFailure(CheckRoot(signer));
    FabricId fabric_id = 0;
    ReturnErrorOnFailure(CheckFabric(signer.data, fabric_id));
    out.root_public_key = signer.data.public_key;

    Cert cert;
    if (!icac.empty()) {
        ReturnErrorOnFailure(Load(icac, cert));
        ReturnErrorOnFailure(CheckRole(cert, CertType::kICA, true, Internal::kKeyUsageKeyCertSign));
        // The root's path length counts the CAs below it.
        VerifyOrReturnError(signer.data.path_len_constraint != 0, CHIP_ERROR_CERT_NOT_TRUSTED);
        ReturnErrorOnFailure(CheckIssuedBy(cert, signer));
        ReturnErrorOnFailure(CheckFabric(cert.data, fabric_id));
        signer = cert;
    }

    ReturnErrorOnFailure(Load(noc, cert));
    ReturnErrorOnFailure(CheckRole(cert, CertType::kNode, false, Internal::kKeyUsageDigitalSignature));
    ReturnErrorOnFailure(CheckOperationalKeyPurposes(cert.parsed));
    ReturnErrorOnFailure(CheckNodeIdentity(cert.data));
    ReturnErrorOnFailure(CheckIssuedBy(cert, signer));
    ReturnErrorOnFailure(CheckFabric(cert.data, fabric_id));

    out.node_id = cert.data.subject_node_id;
    out.fabric_id = cert.data.subject_fabric_id;
    out.cats = cert.data.subject_cats;
    out.noc_public_key = cert.data.public_key;
    return CHIP_NO_ERROR;
}

}  // namespace

namespace Internal {

bool AreValidCats(const CATValues& cats) {
    const uint32_t* values = cats.values;
    for (size_t i = 0; i < CATValues::kSize; ++i) {
        if (values[i] == CATValues::kUndefinedCAT) continue;
        if ((values[i] & 0xFFFF) == 0) return false;
        for (size_t j = 0; j < i; ++j) {
            if (values[j] != CATValues::kUndefinedCAT && values[j] >> 16 == values[i] >> 16) return false;
        }
    }
    return true;
}

}  // namespace Internal

CHIP_ERROR ValidateRootCertificate(ByteSpan rcac) {
    Cert root;
    ReturnErrorOnFailure(Load(rcac, root));
    return CheckRoot(root);
}

CHIP_ERROR ValidateOperationalChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, OperationalIdentity& out) {
    OperationalIdentity identity;
    const CHIP_ERROR err = ValidateChain(noc, icac, rcac, identity);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "Operational chain refused: %s", err.Format());
        return err;
    }
    out = identity;
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
