// Multicast DNS messages: names, the reader and the compressing writer.
#include "matter/dnssd/mdns_message.h"

#include <string.h>

namespace chip {
namespace Dnssd {
namespace Mdns {

namespace {

// A pointer: the top two bits of a length byte set, then 14 bits of offset.
constexpr uint8_t kPointerBits = 0xC0;
// More pointers than a name of 255 bytes could need to be put together.
constexpr size_t kMaxPointers = 128;

uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

}  // namespace

// ---- Names

void Name::Clear() {
    // The wire form of the root alone is a single zero byte, so a cleared name has length 1, not
    // 0.
    mBytes[0] = 0;
    mLength = 1;
}

bool Name::AppendLabel(const char* label, size_t length) {
    // Refuses empty labels, since a zero length byte would end the name early, and any label that
    // would take the wire form past kMaxNameLength; a refused label leaves the name as it was.
    if (length == 0 || length > kMaxLabelLength || mLength + 1 + length > kMaxNameLength) return false;
    // The root's zero byte moves to the end.
    uint8_t* at = mBytes + mLength - 1;
    // The label is written over the old terminator. For example, appending "local" to the root
    // (length 1) gives 5,'l','o','c','a','l',0 and a length of 7.
    at[0] = static_cast<uint8_t>(length);
    memcpy(at + 1, label, length);
    at[1 + length] = 0;
    mLength += 1 + length;
    return true;
}

bool Name::AppendLabel(const char* label) { return AppendLabel(label, strlen(label)); }

bool Name::Append(const Name& other) {
    // This copy lets a label that fails part way through restore the name, so Append either adds
    // every label or none.
    const Name before = *this;
    // Walks the other name by jumping over each length byte and its text, and stops at its root
    // byte. That root is never appended, because this name already ends in one.
    for (size_t at = 0; other.mBytes[at] != 0; at += 1 + other.mBytes[at]) {
        if (!AppendLabel(reinterpret_cast<const char*>(other.mBytes + at + 1), other.mBytes[at])) {
            *this = before;
            return false;
        }
    }
    return true;
}

size_t Name::LabelCount() const {
    size_t count = 0;
    // Counts length bytes up to the root, so the root alone has zero labels.
    for (size_t at = 0; mBytes[at] != 0; at += 1 + mBytes[at]) ++count;
    return count;
}

Name Name::Suffix(size_t index) const {
    size_t at = 0;
    // Skips index labels, or stops at the root if there are fewer. For example, Suffix(1) of
    // one._matterc._udp.local is _matterc._udp.local, and any index at or past the label count
    // gives the root.
    for (size_t i = 0; i < index && mBytes[at] != 0; ++i) at += 1 + mBytes[at];
    Name suffix;
    // The tail of the wire form already ends in the root byte, so it is copied as it is,
    // terminator included.
    memcpy(suffix.mBytes, mBytes + at, mLength - at);
    suffix.mLength = mLength - at;
    return suffix;
}

bool Name::operator==(const Name& other) const {
    // Equal wire lengths with equal bytes also mean equal label boundaries, because the length
    // bytes are compared along with the text.
    if (mLength != other.mLength) return false;
    for (size_t i = 0; i < mLength; ++i) {
        // lower changes only bytes from 'A' to 'Z' (65 to 90). Length bytes of labels shorter than
        // 65 characters therefore come through unchanged.
        if (lower(mBytes[i]) != lower(other.mBytes[i])) return false;
    }
    return true;
}

void Name::ToString(char* text, size_t size) const {
    // The text is cut to size - 1 characters and always terminated. The root prints as an empty
    // string, and label bytes are copied without escaping.
    if (size == 0) return;
    size_t out = 0;
    const auto put = [&](char c) {
        if (out + 1 < size) text[out++] = c;
    };
    for (size_t at = 0; mBytes[at] != 0; at += 1 + mBytes[at]) {
        if (at != 0) put('.');
        for (size_t i = 1; i <= mBytes[at]; ++i) put(static_cast<char>(mBytes[at + i]));
    }
    text[out] = '\0';
}

const char* ParseErrorText(ParseError error) {
    switch (error) {
    case ParseError::kNone:
        return "no error";
    case ParseError::kTruncatedHeader:
        return "shorter than its header";
    case ParseError::kTruncatedName:
        return "a name runs past its end";
    case ParseError::kForwardPointer:
        return "a name's pointer does not lead back";
    case ParseError::kNameTooLong:
        return "a name longer than 255 bytes";
    case ParseError::kReservedLabel:
        return "a label of a reserved kind";
    case ParseError::kTooManyPointers:
        return "a name of too many pointers";
    case ParseError::kTruncatedQuestion:
        return "a question runs past its end";
    case ParseError::kTruncatedRecord:
        return "a record runs past its end";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

// ---- Reader

bool MessageReader::Read16(size_t& at, uint16_t& value) const {
    // The at > mSize test comes first so that mSize - at cannot wrap. On failure, at and value are
    // left untouched.
    if (at > mSize || mSize - at < 2) return false;
    value = static_cast<uint16_t>(mData[at] << 8 | mData[at + 1]);
    at += 2;
    return true;
}

bool MessageReader::Read32(size_t& at, uint32_t& value) const {
    if (at > mSize || mSize - at < 4) return false;
    // Each byte is widened to uint32_t before shifting, so the top byte never passes through a
    // signed int.
    value = uint32_t{mData[at]} << 24 | uint32_t{mData[at + 1]} << 16 | uint32_t{mData[at + 2]} << 8 | mData[at + 3];
    at += 4;
    return true;
}

ParseError MessageReader::ReadHeader(Header& header) const {
    // The header is the first 12 bytes: six big-endian 16-bit fields. A shorter message gives
    // kTruncatedHeader.
    size_t at = 0;
    if (!Read16(at, header.id) || !Read16(at, header.flags) || !Read16(at, header.questions) ||
        !Read16(at, header.answers) || !Read16(at, header.authorities) || !Read16(at, header.additionals)) {
        return ParseError::kTruncatedHeader;
    }
    return ParseError::kNone;
}

ParseError MessageReader::ReadName(size_t& at, Name& name) const {
    name.Clear();
    // cursor follows the labels and the jumps, while at moves only once. It moves past the first
    // pointer, or past the root byte if there was no pointer, which is where the next field of the
    // message begins.
    size_t cursor = at;
    // Where the part of the name being read began: a pointer must lead before it (to an
    // earlier name), so every jump lands lower than the one before and none loops.
    size_t start = at;
    size_t pointers = 0;
    bool jumped = false;
    for (;;) {
        if (cursor >= mSize) return ParseError::kTruncatedName;
        const uint8_t length = mData[cursor];
        if ((length & kPointerBits) == kPointerBits) {
            if (cursor + 1 >= mSize) return ParseError::kTruncatedName;
            // The low six bits of the first byte and the whole second byte give a 14-bit offset.
            const size_t target = size_t{length & 0x3Fu} << 8 | mData[cursor + 1];
            // For example, a name at 12 made of 1,'a' and then a pointer to 12 is refused, because
            // start is still 12 while the name's own labels are read.
            if (target >= start) return ParseError::kForwardPointer;
            // This cap bounds the work of a long backward chain. In the tests, 200 pointers each
            // leading to the one before fail here, while a chain of 11 is read.
            if (++pointers > kMaxPointers) return ParseError::kTooManyPointers;
            if (!jumped) at = cursor + 2;
            jumped = true;
            cursor = target;
            start = target;
            continue;
        }
        // Only 0x00 and 0xC0 are accepted in the top two bits; 0x40 and 0x80 give kReservedLabel.
        if ((length & kPointerBits) != 0) return ParseError::kReservedLabel;
        if (length == 0) {
            if (!jumped) at = cursor + 1;
            return ParseError::kNone;
        }
        // The label's text must lie wholly inside the message; a label cut off by the end gives
        // kTruncatedName.
        if (cursor + 1 + length > mSize) return ParseError::kTruncatedName;
        // Checked before appending so that an overlong name reports kNameTooLong. For example,
        // labels of 63 bytes bring the name to 65, 129, 193 and then 257 bytes, so the fourth is
        // refused.
        if (name.mLength + 1 + length > kMaxNameLength) return ParseError::kNameTooLong;
        (void)name.AppendLabel(reinterpret_cast<const char*>(mData + cursor + 1), length);
        cursor += 1 + length;
    }
}

ParseError MessageReader::ReadQuestion(size_t& at, Question& question) const {
    const ParseError error = ReadName(at, question.name);
    if (error != ParseError::kNone) return error;
    // ReadName has already moved at past the name, so type and class are read right after it,
    // wherever its pointer led.
    if (!Read16(at, question.type) || !Read16(at, question.klass)) return ParseError::kTruncatedQuestion;
    return ParseError::kNone;
}

ParseError MessageReader::ReadRecord(size_t& at, RecordHeader& record) const {
    const ParseError error = ReadName(at, record.name);
    if (error != ParseError::kNone) return error;
    if (!Read16(at, record.type) || !Read16(at, record.klass) || !Read32(at, record.ttl) ||
        !Read16(at, record.data_length)) {
        return ParseError::kTruncatedRecord;
    }
    // Read16 succeeded, so at ≤ mSize and the subtraction cannot wrap. The record data must lie
    // wholly inside the message.
    if (mSize - at < record.data_length) return ParseError::kTruncatedRecord;
    // The data is not parsed here. Its offset and length are kept for the caller, and at skips
    // over it to the next record.
    record.data_offset = at;
    at += record.data_length;
    return ParseError::kNone;
}

// ---- Writer

void MessageWriter::Reset() {
    // Also forgets the compression targets, since they are offsets into the old contents.
    mLength = 0;
    mOverflowed = false;
    mTargetCount = 0;
}

bool MessageWriter::Fits(size_t size) {
    // Overflow is sticky: once a write fails, every later write is refused. A message is therefore
    // never pieced together from only the parts that happened to fit.
    if (mOverflowed || mCapacity - mLength < size) {
        mOverflowed = true;
        return false;
    }
    return true;
}

void MessageWriter::Write8(uint8_t value) {
    if (!Fits(1)) return;
    mBuffer[mLength++] = value;
}

void MessageWriter::Write16(uint16_t value) {
    if (!Fits(2)) return;
    mBuffer[mLength++] = static_cast<uint8_t>(value >> 8);
    mBuffer[mLength++] = static_cast<uint8_t>(value);
}

void MessageWriter::Write32(uint32_t value) {
    // If only the first half fits, two bytes stay written and the writer is marked overflowed.
    Write16(static_cast<uint16_t>(value >> 16));
    Write16(static_cast<uint16_t>(value));
}

void MessageWriter::WriteBytes(const uint8_t* bytes, size_t size) {
    // A zero-size write neither touches the buffer nor marks overflow.
    if (size == 0 || !Fits(size)) return;
    memcpy(mBuffer + mLength, bytes, size);
    mLength += size;
}

void MessageWriter::WriteHeader(const Header& header) {
    Write16(header.id);
    Write16(header.flags);
    Write16(header.questions);
    Write16(header.answers);
    Write16(header.authorities);
    Write16(header.additionals);
}

void MessageWriter::SetCounts(uint16_t questions, uint16_t answers, uint16_t authorities, uint16_t additionals) {
    // The counts live at offsets 4 to 11. Before a full header is written there is nothing to
    // patch, and the id and flags are left as written.
    if (mLength < kHeaderSize) return;
    const uint16_t counts[] = {questions, answers, authorities, additionals};
    for (size_t i = 0; i < 4; ++i) {
        mBuffer[4 + 2 * i] = static_cast<uint8_t>(counts[i] >> 8);
        mBuffer[5 + 2 * i] = static_cast<uint8_t>(counts[i]);
    }
}

void MessageWriter::WriteName(const Name& name) {
    if (mOverflowed) return;
    // A reader over what has been written so far decodes each target, following any pointer
    // written after it, into the full name that continues from there.
    const MessageReader written(mBuffer, mLength);
    const size_t labels = name.LabelCount();
    // The longest suffix already in the message becomes a pointer.
    size_t pointer_label = labels;
    uint16_t pointer = 0;
    // i = 0 is the whole name, so the longest suffix is tried first and the search stops at the
    // first match. The root alone is never looked for.
    for (size_t i = 0; i < labels && pointer_label == labels; ++i) {
        const Name suffix = name.Suffix(i);
        for (size_t t = 0; t < mTargetCount; ++t) {
            size_t at = mTargets[t];
            Name there;
            // For example, with one._matterc._udp.LOCAL written at 12, the name
            // two._matterc._udp.local has no whole match but matches _matterc at 16. So "two" is
            // written, followed by a pointer to 16.
            if (written.ReadName(at, there) == ParseError::kNone && there == suffix) {
                pointer_label = i;
                pointer = mTargets[t];
                break;
            }
        }
    }
    const uint8_t* bytes = name.Bytes();
    size_t at = 0;
    for (size_t i = 0; i < pointer_label; ++i) {
        const uint8_t length = bytes[at];
        // Checked before a target is recorded, so no target points at bytes that were never
        // written.
        if (!Fits(1 + size_t{length})) return;
        // Only offsets below 0x4000 fit in a pointer's 14 bits. Once the table is full, later
        // labels are still written but are not offered to the names after them.
        if (mLength < 0x4000 && mTargetCount < kMaxCompressionTargets) {
            mTargets[mTargetCount++] = static_cast<uint16_t>(mLength);
        }
        WriteBytes(bytes + at, 1 + size_t{length});
        at += 1 + size_t{length};
    }
    if (pointer_label < labels) {
        Write16(static_cast<uint16_t>(uint16_t{kPointerBits} << 8 | pointer));
    } else {
        Write8(0);
    }
}

void MessageWriter::BeginData() {
    // A zero placeholder for the data length, which EndData patches. There is a single mDataStart,
    // so one data section is open at a time.
    Write16(0);
    mDataStart = mLength;
}

void MessageWriter::EndData() {
    // After an overflow the placeholder may not exist, so nothing is patched.
    if (mOverflowed) return;
    const size_t length = mLength - mDataStart;
    // For example, a TXT record with 43 bytes after the placeholder stores 0x00, 0x2B in the two
    // bytes before mDataStart.
    mBuffer[mDataStart - 2] = static_cast<uint8_t>(length >> 8);
    mBuffer[mDataStart - 1] = static_cast<uint8_t>(length);
}

}  // namespace Mdns
}  // namespace Dnssd
}  // namespace chip
