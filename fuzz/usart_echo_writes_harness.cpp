#include "usart_echo_writes_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "ble_usart_echo/ble_usart_echo_i.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"

namespace fuzz {
namespace {

constexpr uint32_t kAnswerLimitMs = 5000;
constexpr uint32_t kEchoLimitMs = 2000;
constexpr uint32_t kConnectLimitMs = 2000;
constexpr int kConnectAttempts = 3;
constexpr uint32_t kSettleMs = 20;
// The worker's requests after a connection, the 2M PHY half a second on.
constexpr uint32_t kConnectionSetUpMs = 800;
constexpr uint16_t kDeviceNameHandle = 3;
constexpr uint16_t kMtu = 247;
// The user's terminal holds what the shell prints while operations run; it is read
// after every few of them, whose reports fit (a connection's are about 1 KB, a write of
// 240 bytes that are all line ends about 4 KB).
constexpr size_t kTerminalBytes = 40960;
constexpr size_t kShellInputBytes = 1024;
constexpr size_t kOperationsBetweenReads = 8;
// The operation before the last write: the phone connects again if it is not connected.
constexpr uint8_t kConnected = 5;
// A part of the run gives each of its operations at least this long to end.
constexpr uint32_t kPartLimitMsPerOperation = 3 * (kConnectLimitMs + 100) + kConnectionSetUpMs + 2 * kAnswerLimitMs;

PipeSide* terminal = nullptr;
sim::nwp::Phone* phone = nullptr;
uint16_t receive_handle = 0;
uint16_t transmit_handle = 0;
uint16_t transmit_cccd = 0;
// The link's MTU once the first exchange is done; every input starts with it.
uint16_t start_mtu = 0;

sim::nwp::BleController& controller() { return sim::nwp::model().ble(); }

// Reads what the shell printed, as the user's terminal does.
void drain() {
    char buffer[256];
    for (size_t waiting = pipe_bytes_available(terminal); waiting > 0; waiting = pipe_bytes_available(terminal)) {
        (void)pipe_receive(terminal, buffer, std::min(waiting, sizeof buffer));
    }
}

// Sleeps until the phone hears what makes `done` hold, or `limit_ms` passed.
template <typename Done>
bool wait_until(uint32_t limit_ms, Done done) {
    const bool held = phone->wait(limit_ms, [&] { return done(); }, 0);
    drain();
    return held;
}

// Whether the controller takes a write of `length` value bytes on this link.
bool taken(size_t length) {
    const size_t mtu = std::max<size_t>(controller().link_mtu(), sim::nwp::kAttDefaultMtu);
    return length <= std::min<size_t>(mtu - 3, RSI_BLE_MAX_ATT_VALUE);
}

// One operation of the input, as parsed; its bytes stay in the input.
struct Operation {
    uint8_t op = 0;
    uint16_t handle = 0;             // a write's attribute
    const uint8_t* value = nullptr;  // a write's value, or a record's bytes
    size_t length = 0;
    uint16_t mtu = 0;
    bool operator==(const Operation& other) const {
        return op == other.op && handle == other.handle && mtu == other.mtu && length == other.length &&
               (length == 0 || std::memcmp(value, other.value, length) == 0);
    }
};

uint8_t next(const uint8_t* data, size_t size, size_t& at) { return at < size ? data[at++] : 0; }

void take(const uint8_t* data, size_t size, size_t& at, size_t count, Operation& operation) {
    operation.value = data + at;
    operation.length = std::min(count, size - at);
    at += operation.length;
}

Operation parse(const uint8_t* data, size_t size, size_t& at) {
    Operation operation;
    operation.op = static_cast<uint8_t>(data[at++] % 5);
    switch (operation.op) {
        case 0:
        case 1: {
            const uint16_t handles[4] = {receive_handle, transmit_handle, transmit_cccd, kDeviceNameHandle};
            operation.handle = handles[next(data, size, at) % 4];
            take(data, size, at, next(data, size, at), operation);
            break;
        }
        case 2:
            take(data, size, at, sizeof(rsi_ble_event_write_t), operation);
            break;
        case 3: {
            const uint8_t low = next(data, size, at);
            // The controller agrees to no more than its own MTU, and tells the device
            // what it agreed: every greater request is the same exchange as that one.
            operation.mtu = std::min(static_cast<uint16_t>(low | (next(data, size, at) << 8)), sim::nwp::kAttServerMtu);
            break;
        }
        default:
            break;
    }
    return operation;
}

// ---- The run of the operations. It goes on in the simulation's events, where the
// phone's own steps run, while the harness's thread sleeps: each step starts what the
// phone does and waits for what its operation waits for (an answer, the echo, the link
// going down or up, the time the device is given to settle), in simulated time, looking
// again whenever the phone hears something.

// An operation the connection has run, with the link's MTU it ran under.
struct Ran {
    Operation operation;
    uint16_t mtu = 0;
};

struct Run {
    std::vector<Operation> operations;
    // What this connection has run of them: an operation run before under the same MTU
    // is left out (see the header).
    std::vector<Ran> ran;
    // Whether this input made the connection (and did not find it made).
    bool made_here = false;
    size_t next = 0;   // the next operation to start
    size_t until = 0;  // this part of the run ends before this one
    bool ended = false;
    const char* failure = nullptr;
    // What the step waits for, what follows once it holds, and what follows when the
    // time ran out first.
    std::function<bool()> condition;
    std::function<void()> then;
    std::function<void()> late;
    uint64_t timer = 0;
    bool timer_armed = false;
    // The step's own: the connection attempts made, the request waited for, the echo
    // expected.
    int attempts = 0;
    uint32_t request = 0;
    bool echoed = false;
    std::vector<uint8_t> expected;

