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
    const T& at(size_t i) const { return items_[(head_ + i) % kFifoBytes]; }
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
// queues a frame at a time, so they are kept as runs of bytes queued at one cycle, each
// run in one piece of memory (a busy line takes them a run at a time). The memory of runs
// taken serves the next ones.
class Outgoing {
public:
    void push(const uint8_t* data, size_t size, uint64_t at) {
        if (runs_.empty() || runs_.back().at != at || runs_.back().bytes.size() + size > kRunMax) {
            runs_.push_back(Run{at, spare(), 0});
        }
        runs_.back().bytes.insert(runs_.back().bytes.end(), data, data + size);
        size_ += size;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Timed pop() {
        Run& front = runs_.front();
        const Timed next{front.bytes[front.taken], front.at};
        take(1);
        return next;
    }
    // The bytes of the first run not yet taken (not empty), and when they were queued.
    const uint8_t* run(size_t* count, uint64_t* at) const {
        const Run& front = runs_.front();
        *count = front.bytes.size() - front.taken;
        *at = front.at;
        return front.bytes.data() + front.taken;
    }
    // Takes `count` bytes of the first run (at most what run() gave).
    void take(size_t count) {
        Run& front = runs_.front();
        front.taken += count;
        size_ -= count;
        if (front.taken < front.bytes.size()) return;
        if (spares_.size() < kSpares) spares_.push_back(std::move(front.bytes));
        runs_.pop_front();
    }

private:
    static constexpr size_t kRunMax = 4096;
    static constexpr size_t kSpares = 4;
    struct Run {
        uint64_t at;
        std::vector<uint8_t> bytes;
        size_t taken;
    };

    std::vector<uint8_t> spare() {
        if (spares_.empty()) return {};
        std::vector<uint8_t> bytes = std::move(spares_.back());
        spares_.pop_back();
        bytes.clear();
        return bytes;
    }

    std::deque<Run> runs_;
    size_t size_ = 0;
    std::vector<std::vector<uint8_t>> spares_;  // emptied, their room kept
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
            tx_done();
        } else {
            peer_done();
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

    // What the steps of a burst change, held apart from the UART while it runs (nothing
    // else looks at it meanwhile) and put back before anything else may look: at its end
    // and before a call out to the far side that is not a quiet one.
    struct Burst {
        bool tx_pending = false;
        bool rx_pending = false;
        cpu::EventKey tx_key;
        cpu::EventKey rx_key;
        Fifo<Timed> fifo;
        bool tx_busy = false;
        uint8_t tx_byte = 0;
        uint64_t tx_free = 0;
        bool peer_busy = false;
        bool peer_held = false;
        uint8_t peer_byte = 0;
        uint64_t peer_free = 0;
        udma::ByteStream rx;
        udma::ByteStream tx;
        uint32_t rx_moved = 0;  // items moved since the streams were taken
        uint32_t tx_moved = 0;
        // The far side's bytes queued: what is left of the first run.
        const uint8_t* out = nullptr;
        size_t out_left = 0;
        size_t out_taken = 0;
        uint64_t out_at = 0;
        // The clock and the keys: the cycle now, the next key's order, what was made.
        uint64_t now = 0;
        uint64_t order = 0;
        uint64_t keys = 0;
        uint64_t steps = 0;
    };

    void burst_take(Burst& b) const {
        b.tx_pending = tx_step_.pending && !tx_step_.real;
        b.rx_pending = rx_step_.pending && !rx_step_.real;
        b.tx_key = tx_step_.key;
        b.rx_key = rx_step_.key;
        b.fifo = tx_fifo_;
        b.tx_busy = tx_busy_;
        b.tx_byte = tx_byte_;
        b.tx_free = tx_line_free_at_;
        b.peer_busy = peer_busy_;
        b.peer_held = peer_held_;
        b.peer_byte = peer_byte_;
        b.peer_free = peer_line_free_at_;
        b.rx = lines_.rx;
        b.tx = lines_.tx;
        b.rx_moved = b.tx_moved = 0;
        b.out_taken = 0;
        b.out_left = 0;
        if (!outgoing_.empty()) b.out = outgoing_.run(&b.out_left, &b.out_at);
        b.now = cpu::cycles();
        b.order = cpu::next_event_order();
        b.keys = b.steps = 0;
    }

    void burst_put(Burst& b) {
        tx_step_.pending = b.tx_pending;
        rx_step_.pending = b.rx_pending;
        tx_step_.key = b.tx_key;
        rx_step_.key = b.rx_key;
        tx_fifo_ = b.fifo;
        tx_busy_ = b.tx_busy;
        tx_byte_ = b.tx_byte;
        tx_line_free_at_ = b.tx_free;
        peer_busy_ = b.peer_busy;
        peer_held_ = b.peer_held;
        peer_byte_ = b.peer_byte;
        peer_line_free_at_ = b.peer_free;
        lines_.rx = b.rx;
        lines_.tx = b.tx;
        if (b.rx_moved > 0) udma::stream_moved(wiring_.rx_channel, lines_.rx);
        if (b.tx_moved > 0) udma::stream_moved(wiring_.tx_channel, lines_.tx);
        if (b.out_taken > 0) outgoing_.take(b.out_taken);
        cpu::run_steps_done(b.now, b.order, b.keys + b.steps);
        report_requests();
    }

    // What holds through a burst: inside it the receive FIFO stays empty, so the RTS and
    // what the line's pins and registers give stay as they are.
    struct Steady {
        uint64_t frame = 0;
        size_t depth = 0;
        bool tx_may_start = false;   // CTS lets the chip's bytes go
        bool tx_candidate = false;   // the transmit channel may move
        bool rx_takes = false;       // the far side's bytes go into memory
        bool peer_may_start = false;  // the RTS lets the far side's bytes go
        Peer* to_peer = nullptr;     // who gets the chip's bytes
    };

    // Bytes for the far side that it only keeps, handed over a run at a time.
    struct Quiet {
        static constexpr size_t kBytes = 256;
        size_t left = 0;  // bytes it takes quietly from here
        size_t count = 0;
        uint8_t bytes[kBytes];
        uint64_t cycles[kBytes];
        size_t room() const { return std::min(left, kBytes - count); }
        void add(uint8_t byte, uint64_t cycle) {
            bytes[count] = byte;
            cycles[count++] = cycle;
            --left;
        }
        // Room for `n` bytes (at most room()) that end `spacing` cycles apart from `first`:
        // where their bytes go.
        uint8_t* take(uint64_t n, uint64_t first, uint64_t spacing) {
            for (uint64_t i = 0; i < n; ++i) cycles[count + i] = first + i * spacing;
            uint8_t* at = bytes + count;
            count += n;
            left -= n;
            return at;
        }
        void hand_over(Peer* peer) {
            if (count > 0) peer->received_run(bytes, cycles, count);
            count = 0;
        }
    };

    // How many steps in a row `window` admits, up to `most`, of steps whose keys
    // key_of(0), key_of(1), ... increase, each moving the clock to its key's cycle from
    // `now`: what run_step() would find for each, found by halving (it holds for a first
    // part of them and then no more).
    template <typename KeyOf>
    static uint64_t admitted(const cpu::RunWindow& window, uint64_t now, uint64_t most, const KeyOf& key_of) {
        const auto admits = [&](uint64_t step) {
            const uint64_t before = step == 0 ? now : std::max(now, key_of(step - 1).cycle);
            return before < window.stop_cycle && key_of(step) < window.before;
        };
        uint64_t low = 0;  // steps known to be admitted
        uint64_t high = most;
        while (low < high) {
            const uint64_t mid = low + (high - low + 1) / 2;
            if (admits(mid - 1)) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        return low;
    }

    // The chip's line, `steps` of its steps in one go from the one at `first`, with
    // `moved` items moved into the FIFO meanwhile, item i at cycle stamp_of(i): the bytes
    // leave in the order of the FIFO's entries and then of memory, the one on the line
    // first, a frame apart; the last to start stays on the line, the FIFO holds the rest.
    template <typename StampOf>
    void tx_leave(Burst& b, const Steady& l, Quiet* quiet, uint64_t first, uint64_t steps, uint64_t moved,
                  const StampOf& stamp_of) {
        const uint64_t held = b.fifo.size();
        const auto entry = [&](uint64_t i) {
            return i < held ? b.fifo.at(i) : Timed{*udma::stream_item(b.tx, i - held), stamp_of(i - held)};
        };
        if (l.to_peer != nullptr) {
            uint8_t* bytes = quiet->take(steps, first, l.frame);
            bytes[0] = b.tx_byte;
            const uint64_t from_fifo = std::min<uint64_t>(steps - 1, held);
            for (uint64_t i = 0; i < from_fifo; ++i) bytes[1 + i] = b.fifo.at(i).byte;
            udma::stream_read(b.tx, 0, steps - 1 - from_fifo, bytes + 1 + from_fifo);
        }
        b.tx_byte = entry(steps - 1).byte;
        Fifo<Timed> fifo;
        for (uint64_t i = steps; i < held + moved; ++i) fifo.push_back(entry(i));
        b.fifo = fifo;
        udma::stream_skip(&b.tx, static_cast<uint32_t>(moved));
        b.tx_moved += static_cast<uint32_t>(moved);
        b.tx_free = first + steps * l.frame;
    }

    // The far side's line, `steps` of its steps in one go from the one at `first`: its
    // bytes go into memory one after the other, and the last to start stays on the line.
    void rx_take(Burst& b, const Steady& l, uint64_t first, uint64_t steps) {
        *udma::stream_item(b.rx, 0) = b.peer_byte;
        udma::stream_write(b.rx, 1, b.out, steps - 1);
        udma::stream_skip(&b.rx, static_cast<uint32_t>(steps));
        b.rx_moved += static_cast<uint32_t>(steps);
        b.peer_byte = b.out[steps - 1];
        b.out += steps;
        b.out_left -= steps;
        b.out_taken += steps;
        b.peer_free = first + steps * l.frame;
    }

    // `steps` steps done in one go, the last at `last`, each making the next one's key.
    static void steps_done(Burst& b, uint64_t steps, uint64_t last) {
        b.order += steps;
        b.keys += steps;
        b.steps += steps;
        b.now = std::max(b.now, last);
    }

    // A line busy both ways in its steady way, pairs of steps in one go: the chip's byte
    // ends with the transmit FIFO full, so nothing moves and the next byte starts from
    // it; then the far side's byte ends, goes into memory, the DMA fills the place the
    // chip's byte left and the far side's next byte starts. The two lines have the same
    // rate, so their steps take turns. Returns the pairs done.
    uint64_t glide_both(Burst& b, const Steady& l, const cpu::RunWindow& window, Quiet* quiet) {
        if (!b.tx_pending || !b.rx_pending || !(b.tx_key < b.rx_key) || b.fifo.size() != l.depth) return 0;
        if (!l.tx_candidate || !l.tx_may_start || !l.rx_takes || !l.peer_may_start || b.peer_held) return 0;
        const uint64_t tx_cycle = b.tx_key.cycle;
        const uint64_t rx_cycle = b.rx_key.cycle;
        // Turns: the far side's step comes before the chip's next one.
        if (rx_cycle > tx_cycle + l.frame || b.out_left == 0 || b.out_at > rx_cycle) return 0;
        if (b.tx_free != tx_cycle || b.peer_free != rx_cycle || !b.tx_busy || b.now > tx_cycle) return 0;
        uint64_t most = std::min<uint64_t>(b.rx.remaining - 1u, b.tx.remaining - 1u);
        most = std::min<uint64_t>(most, b.out_left);
        if (l.to_peer != nullptr) most = std::min<uint64_t>(most, quiet->room());
        const uint64_t order = b.order;
        // Step 2p is the chip's byte p, step 2p + 1 the far side's.
        const auto key_of = [&](uint64_t step) {
            const uint64_t pair = step / 2;
            if (pair == 0) return step == 0 ? b.tx_key : b.rx_key;
            const bool rx = (step & 1u) != 0;
            return cpu::EventKey{(rx ? rx_cycle : tx_cycle) + pair * l.frame, order + 2 * (pair - 1) + (rx ? 1 : 0)};
        };
        const uint64_t pairs = admitted(window, b.now, 2 * most, key_of) / 2;
        if (pairs == 0 || window.outside_posted()) return 0;
        // The items the far side's steps move into the FIFO, each at its step.
        tx_leave(b, l, quiet, tx_cycle, pairs, pairs, [&](uint64_t i) { return rx_cycle + i * l.frame; });
        rx_take(b, l, rx_cycle, pairs);
        b.tx_key = cpu::EventKey{b.tx_free, order + 2 * pairs - 2};
        b.rx_key = cpu::EventKey{b.peer_free, order + 2 * pairs - 1};
        steps_done(b, 2 * pairs, b.peer_free - l.frame);
        return pairs;
    }

    // Only the far side's bytes, into memory, with nothing for the transmit FIFO to take:
    // steps in one go. Returns the steps done.
    uint64_t glide_rx(Burst& b, const Steady& l, const cpu::RunWindow& window) {
        if (b.tx_pending || !b.rx_pending || !l.rx_takes || !l.peer_may_start || b.peer_held) return 0;
        if (l.tx_candidate && b.fifo.size() < l.depth) return 0;
        const uint64_t rx_cycle = b.rx_key.cycle;
        if (b.out_left == 0 || b.out_at > rx_cycle || b.peer_free != rx_cycle || b.now > rx_cycle) return 0;
        const uint64_t most = std::min<uint64_t>(b.rx.remaining - 1u, b.out_left);
        const uint64_t order = b.order;
        const auto key_of = [&](uint64_t step) {
            return step == 0 ? b.rx_key : cpu::EventKey{rx_cycle + step * l.frame, order + step - 1};
        };
        const uint64_t steps = admitted(window, b.now, most, key_of);
        if (steps == 0 || window.outside_posted()) return 0;
        rx_take(b, l, rx_cycle, steps);
        b.rx_key = cpu::EventKey{b.peer_free, order + steps - 1};
        steps_done(b, steps, b.peer_free - l.frame);
        return steps;
    }

    // Only the chip's bytes, with the DMA topping the transmit FIFO up (or not feeding it):
    // steps in one go. Returns the steps done.
    uint64_t glide_tx(Burst& b, const Steady& l, const cpu::RunWindow& window, Quiet* quiet) {
        if (!b.tx_pending || b.rx_pending || !l.tx_may_start || !b.tx_busy) return 0;
        const uint64_t tx_cycle = b.tx_key.cycle;
        if (b.tx_free != tx_cycle || b.now > tx_cycle) return 0;
        uint64_t most = l.to_peer != nullptr ? quiet->room() : Quiet::kBytes;
        const uint64_t order = b.order;
        const auto key_of = [&](uint64_t step) {
            return step == 0 ? b.tx_key : cpu::EventKey{tx_cycle + step * l.frame, order + step - 1};
        };
        most = admitted(window, b.now, most, key_of);
        if (most == 0 || window.outside_posted()) return 0;
        // First the FIFO's level step by step, as in burst(): the DMA fills the FIFO, the
        // next byte starts, the DMA fills the place it left; the cycle of each item moved
        // in is kept for the last of them (those the FIFO can still hold).
        constexpr size_t kStamps = 2 * kFifoBytes;
        uint64_t stamps[kStamps];
        const size_t level_before = b.fifo.size();
        size_t level = level_before;
        uint64_t moved = 0;
        uint64_t steps = 0;
        for (; steps < most; ++steps) {
            const uint64_t moves = l.tx_candidate && level < l.depth ? l.depth - level + 1 : 0;
            if (moves > 0 && b.tx.remaining - moved <= moves) break;
            if (moves == 0 && level == 0) break;  // the line goes idle: the general steps
            const uint64_t now = tx_cycle + steps * l.frame;
            for (uint64_t i = moved; i < moved + moves; ++i) stamps[i % kStamps] = now;
            moved += moves;
            level = level + moves - 1;
        }
        if (steps == 0) return 0;
        tx_leave(b, l, quiet, tx_cycle, steps, moved, [&](uint64_t i) { return stamps[i % kStamps]; });
        b.tx_key = cpu::EventKey{b.tx_free, order + steps - 1};
        steps_done(b, steps, b.tx_free - l.frame);
        return steps;
    }

    // The steps of a busy line one after the other while each ends in one of the known
    // ways of a steady line (no firmware runs in between, so nothing but the steps
    // changes the UART or the DMA channels): the chip's byte ends and the next starts
    // while the DMA tops the transmit FIFO up, or the far side's byte goes from the empty
    // receive FIFO straight into memory and its next starts. Each does what settle()
    // would do there: the same items moved in the same order, every step at its own cycle
    // with the key its event would have had. What holds from one step to the next (the
    // rate, the pins, the flow control, what run_step() looks at) is taken once, and where
    // the steps repeat in a known pattern (glide_both, glide_rx, glide_tx) many go at
    // once. It stops before a step that would go another way (a descriptor's last item,
    // no room to move, the window closing) and after a call to the far side that changed
    // something.
    void burst() {
        if (!fast_lines()) return;
        Steady l;
        l.frame = frame_cycles();
        if (l.frame == 0 || tx_stalled_ || !rx_fifo_.empty()) return;
        cpu::RunWindow window;
        if (!cpu::run_window(&window)) return;
        l.depth = depth();
        l.tx_may_start = (modem_control_ & kAutoFlow) == 0 || cts_input();
        l.to_peer = peer_ != nullptr && routing().tx_connected ? peer_ : nullptr;
        l.rx_takes = clocked_ && serial_hz_ != 0 && routing().rx_connected && lines_.rx_stream;
        l.peer_may_start = !honours_rts_ || line_rts();
        l.tx_candidate = lines_.tx_candidate;
        Quiet quiet;
        quiet.left = l.to_peer != nullptr ? l.to_peer->quiet_bytes() : 0;
        Burst b;
        burst_take(b);
        const auto schedule_at = [&b](cpu::EventKey* key, uint64_t cycle) {
            *key = cpu::EventKey{cycle, b.order++};
            ++b.keys;
        };
        const auto move_tx = [&b](uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) b.fifo.push_back(Timed{udma::stream_next(&b.tx), b.now});
            b.tx_moved += count;
        };
        for (;;) {
            if (l.to_peer != nullptr && quiet.left > 0 && quiet.count == Quiet::kBytes) quiet.hand_over(l.to_peer);
            if (glide_both(b, l, window, &quiet) > 0 || glide_rx(b, l, window) > 0 ||
                glide_tx(b, l, window, &quiet) > 0) {
                continue;
            }
            const bool tx_next = b.tx_pending && (!b.rx_pending || b.tx_key < b.rx_key);
            if (!tx_next && !b.rx_pending) break;
            const cpu::EventKey key = tx_next ? b.tx_key : b.rx_key;
            const size_t level = b.fifo.size();
            const bool tx_room = l.tx_candidate && level < l.depth;
            uint32_t moves = 0;
            if (tx_next) {
                // tx_done() and its settle(): the DMA fills the FIFO, the next byte starts,
                // the DMA fills the place it left (with the FIFO full at first nothing moves).
                moves = tx_room ? static_cast<uint32_t>(l.depth - level) + 1u : 0u;
                if (!l.tx_may_start || (moves > 0 && b.tx.remaining <= moves)) break;
            } else {
                // peer_done() and its settle(): the byte goes into memory, the DMA tops the
                // transmit FIFO up, the far side's next byte starts.
                if (!l.rx_takes || b.rx.remaining < 2) break;
                if (tx_room) {
                    if (!b.tx_busy) break;
                    moves = static_cast<uint32_t>(l.depth - level);
                    if (b.tx.remaining <= moves) break;
                }
            }
            // What run_step() checks: the time limit, outside input, the next event.
            if (b.now >= window.stop_cycle || !(key < window.before) || window.outside_posted()) break;
            b.now = std::max(b.now, key.cycle);
            ++b.steps;
            if (tx_next) {
                b.tx_pending = false;
                b.tx_busy = false;
                if (l.to_peer != nullptr && quiet.left > 0) {
                    quiet.add(b.tx_byte, b.tx_free);
                } else if (l.to_peer != nullptr) {
                    quiet.hand_over(l.to_peer);
                    burst_put(b);
                    l.to_peer->received(b.tx_byte, b.tx_free);
                    if (!lines_hold() || peer_ != l.to_peer) {
                        // The far side acted on the byte (or left): the general way from here.
                        settle();
                        return;
                    }
                    if (!cpu::run_window(&window)) window.before = cpu::EventKey{};
                    quiet.left = l.to_peer->quiet_bytes();
                    burst_take(b);
                }
                if (moves > 0) move_tx(moves - 1u);
                if (!b.fifo.empty()) {
                    const uint64_t start = std::max(b.tx_free, b.fifo.front().at);
                    b.tx_byte = b.fifo.front().byte;
                    b.fifo.pop_front();
                    b.tx_busy = true;
                    b.tx_free = start + l.frame;
                    b.tx_pending = true;
                    schedule_at(&b.tx_key, b.tx_free);
                }
                if (moves > 0) move_tx(1);
            } else {
                b.rx_pending = false;
                b.peer_busy = false;
                udma::stream_store(&b.rx, b.peer_byte);
                ++b.rx_moved;
                move_tx(moves);
                // peer_try_start() with the line's rate and RTS as they hold here.
                if (b.out_left == 0 && b.out_taken > 0) {
                    outgoing_.take(b.out_taken);
                    b.out_taken = 0;
                    if (!outgoing_.empty()) b.out = outgoing_.run(&b.out_left, &b.out_at);
                }
                if (b.out_left > 0) {
                    if (!l.peer_may_start) {
                        b.peer_held = true;
                    } else {
                        uint64_t start = std::max(b.peer_free, b.out_at);
                        if (b.peer_held) start = std::max(start, b.now);
                        b.peer_held = false;
                        b.peer_busy = true;
                        b.peer_free = start + l.frame;
                        b.peer_byte = *b.out++;
                        --b.out_left;
                        ++b.out_taken;
                        b.rx_pending = true;
                        schedule_at(&b.rx_key, b.peer_free);
                    }
                }
            }
        }
        if (l.to_peer != nullptr) quiet.hand_over(l.to_peer);
        burst_put(b);
    }

    // A step's event: it runs, then the steps that follow it while nothing else can happen
    // in between (the CPU asleep, no other event due first): a busy line moves a run of
    // bytes in one event, each at its own cycle and in the order of their events.
    void fired(Step& step) {
        in_run_ = true;
        const bool open = cpu::run_open();
        perform(step);
        if (open && cpu::run_open()) {
            for (Step* other : {&tx_step_, &rx_step_}) {
                if (!other->pending || !other->real) continue;
                if (cpu::event_key(other->handle, &other->key)) {
                    cpu::event_cancel(other->handle);
                    other->real = false;
                }
            }
            for (;;) {
                burst();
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
