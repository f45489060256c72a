// The serial driver and the DMA driver beneath it: set-up of the three UARTs, polled
// transmit and receive with their time limits, DMA transfers at the line's rate, flow
// control in both directions and the completion interrupt.
#include "vexo_hal/vexo_hal_serial.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base.h"
#include "core/kernel.h"
#include "core/semaphore.h"
#include "core_cm4.h"
#include "cpu/cpu.h"
#include "mmio.h"
#include "soc/gpio_model.h"
#include "soc/uart_model.h"
#include "soc/udma_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"

namespace {

using sim::gpio::Domain;
using sim::gpio::Pull;
using sim::uart::Port;
using simtest::trace;
using simtest::trace_joined;

constexpr uint32_t kLinkBaud = 11250000u;
// Ten bits at 11,250,000 baud take 0.889 us, and 0.889 × 180 = 160 cycles. The tests use this both
// as the gap between byte ends and as the length of one frame.
constexpr uint64_t kLinkByteCycles = 160;  // 10 bits at 11,250,000 baud, 180 cycles per us
// USART0's register base, the same address as the periph field of its entry in the resource table.
constexpr uint32_t kUsart0 = 0x44000000u;
// The DMA controller's register base. The address of the descriptor table is read back at offset
// 0x008.
constexpr uint32_t kUdma = 0x44030000u;

// The far side of a line: records what the chip sends, with the end of each byte.
struct Line final : sim::uart::Peer {
    // Each byte the chip sent, in order. received() pushes bytes and ends together, so ends[i]
    // belongs to bytes[i].
    std::vector<uint8_t> bytes;
    // The cycle at which each byte's frame finished. The gap between neighbours shows whether
    // frames ran back to back.
    std::vector<uint64_t> ends;
    // Every change of the chip's RTS as the far side sees it, true when asserted.
    std::vector<bool> rts_changes;
    void received(uint8_t byte, uint64_t cycle) override {
        bytes.push_back(byte);
        ends.push_back(cycle);
    }
    void rts_changed(bool asserted) override { rts_changes.push_back(asserted); }
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Allocated once and never deleted, so the object is never destroyed. usart0_link attaches it to
// USART0.
Line& line() {
    static Line* far_side = new Line();
    return *far_side;
}

// Completions seen by the serial callbacks.
struct Completions {
    // Created by usart0_link and released once by each callback. They stay null until usart0_link
    // runs.
    VexoSemaphore* tx = nullptr;
    VexoSemaphore* rx = nullptr;
    // The cycle of the latest callback, used to time a completion against the first byte on the
    // line.
    uint64_t tx_cycle = 0;
    uint64_t rx_cycle = 0;
};

Completions& completions() {
    static Completions* c = new Completions();
    return *c;
}

void on_tx(VexoHalSerialHandle* handle, VexoHalSerialTxEvent event, void* context) {
    completions().tx_cycle = sim::cpu::cycles();
    trace("tx id" + std::to_string(handle->id) + " event" + std::to_string(event) + " " +
          static_cast<const char*>(context) + " @" + std::to_string(__get_IPSR()));
    (void)vexo_semaphore_release(completions().tx);
}

// Does the same as on_tx for reception, with the rx semaphore and its own cycle field.
void on_rx(VexoHalSerialHandle* handle, VexoHalSerialRxEvent event, void* context) {
    completions().rx_cycle = sim::cpu::cycles();
    trace("rx id" + std::to_string(handle->id) + " event" + std::to_string(event) + " " +
          static_cast<const char*>(context) + " @" + std::to_string(__get_IPSR()));
    (void)vexo_semaphore_release(completions().rx);
}

VexoHalSerialHandle& usart0_handle() {
    // Static, so the pointer the driver keeps in vexo_hal_serial[id].handle stays valid after this
    // function returns.
    static VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
    return handle;
}

// USART0 as the link sets it up: the DMA controller, 11,250,000 baud, RTS/CTS flow
// control, completion callbacks; a far side that asserts its RTS (the chip's CTS).
VexoHalSerialHandle* usart0_link() {
    // The DMA controller gets its table and interrupt line before vexo_hal_serial_dma_init runs at
    // the end of this set-up.
    vexo_hal_dma_init_early();
    VexoHalSerialHandle* handle = &usart0_handle();
    vexo_hal_serial_init(handle, kLinkBaud);
    // Routes RTS to pad 53 and CTS to pad 56, as FlowControlOnUsart0RoutesCtsAndRts checks.
    vexo_hal_serial_set_hw_flow_control(handle, VexoHalSerialHwFlowControlRtsCts);
    // Each completion adds one count and wait_for takes one. A completion that nobody waited for
    // still satisfies the next wait, which ANewTransferOnARunningChannelReplacesIt relies on.
    completions().tx = vexo_semaphore_alloc(8, 0);
    completions().rx = vexo_semaphore_alloc(8, 0);
    // The contexts are string literals passed as void*. The callbacks only read them, to print
    // them in the trace.
    vexo_hal_serial_set_tx_callback(handle, on_tx, const_cast<char*>("tx-context"));
    vexo_hal_serial_set_rx_callback(handle, on_rx, const_cast<char*>("rx-context"));
    vexo_hal_serial_dma_init(handle);
    // The far side is attached after the driver set-up, so line() holds only bytes sent by the
    // tests.
    sim::uart::attach(Port::Usart0, &line());
    // true means the far side is ready. The chip then reads its CTS pin low, as
    // CtsReadsTheLevelTheFarSideDrives shows.
    sim::uart::drive_cts(Port::Usart0, true);
    return handle;
}

// Returns true only if acquire returns VexoStatusOk within ms milliseconds. A timeout gives false
// and leaves the run going.
bool wait_for(VexoSemaphore* semaphore, uint32_t ms) { return vexo_semaphore_acquire(semaphore, ms) == VexoStatusOk; }

// bytes[i] is (7i + seed) mod 256, so seed 5 gives 5, 12, 19. Because 7 is odd, any 256
// neighbouring bytes all differ, so a lost, repeated or swapped byte shows in a comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7u + seed);
    return bytes;
}

// Firmware memory for DMA buffers (static data lies below 4 GiB).
uint8_t dma_buffer_a[1024];
// A second buffer for tests that re-arm reception, so the bytes of each transfer can be told
// apart.
uint8_t dma_buffer_b[1024];

// The divisor as the UART holds it: divisor low, divisor high, fraction.
struct Divisor {
    // read_divisor fills low from 0x00, high from 0x04 and fraction from 0xC0.
    uint32_t low, high, fraction;
};

// Sets bit 0x80 of the line control word at 0x0C so that 0x00 and 0x04 give the divisor, reads the
// three words, then writes the old word back. After init, 0x03 becomes 0x83 and is restored to
// 0x03, which BaudRateDivisor expects to read.
Divisor read_divisor(uint32_t base) {
    const uint32_t line_control = mmio_read32(base + 0x0Cu);
    mmio_write32(base + 0x0Cu, line_control | 0x80u);
    Divisor d = {mmio_read32(base + 0x00u), mmio_read32(base + 0x04u), mmio_read32(base + 0xC0u)};
    mmio_write32(base + 0x0Cu, line_control);
    return d;
}

// ---- Set-up

struct BaudCase {
    uint32_t baud;
    Divisor divisor;
    // One frame in CPU cycles at 180 per us, as the UART model reports it.
    uint64_t byte_cycles;
};

// At 180 MHz the divisor is 180,000,000 / (16 × baud) in sixty-fourths. For 115,200 that is
// 97.656, or 6250/64 = 97 + 42/64. For 921,600 it is 12.207, rounded to 781/64 = 12 + 13/64. A
// frame is 160 × divisor cycles: 15,625 and 1,952.5, truncated to 1,952.
const BaudCase baud_cases[] = {
    {11250000u, {1, 0, 0}, 160},
    {115200u, {97, 0, 42}, 15625},
    {921600u, {12, 0, 13}, 1952},
};

TEST(SerialSetup, BaudRateDivisorInSixtyFourthsAndTheLineRateItGives) {
    for (const BaudCase& c : baud_cases) {
        SCOPED_TRACE(c.baud);
        // Each rate gets its own run_on_board with a single init. A second init of the same UART
        // halts, as the init twice stop case shows.
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
            vexo_hal_serial_init(&handle, c.baud);
            const Divisor d = read_divisor(kUsart0);
            EXPECT_EQ(d.low, c.divisor.low);
            EXPECT_EQ(d.high, c.divisor.high);
            EXPECT_EQ(d.fraction, c.divisor.fraction);
            EXPECT_EQ(mmio_read32(kUsart0 + 0x0Cu), 0x03u);  // 8N1, latch closed
            // The model's frame time must follow from the divisor the driver wrote.
            EXPECT_EQ(sim::uart::byte_cycles(Port::Usart0), c.byte_cycles);
        }));
    }
}

