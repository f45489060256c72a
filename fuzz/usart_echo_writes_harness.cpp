#include "usart_echo_writes_harness.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ble_usart_echo/ble_usart_echo.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"

namespace fuzz {
namespace {

constexpr uint32_t kStepMs = 5;
constexpr uint32_t kAnswerLimitMs = 5000;
constexpr uint32_t kEchoLimitMs = 2000;
constexpr uint16_t kDeviceNameHandle = 3;

PipeSide* terminal = nullptr;
sim::nwp::Phone* phone = nullptr;
uint16_t receive_handle = 0;
uint16_t transmit_handle = 0;
uint16_t transmit_cccd = 0;

// Reads what the shell printed, as the user's terminal does.
void drain() {
    char buffer[256];
    for (size_t waiting = pipe_bytes_available(terminal); waiting > 0; waiting = pipe_bytes_available(terminal)) {
        (void)pipe_receive(terminal, buffer, std::min(waiting, sizeof buffer));
    }
}

void pass(uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += kStepMs) {
        drain();
        vexo_delay_ms(kStepMs);
    }
}

template <typename Done>
bool wait_until(uint32_t limit_ms, Done done) {
    for (uint32_t waited = 0; waited < limit_ms; waited += kStepMs) {
        drain();
        if (done()) return true;
        vexo_delay_ms(kStepMs);
    }
    return done();
}

sim::nwp::BleController& controller() { return sim::nwp::model().ble(); }

void ensure_connected() {
    if (phone->connected()) return;
    for (int attempt = 0; attempt < 3 && !phone->connected(); ++attempt) {
        (void)wait_until(2000, [] { return controller().advertising(); });
        phone->start_connect(2000);
        (void)wait_until(2000, [] { return phone->connected(); });
    }
    vexo_check(phone->connected(), "the phone can no longer connect");
    // The worker's requests after a connection, the 2M PHY half a second on.
    pass(800);
}

void build() {
    if (phone != nullptr) return;
    const PipeSideBundle pipe = pipe_alloc(1024, 1);
    terminal = pipe.alices_side;
    static PipeSide* shell_side = pipe.bobs_side;
    VexoThread* command = vexo_thread_alloc_ex(
        "ble_usart_echo", 2048,
        [](void*) -> int32_t {
            VexoString* args = vexo_string_alloc();
            ble_usart_echo_command(shell_side, args, nullptr);
            vexo_string_free(args);
            return 0;
        },
        nullptr);
    vexo_thread_start(command);
    vexo_check(wait_until(10000, [] { return controller().advertising(); }), "the demonstration does not advertise");
    phone = new sim::nwp::Phone();
    ensure_connected();
    const uint32_t id = phone->start_mtu_exchange(247);
    vexo_check(wait_until(kAnswerLimitMs, [id] { return phone->result(id).done; }), "no MTU answer");
    std::optional<sim::nwp::GattDatabase> found;
    bool discovered = false;
    phone->start_discover([&](const std::optional<sim::nwp::GattDatabase>& db) {
        found = db;
        discovered = true;
    });
    vexo_check(wait_until(kAnswerLimitMs, [&] { return discovered; }) && found.has_value(), "no discovery");
    const sim::nwp::GattCharacteristic* receive =
        found->characteristic(sim::nwp::Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA9E"));
    const sim::nwp::GattCharacteristic* transmit =
        found->characteristic(sim::nwp::Uuid::parse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"));
    vexo_check(receive != nullptr && transmit != nullptr, "the serial service is missing");
    receive_handle = receive->value_handle;
    transmit_handle = transmit->value_handle;
    transmit_cccd = transmit->cccd_handle;
}

uint8_t next(const uint8_t* data, size_t size, size_t& at) { return at < size ? data[at++] : 0; }

std::vector<uint8_t> take(const uint8_t* data, size_t size, size_t& at, size_t count) {
    if (count > size - at) count = size - at;
    std::vector<uint8_t> out(data + at, data + at + count);
    at += count;
    return out;
}

// The next value the phone receives is `expected`, a notification of the transmit value.
void expect_echo(const std::vector<uint8_t>& expected) {
    vexo_check(wait_until(kEchoLimitMs, [] { return !phone->received().empty() || !phone->connected(); }),
               "a write was not echoed");
    if (!phone->connected() && phone->received().empty()) return;
    const sim::nwp::Received& echo = phone->received().front();
    vexo_check(echo.handle == transmit_handle && !echo.indication, "the echo came on another attribute");
    vexo_check(echo.value == expected, "the echo differs from the write");
}

// Whether the controller takes a write of `length` value bytes on this link.
bool taken(size_t length) {
    const size_t mtu = std::max<size_t>(controller().link_mtu(), sim::nwp::kAttDefaultMtu);
    return length <= std::min<size_t>(mtu - 3, RSI_BLE_MAX_ATT_VALUE);
}

void write(bool request, uint16_t handle, const std::vector<uint8_t>& value) {
    phone->clear_received();
    if (request) {
        const uint32_t id = phone->start_write(handle, value);
        vexo_check(wait_until(kAnswerLimitMs, [id] { return phone->result(id).done || phone->result(id).timed_out; }),
                   "a write request was never answered");
        if (handle == receive_handle && phone->result(id).ok()) expect_echo(value);
    } else {
        phone->write_command(handle, value);
        if (handle == receive_handle && taken(value.size())) expect_echo(value);
    }
    pass(20);
}

void inject(const std::vector<uint8_t>& bytes) {
    rsi_ble_event_write_t event{};
    std::memcpy(&event, bytes.data(), std::min(bytes.size(), sizeof event));
    const sim::nwp::BleAddress peer = phone->address();
    std::memcpy(event.dev_addr, peer.data(), sizeof event.dev_addr);
    const uint16_t handle = static_cast<uint16_t>(event.handle[0] | (event.handle[1] << 8));
    phone->clear_received();
    const auto* record = reinterpret_cast<const uint8_t*>(&event);
    if (!sim::nwp::model().post_ble_event(static_cast<uint16_t>(sim::nwp::BleEvent::Write), 0,
                                          std::vector<uint8_t>(record, record + sizeof event))) {
        return;
    }
    if (handle == receive_handle) {
        const size_t used = std::min<size_t>(event.length, sizeof event.att_value);
        const size_t mtu = std::max<size_t>(controller().link_mtu(), sim::nwp::kAttDefaultMtu);
        // The controller cuts a notification to what one PDU carries.
        const size_t carried = std::min(used, mtu - 3);
        expect_echo(std::vector<uint8_t>(event.att_value, event.att_value + carried));
    }
    pass(20);
}

}  // namespace

void usart_echo_writes_feed(const uint8_t* data, size_t size) {
    build();
    ensure_connected();
    size_t at = 0;
    while (at < size) {
        const uint8_t op = static_cast<uint8_t>(data[at++] % 5);
        switch (op) {
            case 0:
            case 1: {
                const uint16_t handles[4] = {receive_handle, transmit_handle, transmit_cccd, kDeviceNameHandle};
                const uint16_t handle = handles[next(data, size, at) % 4];
                const size_t length = next(data, size, at);
                const std::vector<uint8_t> value = take(data, size, at, length);
                if (phone->connected()) write(op == 0, handle, value);
                break;
            }
            case 2: {
                const std::vector<uint8_t> record = take(data, size, at, sizeof(rsi_ble_event_write_t));
                if (phone->connected()) inject(record);
                break;
            }
            case 3: {
                const uint16_t mtu = static_cast<uint16_t>(next(data, size, at) | (next(data, size, at) << 8));
                if (phone->connected()) {
                    const uint32_t id = phone->start_mtu_exchange(mtu);
                    (void)wait_until(kAnswerLimitMs, [id] { return phone->result(id).done || phone->result(id).timed_out; });
                }
                pass(20);
                break;
            }
            default:
                if (phone->connected()) {
                    phone->start_disconnect();
                    (void)wait_until(2000, [] { return !phone->connected(); });
                }
                pass(20);
                ensure_connected();
                break;
        }
    }
    ensure_connected();
    write(true, receive_handle, {'o', 'k'});
    vexo_check(!phone->received().empty() || !phone->connected(), "the last write was not echoed");
}

}  // namespace fuzz
