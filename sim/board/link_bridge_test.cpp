// The outside link's bridge on USART0: presence and flow control in simulated time, the
// link service against a program that stops reading, and real connections (a socket
// pair, a pseudo-terminal) in real time.
#include "board/link_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "board/link_host.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "cpu/cpu.h"
#include "intercom/intercom.h"
#include "soc/uart_model.h"
#include "task.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_serial.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

using sim::board::LinkBridge;
using sim::uart::Port;

constexpr uint32_t kLinkBaud = 11250000u;

VexoHalSerialHandle* usart0_link() {
    static VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
    vexo_hal_serial_init(&handle, kLinkBaud);
    vexo_hal_serial_set_hw_flow_control(&handle, VexoHalSerialHwFlowControlRtsCts);
    return &handle;
}

// The chip's CTS pad reads low while the far side asserts it.
bool cts_asserted(VexoHalSerialHandle* handle) { return !vexo_hal_serial_get_pin_state(handle, VexoHalSerialPinCts); }

// How long a test on real connections waits for the host threads before it gives up:
// wall time, since a busy host makes the real-time CPU lag behind the wall clock, and
// what those threads hand in runs only once it has caught up.
bool patience_left(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
}

// Reads `count` bytes on the chip, polling one tick at a time.
std::string chip_read(VexoHalSerialHandle* handle, size_t count) {
    std::string bytes;
    for (const auto start = std::chrono::steady_clock::now(); bytes.size() < count && patience_left(start);) {
        while (vexo_hal_serial_rx_available(handle) && bytes.size() < count) {
            bytes.push_back(static_cast<char>(vexo_hal_serial_rx(handle)));
        }
        if (bytes.size() < count) vTaskDelay(1);
    }
    return bytes;
}

void chip_write(VexoHalSerialHandle* handle, std::string_view bytes) {
    EXPECT_EQ(vexo_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 100),
              bytes.size());
    EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(handle, 100));
}

// The bridge on the chip's link with a program connected (the test plays the program
// through the bridge's host calls).
VexoHalSerialHandle* connect(LinkBridge& bridge) {
    VexoHalSerialHandle* handle = usart0_link();
    bridge.attach();
    bridge.host_open();
    vTaskDelay(1);
    return handle;
}

// ---------------------------------------------------------------- Presence and flow control

TEST(LinkBridge, CtsFollowsTheConnectionAndInputWaitsWhileTheChipsRtsIsReleased) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static LinkBridge bridge(LinkBridge::Limits{8, 16});
        VexoHalSerialHandle* handle = usart0_link();
        bridge.attach();
        vTaskDelay(1);
        EXPECT_FALSE(cts_asserted(handle));  // nobody connected

        bridge.host_open();
        vTaskDelay(1);
        EXPECT_TRUE(cts_asserted(handle));

        // The chip does not read: one byte fills its receive trigger and its RTS holds
        // the rest here, none of them queued on the line.
        EXPECT_TRUE(bridge.host_input("abcdefgh"));
        vTaskDelay(2);
        EXPECT_FALSE(sim::uart::rts(Port::Usart0));
        EXPECT_EQ(bridge.input_waiting(), 7u);
        EXPECT_EQ(sim::uart::send_pending(Port::Usart0), 0u);
        EXPECT_EQ(bridge.host_wait_input_room(), 1u);  // the reader may take one more
        // Reading lets them through, in order.
        EXPECT_EQ(chip_read(handle, 8), "abcdefgh");
        EXPECT_EQ(bridge.input_waiting(), 0u);
        EXPECT_EQ(bridge.host_wait_input_room(), 8u);
    }));
}

