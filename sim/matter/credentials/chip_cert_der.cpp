// The X.509 DER form of a TLV certificate: the TBSCertificate its signature covers, and
// the whole certificate with the signature as an ECDSA-Sig-Value.
#include <string.h>

#include "credentials_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace Credentials {
namespace Internal {

// These arrays hold only OID content bytes; each Put with kDerOid adds the tag and length.
const uint8_t kOidEcPublicKey[7] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};            // 1.2.840.10045.2.1
const uint8_t kOidPrime256v1[8] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};      // 1.2.840.10045.3.1.7
const uint8_t kOidEcdsaWithSha256[8] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};  // 1.2.840.10045.4.3.2

namespace {

// 2.5.4.n for the standard attributes 1 to 15, by tag.
constexpr uint8_t kX520AttributeNumbers[] = {0,    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A,
                                             0x0B, 0x0C, 0x29, 0x2A, 0x2B, 0x2C, 0x2E, 0x41};
// The table is indexed by the base tag, so its length is tied to kMaxStandardDnTag; entry 0 is
// never read for a name ParseDn accepted, since it refuses bases below kDnCommonName.
static_assert(sizeof(kX520AttributeNumbers) == kMaxStandardDnTag, "one number for each standard attribute but dc");
constexpr uint8_t kOidDomainComponent[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
// 1.3.6.1.4.1.37244.1.n for the Matter attributes; n is the last byte.
constexpr uint8_t kOidMatterAttributePrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};

constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
// 1.3.6.1.5.5.7.3.n; n by the TLV form's value.
constexpr uint8_t kOidKeyPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};
// Indexed by the extended key usage value; ParseExtendedKeyUsage limits values to
// kEkuServerAuth..kEkuMax, so the index stays inside the table.
constexpr uint8_t kKeyPurposeNumbers[kEkuMax + 1] = {0, 0x01, 0x02, 0x03, 0x04, 0x08, 0x09};

// DER requires a TRUE BOOLEAN to be encoded as 0xFF.
constexpr uint8_t kTrue[] = {0xFF};
constexpr uint32_t kSecondsPerDay = 86400;
// 30 years of 365 days plus 7 leap days (1972 to 1996): 10950 + 7 = 10957.
constexpr uint32_t kDaysFrom1970To2000 = 10957;

// Writes fixed width, most significant digit first, in upper case with leading zeros; only the low
// 4*digits bits appear, e.g. 0x1A with 4 digits gives "001A".
void PutHex(uint64_t value, size_t digits, uint8_t* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < digits; ++i) out[i] = static_cast<uint8_t>(kDigits[(value >> (4 * (digits - 1 - i))) & 0xF]);
}

