// The world of the device services' fuzz targets (key backup, TLS signing): a link
// stand-in on which the main processor has announced channels 6 and 7 and whose transmit
// side takes every frame at once, the network processor booted with its common flash
// holding a few key storage records, and record "wifi" as the Wi-Fi service leaves it.
// The log renders errors only (no handler takes its lines here).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "intercom/intercom_i.h"

namespace fuzz::device {

// Builds the world on the first call: the link, the network processor and the records.
void world_up();
// What the chip sent on channel 6 or 7 since the world came up, payload by payload.
std::vector<std::vector<uint8_t>>& sent(IntercomChannelId channel);
// Waits until a service has opened `channel` (its receive callback is in place).
void wait_open(IntercomChannelId channel);
// One payload on `channel`, dispatched as the link's receive thread does.
void deliver(IntercomChannelId channel, const uint8_t* payload, size_t size);
// Waits (in ticks) until `count` payloads were sent on `channel`; stops the system after
// `limit_ms`.
void wait_sent(IntercomChannelId channel, size_t count, uint32_t limit_ms);

// The key storage area as the world built it, and the plain private key of id `id`.
const std::vector<uint8_t>& provisioned_area();
const std::vector<uint8_t>& private_key(uint32_t id);

// The input's payloads: a header byte h, then the payload's bytes (zeros once the input
// has run out): h below 0xF0 is a payload of h bytes, 0xF0 to 0xFF one of
// `message_size` + (h - 0xF8) bytes. Calls `take` for each.
template <typename Take>
void for_each_payload(const uint8_t* data, size_t size, size_t message_size, Take take) {
    size_t at = 0;
    std::vector<uint8_t> payload;
    while (at < size) {
        const uint8_t h = data[at++];
        const size_t length = h < 0xF0 ? h : message_size + h - 0xF8;
        payload.assign(length, 0);
        // At once: the fuzz build traces each comparison of a loop a byte.
        const size_t taken = std::min(length, size - at);
        std::copy(data + at, data + at + taken, payload.begin());
        at += taken;
        take(payload);
    }
}

}  // namespace fuzz::device
