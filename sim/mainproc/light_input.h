// The main processor's side of the status light (link channel 3) and of the input
// events (link channel 0), on top of its link stand-in (main_processor.h), with code of
// its own.
//
// Channel 3, main processor to chip, no reply: 6-byte commands {id, argument, colour}:
// id 0 runs a preset (argument 0 Off, 1 StaticColor, 2 Fade, 3 RainbowGradient,
// 4 Blink) in a colour given as the little-endian word 0xAARRGGBB; id 1 sets the
// brightness (argument 0 to 100 percent, the colour bytes unused).
// Channel 0, chip to main processor: 4-byte events {device, reserved, data}: device 0
// a button (data: button 0 Ok, 1 Back, 2 Start; action 0 Press, 1 Release), 1 the mode
// switch (data: position 0 Kova, 1 Status, 2 Off, 3 Apps, 4 Settings), 2 the encoder
// (data: a signed 16-bit little-endian delta). The main processor announces channel 0
// to receive them.
//
// All calls are made on the simulated CPU with the run token held; wait() only from a
// task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kInputChannel = 0;
constexpr uint8_t kLightChannel = 3;

// One input event from the chip.
struct InputEvent {
    uint8_t device = 0;
    uint8_t data[2] = {};
    uint64_t time_us = 0;

    int16_t delta() const { return static_cast<int16_t>(data[0] | (data[1] << 8)); }
    // "button start press", "switch apps", "encoder -4"; "device N" for another device.
    std::string describe() const;
};

class LightInputPeer {
public:
    explicit LightInputPeer(MainProcessor& peer) : peer_(peer) {}

    // ---- Channel 3
    void run_preset(uint8_t preset, uint32_t color_word);
    void set_brightness(uint8_t percent);
    // Any payload on channel 3 (faults).
    void send_light_payload(const std::vector<uint8_t>& payload) { peer_.send_frame(kLightChannel, payload); }
    // The chip announced channel 3: it takes light commands.
    bool light_announced() const { return light_announced_; }

    // ---- Channel 0
    // ChannelReady(0) from this side: the chip may now send input events.
    void announce_input() { peer_.announce(kInputChannel); }
    bool input_announced() const { return input_announced_; }
    // Reads the frames that came in since the last call and calls on_event for each
    // input event.
    void poll();
    std::function<void(const InputEvent&)> on_event;
    const std::vector<InputEvent>& events() const { return events_; }
    // Channel-0 payloads that are not 4 bytes.
    size_t bad_events() const { return bad_events_; }

    // Task only: polls every tick until `done` or `timeout_ms` of simulated time passed.
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);

private:
    MainProcessor& peer_;
    size_t cursor_ = 0;
    bool light_announced_ = false;
    bool input_announced_ = false;
    std::vector<InputEvent> events_;
    size_t bad_events_ = 0;
};

}  // namespace sim::mainproc