// Fills from the right at a fixed width, dropping higher digits, e.g. 2024 with 2 digits gives
// "24".
void PutDecimal(uint32_t value, size_t digits, uint8_t* out) {
    for (size_t i = digits; i > 0; --i) {
        out[i - 1] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
}

// Each attribute becomes its own relative distinguished name: a SET holding one SEQUENCE of OID
// and value, so a name of n attributes gives n SETs.
void WriteAttribute(const DnAttribute& attribute, DerWriter& der) {
    // The printable flag is cleared to find the attribute; the flag only chooses the string type.
    const uint8_t base = attribute.tag & static_cast<uint8_t>(~kPrintableStringFlag);
    der.Start(kDerSet);
    der.Start(kDerSequence);
    if (base >= kDnMatterNodeId) {
        uint8_t oid[sizeof(kOidMatterAttributePrefix) + 1];
        memcpy(oid, kOidMatterAttributePrefix, sizeof(kOidMatterAttributePrefix));
        // The last OID arc counts from the node id tag: kDnMatterNodeId gives 1, the next tag 2,
        // and so on.
        oid[sizeof(kOidMatterAttributePrefix)] = static_cast<uint8_t>(base - kDnMatterNodeId + 1);
        der.Put(kDerOid, oid, sizeof(oid));
        uint8_t hex[16];
        // A CAT is 32 bits and gets 8 hex digits, any other Matter id gets 16, e.g. CAT 0xABCD0001
        // becomes "ABCD0001".
        const size_t digits = base == kDnMatterNocCat ? 8 : 16;
        PutHex(attribute.number, digits, hex);
        der.Put(kDerUtf8String, hex, digits);
    } else if (base == kDnDomainComponent) {
        der.Put(kDerOid, kOidDomainComponent, sizeof(kOidDomainComponent));
        der.Put(kDerIa5String, attribute.text);
    } else {
        // The first two bytes are the 2.5.4 prefix the table's comment names; the third is the
        // number looked up for this tag.
        const uint8_t oid[] = {0x55, 0x04, kX520AttributeNumbers[base]};
        der.Put(kDerOid, oid, sizeof(oid));
        der.Put(attribute.tag & kPrintableStringFlag ? kDerPrintableString : kDerUtf8String, attribute.text);
    }
    // The two End calls close the SEQUENCE and then the SET, the reverse of the Start order.
    der.End();
    der.End();
}

void WriteName(const DistinguishedName& dn, DerWriter& der) {
    der.Start(kDerSequence);
    for (uint8_t i = 0; i < dn.count; ++i) WriteAttribute(dn.attributes[i], der);
    der.End();
}

// UTCTime before 2050, GeneralizedTime from then on; no expiry is 9999-12-31 23:59:59.
void WriteTime(uint32_t seconds_since_2000, bool no_expiry, DerWriter& der) {
    if (no_expiry) {
        static constexpr char kNoExpiry[] = "99991231235959Z";
        der.Put(kDerGeneralizedTime, reinterpret_cast<const uint8_t*>(kNoExpiry), sizeof(kNoExpiry) - 1);
        return;
    }
    // Days to a civil date (the proleptic Gregorian calendar, from 1970-01-01).
    const uint32_t z = seconds_since_2000 / kSecondsPerDay + kDaysFrom1970To2000 + 719468;
    const uint32_t era = z / 146097;
    const uint32_t doe = z - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    const uint32_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February (mp 10 and 11) belong to the following
    // year, which the next line adds.
    const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    const uint32_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const uint32_t second_of_day = seconds_since_2000 % kSecondsPerDay;

    uint8_t text[15];
    size_t n = 0;
    const bool utc_time = year < 2050;
    if (utc_time) {
        PutDecimal(year % 100, 2, text);
        n = 2;
    } else {
        PutDecimal(year, 4, text);
        n = 4;
    }
    PutDecimal(month, 2, text + n);
    PutDecimal(day, 2, text + n + 2);
    PutDecimal(second_of_day / 3600, 2, text + n + 4);
    PutDecimal(second_of_day / 60 % 60, 2, text + n + 6);
    PutDecimal(second_of_day % 60, 2, text + n + 8);
    text[n + 10] = 'Z';
    // n + 11 bytes: 13 for UTCTime such as "240101000000Z", 15 for GeneralizedTime.
    der.Put(utc_time ? kDerUtcTime : kDerGeneralizedTime, text, n + 11);
}

// Leaves the Extension SEQUENCE and its extnValue OCTET STRING open for the caller to write the
// value into; EndExtension must follow to close both. A false critical flag is left out, as DER
// omits a DEFAULT FALSE.
void StartExtension(const uint8_t* oid, size_t oid_length, bool critical, DerWriter& der) {
    der.Start(kDerSequence);
    der.Put(kDerOid, oid, oid_length);
    if (critical) der.Put(kDerBoolean, kTrue, sizeof(kTrue));
    der.Start(kDerOctetString);
}

void EndExtension(DerWriter& der) {
    der.End();
    der.End();
}

// KeyUsage: bit n of the flags is bit n of the BIT STRING, trailing zero bits dropped.
void WriteKeyUsageBits(uint16_t key_usage, DerWriter& der) {
    // Only the low 9 flag bits are examined. Example: flags 0x0060 set bits 5 and 6, giving
    // bits[1] = 0x04 | 0x02 = 0x06, highest 6, one unused bit, and content bytes 01 06; bit 8
    // alone gives 07 00 80.
    uint8_t bits[3] = {0, 0, 0};
    size_t highest = 0;
    for (size_t bit = 0; bit < 9; ++bit) {
        if (key_usage & (1u << bit)) {
            bits[1 + bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
            highest = bit;
        }
    }
    bits[0] = static_cast<uint8_t>(7 - highest % 8);
    der.Put(kDerBitString, bits, 2 + highest / 8);
}

void WriteExtension(const ParsedCert& cert, uint8_t tag, DerWriter& der) {
    switch (tag) {
    case kTagBasicConstraints:
        StartExtension(kOidBasicConstraints, sizeof(kOidBasicConstraints), true, der);
        der.Start(kDerSequence);
        // cA is written only when true, since DER omits a DEFAULT FALSE.
        if (cert.is_ca) der.Put(kDerBoolean, kTrue, sizeof(kTrue));
        // A negative value means no path length; the parser limits it to 0..127, so a single
        // content byte is a minimal positive INTEGER.
        if (cert.path_len_constraint >= 0) {
            const uint8_t path_len = static_cast<uint8_t>(cert.path_len_constraint);
            der.Put(kDerInteger, &path_len, 1);
        }
        der.End();
        EndExtension(der);
        break;
    case kTagKeyUsage:
        StartExtension(kOidKeyUsage, sizeof(kOidKeyUsage), true, der);
        WriteKeyUsageBits(cert.key_usage, der);
        EndExtension(der);
        break;
    case kTagExtendedKeyUsage:
        StartExtension(kOidExtendedKeyUsage, sizeof(kOidExtendedKeyUsage), true, der);
        der.Start(kDerSequence);
        for (uint8_t i = 0; i < cert.extended_key_usage_count; ++i) {
            uint8_t oid[sizeof(kOidKeyPurposePrefix) + 1];
            memcpy(oid, kOidKeyPurposePrefix, sizeof(kOidKeyPurposePrefix));
            oid[sizeof(kOidKeyPurposePrefix)] = kKeyPurposeNumbers[cert.extended_key_usages[i]];
            der.Put(kDerOid, oid, sizeof(oid));
        }
        der.End();
        EndExtension(der);
        break;
    case kTagSubjectKeyId:
        StartExtension(kOidSubjectKeyId, sizeof(kOidSubjectKeyId), false, der);
        der.Put(kDerOctetString, cert.subject_key_id);
        EndExtension(der);
        break;
    case kTagAuthorityKeyId:
        StartExtension(kOidAuthorityKeyId, sizeof(kOidAuthorityKeyId), false, der);
        der.Start(kDerSequence);
        // The key identifier goes in as the implicit context [0] field of AuthorityKeyIdentifier.
        der.Put(kDerContextPrimitive0, cert.authority_key_id);
        der.End();
        EndExtension(der);
        break;
    default:  // kTagFutureExtension: the DER Extension itself
        // The stored bytes are copied unchanged; ParseFutureExtension checked that they form
        // exactly one SEQUENCE.
        der.PutRaw(cert.future_extension);
        break;
    }
}

void WriteSignatureAlgorithm(DerWriter& der) {
    der.Start(kDerSequence);
    der.Put(kDerOid, kOidEcdsaWithSha256, sizeof(kOidEcdsaWithSha256));
    der.End();
}

}  // namespace

// Fields follow the X.509 TBSCertificate order; extensions are written in extension_order, the
// order they had in the TLV, so the DER and its hash depend on that order. Nothing is returned, so
// callers check der.Ok() afterwards.
void WriteTbsCertificate(const ParsedCert& cert, DerWriter& der) {
    der.Start(kDerSequence);
    // Version 3 is encoded as the INTEGER 2 inside an explicit [0].
    static constexpr uint8_t kVersion3[] = {0x02};
    der.Start(kDerContextConstructed0);
    der.Put(kDerInteger, kVersion3, sizeof(kVersion3));
    der.End();
    der.Put(kDerInteger, cert.serial_number);
    // The algorithm inside the TBSCertificate and the outer one come from the same function, so
    // they always match.
    WriteSignatureAlgorithm(der);
    WriteName(cert.issuer, der);
    der.Start(kDerSequence);
    WriteTime(cert.not_before, false, der);
    // A not_after of 0 means no expiry and becomes the fixed 9999 GeneralizedTime.
    WriteTime(cert.not_after, cert.not_after == 0, der);
    der.End();
    WriteName(cert.subject, der);

    der.Start(kDerSequence);
    der.Start(kDerSequence);
    der.Put(kDerOid, kOidEcPublicKey, sizeof(kOidEcPublicKey));
    der.Put(kDerOid, kOidPrime256v1, sizeof(kOidPrime256v1));
    der.End();
    // The leading 0 byte says the BIT STRING has no unused bits; the key follows in the
    // uncompressed form the parser checked.
    uint8_t key_bits[1 + Crypto::kP256_PublicKey_Length] = {0};
    memcpy(key_bits + 1, cert.public_key.data(), Crypto::kP256_PublicKey_Length);
    der.Put(kDerBitString, key_bits, sizeof(key_bits));
    der.End();

    // The [3] extensions wrapper is left out entirely when the certificate has none.
    if (cert.extension_count > 0) {
        der.Start(kDerContextConstructed3);
        der.Start(kDerSequence);
        for (uint8_t i = 0; i < cert.extension_count; ++i) WriteExtension(cert, cert.extension_order[i], der);
        der.End();
        der.End();
    }
    der.End();
}

CHIP_ERROR HashTbsCertificate(const ParsedCert& cert, uint8_t (&hash)[Crypto::kSHA256_Hash_Length]) {
    uint8_t tbs[kMaxDERCertLength];
    DerWriter der(tbs, sizeof(tbs));
    WriteTbsCertificate(cert, der);
    // A TBSCertificate too large for the buffer is reported as an invalid argument, not hashed.
    VerifyOrReturnError(der.Ok(), CHIP_ERROR_INVALID_ARGUMENT);
    return Crypto::Hash_SHA256(der.Data(), der.Length(), hash);
}

}  // namespace Internal

CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan tlv, MutableByteSpan& der_out) {
    Internal::ParsedCert cert;
    ReturnErrorOnFailure(Internal::ParseChipCert(tlv, cert));

    // The ASN.1 signature is written one byte into the buffer so that byte 0, the BIT STRING's
    // zero unused-bits count, and the signature go out in one Put.
    uint8_t signature_bits[1 + Crypto::kMax_ECDSA_Signature_Length_Der] = {0};
    MutableByteSpan asn1_signature(signature_bits + 1, Crypto::kMax_ECDSA_Signature_Length_Der);
    // The raw fixed-length signature is converted to an ECDSA-Sig-Value; asn1_signature's size
    // afterwards gives the bytes written.
    ReturnErrorOnFailure(Crypto::EcdsaRawSignatureToAsn1(Crypto::kP256_FE_Length, cert.signature, asn1_signature));

    Internal::DerWriter der(der_out.data(), der_out.size());
    der.Start(Internal::kDerSequence);
    Internal::WriteTbsCertificate(cert, der);
    Internal::WriteSignatureAlgorithm(der);
    der.Put(Internal::kDerBitString, signature_bits, 1 + asn1_signature.size());
    der.End();
    // der_out is shrunk to the written length only on success.
    VerifyOrReturnError(der.Ok(), CHIP_ERROR_BUFFER_TOO_SMALL);
    der_out.reduce_size(der.Length());
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
