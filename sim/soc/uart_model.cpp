#include "soc/uart_model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/event_runs.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/gpio_generation.h"
#include "soc/gpio_model.h"
#include "soc/udma_model.h"
#include "soc/udma_stream.h"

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

// A FIFO of at most kFifoBytes entries.
template <typename T>
class Fifo {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const T& front() const { return items_[head_]; }
    void push_back(const T& item) { items_[(head_ + count_++) % kFifoBytes] = item; }
    void pop_front() {
        head_ = (head_ + 1) % kFifoBytes;
        --count_;
    }
    void clear() { head_ = count_ = 0; }

private:
    std::array<T, kFifoBytes> items_{};
    size_t head_ = 0;
    size_t count_ = 0;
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

// Counts what may change a UART or the DMA outside a UART's own steps of a run: every
// settling of a UART and every register write.
uint64_t g_changes = 0;

class Uart final : public bus::Device, public udma::Peripheral {
public:
    explicit Uart(Port port) : wiring_(wiring(port)) {
        bus::claim(wiring_.base, kBlockSize, this);
        if (wiring_.rx_channel != kNoChannel) udma::connect(wiring_.rx_channel, this, wiring_.base + kData);
        if (wiring_.tx_channel != kNoChannel) udma::connect(wiring_.tx_channel, this, wiring_.base + kData);
        clock::on_change([this] { clocks_changed(); });
        static const bool watching = (bus::add_write_watcher([] { ++g_changes; }), true);
        (void)watching;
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
        frame_known_ = false;  // the rate follows the registers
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
        const Routing& now = routing();
        return now.rts_routed ? rts_output() : !now.rts_pad_level;
    }

    // One frame in simulated-time cycles: start, data, parity and stop bits at d / 4
    // cycles of the UART's serial clock per bit (d in sixty-fourths of 16 clocks); 0 while
    // the UART has no clock or no rate.
    uint64_t frame_cycles() const {
        if (!frame_known_) {
            frame_ = compute_frame_cycles();
            frame_known_ = true;
        }
        return frame_;
    }

    // All its gates are open.
    bool clocked() const { return clocked_; }

private:
    uint64_t compute_frame_cycles() const {
        if (!clocked_ || serial_hz_ == 0) return 0;
        const uint64_t d = (static_cast<uint64_t>(divisor_high_) << 14) | (divisor_low_ << 6) | fraction_;
        const uint64_t bits = 1u + 5u + (line_control_ & 3u) + ((line_control_ >> 3) & 1u) + ((line_control_ & 4u) ? 2u : 1u);
        const uint64_t quarter_clocks = bits * d;  // the frame in quarters of a serial clock
        return quarter_clocks * kCpuHz / (4u * uint64_t{serial_hz_});
    }

    // What the UART takes from the pins, as long as they stay as they are.
    struct Routing {
        uint64_t generation = 0;
        bool tx_connected = false;
        bool rx_connected = false;
        bool cts_routed = false;
        bool cts_pad_level = false;
        bool rts_routed = false;
        bool rts_pad_level = false;
    };

    const Routing& routing() const {
        const uint64_t generation = gpio::generation();
        if (routing_.generation == generation) return routing_;
        routing_.generation = generation;
        routing_.tx_connected = find_line_connected(wiring_.tx_pads);
        routing_.rx_connected = find_line_connected(wiring_.rx_pads);
        if (wiring_.has_flow_pads) {
            const Pad& cts = wiring_.cts;
            const Pad& rts = wiring_.rts;
            routing_.cts_routed = routed(PadNeed{cts.domain, cts.pin, cts.function, false});
            routing_.cts_pad_level = gpio::level(cts.domain, cts.pin);
            routing_.rts_routed = routed(PadNeed{rts.domain, rts.pin, rts.function, true});
            routing_.rts_pad_level = gpio::level(rts.domain, rts.pin);
        }
        return routing_;
    }

    uint32_t checked_offset(uint32_t address, unsigned size) const {
        const uint32_t offset = address - wiring_.base;
        if ((offset & 3u) != 0) {
            cpu::sim_fault("%s registers take word-aligned accesses (0x%08x, %u bytes)", wiring_.name, address, size);
        }
        return offset;
    }

