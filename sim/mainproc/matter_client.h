// The main processor's side of Matter on link channel 8, on top of its link stand-in
// (main_processor.h), with code of its own.
//
// Every message, both ways, is 538 bytes: byte 0 the type, byte 1 reserved, then the
// body. To the chip: 0 Initialization {2 hardware version number, 3..22 its text
// (NUL-terminated), 24..535 the certification declaration, 536..537 its length (16-bit
// little-endian)}, 2 SwitchState {2: 0 unknown, 1 off, 2 on}, 3 SwitchStartupMode {2: 0 off,
// 1 on, 2 toggle, 3 last}, 4 Reset, 5 Commission. From the chip: 1 BackendReady,
// 2 SwitchState, 6 PairingCodes {2..257 the QR-code text, 258..284 the manual code, both
// NUL-terminated}, 7 CommissionStatus {2: 1 started, 2 complete, 3 failed},
// 8 FabricCountUpdate {2: the count}.
//
// All calls are made on the simulated CPU with the run token held; the waits only from a
// task.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kMatterChannel = 8;
constexpr size_t kMatterFrameBytes = 538;

enum class MatterType : uint8_t {
    Initialization = 0,
    BackendReady = 1,
    SwitchState = 2,
    SwitchStartupMode = 3,
    Reset = 4,
    Commission = 5,
    PairingCodes = 6,
    CommissionStatus = 7,
    FabricCountUpdate = 8,
};

// One message from the chip.
struct MatterMessage {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;  // all 538
    uint64_t time_us = 0;

    uint8_t value() const { return bytes[2]; }  // SwitchState, CommissionStatus, FabricCountUpdate
    std::string qr_code() const;
    std::string manual_code() const;
    // "switch on", "fabrics 1", "commissioning started", "pairing codes MT:... 3497-011-2332", ...
    std::string describe() const;
};

class MatterClient {
public:
    explicit MatterClient(MainProcessor& peer) : peer_(peer) {}

    // ChannelReady(8) from this side: the chip may now send on it.
    void announce() { peer_.announce(kMatterChannel); }

    // ---- To the chip
    // The hardware version and certification declaration; `cd_length` is the length field
    // as sent (the declaration's size when not given).
    void initialize(uint8_t hardware_version, const std::string& hardware_version_text,
                    const std::vector<uint8_t>& declaration, std::optional<uint16_t> cd_length = std::nullopt);
    void switch_state(uint8_t state) { send(MatterType::SwitchState, state); }
    void startup_mode(uint8_t mode) { send(MatterType::SwitchStartupMode, mode); }
    void reset() { send(MatterType::Reset, 0); }
    void commission() { send(MatterType::Commission, 0); }
    // A frame of a type and a body byte (any type, faults included).
    void send(MatterType type, uint8_t value) { send_type(static_cast<uint8_t>(type), value); }
    void send_type(uint8_t type, uint8_t value);
    // Any payload on channel 8 (faults).
    void send_raw(const std::vector<uint8_t>& payload) { peer_.send_frame(kMatterChannel, payload); }

    // ---- From the chip
    // Reads the frames that came since the last call.
    void poll();
    const std::vector<MatterMessage>& messages() const { return messages_; }
    std::vector<uint8_t> types() const;
    // Channel-8 payloads that were not 538 bytes.
    size_t bad_messages() const { return bad_messages_; }
    bool chip_announced() const { return chip_announced_; }
    // What the chip last reported (nothing yet: nullopt).
    std::optional<uint8_t> switch_state() const { return last(MatterType::SwitchState); }
    std::optional<uint8_t> fabric_count() const { return last(MatterType::FabricCountUpdate); }
    std::optional<uint8_t> commission_status() const { return last(MatterType::CommissionStatus); }
    // Called for each message as poll() reads it.
    std::function<void(const MatterMessage&)> on_message;

    // Task only: the next message (after those already handed out) that `match` accepts,
    // within `timeout_ms` of simulated time.
    std::optional<MatterMessage> wait_message(uint32_t timeout_ms,
                                              const std::function<bool(const MatterMessage&)>& match = nullptr);
    std::optional<MatterMessage> wait_type(MatterType type, uint32_t timeout_ms) {
        return wait_message(timeout_ms, [type](const MatterMessage& m) { return m.type == static_cast<uint8_t>(type); });
    }
    bool wait_announced(uint32_t timeout_ms);
    // Task only: as wait_message(), waking at the chip's frames instead of every tick.
    std::optional<MatterMessage> wait_message_frames(uint32_t timeout_ms,
                                                     const std::function<bool(const MatterMessage&)>& match);
    // Drops what was received so far, the peer's frames with it, for a long run that has
    // read it (no other client may read the peer's frames). The next message waited for
    // is one received from now on.
    void forget_received();

private:
    std::optional<uint8_t> last(MatterType type) const;
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);
    // The next message not yet handed out that `match` accepts (all when null), if any.
    bool next_match(const std::function<bool(const MatterMessage&)>& match, std::optional<MatterMessage>* found);

    MainProcessor& peer_;
    size_t cursor_ = 0;
    size_t message_cursor_ = 0;
    std::vector<MatterMessage> messages_;
    size_t bad_messages_ = 0;
    bool chip_announced_ = false;
};

}  // namespace sim::mainproc
