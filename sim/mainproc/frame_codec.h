// The main processor's own codec of the inter-chip link frame. It is written apart from
// the firmware's link (it shares no code with it), so a fault in one side's reading of
// the format shows up as a disagreement on the wire instead of being mirrored.
//
// A frame is 1024 bytes: the channel byte, the payload size (16 bits, little-endian, at
// most 1019), the payload area of 1019 bytes and the CRC-16 (polynomial 0x0007, initial
// value 0, most significant bit first, no reflection, no final XOR) over the channel
// byte, the size and the payload, stored little-endian in the last two bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::mainproc {

constexpr size_t kFrameBytes = 1024;
constexpr size_t kPayloadMax = 1019;
constexpr size_t kCheckOffset = 1022;
constexpr uint8_t kChannelCount = 11;  // service channels 0 to 10
constexpr uint8_t kMetaChannel = 11;

enum class MetaType : uint8_t { ChannelReady = 0, Heartbeat = 1 };

using FrameBytes = std::array<uint8_t, kFrameBytes>;

// CRC-16, eight bytes at a time from tables.
uint16_t crc16(const uint8_t* data, size_t size);
// The same, computed bit by bit (what the table is built from).
uint16_t crc16_bitwise(const uint8_t* data, size_t size);

// A frame's payload: its bytes where they lie in the frame's raw bytes (a frame kept is
// kept once), read as a byte vector.
class FramePayload {
public:
    FramePayload() = default;
    FramePayload(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(begin(), end()); }
    operator std::vector<uint8_t>() const { return bytes(); }
    friend bool operator==(const FramePayload& a, const std::vector<uint8_t>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const FramePayload& a, const FramePayload& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    // For test failures: the bytes in hex.
    friend void PrintTo(const FramePayload& payload, std::ostream* out);

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A frame as this side reads it off the wire.
struct Frame {
    uint8_t channel = 0;
    uint16_t size = 0;          // the size field as received
    uint16_t stored_check = 0;  // the check field as received
    bool size_ok = false;       // size at most 1019
    bool check_ok = false;      // the check matches (false when the size is not ok)
    FramePayload payload;       // `size` bytes of `raw` when size_ok, else empty
    uint64_t time_us = 0;       // when its last byte arrived
    FrameBytes raw{};           // the bytes as received

    Frame() = default;
    // A copy's payload lies in the copy's own raw bytes.
    Frame(const Frame& other) { *this = other; }
    Frame& operator=(const Frame& other);

    bool valid() const { return size_ok && check_ok; }
    // A valid meta frame {type, channel_id}: the announced channel, 0 in a heartbeat.
    bool is_meta(MetaType type, uint8_t channel_id = 0) const;
    std::string describe() const;
};

Frame decode(const uint8_t* bytes);  // exactly kFrameBytes bytes
// The same into `frame` (all but its time), whatever it held.
void decode(const uint8_t* bytes, Frame* frame);

// Builds frames the way a sender with one persistent buffer does: the payload area after
// the new payload keeps what earlier frames left there.
class FrameEncoder {
public:
    // Takes at most 1019 bytes of `data`.
    const FrameBytes& encode(uint8_t channel, const uint8_t* data, size_t size);
    const FrameBytes& encode(uint8_t channel, const std::vector<uint8_t>& data) {
        return encode(channel, data.data(), data.size());
    }
    const FrameBytes& channel_ready(uint8_t channel_id);
    const FrameBytes& heartbeat();

private:
    FrameBytes buffer_{};
};

// A frame with any header and check, for faults: the channel byte, the size field and the
// check field as given, `payload` at the start of the payload area, zeros after it.
FrameBytes raw_frame(uint8_t channel, uint16_t size, const std::vector<uint8_t>& payload, uint16_t check);
// The check a frame with this header and payload must carry.
uint16_t frame_check(uint8_t channel, const std::vector<uint8_t>& payload);

}  // namespace sim::mainproc
