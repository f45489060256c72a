#include "soc/uart_model.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/gpio_model.h"
#include "soc/udma_model.h"

namespace sim::uart {
namespace {

using gpio::Domain;

constexpr uint32_t kBlockSize = 0x100u;

// Register offsets.
constexpr uint32_t kData = 0x00u;
constexpr uint32_t kInterruptEnable = 0x04u;
constexpr uint32_t kFifoControl = 0x08u;
constexpr uint32_t kLineControl = 0x0Cu;
constexpr uint32_t kModemControl = 0x10u;
constexpr uint32_t kLineStatus = 0x14u;
constexpr uint32_t kStatus = 0x7Cu;
constexpr uint32_t kTxLevel = 0x80u;
constexpr uint32_t kRxLevel = 0x84u;
constexpr uint32_t kSoftwareReset = 0x88u;
constexpr uint32_t kShadowFifoEnable = 0x98u;
constexpr uint32_t kDmaAcknowledge = 0xA8u;
constexpr uint32_t kFraction = 0xC0u;

// FIFO control.
constexpr uint32_t kFifoEnable = 1u << 0;
constexpr uint32_t kRxFifoReset = 1u << 1;
constexpr uint32_t kTxFifoReset = 1u << 2;
constexpr uint32_t kRxTriggerShift = 6u;
// Interrupt identification.
constexpr uint32_t kFifosOn = 0xC0u;
constexpr uint32_t kNoInterrupt = 0x01u;
// Line control.
constexpr uint32_t kDivisorLatch = 1u << 7;
// Modem control.
constexpr uint32_t kRts = 1u << 1;
constexpr uint32_t kAutoFlow = 1u << 5;
// Line status.
constexpr uint32_t kDataReady = 1u << 0;
constexpr uint32_t kOverrun = 1u << 1;
constexpr uint32_t kTxHoldingEmpty = 1u << 5;
constexpr uint32_t kTxEmpty = 1u << 6;
// Status.
constexpr uint32_t kBusy = 1u << 0;
constexpr uint32_t kTxNotFull = 1u << 1;
constexpr uint32_t kTxFifoEmpty = 1u << 2;
constexpr uint32_t kRxNotEmpty = 1u << 3;
constexpr uint32_t kRxFull = 1u << 4;
// Software reset.
constexpr uint32_t kResetUart = 1u << 0;
constexpr uint32_t kResetRx = 1u << 1;
constexpr uint32_t kResetTx = 1u << 2;

constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

struct PadNeed {
    Domain domain;
    uint8_t pin;
    uint8_t function;
    bool output;
};

struct Pad {
    Domain domain;
    uint8_t pin;
    uint8_t function;
};

// A byte with the cycle from which it was there (written to the FIFO, queued to send).
struct Timed {
    uint8_t byte;
    uint64_t at;
};

// Bytes queued to send, in order, each with the cycle it was queued at: a busy line
// queues a frame at a time, so they are kept as runs of bytes queued at one cycle.
class Outgoing {
public:
    void push(const uint8_t* data, size_t size, uint64_t at) {
        bytes_.insert(bytes_.end(), data, data + size);
        if (!runs_.empty() && runs_.back().at == at) {
            runs_.back().size += size;
        } else {
            runs_.push_back(Run{size, at});
        }
    }
    bool empty() const { return bytes_.empty(); }
    size_t size() const { return bytes_.size(); }
    Timed pop() {
        const Timed next{bytes_.front(), runs_.front().at};
        bytes_.pop_front();
        if (--runs_.front().size == 0) runs_.pop_front();
        return next;
    }

private:
    struct Run {
        size_t size;
        uint64_t at;
    };
    std::deque<uint8_t> bytes_;
    std::deque<Run> runs_;
};

struct Wiring {
    const char* name;
    uint32_t base;
    clock::SerialClock clock;
    std::vector<clock::Gate> gates;  // the UART works only while all are open
    uint32_t rx_channel;
    uint32_t tx_channel;
    std::vector<PadNeed> tx_pads;
    std::vector<PadNeed> rx_pads;
    std::vector<uint8_t> ulp_routes;  // ULP pins routed to the UART (function 3)
    bool has_flow_pads;
    Pad cts;
    Pad rts;
};

const Wiring& wiring(Port port) {
    static const Wiring* const all = new Wiring[kPorts]{
        {"USART0", 0x44000000u, clock::SerialClock::Usart0, {clock::gate::kUsart0Bus, clock::gate::kUsart0Serial},
         24, 25, {{Domain::Hp, 54, 2, true}}, {{Domain::Hp, 55, 2, false}}, {}, true, {Domain::Hp, 56, 2},
         {Domain::Hp, 53, 2}},
        {"UART1", 0x45020000u, clock::SerialClock::Uart1, {clock::gate::kUart1Bus, clock::gate::kUart1Serial}, 26,
         27, {{Domain::Ulp, 11, 6, true}, {Domain::Hp, 75, 9, true}},
         {{Domain::Ulp, 8, 6, false}, {Domain::Hp, 72, 6, false}}, {}, false, {}, {}},
        {"ULP UART", 0x24041800u, clock::SerialClock::UlpUart,
         {clock::gate::kUlpSubsystem, clock::gate::kUlpUartBus, clock::gate::kUlpUartSerial}, kNoChannel,
         kNoChannel, {{Domain::Hp, 9, 9, true}}, {{Domain::Hp, 8, 9, false}}, {2, 3}, false, {}, {}},
    };
    return all[static_cast<unsigned>(port)];
}

bool routed(const PadNeed& need) {
    return gpio::function(need.domain, need.pin) == need.function && gpio::is_output(need.domain, need.pin) == need.output;
}

class Uart final : public bus::Device, public udma::Peripheral {
public:
    explicit Uart(Port port) : wiring_(wiring(port)) {
        bus::claim(wiring_.base, kBlockSize, this);
        if (wiring_.rx_channel != kNoChannel) udma::connect(wiring_.rx_channel, this, wiring_.base + kData);
        if (wiring_.tx_channel != kNoChannel) udma::connect(wiring_.tx_channel, this, wiring_.base + kData);
        clock::on_change([this] { clocks_changed(); });
    }