    // The clock tree changed: the gates and the serial clock as they are now.
    void clocks_changed() {
        frame_known_ = false;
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
        const Routing& now = routing();
        return !now.cts_routed || !now.cts_pad_level;
    }

    bool find_line_connected(const std::vector<PadNeed>& pads) const {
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
            schedule(tx_step_, tx_line_free_at_);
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
        schedule(tx_step_, tx_line_free_at_);
    }

    void tx_done() {
        if (frame_cycles() == 0) {
            // The clock stopped under the byte: it waits in the shift register.
            tx_stalled_ = true;
            return;
        }
        tx_busy_ = false;
        if (peer_ != nullptr && routing().tx_connected) peer_->received(tx_byte_, tx_line_free_at_);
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
            peer_byte_ = next.byte;
            schedule(rx_step_, peer_line_free_at_);
        }
    }

    void peer_done() {
        peer_busy_ = false;
        const uint8_t byte = peer_byte_;
        // A receiver without its clock misses the byte.
        if (clocked_ && serial_hz_ != 0 && routing().rx_connected) {
            if (rx_fifo_.size() >= depth()) {
                overrun_ = true;
            } else {
                rx_fifo_.push_back(byte);
            }
        }
        settle();
    }

    // ---- Events: a byte on the line ends
    // Each line's next byte end is one step. Outside a run a step is an event of the CPU;
    // inside one it keeps the key its event would have had.
    struct Step {
        bool pending = false;
        bool real = false;  // an event of the CPU
        uint64_t handle = 0;
        cpu::EventKey key;
    };

    void schedule(Step& step, uint64_t cycle) {
        step.pending = true;
        if (in_run_) {
            step.real = false;
            step.key = cpu::next_event_key(cycle);
        } else {
            step.real = true;
            step.handle = cpu::event_at(cycle, [this, &step] { fired(step); });
        }
    }

    void perform(Step& step) {
        step.pending = false;
        step.real = false;
        if (&step == &tx_step_) {
            if (!fast_ || !fast_tx_done()) tx_done();
        } else {
            if (!fast_ || !fast_peer_done()) peer_done();
        }
    }

    // ---- Steps of a run without the general settling
    // Inside a run nothing but the line's own steps changes the UART or the DMA channels
    // (no firmware runs), so a step of a busy line ends in one of a few known ways: the
    // far side's byte goes through the receive FIFO straight into memory, or the chip's
    // next byte starts while the DMA tops the transmit FIFO up. These steps do exactly
    // what settle() would do there (the same items moved, in the same order, at the same
    // cycles) and leave anything else to it.
    struct Lines {
        bool valid = false;
        uint64_t changes = 0;  // g_changes when checked
        uint64_t pins = 0;     // gpio::generation() when checked
        bool rx_stream = false;     // the receive channel streams into memory
        bool tx_candidate = false;  // the transmit channel may move
        bool tx_stream = false;     // and streams from memory
        udma::ByteStream rx;
        udma::ByteStream tx;
    };

    // Nothing changed since the lines were checked.
    bool lines_hold() const {
        return lines_.valid && lines_.changes == g_changes && lines_.pins == gpio::generation();
    }

    // Nothing waits for a settle(): the far side knows the RTS, no byte could start, the
    // DMA would move nothing but the transmit FIFO's top-up (which the steps count in).
    bool settled() const {
        if (seen_rts_ != line_rts()) return false;
        const uint64_t frame = frame_cycles();
        if (tx_stalled_ && frame != 0) return false;
        if (!tx_busy_ && !tx_fifo_.empty() && frame != 0 && ((modem_control_ & kAutoFlow) == 0 || cts_input())) {
            return false;
        }
        if (!peer_busy_ && !outgoing_.empty() && (frame == 0 || !honours_rts_ || line_rts())) return false;
        return rx_fifo_.empty();
    }

