#include "matter_testing/certificate_authority.h"

#include <string.h>

#include "matter/core/tlv.h"
#include "matter/credentials/chip_cert.h"

namespace matter_testing {

using namespace chip;

namespace {

std::vector<uint8_t> issued(CHIP_ERROR err, const MutableByteSpan& span) {
    if (err != CHIP_NO_ERROR) return {};
    return std::vector<uint8_t>(span.data(), span.data() + span.size());
}

}  // namespace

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
        mIcac = issued(Credentials::NewIcaCert(rcac_id + 0x100, 0, mIcacKey->Pubkey(), RootSpan(), *mRootKey, icac), icac);
        if (mIcac.empty()) return;
    }
    mValid = true;
}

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
    if (!mValid) return {};
    uint8_t buffer[Credentials::kMaxCHIPCertLength];
    MutableByteSpan noc(buffer);
    const bool by_icac = !mIcac.empty();
    return issued(Credentials::NewNodeOperationalCert(node_id, fabric_id, cats, node_public_key, by_icac ? IcacSpan() : RootSpan(),
                                                      by_icac ? *mIcacKey : *mRootKey, noc),
                  noc);
}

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
