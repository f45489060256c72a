// A PKCS #10 certificate signing request in DER: its structure read with every length
// checked, its P-256 key taken out, and its signature (ECDSA with SHA-256 over the
// CertificationRequestInfo) checked with that key.
#include <string.h>

#include "credentials_i.h"

namespace chip {
namespace Credentials {

namespace {

using Internal::DerReader;

// Reads the next element as an OID and compares its content with `oid`. A wrong tag or a bad
// length fails inside Next, and other bytes fail here with CHIP_ERROR_INVALID_ARGUMENT.
CHIP_ERROR ExpectOid(DerReader& reader, const uint8_t* oid, size_t length) {
    ByteSpan content;
    ReturnErrorOnFailure(reader.Next(Internal::kDerOid, content));
    VerifyOrReturnError(content.data_equal(ByteSpan(oid, length)), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// SubjectPublicKeyInfo of a P-256 key, uncompressed.
CHIP_ERROR ReadPublicKeyInfo(ByteSpan info, Crypto::P256PublicKey& public_key) {
    DerReader reader(info);
    ByteSpan algorithm;
    // The AlgorithmIdentifier must hold exactly the id-ecPublicKey OID and then the prime256v1
    // OID, with nothing after them, so any other key type or curve is refused.
    ReturnErrorOnFailure(reader.Next(Internal::kDerSequence, algorithm));
    DerReader algorithm_reader(algorithm);
    ReturnErrorOnFailure(ExpectOid(algorithm_reader, Internal::kOidEcPublicKey, sizeof(Internal::kOidEcPublicKey)));
    ReturnErrorOnFailure(ExpectOid(algorithm_reader, Internal::kOidPrime256v1, sizeof(Internal::kOidPrime256v1)));
    VerifyOrReturnError(algorithm_reader.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan bits;
    ReturnErrorOnFailure(reader.Next(Internal::kDerBitString, bits));
    VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    // The BIT STRING content is an unused-bits count, which must be 0, followed by the 65-byte
    // uncompressed point that starts with 0x04, so it is 66 bytes in all. The size test comes
    // first in the chain, so bits[1] is read only when it exists.
    VerifyOrReturnError(bits.size() == 1 + Crypto::kP256_PublicKey_Length && bits[0] == 0 && bits[1] == 0x04,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    // Copies the 65 point bytes and skips the unused-bits byte.
    memcpy(public_key.Bytes(), bits.data() + 1, Crypto::kP256_PublicKey_Length);
    return CHIP_NO_ERROR;
}

// CertificationRequestInfo: version 0, a subject, the key, the attributes.
CHIP_ERROR ReadRequestInfo(ByteSpan info, Crypto::P256PublicKey& public_key) {
    DerReader reader(info);
    ByteSpan version;
    ReturnErrorOnFailure(reader.Next(Internal::kDerInteger, version));
    // The version must be encoded as the single byte 0. A longer encoding of zero, or any other
    // value, is refused.
    VerifyOrReturnError(version.size() == 1 && version[0] == 0, CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan subject;
    // The subject is only checked to be a SEQUENCE; its attributes are never read.
    ReturnErrorOnFailure(reader.Next(Internal::kDerSequence, subject));
    ByteSpan key_info;
    ReturnErrorOnFailure(reader.Next(Internal::kDerSequence, key_info));
    ReturnErrorOnFailure(ReadPublicKeyInfo(key_info, public_key));
    ByteSpan attributes;
    // The [0] attributes element must be present, even when it is empty, and it must be the last
    // element of the info.
    ReturnErrorOnFailure(reader.Next(Internal::kDerContextConstructed0, attributes));
    VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR VerifyCertificateSigningRequest(ByteSpan csr_der, Crypto::P256PublicKey& public_key) {
    DerReader outer(csr_der);
    ByteSpan request;
    // The whole input must be one SEQUENCE with no bytes after it.
    ReturnErrorOnFailure(outer.Next(Internal::kDerSequence, request));
    VerifyOrReturnError(outer.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);

    DerReader reader(request);
    ByteSpan info;
    ByteSpan info_whole;
    // `info_whole` keeps the CertificationRequestInfo with its tag and length, because that full
    // encoding is what the signature covers.
    ReturnErrorOnFailure(reader.Next(Internal::kDerSequence, info, &info_whole));
    Crypto::P256PublicKey key;
    // The key goes into a local and reaches the caller only after the signature has been checked,
    // so on any failure `public_key` is left as it was.
    ReturnErrorOnFailure(ReadRequestInfo(info, key));

    ByteSpan algorithm;
    ReturnErrorOnFailure(reader.Next(Internal::kDerSequence, algorithm));
    DerReader algorithm_reader(algorithm);
    ReturnErrorOnFailure(
        ExpectOid(algorithm_reader, Internal::kOidEcdsaWithSha256, sizeof(Internal::kOidEcdsaWithSha256)));
    // Without parameters, or (as some writers put it) with a NULL.
    if (!algorithm_reader.AtEnd()) {
        ByteSpan parameters;
        ReturnErrorOnFailure(algorithm_reader.Next(Internal::kDerNull, parameters));
        VerifyOrReturnError(parameters.empty(), CHIP_ERROR_INVALID_ARGUMENT);
    }
    VerifyOrReturnError(algorithm_reader.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan signature_bits;
    ReturnErrorOnFailure(reader.Next(Internal::kDerBitString, signature_bits));
    VerifyOrReturnError(reader.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    // Requires an unused-bits byte of 0 and at least one byte after it. SubSpan(1) then hands the
    // DER ECDSA-Sig-Value on to the converter.
    VerifyOrReturnError(signature_bits.size() > 1 && signature_bits[0] == 0, CHIP_ERROR_INVALID_ARGUMENT);

    Crypto::P256ECDSASignature signature;
    MutableByteSpan raw(signature.Bytes(), Crypto::kP256_ECDSA_Signature_Length_Raw);
    // Converts the DER SEQUENCE of r and s into raw form, 32 bytes each (kP256_FE_Length), and
    // `raw` shrinks to the size that was written.
    ReturnErrorOnFailure(Crypto::EcdsaAsn1SignatureToRaw(Crypto::kP256_FE_Length, signature_bits.SubSpan(1), raw));
    ReturnErrorOnFailure(signature.SetLength(raw.size()));
    // Anything other than the full 64 raw bytes is treated as a bad signature.
    VerifyOrReturnError(raw.size() == Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_SIGNATURE);
    const CHIP_ERROR err = key.ECDSA_validate_msg_signature(info_whole.data(), info_whole.size(), signature);
    // Any validation failure is reported as CHIP_ERROR_INVALID_SIGNATURE, whatever error the key
    // itself returned.
    VerifyOrReturnError(err == CHIP_NO_ERROR, CHIP_ERROR_INVALID_SIGNATURE);
    public_key = key;
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
