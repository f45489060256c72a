// The TLV certificate read field by field into spans over its bytes; anything out of
// order, of the wrong type or size, unknown or repeated is refused.
#include <string.h>

#include "credentials_i.h"
#include "matter/core/tlv.h"

namespace chip {
namespace Credentials {
namespace Internal {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;

bool IsPrintableStringCharacter(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL when c is 0, so that byte is excluded explicitly.
    return strchr(" '()+,-./:=?", c) != nullptr && c != '\0';
}

// IA5String allows only 7-bit characters.
bool IsIa5String(ByteSpan text) {
    for (uint8_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool IsPrintableString(ByteSpan text) {
    for (uint8_t c : text) {
        if (!IsPrintableStringCharacter(c)) return false;
    }
    return true;
}

// The context tag number of the current element; INVALID_TLV_TAG for any other tag.
CHIP_ERROR ContextTagNumber(const TLVReader& reader, uint8_t& number) {
    VerifyOrReturnError(TLV::IsContextTag(reader.GetTag()), CHIP_ERROR_INVALID_TLV_TAG);
    number = static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()));
    return CHIP_NO_ERROR;
}

// The stored tag keeps the printable flag; Matter id tags must be integers without the flag, and
// the other tags strings of 1 to kMaxDnStringLength bytes.
CHIP_ERROR ParseDnAttribute(const TLVReader& reader, DnAttribute& attribute) {
    uint8_t tag;
    ReturnErrorOnFailure(ContextTagNumber(reader, tag));
    const uint8_t base = tag & static_cast<uint8_t>(~kPrintableStringFlag);
    const bool printable = (tag & kPrintableStringFlag) != 0;
    attribute.tag = tag;
    if (base >= kDnMatterNodeId && base <= kDnMatterNocCat) {
        VerifyOrReturnError(!printable, CHIP_ERROR_INVALID_TLV_TAG);
        if (base == kDnMatterNocCat) {
            uint32_t cat;
            // A CAT is read through a 32-bit value, which DecodeParsedCert and the DER writer rely
            // on.
            ReturnErrorOnFailure(reader.Get(cat));
            attribute.number = cat;
        } else {
            ReturnErrorOnFailure(reader.Get(attribute.number));
        }
        return CHIP_NO_ERROR;
    }
    VerifyOrReturnError(base >= kDnCommonName && base <= kMaxStandardDnTag, CHIP_ERROR_INVALID_TLV_TAG);
    VerifyOrReturnError(!(printable && base == kDnDomainComponent), CHIP_ERROR_INVALID_TLV_TAG);
    CharSpan text;
    ReturnErrorOnFailure(reader.Get(text));
    // The text is a span into the certificate's bytes, valid only while that buffer is.
    attribute.text = ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    VerifyOrReturnError(!attribute.text.empty() && attribute.text.size() <= kMaxDnStringLength,
                        CHIP_ERROR_INVALID_STRING_LENGTH);
    if (printable) VerifyOrReturnError(IsPrintableString(attribute.text), CHIP_ERROR_INVALID_ARGUMENT);
    if (base == kDnDomainComponent) VerifyOrReturnError(IsIa5String(attribute.text), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// A distinguished name: a list of at least one attribute.
CHIP_ERROR ParseDn(TLVReader& reader, uint8_t tag, DistinguishedName& dn) {
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_List, ContextTag(tag)));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        // The bound is checked before writing, so the attributes array is never overrun.
        VerifyOrReturnError(dn.count < kMaxDnAttributes, CHIP_ERROR_INVALID_LIST_LENGTH);
        ReturnErrorOnFailure(ParseDnAttribute(reader, dn.attributes[dn.count]));
        ++dn.count;
    }
    // The loop stops at the end of the list; any other read error is returned as it is.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    VerifyOrReturnError(dn.count > 0, CHIP_ERROR_INVALID_LIST_LENGTH);
    // Each Matter id at most once; up to three CATs.
    uint8_t seen[kDnMatterNocCat + 1] = {};
    for (uint8_t i = 0; i < dn.count; ++i) {
        const uint8_t tag = dn.attributes[i].tag;
        if (tag < kDnMatterNodeId || tag > kDnMatterNocCat) continue;
        ++seen[tag];
        const uint8_t limit = tag == kDnMatterNocCat ? static_cast<uint8_t>(CATValues::kSize) : 1;
        // e.g. two node ids give seen 2 above the limit 1 and fail.
        VerifyOrReturnError(seen[tag] <= limit, CHIP_ERROR_INVALID_ARGUMENT);
    }
    return reader.ExitContainer(outer);
}

// isCA must come first; a path length may follow only for a CA, and nothing may follow it.
CHIP_ERROR ParseBasicConstraints(TLVReader& reader, ParsedCert& cert) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Boolean, ContextTag(kTagBasicConstraintsIsCa)));
    ReturnErrorOnFailure(reader.Get(cert.is_ca));
    const CHIP_ERROR err = reader.Next();
    if (err == CHIP_NO_ERROR) {
        // A path length only limits a CA.
        VerifyOrReturnError(reader.GetTag() == ContextTag(kTagBasicConstraintsPathLen), CHIP_ERROR_INVALID_TLV_TAG);
        VerifyOrReturnError(cert.is_ca, CHIP_ERROR_INVALID_ARGUMENT);
        uint8_t path_len;
        ReturnErrorOnFailure(reader.Get(path_len));
        // Values up to 127 fit the int8_t field, where a negative value means no path length.
        VerifyOrReturnError(path_len <= INT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
        cert.path_len_constraint = static_cast<int8_t>(path_len);
        ReturnErrorOnFailure(reader.VerifyEndOfContainer());
    } else {
        VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    }
    cert.has_basic_constraints = true;
    return reader.ExitContainer(outer);
}