// The line's rate follows the UART's clock, the core clock: a rate set before the clock
// set-up is wrong after it.
struct RateStep {
    const char* what;
    void (*change)();
    uint32_t fraction;  // the divisor's (low and high are 1 and 0 after the first step)
    // One frame in CPU cycles at 180 per us. It goes wrong whenever the divisor no longer suits
    // the core clock.
    uint64_t byte_cycles;
};

// The steps run in order, each on top of the last. At 40 MHz, 64 × 40,000,000 / (16 × 11,250,000)
// = 14.2, kept as 14. A frame is then 160 × 14/64 = 35 UART clocks, 0.875 us or 157 cycles. After
// the clock set-up those 35 clocks take 35 cycles. Setting the rate again gives 64/64, which is
// 160 cycles. Halving the clock doubles that to 320.
const RateStep rate_steps[] = {
    {"11,250,000 baud at the 40 MHz reset clock: d = 14",
     [] { vexo_hal_serial_init(&usart0_handle(), kLinkBaud); }, 14, 157},
    {"the clock set-up under the same divisor", [] { vexo_hal_clock_init(); }, 14, 35},
    {"the rate set again at 180 MHz: d = 64", [] { vexo_hal_serial_set_baud_rate(&usart0_handle(), kLinkBaud); }, 0,
     kLinkByteCycles},
    {"the core clock halved", [] { EXPECT_EQ(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 2), RSI_OK); }, 0,
     2 * kLinkByteCycles},
};

TEST(SerialSetup, TheLineRateFollowsTheCoreClock) {
    // Uses simtest::run rather than run_on_board, because the first step expects the 40 MHz reset
    // clock.
    EXPECT_SIM_OK(simtest::run([] {
        for (const RateStep& step : rate_steps) {
            SCOPED_TRACE(step.what);
            step.change();
            EXPECT_EQ(read_divisor(kUsart0).fraction, step.fraction);
            EXPECT_EQ(sim::uart::byte_cycles(Port::Usart0), step.byte_cycles);
        }
    }));
}

struct PadCase {
    Domain domain;
    uint8_t pin;
    uint8_t function;
    bool output;
    // Checked only for HP pads, as the loop in the init test shows.
    Pull pull;
};

struct InitCase {
    VexoHalSerialId id;
    uint32_t base;
    std::vector<PadCase> pads;
    uint32_t clock_word;  // the clock selection word and the fields it must hold
    uint32_t clock_mask;
    uint32_t clock_value;
};

// UART1 uses four pads, ULP 8 and 11 and HP 72 and 75, and all four are checked. The ULP UART's
// clock word lies at a different address from the other two.
const InitCase init_cases[] = {
    {VexoHalSerialIdUsart0, 0x44000000u,
     {{Domain::Hp, 55, 2, false, Pull::Up}, {Domain::Hp, 54, 2, true, Pull::None}},
     0x4600001Cu, 0x7Fu, 0x01u},
    {VexoHalSerialIdUart1, 0x45020000u,
     {{Domain::Ulp, 8, 6, false, Pull::None}, {Domain::Ulp, 11, 6, true, Pull::None},
      {Domain::Hp, 72, 6, false, Pull::None}, {Domain::Hp, 75, 9, true, Pull::None}},
     0x4600001Cu, 0x3F80u, 0x80u},
    {VexoHalSerialIdUlpuart, 0x24041800u,
     {{Domain::Hp, 8, 9, false, Pull::Up}, {Domain::Hp, 9, 9, true, Pull::None}},
     0x24041420u, 0x1Eu, 0x0Cu},
};

