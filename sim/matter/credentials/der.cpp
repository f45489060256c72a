// A small ASN.1 DER writer and reader: definite lengths up to 65535, nothing else.
#include <string.h>

#include "credentials_i.h"

namespace chip {
namespace Credentials {
namespace Internal {

void DerWriter::Append(const uint8_t* data, size_t length) {
    if (mFailed) return;
    // The check is written as a subtraction so that mLength + length cannot overflow, and mLength
    // never exceeds mCapacity. Once the writer has failed, later appends are dropped.
    if (mCapacity - mLength < length) {
        mFailed = true;
        return;
    }
    if (length) memcpy(mBuffer + mLength, data, length);
    mLength += length;
}

void DerWriter::PutLength(size_t length) {
    uint8_t head[3];
    size_t n;
    // Uses the minimal DER form. For example, 100 becomes 0x64, 200 becomes 0x81 0xC8 and 300
    // becomes 0x82 0x01 0x2C. Anything above 65535 fails the writer.
    if (length < 0x80) {
        head[0] = static_cast<uint8_t>(length);
        n = 1;
    } else if (length <= 0xFF) {
        head[0] = 0x81;
        head[1] = static_cast<uint8_t>(length);
        n = 2;
    } else if (length <= 0xFFFF) {
        head[0] = 0x82;
        head[1] = static_cast<uint8_t>(length >> 8);
        head[2] = static_cast<uint8_t>(length);
        n = 3;
    } else {
        mFailed = true;
        return;
    }
    Append(head, n);
}

void DerWriter::Put(uint8_t tag, const uint8_t* content, size_t length) {
    Append(&tag, 1);
    PutLength(length);
    Append(content, length);
}

void DerWriter::PutRaw(ByteSpan bytes) { Append(bytes.data(), bytes.size()); }

void DerWriter::Start(uint8_t tag) {
    if (mDepth == kMaxDepth) {
        mFailed = true;
        return;
    }
    Append(&tag, 1);
    // Records the offset just after the tag, where the three placeholder length bytes begin, so
    // that End can find both the room and the content behind it.
    mOpen[mDepth++] = mLength;
    static constexpr uint8_t kRoom[kLengthRoom] = {};
    Append(kRoom, sizeof(kRoom));
}

void DerWriter::End() {
    if (mDepth == 0) {
        mFailed = true;
        return;
    }
    const size_t start = mOpen[--mDepth];
    if (mFailed) return;
    const size_t content_start = start + kLengthRoom;
    const size_t length = mLength - content_start;
    // The length goes where the room was, the content moves up behind it.
    mLength = start;
    PutLength(length);
    if (mFailed) return;
    // The source and destination can overlap, which is why memmove is used here and not memcpy.
    memmove(mBuffer + mLength, mBuffer + content_start, length);
    mLength += length;
}

// Reads one element at the current position. On any error mPosition is left unchanged.
CHIP_ERROR DerReader::Next(uint8_t tag, ByteSpan& content, ByteSpan* whole) {
    const size_t start = mPosition;
    const size_t left = mData.size() - mPosition;
    VerifyOrReturnError(left >= 2, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* p = mData.data() + mPosition;
    VerifyOrReturnError(p[0] == tag, CHIP_ERROR_INVALID_ARGUMENT);
    size_t head = 2;
    size_t length = p[1];
    // 0x81 must carry a length of at least 0x80, and 0x82 a length above 0xFF, or a shorter form
    // was possible. 0x80 (indefinite) and the longer forms fail the last branch.
    if (p[1] == 0x81) {
        VerifyOrReturnError(left >= 3 && p[2] >= 0x80, CHIP_ERROR_INVALID_ARGUMENT);
        length = p[2];
        head = 3;
    } else if (p[1] == 0x82) {
        VerifyOrReturnError(left >= 4, CHIP_ERROR_INVALID_ARGUMENT);
        length = static_cast<size_t>(p[2]) << 8 | p[3];
        VerifyOrReturnError(length > 0xFF, CHIP_ERROR_INVALID_ARGUMENT);
        head = 4;
    } else {
        VerifyOrReturnError(p[1] < 0x80, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // left >= head already holds here, because each branch checked it, so left - head cannot wrap.
    VerifyOrReturnError(left - head >= length, CHIP_ERROR_INVALID_ARGUMENT);
    content = mData.SubSpan(start + head, length);
    if (whole != nullptr) *whole = mData.SubSpan(start, head + length);
    mPosition = start + head + length;
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace Credentials
}  // namespace chip
