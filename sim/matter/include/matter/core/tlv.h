// The tag-length-value encoding of the Matter standard: a control byte (tag form in the
// upper three bits, element type in the lower five), the tag, a length for strings, then
// the value, all little-endian. Containers (structure, array, list) end with 0x18.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"

namespace chip {
namespace TLV {

enum TLVType : int8_t {
    kTLVType_NotSpecified = -1,
    kTLVType_UnknownContainer = -2,
    kTLVType_SignedInteger = 0x00,
    kTLVType_UnsignedInteger = 0x04,
    kTLVType_Boolean = 0x08,
    kTLVType_FloatingPointNumber = 0x0A,
    kTLVType_UTF8String = 0x0C,
    kTLVType_ByteString = 0x10,
    kTLVType_Null = 0x14,
    kTLVType_Structure = 0x15,
    kTLVType_Array = 0x16,
    kTLVType_List = 0x17,
};

constexpr bool TLVTypeIsContainer(TLVType type) {
    return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

// A profile is a vendor id (upper 16 bits) and a profile number (lower 16 bits).
constexpr uint32_t kProfileIdNotSpecified = 0xFFFFFFFFu;
constexpr uint32_t kCommonProfileId = 0;

class Tag {
public:
    enum class Kind : uint8_t { kAnonymous, kContext, kProfile };
    constexpr Tag() = default;
    constexpr Kind GetKind() const { return mKind; }
    constexpr uint32_t Profile() const { return mProfile; }
    constexpr uint32_t Number() const { return mNumber; }
    constexpr bool operator==(const Tag& other) const {
        return mKind == other.mKind && mProfile == other.mProfile && mNumber == other.mNumber;
    }
    constexpr bool operator!=(const Tag& other) const { return !(*this == other); }

private:
    constexpr Tag(Kind kind, uint32_t profile, uint32_t number) : mKind(kind), mProfile(profile), mNumber(number) {}
    friend constexpr Tag AnonymousTag();
    friend constexpr Tag ContextTag(uint8_t number);
    friend constexpr Tag ProfileTag(uint32_t profile, uint32_t number);

    Kind mKind = Kind::kAnonymous;
    uint32_t mProfile = 0;
    uint32_t mNumber = 0;
};

constexpr Tag AnonymousTag() { return Tag(); }
constexpr Tag ContextTag(uint8_t number) { return Tag(Tag::Kind::kContext, 0, number); }
constexpr Tag ProfileTag(uint32_t profile, uint32_t number) { return Tag(Tag::Kind::kProfile, profile, number); }
constexpr Tag ProfileTag(uint16_t vendor, uint16_t profile_number, uint32_t number) {
    return ProfileTag((static_cast<uint32_t>(vendor) << 16) | profile_number, number);
}
constexpr Tag CommonTag(uint32_t number) { return ProfileTag(kCommonProfileId, number); }
constexpr bool IsContextTag(Tag tag) { return tag.GetKind() == Tag::Kind::kContext; }
constexpr bool IsProfileTag(Tag tag) { return tag.GetKind() == Tag::Kind::kProfile; }
constexpr uint32_t TagNumFromTag(Tag tag) { return tag.Number(); }
constexpr uint32_t ProfileIdFromTag(Tag tag) { return tag.Profile(); }

// Writes elements into a caller's buffer.
class TLVWriter {
public:
    void Init(uint8_t* buffer, size_t max_length);
    template <size_t N>
    void Init(uint8_t (&buffer)[N]) {
        Init(buffer, N);
    }

    // Profile tags of this profile are written in the implicit form.
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    // Integers take the smallest width that holds the value, unless `preserve_size`.
    CHIP_ERROR Put(Tag tag, int8_t value) { return PutSigned(tag, value, 1, false); }
    CHIP_ERROR Put(Tag tag, int8_t value, bool preserve_size) { return PutSigned(tag, value, 1, preserve_size); }
    CHIP_ERROR Put(Tag tag, int16_t value) { return PutSigned(tag, value, 2, false); }
    CHIP_ERROR Put(Tag tag, int16_t value, bool preserve_size) { return PutSigned(tag, value, 2, preserve_size); }
    CHIP_ERROR Put(Tag tag, int32_t value) { return PutSigned(tag, value, 4, false); }
    CHIP_ERROR Put(Tag tag, int32_t value, bool preserve_size) { return PutSigned(tag, value, 4, preserve_size); }
    CHIP_ERROR Put(Tag tag, int64_t value) { return PutSigned(tag, value, 8, false); }
    CHIP_ERROR Put(Tag tag, int64_t value, bool preserve_size) { return PutSigned(tag, value, 8, preserve_size); }
    CHIP_ERROR Put(Tag tag, uint8_t value) { return PutUnsigned(tag, value, 1, false); }
    CHIP_ERROR Put(Tag tag, uint8_t value, bool preserve_size) { return PutUnsigned(tag, value, 1, preserve_size); }
    CHIP_ERROR Put(Tag tag, uint16_t value) { return PutUnsigned(tag, value, 2, false); }
    CHIP_ERROR Put(Tag tag, uint16_t value, bool preserve_size) { return PutUnsigned(tag, value, 2, preserve_size); }
    CHIP_ERROR Put(Tag tag, uint32_t value) { return PutUnsigned(tag, value, 4, false); }
    CHIP_ERROR Put(Tag tag, uint32_t value, bool preserve_size) { return PutUnsigned(tag, value, 4, preserve_size); }
    CHIP_ERROR Put(Tag tag, uint64_t value) { return PutUnsigned(tag, value, 8, false); }
    CHIP_ERROR Put(Tag tag, uint64_t value, bool preserve_size) { return PutUnsigned(tag, value, 8, preserve_size); }
    CHIP_ERROR Put(Tag tag, float value);
    CHIP_ERROR Put(Tag tag, double value);
    CHIP_ERROR Put(Tag tag, ByteSpan value) { return PutBytes(tag, value.data(), value.size()); }
    CHIP_ERROR Put(Tag tag, CharSpan value) { return PutString(tag, value.data(), value.size()); }
    CHIP_ERROR PutBoolean(Tag tag, bool value);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, size_t length);
    CHIP_ERROR PutString(Tag tag, const char* text);
    CHIP_ERROR PutString(Tag tag, const char* text, size_t length);
    CHIP_ERROR PutString(Tag tag, CharSpan text) { return PutString(tag, text.data(), text.size()); }
    CHIP_ERROR PutNull(Tag tag);

    // Opens a container; `outer` receives the type of the container around it, which
    // EndContainer takes back.
    CHIP_ERROR StartContainer(Tag tag, TLVType type, TLVType& outer);
    CHIP_ERROR EndContainer(TLVType outer);
    // Fails while a container is open.
    CHIP_ERROR Finalize();

    size_t GetLengthWritten() const { return mLength; }
    size_t GetRemainingFreeLength() const { return mMaxLength - mLength; }
    TLVType GetContainerType() const { return mContainerType; }

private:
    CHIP_ERROR PutSigned(Tag tag, int64_t value, uint8_t width, bool preserve_size);
    CHIP_ERROR PutUnsigned(Tag tag, uint64_t value, uint8_t width, bool preserve_size);
    // Writes the control byte and the tag of an element of `type` with a value field of
    // `width_code` (0..3: 1, 2, 4, 8 bytes), then `value_bytes` of `value`.
    CHIP_ERROR WriteElement(Tag tag, uint8_t type, uint64_t value, uint8_t value_bytes);
    CHIP_ERROR WriteBytes(const void* data, size_t length);
    CHIP_ERROR PutStringElement(Tag tag, uint8_t type, const void* data, size_t length);

    uint8_t* mBuffer = nullptr;
    size_t mMaxLength = 0;
    size_t mLength = 0;
    TLVType mContainerType = kTLVType_NotSpecified;
    uint8_t mDepth = 0;
    bool mInitialized = false;
};

// Reads elements from a buffer that outlives the reader. A reader is a small value: copy
// it to look ahead.
class TLVReader {
public:
    void Init(const uint8_t* data, size_t length);
    void Init(ByteSpan data) { Init(data.data(), data.size()); }

