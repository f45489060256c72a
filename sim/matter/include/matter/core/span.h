// Spans: a pointer and a length over memory the caller owns. A mutable span's length is
// its capacity on the way in and what was written on the way out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "matter/core/error.h"

namespace chip {

template <class T>
class Span {
public:
    using pointer = T*;

    constexpr Span() = default;
    constexpr Span(T* data, size_t size) : mData(size ? data : nullptr), mSize(size) {
        VerifyOrDie(data != nullptr || size == 0);
    }
    template <size_t N>
    constexpr explicit Span(T (&array)[N]) : Span(array, N) {}
    // A span of const elements from one of mutable ones.
    template <class U, typename = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
    constexpr Span(const Span<U>& other) : Span(other.data(), other.size()) {}

    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return mSize; }
    constexpr bool empty() const { return mSize == 0; }
    constexpr T* begin() const { return mData; }
    constexpr T* end() const { return mData + mSize; }
    constexpr T& operator[](size_t index) const {
        VerifyOrDie(index < mSize);
        return mData[index];
    }
    constexpr T& front() const { return (*this)[0]; }
    constexpr T& back() const { return (*this)[mSize - 1]; }

    // The elements from `offset` on, `length` of them.
    constexpr Span SubSpan(size_t offset, size_t length) const {
        VerifyOrDie(offset <= mSize && length <= mSize - offset);
        return Span(mData + offset, length);
    }
    constexpr Span SubSpan(size_t offset) const {
        VerifyOrDie(offset <= mSize);
        return Span(mData + offset, mSize - offset);
    }
    // Shortens the span; it never grows.
    void reduce_size(size_t size) {
        VerifyOrDie(size <= mSize);
        mSize = size;
        if (size == 0) mData = nullptr;
    }
    template <class U>
    bool data_equal(const Span<U>& other) const {
        static_assert(sizeof(U) == sizeof(T));
        return mSize == other.size() && (mSize == 0 || memcmp(mData, other.data(), mSize * sizeof(T)) == 0);
    }

    // A span over a NUL-terminated text, without the terminator.
    static Span fromCharString(T* text) { return Span(text, text ? strlen(text) : 0); }

private:
    T* mData = nullptr;
    size_t mSize = 0;
};

// A span whose length is fixed at compile time.
template <class T, size_t N>
class FixedSpan {
public:
    constexpr explicit FixedSpan(T* data) : mData(data) { VerifyOrDie(data != nullptr); }
    template <class U, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, U>>>
    constexpr FixedSpan(U (&array)[N]) : mData(array) {}
    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return N; }
    constexpr operator Span<T>() const { return Span<T>(mData, N); }

private:
    T* mData;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
template <size_t N>
using FixedByteSpan = FixedSpan<const uint8_t, N>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;

// Copies `from` into `to` and shortens `to` to the copy; CHIP_ERROR_BUFFER_TOO_SMALL
// (nothing copied) when `to` is shorter than `from`.
inline CHIP_ERROR CopySpanToMutableSpan(ByteSpan from, MutableByteSpan& to) {
    VerifyOrReturnError(to.size() >= from.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    if (!from.empty()) memcpy(to.data(), from.data(), from.size());
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR CopyCharSpanToMutableCharSpan(CharSpan from, MutableCharSpan& to) {
    VerifyOrReturnError(to.size() >= from.size(), CHIP_ERROR_BUFFER_TOO_SMALL);
    if (!from.empty()) memcpy(to.data(), from.data(), from.size());
    to.reduce_size(from.size());
    return CHIP_NO_ERROR;
}

}  // namespace chip
