/*
 * Sends the main processor's light commands as six-byte payloads and reads its input traffic. poll
 * reads each new frame once, notes announcements of both channels and turns four-byte input frames
 * into InputEvents; wait repeats poll until a condition holds.
 */
#include "mainproc/light_input.h"

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "task.h"

namespace sim::mainproc {

std::string InputEvent::describe() const {
    static const char* const buttons[] = {"ok", "back", "start"};
    static const char* const actions[] = {"press", "release"};
    static const char* const positions[] = {"kova", "status", "off", "apps", "settings"};
    switch (device) {
        case 0:
            // Button and action indices past the name tables print as numbers.
            return std::string("button ") + (data[0] < 3 ? buttons[data[0]] : std::to_string(data[0]).c_str()) + " " +
                   (data[1] < 2 ? actions[data[1]] : std::to_string(data[1]).c_str());
        case 1:
            return std::string("switch ") + (data[0] < 5 ? positions[data[0]] : std::to_string(data[0]).c_str());
        case 2:
            return "encoder " + std::to_string(delta());
        default:
            return "device " + std::to_string(device);
    }
}

void LightInputPeer::run_preset(uint8_t preset, uint32_t color_word) {
    // The payload is {0, preset, color little-endian}; for example, 0x00FF8000 goes out as 00 80
    // FF 00.
    send_light_payload({0, preset, static_cast<uint8_t>(color_word), static_cast<uint8_t>(color_word >> 8),
                        static_cast<uint8_t>(color_word >> 16), static_cast<uint8_t>(color_word >> 24)});
}

void LightInputPeer::set_brightness(uint8_t percent) { send_light_payload({1, percent, 0, 0, 0, 0}); }

void LightInputPeer::poll() {
    const FrameList& frames = peer_.frames();
    while (cursor_ < frames.size()) {
        const Frame& frame = frames[cursor_++];
        // Invalid frames are skipped first, so they count neither as announcements nor as bad
        // events.
        if (!frame.valid()) continue;
        if (frame.is_meta(MetaType::ChannelReady, kLightChannel)) light_announced_ = true;
        if (frame.is_meta(MetaType::ChannelReady, kInputChannel)) input_announced_ = true;
        if (frame.channel != kInputChannel) continue;
        if (frame.payload.size() != 4) {
            ++bad_events_;
            continue;
        }
        InputEvent event;
        event.device = frame.payload[0];
        // Payload byte 1 is not kept.
        event.data[0] = frame.payload[2];
        event.data[1] = frame.payload[3];
        event.time_us = frame.time_us;
        events_.push_back(event);
        // The callback runs after the push, so events_ already holds the event it is given.
        if (on_event) on_event(event);
    }
}

bool LightInputPeer::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    return poll_until(timeout_ms, [this] { poll(); }, done);
}

}  // namespace sim::mainproc