    bool fast_lines() {
        if (lines_hold()) return true;
        lines_ = Lines{};
        if (wiring_.rx_channel == kNoChannel || !settled()) return false;
        const uint32_t rx = wiring_.rx_channel;
        const uint32_t tx = wiring_.tx_channel;
        const uint32_t data = wiring_.base + kData;
        if (udma::others_request((1u << rx) | (1u << tx))) return false;
        lines_.rx_stream = udma::byte_stream(rx, data, &lines_.rx) && lines_.rx.to_memory;
        if (!lines_.rx_stream && udma::may_move(rx)) return false;
        lines_.tx_candidate = udma::may_move(tx);
        lines_.tx_stream = lines_.tx_candidate && udma::byte_stream(tx, data, &lines_.tx) && !lines_.tx.to_memory;
        if (lines_.tx_candidate && !lines_.tx_stream) return false;
        // The bytes moved must not be the descriptors or each other.
        const uint32_t mine = (1u << rx) | (1u << tx);
        for (const udma::ByteStream* stream : {&lines_.rx, &lines_.tx}) {
            if (stream->remaining == 0) continue;
            if (udma::overlaps_descriptors(mine, stream->memory_first, stream->memory_last)) return false;
        }
        if (lines_.rx_stream && lines_.tx_stream && lines_.rx.memory_first <= lines_.tx.memory_last &&
            lines_.tx.memory_first <= lines_.rx.memory_last) {
            return false;
        }
        lines_.changes = g_changes;
        lines_.pins = gpio::generation();
        lines_.valid = true;
        return true;
    }

    // tx_done() and its settle() when the DMA streams the transmit FIFO full (or does not
    // feed it) and the receive FIFO is empty.
    bool fast_tx_done() {
        const uint64_t frame = frame_cycles();
        if (frame == 0 || tx_stalled_ || !rx_fifo_.empty() || !fast_lines()) return false;
        if ((modem_control_ & kAutoFlow) != 0 && !cts_input()) return false;
        const size_t depth_now = depth();
        const size_t level = tx_fifo_.size();
        // settle(): the DMA fills the FIFO, the next byte starts, and the DMA fills the
        // place it left; with the FIFO full at first nothing moves and the place stays open.
        uint32_t moves = 0;
        if (lines_.tx_candidate && level < depth_now) moves = static_cast<uint32_t>(depth_now - level) + 1u;
        if (moves > 0 && lines_.tx.remaining <= moves) return false;  // the last item: the interrupt
        tx_busy_ = false;
        if (peer_ != nullptr && routing().tx_connected) peer_->received(tx_byte_, tx_line_free_at_);
        if (!lines_hold()) {
            // The far side acted on the byte: the general way from here.
            settle();
            return true;
        }
        uint8_t bytes[kFifoBytes + 1];
        const uint64_t now = cpu::cycles();
        const uint32_t before_start = moves > 0 ? moves - 1u : 0u;
        if (before_start > 0) udma::stream_move(wiring_.tx_channel, &lines_.tx, bytes, before_start);
        for (uint32_t i = 0; i < before_start; ++i) tx_fifo_.push_back(Timed{bytes[i], now});
        if (!tx_fifo_.empty()) {
            const uint64_t start = std::max(tx_line_free_at_, tx_fifo_.front().at);
            tx_byte_ = tx_fifo_.front().byte;
            tx_fifo_.pop_front();
            tx_busy_ = true;
            tx_line_free_at_ = start + frame;
            schedule(tx_step_, tx_line_free_at_);
        }
        if (moves > 0) {
            udma::stream_move(wiring_.tx_channel, &lines_.tx, bytes, 1);
            tx_fifo_.push_back(Timed{bytes[0], now});
        }
        report_requests();
        return true;
    }

