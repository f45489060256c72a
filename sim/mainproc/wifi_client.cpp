/*
 * Builds the channel-1 Wi-Fi requests and reads the chip's fixed-size responses into WifiReply
 * objects, whose accessors pick fields at fixed offsets. It also rebuilds Ethernet frames from the
 * pieces that come on channel 2. poll() walks the peer's frame list from cursor_: it records the
 * chip's channel announcements, stores each reply and feeds channel-2 payloads to data_piece().
 * data_piece() holds a partial frame in pending_ until it is whole. The waits run poll() through
 * the peer's wait_frames, and wait_reply hands out each stored reply at most once through
 * reply_cursor_.
 */
#include "mainproc/wifi_client.h"

#include <cstring>

namespace sim::mainproc {

namespace {

// Request layout: type at 0, a 34-byte SSID field from 1, a 64-byte passphrase from 35 (1 + 34),
// and security at 99 (35 + 64), the last of 100 bytes.
constexpr size_t kSsidOffset = 1;
constexpr size_t kSsidField = 34;
constexpr size_t kPassOffset = 35;
constexpr size_t kPassField = 64;
constexpr size_t kSecurityOffset = 99;
// Scan entries follow the four-byte reply header; 28 entries of 36 bytes end at 4 + 28 * 36 =
// 1012, where the count byte sits.
constexpr size_t kScanEntryOffset = 4;
constexpr size_t kScanEntryBytes = 36;
constexpr size_t kScanCountOffset = 1012;
// The IPv4 total length sits at bytes 16 and 17, just after this header and the IPv4 version and
// type-of-service bytes.
constexpr size_t kEthernetHeader = 14;

// Little-endian: bytes 0x06, 0x00 read as 6.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::array<uint8_t, 6> WifiReply::mac() const {
    std::array<uint8_t, 6> mac{};
    // The MAC follows the four header bytes. poll() stores only 1016-byte replies, so these fixed
    // offsets stay inside the payload.
    std::memcpy(mac.data(), &bytes[4], 6);
    return mac;
}

uint8_t WifiReply::scan_count() const { return bytes[kScanCountOffset]; }

std::vector<WifiScanEntry> WifiReply::scan() const {
    std::vector<WifiScanEntry> entries;
    // The count is capped at the 28 slots that fit before offset 1012, so a count byte of 200
    // still yields 28 entries.
    const size_t count = scan_count() < 28 ? scan_count() : 28;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = &bytes[kScanEntryOffset + kScanEntryBytes * i];
        WifiScanEntry e;
        // strnlen bounds the name at its 34-byte field, so a name with no zero byte takes all 34
        // bytes. Security and RSSI sit in the entry's last two bytes.
        e.ssid.assign(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), kSsidField));
        e.security = entry[34];
        e.rssi = entry[35];
        entries.push_back(e);
    }
    return entries;
}

uint8_t WifiReply::info_state() const { return bytes[4]; }

std::array<uint8_t, 6> WifiReply::info_bssid() const {
    std::array<uint8_t, 6> bssid{};
    std::memcpy(bssid.data(), &bytes[5], 6);
    return bssid;
}

int32_t WifiReply::info_rssi() const {
    uint32_t value = 0;
    // Assembles bytes 12 to 15 little-endian and reinterprets the result as signed: C4 FF FF FF
    // gives 0xFFFFFFC4, which is -60.
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes[12 + i]} << (8 * i);
    return static_cast<int32_t>(value);
}

uint16_t WifiReply::info_channel() const { return le16(bytes, 16); }

void WifiClient::announce() {
    peer_.announce(kWifiControlChannel);
    peer_.announce(kWifiDataChannel);
}

void WifiClient::request(uint8_t type) {
    // Every request is the full 100 bytes, zero except for its type.
    std::vector<uint8_t> payload(kWifiRequestBytes, 0);
    payload[0] = type;
    send_control(payload);
}

