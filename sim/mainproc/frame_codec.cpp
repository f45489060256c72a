/*
 * Computes the link's CRC-16 in two ways, a table lookup eight bytes at a time and a plain bit
 * loop to check it against, and builds the frame codec on it. decode copies a frame's 1024 bytes
 * into a Frame and judges size and check apart. FrameEncoder writes into one buffer it keeps
 * between calls, and raw_frame and frame_check build frames with any header. A Frame's payload is
 * a view into its own raw bytes, so copying and decoding must re-point it.
 */
#include "mainproc/frame_codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

namespace sim::mainproc {

namespace {

constexpr uint16_t kPolynomial = 0x0007;

// tables[0][v]: the check of the byte v; tables[k][v]: of the byte v followed by k zero
// bytes. The running value enters the next two bytes, so eight bytes go at once.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

// Each tables[0] entry is the bit loop run on the byte placed in the high half of a zero register.
// Each later table appends one zero byte to the previous entry: it shifts the entry left a byte
// and folds the byte pushed out back in through tables[0].
constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        uint16_t crc = static_cast<uint16_t>(value << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ kPolynomial : crc << 1);
        }
        tables[0][value] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (unsigned value = 0; value < 256; ++value) {
            const uint16_t before = tables[k - 1][value];
            tables[k][value] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

}  // namespace

uint16_t crc16(const uint8_t* data, size_t size) {
    const CrcTables& t = kCrcTables;
    uint16_t crc = 0;
    size_t i = 0;
    // A 16-bit register overlaps only the block's first two bytes, so its high byte joins d[0] and
    // its low byte joins d[1]. Each byte is then looked up in the table for the number of bytes
    // that follow it, and the eight results XOR together.
    for (; i + 8 <= size; i += 8) {
        const uint8_t* d = data + i;
        crc = static_cast<uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^ t[4][d[3]] ^
                                    t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    // The remaining zero to seven bytes go one at a time, so any size works; size 0 gives 0.
    for (; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_bitwise(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc = static_cast<uint16_t>(crc ^ kPolynomial);
        }
    }
    return crc;
}

namespace {

void put_le16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

void PrintTo(const FramePayload& payload, std::ostream* out) {
    *out << payload.size() << " bytes {";
    for (size_t i = 0; i < payload.size(); ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", payload[i]);
        *out << hex;
    }
    *out << "}";
}

Frame& Frame::operator=(const Frame& other) {
    if (this == &other) return *this;
    channel = other.channel;
    size = other.size;
    stored_check = other.stored_check;
    size_ok = other.size_ok;
    check_ok = other.check_ok;
    time_us = other.time_us;
    raw = other.raw;
    // The payload must point into this frame's own raw copy at offset 3, not into other's raw, or
    // it would dangle once other is gone.
    payload = other.payload.empty() ? FramePayload() : FramePayload(raw.data() + 3, other.payload.size());
    return *this;
}

bool Frame::is_meta(MetaType type, uint8_t channel_id) const {
    return valid() && channel == kMetaChannel && payload.size() == 2 && payload[0] == static_cast<uint8_t>(type) &&
           payload[1] == channel_id;
}

std::string Frame::describe() const {
    char text[96];
    // A bad check is noted only when the size is ok, because decode forces check_ok false for an
    // oversized frame.
    snprintf(text, sizeof text, "frame channel %u size %u check 0x%04X%s%s", channel, size, stored_check,
             size_ok ? "" : " (size too large)", size_ok && !check_ok ? " (bad check)" : "");
    return text;
}

Frame decode(const uint8_t* bytes) {
    Frame frame;
    decode(bytes, &frame);
    return frame;
}

void decode(const uint8_t* bytes, Frame* into) {
    Frame& frame = *into;
    // Raw is copied first so that the payload view below points into the frame's own bytes;
    // time_us is left as it was.
    std::copy(bytes, bytes + kFrameBytes, frame.raw.begin());
    frame.channel = bytes[0];
    frame.size = get_le16(bytes + 1);
    frame.stored_check = get_le16(bytes + kCheckOffset);
    frame.size_ok = frame.size <= kPayloadMax;
    if (frame.size_ok) {
        // The check covers the channel byte, the two size bytes and exactly size payload bytes.
        frame.check_ok = crc16(bytes, 3 + size_t{frame.size}) == frame.stored_check;
        frame.payload = FramePayload(frame.raw.data() + 3, frame.size);
    } else {
        // Both fields are cleared so that a reused Frame keeps nothing of a frame decoded into it
        // before.
        frame.check_ok = false;
        frame.payload = FramePayload();
    }
}

const FrameBytes& FrameEncoder::encode(uint8_t channel, const uint8_t* data, size_t size) {
    // Longer data is cut to 1019 bytes and the size field says so. The area after the new payload
    // keeps earlier frames' bytes, but only 3 + taken bytes enter the check.
    const size_t taken = std::min(size, kPayloadMax);
    buffer_[0] = channel;
    put_le16(&buffer_[1], static_cast<uint16_t>(taken));
    if (taken > 0) std::copy(data, data + taken, buffer_.begin() + 3);
    put_le16(&buffer_[kCheckOffset], crc16(buffer_.data(), 3 + taken));
    return buffer_;
}

const FrameBytes& FrameEncoder::channel_ready(uint8_t channel_id) {
    const uint8_t payload[2] = {static_cast<uint8_t>(MetaType::ChannelReady), channel_id};
    return encode(kMetaChannel, payload, sizeof payload);
}

const FrameBytes& FrameEncoder::heartbeat() {
    const uint8_t payload[2] = {static_cast<uint8_t>(MetaType::Heartbeat), 0};
    return encode(kMetaChannel, payload, sizeof payload);
}

FrameBytes raw_frame(uint8_t channel, uint16_t size, const std::vector<uint8_t>& payload, uint16_t check) {
    FrameBytes bytes{};
    bytes[0] = channel;
    put_le16(&bytes[1], size);
    // The size field is written as given, unchecked against the payload; the array starts zeroed,
    // so the area after the payload is zero.
    std::copy_n(payload.begin(), std::min(payload.size(), kPayloadMax), bytes.begin() + 3);
    put_le16(&bytes[kCheckOffset], check);
    return bytes;
}

uint16_t frame_check(uint8_t channel, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> covered{channel, static_cast<uint8_t>(payload.size() & 0xFF),
                                 static_cast<uint8_t>(payload.size() >> 8)};
    covered.insert(covered.end(), payload.begin(), payload.end());
    return crc16(covered.data(), covered.size());
}

}  // namespace sim::mainproc