    // ---- Registers
    uint32_t read(uint32_t address, unsigned size) override {
        const uint32_t offset = checked_offset(address, size);
        if (!clocked()) {
            // Without its clocks the UART does not answer; a poll still takes its time.
            if (offset == kFifoControl || offset == kLineStatus || offset == kStatus) bus::poll_step();
            return 0;
        }
        uint32_t value = 0;
        switch (offset) {
            case kData: value = divisor_latch() ? divisor_low_ : pop_rx(); break;
            case kInterruptEnable: value = divisor_latch() ? divisor_high_ : interrupt_enable_; break;
            case kFifoControl:
                bus::poll_step_until_event();
                value = (fifo_enabled_ ? kFifosOn : 0u) | kNoInterrupt;
                break;
            case kLineControl: value = line_control_; break;
            case kModemControl: value = modem_control_; break;
            case kLineStatus:
                bus::poll_step_until_event();
                value = line_status();
                overrun_ = false;
                break;
            case kStatus:
                bus::poll_step_until_event();
                value = status();
                break;
            case kTxLevel: value = static_cast<uint32_t>(tx_fifo_.size()); break;
            case kRxLevel: value = static_cast<uint32_t>(rx_fifo_.size()); break;
            case kSoftwareReset: value = 0; break;
            case kShadowFifoEnable: value = fifo_enabled_ ? 1u : 0u; break;
            case kDmaAcknowledge: value = 0; break;
            case kFraction: value = fraction_; break;
            default: unknown(offset);
        }
        settle();
        return value;
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        const uint32_t offset = checked_offset(address, size);
        if (!clocked()) return;
        switch (offset) {
            case kData:
                if (divisor_latch()) {
                    divisor_low_ = value & 0xFFu;
                } else {
                    push_tx(static_cast<uint8_t>(value));
                }
                break;
            case kInterruptEnable:
                if (divisor_latch()) {
                    divisor_high_ = value & 0xFFu;
                } else {
                    interrupt_enable_ = value & 0xFFu;
                }
                break;
            case kFifoControl:
                set_fifo_enabled((value & kFifoEnable) != 0);
                if (value & kRxFifoReset) rx_fifo_.clear();
                if (value & kTxFifoReset) tx_fifo_.clear();
                rx_trigger_ = (value >> kRxTriggerShift) & 3u;
                break;
            case kLineControl: line_control_ = value & 0xFFu; break;
            case kModemControl: modem_control_ = value & 0x7Fu; break;
            case kLineStatus:
            case kStatus:
            case kTxLevel:
            case kRxLevel: break;  // read-only
            case kSoftwareReset:
                if (value & kResetUart) reset();
                if (value & kResetRx) rx_fifo_.clear();
                if (value & kResetTx) tx_fifo_.clear();
                break;
            case kShadowFifoEnable: set_fifo_enabled((value & 1u) != 0); break;
            case kDmaAcknowledge: break;
            case kFraction: fraction_ = value & 0x3Fu; break;
            default: unknown(offset);
        }
        settle();
    }