void WifiClient::connect(const std::string& ssid, const std::string& passphrase, uint8_t security) {
    std::vector<uint8_t> payload(kWifiRequestBytes, 0);
    payload[0] = 2;
    // The SSID copy stops at 33 bytes, so its field always keeps a zero last byte. The passphrase
    // may fill all 64 bytes with no terminator.
    std::memcpy(&payload[kSsidOffset], ssid.data(), ssid.size() < kSsidField - 1 ? ssid.size() : kSsidField - 1);
    std::memcpy(&payload[kPassOffset], passphrase.data(), passphrase.size() < kPassField ? passphrase.size() : kPassField);
    payload[kSecurityOffset] = security;
    send_control(payload);
}

void WifiClient::poll() {
    const FrameList& all = peer_.frames();
    while (cursor_ < all.size()) {
        const Frame& frame = all[cursor_++];
        if (!frame.valid()) continue;
        // A two-byte meta frame whose first byte is 0 names an announced channel. Only channels
        // below 16 fit announced_, and other meta frames fall through to the channel checks below.
        if (frame.channel == kMetaChannel && frame.size == 2 && frame.payload[0] == 0 && frame.payload[1] < 16) {
            announced_[frame.payload[1]] = true;
            continue;
        }
        if (frame.channel == kWifiControlChannel) {
            // Replies of any other size are counted and dropped, so the WifiReply accessors can
            // index up to byte 1015.
            if (frame.payload.size() != kWifiResponseBytes) {
                ++bad_replies_;
                continue;
            }
            WifiReply reply;
            reply.type = frame.payload[0];
            reply.status = frame.payload[1];
            reply.bytes = frame.payload;
            reply.time_us = frame.time_us;
            replies_.push_back(reply);
            // The handler receives the stored copy, which stays in replies_ after the call.
            if (on_reply) on_reply(replies_.back());
        } else if (frame.channel == kWifiDataChannel) {
            // Each piece's size is kept as it came, before reassembly, so tests can see how a
            // frame was split.
            piece_sizes_.push_back(frame.payload.size());
            data_piece(frame.payload);
        }
    }
}

void WifiClient::data_piece(const std::vector<uint8_t>& piece) {
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    // By default, a piece shorter than a full link payload ends the frame, and a full-size piece
    // means more follows.
    bool complete = piece.size() < kPayloadMax;
    // For IPv4 (EtherType 0x0800), the frame's length from the header overrides the piece-size
    // rule. A total length of 1500 expects 14 + 1500 = 1514 bytes, and pieces are gathered until
    // pending_ reaches that, whatever their sizes.
    if (pending_.size() >= kEthernetHeader + 4 && pending_[12] == 0x08 && pending_[13] == 0x00) {
        // IPv4: the header's total length says how long the frame is (at least 60).
        size_t expected = kEthernetHeader + (size_t{pending_[16]} << 8 | pending_[17]);
        // Short IPv4 frames are padded to Ethernet's 60-byte minimum, so a total length of 20 (34
        // bytes) still waits for 60.
        if (expected < 60) expected = 60;
        complete = pending_.size() >= expected;
    }
    if (!complete) return;
    // The whole buffer becomes the frame, including any bytes past the expected length, and
    // pending_ starts empty for the next frame.
    frames_.push_back(pending_);
    pending_.clear();
    if (on_frame) on_frame(frames_.back());
}

bool WifiClient::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    return peer_.wait_frames(timeout_ms, [this] { poll(); }, done);
}

std::optional<WifiReply> WifiClient::wait_reply(uint32_t timeout_ms,
                                                const std::function<bool(const WifiReply&)>& match) {
    std::optional<WifiReply> found;
    // Replies are taken from reply_cursor_ on, and ones that `match` rejects are used up as well,
    // so a later call never sees them. With no match in time, found stays empty.
    wait(timeout_ms, [&] {
        while (reply_cursor_ < replies_.size()) {
            const WifiReply& reply = replies_[reply_cursor_++];
            if (!match || match(reply)) {
                found = reply;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool WifiClient::wait_frames(size_t count, uint32_t timeout_ms) {
    // frames_ counts from construction, so the count is a total, not a count of new frames.
    return wait(timeout_ms, [&] { return frames_.size() >= count; });
}

bool WifiClient::wait_announced(uint8_t channel, uint32_t timeout_ms) {
    return wait(timeout_ms, [&] { return chip_announced(channel); });
}

}  // namespace sim::mainproc
