// The outside link's bridge on USART0: presence and flow control in simulated time, and
// one connection over a socket pair on a wall clock that jumps to every deadline.
#include "board/link_bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/kernel.h"
#include "cpu/cpu.h"
#include "soc/uart_model.h"
#include "task.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_serial.h"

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

// Reads `count` bytes on the chip, polling one tick at a time.
std::string chip_read(VexoHalSerialHandle* handle, size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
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
        VexoHalSerialHandle* handle = usart0_link();
        bridge.attach();
        bridge.host_open();
        vTaskDelay(1);

        chip_write(handle, "xyz");
        std::string out;
        EXPECT_TRUE(bridge.host_take_output(out));
        EXPECT_EQ(out, "xyz");
        bridge.host_output_written(out.size());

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

// A wall clock that jumps to every deadline it is asked to wait for.
class JumpingWallClock final : public sim::cpu::WallClock {
public:
    uint64_t now_us() override { return now_; }
    void wait_until(uint64_t deadline_us) override {
        if (deadline_us > now_) now_ = deadline_us;
    }
    void wake() override {}
    uint64_t now_ = 1'000'000;
};

JumpingWallClock jumping_clock;

TEST(LinkBridge, ServesASocketBothWaysAndItsCloseReleasesCts) {
    simtest::Options options;
    options.realtime = true;
    options.wall_clock = &jumping_clock;
    EXPECT_SIM_OK(simtest::run_on_board(
        [] {
            static LinkBridge bridge;
            static int ends[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            VexoHalSerialHandle* handle = usart0_link();
            sim::cpu::set_external_source(true);
            bridge.attach();
            std::thread([] { bridge.serve(ends[0]); }).detach();
            // Each outcome below waits for the host threads' update, however long it takes.
            while (!cts_asserted(handle)) vTaskDelay(1);

            ASSERT_EQ(write(ends[1], "ping", 4), 4);
            EXPECT_EQ(chip_read(handle, 4), "ping");

            chip_write(handle, "pong");
            std::string got;
            char buffer[8];
            while (got.size() < 4) {
                const ssize_t count = read(ends[1], buffer, sizeof buffer);
                ASSERT_GT(count, 0);
                got.append(buffer, static_cast<size_t>(count));
            }
            EXPECT_EQ(got, "pong");

            close(ends[1]);
            while (cts_asserted(handle)) vTaskDelay(1);
            EXPECT_FALSE(bridge.connected());
        },
        options));
}

}  // namespace
