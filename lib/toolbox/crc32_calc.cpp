// CRC-32 a nibble at a time, low nibble first, through a 16-entry table (64 bytes). The
// zero bytes a buffer ends with (the fill behind a stored record's data) are passed in one
// step: over a zero byte the register is only multiplied by x^8 modulo the polynomial, so
// n of them multiply it by x^(8n), a product of the powers x^(2^k) that a second table
// (128 bytes) holds; a handful of multiplications instead of two table steps a byte.
#include "toolbox/crc32_calc.h"

#include "core/check.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected: bit 31 is x^0, bit 0 is x^31

// Entry i: the reflected CRC of the 4-bit value i.
constexpr uint32_t kCrc32NibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

// a * b modulo the polynomial, both reflected.
constexpr uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t term = 1u << 31; term != 0; term >>= 1) {
        if ((a & term) != 0) product ^= b;
        b = (b & 1u) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

struct Powers {
    uint32_t of[32];  // x^(2^k) modulo the polynomial
};

constexpr Powers make_powers() {
    Powers powers{};
    powers.of[0] = 1u << 30;  // x^1
    for (unsigned k = 1; k < 32; ++k) powers.of[k] = multiply(powers.of[k - 1], powers.of[k - 1]);
    return powers;
}

constexpr Powers kPowers = make_powers();

// A shorter run costs less byte by byte; a run of 2^29 bytes or more goes byte by byte too
// (its count needs more powers than the table holds).
constexpr size_t kZeroRunMin = 64;
constexpr size_t kZeroRunLimit = size_t{1} << 29;

// The register after `count` (below kZeroRunLimit) zero bytes more: times x^(8 * count).
uint32_t pass_zeros(uint32_t crc, size_t count) {
    for (unsigned k = 3; count != 0; count >>= 1, ++k) {
        if ((count & 1u) != 0) crc = multiply(kPowers.of[k], crc);
    }
    return crc;
}

}  // namespace

extern "C" {

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vexo_check(buffer || size == 0);

    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    size_t end = size;
    while (end > 0 && bytes[end - 1] == 0) --end;
    if (size - end < kZeroRunMin || size - end >= kZeroRunLimit) end = size;
    crc = ~crc;
    for (size_t i = 0; i < end; ++i) {
        crc = kCrc32NibbleTable[(crc ^ bytes[i]) & 0x0Fu] ^ (crc >> 4);
        crc = kCrc32NibbleTable[(crc ^ (bytes[i] >> 4)) & 0x0Fu] ^ (crc >> 4);
    }
    crc = pass_zeros(crc, size - end);
    return ~crc;
}

}  // extern "C"
