// The certificate signing request of a key pair: PKCS #10 in DER, subject O=CSR, the
// P-256 public key, no attributes, signed with ECDSA and SHA-256 by the pair itself.
#include "matter/core/logging.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

namespace {

class DerBuffer {
public:
    void Append(const uint8_t* data, size_t length) {
        if (length == 0) return;
        if (mOverflow || sizeof(mData) - mLength < length) {
            mOverflow = true;
            return;
        }
        memcpy(mData + mLength, data, length);
        mLength += length;
    }
    // One element: tag, length (short form or 0x81 n), content.
    void AppendElement(uint8_t tag, const uint8_t* content, size_t length) {
        uint8_t head[3] = {tag, 0, 0};
        size_t head_length = 2;
        if (length < 0x80) {
            head[1] = static_cast<uint8_t>(length);
        } else if (length <= 0xFF) {
            head[1] = 0x81;
            head[2] = static_cast<uint8_t>(length);
            head_length = 3;
        } else {
            mOverflow = true;
            return;
        }
        Append(head, head_length);
        Append(content, length);
    }
    void AppendElement(uint8_t tag, const DerBuffer& content) { AppendElement(tag, content.mData, content.mLength); }
    const uint8_t* Data() const { return mData; }
    size_t Length() const { return mLength; }
    bool Overflow() const { return mOverflow; }

private:
    uint8_t mData[kMAX_CSR_Length];
    size_t mLength = 0;
    bool mOverflow = false;
};

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kContextConstructed0 = 0xA0;

constexpr uint8_t kOidOrganization[] = {0x55, 0x04, 0x0A};                                  // 2.5.4.10
constexpr uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};            // 1.2.840.10045.2.1
constexpr uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};      // 1.2.840.10045.3.1.7
constexpr uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};  // 1.2.840.10045.4.3.2
constexpr uint8_t kSubjectOrganization[] = {'C', 'S', 'R'};

}  // namespace

CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span) {
    VerifyOrReturnError(keypair != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(keypair->IsInitialized(), CHIP_ERROR_UNINITIALIZED);

    DerBuffer attribute;
    attribute.AppendElement(kOid, kOidOrganization, sizeof(kOidOrganization));
    attribute.AppendElement(kUtf8String, kSubjectOrganization, sizeof(kSubjectOrganization));
    DerBuffer attribute_sequence;
    attribute_sequence.AppendElement(kSequence, attribute);
    DerBuffer rdn;
    rdn.AppendElement(kSet, attribute_sequence);

    DerBuffer algorithm;
    algorithm.AppendElement(kOid, kOidEcPublicKey, sizeof(kOidEcPublicKey));
    algorithm.AppendElement(kOid, kOidPrime256v1, sizeof(kOidPrime256v1));
    uint8_t key_bits[1 + kP256_PublicKey_Length] = {0};
    memcpy(key_bits + 1, keypair->Pubkey().ConstBytes(), kP256_PublicKey_Length);
    DerBuffer public_key_info;
    public_key_info.AppendElement(kSequence, algorithm);
    public_key_info.AppendElement(kBitString, key_bits, sizeof(key_bits));

    static constexpr uint8_t kVersion0[] = {0x00};
    DerBuffer info_content;
    info_content.AppendElement(kInteger, kVersion0, sizeof(kVersion0));
    info_content.AppendElement(kSequence, rdn);
    info_content.AppendElement(kSequence, public_key_info);
    info_content.AppendElement(kContextConstructed0, nullptr, 0);
    DerBuffer info;
    info.AppendElement(kSequence, info_content);
    VerifyOrReturnError(!info.Overflow(), CHIP_ERROR_INTERNAL);

    P256ECDSASignature signature;
    ReturnErrorOnFailure(keypair->ECDSA_sign_msg(info.Data(), info.Length(), signature));
    uint8_t der_signature[1 + kMax_ECDSA_Signature_Length_Der] = {0};
    MutableByteSpan der_span(der_signature + 1, kMax_ECDSA_Signature_Length_Der);
    ReturnErrorOnFailure(EcdsaRawSignatureToAsn1(kP256_FE_Length, signature.Span(), der_span));

    DerBuffer signature_algorithm;
    signature_algorithm.AppendElement(kOid, kOidEcdsaWithSha256, sizeof(kOidEcdsaWithSha256));
    DerBuffer request_content;
    request_content.Append(info.Data(), info.Length());
    request_content.AppendElement(kSequence, signature_algorithm);
    request_content.AppendElement(kBitString, der_signature, 1 + der_span.size());
    DerBuffer request;
    request.AppendElement(kSequence, request_content);
    VerifyOrReturnError(!request.Overflow(), CHIP_ERROR_INTERNAL);

    VerifyOrReturnError(csr_span.size() >= request.Length(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(csr_span.data(), request.Data(), request.Length());
    csr_span.reduce_size(request.Length());
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
