// A TLV certificate decoded into what the device needs of it: its type and ids, its
// issuer's ids, its constraints and key identifiers, its key, its signature and the hash
// of the TBSCertificate the signature covers.
#include <string.h>

#include "credentials_i.h"

namespace chip {
namespace Credentials {

namespace {

using Internal::DistinguishedName;

// The type a subject names: one of the node, firmware-signing, ICA and root ids.
CHIP_ERROR SubjectType(const DistinguishedName& subject, CertType& type) {
    struct TypeTag {
        uint8_t tag;
        CertType type;
    };
    static constexpr TypeTag kTypes[] = {{Internal::kDnMatterNodeId, CertType::kNode},
                                         {Internal::kDnMatterFirmwareSigningId, CertType::kFirmwareSigning},
                                         {Internal::kDnMatterIcacId, CertType::kICA},
                                         {Internal::kDnMatterRcacId, CertType::kRoot}};
    // With none of the four ids in the subject, the type stays kNotSpecified and the call still
    // succeeds; a second id fails the loop at the check below, e.g. a subject holding both a node
    // id and an ICA id gives CHIP_ERROR_WRONG_CERT_TYPE.
    type = CertType::kNotSpecified;
    for (const TypeTag& entry : kTypes) {
        uint64_t id;
        if (!subject.Find(entry.tag, id)) continue;
        VerifyOrReturnError(type == CertType::kNotSpecified, CHIP_ERROR_WRONG_CERT_TYPE);
        type = entry.type;
    }
    return CHIP_NO_ERROR;
}

// Copies only an id of exactly kKeyIdentifierLength bytes; an empty span, meaning the extension
// was absent, leaves out as DecodeParsedCert's reset left it.
void CopyKeyId(ByteSpan key_id, uint8_t (&out)[kKeyIdentifierLength]) {
    if (key_id.size() == kKeyIdentifierLength) memcpy(out, key_id.data(), kKeyIdentifierLength);
}

}  // namespace

namespace Internal {

// Fills out from a certificate ParseChipCert already accepted; out is reset first because Find
// leaves its output untouched when a tag is missing, so ids the names lack keep the
// ChipCertificateData defaults.
CHIP_ERROR DecodeParsedCert(const ParsedCert& cert, ChipCertificateData& out) {
    out = ChipCertificateData();
    ReturnErrorOnFailure(SubjectType(cert.subject, out.type));

    cert.subject.Find(Internal::kDnMatterRcacId, out.subject_rcac_id);
    cert.subject.Find(Internal::kDnMatterIcacId, out.subject_icac_id);
    cert.subject.Find(Internal::kDnMatterNodeId, out.subject_node_id);
    cert.subject.Find(Internal::kDnMatterFabricId, out.subject_fabric_id);
    // CATs are copied in their order in the subject; the count is not checked here and relies on
    // ParseDn having allowed at most CATValues::kSize CAT attributes in a name.
    size_t cats = 0;
    for (uint8_t i = 0; i < cert.subject.count; ++i) {
        if (cert.subject.attributes[i].tag != Internal::kDnMatterNocCat) continue;
        // ParseDnAttribute reads a CAT through a uint32_t, so this narrowing keeps the whole
        // value.
        out.subject_cats.values[cats++] = static_cast<uint32_t>(cert.subject.attributes[i].number);
    }
    cert.issuer.Find(Internal::kDnMatterRcacId, out.issuer_rcac_id);
    cert.issuer.Find(Internal::kDnMatterIcacId, out.issuer_icac_id);
    cert.issuer.Find(Internal::kDnMatterFabricId, out.issuer_fabric_id);

    out.not_before = cert.not_before;
    out.not_after = cert.not_after;
    out.is_ca = cert.is_ca;
    out.path_len_constraint = cert.path_len_constraint;
    out.key_usage = cert.key_usage;
    CopyKeyId(cert.subject_key_id, out.subject_key_id);
    CopyKeyId(cert.authority_key_id, out.authority_key_id);
    // ParseChipCert required the key span to be exactly kP256_PublicKey_Length bytes, so this copy
    // stays inside the span.
    memcpy(out.public_key.Bytes(), cert.public_key.data(), Crypto::kP256_PublicKey_Length);
    memcpy(out.signature, cert.signature.data(), sizeof(out.signature));
    // The hash covers the DER TBSCertificate rebuilt from the parsed fields, the bytes the
    // signature was made over; its error is returned with the fields above already set.
    return Internal::HashTbsCertificate(cert, out.tbs_hash);
}

}  // namespace Internal

CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& out) {
    Internal::ParsedCert cert;
    const CHIP_ERROR err = Internal::ParseChipCert(tlv, cert);
    // On a parse failure out is still reset, so a caller never reads fields left from an earlier
    // certificate.
    if (err != CHIP_NO_ERROR) {
        out = ChipCertificateData();
        return err;
    }
    return Internal::DecodeParsedCert(cert, out);
}

CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan tlv, Crypto::P256PublicKey& public_key) {
    Internal::ParsedCert cert;
    // The whole certificate is parsed and checked before the key is taken; on failure public_key
    // is left as it was.
    ReturnErrorOnFailure(Internal::ParseChipCert(tlv, cert));
    memcpy(public_key.Bytes(), cert.public_key.data(), Crypto::kP256_PublicKey_Length);
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
