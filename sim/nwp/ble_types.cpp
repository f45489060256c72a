/*
 * Formats device addresses most significant byte first, and makes and checks resolvable private
 * addresses by hashing a 24-bit random part with AES-128 under an identity resolving key.
 * make_resolvable and resolves both use address_hash and lay the address out the same way, so an
 * address made under a key resolves under that key. Uuid converts between hex text, the
 * attribute-protocol byte order (least significant first) and its own stored order (most
 * significant first). AdvertisingReport::name walks the advertising structures, first in the data
 * and then in the scan response.
 */
#include "nwp/ble_types.h"

#include <mbedtls/aes.h>

#include <cctype>
#include <cstdio>

namespace sim::nwp {

std::string address_text(const BleAddress& address) {
    // Six hex pairs and five colons make 17 characters, plus the terminator.
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3], address[2],
             address[1], address[0]);
    return text;
}

bool key_is_zero(const Key& key) {
    for (uint8_t b : key) {
        if (b != 0) return false;
    }
    return true;
}

namespace {

// The hash of a private address's random part under `irk`: the low 24 bits of the AES
// encryption of the 24-bit part padded with zeros to a block, most significant first.
uint32_t address_hash(const Key& irk, uint32_t random24) {
    uint8_t block[16] = {};
    // The random part fills the last three bytes, most significant first; the 13 bytes before it
    // stay zero.
    block[13] = static_cast<uint8_t>(random24 >> 16);
    block[14] = static_cast<uint8_t>(random24 >> 8);
    block[15] = static_cast<uint8_t>(random24);
    uint8_t out[16] = {};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    (void)mbedtls_aes_setkey_enc(&aes, irk.data(), 128);
    (void)mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block, out);
    mbedtls_aes_free(&aes);
    return static_cast<uint32_t>(out[13]) << 16 | static_cast<uint32_t>(out[14]) << 8 | out[15];
}

}  // namespace

bool is_resolvable(const BleAddress& address, uint8_t type) {
    // Both tests must hold: a public-type address whose top byte happens to start with bits 01 is
    // not resolvable.
    return (type == kAddressRandom) && (address[5] & 0xC0) == 0x40;
}

BleAddress make_resolvable(const Key& irk, uint32_t random24) {
    // Keeps the low 22 bits and forces the top two to 01, so 0xFFFFFF becomes 0x7FFFFF and
    // 0x000000 becomes 0x400000; the result always passes the check in resolves.
    random24 = (random24 & 0x3FFFFF) | 0x400000;
    const uint32_t hash = address_hash(irk, random24);
    // The hash goes in bytes 0..2 and the random part in bytes 3..5, each least significant first,
    // matching the LSB-first BleAddress.
    return BleAddress{static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash >> 16),
                      static_cast<uint8_t>(random24), static_cast<uint8_t>(random24 >> 8),
                      static_cast<uint8_t>(random24 >> 16)};
}

bool resolves(const Key& irk, const BleAddress& address) {
    // An all-zero key resolves nothing, and no AES work is done for it.
    if ((address[5] & 0xC0) != 0x40 || key_is_zero(irk)) return false;
    // Reads the random part from bytes 5, 4, 3, the reverse of the layout make_resolvable writes.
    const uint32_t random24 = static_cast<uint32_t>(address[5]) << 16 | static_cast<uint32_t>(address[4]) << 8 | address[3];
    const uint32_t hash = static_cast<uint32_t>(address[2]) << 16 | static_cast<uint32_t>(address[1]) << 8 | address[0];
    return address_hash(irk, random24) == hash;
}

Uuid Uuid::of16(uint16_t value) {
    Uuid uuid;
    uuid.size = 2;
    uuid.bytes[0] = static_cast<uint8_t>(value >> 8);
    uuid.bytes[1] = static_cast<uint8_t>(value);
    return uuid;
}

Uuid Uuid::parse(std::string_view text) {
    // Only one prefix is removed; dashes are skipped wherever they stand, so "2A-19" parses like
    // "2A19".
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::string digits;
    for (char c : text) {
        if (c == '-') continue;
        // Any character that is neither a hex digit nor a dash gives a Uuid of size 0.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return Uuid{};
        digits += c;
    }
    Uuid uuid;
    // Only 4 or 32 digits are accepted: "0x2A19" leaves 4 digits and gives size 2, while an
    // 8-digit value is refused.
    if (digits.size() == 4) {
        uuid.size = 2;
    } else if (digits.size() == 32) {
        uuid.size = 16;
    } else {
        return Uuid{};
    }
    for (size_t i = 0; i < uuid.size; ++i) {
        // Each pair of digits becomes one byte in text order; every character has already passed
        // isxdigit, so stoul always finds a valid number.
        uuid.bytes[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return uuid;
}

Uuid Uuid::from_att(const uint8_t* data, size_t size) {
    Uuid uuid;
    if (size != 2 && size != 16) return uuid;
    uuid.size = static_cast<uint8_t>(size);
    // Reverses the order: ATT bytes {0x19, 0x2A} become {0x2A, 0x19}. A size other than 2 or 16
    // returns size 0 without reading data.
    for (size_t i = 0; i < size; ++i) uuid.bytes[i] = data[size - 1 - i];
    return uuid;
}

std::vector<uint8_t> Uuid::att_bytes() const {
    std::vector<uint8_t> out;
    // The inverse of from_att; a Uuid of size 0 gives an empty vector.
    for (size_t i = 0; i < size; ++i) out.push_back(bytes[size - 1 - i]);
    return out;
}

std::string Uuid::text() const {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives 8-4-4-4-12 hex groups; a 16-bit UUID
        // gets none.
        if (size == 16 && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

std::string AdvertisingReport::name() const {
    const auto search = [](const std::vector<uint8_t>& data) -> std::string {
        // Each structure is a length byte followed by that many bytes (a type, then the payload),
        // so the walk steps by length + 1. A length of 0 ends the walk.
        for (size_t i = 0; i + 1 < data.size() && data[i] != 0; i += size_t{data[i]} + 1) {
            const size_t length = data[i];
            // A structure that claims more bytes than remain ends the search with no name.
            if (i + 1 + length > data.size()) break;
            if (data[i + 1] == 0x09 || data[i + 1] == 0x08) {
                // The first name structure of either type wins. The payload is length − 1 bytes
                // because the type byte is counted: {0x05, 0x09, 'a', 'b', 'c', 'd'} gives "abcd".
                return std::string(reinterpret_cast<const char*>(&data[i + 2]), length - 1);
            }
        }
        return {};
    };
    std::string found = search(data);
    // The scan response is searched only when the data gives no name, and also when the data's
    // name is empty.
    if (found.empty() && scan_response) found = search(*scan_response);
    return found;
}

}  // namespace sim::nwp