    // peer_done() and its settle() when the DMA takes the byte from the empty receive FIFO
    // into memory (and tops the transmit FIFO up).
    bool fast_peer_done() {
        if (!clocked_ || serial_hz_ == 0 || !routing().rx_connected || !rx_fifo_.empty() || !fast_lines()) return false;
        if (!lines_.rx_stream || lines_.rx.remaining < 2) return false;
        const size_t depth_now = depth();
        const size_t level = tx_fifo_.size();
        uint32_t moves = 0;
        if (lines_.tx_candidate && level < depth_now) {
            if (!tx_busy_) return false;
            moves = static_cast<uint32_t>(depth_now - level);
            if (lines_.tx.remaining <= moves) return false;
        }
        peer_busy_ = false;
        uint8_t byte = peer_byte_;
        udma::stream_move(wiring_.rx_channel, &lines_.rx, &byte, 1);
        if (moves > 0) {
            uint8_t bytes[kFifoBytes];
            const uint64_t now = cpu::cycles();
            udma::stream_move(wiring_.tx_channel, &lines_.tx, bytes, moves);
            for (uint32_t i = 0; i < moves; ++i) tx_fifo_.push_back(Timed{bytes[i], now});
        }
        report_requests();
        peer_try_start();
        return true;
    }

    // A step's event: it runs, then the steps that follow it while nothing else can happen
    // in between (the CPU asleep, no other event due first): a busy line moves a run of
    // bytes in one event, each at its own cycle and in the order of their events.
    void fired(Step& step) {
        in_run_ = true;
        fast_ = cpu::run_open();
        perform(step);
        if (fast_ && cpu::run_open()) {
            for (Step* other : {&tx_step_, &rx_step_}) {
                if (!other->pending || !other->real) continue;
                if (cpu::event_key(other->handle, &other->key)) {
                    cpu::event_cancel(other->handle);
                    other->real = false;
                }
            }
            for (;;) {
                Step* next = nullptr;
                for (Step* candidate : {&tx_step_, &rx_step_}) {
                    if (candidate->pending && !candidate->real && (next == nullptr || candidate->key < next->key)) {
                        next = candidate;
                    }
                }
                if (next == nullptr || !cpu::run_step(next->key)) break;
                perform(*next);
            }
        }
        in_run_ = false;
        fast_ = false;
        lines_.valid = false;
        for (Step* left : {&tx_step_, &rx_step_}) {
            if (!left->pending || left->real) continue;
            left->real = true;
            left->handle = cpu::event_at_key(left->key, [this, left] { fired(*left); });
        }
    }

    // State changed: serve the DMA, start bytes, tell the far side about RTS. Runs
    // until nothing changes any more (the DMA and the peer call back into the UART).
    void settle() {
        ++g_changes;
        report_requests();
        if (settling_) {
            unsettled_ = true;
            return;
        }
        settling_ = true;
        do {
            unsettled_ = false;
            udma::requests_changed();
            tx_try_start();
            report_requests();
            const bool rts = line_rts();
            if (rts != seen_rts_) {
                seen_rts_ = rts;
                if (peer_ != nullptr) peer_->rts_changed(rts);
            }
            peer_try_start();
        } while (unsettled_);
        settling_ = false;
    }

    // The request lines as the DMA controller sees them (they follow the FIFOs, which
    // change only where a settle follows).
    void report_requests() {
        if (wiring_.rx_channel == kNoChannel) return;
        const bool rx = requests(wiring_.rx_channel);
        const bool tx = requests(wiring_.tx_channel);
        if (rx != reported_rx_ || !reported_) udma::report_request(wiring_.rx_channel, rx);
        if (tx != reported_tx_ || !reported_) udma::report_request(wiring_.tx_channel, tx);
        reported_ = true;
        reported_rx_ = rx;
        reported_tx_ = tx;
    }

    const Wiring& wiring_;
    mutable Routing routing_;
    mutable bool frame_known_ = false;
    mutable uint64_t frame_ = 0;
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

    Fifo<uint8_t> rx_fifo_;
    Fifo<Timed> tx_fifo_;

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

    uint8_t peer_byte_ = 0;  // the far side's byte on the line

    bool reported_ = false;
    bool reported_rx_ = false;
    bool reported_tx_ = false;

    Step tx_step_;
    Step rx_step_;
    bool in_run_ = false;
    bool fast_ = false;  // the run's steps may skip the general settling
    Lines lines_;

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
