/*
 * Acts as a test certificate authority. The constructors create a root key and root certificate,
 * and optionally an intermediate one signed by the root, and set mValid only when every step
 * succeeded. IssueNoc signs node certificates with the intermediate key when an intermediate
 * exists and with the root key otherwise. WithoutKeyPurposes edits an issued certificate's bytes
 * and signs it again through mbedTLS, and PublicKeyOfCsrResponse pulls a node's public key out of
 * a CSR response. An empty vector is the failure signal throughout.
 */
#include "matter_testing/certificate_authority.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <string.h>

#include <algorithm>

#include "matter/core/tlv.h"
#include "matter/credentials/chip_cert.h"

namespace matter_testing {

using namespace chip;

namespace {

// Copies what the span covers after the generator ran. An error yields an empty vector, which
// callers treat as failure.
std::vector<uint8_t> issued(CHIP_ERROR err, const MutableByteSpan& span) {
    if (err != CHIP_NO_ERROR) return {};
    return std::vector<uint8_t>(span.data(), span.data() + span.size());
}

// Adapter for mbedTLS's random callback, which expects 0 on success and nonzero on failure; the
// context argument is unused.
int random_bytes(void*, unsigned char* out, size_t size) {
    return Crypto::DRBG_get_bytes(out, size) == CHIP_NO_ERROR ? 0 : -1;
}

// ECDSA over a SHA-256 hash with the private half of a serialized key pair; raw r and s.
bool sign_hash(const Crypto::P256Keypair& key, const uint8_t (&hash)[Crypto::kSHA256_Hash_Length], uint8_t (&out)[64]) {
    // The serialized pair stores the public key first, so the 32-byte private scalar starts at
    // offset kP256_PublicKey_Length.
    Crypto::P256SerializedKeypair serialized;
    if (key.Serialize(serialized) != CHIP_NO_ERROR) return false;
    mbedtls_ecp_group group;
    mbedtls_mpi d, r, s;
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // The && chain stops at the first failed step, and the frees after it run either way. r and s
    // are written big-endian and zero-padded to 32 bytes each, giving raw r followed by s.
    const bool signed_ok = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                           mbedtls_mpi_read_binary(&d, serialized.ConstBytes() + Crypto::kP256_PublicKey_Length, 32) == 0 &&
                           mbedtls_ecdsa_sign(&group, &r, &s, &d, hash, sizeof hash, random_bytes, nullptr) == 0 &&
                           mbedtls_mpi_write_binary(&r, out, 32) == 0 && mbedtls_mpi_write_binary(&s, out + 32, 32) == 0;
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&group);
    return signed_ok;
}

}  // namespace

// One stack buffer serves both certificates because issued copies each one out before the buffer
// is reused. Any failure returns early with mValid still false. mIcacKey is allocated even when
// with_icac is false.
CertificateAuthority::CertificateAuthority(uint64_t rcac_id, bool with_icac)
    : mRootKey(new Crypto::P256Keypair()), mIcacKey(new Crypto::P256Keypair()) {
    uint8_t buffer[Credentials::kMaxCHIPCertLength];
    if (mRootKey->Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) return;
    MutableByteSpan root(buffer);
    mRoot = issued(Credentials::NewRootCert(rcac_id, 0, *mRootKey, root), root);
    if (mRoot.empty()) return;
    if (with_icac) {
        if (mIcacKey->Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) return;
        MutableByteSpan icac(buffer);
        // The intermediate's id is rcac_id + 0x100, so root id 1 gives 257. It is signed by the
        // root key and chained to the root certificate just made.
        mIcac = issued(Credentials::NewIcaCert(rcac_id + 0x100, 0, mIcacKey->Pubkey(), RootSpan(), *mRootKey, icac), icac);
        if (mIcac.empty()) return;
    }
    mValid = true;
}

// Rebuilds a root from a serialized key pair, such as one written by SerializeRootKey, and issues
// a fresh root certificate for it. No intermediate is made, so IssueNoc signs with this root key.
CertificateAuthority::CertificateAuthority(const uint8_t (&root_key)[Crypto::kP256_SerializedKeypair_Length],
                                           uint64_t rcac_id)
    : mRootKey(new Crypto::P256Keypair()), mIcacKey(new Crypto::P256Keypair()) {
    Crypto::P256SerializedKeypair serialized;
    memcpy(serialized.Bytes(), root_key, sizeof root_key);
    if (serialized.SetLength(sizeof root_key) != CHIP_NO_ERROR || mRootKey->Deserialize(serialized) != CHIP_NO_ERROR) return;
    uint8_t buffer[Credentials::kMaxCHIPCertLength];
    MutableByteSpan root(buffer);
    mRoot = issued(Credentials::NewRootCert(rcac_id, 0, *mRootKey, root), root);
    mValid = !mRoot.empty();
}

CertificateAuthority::~CertificateAuthority() = default;

