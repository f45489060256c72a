// The chip's three UARTs (USART0 0x44000000, UART1 0x45020000, ULP UART 0x24041800) with
// their FIFOs, automatic RTS/CTS flow control and DMA handshake, and the wire to what
// sits on the far side of each line.
//
// Registers (one layout for all three; word offsets, accesses of 1, 2 or 4 bytes):
//   0x00 receive buffer (read) / transmit holding (write); divisor low while line
//        control bit 7 (divisor latch access) is set
//   0x04 interrupt enable (kept, no interrupt is raised); divisor high while bit 7 is set
//   0x08 FIFO control (write): bit 0 FIFO enable, 1 receive FIFO reset, 2 transmit FIFO
//        reset, 3 DMA mode, 4-5 transmit trigger, 6-7 receive trigger (1, 4, 8 or 14
//        bytes); interrupt identification (read): bits 6-7 set while the FIFOs are on,
//        bits 0-3 = 1 (nothing pending)
//   0x0C line control: bits 0-1 data bits - 5, bit 2 two stop bits, bit 3 parity,
//        bit 7 divisor latch access
//   0x10 modem control: bit 1 RTS, bit 5 automatic flow control
//   0x14 line status: bit 0 data ready, bit 1 overrun (cleared by the read), bit 5
//        transmit FIFO empty, bit 6 transmitter empty (FIFO and shift register)
//   0x7C status: bit 0 busy, bit 1 transmit FIFO not full, bit 2 transmit FIFO empty,
//        bit 3 receive FIFO not empty, bit 4 receive FIFO full
//   0x80 transmit FIFO level, 0x84 receive FIFO level (read)
//   0x88 software reset (write): bit 0 the whole UART, bit 1 receive FIFO, bit 2
//        transmit FIFO
//   0x98 shadow FIFO enable: bit 0, the same switch as FIFO control bit 0
//   0xA8 DMA software acknowledge (write; nothing is pending in this model)
//   0xC0 fractional divisor: bits 0-5, in sixty-fourths
// Any other offset is a fault of the simulation. Reads of the three status registers
// move simulated time (code polls them).
//
// Timing: each UART runs from its serial clock as the clock tree selects it
// (clock_model.h: the core clock, 180 MHz after the clock set-up). The divisor d = high
// << 14 | low << 6 | fraction counts sixty-fourths of the 16-times oversampled bit, so
// one frame of start, data, parity and stop bits takes bits * d / 4 serial clocks: 160
// cycles of simulated time (0.89 us) for 8N1 at 11,250,000 baud (d = 64) from 180 MHz.
// A UART whose divisor is 0 or whose serial clock is not selected does not run; a byte
// keeps the rate it started with. Each FIFO holds 16 bytes (1 while the FIFOs are off).
// A byte written to the transmit FIFO starts on the line as soon as the shift register is
// free; bytes follow each other without gaps.
//
// Clock gates: USART0 needs USART1_PCLK and USART1_SCLK open, UART1 USART2_PCLK and
// USART2_SCLK, the ULP UART ULPSS_CLK, PCLK_UART and SCLK_UART. While one is closed
// the UART does not respond: its registers read 0 and ignore writes, it requests no DMA,
// a byte on its line stops until the clocks return (then starts again) and a byte that
// arrives is lost. Its registers keep their contents.
//
// Flow control (modem control bit 5): the chip's transmitter starts a byte only while
// its CTS is asserted; its RTS output is asserted while modem control bit 1 is set and,
// with automatic flow control, while the receive FIFO holds fewer bytes than the
// receive trigger. With the drivers' FIFO set-up (trigger 1 byte) the far side is
// therefore held as soon as one byte waits in the FIFO: while no reception is armed it
// can send at most that one byte. A byte that arrives at a full FIFO is lost and sets
// the overrun bit.
//
// DMA: USART0 requests on channels 24 (receive: a byte waits) and 25 (transmit: the
// FIFO has room), UART1 on 26 and 27; the ULP UART has none.
//
// Pins: a line carries bytes only while its pads are routed to its UART: USART0 HP54
// (transmit, output) and HP55 (receive, input), function 2; UART1 ULP11 and HP75
// (outputs, functions 6 and 9) and ULP8 and HP72 (inputs, function 6); the ULP UART HP9
// (output) and HP8 (input), function 9, with ULP pins 2 and 3 routed to it (function 3).
// USART0's CTS is pad HP56 and its RTS pad HP53 (function 2): the UART reads its CTS from
// HP56 while that pad is routed to it (otherwise CTS counts as asserted), and the far
// side sees the UART's RTS while HP53 is routed to it as an output (otherwise the pad's
// own level). Both are active low on the pads. UART1 and the ULP UART have no CTS or RTS
// wire: their CTS counts as asserted and the far side is never held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::uart {