TEST(LinkBridge, ChipOutputGoesToTheProgramAndAFullBufferReleasesCtsUntilItDrains) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        static LinkBridge bridge(LinkBridge::Limits{8, 16});
        VexoHalSerialHandle* handle = connect(bridge);

        chip_write(handle, "xyz");
        std::string out;
        EXPECT_TRUE(bridge.host_take_output(out));
        EXPECT_EQ(out, "xyz");
        bridge.host_output_written(out.size());
        bridge.host_output_unread(0);

        // The program does not take its bytes: at 16 waiting the chip's CTS is released
        // and its transmitter holds the rest.
        const std::string block(24, 'q');
        const size_t sent =
            vexo_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(block.data()), block.size(), 5);
        vTaskDelay(5);
        EXPECT_FALSE(cts_asserted(handle));
        EXPECT_GE(bridge.output_waiting(), 16u);
        EXPECT_LE(bridge.output_waiting(), 17u);
        EXPECT_EQ(bridge.output_lost(), 0u);
        (void)sent;

        EXPECT_TRUE(bridge.host_take_output(out));
        bridge.host_output_written(out.size());
        bridge.host_output_unread(0);
        vTaskDelay(1);
        EXPECT_TRUE(cts_asserted(handle));

        // The program goes away: CTS released, its input refused, the chip's bytes lost.
        bridge.host_close();
        vTaskDelay(1);
        EXPECT_FALSE(cts_asserted(handle));
        EXPECT_FALSE(bridge.host_input("late"));
        EXPECT_FALSE(bridge.connected());
        EXPECT_EQ(bridge.output_waiting(), 0u);
    }));
}

// Every byte the program has not read holds the line, wherever it waits: in the bridge,
// being written, or written and unread in the connection. CTS comes back once no more
// than half the limit is left.
TEST(LinkBridge, EveryByteTheProgramHasNotReadCountsTowardsTheLimit) {
    struct Case {
        const char* where;
        size_t taken;    // of the first 15, taken by the writer
        size_t written;  // of those, written to the connection
    };
    static const Case cases[] = {
        {"waiting in the bridge", 0, 0},
        {"being written", 15, 0},
        {"written, unread in the connection", 15, 15},
        {"some of each", 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run_on_board([] {
            static LinkBridge bridge(LinkBridge::Limits{8, 16});
            VexoHalSerialHandle* handle = connect(bridge);

            chip_write(handle, std::string(current->taken, 't'));
            std::string out;
            EXPECT_TRUE(bridge.host_poll_output(out));
            EXPECT_EQ(out.size(), current->taken);
            bridge.host_output_written(current->written);
            chip_write(handle, std::string(15 - current->taken, 'w'));
            vTaskDelay(1);
            EXPECT_EQ(bridge.output_unread(), 15u);
            EXPECT_TRUE(cts_asserted(handle));
            chip_write(handle, "!");  // the 16th
            vTaskDelay(1);
            EXPECT_FALSE(cts_asserted(handle));

            // The writer hands everything to the connection and the program reads it
            // down: 9 left still hold the chip, 8 let it go on.
            EXPECT_TRUE(bridge.host_poll_output(out));
            bridge.host_output_written(16 - current->written);
            EXPECT_EQ(bridge.output_unread(), 16u);
            EXPECT_EQ(bridge.output_waiting(), 0u);
            bridge.host_output_unread(9);
            vTaskDelay(1);
            EXPECT_FALSE(cts_asserted(handle));
            bridge.host_output_unread(8);
            vTaskDelay(1);
            EXPECT_TRUE(cts_asserted(handle));
        }));
    }
}

// ---------------------------------------------------------------- The link against a program

