// What the harnesses that watch the log share: a counter of a text in the log's stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

// Counts a text in a stream of bytes, wherever the stream is cut (Knuth, Morris and
// Pratt): nothing is kept but how much of the text the stream ends with, and while that
// is nothing the bytes up to the text's first character are passed over at once.
template <size_t N>
class TextCounter {
public:
    explicit constexpr TextCounter(const char (&text)[N]) {
        for (size_t i = 0; i < kLength; ++i) text_[i] = text[i];
        // border_[i]: the longest proper prefix of text_[0..i] that also ends it.
        for (size_t i = 1, k = 0; i < kLength; ++i) {
            while (k > 0 && text_[i] != text_[k]) k = border_[k - 1];
            if (text_[i] == text_[k]) ++k;
            border_[i] = k;
        }
    }
    // How many times the text ends within these bytes.
    uint32_t feed(const uint8_t* data, size_t size) {
        uint32_t found = 0;
        const uint8_t* at = data;
        const uint8_t* const end = data + size;
        while (at < end) {
            if (matched_ == 0) {
                at = static_cast<const uint8_t*>(memchr(at, text_[0], static_cast<size_t>(end - at)));
                if (at == nullptr) break;
            }
            const char c = static_cast<char>(*at++);
            while (matched_ > 0 && c != text_[matched_]) matched_ = border_[matched_ - 1];
            if (c == text_[matched_]) ++matched_;
            if (matched_ == kLength) {
                ++found;
                matched_ = border_[kLength - 1];
            }
        }
        return found;
    }

private:
    static constexpr size_t kLength = N - 1;
    char text_[kLength] = {};
    size_t border_[kLength] = {};
    size_t matched_ = 0;
};

}  // namespace fuzz