// Anonymous unsigned values from kEkuServerAuth to kEkuMax, at least one and at most
// kMaxExtendedKeyUsages; duplicates are not refused.
CHIP_ERROR ParseExtendedKeyUsage(TLVReader& reader, ParsedCert& cert) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next(TLV::AnonymousTag())) == CHIP_NO_ERROR) {
        VerifyOrReturnError(cert.extended_key_usage_count < kMaxExtendedKeyUsages, CHIP_ERROR_INVALID_LIST_LENGTH);
        uint8_t usage;
        ReturnErrorOnFailure(reader.Get(usage));
        VerifyOrReturnError(usage >= kEkuServerAuth && usage <= kEkuMax, CHIP_ERROR_INVALID_ARGUMENT);
        cert.extended_key_usages[cert.extended_key_usage_count++] = usage;
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    VerifyOrReturnError(cert.extended_key_usage_count > 0, CHIP_ERROR_INVALID_LIST_LENGTH);
    cert.has_extended_key_usage = true;
    return reader.ExitContainer(outer);
}

CHIP_ERROR ParseKeyId(const TLVReader& reader, ByteSpan& key_id) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(reader.Get(key_id));
    VerifyOrReturnError(key_id.size() == kKeyIdentifierLength, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// An extension the TLV form carries as the DER Extension itself: one SEQUENCE.
CHIP_ERROR ParseFutureExtension(const TLVReader& reader, ByteSpan& extension) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(reader.Get(extension));
    VerifyOrReturnError(!extension.empty() && extension.size() <= kMaxFutureExtensionLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    DerReader der(extension);
    ByteSpan content;
    ReturnErrorOnFailure(der.Next(kDerSequence, content));
    VerifyOrReturnError(der.AtEnd(), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ParseExtension(TLVReader& reader, uint8_t tag, ParsedCert& cert) {
    switch (tag) {
    case kTagBasicConstraints:
        return ParseBasicConstraints(reader, cert);
    case kTagKeyUsage:
        ReturnErrorOnFailure(reader.Get(cert.key_usage));
        // Key usage must set at least one flag and none outside kKeyUsageAll.
        VerifyOrReturnError(cert.key_usage != 0 && (cert.key_usage & ~kKeyUsageAll) == 0,
                            CHIP_ERROR_INVALID_ARGUMENT);
        cert.has_key_usage = true;
        return CHIP_NO_ERROR;
    case kTagExtendedKeyUsage:
        return ParseExtendedKeyUsage(reader, cert);
    case kTagSubjectKeyId:
        return ParseKeyId(reader, cert.subject_key_id);
    case kTagAuthorityKeyId:
        return ParseKeyId(reader, cert.authority_key_id);
    case kTagFutureExtension:
        return ParseFutureExtension(reader, cert.future_extension);
    default:
        return CHIP_ERROR_INVALID_TLV_TAG;
    }
}

// The extensions list must be present but may be empty; each tag must be in range and appear once,
// so extension_order holds at most one entry per known tag.
CHIP_ERROR ParseExtensions(TLVReader& reader, ParsedCert& cert) {
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_List, ContextTag(kTagExtensions)));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        uint8_t tag;
        ReturnErrorOnFailure(ContextTagNumber(reader, tag));
        VerifyOrReturnError(tag >= kTagBasicConstraints && tag <= kTagFutureExtension, CHIP_ERROR_INVALID_TLV_TAG);
        for (uint8_t i = 0; i < cert.extension_count; ++i) {
            VerifyOrReturnError(cert.extension_order[i] != tag, CHIP_ERROR_INVALID_TLV_TAG);
        }
        ReturnErrorOnFailure(ParseExtension(reader, tag, cert));
        // The tag is recorded only after its extension parsed; the DER writer replays this order.
        cert.extension_order[cert.extension_count++] = tag;
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Reads one fixed algorithm or curve identifier and refuses any other value.
CHIP_ERROR ExpectUnsigned(TLVReader& reader, uint8_t tag, uint8_t expected) {
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, ContextTag(tag)));
    uint8_t value;
    ReturnErrorOnFailure(reader.Get(value));
    VerifyOrReturnError(value == expected, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ParseFixedBytes(TLVReader& reader, uint8_t tag, size_t length, ByteSpan& bytes) {
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_ByteString, ContextTag(tag)));
    ReturnErrorOnFailure(reader.Get(bytes));
    VerifyOrReturnError(bytes.size() == length, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// Attributes are compared in order and texts by content, so the same attributes in a different
// order compare unequal.
bool DistinguishedName::Equals(const DistinguishedName& other) const {
    if (count != other.count) return false;
    for (uint8_t i = 0; i < count; ++i) {
        const DnAttribute& a = attributes[i];
        const DnAttribute& b = other.attributes[i];
        if (a.tag != b.tag || a.number != b.number || !a.text.data_equal(b.text)) return false;
    }
    return true;
}

// Returns the first attribute whose tag matches exactly, printable flag included; on a miss number
// is left unchanged.
bool DistinguishedName::Find(uint8_t tag, uint64_t& number) const {
    for (uint8_t i = 0; i < count; ++i) {
        if (attributes[i].tag == tag) {
            number = attributes[i].number;
            return true;
        }
    }
    return false;
}

// Elements must appear in a fixed order; out is reset first and every span it holds points into
// tlv, which must outlive it.
CHIP_ERROR ParseChipCert(ByteSpan tlv, ParsedCert& out) {
    out = ParsedCert();
    VerifyOrReturnError(!tlv.empty() && tlv.size() <= kMaxCHIPCertLength, CHIP_ERROR_INVALID_ARGUMENT);
    TLVReader reader;
    reader.Init(tlv);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));

    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_ByteString, ContextTag(kTagSerialNumber)));
    ReturnErrorOnFailure(reader.Get(out.serial_number));
    VerifyOrReturnError(!out.serial_number.empty() && out.serial_number.size() <= kMaxSerialNumberLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(ExpectUnsigned(reader, kTagSignatureAlgorithm, kSignatureAlgorithmEcdsaWithSha256));
    ReturnErrorOnFailure(ParseDn(reader, kTagIssuer, out.issuer));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, ContextTag(kTagNotBefore)));
    ReturnErrorOnFailure(reader.Get(out.not_before));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UnsignedInteger, ContextTag(kTagNotAfter)));
    ReturnErrorOnFailure(reader.Get(out.not_after));
    ReturnErrorOnFailure(ParseDn(reader, kTagSubject, out.subject));
    ReturnErrorOnFailure(ExpectUnsigned(reader, kTagPublicKeyAlgorithm, kPublicKeyAlgorithmEc));
    ReturnErrorOnFailure(ExpectUnsigned(reader, kTagEllipticCurve, kEllipticCurvePrime256v1));
    ReturnErrorOnFailure(ParseFixedBytes(reader, kTagPublicKey, Crypto::kP256_PublicKey_Length, out.public_key));
    // The key must begin with 0x04, the uncompressed point form.
    VerifyOrReturnError(out.public_key[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
    ReturnErrorOnFailure(ParseExtensions(reader, out));
    ReturnErrorOnFailure(
        ParseFixedBytes(reader, kTagSignature, Crypto::kP256_ECDSA_Signature_Length_Raw, out.signature));
    // Nothing may follow the signature inside the structure.
    ReturnErrorOnFailure(reader.VerifyEndOfContainer());
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Nothing after the certificate.
    const CHIP_ERROR err = reader.Next();
    // A further element is refused as an invalid argument; other read errors are passed on.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err == CHIP_NO_ERROR ? CHIP_ERROR_INVALID_ARGUMENT : err);
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace Credentials
}  // namespace chip