// A program that answers the start-up sync, reads the first heartbeat and then stops
// reading. About one frame stays unread before the chip is held, so the next heartbeat
// cannot leave the line and the link ends by its own transmit time-out, as on a wire.
TEST(LinkBridgeWithTheLink, AProgramThatStopsReadingEndsTheLinkWithinItsOwnTimeout) {
    simtest::Options options;
    options.before_scheduler = [] { vexo_hal_dma_init_early(); };
    EXPECT_SIM_OK(simtest::run_on_board(
        [] {
            simtest::collect_log();
            static LinkBridge bridge;
            bridge.attach();
            vexo_hal_serial_control_init();
            VexoThread* thread = vexo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
            vexo_thread_set_appid(thread, "intercom");
            vexo_thread_start(thread);
            bridge.host_open();

            // The program reads everything at once; it echoes the git hash.
            const std::string hash = version_get_githash(nullptr);
            size_t read = 0;
            const auto read_all = [&] {
                std::string out;
                EXPECT_TRUE(bridge.host_poll_output(out));
                bridge.host_output_written(out.size());
                bridge.host_output_unread(0);
                if (read < hash.size()) bridge.host_input(out.substr(0, hash.size() - read));
                read += out.size();
            };
            const size_t first_heartbeat = hash.size() + LinkBridge::kFrameBytes;
            for (int ms = 0; ms < 3000 && read < first_heartbeat; ++ms) {
                read_all();
                vTaskDelay(1);
            }
            ASSERT_EQ(read, first_heartbeat);
            const uint64_t stopped_us = simtest::now_us();

            // It stops reading: the next heartbeat, 5 s later, waits unread and holds the
            // chip; the one after cannot leave.
            static VexoHalSerialHandle pads = {VexoHalSerialIdUsart0, true};  // the link's own, only read
            uint64_t held_us = 0;
            uint64_t ended_us = 0;
            for (int ms = 0; ms < 20'000 && ended_us == 0; ++ms) {
                vTaskDelay(1);
                if (held_us == 0 && !cts_asserted(&pads)) held_us = simtest::now_us();
                if (simtest::collected_log().find("Other side is not responding") != std::string::npos) {
                    ended_us = simtest::now_us();
                }
            }
            ASSERT_NE(held_us, 0u);
            ASSERT_NE(ended_us, 0u);
            EXPECT_EQ(bridge.output_unread(), LinkBridge::kFrameBytes);
            EXPECT_NEAR(static_cast<double>(held_us - stopped_us), 5'000'000.0, 5'000.0);
            EXPECT_NEAR(static_cast<double>(ended_us - held_us), 6'000'000.0, 5'000.0);
            EXPECT_NE(simtest::collected_log().find("Unrecoverable error encountered. Suspending service..."),
                      std::string::npos);
        },
        options));
}

// ---------------------------------------------------------------- Real connections

// Real connections are served by host threads that take their own time: the CPU runs
// in real time, on the system's wall clock, so that it never runs ahead of them. What
// the tests check does not depend on how fast the host is.
simtest::Options real_time() {
    simtest::Options options;
    options.realtime = true;
    return options;
}

// The two ends of a connection: the bridge's and the program's (non-blocking).
struct Connection {
    int bridge_fd = -1;
    int program_fd = -1;
    sim::board::UnreadProbe unread = nullptr;
};

Connection socket_connection() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return {ends[0], ends[1], sim::board::link_socket_unread};
}

Connection pty_connection() {
    std::string slave;
    std::string error;
    const int master = sim::board::link_pty_open(slave, error);
    if (master < 0) return {};
    const int program = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return {master, program, sim::board::link_pty_unread};
}

// Reads on the program's end until `count` bytes came, a tick at a time.
std::string program_read(int fd, size_t count) {
    std::string got;
    char buffer[4096];
    for (const auto start = std::chrono::steady_clock::now(); got.size() < count && patience_left(start);) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else {
            vTaskDelay(1);
        }
    }
    return got;
}

struct ConnectionCase {
    const char* kind;
    Connection (*open)();
};
const ConnectionCase kConnections[] = {
    {"a Unix socket", socket_connection},
    {"a pseudo-terminal", pty_connection},
};

// Waits a tick at a time until `done`; whether it came.
bool eventually(const std::function<bool()>& done) {
    for (const auto start = std::chrono::steady_clock::now(); patience_left(start);) {
        if (done()) return true;
        vTaskDelay(1);
    }
    return done();
}

