/*
 * Decodes a TLV byte buffer one element at a time without copying it. ReadElement parses an
 * element head into the m* fields, Next moves from element to element, and the Get overloads read
 * the current element. Containers are walked with EnterContainer, a run of Next calls, then
 * ExitContainer given the type EnterContainer handed back; mDepth, mContainerType and mAtEnd track
 * that nesting. A container that is not entered is stepped over whole by counting nested end
 * markers. String values are returned as spans into the caller's buffer, so that buffer must
 * outlive their use.
 */
#include <string.h>

#include "matter/core/tlv.h"

namespace chip {
namespace TLV {

namespace {

// Type code of an end-of-container marker; ReadElement rejects any type code above it.
constexpr uint8_t kEndOfContainer = 0x18;

// Little-endian: byte i lands at bit 8*i, so bytes 34 12 with length 2 give 0x1234; length must be
// at most 8.
uint64_t read_le(const uint8_t* data, size_t length) {
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

}  // namespace

// Resets every field to its default but keeps ImplicitProfileId, so a value set before Init
// survives it; a null buffer is allowed only with length 0.
void TLVReader::Init(const uint8_t* data, size_t length) {
    VerifyOrDie(data != nullptr || length == 0);
    const uint32_t implicit = ImplicitProfileId;
    *this = TLVReader();
    ImplicitProfileId = implicit;
    mData = data;
    mLength = length;
}

// Copies length bytes and advances, or returns false and leaves the position unchanged when fewer
// remain; the subtraction cannot wrap because mPosition never passes mLength.
bool TLVReader::Read(void* out, size_t length) {
    if (mLength - mPosition < length) return false;
    if (length) memcpy(out, mData + mPosition, length);
    mPosition += length;
    return true;
}

// Reads the element at the current position: its head, and for a string its length;
// the string's bytes are stepped over (they stay in the data). An end-of-container
// marker gives CHIP_END_OF_TLV.
CHIP_ERROR TLVReader::ReadElement() {
    uint8_t control;
    VerifyOrReturnError(Read(&control, 1), CHIP_ERROR_TLV_UNDERRUN);
    // The low five bits are the element type and the high three bits the tag form; for example,
    // control 0x25 is type 0x05 (2-byte unsigned) with form 1 (one-byte context tag).
    const uint8_t type = control & 0x1F;
    const uint8_t form = control >> 5;
    if (type == kEndOfContainer) {
        VerifyOrReturnError(form == 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
        return CHIP_END_OF_TLV;
    }
    VerifyOrReturnError(type < kEndOfContainer, CHIP_ERROR_INVALID_TLV_ELEMENT);

    uint8_t bytes[8];
    switch (form) {
    case 0:
        mElementTag = AnonymousTag();
        break;
    case 1:
        VerifyOrReturnError(Read(bytes, 1), CHIP_ERROR_TLV_UNDERRUN);
        mElementTag = ContextTag(bytes[0]);
        break;
    case 2:
    case 3: {
        const size_t n = form == 2 ? 2 : 4;
        VerifyOrReturnError(Read(bytes, n), CHIP_ERROR_TLV_UNDERRUN);
        mElementTag = CommonTag(static_cast<uint32_t>(read_le(bytes, n)));
        break;
    }
    case 4:
    case 5: {
        const size_t n = form == 4 ? 2 : 4;
        VerifyOrReturnError(Read(bytes, n), CHIP_ERROR_TLV_UNDERRUN);
        // Forms 4 and 5 carry only a tag number and take the profile from ImplicitProfileId, so
        // they fail unless it has been set.
        VerifyOrReturnError(ImplicitProfileId != kProfileIdNotSpecified, CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
        mElementTag = ProfileTag(ImplicitProfileId, static_cast<uint32_t>(read_le(bytes, n)));
        break;
    }
    // Forms 6 and 7: two bytes form the upper half of the profile id, two more its lower half,
    // then a 2- or 4-byte tag number follows.
    default: {
        const size_t n = form == 6 ? 2 : 4;
        VerifyOrReturnError(Read(bytes, 4 + n), CHIP_ERROR_TLV_UNDERRUN);
        const uint32_t profile = static_cast<uint32_t>((read_le(bytes, 2) << 16) | read_le(bytes + 2, 2));
        mElementTag = ProfileTag(profile, static_cast<uint32_t>(read_le(bytes + 4, n)));
        break;
    }
    }

    // Cleared first so a scalar keeps no value, width or data offset from the previous element,
    // and each new element starts as not entered.
    mElementValue = 0;
    mElementWidth = 0;
    mElementDataOffset = 0;
    mElementEntered = false;
    // Codes 0-3 are signed and 4-7 unsigned integers, with the low two bits giving a width of 1,
    // 2, 4 or 8 bytes; for example, 0x06 is a 4-byte unsigned.
    if (type <= 0x07) {
        mElementType = type <= 0x03 ? kTLVType_SignedInteger : kTLVType_UnsignedInteger;
        mElementWidth = static_cast<uint8_t>(1u << (type & 0x03));
        VerifyOrReturnError(Read(bytes, mElementWidth), CHIP_ERROR_TLV_UNDERRUN);
        mElementValue = read_le(bytes, mElementWidth);
    } else if (type == 0x08 || type == 0x09) {
        mElementType = kTLVType_Boolean;
        mElementValue = type == 0x09;
    } else if (type == 0x0A || type == 0x0B) {
        mElementType = kTLVType_FloatingPointNumber;
        mElementWidth = type == 0x0A ? 4 : 8;
        VerifyOrReturnError(Read(bytes, mElementWidth), CHIP_ERROR_TLV_UNDERRUN);
        mElementValue = read_le(bytes, mElementWidth);
    } else if (type <= 0x13) {
        mElementType = type <= 0x0F ? kTLVType_UTF8String : kTLVType_ByteString;
        const size_t n = 1u << (type & 0x03);
        VerifyOrReturnError(Read(bytes, n), CHIP_ERROR_TLV_UNDERRUN);
        mElementValue = read_le(bytes, n);
        // The length is checked against the bytes left before the position steps past the string,
        // so a length that overruns the buffer fails and mPosition never moves beyond mLength.
        VerifyOrReturnError(mElementValue <= mLength - mPosition, CHIP_ERROR_TLV_UNDERRUN);
        mElementDataOffset = mPosition;
        mPosition += static_cast<size_t>(mElementValue);
    } else if (type == kTLVType_Null) {
        mElementType = kTLVType_Null;
    } else {
        // Remaining codes keep their raw value as the element type; any container contents are not
        // read here.
        mElementType = static_cast<TLVType>(type);
    }
    return CHIP_NO_ERROR;
}

// Steps over the rest of the container whose contents start at the current position,
// its end marker included.
CHIP_ERROR TLVReader::SkipToEndOfContainer() {
    // depth counts open containers: each container element read adds one and each end marker
    // removes one. For the contents "int, struct {bool}, end" it goes 1, 1, 2, 2, 1, 0.
    size_t depth = 1;
    while (depth > 0) {
        const CHIP_ERROR err = ReadElement();
        if (err == CHIP_END_OF_TLV) {
            --depth;
            continue;
        }
        ReturnErrorOnFailure(err);
        if (TLVTypeIsContainer(mElementType)) ++depth;
    }
    // Nothing is current after the skip, so a following Next does not try to skip again.
    mElementType = kTLVType_NotSpecified;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next() {
    // Once an end marker has been met, further calls report the end without reading until
    // ExitContainer clears mAtEnd.
    VerifyOrReturnError(!mAtEnd, CHIP_END_OF_TLV);
    // A container that was not entered is stepped over whole.
    if (TLVTypeIsContainer(mElementType) && !mElementEntered) ReturnErrorOnFailure(SkipToEndOfContainer());
    mElementType = kTLVType_NotSpecified;
    // At top level, reaching exactly the end of the data is the normal end; inside a container the
    // end marker must be read instead.
    if (mDepth == 0 && mPosition == mLength) return CHIP_END_OF_TLV;
    const CHIP_ERROR err = ReadElement();
    if (err == CHIP_END_OF_TLV) {
        // An end marker outside any container is malformed.
        VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INVALID_TLV_ELEMENT);
        mAtEnd = true;
        mElementType = kTLVType_NotSpecified;
        return CHIP_END_OF_TLV;
    }
    // After a failed read nothing is current, so Get and Skip then report a wrong type or
    // incorrect state.
    if (!err.IsSuccess()) mElementType = kTLVType_NotSpecified;
    return err;
}

CHIP_ERROR TLVReader::Next(Tag tag) {
    ReturnErrorOnFailure(Next());
    // On a mismatch the reader has still moved on, and the unexpected element stays current.
    VerifyOrReturnError(mElementTag == tag, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next(TLVType type, Tag tag) {
    ReturnErrorOnFailure(Next(tag));
    VerifyOrReturnError(mElementType == type, CHIP_ERROR_WRONG_TLV_TYPE);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Skip() {
    // Requires a current element. ReadElement already consumed a scalar's bytes, so only an
    // unentered container needs reading here.
    VerifyOrReturnError(mElementType != kTLVType_NotSpecified, CHIP_ERROR_INCORRECT_STATE);
    if (TLVTypeIsContainer(mElementType) && !mElementEntered) ReturnErrorOnFailure(SkipToEndOfContainer());
    mElementType = kTLVType_NotSpecified;
    return CHIP_NO_ERROR;
}

uint32_t TLVReader::GetLength() const {
    // Strings report their byte length; every other type gives 0.
    if (mElementType == kTLVType_UTF8String || mElementType == kTLVType_ByteString) {
        return static_cast<uint32_t>(mElementValue);
    }
    return 0;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
    VerifyOrReturnError(mElementType == kTLVType_Boolean, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mElementValue != 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& value) const {
    VerifyOrReturnError(mElementType == kTLVType_SignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    // Sign-extends from the stored width: a 1-byte element holding 0xFF gives -1, while the same
    // bits in a 2-byte element give 255.
    switch (mElementWidth) {
    case 1:
        value = static_cast<int8_t>(mElementValue);
        break;
    case 2:
        value = static_cast<int16_t>(mElementValue);
        break;
    case 4:
        value = static_cast<int32_t>(mElementValue);
        break;
    default:
        value = static_cast<int64_t>(mElementValue);
        break;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetUnsigned(uint64_t& value) const {
    VerifyOrReturnError(mElementType == kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    value = mElementValue;
    return CHIP_NO_ERROR;
}

namespace {

template <class T>
CHIP_ERROR narrow_signed(int64_t wide, T& value) {
    // Accepts the range of T, from -2^(n-1) to 2^(n-1)-1 for n bits; for int8_t that is -128 to
    // 127, so 200 read from a wider element gives CHIP_ERROR_INVALID_INTEGER_VALUE.
    VerifyOrReturnError(wide >= INT64_C(-1) * (static_cast<int64_t>(1) << (8 * sizeof(T) - 1)) &&
                            wide <= static_cast<int64_t>((static_cast<uint64_t>(1) << (8 * sizeof(T) - 1)) - 1),
                        CHIP_ERROR_INVALID_INTEGER_VALUE);
    value = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

template <class T>
CHIP_ERROR narrow_unsigned(uint64_t wide, T& value) {
    // The all-ones value of T is its maximum, such as 255 for uint8_t or 65535 for uint16_t.
    VerifyOrReturnError(wide <= static_cast<uint64_t>(static_cast<T>(~static_cast<T>(0))),
                        CHIP_ERROR_INVALID_INTEGER_VALUE);
    value = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

}  // namespace

// Signed getters accept only signed elements and unsigned getters only unsigned ones, even when
// the value would fit.
CHIP_ERROR TLVReader::Get(int8_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return narrow_signed(wide, value);
}

CHIP_ERROR TLVReader::Get(int16_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return narrow_signed(wide, value);
}

CHIP_ERROR TLVReader::Get(int32_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return narrow_signed(wide, value);
}

CHIP_ERROR TLVReader::Get(int64_t& value) const { return GetSigned(value); }

CHIP_ERROR TLVReader::Get(uint8_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return narrow_unsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint16_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return narrow_unsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint32_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return narrow_unsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint64_t& value) const { return GetUnsigned(value); }

CHIP_ERROR TLVReader::Get(float& value) const {
    // Only a 4-byte element is accepted; its low 32 bits are reinterpreted as the float's bit
    // pattern.
    VerifyOrReturnError(mElementType == kTLVType_FloatingPointNumber && mElementWidth == 4, CHIP_ERROR_WRONG_TLV_TYPE);
    const uint32_t bits = static_cast<uint32_t>(mElementValue);
    memcpy(&value, &bits, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(double& value) const {
    VerifyOrReturnError(mElementType == kTLVType_FloatingPointNumber, CHIP_ERROR_WRONG_TLV_TYPE);
    // A 4-byte float widens exactly; for an 8-byte one, the bits in mElementValue are copied
    // unchanged.
    if (mElementWidth == 4) {
        float single;
        ReturnErrorOnFailure(Get(single));
        value = single;
        return CHIP_NO_ERROR;
    }
    memcpy(&value, &mElementValue, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
    VerifyOrReturnError(mElementType == kTLVType_ByteString || mElementType == kTLVType_UTF8String,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    // Points into the buffer given to Init, at the offset ReadElement recorded; UTF-8 strings are
    // accepted here as raw bytes too.
    value = ByteSpan(mData + mElementDataOffset, static_cast<size_t>(mElementValue));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
    VerifyOrReturnError(mElementType == kTLVType_UTF8String, CHIP_ERROR_WRONG_TLV_TYPE);
    value = CharSpan(reinterpret_cast<const char*>(mData + mElementDataOffset), static_cast<size_t>(mElementValue));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buffer, size_t size) const {
    ByteSpan bytes;
    ReturnErrorOnFailure(Get(bytes));
    // buffer must hold the whole value. The copied count is not returned, so callers take it from
    // GetLength.
    VerifyOrReturnError(bytes.size() <= size, CHIP_ERROR_BUFFER_TOO_SMALL);
    if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetString(char* buffer, size_t size) const {
    CharSpan text;
    ReturnErrorOnFailure(Get(text));
    // Needs one byte more than the text for the terminator: a 5-byte string needs a size of at
    // least 6.
    VerifyOrReturnError(text.size() < size, CHIP_ERROR_BUFFER_TOO_SMALL);
    if (!text.empty()) memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outer) {
    // Only a container just read by Next and not yet entered can be entered, and the depth stops
    // at UINT8_MAX.
    VerifyOrReturnError(TLVTypeIsContainer(mElementType) && !mElementEntered, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mDepth < UINT8_MAX, CHIP_ERROR_INCORRECT_STATE);
    // The caller keeps the outer type and must hand it back to ExitContainer, which restores it.
    outer = mContainerType;
    mContainerType = mElementType;
    mElementEntered = true;
    // Clearing the current type makes the next Next read the first element inside instead of
    // skipping the container.
    mElementType = kTLVType_NotSpecified;
    mAtEnd = false;
    ++mDepth;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outer) {
    VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    // When mAtEnd is set, Next already consumed this container's end marker, so nothing is left to
    // skip.
    if (!mAtEnd) {
        // Step over what is left: the current element (a container whole), then the rest.
        if (TLVTypeIsContainer(mElementType) && !mElementEntered) ReturnErrorOnFailure(SkipToEndOfContainer());
        ReturnErrorOnFailure(SkipToEndOfContainer());
    }
    mContainerType = outer;
    mElementType = kTLVType_NotSpecified;
    mAtEnd = false;
    --mDepth;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::VerifyEndOfContainer() {
    // Consumes one element. At the end of a container or of the top-level data this succeeds; any
    // element found gives CHIP_ERROR_UNEXPECTED_TLV_ELEMENT and stays current.
    const CHIP_ERROR err = Next();
    if (err == CHIP_END_OF_TLV) return CHIP_NO_ERROR;
    ReturnErrorOnFailure(err);
    return CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

}  // namespace TLV
}  // namespace chip
