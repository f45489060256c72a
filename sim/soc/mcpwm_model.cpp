/*
 * Keeps the PWM unit's register words in a sparse map and each channel's time base apart from
 * them: the extern "C" driver calls change the time bases through driver_call, while register
 * reads and writes reach only the map. A channel's counter is not ticked but worked out from the
 * core cycle count each time it is looked at. pad_duty combines the duty word, the time base, the
 * clock gate and the HP pad's direction and function into what the light sees. The unit is
 * created, and claims its bus range, during static initialisation, so every path reaches the one
 * instance.
 */
#include "soc/mcpwm_model.h"

#include <algorithm>
#include <array>
#include <map>

#include "cpu/cpu.h"
#include "mcpwm_driver.h"
#include "soc/bus.h"
#include "soc/clock_model.h"
#include "soc/gpio_model.h"

namespace sim::mcpwm {
namespace {

constexpr uint32_t kBase = 0x47070000u;
constexpr uint32_t kSize = 0x200u;
constexpr uint32_t kDutyFirst = 0x58u;
constexpr uint8_t kPwmFunction = 10;

// The pad of each channel's output on this board (none for channel 1).
constexpr std::array<int, kChannels> kPads = {7, -1, 11, 15};

// Checked on each register access, driver call and pad_duty; the stored words and time bases
// outlast a closed gate and read back once it opens again.
bool clocked() { return clock::is_open(clock::gate::kMcpwm); }

struct TimeBase {
    uint16_t period = 0;
    uint16_t counter = 0;        // while stopped; the start value while running
    uint64_t started_cycle = 0;  // in core cycles, while running
    bool running = false;
    uint8_t output_mode = 0;
    uint8_t base_timer_mode = 0;
    uint32_t post_scaler = 0;
    uint32_t pre_scaler = 0;

    // The running counter is worked out, not stepped: the start value plus the core cycles since
    // started_cycle, wrapped at the period. E.g. counter 5, period 100, started at cycle 1000 and
    // looked at on cycle 1200 gives (5 + 200) % 100 = 5. With period 0 it stays at the stored
    // value.
    uint16_t count() const {
        if (!running || period == 0) return counter;
        return static_cast<uint16_t>((counter + (clock::core_cycles() - started_cycle)) % period);
    }
};

class Unit final : public bus::Device {
public:
    Unit() {
        bus::claim(kBase, kSize, this);
    }

    uint32_t read(uint32_t address, unsigned size) override {
        check_access(address, size);
        return clocked() ? word(address - kBase) : 0u;
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        check_access(address, size);
        if (clocked()) words_[address - kBase] = value;
    }

    uint32_t word(uint32_t offset) const {
        auto found = words_.find(offset);
        return found == words_.end() ? 0u : found->second;
    }

    uint16_t duty(unsigned channel) const { return static_cast<uint16_t>(word(kDutyFirst + 4u * channel)); }

    TimeBase& time_base(unsigned channel) { return bases_[channel]; }

    Polarity polarity{0, 0};

private:
    static void check_access(uint32_t address, unsigned size) {
        if (size != 4 || (address & 3u) != 0) {
            cpu::sim_fault("PWM registers take aligned 32-bit accesses (0x%08x, %u bytes)", address, size);
        }
    }

