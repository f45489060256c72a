// The link's check, a machine word at a time.
//
// With G = x^16 + x^2 + x + 1 the check of a message M is M * x^16 mod G. Because G has
// no terms between x^16 and x^2, the powers of x that a word step needs reduce to short
// polynomials: x^16 = x^2 + x + 1 (7), x^32 = x^4 + x^2 + 1 (0x15) and
// x^64 = x^8 + x^4 + 1 (0x111) modulo G. Carry-less products by them are two or three
// shifts and exclusive-ors.
#include "intercom/intercom_crc_i.h"

#include <string.h>

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are loaded little-endian and swapped");

// The four bytes at `p` as one number, the first byte most significant (the order in
// which the check takes them).
inline uint32_t load_word(const uint8_t* p) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    return __builtin_bswap32(word);
}

// One byte into the check `crc` (16 bits): the table-free form of the byte step.
inline uint32_t crc_byte(uint32_t crc, uint8_t byte) {
    const uint32_t a = (byte ^ (crc >> 8)) & 0xFFu;
    return (a ^ (a << 1) ^ (a << 2) ^ (crc << 8)) & 0xFFFFu;
}

// Keeps `value` in a register as computed, so that the compiler evaluates the chain
// of exclusive-ors in the order written (one shifted-operand instruction each on the
// chip's core) instead of regrouping it into more instructions. Costs nothing.
inline void in_order(uint32_t& value) { asm("" : "+r"(value)); }

// One word into the running value. The new check would be a * x^16 mod G with
// a = crc * x^16 + word. The quotient of a * x^16 by G is
// a + (a * 7) / x^16 + (a * 0x15) / x^32 (each term cut to whole powers; (a * 0x6B) / x^48
// is already 0 for a below 2^32), and the remainder, the check, is the low 16 bits of
// the quotient times 7. So the running value is the quotient q, crc = q * 7 (low 16
// bits), and the next word starts from a = word + (q * 7) * x^16.
inline uint32_t fold_word(uint32_t q, uint32_t word) {
    uint32_t a = word ^ (q << 16);
    in_order(a);
    a ^= q << 17;
    in_order(a);
    a ^= q << 18;
    in_order(a);
    uint32_t next = a ^ (a >> 14);
    in_order(next);
    next ^= a >> 15;
    in_order(next);
    next ^= a >> 16;
    in_order(next);
    next ^= a >> 28;
    in_order(next);
    return next ^ (a >> 30);
}

// The first word, from a check: a = crc * x^16 + word.
inline uint32_t fold_first_word(uint32_t crc, uint32_t word) {
    const uint32_t a = word ^ (crc << 16);
    return a ^ (a >> 14) ^ (a >> 15) ^ (a >> 16) ^ (a >> 28) ^ (a >> 30);
}

inline uint32_t check_of_quotient(uint32_t q) { return (q ^ (q << 1) ^ (q << 2)) & 0xFFFFu; }

// Two aligned words, the first at the lower address, and `p` moved past them: one
// double load on the chip's core (the compiler splits it into two).
inline const uint8_t* load_pair(const uint8_t* p, uint32_t* first, uint32_t* second) {
#if defined(__thumb2__)
    asm("ldrd %0, %1, [%2], #8" : "=r"(*first), "=r"(*second), "+r"(p) : "m"(*reinterpret_cast<const uint64_t*>(p)));
#else
    memcpy(first, p, sizeof *first);
    memcpy(second, p + 4, sizeof *second);
    p += 8;
#endif
    return p;
}

inline void in_order64(uint64_t& value) { asm("" : "+r"(value)); }

// The eight bytes at `p` as one number, the first byte most significant.
inline uint64_t load_double_word(const uint8_t* p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
}

// Carry-less products by x^16 mod G, x^32 mod G and x^64 mod G.
inline uint64_t times_x16(uint64_t v) { return v ^ (v << 1) ^ (v << 2); }
inline uint64_t times_x32(uint64_t v) { return v ^ (v << 2) ^ (v << 4); }
inline uint64_t times_x64(uint64_t v) {
    uint64_t t = v << 4;
    in_order64(t);
    t ^= v;
    in_order64(t);
    return v ^ (t << 4);
}