    // ---- DMA handshake
    bool requests(uint32_t channel) override {
        if (!clocked()) return false;
        if (channel == wiring_.rx_channel) return !rx_fifo_.empty();
        return tx_fifo_.size() < depth();
    }
    uint32_t read_item(unsigned) override { return pop_rx(); }
    void write_item(uint32_t value, unsigned) override { push_tx(static_cast<uint8_t>(value)); }

    // ---- The far side
    void attach(Peer* peer) {
        peer_ = peer;
        seen_rts_ = line_rts();
    }

    void send(const uint8_t* data, size_t size) {
        const uint64_t now = cpu::cycles();
        if (size > 0) outgoing_.push(data, size, now);
        settle();
    }
    size_t send_pending() const { return outgoing_.size(); }
    void set_honours_rts(bool honours) {
        honours_rts_ = honours;
        settle();
    }

    void drive_cts(bool asserted) {
        if (!wiring_.has_flow_pads) return;
        gpio::drive(wiring_.cts.domain, wiring_.cts.pin, !asserted);
        settle();
    }
    void release_cts() {
        if (!wiring_.has_flow_pads) return;
        gpio::release(wiring_.cts.domain, wiring_.cts.pin);
        settle();
    }

    // The RTS the far side sees.
    bool line_rts() const {
        if (!wiring_.has_flow_pads) return true;
        const Pad& pad = wiring_.rts;
        if (routed(PadNeed{pad.domain, pad.pin, pad.function, true})) return rts_output();
        return !gpio::level(pad.domain, pad.pin);
    }

    // One frame in simulated-time cycles: start, data, parity and stop bits at d / 4
    // cycles of the UART's serial clock per bit (d in sixty-fourths of 16 clocks); 0 while
    // the UART has no clock or no rate.
    uint64_t frame_cycles() const {
        if (!clocked_ || serial_hz_ == 0) return 0;
        const uint64_t d = (static_cast<uint64_t>(divisor_high_) << 14) | (divisor_low_ << 6) | fraction_;
        const uint64_t bits = 1u + 5u + (line_control_ & 3u) + ((line_control_ >> 3) & 1u) + ((line_control_ & 4u) ? 2u : 1u);
        const uint64_t quarter_clocks = bits * d;  // the frame in quarters of a serial clock
        return quarter_clocks * kCpuHz / (4u * uint64_t{serial_hz_});
    }

    // All its gates are open.
    bool clocked() const { return clocked_; }

private:
    uint32_t checked_offset(uint32_t address, unsigned size) const {
        const uint32_t offset = address - wiring_.base;
        if ((offset & 3u) != 0) {
            cpu::sim_fault("%s registers take word-aligned accesses (0x%08x, %u bytes)", wiring_.name, address, size);
        }
        return offset;
    }

    // The clock tree changed: the gates and the serial clock as they are now.
    void clocks_changed() {
        clocked_ = true;
        for (const clock::Gate& gate : wiring_.gates) clocked_ = clocked_ && clock::is_open(gate);
        serial_hz_ = clock::serial_hz(wiring_.clock);
        settle();
    }

    [[noreturn]] void unknown(uint32_t offset) const {
        cpu::sim_fault("no %s register at +0x%02x", wiring_.name, offset);
    }

    bool divisor_latch() const { return (line_control_ & kDivisorLatch) != 0; }
    size_t depth() const { return fifo_enabled_ ? kFifoBytes : 1u; }
    size_t rx_trigger_bytes() const {
        static constexpr size_t kTriggers[4] = {1, 4, 8, 14};
        return std::min(kTriggers[rx_trigger_], depth());
    }

    bool rts_output() const {
        if ((modem_control_ & kRts) == 0) return false;
        if ((modem_control_ & kAutoFlow) == 0) return true;
        return rx_fifo_.size() < rx_trigger_bytes();
    }

