// Issuing TLV certificates (for commissioners and tests): a root signing itself, an ICA
// and a node's operational certificate signed by their issuer. The certificate is
// written with its signature left zero, its TBSCertificate signed, and the signature
// put in its place.
#include <string.h>

#include "credentials_i.h"
#include "matter/core/tlv.h"

namespace chip {
namespace Credentials {

namespace {

using Internal::DistinguishedName;
using Internal::ParsedCert;
using TLV::ContextTag;
using TLV::TLVType;
using TLV::TLVWriter;

// Not before 2024-01-01 00:00:00 UTC; no expiry.
constexpr uint32_t kNotBefore = 757382400;
// Eight random bytes; the first is adjusted in WriteUnsigned.
constexpr size_t kSerialNumberLength = 8;

// What the issuing path needs of the new certificate's subject; a fabric_id of 0 is left out of
// the name and cats is set only for a node.
struct Subject {
    CertType type = CertType::kNotSpecified;
    uint64_t id = 0;
    FabricId fabric_id = 0;
    const CATValues* cats = nullptr;
};

// Writes a name back in the form ParseDn reads: the Matter id tags as unsigned integers, all
// others as strings, each under its stored tag including the printable flag.
CHIP_ERROR WriteDn(TLVWriter& writer, uint8_t tag, const DistinguishedName& dn) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(tag), TLV::kTLVType_List, outer));
    for (uint8_t i = 0; i < dn.count; ++i) {
        const Internal::DnAttribute& a = dn.attributes[i];
        if (a.tag >= Internal::kDnMatterNodeId && a.tag <= Internal::kDnMatterNocCat) {
            ReturnErrorOnFailure(writer.Put(ContextTag(a.tag), a.number));
        } else {
            ReturnErrorOnFailure(
                writer.PutString(ContextTag(a.tag), reinterpret_cast<const char*>(a.text.data()), a.text.size()));
        }
    }
    return writer.EndContainer(outer);
}

// Appends without a bound check; SubjectName adds at most one id, one fabric id and the CATs.
void AddAttribute(DistinguishedName& dn, uint8_t tag, uint64_t number) {
    Internal::DnAttribute& a = dn.attributes[dn.count++];
    a.tag = tag;
    a.number = number;
}

void SubjectName(const Subject& subject, DistinguishedName& dn) {
    dn = DistinguishedName();
    // A root gets an RCAC id, an ICA an ICAC id, and any other type a node id.
    const uint8_t id_tag = subject.type == CertType::kRoot  ? Internal::kDnMatterRcacId
                           : subject.type == CertType::kICA ? Internal::kDnMatterIcacId
                                                            : Internal::kDnMatterNodeId;
    AddAttribute(dn, id_tag, subject.id);
    if (subject.fabric_id != 0) AddAttribute(dn, Internal::kDnMatterFabricId, subject.fabric_id);
    if (subject.cats == nullptr) return;
    for (uint32_t cat : subject.cats->values) {
        // Unused CAT slots, holding kUndefinedCAT, are skipped, so only set CATs enter the name.
        if (cat != CATValues::kUndefinedCAT) AddAttribute(dn, Internal::kDnMatterNocCat, cat);
    }
}

// The identifier is the first kKeyIdentifierLength bytes of the SHA-256 of the public key bytes.
CHIP_ERROR KeyIdentifier(const Crypto::P256PublicKey& key, uint8_t (&id)[kKeyIdentifierLength]) {
    uint8_t hash[Crypto::kSHA256_Hash_Length];
    ReturnErrorOnFailure(Crypto::Hash_SHA256(key.ConstBytes(), Crypto::kP256_PublicKey_Length, hash));
    memcpy(id, hash, kKeyIdentifierLength);
    return CHIP_NO_ERROR;
}

