// Operational certificates in the standard's TLV form: decoding, the X.509 DER form their
// signatures are computed over, validation of a root and of an operational chain, the
// compressed fabric id, and issuing (for commissioners and tests).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Credentials {

constexpr size_t kMaxCHIPCertLength = 400;
constexpr size_t kMaxDERCertLength = 600;
constexpr size_t kKeyIdentifierLength = 20;

enum class CertType : uint8_t { kNotSpecified = 0, kRoot, kICA, kNode, kFirmwareSigning };

// What the device needs of a decoded certificate.
struct ChipCertificateData {
    CertType type = CertType::kNotSpecified;
    // Subject: the certificate's own ids (0 when absent).
    uint64_t subject_rcac_id = 0;
    uint64_t subject_icac_id = 0;
    NodeId subject_node_id = 0;
    FabricId subject_fabric_id = 0;
    CATValues subject_cats;
    // Issuer: the id of the certificate that signed it and its fabric id (0 when absent).
    uint64_t issuer_rcac_id = 0;
    uint64_t issuer_icac_id = 0;
    FabricId issuer_fabric_id = 0;
    uint32_t not_before = 0;  // seconds since 2000-01-01, 0 = none
    uint32_t not_after = 0;   // 0 = no expiry
    bool is_ca = false;
    int8_t path_len_constraint = -1;  // -1 = absent
    uint16_t key_usage = 0;           // the standard's key-usage bit flags
    uint8_t subject_key_id[kKeyIdentifierLength] = {};
    uint8_t authority_key_id[kKeyIdentifierLength] = {};
    Crypto::P256PublicKey public_key;
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw] = {};
    // SHA-256 of the DER TBSCertificate (what the signature covers).
    uint8_t tbs_hash[Crypto::kSHA256_Hash_Length] = {};
};

// Decodes a TLV certificate and computes its TBS hash. CHIP_ERROR_INVALID_ARGUMENT or
// a TLV error for a malformed one; never reads outside `tlv`.
CHIP_ERROR DecodeChipCert(ByteSpan tlv, ChipCertificateData& out);
// The X.509 DER form of a TLV certificate.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der);
CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan tlv, Crypto::P256PublicKey& public_key);

// A root: self-issued and self-signed, a CA, its signature valid (the errors as for
// ValidateOperationalChain).
CHIP_ERROR ValidateRootCertificate(ByteSpan rcac);

// Who an operational chain names.
struct OperationalIdentity {
    NodeId node_id = 0;
    FabricId fabric_id = 0;
    CATValues cats;
    Crypto::P256PublicKey noc_public_key;
    Crypto::P256PublicKey root_public_key;
};
// Validates NOC (and ICAC when not empty) up to the root: types, issuer and subject links,
// key identifiers, basic constraints and key usage, one fabric id throughout, every
// signature. The device keeps no wall-clock time: validity periods are not checked.
// CHIP_ERROR_CERT_NOT_TRUSTED for a chain that does not lead to `rcac`.
// The errors: a malformed certificate gives CHIP_ERROR_INVALID_ARGUMENT or a TLV error;
// one in the wrong role (type, CA flag, key usage, missing key identifier, a NOC without
// an operational node id, a fabric id, or with a CAT of version 0 or two CATs of one
// identifier) CHIP_ERROR_WRONG_CERT_TYPE;
// a broken link (issuer name, authority key id, the root's path length, two fabric ids)
// CHIP_ERROR_CERT_NOT_TRUSTED; a signature that does not verify CHIP_ERROR_INVALID_SIGNATURE.
// `out` is set only on success.
CHIP_ERROR ValidateOperationalChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, OperationalIdentity& out);

// The compressed fabric id: HKDF-SHA256 over the root's public key (X and Y, without the
// leading 0x04), salt the fabric id big-endian, info "CompressedFabric", 8 bytes read
// big-endian.
CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& root_public_key, FabricId fabric_id,
                                      uint64_t& compressed_fabric_id);

// Issuing. `issuer` is the TLV certificate of the signer (the root for a root itself is
// empty: it signs itself with `issuer_key`). Serial numbers are 8 random bytes; not before
// 2024-01-01, no expiry; the subject key id is the first 20 bytes of SHA-256 of the key,
// the authority key id the issuer's; roots and ICAs keyCertSign and cRLSign, NOCs
// digitalSignature with serverAuth and clientAuth. `out_tlv` is shortened to the
// certificate (CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit; kMaxCHIPCertLength does).
CHIP_ERROR NewRootCert(uint64_t rcac_id, FabricId fabric_id, const Crypto::P256Keypair& root_key, MutableByteSpan& out_tlv);
CHIP_ERROR NewIcaCert(uint64_t icac_id, FabricId fabric_id, const Crypto::P256PublicKey& icac_public_key, ByteSpan issuer,
                      const Crypto::P256Keypair& issuer_key, MutableByteSpan& out_tlv);
CHIP_ERROR NewNodeOperationalCert(NodeId node_id, FabricId fabric_id, const CATValues& cats,
                                  const Crypto::P256PublicKey& node_public_key, ByteSpan issuer,
                                  const Crypto::P256Keypair& issuer_key, MutableByteSpan& out_tlv);

// A DER PKCS#10 request: parsed, its own signature checked, its public key given back.
// CHIP_ERROR_INVALID_ARGUMENT for a malformed one, CHIP_ERROR_INVALID_PUBLIC_KEY for a
// key that is not an uncompressed P-256 point, CHIP_ERROR_INVALID_SIGNATURE.
CHIP_ERROR VerifyCertificateSigningRequest(ByteSpan csr_der, Crypto::P256PublicKey& public_key);

}  // namespace Credentials
}  // namespace chip
