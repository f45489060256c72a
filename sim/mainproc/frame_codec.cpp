#include "mainproc/frame_codec.h"

#include <algorithm>
#include <cstdio>

namespace sim::mainproc {

uint16_t crc16(const uint8_t* data, size_t size) {
    constexpr uint16_t kPolynomial = 0x0007;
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

bool Frame::is_meta(MetaType type, uint8_t channel_id) const {
    return valid() && channel == kMetaChannel && payload.size() == 2 && payload[0] == static_cast<uint8_t>(type) &&
           payload[1] == channel_id;
}

std::string Frame::describe() const {
    char text[96];
    snprintf(text, sizeof text, "frame channel %u size %u check 0x%04X%s%s", channel, size, stored_check,
             size_ok ? "" : " (size too large)", size_ok && !check_ok ? " (bad check)" : "");
    return text;
}

Frame decode(const uint8_t* bytes) {
    Frame frame;
    std::copy(bytes, bytes + kFrameBytes, frame.raw.begin());
    frame.channel = bytes[0];
    frame.size = get_le16(bytes + 1);
    frame.stored_check = get_le16(bytes + kCheckOffset);
    frame.size_ok = frame.size <= kPayloadMax;
    if (frame.size_ok) {
        frame.check_ok = crc16(bytes, 3 + size_t{frame.size}) == frame.stored_check;
        frame.payload.assign(bytes + 3, bytes + 3 + frame.size);
    }
    return frame;
}

const FrameBytes& FrameEncoder::encode(uint8_t channel, const uint8_t* data, size_t size) {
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