TEST(SerialSetup, InitClocksPinsFifosAndSlotOfEachUartAndDeinitUndoesThem) {
    for (const InitCase& c : init_cases) {
        SCOPED_TRACE(c.id);
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            // All ones are written first, so a match shows that init wrote the masked field itself
            // and did not just find it at reset.
            mmio_write32(c.clock_word, 0xFFFFFFFFu);
            VexoHalSerialHandle handle = {c.id, true};
            vexo_hal_serial_init(&handle, 115200u);
            // The driver records the handle pointer under the UART's id, and deinit sets it back
            // to null.
            EXPECT_EQ(vexo_hal_serial[c.id].handle, &handle);
            EXPECT_EQ(mmio_read32(c.clock_word) & c.clock_mask, c.clock_value);
            for (const PadCase& pad : c.pads) {
                SCOPED_TRACE(pad.pin);
                EXPECT_EQ(sim::gpio::function(pad.domain, pad.pin), pad.function);
                EXPECT_EQ(sim::gpio::is_output(pad.domain, pad.pin), pad.output);
                // Every pad the UART uses must be set fast, whatever its domain.
                EXPECT_TRUE(sim::gpio::pad(pad.domain, pad.pin).fast);
                if (pad.domain == Domain::Hp) {
                    EXPECT_EQ(sim::gpio::pad(pad.domain, pad.pin).pull, pad.pull);
                }
            }
            // Only the ULP UART has these extra settings.
            if (c.id == VexoHalSerialIdUlpuart) {
                EXPECT_EQ(sim::gpio::ulp_soc_mode(2), 3u);
                EXPECT_EQ(sim::gpio::ulp_soc_mode(3), 3u);
                EXPECT_EQ(mmio_read32(0x46000024u) >> 25 & 0x3Fu, 0u);
            }
            EXPECT_EQ(mmio_read32(c.base + 0x08u) & 0xC0u, 0xC0u);  // FIFOs on
            // The word at 0x98 reads 1 after init and 0 after deinit.
            EXPECT_EQ(mmio_read32(c.base + 0x98u), 1u);
            EXPECT_EQ(mmio_read32(c.base + 0x10u), 0u);  // flow control off
            EXPECT_EQ(mmio_read32(c.base + 0x7Cu), 0x06u);  // both FIFOs empty

            vexo_hal_serial_deinit(&handle);
            EXPECT_EQ(vexo_hal_serial[c.id].handle, nullptr);
            EXPECT_EQ(mmio_read32(c.base + 0x98u), 0u);
            // Its clocks are gated again, so it switches on again.
            vexo_hal_serial_init(&handle, 115200u);
            EXPECT_EQ(vexo_hal_serial[c.id].handle, &handle);
        }));
    }
}

TEST(SerialSetup, FlowControlOnUsart0RoutesCtsAndRtsAndOffReturnsThemToPlainInputs) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
        vexo_hal_serial_init(&handle, kLinkBaud);
        vexo_hal_serial_set_hw_flow_control(&handle, VexoHalSerialHwFlowControlRtsCts);
        // The word at 0x10 reads 0x22 with RTS/CTS on and 0 with it off.
        EXPECT_EQ(mmio_read32(kUsart0 + 0x10u), 0x22u);
        EXPECT_EQ(sim::gpio::function(Domain::Hp, 56), 2u);
        EXPECT_FALSE(sim::gpio::is_output(Domain::Hp, 56));
        // CTS is an input with a pull-up, so a CTS left undriven reads high.
        EXPECT_EQ(sim::gpio::pad(Domain::Hp, 56).pull, Pull::Up);
        EXPECT_EQ(sim::gpio::function(Domain::Hp, 53), 2u);
        EXPECT_TRUE(sim::gpio::is_output(Domain::Hp, 53));
        EXPECT_EQ(sim::gpio::pad(Domain::Hp, 53).pull, Pull::None);
        // The receive FIFO is empty, so the chip asserts RTS at once.
        EXPECT_TRUE(sim::uart::rts(Port::Usart0));

        // Turning flow control off puts both pads back to function 0, input, no pull, and clears
        // the register.
        vexo_hal_serial_set_hw_flow_control(&handle, VexoHalSerialHwFlowControlNone);
        EXPECT_EQ(mmio_read32(kUsart0 + 0x10u), 0u);
        for (uint8_t pin : {53, 56}) {
            EXPECT_EQ(sim::gpio::function(Domain::Hp, pin), 0u);
            EXPECT_FALSE(sim::gpio::is_output(Domain::Hp, pin));
            EXPECT_EQ(sim::gpio::pad(Domain::Hp, pin).pull, Pull::None);
        }
    }));
}

// UART1 has no RTS or CTS pads in the resource table, so only its register changes and pads 53 and
// 56 stay at function 0.
TEST(SerialSetup, FlowControlOnTheOtherUartsChangesOnlyTheRegister) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle handle = {VexoHalSerialIdUart1, true};
        vexo_hal_serial_init(&handle, 115200u);
        vexo_hal_serial_set_hw_flow_control(&handle, VexoHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(mmio_read32(0x45020000u + 0x10u), 0x22u);
        EXPECT_EQ(sim::gpio::function(Domain::Hp, 56), 0u);
        EXPECT_EQ(sim::gpio::function(Domain::Hp, 53), 0u);
    }));
}

