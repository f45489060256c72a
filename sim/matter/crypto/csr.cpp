// The certificate signing request of a key pair: PKCS #10 in DER, subject O=CSR, the
// P-256 public key, no attributes, signed with ECDSA and SHA-256 by the pair itself.
#include "matter/core/logging.h"
#include "../credentials/credentials_i.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

namespace {

using Credentials::Internal::DerWriter;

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

    // The leading 0 is the BIT STRING's unused-bits count, followed by the 65-byte uncompressed
    // point.
    uint8_t key_bits[1 + kP256_PublicKey_Length] = {0};
    memcpy(key_bits + 1, keypair->Pubkey().ConstBytes(), kP256_PublicKey_Length);
    static constexpr uint8_t kVersion0[] = {0x00};
    // The CertificationRequestInfo is encoded on its own first, because its exact bytes are what
    // gets signed; they are then copied whole into the outer request.
    uint8_t info_bytes[kMAX_CSR_Length];
    DerWriter info(info_bytes, sizeof info_bytes);
    // Each Start is paired with an End below. Ok() is false if any element is still open or if
    // anything overflowed kMAX_CSR_Length.
    info.Start(kSequence);  // CertificationRequestInfo
    info.Put(kInteger, kVersion0, sizeof(kVersion0));
    // The subject is one RDN: a SET holding one SEQUENCE of the organization OID and the
    // UTF8String "CSR".
    info.Start(kSequence);  // subject: O=CSR
    info.Start(kSet);
    info.Start(kSequence);
    info.Put(kOid, kOidOrganization, sizeof(kOidOrganization));
    info.Put(kUtf8String, kSubjectOrganization, sizeof(kSubjectOrganization));
    info.End();
    info.End();
    info.End();
    info.Start(kSequence);  // SubjectPublicKeyInfo
    info.Start(kSequence);
    info.Put(kOid, kOidEcPublicKey, sizeof(kOidEcPublicKey));
    info.Put(kOid, kOidPrime256v1, sizeof(kOidPrime256v1));
    info.End();
    info.Put(kBitString, key_bits, sizeof(key_bits));
    info.End();
    // An empty [0] encodes as the two bytes A0 00.
    info.Put(kContextConstructed0, nullptr, 0);  // no attributes
    info.End();
    VerifyOrReturnError(info.Ok(), CHIP_ERROR_INTERNAL);

    P256ECDSASignature signature;
    // Signs the encoded CertificationRequestInfo; the signature comes back in raw r-then-s form.
    ReturnErrorOnFailure(keypair->ECDSA_sign_msg(info.Data(), info.Length(), signature));
    // der_signature[0] stays 0 as the BIT STRING's unused-bits byte. The DER signature is written
    // after it, and der_span shrinks to that signature's length.
    uint8_t der_signature[1 + kMax_ECDSA_Signature_Length_Der] = {0};
    MutableByteSpan der_span(der_signature + 1, kMax_ECDSA_Signature_Length_Der);
    ReturnErrorOnFailure(EcdsaRawSignatureToAsn1(kP256_FE_Length, signature.Span(), der_span));

    uint8_t request_bytes[kMAX_CSR_Length];
    DerWriter request(request_bytes, sizeof request_bytes);
    request.Start(kSequence);
    request.PutRaw(ByteSpan(info.Data(), info.Length()));
    request.Start(kSequence);
    // The AlgorithmIdentifier holds the OID only, with no NULL parameters.
    request.Put(kOid, kOidEcdsaWithSha256, sizeof(kOidEcdsaWithSha256));
    request.End();
    request.Put(kBitString, der_signature, 1 + der_span.size());
    request.End();
    VerifyOrReturnError(request.Ok(), CHIP_ERROR_INTERNAL);

    // The request is assembled in a local buffer and copied out only when it fits, so on
    // CHIP_ERROR_BUFFER_TOO_SMALL `csr_span` is untouched.
    VerifyOrReturnError(csr_span.size() >= request.Length(), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(csr_span.data(), request.Data(), request.Length());
    // The caller learns the request's length from the span's new size.
    csr_span.reduce_size(request.Length());
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
