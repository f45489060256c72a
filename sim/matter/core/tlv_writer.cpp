/*
 * Encodes elements into a caller-supplied buffer. Each Put method picks a type byte, usually with
 * a width code, and hands it to WriteElement, which adds the tag form and tag bytes; WriteBytes
 * then appends the result only if all of it fits, so a failed element leaves the buffer untouched.
 * StartContainer and EndContainer keep the current container type and the depth: the caller holds
 * the enclosing type that StartContainer returns and passes it back to EndContainer. Init must
 * come first, and Finalize only succeeds once every started container has been ended.
 */
#include <string.h>

#include "matter/core/tlv.h"

namespace chip {
namespace TLV {

namespace {

// The byte written by EndContainer, with no tag and no value.
constexpr uint8_t kEndOfContainer = 0x18;

// Width code (0..3) of the smallest field holding the value.
uint8_t unsigned_width_code(uint64_t value) {
    // Worked example: 255 gives code 0 (one byte), 256 gives code 1 (two bytes), and 0x100000000
    // gives code 3 (eight bytes).
    if (value <= 0xFFu) return 0;
    if (value <= 0xFFFFu) return 1;
    if (value <= 0xFFFFFFFFu) return 2;
    return 3;
}

// Same idea for signed values: -129 is below INT8_MIN, so it takes code 1 and two bytes.
uint8_t signed_width_code(int64_t value) {
    if (value >= INT8_MIN && value <= INT8_MAX) return 0;
    if (value >= INT16_MIN && value <= INT16_MAX) return 1;
    if (value >= INT32_MIN && value <= INT32_MAX) return 2;
    return 3;
}

// Used only when the caller keeps the size: 1, 2 and 4 bytes map to codes 0, 1 and 2, and any
// other count falls to code 3.
uint8_t width_code_of_bytes(uint8_t bytes) {
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

}  // namespace

// Resets the length, the depth and the container type, so calling Init again starts a new, empty
// encoding; a null buffer is only accepted with a zero length.
void TLVWriter::Init(uint8_t* buffer, size_t max_length) {
    VerifyOrDie(buffer != nullptr || max_length == 0);
    mBuffer = buffer;
    mMaxLength = max_length;
    mLength = 0;
    mContainerType = kTLVType_NotSpecified;
    mDepth = 0;
    mInitialized = true;
}

CHIP_ERROR TLVWriter::WriteBytes(const void* data, size_t length) {
    if (length == 0) return CHIP_NO_ERROR;
    // The check subtracts instead of adding; because mLength never exceeds mMaxLength, the
    // difference cannot wrap around.
    VerifyOrReturnError(mMaxLength - mLength >= length, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(mBuffer + mLength, data, length);
    mLength += length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::WriteElement(Tag tag, uint8_t type, uint64_t value, uint8_t value_bytes) {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    // Members of a structure carry tags; elements of an array carry none.
    if (mContainerType == kTLVType_Structure && tag.GetKind() == Tag::Kind::kAnonymous) {
        return CHIP_ERROR_INVALID_TLV_TAG;
    }
    if (mContainerType == kTLVType_Array && tag.GetKind() != Tag::Kind::kAnonymous) {
        return CHIP_ERROR_INVALID_TLV_TAG;
    }

    // Room for one control byte, at most eight tag bytes and at most eight value bytes.
    uint8_t head[1 + 8 + 8];
    size_t length = 0;
    uint8_t form = 0;
    uint8_t tag_bytes[8];
    size_t tag_length = 0;
    auto put_le = [](uint8_t* out, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    switch (tag.GetKind()) {
    case Tag::Kind::kAnonymous:
        form = 0;
        break;
    case Tag::Kind::kContext:
        form = 1;
        tag_bytes[0] = static_cast<uint8_t>(tag.Number());
        tag_length = 1;
        break;
    case Tag::Kind::kProfile: {
        // Numbers up to 0xFFFF take the two-byte forms (2, 4, 6) and larger numbers take the
        // four-byte forms (3, 5, 7).
        const bool short_number = tag.Number() <= 0xFFFFu;
        if (tag.Profile() == kCommonProfileId) {
            form = short_number ? 2 : 3;
        } else if (tag.Profile() == ImplicitProfileId) {
            form = short_number ? 4 : 5;
        } else {
            form = short_number ? 6 : 7;
            // The upper 16 bits of the profile are written first, then the lower 16, each in
            // little-endian order.
            put_le(tag_bytes, tag.Profile() >> 16, 2);
            put_le(tag_bytes + 2, tag.Profile() & 0xFFFFu, 2);
            tag_length = 4;
        }
        put_le(tag_bytes + tag_length, tag.Number(), short_number ? 2 : 4);
        tag_length += short_number ? 2 : 4;
        break;
    }
    }
    // The tag form fills the top three bits and the type the low five; for example, context form 1
    // with unsigned one-byte type 0x04 gives 0x24.
    head[length++] = static_cast<uint8_t>((form << 5) | type);
    memcpy(head + length, tag_bytes, tag_length);
    length += tag_length;
    // Written little-endian; booleans, null and container starts pass zero value bytes, so only
    // the control byte and the tag are written.
    put_le(head + length, value, value_bytes);
    length += value_bytes;
    return WriteBytes(head, length);
}

CHIP_ERROR TLVWriter::PutSigned(Tag tag, int64_t value, uint8_t width, bool preserve_size) {
    // 1u << code turns the code into the byte count 1, 2, 4 or 8.
    const uint8_t code = preserve_size ? width_code_of_bytes(width) : signed_width_code(value);
    return WriteElement(tag, static_cast<uint8_t>(kTLVType_SignedInteger | code), static_cast<uint64_t>(value),
                        static_cast<uint8_t>(1u << code));
}

CHIP_ERROR TLVWriter::PutUnsigned(Tag tag, uint64_t value, uint8_t width, bool preserve_size) {
    const uint8_t code = preserve_size ? width_code_of_bytes(width) : unsigned_width_code(value);
    return WriteElement(tag, static_cast<uint8_t>(kTLVType_UnsignedInteger | code), value,
                        static_cast<uint8_t>(1u << code));
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
    // A boolean's value lives in the type byte itself, so no value bytes follow.
    return WriteElement(tag, value ? 0x09 : 0x08, 0, 0);
}

CHIP_ERROR TLVWriter::Put(Tag tag, float value) {
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(value));
    // Copies the float's bits unchanged, so infinities and the exact bit pattern are kept.
    memcpy(&bits, &value, sizeof(bits));
    return WriteElement(tag, 0x0A, bits, 4);
}

CHIP_ERROR TLVWriter::Put(Tag tag, double value) {
    uint64_t bits;
    static_assert(sizeof(bits) == sizeof(value));
    memcpy(&bits, &value, sizeof(bits));
    return WriteElement(tag, 0x0B, bits, 8);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) { return WriteElement(tag, kTLVType_Null, 0, 0); }

// A string element: its head with the length, then the bytes; nothing of it stays when it
// does not fit.
CHIP_ERROR TLVWriter::PutStringElement(Tag tag, uint8_t type, const void* data, size_t length) {
    VerifyOrReturnError(data != nullptr || length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(length <= UINT32_MAX, CHIP_ERROR_MESSAGE_TOO_LONG);
    // The length field is sized like an unsigned integer: a 5-byte string takes a one-byte length.
    const uint8_t code = unsigned_width_code(length);
    const size_t saved = mLength;
    ReturnErrorOnFailure(WriteElement(tag, static_cast<uint8_t>(type | code), length, static_cast<uint8_t>(1u << code)));
    const CHIP_ERROR err = WriteBytes(data, length);
    // The head may have fit even though the data did not; restoring mLength drops that head so no
    // partial element remains.
    if (!err.IsSuccess()) mLength = saved;
    return err;
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, size_t length) {
    return PutStringElement(tag, kTLVType_ByteString, data, length);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text, size_t length) {
    return PutStringElement(tag, kTLVType_UTF8String, text, length);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) {
    VerifyOrReturnError(text != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return PutString(tag, text, strlen(text));
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType type, TLVType& outer) {
    VerifyOrReturnError(TLVTypeIsContainer(type), CHIP_ERROR_WRONG_TLV_TYPE);
    // mDepth is a byte-sized count, so nesting stops one short of UINT8_MAX.
    VerifyOrReturnError(mDepth < UINT8_MAX, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteElement(tag, static_cast<uint8_t>(type), 0, 0));
    // The state only changes after the start byte has been written, so a failed start leaves the
    // writer as it was.
    outer = mContainerType;
    mContainerType = type;
    ++mDepth;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::EndContainer(TLVType outer) {
    // With no open container this fails before anything is written; the outer value itself is not
    // checked.
    VerifyOrReturnError(mInitialized && TLVTypeIsContainer(mContainerType) && mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteBytes(&kEndOfContainer, 1));
    mContainerType = outer;
    --mDepth;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::Finalize() {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_INCORRECT_STATE);
    // A writer with an unclosed container is refused here, but it can still be used, and closing
    // the containers lets Finalize succeed later.
    VerifyOrReturnError(mDepth == 0, CHIP_ERROR_TLV_CONTAINER_OPEN);
    return CHIP_NO_ERROR;
}

}  // namespace TLV
}  // namespace chip