// Runs `body` on the simulated CPU once for each kind of connection, the bridge serving
// it on a host thread and the chip's CTS asserted.
void for_each_connection(void (*body)(LinkBridge& bridge, const Connection& connection,
                                      VexoHalSerialHandle* handle)) {
    for (const ConnectionCase& c : kConnections) {
        SCOPED_TRACE(c.kind);
        EXPECT_SIM_OK(simtest::run_on_board(
            [&c, body] {
                static LinkBridge bridge;
                static Connection connection = c.open();
                ASSERT_GE(connection.program_fd, 0);
                VexoHalSerialHandle* handle = usart0_link();
                sim::cpu::set_external_source(true);
                bridge.attach();
                std::thread([] { bridge.serve(connection.bridge_fd, connection.unread); }).detach();
                // Each outcome waits for the host threads' update.
                ASSERT_TRUE(eventually([handle] { return cts_asserted(handle); }));
                body(bridge, connection, handle);
            },
            real_time()));
    }
}

TEST(LinkBridgeConnection, CarriesBytesBothWaysAndTheProgramGoingAwayReleasesCts) {
    for_each_connection([](LinkBridge& bridge, const Connection& connection, VexoHalSerialHandle* handle) {
        ASSERT_EQ(write(connection.program_fd, "ping", 4), 4);
        EXPECT_EQ(chip_read(handle, 4), "ping");
        chip_write(handle, "pong");
        EXPECT_EQ(program_read(connection.program_fd, 4), "pong");

        close(connection.program_fd);
        EXPECT_TRUE(eventually([handle] { return !cts_asserted(handle); }));
        EXPECT_FALSE(bridge.connected());
    });
}

// What the program leaves unread in the connection's own buffer counts: about one frame
// leaves the chip, then its CTS holds the rest until the program reads.
TEST(LinkBridgeConnection, BytesLeftUnreadInTheConnectionHoldTheChip) {
    for_each_connection([](LinkBridge& bridge, const Connection& connection, VexoHalSerialHandle* handle) {
        // Written to the connection, not read: the bridge still counts it (and writes no
        // more there until it is read).
        chip_write(handle, "hello");
        ASSERT_TRUE(eventually([&bridge] { return bridge.output_waiting() < 5; }));
        EXPECT_EQ(bridge.output_unread(), 5u);

        const std::string block(3 * LinkBridge::kFrameBytes, 'f');
        vexo_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(block.data()), block.size(), 20);
        EXPECT_FALSE(cts_asserted(handle));
        const size_t unread = bridge.output_unread();
        EXPECT_GE(unread, LinkBridge::kFrameBytes);
        EXPECT_LE(unread, LinkBridge::kFrameBytes + 1);

        // The program reads: all of it arrives, in order, and the chip goes on.
        const std::string got = program_read(connection.program_fd, unread);
        EXPECT_EQ(got.size(), unread);
        EXPECT_TRUE(got == "hello" + block.substr(0, unread - 5));
        EXPECT_TRUE(eventually([handle] { return cts_asserted(handle); }));
    });
}

TEST(LinkPty, TheProgramIsPresentOnlyWhileItHoldsTheSlaveOpen) {
    std::string slave;
    std::string error;
    const int master = sim::board::link_pty_open(slave, error);
    ASSERT_GE(master, 0) << error;
    EXPECT_FALSE(sim::board::link_pty_peer_present(master));  // nothing attached yet

    const int first = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(sim::board::link_pty_peer_present(master));
    const int second = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    close(first);
    EXPECT_TRUE(sim::board::link_pty_peer_present(master));  // still held
    close(second);
    EXPECT_FALSE(sim::board::link_pty_peer_present(master));

    const int again = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_TRUE(sim::board::link_pty_peer_present(master));
    close(again);
    EXPECT_FALSE(sim::board::link_pty_peer_present(master));
    close(master);
}

}  // namespace
