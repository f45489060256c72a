#include "soc/qei_model.h"

#include <map>

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/gpio_model.h"

namespace sim::qei {
namespace {

constexpr uint32_t kBase = 0x47060000u;
constexpr uint32_t kSize = 0x100u;

constexpr uint32_t kControlSet = 0x04u;
constexpr uint32_t kControlReset = 0x08u;
constexpr uint32_t kCounterInit = 0x0Cu;
constexpr uint32_t kPositionCounter = 0x18u;
constexpr uint32_t kStatus = 0x28u;
constexpr uint32_t kAcknowledge = 0x2Cu;
constexpr uint32_t kMask = 0x30u;
constexpr uint32_t kUnmask = 0x34u;
constexpr uint32_t kClockFrequency = 0x38u;
constexpr uint32_t kDeltaTime = 0x3Cu;
constexpr uint32_t kVelocity = 0x44u;
constexpr uint32_t kPositionMatch = 0x4Cu;

constexpr uint32_t kStatusCounterReset = 1u << 0;
constexpr uint32_t kStatusBelowThreshold = 1u << 3;
constexpr uint32_t kStatusMatch = 1u << 4;
constexpr uint32_t kStatusVelocityDone = 1u << 5;
constexpr uint32_t kStatusBits = 0x3Fu;
constexpr uint32_t kControlVelocity = 1u << 11;

class Encoder final : public bus::Device {
public:
    Encoder() {
        bus::claim(kBase, kSize, this);
        clock::on_change([this] { clocks_changed(); });
    }

    uint32_t read(uint32_t address, unsigned size) override {
        check_access(address, size);
        if (!clocked()) return 0;
        switch (address - kBase) {
            case kControlSet:
            case kControlReset: return control_;
            case kPositionCounter: return position_;
            case kStatus: return status_;
            case kMask:
            case kUnmask: return mask_;
            default: return word(address - kBase);
        }
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        check_access(address, size);
        if (!clocked()) return;
        const uint32_t offset = address - kBase;
        switch (offset) {
            // Set and reset both go through set_control, so a change of bit 11 starts or stops the
            // velocity window.
            case kControlSet: set_control(control_ | value); break;
            case kControlReset: set_control(control_ & ~value); break;
            case kPositionCounter: position_ = static_cast<uint16_t>(value); break;
            case kStatus: break;  // read-only
            case kAcknowledge:
                // The written 1s are cleared, and the signal that follows raises the line again if
                // another unmasked bit is still latched.
                status_ &= ~value;
                signal();
                break;
            case kMask: mask_ |= value & kStatusBits; break;
            case kUnmask:
                // Unmasking a bit that is already latched raises the line at once.
                mask_ &= ~value;
                signal();
                break;
            default: words_[offset] = value; break;
        }
    }

    void rotate(int32_t steps) {
        // counting() is checked once for the whole turn, not at each step.
        if (!counting()) return;
        const int32_t direction = steps < 0 ? -1 : 1;
        // Steps go one at a time so that each event is latched on its own step; steps == 0 does
        // nothing.
        for (int32_t n = 0; n != steps; n += direction) {
            const uint16_t before = position_;
            position_ = static_cast<uint16_t>(position_ + direction);
            // Steps in either direction count alike toward the window, whether or not the velocity
            // counter runs.
            ++window_steps_;
            uint32_t seen = 0;
            // Only passing between 0xFFFF and 0, in either direction, counts as a reset: 0xFFFE
            // turned by 3 goes through 0xFFFF, 0 and 1 and latches bit 0 once.
            if ((before == 0xFFFFu && position_ == 0) || (before == 0 && position_ == 0xFFFFu)) {
                seen |= kStatusCounterReset;
            }
            // The match word's low 16 bits are compared after every step, so passing through the
            // match value latches bit 4 on the step that lands there.
            if (position_ == static_cast<uint16_t>(word(kPositionMatch))) seen |= kStatusMatch;
            if (seen != 0) latch(seen);
        }
    }

    // Without its clock the unit sees nothing.
    void latch(uint32_t bits) {
        if (!clocked()) return;
        status_ |= bits & kStatusBits;
        signal();
    }

    void set_position(uint16_t position) { position_ = position; }
    uint16_t position() const { return position_; }
    uint32_t status() const { return status_; }
    uint32_t mask() const { return mask_; }
    uint32_t control() const { return control_; }