    // The UART's CTS input (asserted: it may send).
    bool cts_input() const {
        if (!wiring_.has_flow_pads) return true;
        const Pad& pad = wiring_.cts;
        if (!routed(PadNeed{pad.domain, pad.pin, pad.function, false})) return true;
        return !gpio::level(pad.domain, pad.pin);
    }

    bool line_connected(const std::vector<PadNeed>& pads) const {
        for (const PadNeed& need : pads) {
            if (!routed(need)) return false;
        }
        for (uint8_t pin : wiring_.ulp_routes) {
            if (gpio::ulp_soc_mode(pin) != 3u) return false;
        }
        return true;
    }

    uint32_t line_status() const {
        uint32_t value = 0;
        if (!rx_fifo_.empty()) value |= kDataReady;
        if (overrun_) value |= kOverrun;
        if (tx_fifo_.empty()) value |= kTxHoldingEmpty;
        if (tx_fifo_.empty() && !tx_busy_) value |= kTxEmpty;
        return value;
    }

    uint32_t status() const {
        uint32_t value = 0;
        if (tx_busy_ || !tx_fifo_.empty()) value |= kBusy;
        if (tx_fifo_.size() < depth()) value |= kTxNotFull;
        if (tx_fifo_.empty()) value |= kTxFifoEmpty;
        if (!rx_fifo_.empty()) value |= kRxNotEmpty;
        if (rx_fifo_.size() >= depth()) value |= kRxFull;
        return value;
    }

    void set_fifo_enabled(bool enabled) {
        // Switching the FIFOs on or off empties them.
        if (enabled != fifo_enabled_) {
            rx_fifo_.clear();
            tx_fifo_.clear();
        }
        fifo_enabled_ = enabled;
    }

    void reset() {
        rx_fifo_.clear();
        tx_fifo_.clear();
        fifo_enabled_ = false;
        rx_trigger_ = 0;
        divisor_low_ = divisor_high_ = fraction_ = 0;
        interrupt_enable_ = line_control_ = modem_control_ = 0;
        overrun_ = false;
    }

    uint8_t pop_rx() {
        if (rx_fifo_.empty()) return 0;
        const uint8_t byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        settle();
        return byte;
    }

    void push_tx(uint8_t byte) {
        if (tx_fifo_.size() >= depth()) return;  // a full FIFO drops what is written
        tx_fifo_.push_back(Timed{byte, cpu::cycles()});
        settle();
    }

    // ---- The chip's transmitter
    // A byte starts once the line is free, the byte is in the FIFO and CTS lets it go,
    // whichever comes last (events may run a little after they fall due).
    void tx_try_start() {
        if (tx_stalled_) {
            // The byte its clock stopped restarts once the line runs again.
            const uint64_t frame = frame_cycles();
            if (frame == 0) return;
            tx_stalled_ = false;
            tx_line_free_at_ = cpu::cycles() + frame;
            cpu::event_at(tx_line_free_at_, [this] { tx_done(); });
            return;
        }
        if (tx_busy_ || tx_fifo_.empty()) return;
        if ((modem_control_ & kAutoFlow) != 0 && !cts_input()) {
            tx_held_ = true;
            return;
        }
        const uint64_t frame = frame_cycles();
        if (frame == 0) return;
        uint64_t start = std::max(tx_line_free_at_, tx_fifo_.front().at);
        if (tx_held_) start = std::max(start, cpu::cycles());
        tx_held_ = false;
        tx_byte_ = tx_fifo_.front().byte;
        tx_fifo_.pop_front();
        tx_busy_ = true;
        tx_line_free_at_ = start + frame;
        cpu::event_at(tx_line_free_at_, [this] { tx_done(); });
    }

    void tx_done() {
        if (frame_cycles() == 0) {
            // The clock stopped under the byte: it waits in the shift register.
            tx_stalled_ = true;
            return;
        }
        tx_busy_ = false;
        if (peer_ != nullptr && line_connected(wiring_.tx_pads)) peer_->received(tx_byte_, tx_line_free_at_);
        settle();
    }

