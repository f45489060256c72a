// The world of the Wi-Fi fuzz targets: a link stand-in on which the main processor has
// announced channels 1 and 2 and whose transmit side takes every frame at once, the
// network stack, the Wi-Fi service with the SDK stand-in and the network processor
// model, and an air with one open access point and a host on its network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "intercom/intercom_i.h"

namespace fuzz::wifi {

struct ChipOutput {
    std::vector<std::vector<uint8_t>> control;  // channel-1 payloads, each checked to be 1016 bytes
    std::vector<uint8_t> data;                  // channel-2 payload bytes, back to back
    uint32_t frames = 0;                        // every frame the chip sent
};

// Builds the world on the first call.
void world_up();
Intercom* link();
ChipOutput& chip();
// The access point's host: its address, and what it heard from the station, in order.
const std::array<uint8_t, 6>& host_mac();
std::vector<std::vector<uint8_t>>& heard();
// Warning lines printed by the calling thread since the world came up.
uint32_t feeder_warnings();

// One payload on `channel`, dispatched as the link's receive thread does.
void deliver(IntercomChannelId channel, const uint8_t* payload, size_t size);

// Lets the chip run until it has sent nothing for `quiet_ms`; stops the system after
// `limit_ms` without quiet.
void settle(uint32_t quiet_ms, uint32_t limit_ms);
// The same, ending as soon as `done()` holds (true), looked at on the call and at each
// frame the chip sends; false when the quiet came first.
bool settle_until(const std::function<bool()>& done, uint32_t quiet_ms, uint32_t limit_ms);

// Drops what the chip sent and the host heard so far (each input looks only at its own).
void forget_output();

// Connects the station to the open network (the data target's precondition).
void associate();

}  // namespace fuzz::wifi
