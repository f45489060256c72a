// The main processor's side of Wi-Fi on link channels 1 and 2, on top of its link
// stand-in (main_processor.h), with code of its own.
//
// Channel 1 carries 100-byte requests to the chip (type, network name in 34 bytes,
// passphrase in 64, security mode) and 1016-byte responses from it (type, status, two
// zero bytes, then a body by type: the MAC address for Init, 28 scan entries of 36 bytes
// and their count at 1012 for Scan, the backend information for the type-4 push).
// Channel 2 carries whole Ethernet frames both ways; a frame from the chip longer than
// one link payload comes as consecutive link frames, which this side puts back together
// (by the IPv4 total length, or by a piece shorter than a full payload).
//
// All calls are made on the simulated CPU with the run token held; the waits only from
// a task.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kWifiControlChannel = 1;
constexpr uint8_t kWifiDataChannel = 2;
constexpr size_t kWifiRequestBytes = 100;
constexpr size_t kWifiResponseBytes = 1016;

struct WifiScanEntry {
    std::string ssid;
    uint8_t security = 0;
    uint8_t rssi = 0;
};

// One response from the chip, read off its bytes.
struct WifiReply {
    uint8_t type = 0;
    uint8_t status = 0;
    std::vector<uint8_t> bytes;  // all of the payload as received
    uint64_t time_us = 0;

    std::array<uint8_t, 6> mac() const;      // Init
    std::vector<WifiScanEntry> scan() const;  // Scan: the first `count` entries
    uint8_t scan_count() const;
    uint8_t info_state() const;  // BackendInfo
    std::array<uint8_t, 6> info_bssid() const;
    int32_t info_rssi() const;
    uint16_t info_channel() const;
};

class WifiClient {
public:
    // Its waits sleep until a frame comes or their time runs out (MainProcessor::wait_frames).
    explicit WifiClient(MainProcessor& peer) : peer_(peer) {}
    WifiClient(const WifiClient&) = delete;
    WifiClient& operator=(const WifiClient&) = delete;

    // ChannelReady(1) and ChannelReady(2) from this side.
    void announce();

    // ---- Requests
    void init() { request(0); }
    void scan() { request(1); }
    void connect(const std::string& ssid, const std::string& passphrase, uint8_t security);
    void disconnect() { request(3); }
    void request(uint8_t type);
    // A channel-1 payload of any bytes (faults).
    void send_control(const std::vector<uint8_t>& payload) { peer_.send_frame(kWifiControlChannel, payload); }
    // One Ethernet frame on channel 2 (at most one link payload).
    void send_frame(const std::vector<uint8_t>& frame) { peer_.send_frame(kWifiDataChannel, frame); }

    // ---- Receiving
    // Reads the frames that came in since the last call.
    void poll();
    const std::vector<WifiReply>& replies() const { return replies_; }
    // Whole frames from channel 2, put back together, in order.
    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    // The link frames of channel 2 as they came (sizes of the pieces).
    const std::vector<size_t>& data_piece_sizes() const { return piece_sizes_; }
    // Channel-1 payloads that were not 1016 bytes.
    size_t bad_replies() const { return bad_replies_; }
    bool chip_announced(uint8_t channel) const { return channel < 16 && announced_[channel]; }

    // Task only: the next reply (after those already handed out) that `match` accepts,
    // waiting up to `timeout_ms` of simulated time.
    std::optional<WifiReply> wait_reply(uint32_t timeout_ms,
                                        const std::function<bool(const WifiReply&)>& match = nullptr);
    // Until `count` whole frames have come on channel 2.
    bool wait_frames(size_t count, uint32_t timeout_ms);
    bool wait_announced(uint8_t channel, uint32_t timeout_ms);
    // Called for each reply and each whole frame as poll() reads them.
    std::function<void(const WifiReply&)> on_reply;
    std::function<void(const std::vector<uint8_t>&)> on_frame;

private:
    void data_piece(const std::vector<uint8_t>& piece);
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);

    MainProcessor& peer_;
    size_t cursor_ = 0;
    size_t reply_cursor_ = 0;
    std::vector<WifiReply> replies_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<uint8_t> pending_;
    std::vector<size_t> piece_sizes_;
    size_t bad_replies_ = 0;
    bool announced_[16] = {};
};

}  // namespace sim::mainproc
