/*
 * Builds the 538-byte channel-8 payloads sent to the chip and reads the chip's replies out of the
 * peer's FrameList. poll() walks the peer's frames by number from cursor_; it turns channel-8
 * frames of the right size into messages_ and notes the chip's ChannelReady for channel 8. The
 * waits call poll() each tick, or through the peer's frame wait. next_match hands messages out in
 * order from message_cursor_, each at most once.
 */
#include "mainproc/matter_client.h"

#include <cstring>

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "task.h"

namespace sim::mainproc {

namespace {

constexpr size_t kVersionOffset = 2;
constexpr size_t kVersionTextOffset = 3;
constexpr size_t kVersionTextField = 20;
constexpr size_t kDeclarationOffset = 24;
constexpr size_t kDeclarationField = 512;
constexpr size_t kDeclarationLengthOffset = 536;
constexpr size_t kQrOffset = 2;
constexpr size_t kQrField = 256;
constexpr size_t kManualOffset = 258;
constexpr size_t kManualField = 27;

std::string text_at(const std::vector<uint8_t>& bytes, size_t offset, size_t field) {
    // strnlen stops at the field's end, so an unterminated field gives all of its bytes. offset
    // plus field must fit in bytes, which holds for 538-byte messages (the manual code ends at
    // 284).
    const char* start = reinterpret_cast<const char*>(&bytes[offset]);
    return std::string(start, strnlen(start, field));
}

}  // namespace

std::string MatterMessage::qr_code() const { return text_at(bytes, kQrOffset, kQrField); }
std::string MatterMessage::manual_code() const { return text_at(bytes, kManualOffset, kManualField); }

std::string MatterMessage::describe() const {
    // Indexed by value(); the bound check below keeps other values off the array and shows them as
    // "?".
    static const char* const statuses[] = {"never started", "started", "complete", "failed"};
    switch (static_cast<MatterType>(type)) {
        case MatterType::BackendReady:
            return "backend ready";
        case MatterType::SwitchState:
            return value() == 2 ? "switch on" : value() == 1 ? "switch off" : "switch unknown";
        case MatterType::PairingCodes:
            return "pairing codes " + qr_code() + " " + manual_code();
        case MatterType::CommissionStatus:
            return std::string("commissioning ") + (value() < 4 ? statuses[value()] : "?");
        case MatterType::FabricCountUpdate:
            return "fabrics " + std::to_string(value());
        default:
            return "type " + std::to_string(type);
    }
}

void MatterClient::initialize(uint8_t hardware_version, const std::string& hardware_version_text,
                              const std::vector<uint8_t>& declaration, std::optional<uint16_t> cd_length) {
    // Starting from all zeros leaves byte 1 reserved and NUL-terminates a text shorter than 20
    // bytes. A longer text is cut to 20, and byte 23 stays zero.
    std::vector<uint8_t> payload(kMatterFrameBytes, 0);
    payload[0] = static_cast<uint8_t>(MatterType::Initialization);
    payload[kVersionOffset] = hardware_version;
    std::memcpy(&payload[kVersionTextOffset], hardware_version_text.data(),
                hardware_version_text.size() < kVersionTextField ? hardware_version_text.size() : kVersionTextField);
    // A declaration over 512 bytes is cut, but unless cd_length is given the length field still
    // carries its size. For 600 bytes, 512 are copied, and bytes 536 and 537 hold 0x58 and 0x02.
    const size_t copied = declaration.size() < kDeclarationField ? declaration.size() : kDeclarationField;
    if (copied) std::memcpy(&payload[kDeclarationOffset], declaration.data(), copied);
    const uint16_t length = cd_length ? *cd_length : static_cast<uint16_t>(declaration.size());
    payload[kDeclarationLengthOffset] = static_cast<uint8_t>(length);
    payload[kDeclarationLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
    send_raw(payload);
}

void MatterClient::send_type(uint8_t type, uint8_t value) {
    std::vector<uint8_t> payload(kMatterFrameBytes, 0);
    payload[0] = type;
    // The value goes in byte 2, the first body byte; byte 1 stays zero.
    payload[2] = value;
    send_raw(payload);
}

void MatterClient::poll() {
    const FrameList& all = peer_.frames();
    // Frames are read by number, so those from cursor_ on must still be kept by the peer.
    while (cursor_ < all.size()) {
        const Frame& frame = all[cursor_++];
        // Frames whose valid() is false are skipped without being counted.
        if (!frame.valid()) continue;
        if (frame.is_meta(MetaType::ChannelReady, kMatterChannel)) {
            chip_announced_ = true;
            continue;
        }
        if (frame.channel != kMatterChannel) continue;
        // Channel-8 frames of the wrong size are counted in bad_messages_ and not kept.
        if (frame.payload.size() != kMatterFrameBytes) {
            ++bad_messages_;
            continue;
        }
        MatterMessage& message = messages_.emplace_back();
        message.type = frame.payload[0];
        message.bytes.assign(frame.payload.begin(), frame.payload.end());
        message.time_us = frame.time_us;
        if (on_message) on_message(messages_.back());
    }
}

std::vector<uint8_t> MatterClient::types() const {
    std::vector<uint8_t> all;
    for (const MatterMessage& m : messages_) all.push_back(m.type);
    return all;
}

std::optional<uint8_t> MatterClient::last(MatterType type) const {
    // Searches newest first, so the latest report of the type wins; the result is its byte 2.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->type == static_cast<uint8_t>(type)) return it->value();
    }
    return std::nullopt;
}

bool MatterClient::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    // Each round polls before checking done, so a round sees frames that came during the sleep.
    // done is checked before the deadline, so a timeout of 0 still looks once.
    const uint64_t deadline = sim::cpu::now_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        poll();
        if (done()) return true;
        if (sim::cpu::now_us() >= deadline) return false;
        vTaskDelay(1);
    }
}

std::optional<MatterMessage> MatterClient::wait_message(uint32_t timeout_ms,
                                                        const std::function<bool(const MatterMessage&)>& match) {
    std::optional<MatterMessage> found;
    wait(timeout_ms, [&] { return next_match(match, &found); });
    return found;
}

std::optional<MatterMessage> MatterClient::wait_message_frames(uint32_t timeout_ms,
                                                               const std::function<bool(const MatterMessage&)>& match) {
    std::optional<MatterMessage> found;
    // The peer runs poll and then next_match as one check, waking at its frames rather than every
    // tick.
    peer_.wait_frames(timeout_ms, [this] { poll(); }, [&] { return next_match(match, &found); });
    return found;
}

bool MatterClient::next_match(const std::function<bool(const MatterMessage&)>& match,
                              std::optional<MatterMessage>* found) {
    // message_cursor_ also advances past refused messages, so no later wait hands them out. A null
    // match accepts the first message.
    while (message_cursor_ < messages_.size()) {
        const MatterMessage& message = messages_[message_cursor_++];
        if (!match || match(message)) {
            *found = message;
            return true;
        }
    }
    return false;
}

void MatterClient::forget_received() {
    // All cursors return to 0 together, in step with the peer's frame numbers restarting at 0.
    // bad_messages_ and chip_announced_ keep their values.
    peer_.forget_frames();
    cursor_ = 0;
    messages_.clear();
    message_cursor_ = 0;
}

bool MatterClient::wait_announced(uint32_t timeout_ms) {
    // Polls each tick until poll has seen the chip's ChannelReady for channel 8.
    return wait(timeout_ms, [&] { return chip_announced_; });
}

}  // namespace sim::mainproc