enum class Port : uint8_t { Usart0 = 0, Uart1 = 1, UlpUart = 2 };
constexpr unsigned kPorts = 3;
constexpr size_t kFifoBytes = 16;

// What sits on the far side of one line: it receives the bytes the chip sends, sends
// bytes to the chip with send(), drives the chip's CTS and sees the chip's RTS.
//
// Its calls run on the simulated CPU, from the line's events, with the run token held
// and in whatever context the CPU is in at that moment (a thread or a handler). They may
// call the functions of this header (send, drive_cts, rts, ...) but never firmware code.
class Peer {
public:
    virtual ~Peer() = default;
    // A byte the chip sent, whole: its stop bit ended at CPU cycle `cycle`
    // (sim::cpu::cycles(); sim::kCyclesPerUs per microsecond).
    virtual void received(uint8_t byte, uint64_t cycle) = 0;
    // How many of the bytes that come next it only keeps, without acting on them or
    // looking at anything else: those may reach it later, a run at a time, through
    // received_run() (a busy line saves a call a byte). 0: each byte through received()
    // as it ends. A peer that overrides received() must see to received_run() as well.
    virtual size_t quiet_bytes() const { return 0; }
    // Bytes that ended one after the other, `cycles[i]` the end of `bytes[i]`; at most
    // quiet_bytes() of them.
    virtual void received_run(const uint8_t* bytes, const uint64_t* cycles, size_t count) {
        for (size_t i = 0; i < count; ++i) received(bytes[i], cycles[i]);
    }
    // The RTS the far side sees changed; asserted: the chip is ready to receive.
    virtual void rts_changed(bool asserted) { (void)asserted; }
};

// The following calls are made on the simulated CPU (a test body, a peer's call, an
// event) with the run token held.

// Puts `peer` on the far side of `port`'s line; null takes it away. One peer per line;
// bytes the chip sends with no peer attached are lost.
void attach(Port port, Peer* peer);

// Queues bytes to send to the chip. They go on the line one after the other at the
// rate the chip's UART is set to; each byte starts only while the RTS the far side sees
// is asserted (unless set_honours_rts(false)), so flow control holds the rest. A byte
// that would start while the chip's UART has no rate set (divisor 0) is lost.
void send(Port port, const void* data, size_t size);
// Bytes queued by send() that have not yet started on the line.
size_t send_pending(Port port);
// Whether the far side waits for the chip's RTS before each byte (default: it does).
void set_honours_rts(Port port, bool honours);

// The far side drives the chip's CTS: asserted (the pad low) lets the chip send;
// released, the pad is left to its pull (USART0's CTS is configured with a pull-up:
// deasserted). No effect on a line without a CTS wire.
void drive_cts(Port port, bool asserted);
void release_cts(Port port);

// The chip's RTS as the far side sees it: asserted, the chip is ready to receive.
bool rts(Port port);

// Simulated-time cycles of one frame on the line as the chip's UART is set up now (0: no
// rate, no clock).
uint64_t byte_cycles(Port port);

}  // namespace sim::uart