    std::map<uint32_t, uint32_t> words_;
    std::array<TimeBase, kChannels> bases_{};
};

Unit& unit() {
    // Created once on first use and never deleted, so the device pointer the bus holds stays valid
    // for the whole run.
    static Unit* u = new Unit();
    return *u;
}

// The model exists from the start, before any register access.
const bool kModelReady = (unit(), true);

void check_channel(unsigned channel) {
    if (channel >= kChannels) cpu::sim_fault("no PWM channel %u", channel);
}

// A driver call on the simulated CPU: runs `change` on a valid channel's time base. The
// driver's register writes do nothing while the unit's gate is closed.
template <typename Change>
int32_t driver_call(const char* name, uint8_t channel, Change change) {
    // The token check comes first, so even a call with an invalid channel needs the CPU's token;
    // an invalid channel returns before the change and before the preemption point.
    cpu::require_token(name);
    if (channel >= kChannels) return MCPWM_STATUS_INVALID_ARGUMENT;
    // With the gate closed the change is skipped, but the call still reports success.
    if (clocked()) change(unit().time_base(channel));
    cpu::preemption_point();
    return MCPWM_STATUS_OK;
}

}  // namespace

Channel channel(unsigned channel) {
    check_channel(channel);
    const TimeBase& b = unit().time_base(channel);
    return Channel{b.period,      b.count(),         unit().duty(channel), b.running,
                   b.output_mode, b.base_timer_mode, b.post_scaler,        b.pre_scaler};
}

uint16_t duty(unsigned channel) {
    check_channel(channel);
    return unit().duty(channel);
}

uint16_t pad_duty(unsigned channel) {
    check_channel(channel);
    const TimeBase& b = unit().time_base(channel);
    const int pad = kPads[channel];
    if (!b.running || pad < 0 || !clocked()) return 0;
    const auto pin = static_cast<uint8_t>(pad);
    if (!gpio::is_output(gpio::Domain::Hp, pin) || gpio::function(gpio::Domain::Hp, pin) != kPwmFunction) return 0;
    // A duty above the period is capped: a duty of 1200 with a period of 1000 reaches the pad as
    // 1000.
    return std::min(unit().duty(channel), b.period);
}

Polarity polarity() { return unit().polarity; }

uint32_t word(uint32_t offset) { return unit().word(offset); }

}  // namespace sim::mcpwm

using sim::mcpwm::TimeBase;

extern "C" {

int32_t mcpwm_set_output_polarity(uint8_t polarity_low_side, uint8_t polarity_high_side) {
    sim::cpu::require_token("mcpwm_set_output_polarity");
    if (sim::mcpwm::clocked()) sim::mcpwm::unit().polarity = sim::mcpwm::Polarity{polarity_low_side, polarity_high_side};
    sim::cpu::preemption_point();
    return MCPWM_STATUS_OK;
}

int32_t mcpwm_set_time_period(uint8_t channel, uint16_t period, uint16_t initial_value) {
    return sim::mcpwm::driver_call("mcpwm_set_time_period", channel, [&](TimeBase& b) {
        b.period = period;
        b.counter = initial_value;
        // Restarting from initial_value at this cycle stops a running channel's count() from
        // carrying the cycles that passed since the earlier start.
        b.started_cycle = sim::clock::core_cycles();
    });
}

int32_t mcpwm_set_output_mode(uint8_t channel, uint8_t mode) {
    return sim::mcpwm::driver_call("mcpwm_set_output_mode", channel, [&](TimeBase& b) { b.output_mode = mode; });
}

int32_t mcpwm_set_base_timer_mode(uint8_t channel, uint8_t mode) {
    return sim::mcpwm::driver_call("mcpwm_set_base_timer_mode", channel,
                                   [&](TimeBase& b) { b.base_timer_mode = mode; });
}

int32_t mcpwm_period_control_config(uint8_t channel, uint32_t post_scaler, uint32_t pre_scaler) {
    return sim::mcpwm::driver_call("mcpwm_period_control_config", channel, [&](TimeBase& b) {
        b.post_scaler = post_scaler;
        b.pre_scaler = pre_scaler;
    });
}

int32_t mcpwm_start(uint8_t channel) {
    return sim::mcpwm::driver_call("mcpwm_start", channel, [](TimeBase& b) {
        // Starting a channel that already runs keeps its started_cycle, so the count goes on
        // rather than restarting.
        if (b.running) return;
        b.running = true;
        b.started_cycle = sim::clock::core_cycles();
    });
}

int32_t mcpwm_stop(uint8_t channel) {
    return sim::mcpwm::driver_call("mcpwm_stop", channel, [](TimeBase& b) {
        if (!b.running) return;
        // The worked-out count is frozen into counter; since start resets started_cycle, a later
        // start resumes from this value.
        b.counter = b.count();
        b.running = false;
    });
}

int32_t mcpwm_counter_reset(uint8_t channel) {
    return sim::mcpwm::driver_call("mcpwm_counter_reset", channel, [](TimeBase& b) {
        // Resetting started_cycle as well makes a running channel count up from 0 starting now.
        b.counter = 0;
        b.started_cycle = sim::clock::core_cycles();
    });
}

}  // extern "C"