TEST(SerialSetup, TheResourceTable) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        const VexoHalSerialResources& usart0 = vexo_hal_serial_resources[VexoHalSerialIdUsart0];
        EXPECT_EQ(usart0.periph, 0x44000000u);
        EXPECT_EQ(usart0.gpio[VexoHalSerialPinTx]->pin, 54);
        EXPECT_EQ(usart0.gpio[VexoHalSerialPinRx]->pin, 55);
        EXPECT_EQ(usart0.gpio[VexoHalSerialPinRts]->pin, 53);
        EXPECT_EQ(usart0.gpio[VexoHalSerialPinCts]->pin, 56);
        // USART0 receives on channel 24 and transmits on channel 25. These are the done bits seen
        // in the two-channel callback test.
        EXPECT_EQ(usart0.dma_rx_channel, 24);
        EXPECT_EQ(usart0.dma_tx_channel, 25);
        EXPECT_EQ(usart0.irqn, 38);
        const VexoHalSerialResources& uart1 = vexo_hal_serial_resources[VexoHalSerialIdUart1];
        EXPECT_EQ(uart1.periph, 0x45020000u);
        EXPECT_EQ(uart1.gpio[VexoHalSerialPinTx]->type, GpioTypeUlp);
        EXPECT_EQ(uart1.gpio[VexoHalSerialPinTx]->pin, 11);
        EXPECT_EQ(uart1.gpio[VexoHalSerialPinRx]->pin, 8);
        EXPECT_EQ(uart1.gpio[VexoHalSerialPinRts], nullptr);
        EXPECT_EQ(uart1.gpio[VexoHalSerialPinCts], nullptr);
        EXPECT_EQ(uart1.dma_rx_channel, 26);
        EXPECT_EQ(uart1.dma_tx_channel, 27);
        EXPECT_EQ(uart1.irqn, 39);
        const VexoHalSerialResources& ulpuart = vexo_hal_serial_resources[VexoHalSerialIdUlpuart];
        EXPECT_EQ(ulpuart.periph, 0x24041800u);
        EXPECT_EQ(ulpuart.gpio[VexoHalSerialPinTx]->pin, 9);
        EXPECT_EQ(ulpuart.gpio[VexoHalSerialPinRx]->pin, 8);
        // 0xFFFF marks a UART without DMA. vexo_hal_serial_dma_init on the ULP UART halts.
        EXPECT_EQ(ulpuart.dma_rx_channel, 0xFFFF);
        EXPECT_EQ(ulpuart.dma_tx_channel, 0xFFFF);
        EXPECT_EQ(ulpuart.irqn, 12);
        // The UART lines stay disabled.
        vexo_hal_serial_init(&usart0_handle(), kLinkBaud);
        for (IRQn_Type line : {38, 39, 12}) EXPECT_EQ(NVIC_GetEnableIRQ(line), 0u);
    }));
}

// ---- Polled transmit and receive

TEST(SerialPolled, BytesWrittenReachTheFarSideInOrderAndTheDrainReportsEmpty) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        const uint8_t text[] = "2c4f9a1e";
        // The return value counts the bytes written into the FIFO, and all 8 fit.
        EXPECT_EQ(vexo_hal_serial_tx(handle, text, 8, 100), 8u);
        // Returns true once the FIFO and the shift register are empty, within 100 ms.
        EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(handle, 100));
        // Gives the model time to hand the last byte to line() before it is read.
        vexo_delay_ms(1);
        EXPECT_EQ(line().text(), "2c4f9a1e");
        // Each byte takes the line for one frame time at least.
        for (size_t i = 1; i < line().ends.size(); ++i) EXPECT_GE(line().ends[i] - line().ends[i - 1], kLinkByteCycles);
    }));
}

TEST(SerialPolled, BytesFromTheFarSideAreReadInOrderWhileRtsHoldsTheRest) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // Nothing has been sent yet, so nothing is available.
        EXPECT_FALSE(vexo_hal_serial_rx_available(handle));
        sim::uart::send(Port::Usart0, "sync", 4);
        vexo_delay_ms(1);
        // One byte waits in the FIFO; RTS holds the other three.
        EXPECT_FALSE(sim::uart::rts(Port::Usart0));
        // 4 bytes sent, 1 held in the FIFO, so 4 − 1 = 3 are still with the far side.
        EXPECT_EQ(sim::uart::send_pending(Port::Usart0), 3u);
        std::string got;
        // Busy-polls. Each read empties the FIFO, RTS comes back and the far side sends the next
        // byte.
        while (got.size() < 4) {
            if (vexo_hal_serial_rx_available(handle)) got.push_back(static_cast<char>(vexo_hal_serial_rx(handle)));
        }
        EXPECT_EQ(got, "sync");
        EXPECT_FALSE(vexo_hal_serial_rx_available(handle));
        // The FIFO is empty again, so RTS is asserted again.
        EXPECT_TRUE(sim::uart::rts(Port::Usart0));
    }));
}

TEST(SerialPolled, AFarSideThatIgnoresRtsOverrunsTheFifo) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // From here the far side sends whether RTS is asserted or not.
        sim::uart::set_honours_rts(Port::Usart0, false);
        const std::vector<uint8_t> bytes = pattern(20, 2);
        sim::uart::send(Port::Usart0, bytes.data(), bytes.size());
        vexo_delay_ms(1);
        // The receive FIFO level at 0x84 is 16 of the 20 bytes. The other 4 arrived while it was
        // full.
        EXPECT_EQ(mmio_read32(kUsart0 + 0x84u), 16u);
        EXPECT_EQ(mmio_read32(kUsart0 + 0x14u) & 0x02u, 0x02u);  // overrun, cleared by the read
        EXPECT_EQ(mmio_read32(kUsart0 + 0x14u) & 0x02u, 0u);
        std::vector<uint8_t> got;
        while (vexo_hal_serial_rx_available(handle)) got.push_back(vexo_hal_serial_rx(handle));
        // The FIFO kept the first 16 bytes. The later ones were dropped and did not overwrite
        // them.
        EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16));
    }));
}

TEST(SerialPolled, ATimeoutOfZeroWritesNothingAndTheDrainReportsFalse) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        const uint8_t byte = 'x';
        // A zero limit returns 0 before writing even one byte, although the FIFO has room.
        EXPECT_EQ(vexo_hal_serial_tx(handle, &byte, 1, 0), 0u);
        EXPECT_FALSE(vexo_hal_serial_tx_wait_complete(handle, 0));  // although the FIFO is empty
        vexo_delay_ms(1);
        EXPECT_TRUE(line().bytes.empty());
    }));
}