// Writes basic constraints, key usage, extended key usage for a non-CA only, then subject and
// authority key ids; the parser records this order and the DER form follows it. No path length is
// written.
CHIP_ERROR WriteExtensions(TLVWriter& writer, bool is_ca, ByteSpan subject_key_id, ByteSpan authority_key_id) {
    TLVType extensions;
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(Internal::kTagExtensions), TLV::kTLVType_List, extensions));
    TLVType inner;
    ReturnErrorOnFailure(
        writer.StartContainer(ContextTag(Internal::kTagBasicConstraints), TLV::kTLVType_Structure, inner));
    ReturnErrorOnFailure(writer.PutBoolean(ContextTag(Internal::kTagBasicConstraintsIsCa), is_ca));
    ReturnErrorOnFailure(writer.EndContainer(inner));
    // A CA may sign certificates and CRLs; a node gets digital signature and, below, server and
    // client authentication.
    const uint16_t key_usage = is_ca ? static_cast<uint16_t>(Internal::kKeyUsageKeyCertSign | Internal::kKeyUsageCrlSign)
                                     : Internal::kKeyUsageDigitalSignature;
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagKeyUsage), key_usage));
    if (!is_ca) {
        ReturnErrorOnFailure(
            writer.StartContainer(ContextTag(Internal::kTagExtendedKeyUsage), TLV::kTLVType_Array, inner));
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), Internal::kEkuServerAuth));
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), Internal::kEkuClientAuth));
        ReturnErrorOnFailure(writer.EndContainer(inner));
    }
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagSubjectKeyId), subject_key_id));
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagAuthorityKeyId), authority_key_id));
    return writer.EndContainer(extensions);
}

// The certificate with a zero signature.
CHIP_ERROR WriteUnsigned(const Subject& subject, const Crypto::P256PublicKey& subject_key, const DistinguishedName& issuer,
                         ByteSpan authority_key_id, MutableByteSpan& out) {
    uint8_t serial[kSerialNumberLength];
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(serial, sizeof(serial)));
    // Positive, and minimal as a DER INTEGER.
    serial[0] = static_cast<uint8_t>((serial[0] & 0x7F) | 0x40);
    uint8_t subject_key_id[kKeyIdentifierLength];
    ReturnErrorOnFailure(KeyIdentifier(subject_key, subject_key_id));
    DistinguishedName subject_dn;
    SubjectName(subject, subject_dn);
    // A root names itself as its issuer and is its own authority.
    const DistinguishedName& issuer_dn = subject.type == CertType::kRoot ? subject_dn : issuer;
    // For a root the authority key id equals its own subject key id.
    const ByteSpan authority =
        subject.type == CertType::kRoot ? ByteSpan(subject_key_id) : authority_key_id;

    TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagSerialNumber), ByteSpan(serial)));
    ReturnErrorOnFailure(
        writer.Put(ContextTag(Internal::kTagSignatureAlgorithm), Internal::kSignatureAlgorithmEcdsaWithSha256));
    ReturnErrorOnFailure(WriteDn(writer, Internal::kTagIssuer, issuer_dn));
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagNotBefore), kNotBefore));
    // 0 is written as no expiry, which the DER form shows as the 9999 date.
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagNotAfter), static_cast<uint32_t>(0)));
    ReturnErrorOnFailure(WriteDn(writer, Internal::kTagSubject, subject_dn));
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagPublicKeyAlgorithm), Internal::kPublicKeyAlgorithmEc));
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagEllipticCurve), Internal::kEllipticCurvePrime256v1));
    ReturnErrorOnFailure(
        writer.PutBytes(ContextTag(Internal::kTagPublicKey), subject_key.ConstBytes(), Crypto::kP256_PublicKey_Length));
    // Both a root and an ICA are written as CAs.
    ReturnErrorOnFailure(WriteExtensions(writer, subject.type != CertType::kNode, ByteSpan(subject_key_id), authority));
    // A zero signature of the full raw length makes the element's size final, so the later
    // in-place overwrite moves no bytes.
    static constexpr uint8_t kNoSignature[Crypto::kP256_ECDSA_Signature_Length_Raw] = {};
    ReturnErrorOnFailure(writer.Put(ContextTag(Internal::kTagSignature), ByteSpan(kNoSignature)));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    out.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// Parses the issuer, writes the unsigned certificate, parses it back, builds its TBSCertificate
