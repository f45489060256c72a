/*
 * Drives the input as a phone's GATT operations against a BLE world built on the first call and
 * kept across inputs. Each input first clears what earlier ones left, then parses operations one
 * at a time and skips immediate repeats. It runs each operation with its wait or settle, and ends
 * by checking that a Uart Rx write still succeeds. The file-scope phone pointer is the shared
 * state; once it is set, the world counts as built.
 */
#include "ble_phone_writes_harness.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ble_world.h"
#include "core/check.h"
#include "core/kernel.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"

namespace fuzz {
namespace {

constexpr uint32_t kWriteLimitMs = 15000;
constexpr uint32_t kConnectLimitMs = 2000;
constexpr uint32_t kDisconnectLimitMs = 1000;
// Handles are drawn from kFirstHandle to kFirstHandle + kHandleSpan - 1, that is 0x0A to 0x2B.
constexpr uint16_t kFirstHandle = 0x0A;
constexpr uint16_t kHandleSpan = 0x22;
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kCccds[] = {0x14, 0x17, 0x1D, 0x25, 0x29};

// Created once by build and never deleted; non-null means the world and its frame hook exist.
sim::nwp::Phone* phone = nullptr;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Ten fixed header bytes, the payload size as 32 bits, then a payload of the 32-bit entry count
// followed by the entries.
std::vector<uint8_t> service_frame(uint8_t command, uint8_t index, const std::vector<uint8_t>& entries,
                                   uint32_t count) {
    std::vector<uint8_t> payload;
    put32(payload, count);
    payload.insert(payload.end(), entries.begin(), entries.end());
    std::vector<uint8_t> frame = {1, command, index, 0, 0, 0, 0, 0, 2, 1};
    put32(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Index and value size as 16 bits each, a byte 1, the sequence number as 32 bits, then the value
// bytes.
std::vector<uint8_t> entry(uint16_t index, const std::vector<uint8_t>& value, uint32_t seq) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                                static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8), 1};
    put32(out, seq);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Every service's Init with a first value for each characteristic.
void init_services() {
    const uint8_t counts[5] = {3, 2, 3, 2, 1};
    // Row s gives service s's value sizes; only the first counts[s] are read, so trailing zeros
    // are unused.
    const uint8_t sizes[5][3] = {{8, 8, 8}, {1, 3, 0}, {237, 237, 4}, {237, 237, 0}, {4, 0, 0}};
    for (uint8_t s = 0; s < 5; ++s) {
        std::vector<uint8_t> entries;
        for (uint8_t c = 0; c < counts[s]; ++c) {
            const std::vector<uint8_t> value(sizes[s][c], static_cast<uint8_t>('a' + c));
            const std::vector<uint8_t> one = entry(c, value, 0);
            entries.insert(entries.end(), one.begin(), one.end());
        }
        ble::deliver(service_frame(1, s, entries, counts[s]));
        ble::settle(50, 10000);
    }
}

// Sleeps until the request `id` has its answer (or the link went down), answering the
// device's Update Requests as the main processor does; it looks again at each frame the
// chip sends and at everything the phone hears, and polls nothing. False when `limit_ms`
// passed first.
bool wait_until(uint32_t limit_ms, uint32_t id) {
    return phone->wait(
        limit_ms,
        [id] {
            ble::accept_updates();
            return phone->result(id).done || phone->result(id).timed_out;
        },
        0);
}

// Up to three attempts, each waiting until the link is up or the attempt gives up; still down
// afterwards stops the run.
void ensure_connected() {
    if (phone->connected()) return;
    for (int attempt = 0; attempt < 3 && !phone->connected(); ++attempt) {
        ble::accept_updates();
        phone->start_connect(kConnectLimitMs);
        (void)phone->wait(kConnectLimitMs + 100, [] { return phone->connected() || !phone->connecting(); }, 0);
    }
    vexo_check(phone->connected(), "the phone can no longer connect");
}

// Init, each service's Init, Enable, then the phone; the frame hook is set before the first
// connection, so every wait wakes on chip frames.
void build() {
    if (phone != nullptr) return;
    ble::world_up();
    vexo_check(ble::request(1, {}, 5000), "Init is not answered");
    init_services();
    vexo_check(ble::request(3, {}, 5000), "Enable is not answered");
    phone = new sim::nwp::Phone();
    ble::set_frame_hook([] { phone->wake_waiter(); });
    ensure_connected();
}

// Past the end of the input a field reads as 0, so a cut-off operation still parses with zeros.
uint8_t next(const uint8_t* data, size_t size, size_t& at) { return at < size ? data[at++] : 0; }

// One operation of the input, as parsed; a write's value stays in the input.
struct Operation {
    uint8_t op = 0;
    uint16_t handle = 0;  // a write's attribute or client configuration
    const uint8_t* value = nullptr;
    size_t length = 0;    // a write's value bytes; a pushed value's length
    uint8_t byte = 0;     // a client configuration's value; whether a push goes to Uart Tx
    uint16_t mtu = 0;
    // Values are compared only when this side has one, as writes always do; equal bytes at
    // different input offsets still count as a repeat.
    bool operator==(const Operation& other) const {
        return op == other.op && handle == other.handle && length == other.length && byte == other.byte &&
               mtu == other.mtu && (value == nullptr || std::memcmp(value, other.value, length) == 0);
    }
};

Operation parse(const uint8_t* data, size_t size, size_t& at) {
    Operation operation;
    // The caller's loop keeps at < size, so the kind byte is always in the input; e.g. 9 % 6 = 3
    // is an MTU exchange.
    operation.op = static_cast<uint8_t>(data[at++] % 6);
    switch (operation.op) {
        case 0:
        case 1: {
            // E.g. a byte of 0x25 gives 0x25 % 0x22 = 3, so handle 0x0D.
            operation.handle = static_cast<uint16_t>(kFirstHandle + next(data, size, at) % kHandleSpan);
            const size_t length = next(data, size, at) % 64;
            operation.value = data + at;
            // The value stays a pointer into the input, cut to the bytes left, copied only when
            // sent.
            operation.length = std::min(length, size - at);
            at += operation.length;
            break;
        }
        case 2:
            operation.handle = kCccds[next(data, size, at) % 5];
            operation.byte = next(data, size, at);
            break;
        case 3: {
            const uint8_t low = next(data, size, at);
            operation.mtu = static_cast<uint16_t>(low | (next(data, size, at) << 8));
            break;
        }
        case 4:
            break;
        default:
            operation.byte = next(data, size, at) & 1;
            // A pushed value is 1 to 237 bytes long; e.g. 240 gives 1 + 3 = 4.
            operation.length = 1 + next(data, size, at) % 237;
            break;
    }
    return operation;
}

}  // namespace

void ble_phone_writes_feed(const uint8_t* data, size_t size) {
    build();
    // The frames of inputs before are answered already, or never will be.
    ble::accept_updates();
    ble::forget_sent();
    phone->clear_results();
    phone->clear_received();
    sim::nwp::model().ble().clear_history();
    ensure_connected();
    size_t at = 0;
    uint32_t seq = 1;
    Operation last;
    bool first = true;
    while (at < size) {
        const Operation operation = parse(data, size, at);
        // A repeat of the operation just before is left out (see the header); write
        // commands go out back to back, so each of those counts.
        if (!first && operation.op != 1 && operation == last) continue;
        first = false;
        last = operation;
        switch (operation.op) {
            case 0:
            case 1: {
                // With the link down a write is skipped rather than started.
                if (!phone->connected()) break;
                std::vector<uint8_t> value(operation.value, operation.value + operation.length);
                if (operation.op == 1) {
                    phone->write_command(operation.handle, std::move(value));
                } else {
                    const uint32_t id = phone->start_write(operation.handle, std::move(value));
                    vexo_check(wait_until(kWriteLimitMs, id), "a write request was never answered");
                }
                break;
            }
            case 2: {
                if (!phone->connected()) break;
                const uint32_t id = phone->start_write(operation.handle, {operation.byte, 0});
                vexo_check(wait_until(kWriteLimitMs, id), "a subscription was never answered");
                break;
            }
            case 3:
                // The exchange's outcome is not checked; the settle runs either way.
                if (phone->connected()) (void)phone->start_mtu_exchange(operation.mtu);
                ble::settle(20, 10000);
                break;
            case 4:
                if (phone->connected()) {
                    phone->start_disconnect();
                    (void)phone->wait(kDisconnectLimitMs, [] { return !phone->connected(); }, 0);
                }
                ble::settle(20, 10000);
                // Every disconnection is followed by a reconnect, or the run stops.
                ensure_connected();
                break;
            default: {
                const std::vector<uint8_t> value(operation.length, 'v');
                // Sequence numbers rise from 1 in each input; byte 1 sends to service 2, byte 0 to
                // service 3, always characteristic 1.
                ble::deliver(service_frame(4, operation.byte != 0 ? 2 : 3, entry(1, value, seq++), 1));
                ble::settle(100, 60000);
                break;
            }
        }
    }
    ble::accept_updates();
    ble::settle(100, 60000);
    ensure_connected();
    // The closing check: after pending updates are accepted and the device is quiet, a write to
    // Uart Rx must complete and succeed.
    const uint32_t id = phone->start_write(kUartRx, {'o', 'k'});
    vexo_check(wait_until(kWriteLimitMs, id) && phone->result(id).ok(), "a write to Uart Rx no longer completes");
}

}  // namespace fuzz