TEST(SerialPolled, CtsDeassertedHoldsTheChipUntilTheTimeRunsOut) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // The far side is not ready, so nothing leaves the transmit FIFO.
        sim::uart::drive_cts(Port::Usart0, false);
        const std::vector<uint8_t> bytes = pattern(20, 1);
        const uint64_t start = simtest::now_us();
        // 16 bytes go into the FIFO at once. The call then waits 5 ms for space and returns the
        // count written, not 20.
        EXPECT_EQ(vexo_hal_serial_tx(handle, bytes.data(), bytes.size(), 5), 16u);  // the FIFO's worth
        const uint64_t waited = simtest::now_us() - start;
        // 5 ms is 5000 us, and the call must return within 10 us after the limit.
        EXPECT_GE(waited, 5000u);
        EXPECT_LT(waited, 5010u);
        // The 16 bytes are still held by CTS, so the drain runs out of time.
        EXPECT_FALSE(vexo_hal_serial_tx_wait_complete(handle, 2));
        EXPECT_TRUE(line().bytes.empty());
        sim::uart::drive_cts(Port::Usart0, true);
        // With CTS back, 16 frames take 16 × 160 = 2,560 cycles, about 14 us, well inside 10 ms.
        EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(handle, 10));
        vexo_delay_ms(1);
        // The 4 bytes that did not fit were never written, so the far side sees only 16.
        EXPECT_EQ(line().bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16));
    }));
}

TEST(SerialPolled, WithoutLimitTheTransmitWaitsAsLongAsTheFifoStaysFull) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        sim::uart::drive_cts(Port::Usart0, false);
        const uint64_t start = simtest::now_us();
        // A scheduled event asserts CTS again 30 ms in, while the transmit below is still blocked.
        sim::cpu::event_at(sim::cpu::cycles() + 30000 * sim::kCyclesPerUs,
                           [] { sim::uart::drive_cts(Port::Usart0, true); });
        const std::vector<uint8_t> bytes = pattern(40, 9);
        // VexoWaitForever keeps waiting past the 30 ms and writes all 40 bytes.
        EXPECT_EQ(vexo_hal_serial_tx(handle, bytes.data(), bytes.size(), VexoWaitForever), 40u);
        EXPECT_GE(simtest::now_us() - start, 30000u);
        EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(handle, 10));
        vexo_delay_ms(1);
        EXPECT_EQ(line().bytes, bytes);
    }));
}

TEST(SerialPolled, ClearEmptiesTheFifosItIsAskedTo) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        sim::uart::drive_cts(Port::Usart0, false);
        const std::vector<uint8_t> bytes = pattern(10, 3);
        // All 10 bytes fit into the FIFO at once, so a 1 ms limit is enough. CTS keeps them there.
        EXPECT_EQ(vexo_hal_serial_tx(handle, bytes.data(), bytes.size(), 1), 10u);
        // 'a' enters the receive FIFO and RTS holds 'b' at the far side.
        sim::uart::send(Port::Usart0, "ab", 2);
        vexo_delay_ms(1);
        EXPECT_TRUE(vexo_hal_serial_rx_available(handle));

        vexo_hal_serial_clear(handle, VexoHalSerialDirectionRx);
        EXPECT_EQ(mmio_read32(kUsart0 + 0x80u), 10u);  // the transmit FIFO is kept
        vexo_hal_serial_clear(handle, VexoHalSerialDirectionTx);
        // After clearing the transmit side its FIFO level reads 0.
        EXPECT_EQ(mmio_read32(kUsart0 + 0x80u), 0u);
        sim::uart::drive_cts(Port::Usart0, true);
        vexo_delay_ms(1);
        // The cleared bytes never reach the far side, even with CTS asserted.
        EXPECT_TRUE(line().bytes.empty());
        // The far side was let go by the emptied receive FIFO: its second byte arrived.
        EXPECT_EQ(vexo_hal_serial_rx(handle), 'b');
    }));
}

TEST(SerialPins, CtsReadsTheLevelTheFarSideDrives) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        EXPECT_FALSE(vexo_hal_serial_get_pin_state(handle, VexoHalSerialPinCts));  // asserted: low
        sim::uart::drive_cts(Port::Usart0, false);
        EXPECT_TRUE(vexo_hal_serial_get_pin_state(handle, VexoHalSerialPinCts));
        sim::uart::release_cts(Port::Usart0);
        EXPECT_TRUE(vexo_hal_serial_get_pin_state(handle, VexoHalSerialPinCts));  // the pull-up
    }));
}

// ---- DMA

TEST(SerialDma, A1024ByteTransmissionLeavesByteExactAtTheLineRate) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        const std::vector<uint8_t> bytes = pattern(1024, 5);
        memcpy(dma_buffer_a, bytes.data(), bytes.size());
        const uint64_t start = sim::cpu::cycles();
        vexo_hal_serial_dma_tx(handle, dma_buffer_a, 1024);
        // The transfer takes 910 us, so 10 ms is ample.
        ASSERT_TRUE(wait_for(completions().tx, 10));
        EXPECT_EQ(trace_joined(), "tx id0 event1 tx-context @49");
        EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(handle, 10));
        vexo_delay_ms(1);
        EXPECT_EQ(line().bytes, bytes);
        ASSERT_EQ(line().ends.size(), 1024u);
        // The first byte starts with the transfer; then back to back, 160 cycles a
        // byte: 1024 bytes take 163,840 cycles, 910 us.
        const uint64_t line_start = line().ends.front() - kLinkByteCycles;
        // The first frame must start within 5 us of the call.
        EXPECT_LT(line_start - start, 5 * sim::kCyclesPerUs);
        // Exactly 160 cycles between byte ends, so there is no idle gap between frames.
        for (size_t i = 1; i < 1024; ++i) ASSERT_EQ(line().ends[i] - line().ends[i - 1], kLinkByteCycles) << i;
        EXPECT_EQ(line().ends.back() - line_start, 163840u);
        // 163,840 / 180 = 910.2, truncated to 910 us.
        EXPECT_EQ((line().ends.back() - line_start) / sim::kCyclesPerUs, 910u);
        // The last byte left the controller while the FIFO and the shift register still
        // held 17 bytes.
        EXPECT_GE(completions().tx_cycle - line_start, 1007 * kLinkByteCycles);
        // The controller finishes once the last byte is in the FIFO. That is 1024 − 17 = 1007
        // frames in: 16 bytes in the FIFO plus one shifting. The callback comes about 2,720 cycles
        // before the line goes quiet, so the drain above is still needed.
        EXPECT_LT(completions().tx_cycle - line_start, 1007 * kLinkByteCycles + 5 * sim::kCyclesPerUs);
    }));
}