// Fails with incorrect state before the CA is valid. The length check makes sure the serialized
// pair fills out exactly, leaving no stale bytes.
CHIP_ERROR CertificateAuthority::SerializeRootKey(uint8_t (&out)[Crypto::kP256_SerializedKeypair_Length]) const {
    VerifyOrReturnError(mValid, CHIP_ERROR_INCORRECT_STATE);
    Crypto::P256SerializedKeypair serialized;
    ReturnErrorOnFailure(mRootKey->Serialize(serialized));
    VerifyOrReturnError(serialized.Length() == sizeof out, CHIP_ERROR_INTERNAL);
    memcpy(out, serialized.ConstBytes(), sizeof out);
    return CHIP_NO_ERROR;
}

std::vector<uint8_t> CertificateAuthority::IssueNoc(FabricId fabric_id, NodeId node_id,
                                                    const Crypto::P256PublicKey& node_public_key, const CATValues& cats) const {
    // by_icac follows mIcac, so the issuer certificate and the signing key always come from the
    // same level.
    if (!mValid) return {};
    uint8_t buffer[Credentials::kMaxCHIPCertLength];
    MutableByteSpan noc(buffer);
    const bool by_icac = !mIcac.empty();
    return issued(Credentials::NewNodeOperationalCert(node_id, fabric_id, cats, node_public_key, by_icac ? IcacSpan() : RootSpan(),
                                                      by_icac ? *mIcacKey : *mRootKey, noc),
                  noc);
}

std::vector<uint8_t> CertificateAuthority::IssueNocWithoutKeyPurposes(FabricId fabric_id, NodeId node_id,
                                                                      const Crypto::P256PublicKey& node_public_key) const {
    // Passes the same key IssueNoc chose, picked by the same test, so the re-signed certificate
    // still verifies under its issuer. A failed IssueNoc gives an empty vector, which the search
    // in WithoutKeyPurposes then rejects.
    return WithoutKeyPurposes(IssueNoc(fabric_id, node_id, node_public_key), mIcac.empty() ? *mRootKey : *mIcacKey);
}

std::vector<uint8_t> WithoutKeyPurposes(std::vector<uint8_t> noc, const Crypto::P256Keypair& signer) {
    // The extended key usage as issuing writes it: context tag 3, an array of server (1)
    // and client (2) authentication.
    static const uint8_t kKeyPurposes[] = {0x36, 0x03, 0x04, 0x01, 0x04, 0x02, 0x18};
    // Only the first match is removed. Matter TLV containers close with an end marker instead of a
    // length, so dropping the element leaves the surrounding structure well formed.
    const auto at = std::search(noc.begin(), noc.end(), std::begin(kKeyPurposes), std::end(kKeyPurposes));
    if (at == noc.end()) return {};
    noc.erase(at, at + sizeof kKeyPurposes);
    // Signed anew: the signature (context tag 11, 64 bytes) ends the certificate.
    if (noc.size() < 68) return {};
    // The last byte is the certificate's end marker, so the 64 signature bytes end just before it
    // and their 3-byte header sits just ahead of them. For a 300-byte certificate the header is at
    // 232 to 234, the signature at 235 to 298 and the end marker at 299. The size check of 68
    // keeps signature_at - 3 at zero or above.
    const size_t signature_at = noc.size() - 1 - 64;
    if (noc[signature_at - 3] != 0x30 || noc[signature_at - 2] != 0x0B || noc[signature_at - 1] != 0x40) return {};
    Credentials::ChipCertificateData data;
    // Decoding the edited bytes yields tbs_hash over the new to-be-signed part. The stale
    // signature is then overwritten in place, so the length does not change.
    if (Credentials::DecodeChipCert(ByteSpan(noc.data(), noc.size()), data) != CHIP_NO_ERROR) return {};
    uint8_t signature[64];
    if (!sign_hash(signer, data.tbs_hash, signature)) return {};
    memcpy(noc.data() + signature_at, signature, sizeof signature);
    return noc;
}

// Expects an anonymous structure whose first field, context tag 0, is a byte string holding a
// second TLV encoding, whose first field, context tag 1, is the CSR. Each Next names the tag it
// wants, so a reply whose leading field has another tag fails. The key is returned only if the CSR
// verifies.
CHIP_ERROR PublicKeyOfCsrResponse(ByteSpan response_fields, Crypto::P256PublicKey& public_key) {
    TLV::TLVReader reader;
    reader.Init(response_fields);
    TLV::TLVType outer, elements_outer;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
    ByteSpan elements;
    ReturnErrorOnFailure(reader.Get(elements));
    TLV::TLVReader inner;
    inner.Init(elements);
    ReturnErrorOnFailure(inner.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(inner.EnterContainer(elements_outer));
    ReturnErrorOnFailure(inner.Next(TLV::ContextTag(1)));
    ByteSpan csr;
    ReturnErrorOnFailure(inner.Get(csr));
    return Credentials::VerifyCertificateSigningRequest(csr, public_key);
}

}  // namespace matter_testing
