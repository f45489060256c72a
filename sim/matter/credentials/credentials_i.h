// What the certificate files share: a TLV certificate parsed into spans over its bytes,
// the DER writer and reader, and the object identifiers of the X.509 form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/credentials/chip_cert.h"

namespace chip {
namespace Credentials {
namespace Internal {

// ---- The TLV form: context tags of the certificate structure.
enum CertTag : uint8_t {
    kTagSerialNumber = 1,
    kTagSignatureAlgorithm = 2,
    kTagIssuer = 3,
    kTagNotBefore = 4,
    kTagNotAfter = 5,
    kTagSubject = 6,
    kTagPublicKeyAlgorithm = 7,
    kTagEllipticCurve = 8,
    kTagPublicKey = 9,
    kTagExtensions = 10,
    kTagSignature = 11,
};

// Tags inside the extensions list.
enum ExtensionTag : uint8_t {
    kTagBasicConstraints = 1,
    kTagKeyUsage = 2,
    kTagExtendedKeyUsage = 3,
    kTagSubjectKeyId = 4,
    kTagAuthorityKeyId = 5,
    kTagFutureExtension = 6,
};
constexpr uint8_t kTagBasicConstraintsIsCa = 1;
constexpr uint8_t kTagBasicConstraintsPathLen = 2;

// Distinguished-name attribute tags; tag | kPrintableStringFlag is the same attribute as
// a PrintableString (standard attributes only).
enum DnTag : uint8_t {
    kDnCommonName = 1,
    kDnDomainComponent = 16,
    kDnMatterNodeId = 17,
    kDnMatterFirmwareSigningId = 18,
    kDnMatterIcacId = 19,
    kDnMatterRcacId = 20,
    kDnMatterFabricId = 21,
    kDnMatterNocCat = 22,
};
constexpr uint8_t kPrintableStringFlag = 0x80;
constexpr uint8_t kMaxStandardDnTag = 16;

constexpr uint8_t kSignatureAlgorithmEcdsaWithSha256 = 1;
constexpr uint8_t kPublicKeyAlgorithmEc = 1;
constexpr uint8_t kEllipticCurvePrime256v1 = 1;

// Key usage flags as the TLV form carries them (bit n is X.509's KeyUsage bit n).
constexpr uint16_t kKeyUsageDigitalSignature = 0x0001;
constexpr uint16_t kKeyUsageKeyCertSign = 0x0020;
constexpr uint16_t kKeyUsageCrlSign = 0x0040;
constexpr uint16_t kKeyUsageAll = 0x01FF;

// Extended key usage values of the TLV form.
constexpr uint8_t kEkuServerAuth = 1;
constexpr uint8_t kEkuClientAuth = 2;
constexpr uint8_t kEkuMax = 6;

constexpr size_t kMaxSerialNumberLength = 20;
constexpr size_t kMaxDnAttributes = 8;
constexpr size_t kMaxDnStringLength = 64;
constexpr size_t kMaxExtendedKeyUsages = 6;
constexpr size_t kMaxExtensions = 6;
constexpr size_t kMaxFutureExtensionLength = 64;

struct DnAttribute {
    uint8_t tag = 0;      // DnTag, with kPrintableStringFlag for a PrintableString
    uint64_t number = 0;  // the Matter attributes' value
    ByteSpan text;        // the standard attributes' value
};

struct DistinguishedName {
    DnAttribute attributes[kMaxDnAttributes];
    uint8_t count = 0;

    bool Equals(const DistinguishedName& other) const;
    // The value of the first attribute of a Matter tag; false when it is absent.
    bool Find(uint8_t tag, uint64_t& number) const;
};

// A TLV certificate parsed, its strings spans over the caller's bytes.
struct ParsedCert {
    ByteSpan serial_number;
    DistinguishedName issuer;
    uint32_t not_before = 0;
    uint32_t not_after = 0;
    DistinguishedName subject;
    ByteSpan public_key;  // 65 bytes