TEST(SerialDma, A1024ByteReceptionCompletesWithTheLastByte) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        const std::vector<uint8_t> bytes = pattern(1024, 11);
        // Reception is armed before the far side starts sending.
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_a, 1024);
        const uint64_t start = sim::cpu::cycles();
        sim::uart::send(Port::Usart0, bytes.data(), bytes.size());
        ASSERT_TRUE(wait_for(completions().rx, 10));
        EXPECT_EQ(trace_joined(), "rx id0 event1 rx-context @49");
        EXPECT_EQ(std::vector<uint8_t>(dma_buffer_a, dma_buffer_a + 1024), bytes);
        // No earlier than the end of the 1024th frame, 163,840 cycles after the send, and within 5
        // us after it.
        EXPECT_GE(completions().rx_cycle - start, 1024 * kLinkByteCycles);
        EXPECT_LT(completions().rx_cycle - start, 1024 * kLinkByteCycles + 5 * sim::kCyclesPerUs);
        // Every byte went to the buffer and none is left in the FIFO.
        EXPECT_FALSE(vexo_hal_serial_rx_available(handle));
    }));
}

TEST(SerialDma, RtsHoldsTheFarSideWhileNoReceptionIsArmedAndNoByteIsLost) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        const std::vector<uint8_t> bytes = pattern(200, 17);
        // Armed for only half of the 200 bytes, so flow control must hold the rest.
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_a, 100);
        sim::uart::send(Port::Usart0, bytes.data(), bytes.size());
        ASSERT_TRUE(wait_for(completions().rx, 10));
        // Nothing armed for 20 ms: one byte waits in the FIFO, RTS holds the rest.
        vexo_delay_ms(20);
        EXPECT_FALSE(sim::uart::rts(Port::Usart0));
        // 200 − 100 received − 1 in the FIFO leaves 99 at the far side.
        EXPECT_EQ(sim::uart::send_pending(Port::Usart0), 99u);
        // The new reception first takes the byte waiting in the FIFO, then RTS lets the other 99
        // come.
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_b, 100);
        ASSERT_TRUE(wait_for(completions().rx, 10));
        EXPECT_EQ(std::vector<uint8_t>(dma_buffer_a, dma_buffer_a + 100),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
        EXPECT_EQ(std::vector<uint8_t>(dma_buffer_b, dma_buffer_b + 100),
                  std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));
        EXPECT_EQ(mmio_read32(kUsart0 + 0x14u) & 0x02u, 0u);  // no overrun
        // After the second completion the FIFO is empty again, so RTS is asserted.
        EXPECT_TRUE(sim::uart::rts(Port::Usart0));
        (void)handle;
    }));
}

TEST(SerialDma, CtsHoldsADmaTransmissionUntilTheFarSideIsReady) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        sim::uart::drive_cts(Port::Usart0, false);
        const std::vector<uint8_t> bytes = pattern(64, 23);
        memcpy(dma_buffer_a, bytes.data(), bytes.size());
        vexo_hal_serial_dma_tx(handle, dma_buffer_a, 64);
        // With CTS deasserted no byte leaves, the FIFO fills and the controller cannot move all
        // 64, so no completion comes in 50 ms.
        EXPECT_FALSE(wait_for(completions().tx, 50));
        EXPECT_TRUE(line().bytes.empty());
        sim::uart::drive_cts(Port::Usart0, true);
        ASSERT_TRUE(wait_for(completions().tx, 10));
        vexo_delay_ms(1);
        EXPECT_EQ(line().bytes, bytes);
    }));
}

TEST(SerialDma, ANewTransferOnARunningChannelReplacesIt) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_a, 10);
        sim::uart::send(Port::Usart0, "abc", 3);
        vexo_delay_ms(1);
        // Re-arming the running receive channel drops the first transfer. Its 7 remaining bytes
        // are no longer expected and it never completes.
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_b, 4);
        sim::uart::send(Port::Usart0, "defg", 4);
        ASSERT_TRUE(wait_for(completions().rx, 10));
        // The first 3 bytes stayed in buffer a and the next 4 went to buffer b.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dma_buffer_a), 3), "abc");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dma_buffer_b), 4), "defg");
        EXPECT_FALSE(wait_for(completions().rx, 10));  // one completion only
    }));
}

TEST(SerialDma, CompletionsOfTwoChannelsTogetherRunInAscendingOrderEachClearedAfterItsCallback) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // These callbacks are set after usart0_link, and the trace holds only them, not on_tx or
        // on_rx.
        vexo_hal_dma_set_callback(VexoHalDmaChannelSrcUsart0, [](void*) {
            trace("24 done " + std::to_string(sim::udma::done_status()));
        }, nullptr);
        vexo_hal_dma_set_callback(VexoHalDmaChannelDstUsart0, [](void*) {
            trace("25 done " + std::to_string(sim::udma::done_status()));
        }, nullptr);
        sim::uart::send(Port::Usart0, "r", 1);
        vexo_delay_ms(1);  // the byte waits in the FIFO
        static const uint8_t byte = 't';
        // With interrupts off, both transfers finish before any handler runs. The 'r' already in
        // the FIFO completes the reception, and 't' fits into the empty transmit FIFO.
        __disable_irq();
        vexo_hal_serial_dma_tx(handle, &byte, 1);
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_a, 1);
        // Both done bits are set at the same time.
        EXPECT_EQ(sim::udma::done_status(), (1u << 24) | (1u << 25));
        __enable_irq();
        // 50,331,648 is bits 24 and 25 and 33,554,432 is bit 25 alone. So channel 24's callback
        // runs first and sees both bits, its bit is cleared after it returns, and then channel
        // 25's callback runs.
        EXPECT_EQ(trace_joined(), "24 done 50331648,25 done 33554432");
        // The handler leaves no done bit behind.
        EXPECT_EQ(sim::udma::done_status(), 0u);
        EXPECT_EQ(dma_buffer_a[0], 'r');
    }));
}

TEST(SerialDma, TheReceiveAndTransmitCallbacksMayBeAbsent) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // With null callbacks a completion calls nothing, yet the done bits are still cleared.
        vexo_hal_serial_set_tx_callback(handle, nullptr, nullptr);
        vexo_hal_serial_set_rx_callback(handle, nullptr, nullptr);
        static const uint8_t byte = 'q';
        vexo_hal_serial_dma_tx(handle, &byte, 1);
        vexo_hal_serial_dma_rx_start(handle, dma_buffer_a, 1);
        sim::uart::send(Port::Usart0, "z", 1);
        vexo_delay_ms(1);
        EXPECT_EQ(sim::udma::done_status(), 0u);
        EXPECT_EQ(line().text(), "q");
        EXPECT_EQ(dma_buffer_a[0], 'z');
    }));
}

