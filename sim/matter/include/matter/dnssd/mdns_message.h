// Multicast DNS messages (RFC 6762 over the DNS message format of RFC 1035): domain
// names in wire form, a reader that follows compression pointers only backwards, and a
// writer that compresses the names it writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {
namespace Dnssd {
namespace Mdns {

constexpr uint16_t kPort = 5353;
// ff02::fb, the link's Multicast DNS group.
constexpr uint8_t kGroupAddress[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB};
// What one message may take: an Ethernet frame's payload less the IPv6 and UDP headers.
constexpr size_t kMaxMessageSize = 1452;
constexpr size_t kHeaderSize = 12;

enum RecordType : uint16_t {
    kTypePtr = 12,
    kTypeTxt = 16,
    kTypeAaaa = 28,
    kTypeSrv = 33,
    kTypeAny = 255,
};

constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassAny = 255;
// The top bit of a question's class asks for a unicast response; of a record's class,
// it tells caches to flush what else they hold under the record's name and type.
constexpr uint16_t kClassTopBit = 0x8000;

// Header flags.
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagAuthoritative = 0x0400;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kRcodeMask = 0x000F;

constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxLabelLength = 63;

// A domain name in wire form, uncompressed: length-prefixed labels ending in the root's
// zero byte.
class Name {
public:
    Name() { Clear(); }
    void Clear();
    // Appends a label (1 to 63 bytes); false, and the name unchanged, when it does not fit.
    bool AppendLabel(const char* label, size_t length);
    bool AppendLabel(const char* label);
    // Appends the labels of `other`.
    bool Append(const Name& other);

    const uint8_t* Bytes() const { return mBytes; }
    size_t Length() const { return mLength; }
    size_t LabelCount() const;
    // The name from its `index`th label on.
    Name Suffix(size_t index) const;
    // Names compare without regard to the case of ASCII letters.
    bool operator==(const Name& other) const;
    bool operator!=(const Name& other) const { return !(*this == other); }
    // The dotted text (at most 255 characters and the terminator).
    void ToString(char* text, size_t size) const;

private:
    friend class MessageReader;
    uint8_t mBytes[kMaxNameLength + 1];
    size_t mLength;
};

// Why a message was refused.
enum class ParseError : uint8_t {
    kNone,
    kTruncatedHeader,
    kTruncatedName,
    kForwardPointer,
    kNameTooLong,
    kReservedLabel,
    kTooManyPointers,
    kTruncatedQuestion,
    kTruncatedRecord,
};
const char* ParseErrorText(ParseError error);

struct Header {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t questions = 0;
    uint16_t answers = 0;
    uint16_t authorities = 0;
    uint16_t additionals = 0;
};

struct Question {
    Name name;
    uint16_t type = 0;
    uint16_t klass = 0;  // with its top bit
};

// A record's fixed fields and where its data lies in the message.
struct RecordHeader {
    Name name;
    uint16_t type = 0;
    uint16_t klass = 0;  // with its top bit
    uint32_t ttl = 0;
    size_t data_offset = 0;
    uint16_t data_length = 0;
};

class MessageReader {
public:
    MessageReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    const uint8_t* Data() const { return mData; }
    size_t Size() const { return mSize; }

    ParseError ReadHeader(Header& header) const;
    // The name at `at`; `at` moves past the name's own bytes (a pointer ends them). Every
    // pointer must lead to a place before the part of the name it ends, so no name loops.
    ParseError ReadName(size_t& at, Name& name) const;
    ParseError ReadQuestion(size_t& at, Question& question) const;
    // A record's fields; `at` moves past its data.
    ParseError ReadRecord(size_t& at, RecordHeader& record) const;
    bool Read16(size_t& at, uint16_t& value) const;
    bool Read32(size_t& at, uint32_t& value) const;

private:
    const uint8_t* mData;
    size_t mSize;
};

// Writes one message into a buffer, compressing every name against those written before.
// A write that does not fit marks the writer overflowed and writes nothing further.
class MessageWriter {
public:
    MessageWriter(uint8_t* buffer, size_t capacity) : mBuffer(buffer), mCapacity(capacity) {}

    void Reset();
    void WriteHeader(const Header& header);
    // Rewrites the header's counts (the header stays where it is).
    void SetCounts(uint16_t questions, uint16_t answers, uint16_t authorities, uint16_t additionals);
    void WriteName(const Name& name);
    void Write8(uint8_t value);
    void Write16(uint16_t value);
    void Write32(uint32_t value);
    void WriteBytes(const uint8_t* bytes, size_t size);
    // A record's data is written between these: its length is filled in at the end.
    void BeginData();
    void EndData();

    bool Overflowed() const { return mOverflowed; }
    size_t Length() const { return mLength; }
    const uint8_t* Data() const { return mBuffer; }

private:
    static constexpr size_t kMaxCompressionTargets = 64;
    bool Fits(size_t size);

    uint8_t* mBuffer;
    size_t mCapacity;
    size_t mLength = 0;
    bool mOverflowed = false;
    size_t mDataStart = 0;
    // Where labels written in full begin, the targets of later pointers.
    uint16_t mTargets[kMaxCompressionTargets] = {};
    size_t mTargetCount = 0;
};

}  // namespace Mdns
}  // namespace Dnssd
}  // namespace chip