    // ---- The far side's transmitter
    void peer_try_start() {
        while (!peer_busy_ && !outgoing_.empty()) {
            if (honours_rts_ && !line_rts()) {
                peer_held_ = true;  // until RTS is asserted
                return;
            }
            const Timed next = outgoing_.pop();
            const uint64_t frame = frame_cycles();
            if (frame == 0) continue;  // the chip's UART has no rate: the byte is lost
            uint64_t start = std::max(peer_line_free_at_, next.at);
            if (peer_held_) start = std::max(start, cpu::cycles());
            peer_held_ = false;
            peer_busy_ = true;
            peer_line_free_at_ = start + frame;
            const uint8_t byte = next.byte;
            cpu::event_at(peer_line_free_at_, [this, byte] { peer_done(byte); });
        }
    }

    void peer_done(uint8_t byte) {
        peer_busy_ = false;
        // A receiver without its clock misses the byte.
        if (clocked_ && serial_hz_ != 0 && line_connected(wiring_.rx_pads)) {
            if (rx_fifo_.size() >= depth()) {
                overrun_ = true;
            } else {
                rx_fifo_.push_back(byte);
            }
        }
        settle();
    }

    // State changed: serve the DMA, start bytes, tell the far side about RTS. Runs
    // until nothing changes any more (the DMA and the peer call back into the UART).
    void settle() {
        if (settling_) {
            unsettled_ = true;
            return;
        }
        settling_ = true;
        do {
            unsettled_ = false;
            udma::requests_changed();
            tx_try_start();
            const bool rts = line_rts();
            if (rts != seen_rts_) {
                seen_rts_ = rts;
                if (peer_ != nullptr) peer_->rts_changed(rts);
            }
            peer_try_start();
        } while (unsettled_);
        settling_ = false;
    }

    const Wiring& wiring_;
    // The clock tree as it reaches the UART (every gate is closed at reset).
    bool clocked_ = false;
    uint32_t serial_hz_ = 0;

    // Registers.
    uint32_t divisor_low_ = 0;
    uint32_t divisor_high_ = 0;
    uint32_t fraction_ = 0;
    uint32_t interrupt_enable_ = 0;
    uint32_t line_control_ = 0;
    uint32_t modem_control_ = 0;
    uint32_t rx_trigger_ = 0;
    bool fifo_enabled_ = false;
    bool overrun_ = false;

    std::deque<uint8_t> rx_fifo_;
    std::deque<Timed> tx_fifo_;

    // The chip's shift register and the line towards the far side.
    bool tx_busy_ = false;
    bool tx_held_ = false;  // CTS held the head byte
    bool tx_stalled_ = false;  // the clock stopped while the byte was on the line
    uint8_t tx_byte_ = 0;
    uint64_t tx_line_free_at_ = 0;

    // The far side.
    Peer* peer_ = nullptr;
    Outgoing outgoing_;
    bool honours_rts_ = true;
    bool peer_busy_ = false;
    bool peer_held_ = false;  // RTS held the next byte
    uint64_t peer_line_free_at_ = 0;
    bool seen_rts_ = true;

    bool settling_ = false;
    bool unsettled_ = false;
};

struct Models {
    Uart usart0{Port::Usart0};
    Uart uart1{Port::Uart1};
    Uart ulp_uart{Port::UlpUart};
    Uart& of(Port port) {
        switch (port) {
            case Port::Usart0: return usart0;
            case Port::Uart1: return uart1;
            case Port::UlpUart: return ulp_uart;
        }
        cpu::sim_fault("no UART %u", static_cast<unsigned>(port));
    }
};

Models& models() {
    static Models* m = new Models();
    return *m;
}

// The models exist from the start, before any register access.
const bool kModelsReady = (models(), true);

Uart& uart(Port port, const char* what) {
    cpu::require_token(what);
    return models().of(port);
}

}  // namespace

void attach(Port port, Peer* peer) { uart(port, "sim::uart::attach").attach(peer); }

void send(Port port, const void* data, size_t size) {
    uart(port, "sim::uart::send").send(static_cast<const uint8_t*>(data), size);
}

size_t send_pending(Port port) { return uart(port, "sim::uart::send_pending").send_pending(); }

void set_honours_rts(Port port, bool honours) { uart(port, "sim::uart::set_honours_rts").set_honours_rts(honours); }

void drive_cts(Port port, bool asserted) { uart(port, "sim::uart::drive_cts").drive_cts(asserted); }

void release_cts(Port port) { uart(port, "sim::uart::release_cts").release_cts(); }

bool rts(Port port) { return uart(port, "sim::uart::rts").line_rts(); }

uint64_t byte_cycles(Port port) { return uart(port, "sim::uart::byte_cycles").frame_cycles(); }

}  // namespace sim::uart