// ---- DMA driver

TEST(Dma, InitEarlyGivesTheControllerAnEmptyTableAndLine33AtLevel10) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        // The table is filled with 0xA5 first, so the zeros below prove that init_early clears it.
        memset(vexo_hal_dma_descriptor, 0xA5, sizeof vexo_hal_dma_descriptor);
        vexo_hal_dma_init_early();
        const uint8_t* table = reinterpret_cast<const uint8_t*>(vexo_hal_dma_descriptor);
        // The table sits on a 1024-byte boundary, and the controller is given its address at
        // 0x008.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 1024u, 0u);
        for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(table[i], 0u) << i;
        EXPECT_EQ(mmio_read32(kUdma + 0x008u), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
        EXPECT_EQ(mmio_read32(kUdma + 0x050u), 1u);
        EXPECT_EQ(mmio_read32(kUdma + 0x000u) & 1u, 1u);
        // The DMA line gets priority 10 and is enabled. The serial completions arrive on it as
        // exception 49.
        EXPECT_EQ(NVIC_GetPriority(33), 10u);
        EXPECT_EQ(NVIC_GetEnableIRQ(33), 1u);
        EXPECT_EQ(mmio_read32(0x46000008u) & (1u << 6), 1u << 6);  // the controller's clock
    }));
}

struct DescriptorCase {
    const char* name;
    VexoHalDmaTransfer transfer;
    // The descriptor slot expected after init_channel, compared byte for byte.
    uint8_t bytes[16];
};

// Source 0x20001000, destination 0x44000000 or the reverse.
const DescriptorCase descriptor_cases[] = {
    {"transmit 1024",
     {0x20001000u, 0x44000000u, 1024, VexoHalDmaTransferTypeSimple, VexoHalDmaDataWidth8, VexoHalDmaDataWidth8,
      VexoHalDmaAddressIncrement8, VexoHalDmaAddressIncrementNone},
     {0xFF, 0x13, 0x00, 0x20, 0x00, 0x00, 0x00, 0x44, 0xF1, 0x3F, 0x00, 0xC0, 0, 0, 0, 0}},
    {"receive 1024",
     {0x44000000u, 0x20001000u, 1024, VexoHalDmaTransferTypeSimple, VexoHalDmaDataWidth8, VexoHalDmaDataWidth8,
      VexoHalDmaAddressIncrementNone, VexoHalDmaAddressIncrement8},
     {0x00, 0x00, 0x00, 0x44, 0xFF, 0x13, 0x00, 0x20, 0xF1, 0x3F, 0x00, 0x0C, 0, 0, 0, 0}},
    {"one item",
     {0x20001000u, 0x44000000u, 1, VexoHalDmaTransferTypeSimple, VexoHalDmaDataWidth8, VexoHalDmaDataWidth8,
      VexoHalDmaAddressIncrement8, VexoHalDmaAddressIncrementNone},
     {0x00, 0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x44, 0x01, 0x00, 0x00, 0xC0, 0, 0, 0, 0}},
    // The end address follows the width: 10 words end 36 bytes on.
    {"words, auto",
     {0x20001000u, 0x20002000u, 10, VexoHalDmaTransferTypeAuto, VexoHalDmaDataWidth32, VexoHalDmaDataWidth32,
      VexoHalDmaAddressIncrement32, VexoHalDmaAddressIncrement32},
     {0x24, 0x10, 0x00, 0x20, 0x24, 0x20, 0x00, 0x20, 0x92, 0x00, 0x00, 0xAA, 0, 0, 0, 0}},
    {"halfwords",
     {0x20001000u, 0x20002000u, 3, VexoHalDmaTransferTypeSimple, VexoHalDmaDataWidth16, VexoHalDmaDataWidth16,
      VexoHalDmaAddressIncrement16, VexoHalDmaAddressIncrementNone},
     {0x04, 0x10, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20, 0x21, 0x00, 0x00, 0xD5, 0, 0, 0, 0}},
};

TEST(Dma, InitChannelWritesTheDescriptorInTheControllersFormat) {
    for (const DescriptorCase& c : descriptor_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            vexo_hal_dma_init_early();
            // Channel 5 has no peripheral: the transfer stays as programmed.
            vexo_hal_dma_init_channel(static_cast<VexoHalDmaChannel>(5), &c.transfer);
            // The 16 bytes of channel 5's slot in the table.
            const uint8_t* d = reinterpret_cast<const uint8_t*>(&vexo_hal_dma_descriptor[5]);
            EXPECT_EQ(std::vector<uint8_t>(d, d + 16), std::vector<uint8_t>(c.bytes, c.bytes + 16));
        }));
    }
}

TEST(Dma, InitChannelSelectsThePrimaryDescriptorAndStartsTheChannel) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_dma_init_early();
        // Channels 5 and 6 both start on their alternate descriptors.
        mmio_write32(kUdma + 0x030u, (1u << 5) | (1u << 6));  // alternate selected
        const VexoHalDmaTransfer transfer = {0x20001000u, 0x44000000u, 4, VexoHalDmaTransferTypeSimple,
                                             VexoHalDmaDataWidth8, VexoHalDmaDataWidth8, VexoHalDmaAddressIncrement8,
                                             VexoHalDmaAddressIncrementNone};
        vexo_hal_dma_init_channel(static_cast<VexoHalDmaChannel>(5), &transfer);
        // Only channel 5's bit is cleared, so init_channel touches no other channel.
        EXPECT_EQ(mmio_read32(kUdma + 0x030u), 1u << 6);
        EXPECT_EQ(mmio_read32(kUdma + 0x028u), 1u << 5);
        // Channel 5's bit is expected in these control words once the channel is started.
        EXPECT_EQ(mmio_read32(kUdma + 0x054u), 1u << 5);
        EXPECT_EQ(mmio_read32(0x4611000Cu), 1u << 5);
        EXPECT_EQ(mmio_read32(0x46008058u) & 1u, 1u);
    }));
}