// A value congruent to `v` modulo G, below 2^36 (v below 2^64).
inline uint64_t reduce_to_36_bits(uint64_t v) {
    const uint64_t high = v >> 32;
    uint64_t t = high << 2;
    in_order64(t);
    t ^= high;
    in_order64(t);
    return (v & 0xFFFFFFFFu) ^ high ^ (t << 2);
}

// The check of a message whose remainder modulo G is `r` (below 2^64).
uint32_t check_of_remainder(uint64_t r) {
    r = reduce_to_36_bits(r);
    r = reduce_to_36_bits(r);                // below 2^32
    r = (r & 0xFFFFu) ^ times_x16(r >> 16);  // below 2^18
    r = (r & 0xFFFFu) ^ times_x16(r >> 16);  // below 2^16: r = M mod G
    // r * x^16 mod G: the quotient is r + (r * 7) / x^16.
    const uint32_t q = static_cast<uint32_t>(r ^ (r >> 14) ^ (r >> 15));
    return check_of_quotient(q);
}

}  // namespace

extern "C" {

uint16_t intercom_crc16_fold32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0;
    while (size > 0 && (reinterpret_cast<uintptr_t>(bytes) & 3u) != 0) {
        crc = crc_byte(crc, *bytes++);
        size--;
    }
    if (size >= 4) {
        // Aligned from here.
        uint32_t q = fold_first_word(crc, load_word(bytes));
        bytes += 4;
        size -= 4;
        const uint8_t* const blocks_end = bytes + (size & ~static_cast<size_t>(31));
        while (bytes != blocks_end) {
            uint32_t w[8];
            bytes = load_pair(bytes, &w[0], &w[1]);
            bytes = load_pair(bytes, &w[2], &w[3]);
            bytes = load_pair(bytes, &w[4], &w[5]);
            bytes = load_pair(bytes, &w[6], &w[7]);
            q = fold_word(q, __builtin_bswap32(w[0]));
            q = fold_word(q, __builtin_bswap32(w[1]));
            q = fold_word(q, __builtin_bswap32(w[2]));
            q = fold_word(q, __builtin_bswap32(w[3]));
            q = fold_word(q, __builtin_bswap32(w[4]));
            q = fold_word(q, __builtin_bswap32(w[5]));
            q = fold_word(q, __builtin_bswap32(w[6]));
            q = fold_word(q, __builtin_bswap32(w[7]));
        }
        for (size &= 31; size >= 4; size -= 4, bytes += 4) q = fold_word(q, load_word(bytes));
        crc = check_of_quotient(q);
    }
    while (size-- > 0) crc = crc_byte(crc, *bytes++);
    return static_cast<uint16_t>(crc);
}

uint16_t intercom_crc16_fold64(const uint8_t* bytes, size_t size) {
    // r is congruent to the bytes so far modulo G. Eight bytes d are folded in as
    // r * x^64 + d, with x^64 taken as 0x111: reduced below 2^36 first, r * 0x111 stays
    // below 2^44, so the sum fits in 64 bits.
    uint64_t r = 0;
    const uint8_t* const blocks_end = bytes + (size & ~static_cast<size_t>(31));
    while (bytes != blocks_end) {
        r = times_x64(reduce_to_36_bits(r)) ^ load_double_word(bytes);
        r = times_x64(reduce_to_36_bits(r)) ^ load_double_word(bytes + 8);
        r = times_x64(reduce_to_36_bits(r)) ^ load_double_word(bytes + 16);
        r = times_x64(reduce_to_36_bits(r)) ^ load_double_word(bytes + 24);
        bytes += 32;
    }
    for (size &= 31; size >= 8; size -= 8, bytes += 8) r = times_x64(reduce_to_36_bits(r)) ^ load_double_word(bytes);
    r = reduce_to_36_bits(r);
    if (size >= 4) {
        r = times_x32(r) ^ load_word(bytes);  // below 2^40
        bytes += 4;
        size -= 4;
    }
    while (size-- > 0) r = (r << 8) ^ *bytes++;  // at most 3 bytes: below 2^64
    return static_cast<uint16_t>(check_of_remainder(r));
}

uint16_t intercom_crc16(const uint8_t* bytes, size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFu
    return intercom_crc16_fold64(bytes, size);
#else
    return intercom_crc16_fold32(bytes, size);
#endif
}

}  // extern "C"