    bool counting() {
        using gpio::Domain;
        auto routed = [](Domain domain, uint8_t pin, uint8_t function) {
            return gpio::function(domain, pin) == function && !gpio::is_output(domain, pin) &&
                   gpio::pad(domain, pin).receive;
        };
        return clocked() && (word(kCounterInit) & 0x3u) != 0 && routed(Domain::Ulp, 9, 6) &&
               routed(Domain::Ulp, 10, 6) && routed(Domain::Hp, 73, 3) && routed(Domain::Hp, 74, 3);
    }

    uint64_t window_cycles() const {
        // E.g. delta time 100 and clock frequency 49 give 100 x 50 = 5000 core cycles. A delta
        // time of 0 gives 0, for which schedule_window arms nothing.
        return static_cast<uint64_t>(word(kDeltaTime)) * (static_cast<uint64_t>(word(kClockFrequency)) + 1u);
    }

    static bool clocked() { return clock::is_open(clock::gate::kQei); }

private:
    // The window counts core cycles: it ends at the core clock's new rate when that
    // changes.
    void clocks_changed() {
        // With no window pending there is nothing to re-time; otherwise the same due core cycle is
        // mapped onto the new clock.
        if (window_event_ == 0) return;
        cpu::event_cancel(window_event_);
        arm_window();
    }

    static void check_access(uint32_t address, unsigned size) {
        if (size != 4 || (address & 3u) != 0) {
            cpu::sim_fault("encoder registers take aligned 32-bit accesses (0x%08x, %u bytes)", address, size);
        }
    }

    uint32_t word(uint32_t offset) const {
        auto found = words_.find(offset);
        return found == words_.end() ? 0u : found->second;
    }

    void signal() {
        if ((status_ & ~mask_) != 0) bus::raise_irq(kLine);
    }

    void set_control(uint32_t value) {
        const bool was_running = (control_ & kControlVelocity) != 0;
        control_ = value;
        const bool running = (control_ & kControlVelocity) != 0;
        // Starting the velocity counter opens a fresh window at the present core cycle with no
        // steps counted; stopping it cancels the pending window.
        if (running && !was_running) {
            window_steps_ = 0;
            window_due_ = clock::core_cycles();
            schedule_window();
        } else if (!running && was_running && window_event_ != 0) {
            cpu::event_cancel(window_event_);
            window_event_ = 0;
        }
    }

    void schedule_window() {
        const uint64_t length = window_cycles();
        if (length == 0) return;
        // Each due time builds on the one before rather than on the present cycle, so a late event
        // does not push later windows back.
        window_due_ += length;
        arm_window();
    }

    void arm_window() {
        window_event_ = cpu::event_at(clock::cycle_at_core(window_due_), [this] { end_window(); }, false);
    }

    void end_window() {
        window_event_ = 0;
        uint32_t seen = kStatusVelocityDone;
        if (window_steps_ < word(kVelocity)) seen |= kStatusBelowThreshold;
        window_steps_ = 0;
        // The next window is armed before the latch, because an interrupt the latch raises is
        // taken before it returns.
        schedule_window();
        latch(seen);
    }

    uint32_t control_ = 0;
    uint16_t position_ = 0;
    uint32_t status_ = 0;
    uint32_t mask_ = kStatusBits;
    uint32_t window_steps_ = 0;
    // 0 means no window event is pending.
    uint64_t window_event_ = 0;
    uint64_t window_due_ = 0;  // in core cycles
    std::map<uint32_t, uint32_t> words_;
};

Encoder& encoder() {
    static Encoder* e = new Encoder();
    return *e;
}

// The model exists from the start, before any register access.
const bool kModelReady = (encoder(), true);

void settle() {
    // Lets a raised interrupt or a due event run before the call returns, but only when the caller
    // holds the CPU's token.
    if (cpu::holds_token()) cpu::preemption_point();
}

}  // namespace

void rotate(int32_t steps) {
    cpu::require_token("sim::qei::rotate");
    encoder().rotate(steps);
    settle();
}

void latch(uint32_t status_bits) {
    cpu::require_token("sim::qei::latch");
    encoder().latch(status_bits);
    settle();
}

void set_position(uint16_t position) {
    cpu::require_token("sim::qei::set_position");
    // No settle follows, so nothing runs here and no status is latched, even when the new value
    // equals the match word.
    encoder().set_position(position);
}

uint16_t position() { return encoder().position(); }
uint32_t status() { return encoder().status(); }
uint32_t mask() { return encoder().mask(); }
uint32_t control() { return encoder().control(); }
bool counting() { return encoder().counting(); }
// E.g. 5000 cycles at a 50 MHz core clock is 5000 x 1,000,000 / 50,000,000 = 100 us, rounded down.
uint64_t window_us() { return encoder().window_cycles() * 1'000'000u / clock::core_hz(); }

}  // namespace sim::qei