TEST(Dma, TheUnusedDmaLinesStopTheSystem) {
    for (IRQn_Type line : {10, 31}) {
        SCOPED_TRACE(line);
        // Enabling and pending either line must halt with Fatal Error instead of returning.
        EXPECT_SIM_HALTED(simtest::run_on_board([line] {
                              NVIC_EnableIRQ(line);
                              NVIC_SetPendingIRQ(line);
                          }),
                          "Fatal Error");
    }
}

// ---- Contract violations

struct StopCase {
    const char* name;
    void (*body)();
    // The text the halt must show for the run to pass.
    const char* message;
};

// Each body runs on its own board and must halt with its message. Bodies that call usart0_link
// have the driver fully set up before the misuse.
const StopCase stop_cases[] = {
    {"init twice",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
         vexo_hal_serial_init(&handle, kLinkBaud);
         vexo_hal_serial_init(&handle, kLinkBaud);
     },
     "vexo_check failed"},
    {"init of serial id 3",
     [] {
         // VexoHalSerialIdMax is one past the last UART, id 3.
         VexoHalSerialHandle handle = {VexoHalSerialIdMax, true};
         vexo_hal_serial_init(&handle, kLinkBaud);
     },
     "Invalid serial id"},
    {"deinit of serial id 3",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdMax, true};
         vexo_hal_serial_deinit(&handle);
     },
     "Invalid serial id"},
    {"flow control of serial id 3",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdMax, true};
         // An invalid id here halts with Fatal Error, not Invalid serial id.
         vexo_hal_serial_set_hw_flow_control(&handle, VexoHalSerialHwFlowControlRtsCts);
     },
     "Fatal Error"},
    {"null handle", [] { vexo_hal_serial_rx_available(nullptr); }, "vexo_check failed"},
    {"null buffer",
     [] {
         VexoHalSerialHandle* handle = usart0_link();
         vexo_hal_serial_tx(handle, nullptr, 1, 10);
     },
     "vexo_check failed"},
    {"baud rate 0",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdUsart0, true};
         vexo_hal_serial_init(&handle, 0);
     },
     "vexo_check failed"},
    {"pin 4", [] { vexo_hal_serial_get_pin_state(usart0_link(), VexoHalSerialPinMax); }, "vexo_check failed"},
    {"a pin the UART does not have",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdUart1, true};
         vexo_hal_serial_init(&handle, 115200u);
         // UART1 has no CTS pad in its resource table.
         vexo_hal_serial_get_pin_state(&handle, VexoHalSerialPinCts);
     },
     "vexo_check failed"},
    {"polled timeout of 23,861 ms",
     [] {
         static const uint8_t byte = 0;
         // 23,861 ms is one more than the longest limit accepted. At 180,000 cycles per ms, 23,860
         // ms is 4,294,800,000 cycles, below 2^32 = 4,294,967,296, while 23,861 ms is
         // 4,294,980,000, above it.
         vexo_hal_serial_tx(usart0_link(), &byte, 1, 23861);
     },
     "vexo_check failed"},
    {"drain timeout without limit",
     [] { (void)vexo_hal_serial_tx_wait_complete(usart0_link(), VexoWaitForever); },
     "vexo_check failed"},
    {"DMA transmission of 0 bytes", [] { vexo_hal_serial_dma_tx(usart0_link(), dma_buffer_a, 0); },
     "vexo_check failed"},
    {"DMA transmission of 1025 bytes", [] { vexo_hal_serial_dma_tx(usart0_link(), dma_buffer_a, 1025); },
     "vexo_check failed"},
    {"DMA reception of 0 bytes", [] { vexo_hal_serial_dma_rx_start(usart0_link(), dma_buffer_a, 0); },
     "vexo_check failed"},
    {"DMA reception of 1025 bytes", [] { vexo_hal_serial_dma_rx_start(usart0_link(), dma_buffer_a, 1025); },
     "vexo_check failed"},
    {"DMA on the ULP UART",
     [] {
         VexoHalSerialHandle handle = {VexoHalSerialIdUlpuart, true};
         vexo_hal_serial_init(&handle, 115200u);
         // The ULP UART has no DMA channel, since its channels are 0xFFFF.
         vexo_hal_serial_dma_init(&handle);
     },
     "vexo_check failed"},
    {"DMA callback of channel 32",
     [] { vexo_hal_dma_set_callback(VexoHalDmaChannelMax, [](void*) {}, nullptr); }, "vexo_check failed"},
    {"DMA transfer on channel 32",
     [] {
         const VexoHalDmaTransfer transfer = {};
         // VexoHalDmaChannelMax is one past the last channel, 32.
         vexo_hal_dma_init_channel(VexoHalDmaChannelMax, &transfer);
     },
     "vexo_check failed"},
    {"DMA transfer null", [] { vexo_hal_dma_init_channel(VexoHalDmaChannelSrcUsart0, nullptr); }, "vexo_check failed"},
    {"DMA transfer of 0 items",
     [] {
         // Zero items halts, while a single item is accepted, as the one item descriptor case
         // shows.
         const VexoHalDmaTransfer transfer = {0x20001000u, 0x20002000u, 0, VexoHalDmaTransferTypeSimple};
         vexo_hal_dma_init_channel(static_cast<VexoHalDmaChannel>(5), &transfer);
     },
     "vexo_check failed"},
};

TEST(SerialContract, MisuseStops) {
    for (const StopCase& c : stop_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run_on_board([&c] { c.body(); }), c.message);
    }
}

// 1024 bytes and 23,860 ms are the limits themselves. One more of either halts, as stop_cases
// shows.
TEST(SerialContract, TheLargestDmaTransferAndTheLongestPolledTimeoutAreAccepted) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        VexoHalSerialHandle* handle = usart0_link();
        // The buffer's contents do not matter here, only that the full length is accepted and
        // completes.
        vexo_hal_serial_dma_tx(handle, dma_buffer_a, 1024);
        EXPECT_TRUE(wait_for(completions().tx, 10));
        static const uint8_t byte = 0;
        EXPECT_EQ(vexo_hal_serial_tx(handle, &byte, 1, 23860), 1u);
    }));
}

}  // namespace