    // Empty again for the next input; the vectors keep their room.
    void reset() {
        operations.clear();
        ran.clear();
        made_here = false;
        next = 0;
        until = 0;
        ended = false;
        failure = nullptr;
        condition = nullptr;
        then = nullptr;
        late = nullptr;
        timer = 0;
        timer_armed = false;
        attempts = 0;
        request = 0;
        echoed = false;
        expected.clear();
    }
};

Run run;

// Whether the connection has run `operation` under the link's present MTU; if not, it
// is noted as run.
bool ran_before(const Operation& operation) {
    const uint16_t mtu = controller().link_mtu();
    for (const Ran& ran : run.ran) {
        if (ran.mtu == mtu && ran.operation == operation) return true;
    }
    run.ran.push_back(Ran{operation, mtu});
    return false;
}

uint64_t after_ms(uint32_t ms, std::function<void()> step) {
    return sim::cpu::event_at(sim::cpu::cycles() + uint64_t{ms} * 1000 * sim::kCyclesPerUs, std::move(step));
}

void soon(std::function<void()> step) { (void)after_ms(0, std::move(step)); }

void end_part() {
    run.ended = true;
    phone->wake_waiter();
}

void fail(const char* why) {
    run.failure = why;
    end_part();
}

void advance();

void settle(uint32_t ms) { (void)after_ms(ms, advance); }

// Called whenever the phone hears something: it may end the step's wait.
void look() {
    if (!run.condition || !run.condition()) return;
    run.condition = nullptr;
    run.late = nullptr;
    if (run.timer_armed) sim::cpu::event_cancel(run.timer);
    run.timer_armed = false;
    soon(std::exchange(run.then, nullptr));
}

// Waits until `condition` holds, then goes on with `then`; with `late` once `limit_ms`
// passed first.
void until(uint32_t limit_ms, std::function<bool()> condition, std::function<void()> then,
           std::function<void()> late) {
    run.condition = std::move(condition);
    run.then = std::move(then);
    run.late = std::move(late);
    run.timer_armed = true;
    run.timer = after_ms(limit_ms, [] {
        run.timer_armed = false;
        run.condition = nullptr;
        run.then = nullptr;
        std::exchange(run.late, nullptr)();
    });
    look();
}

bool answered() { return phone->result(run.request).done || phone->result(run.request).timed_out; }

// The next value the phone receives is `run.expected`, a notification of the transmit
// value.
void expect_echo() {
    until(
        kEchoLimitMs, [] { return !phone->received().empty() || !phone->connected(); },
        [] {
            if (!phone->received().empty()) {
                const sim::nwp::Received& echo = phone->received().front();
                if (echo.handle != transmit_handle || echo.indication) return fail("the echo came on another attribute");
                if (echo.value != run.expected) return fail("the echo differs from the write");
            }
            settle(kSettleMs);
        },
        [] { fail("a write was not echoed"); });
}

void write(bool request, const Operation& operation) {
    phone->clear_received();
    std::vector<uint8_t> value(operation.value, operation.value + operation.length);
    if (!request) {
        const bool echoed = operation.handle == receive_handle && taken(value.size());
        phone->write_command(operation.handle, value);
        if (!echoed) return settle(kSettleMs);
        run.expected = std::move(value);
        return expect_echo();
    }
    run.echoed = operation.handle == receive_handle;
    if (run.echoed) run.expected = value;
    run.request = phone->start_write(operation.handle, std::move(value));
    until(
        kAnswerLimitMs, answered,
        [] {
            if (run.echoed && phone->result(run.request).ok()) return expect_echo();
            settle(kSettleMs);
        },
        [] { fail("a write request was never answered"); });
}

void inject(const Operation& operation) {
    rsi_ble_event_write_t event{};
    if (operation.length != 0) std::memcpy(&event, operation.value, std::min(operation.length, sizeof event));
    const sim::nwp::BleAddress peer = phone->address();
    std::memcpy(event.dev_addr, peer.data(), sizeof event.dev_addr);
    const uint16_t handle = static_cast<uint16_t>(event.handle[0] | (event.handle[1] << 8));
    phone->clear_received();
    const auto* record = reinterpret_cast<const uint8_t*>(&event);
    if (!sim::nwp::model().post_ble_event(static_cast<uint16_t>(sim::nwp::BleEvent::Write), 0,
                                          std::vector<uint8_t>(record, record + sizeof event))) {
        return advance();
    }
    if (handle != receive_handle) return settle(kSettleMs);
    const size_t used = std::min<size_t>(event.length, sizeof event.att_value);
    const size_t mtu = std::max<size_t>(controller().link_mtu(), sim::nwp::kAttDefaultMtu);
    // The controller cuts a notification to what one PDU carries.
    const size_t carried = std::min(used, mtu - 3);
    run.expected.assign(event.att_value, event.att_value + carried);
    expect_echo();
}

void exchange_mtu(uint16_t mtu) {
    if (!phone->connected()) return settle(kSettleMs);
    run.request = phone->start_mtu_exchange(mtu);
    until(kAnswerLimitMs, answered, [] { settle(kSettleMs); }, [] { settle(kSettleMs); });
}

void attempt_connection();

void connected_or_again() {
    if (phone->connected()) {
        run.ran.clear();  // a new connection
        run.made_here = true;
        return settle(kConnectionSetUpMs);
    }
    if (run.attempts < kConnectAttempts) return attempt_connection();
    fail("the phone can no longer connect");
}

// The phone listens for the advertiser until it connects or its time is up.
void attempt_connection() {
    ++run.attempts;
    phone->start_connect(kConnectLimitMs);
    until(kConnectLimitMs + 100, [] { return phone->connected() || !phone->connecting(); }, connected_or_again,
          connected_or_again);
}

void connect() {
    if (phone->connected()) return advance();
    run.attempts = 0;
    attempt_connection();
}

void reconnect() {
    // A connection this input made that has run nothing yet: the reconnection would
    // repeat the one that made it.
    if (phone->connected() && run.made_here && run.ran.empty()) return advance();
    if (!phone->connected()) return (void)after_ms(kSettleMs, connect);
    phone->start_disconnect();
    until(
        kConnectLimitMs, [] { return !phone->connected(); }, [] { (void)after_ms(kSettleMs, connect); },
        [] { (void)after_ms(kSettleMs, connect); });
}

void advance() {
    if (run.next == run.until) return end_part();
    const bool last = run.next + 1 == run.operations.size();
    const Operation& operation = run.operations[run.next++];
    switch (operation.op) {
        case 0:
        case 1:
            if (!phone->connected() || (!last && ran_before(operation))) return advance();
            return write(operation.op == 0, operation);
        case 2:
            if (!phone->connected() || ran_before(operation)) return advance();
            return inject(operation);
        case 3:
            if (phone->connected() && ran_before(operation)) return advance();
            return exchange_mtu(operation.mtu);
        case 4:
            return reconnect();
        default:
            return connect();
    }
}

// Runs the operations from `run.next` to `end`, reading the terminal after every few.
void run_to(size_t end) {
    while (run.next < end) {
        run.until = std::min(end, run.next + kOperationsBetweenReads);
        run.ended = false;
        const uint32_t limit = static_cast<uint32_t>(run.until - run.next) * kPartLimitMsPerOperation;
        advance();
        vexo_check(phone->wait_for_waker(limit, [] { return run.ended; }), "the operations stopped going on");
        vexo_check(run.failure == nullptr, run.failure);
        drain();
    }
}

void ensure_connected() {
    if (phone->connected()) return;
    for (int attempt = 0; attempt < kConnectAttempts && !phone->connected(); ++attempt) {
        phone->start_connect(kConnectLimitMs);
        (void)wait_until(kConnectLimitMs + 100, [] { return phone->connected() || !phone->connecting(); });
    }
    vexo_check(phone->connected(), "the phone can no longer connect");
    vexo_delay_ms(kConnectionSetUpMs);
    drain();
}

void build() {
    if (phone != nullptr) return;
    const PipeSideBundle pipe = pipe_alloc_ex({kTerminalBytes, 1}, {kShellInputBytes, 1});
    terminal = pipe.alices_side;
    // The command's start (ble_usart_echo.cpp) on a thread of the command's stack: the
    // nested shell on the terminal's far end, then the app. The command's thread would
    // then join the shell, which polls every 2 ticks; the world lives for the run, so
    // nothing joins it here and the thread ends.
    static PipeSide* shell_side = pipe.bobs_side;
    VexoThread* command = vexo_thread_alloc_ex(
        "ble_usart_echo", 2048,
        [](void*) -> int32_t {
            CliShell* shell = cli_shell_alloc([](void*) { puts("ble_usart\r"); }, nullptr, shell_side,
                                              cli_registry_alloc(), nullptr);
            cli_shell_set_prompt(shell, "ble_usart");
            cli_shell_start(shell);
            (void)ble_usart_echo_app_start(shell);
            return 0;
        },
        nullptr);
    vexo_thread_start(command);
    phone = new sim::nwp::Phone();
    // The boot: advertising starts without the air, so this wait looks in steps.
    vexo_check(phone->wait(10000,
                           [] {
                               drain();
                               return controller().advertising();
                           }),
               "the demonstration does not advertise");
    ensure_connected();
    const uint32_t id = phone->start_mtu_exchange(kMtu);
    vexo_check(wait_until(kAnswerLimitMs, [id] { return phone->result(id).done; }), "no MTU answer");
    start_mtu = controller().link_mtu();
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
    phone->on_change = look;
}

}  // namespace

void usart_echo_writes_feed(const uint8_t* data, size_t size) {
    build();
    // What an input before may have changed: the connection and its MTU; and what the
    // phone and the controller keep of it.
    ensure_connected();
    phone->set_link_mtu(start_mtu);
    phone->clear_received();
    phone->clear_results();
    controller().clear_history();
    run.reset();
    size_t at = 0;
    while (at < size) {
        const Operation operation = parse(data, size, at);
        // A repeat of the operation just before is left out (see the header).
        if (!run.operations.empty() && operation == run.operations.back()) continue;
        run.operations.push_back(operation);
    }
    static const uint8_t kLast[] = {'o', 'k'};
    run.operations.push_back(Operation{kConnected, 0, nullptr, 0, 0});
    run.operations.push_back(Operation{0, receive_handle, kLast, sizeof kLast, 0});
    run_to(run.operations.size());
    vexo_check(!phone->received().empty() || !phone->connected(), "the last write was not echoed");
}

}  // namespace fuzz
