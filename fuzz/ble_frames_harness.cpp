/*
 * Cuts the input into header-prefixed payloads and delivers each to the BLE world in order,
 * pausing 20 ms where flagged. It then waits for quiet and checks that GetStatus still answers.
 */
#include "ble_frames_harness.h"

#include "ble_world.h"
#include "core/check.h"
#include "core/kernel.h"

namespace fuzz {
namespace {

constexpr uint16_t kSizeMask = 0x3FF;
constexpr uint16_t kGapFlag = 0x8000;
constexpr uint32_t kQuietMs = 2500;  // longer than an indication's retries and wait
constexpr uint32_t kSettleLimitMs = 600000;
constexpr uint8_t kGetStatus = 5;

}  // namespace

void ble_frames_feed(const uint8_t* data, size_t size) {
    ble::world_up();
    ble::forget_sent();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint16_t header = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        size_t length = header & kSizeMask;
        // A header size past the end is cut to the bytes left; at never exceeds size here, so the
        // subtraction cannot wrap.
        if (length > size - at) length = size - at;
        ble::deliver(data + at, length);
        at += length;
        if (header & kGapFlag) vexo_delay_ms(20);
    }
    ble::settle(kQuietMs, kSettleLimitMs);
    vexo_check(ble::request(kGetStatus, {}, 3000), "GetStatus is no longer answered");
}

}  // namespace fuzz