    // The extensions, in the order they came.
    uint8_t extension_order[kMaxExtensions] = {};
    uint8_t extension_count = 0;
    bool has_basic_constraints = false;
    bool is_ca = false;
    int8_t path_len_constraint = -1;
    bool has_key_usage = false;
    uint16_t key_usage = 0;
    uint8_t extended_key_usages[kMaxExtendedKeyUsages] = {};
    uint8_t extended_key_usage_count = 0;
    bool has_extended_key_usage = false;
    ByteSpan subject_key_id;    // empty when absent
    ByteSpan authority_key_id;  // empty when absent
    ByteSpan future_extension;  // a whole DER Extension; empty when absent

    ByteSpan signature;  // 64 bytes, r then s
};

// Parses the TLV form: every field present, in order, of the right type and size; no
// bytes after the certificate. Never reads outside `tlv`.
CHIP_ERROR ParseChipCert(ByteSpan tlv, ParsedCert& out);
// CATs as a NOC may carry them: each one's version (its low 16 bits) not 0, no two of one
// identifier (the high 16 bits).
bool AreValidCats(const CATValues& cats);
// What the device needs of a parsed certificate, the TBS hash included.
CHIP_ERROR DecodeParsedCert(const ParsedCert& cert, ChipCertificateData& out);

// ---- DER.
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerUtf8String = 0x0C;
constexpr uint8_t kDerPrintableString = 0x13;
constexpr uint8_t kDerIa5String = 0x16;
constexpr uint8_t kDerUtcTime = 0x17;
constexpr uint8_t kDerGeneralizedTime = 0x18;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;
constexpr uint8_t kDerContextConstructed0 = 0xA0;
constexpr uint8_t kDerContextConstructed3 = 0xA3;
constexpr uint8_t kDerContextPrimitive0 = 0x80;

// Writes DER into a caller's buffer. Constructed elements are opened and closed; their
// length is set when they close. Once anything does not fit, the writer only records it.
class DerWriter {
public:
    DerWriter(uint8_t* buffer, size_t capacity) : mBuffer(buffer), mCapacity(capacity) {}

    void Put(uint8_t tag, const uint8_t* content, size_t length);
    void Put(uint8_t tag, ByteSpan content) { Put(tag, content.data(), content.size()); }
    // Bytes as they are (an element encoded elsewhere).
    void PutRaw(ByteSpan bytes);
    void Start(uint8_t tag);
    void End();

    bool Ok() const { return !mFailed && mDepth == 0; }
    size_t Length() const { return mLength; }
    const uint8_t* Data() const { return mBuffer; }

private:
    static constexpr size_t kMaxDepth = 10;
    // Room left for a constructed element's length: 0x82 and two bytes.
    static constexpr size_t kLengthRoom = 3;
    void Append(const uint8_t* data, size_t length);
    void PutLength(size_t length);

    uint8_t* mBuffer;
    size_t mCapacity;
    size_t mLength = 0;
    size_t mOpen[kMaxDepth] = {};
    size_t mDepth = 0;
    bool mFailed = false;
};

// Reads DER elements in a span: definite lengths of up to two bytes, minimally encoded.
class DerReader {
public:
    explicit DerReader(ByteSpan data) : mData(data) {}
    // The next element, which must carry `tag`: its content, and the whole element.
    CHIP_ERROR Next(uint8_t tag, ByteSpan& content, ByteSpan* whole = nullptr);
    bool AtEnd() const { return mPosition == mData.size(); }

private:
    ByteSpan mData;
    size_t mPosition = 0;
};

// The TBSCertificate of a parsed certificate.
void WriteTbsCertificate(const ParsedCert& cert, DerWriter& der);
// The SHA-256 of the TBSCertificate.
CHIP_ERROR HashTbsCertificate(const ParsedCert& cert, uint8_t (&hash)[Crypto::kSHA256_Hash_Length]);

// The X.509 object identifiers used in more than one file (contents only).
extern const uint8_t kOidEcPublicKey[7];
extern const uint8_t kOidPrime256v1[8];
extern const uint8_t kOidEcdsaWithSha256[8];

}  // namespace Internal
}  // namespace Credentials
}  // namespace chip