    // Implicit profile tags are read as tags of this profile (unknown otherwise).
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    // Moves to the next element of the current container: CHIP_END_OF_TLV when there is
    // none, an error when the encoding is malformed or runs past the data.
    CHIP_ERROR Next();
    // Next, and the element must carry `tag` (CHIP_ERROR_UNEXPECTED_TLV_ELEMENT).
    CHIP_ERROR Next(Tag tag);
    // Next, and the element must be of `type` and carry `tag` (CHIP_ERROR_WRONG_TLV_TYPE).
    CHIP_ERROR Next(TLVType type, Tag tag);
    // Skips the current element (a whole container included).
    CHIP_ERROR Skip();

    TLVType GetType() const { return mElementType; }
    Tag GetTag() const { return mElementTag; }
    // Length of the current string's value.
    uint32_t GetLength() const;
    TLVType GetContainerType() const { return mContainerType; }

    CHIP_ERROR Get(bool& value) const;
    CHIP_ERROR Get(int8_t& value) const;
    CHIP_ERROR Get(int16_t& value) const;
    CHIP_ERROR Get(int32_t& value) const;
    CHIP_ERROR Get(int64_t& value) const;
    CHIP_ERROR Get(uint8_t& value) const;
    CHIP_ERROR Get(uint16_t& value) const;
    CHIP_ERROR Get(uint32_t& value) const;
    CHIP_ERROR Get(uint64_t& value) const;
    CHIP_ERROR Get(float& value) const;
    CHIP_ERROR Get(double& value) const;
    // A span into the reader's data over a byte string or a text string.
    CHIP_ERROR Get(ByteSpan& value) const;
    CHIP_ERROR Get(CharSpan& value) const;
    // Copies a byte string; CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit.
    CHIP_ERROR GetBytes(uint8_t* buffer, size_t size) const;
    // Copies a text string and terminates it; it must fit with its terminator.
    CHIP_ERROR GetString(char* buffer, size_t size) const;
    bool IsNull() const { return mElementType == kTLVType_Null; }