// with WriteTbsCertificate and signs that, the same rebuild HashTbsCertificate makes for a
// verifier; the signature field is not part of the TBSCertificate, so the zero placeholder does
// not affect what is signed.
CHIP_ERROR Issue(const Subject& subject, const Crypto::P256PublicKey& subject_key, ByteSpan issuer_tlv,
                 const Crypto::P256Keypair& signer, MutableByteSpan& out_tlv) {
    VerifyOrReturnError(signer.IsInitialized(), CHIP_ERROR_UNINITIALIZED);
    DistinguishedName issuer_dn;
    ByteSpan authority_key_id;
    ParsedCert issuer;
    if (subject.type != CertType::kRoot) {
        ReturnErrorOnFailure(Internal::ParseChipCert(issuer_tlv, issuer));
        // The issuer must be a CA and carry a subject key id, which becomes the new certificate's
        // authority key id.
        VerifyOrReturnError(issuer.is_ca && !issuer.subject_key_id.empty(), CHIP_ERROR_WRONG_CERT_TYPE);
        // issuer_dn's text and authority_key_id are spans into issuer_tlv, which must stay valid
        // until WriteUnsigned has copied them.
        issuer_dn = issuer.subject;
        authority_key_id = issuer.subject_key_id;
    }

    // WriteUnsigned shrinks this copy; out_tlv keeps its full size until the certificate is
    // complete.
    MutableByteSpan cert_span = out_tlv;
    ReturnErrorOnFailure(WriteUnsigned(subject, subject_key, issuer_dn, authority_key_id, cert_span));
    ParsedCert cert;
    ReturnErrorOnFailure(Internal::ParseChipCert(cert_span, cert));
    uint8_t tbs[kMaxDERCertLength];
    Internal::DerWriter der(tbs, sizeof(tbs));
    Internal::WriteTbsCertificate(cert, der);
    VerifyOrReturnError(der.Ok(), CHIP_ERROR_INTERNAL);
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(signer.ECDSA_sign_msg(der.Data(), der.Length(), signature));
    // ECDSA_sign_msg's signature must be the raw fixed length, the size of the placeholder it
    // replaces.
    VerifyOrReturnError(signature.Length() == Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INTERNAL);
    // cert was parsed from cert_span, so its signature span points into the same buffer and this
    // offset locates the placeholder bytes.
    const size_t signature_offset = static_cast<size_t>(cert.signature.data() - cert_span.data());
    memcpy(cert_span.data() + signature_offset, signature.ConstBytes(), signature.Length());
    out_tlv.reduce_size(cert_span.size());
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR NewRootCert(uint64_t rcac_id, FabricId fabric_id, const Crypto::P256Keypair& root_key, MutableByteSpan& out_tlv) {
    Subject subject;
    subject.type = CertType::kRoot;
    subject.id = rcac_id;
    subject.fabric_id = fabric_id;
    // A root signs itself, so its key pair gives both the subject key and the signer, and no
    // issuer certificate is passed.
    return Issue(subject, root_key.Pubkey(), ByteSpan(), root_key, out_tlv);
}

CHIP_ERROR NewIcaCert(uint64_t icac_id, FabricId fabric_id, const Crypto::P256PublicKey& icac_public_key, ByteSpan issuer,
                      const Crypto::P256Keypair& issuer_key, MutableByteSpan& out_tlv) {
    Subject subject;
    subject.type = CertType::kICA;
    subject.id = icac_id;
    subject.fabric_id = fabric_id;
    return Issue(subject, icac_public_key, issuer, issuer_key, out_tlv);
}

CHIP_ERROR NewNodeOperationalCert(NodeId node_id, FabricId fabric_id, const CATValues& cats,
                                  const Crypto::P256PublicKey& node_public_key, ByteSpan issuer,
                                  const Crypto::P256Keypair& issuer_key, MutableByteSpan& out_tlv) {
    // Only the node path checks its ids here: an operational node id, a non-zero fabric id and
    // valid CATs.
    VerifyOrReturnError(IsOperationalNodeId(node_id) && fabric_id != 0 && Internal::AreValidCats(cats),
                        CHIP_ERROR_INVALID_ARGUMENT);
    Subject subject;
    subject.type = CertType::kNode;
    subject.id = node_id;
    subject.fabric_id = fabric_id;
    subject.cats = &cats;
    return Issue(subject, node_public_key, issuer, issuer_key, out_tlv);
}

}  // namespace Credentials
}  // namespace chip
