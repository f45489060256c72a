// The world of the BLE fuzz targets: a link stand-in on which the main processor has
// announced channels 1, 2 and 5 and whose transmit side takes every frame at once, the
// network stack and the Wi-Fi service (which bring the network processor up), the flash
// object store and the BLE service with the SDK stand-in, the network processor's BLE
// controller and its simulated phones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz::ble {

// Builds the world on the first call; checks every channel-5 frame the chip sends (a
// header of 14 bytes with a source and type in range and a data size that matches, at
// most 1004 bytes in all).
void world_up();
// The channel-5 payloads the chip sent, in order, since the last forget_sent().
std::vector<std::vector<uint8_t>>& sent();
// Forgets the payloads sent so far; accept_updates() no longer answers them.
void forget_sent();
// One channel-5 payload, dispatched as the link's receive thread does.
void deliver(const uint8_t* payload, size_t size);
void deliver(const std::vector<uint8_t>& payload);
// Lets the chip run until it has sent nothing for `quiet_ms`; stops the system after
// `limit_ms` without quiet.
void settle(uint32_t quiet_ms, uint32_t limit_ms);
// A system request, and whether a Response to it came within `timeout_ms`.
bool request(uint8_t command, const std::vector<uint8_t>& data, uint32_t timeout_ms);
// The device's Update Requests not yet answered are accepted as the main processor
// does (an Update with a Response entry for each Request entry).
void accept_updates();
// `hook` runs after each frame the chip sends, on the link stand-in's thread (null: none).
void set_frame_hook(void (*hook)());

}  // namespace fuzz::ble
