#include "ble_phone_writes_harness.h"

#include <vector>

#include "ble_world.h"
#include "core/check.h"
#include "core/kernel.h"
#include "nwp/ble_phone.h"

namespace fuzz {
namespace {

constexpr uint32_t kStepMs = 10;
constexpr uint32_t kWriteLimitMs = 15000;
constexpr uint16_t kFirstHandle = 0x0A;
constexpr uint16_t kHandleSpan = 0x22;
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kCccds[] = {0x14, 0x17, 0x1D, 0x25, 0x29};

sim::nwp::Phone* phone = nullptr;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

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

bool wait_until(uint32_t limit_ms, uint32_t id) {
    for (uint32_t waited = 0; waited < limit_ms; waited += kStepMs) {
        ble::accept_updates();
        if (phone->result(id).done || phone->result(id).timed_out) return true;
        vexo_delay_tick(vexo_ms_to_ticks(kStepMs));
    }
    return false;
}

void ensure_connected() {
    if (phone->connected()) return;
    for (int attempt = 0; attempt < 3 && !phone->connected(); ++attempt) {
        ble::accept_updates();
        (void)phone->connect(2000);
    }
    vexo_check(phone->connected(), "the phone can no longer connect");
}

void build() {
    if (phone != nullptr) return;
    ble::world_up();
    vexo_check(ble::request(1, {}, 5000), "Init is not answered");
    init_services();
    vexo_check(ble::request(3, {}, 5000), "Enable is not answered");
    phone = new sim::nwp::Phone();
    ensure_connected();
}

std::vector<uint8_t> take(const uint8_t* data, size_t size, size_t& at, size_t count) {
    if (count > size - at) count = size - at;
    std::vector<uint8_t> out(data + at, data + at + count);
    at += count;
    return out;
}

uint8_t next(const uint8_t* data, size_t size, size_t& at) { return at < size ? data[at++] : 0; }

}  // namespace

void ble_phone_writes_feed(const uint8_t* data, size_t size) {
    build();
    ensure_connected();
    size_t at = 0;
    uint32_t seq = 1;
    while (at < size) {
        const uint8_t op = static_cast<uint8_t>(data[at++] % 6);
        switch (op) {
            case 0:
            case 1: {
                const uint16_t handle = static_cast<uint16_t>(kFirstHandle + next(data, size, at) % kHandleSpan);
                const size_t length = next(data, size, at) % 64;
                const std::vector<uint8_t> value = take(data, size, at, length);
                if (!phone->connected()) break;
                if (op == 1) {
                    phone->write_command(handle, value);
                } else {
                    const uint32_t id = phone->start_write(handle, value);
                    vexo_check(wait_until(kWriteLimitMs, id), "a write request was never answered");
                }
                break;
            }
            case 2: {
                const uint16_t cccd = kCccds[next(data, size, at) % 5];
                const uint8_t value = next(data, size, at);
                if (!phone->connected()) break;
                const uint32_t id = phone->start_write(cccd, {value, 0});
                vexo_check(wait_until(kWriteLimitMs, id), "a subscription was never answered");
                break;
            }
            case 3: {
                const uint16_t mtu = static_cast<uint16_t>(next(data, size, at) | (next(data, size, at) << 8));
                if (phone->connected()) (void)phone->start_mtu_exchange(mtu);
                ble::settle(20, 10000);
                break;
            }
            case 4:
                if (phone->connected()) (void)phone->disconnect();
                ble::settle(20, 10000);
                ensure_connected();
                break;
            default: {
                const bool uart = (next(data, size, at) & 1) != 0;
                const size_t length = 1 + next(data, size, at) % 237;
                const std::vector<uint8_t> value(length, 'v');
                ble::deliver(service_frame(4, uart ? 2 : 3, entry(1, value, seq++), 1));
                ble::settle(100, 60000);
                break;
            }
        }
    }
    ble::accept_updates();
    ble::settle(100, 60000);
    ensure_connected();
    const uint32_t id = phone->start_write(kUartRx, {'o', 'k'});
    vexo_check(wait_until(kWriteLimitMs, id) && phone->result(id).ok(), "a write to Uart Rx no longer completes");
}

}  // namespace fuzz