    // Enters the current container; `outer` receives the enclosing container's type.
    CHIP_ERROR EnterContainer(TLVType& outer);
    // Leaves the container entered last, skipping what is left of it.
    CHIP_ERROR ExitContainer(TLVType outer);
    // CHIP_NO_ERROR when the current container has no further element.
    CHIP_ERROR VerifyEndOfContainer();

    size_t GetLengthRead() const { return mPosition; }
    size_t GetRemainingLength() const { return mLength - mPosition; }

private:
    CHIP_ERROR ReadElement();
    CHIP_ERROR SkipToEndOfContainer();
    CHIP_ERROR GetSigned(int64_t& value) const;
    CHIP_ERROR GetUnsigned(uint64_t& value) const;
    bool Read(void* out, size_t length);

    const uint8_t* mData = nullptr;
    size_t mLength = 0;
    size_t mPosition = 0;
    // The current element.
    TLVType mElementType = kTLVType_NotSpecified;
    Tag mElementTag;
    uint64_t mElementValue = 0;      // integer, boolean and floating-point bits, or string length
    uint8_t mElementWidth = 0;       // bytes of the value field of a number
    size_t mElementDataOffset = 0;   // where a string's bytes start
    bool mElementEntered = false;    // the current container was entered
    bool mAtEnd = false;             // the current container's end was reached
    // The container being read.
    TLVType mContainerType = kTLVType_NotSpecified;
    uint8_t mDepth = 0;
};

}  // namespace TLV
}  // namespace chip
