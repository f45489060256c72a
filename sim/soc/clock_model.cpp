/*
 * Models the application core's clock block (gates, configuration words, PLL status), the ULP
 * clock block and a few set-up words that only store what is written. A single ClockModels object,
 * built during static initialization, claims their bus ranges. PLLs and the core clock are set
 * through program_pll and set_core_clock; a rate change rebases CoreClock so that the core cycle
 * count stays continuous across changes. Register writes and clock tree changes call the listeners
 * added with on_change. The operations list records PLL programming, core selections and set-up
 * word writes as text.
 */
#include "soc/clock_model.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cpu/cpu.h"
#include "soc/bus.h"

namespace sim::clock {
namespace {

constexpr uint32_t kM4ClockBase = 0x46000000u;
constexpr uint32_t kM4ClockSize = 0x100u;
constexpr uint32_t kUlpClockBase = 0x24041400u;
constexpr uint32_t kUlpClockSize = 0x60u;
// This word lies inside the ULP block's range, at offset 0x20.
constexpr uint32_t kUlpUartClockGen = 0x24041420u;
// Words of the clock and power set-up that only hold what is written.
constexpr uint32_t kSetupWords[] = {0x20280024u, 0x46008018u, 0x46008044u, 0x24048120u};

// Offsets in the application core's clock block.
constexpr uint32_t kGateClear3 = 0x14u;
constexpr uint32_t kConfig1 = 0x18u;
// Bits 0–2 select USART0's source and bits 3–6 its divider. Bits 7–9 and 10–13 do the same for
// UART1.
constexpr uint32_t kConfig2 = 0x1Cu;
// Bits 25–30 divide the ULP UART's clock when that clock runs from the core.
constexpr uint32_t kConfig4 = 0x24u;
constexpr uint32_t kPllStatus = 0x58u;

// Status bits.
constexpr uint32_t kIntfPllLock = 1u << 3;
constexpr uint32_t kI2sPllLock = 1u << 4;
constexpr uint32_t kSocPllLock = 1u << 5;
constexpr uint32_t kModemPllLock = 1u << 6;
constexpr uint32_t kQspiSwitched = 1u << 9;
constexpr uint32_t kUsart1Switched = 1u << 10;
constexpr uint32_t kUsart2Switched = 1u << 11;

// A clock switch completes this long after its selection changed.
constexpr uint64_t kSwitchCycles = 2 * kCyclesPerUs;

// `locked` is set by program_pll, or directly by tests. `hz` is the rate the rest of the model
// uses.
struct PllState {
    bool locked = false;
    bool fails = false;
    uint32_t output_hz = 0;  // what it locks at whatever it is asked for (0: as asked)
    uint32_t hz = 0;
    uint32_t reference_hz = 0;
};

// Registers that hold what is written, word by word (narrow writes touch their lanes).
class StoreWords {
public:
    uint32_t read(uint32_t address) const {
        // The address is aligned down to its word; a word never written reads as 0.
        auto found = words_.find(address & ~3u);
        return found == words_.end() ? 0u : found->second;
    }
    void write(uint32_t address, uint32_t value, uint32_t lanes) {
        uint32_t& word = words_[address & ~3u];
        // Only the lanes given change. For example, word 0x11223344 with lanes 0x0000FF00 and
        // value 0x0000AA00 becomes 0x1122AA44.
        word = (word & ~lanes) | (value & lanes);
    }

private:
    std::map<uint32_t, uint32_t> words_;
};

// Tells the models that the clock tree changed.
void notify();

uint32_t lane_mask(uint32_t address, unsigned size) {
    // A 2-byte access at offset 2 gives 0xFFFF0000. Sizes of 4 or more take the whole word, which
    // also avoids shifting by 32.
    const uint32_t width = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
    return width << (8 * (address & 3u));
}

uint32_t lane_value(uint32_t address, uint32_t value) { return value << (8 * (address & 3u)); }

uint32_t lane_read(uint32_t address, unsigned size, uint32_t word) {
    // Reading 1 byte at offset 1 of 0x11223344 gives 0x33.
    const uint32_t shifted = word >> (8 * (address & 3u));
    return size >= 4 ? shifted : shifted & ((1u << (8 * size)) - 1u);
}

// Every write notifies the listeners, even writes to the gates or the ignored write to the status
// word.
class ClockBlock final : public bus::Device {
public:
    uint32_t read(uint32_t address, unsigned size) override {
        return lane_read(address, size, read_word(address & ~3u));
    }
    void write(uint32_t address, uint32_t value, unsigned size) override {
        write_word(address & ~3u, lane_value(address, value), lane_mask(address, size));
        notify();
    }

    // Indexes plls_ by the enum's value; there are 4 entries.
    PllState& pll(Pll which) { return plls_[static_cast<unsigned>(which)]; }
    uint32_t gates(unsigned pair) const { return gates_[pair]; }
    uint32_t word(uint32_t offset) const { return words_.read(kM4ClockBase + offset); }

private:
    uint32_t read_word(uint32_t address) {
        const uint32_t offset = address - kM4ClockBase;
        // Offsets 0x00–0x14 are three set/clear pairs of gate words, with pair = offset / 8. Bit 2
        // of the offset chooses set (0) or clear (4). Reading either word of a pair returns the
        // current gates. For example, offset 0x0C is pair 1's clear word.
        if (offset <= kGateClear3) return gates_[offset / 8u];
        if (offset == kPllStatus) {
            // Code waits on this register: each poll moves time.
            bus::poll_step();
            return status();
        }
        return words_.read(address);
    }

    void write_word(uint32_t address, uint32_t value, uint32_t lanes) {
        const uint32_t offset = address - kM4ClockBase;
        if (offset <= kGateClear3) {
            uint32_t& gates = gates_[offset / 8u];
            // Write-1-to-set or write-1-to-clear: zero bits in the value leave their gates as they
            // are.
            if ((offset & 4u) == 0) {
                gates |= value & lanes;
            } else {
                gates &= ~(value & lanes);
            }
            return;
        }
        if (offset == kPllStatus) return;  // read-only
        // Before and after are compared so that only a real change of a selection field restarts
        // its switch timer; rewriting the same selection leaves the timer alone.
        const uint32_t before = words_.read(address);
        words_.write(address, value, lanes);
        const uint32_t after = words_.read(address);
        if (offset == kConfig1 && ((before ^ after) & 0x7u) != 0) qspi_switch_done_ = cpu::cycles() + kSwitchCycles;
        if (offset == kConfig2 && ((before ^ after) & 0x7u) != 0) usart1_switch_done_ = cpu::cycles() + kSwitchCycles;
        // For example, changing config2's bits 7–9 from 1 to 2 makes the USART2 bit read as not
        // switched for the next kSwitchCycles.
        if (offset == kConfig2 && ((before ^ after) & (0x7u << 7)) != 0) {
            usart2_switch_done_ = cpu::cycles() + kSwitchCycles;
        }
    }

    // The QSPI clock runs once its selected source runs.
    bool qspi_source_running() {
        // Selections 0 and 4–7 count as always running.
        switch (words_.read(kM4ClockBase + kConfig1) & 0x7u) {
            case 1: return pll(Pll::Intf).locked;
            case 2: return pll(Pll::Modem).locked;
            case 3: return pll(Pll::Soc).locked;
            default: return true;
        }
    }

    // The switch deadlines start at 0, so all three switched bits read as set until a selection
    // changes. The QSPI bit also waits for its source PLL to lock.
    uint32_t status() {
        const uint64_t now = cpu::cycles();
        uint32_t value = 0;
        if (pll(Pll::Intf).locked) value |= kIntfPllLock;
        if (pll(Pll::I2s).locked) value |= kI2sPllLock;
        if (pll(Pll::Soc).locked) value |= kSocPllLock;
        if (pll(Pll::Modem).locked) value |= kModemPllLock;
        if (now >= qspi_switch_done_ && qspi_source_running()) value |= kQspiSwitched;
        if (now >= usart1_switch_done_) value |= kUsart1Switched;
        if (now >= usart2_switch_done_) value |= kUsart2Switched;
        return value;
    }

    uint32_t gates_[3] = {};
    StoreWords words_;
    PllState plls_[4];
    uint64_t qspi_switch_done_ = 0;
    uint64_t usart1_switch_done_ = 0;
    uint64_t usart2_switch_done_ = 0;
};

// Each logged line shows the word-aligned address and the whole word after the merge, not just the
// bytes written.
class StoreOnly final : public bus::Device {
public:
    // Writes are recorded in `operations` when it is given; `notifies`: every write is a
    // change of the clock tree.
    explicit StoreOnly(std::vector<std::string>* operations = nullptr, bool notifies = false)
        : operations_(operations), notifies_(notifies) {}
    uint32_t read(uint32_t address, unsigned size) override {
        return lane_read(address, size, words_.read(address));
    }
    void write(uint32_t address, uint32_t value, unsigned size) override {
        words_.write(address, lane_value(address, value), lane_mask(address, size));
        if (operations_ != nullptr) {
            char line[40];
            snprintf(line, sizeof line, "0x%08x <- 0x%08x", address & ~3u, words_.read(address));
            operations_->push_back(line);
        }
        if (notifies_) notify();
    }
    uint32_t word(uint32_t address) const { return words_.read(address); }

private:
    StoreWords words_;
    std::vector<std::string>* operations_;
    bool notifies_;
};

// The core clock's rate, and the core cycles counted up to the last change of it.
struct CoreClock {
    // Starts at the reference clock with both bases at 0, so before any change the core cycles
    // follow simulated time directly.
    uint32_t hz = kReferenceHz;
    uint64_t base_cycle = 0;       // simulated time of the last change
    uint64_t base_core_cycle = 0;  // core cycles counted up to it
};

// The constructor claims all the bus ranges. claim faults on any overlap, so the object must be
// built only once, which models() ensures.
struct ClockModels {
    std::vector<std::string> operations;
    ClockBlock m4;
    // The ULP block notifies listeners on every write, because the ULP UART's clock selection
    // lives there.
    StoreOnly ulp{nullptr, true};
    StoreOnly setup{&operations};
    // A value of 2 selects the SoC PLL; any other value leaves the core on the reference clock.
    uint32_t core_source = 0;
    uint32_t core_divider = 0;
    CoreClock core;
    std::vector<std::function<void()>> listeners;
    ClockModels() {
        bus::claim(kM4ClockBase, kM4ClockSize, &m4);
        bus::claim(kUlpClockBase, kUlpClockSize, &ulp);
        for (uint32_t word : kSetupWords) bus::claim(word, 4, &setup);
    }
};

ClockModels& models() {
    // Never destroyed, so listeners and devices stay valid for as long as the bus holds pointers
    // to them.
    static ClockModels* m = new ClockModels();
    return *m;
}

// The models exist from the start, before any register access.
const bool kModelsReady = (models(), true);

void notify() {
    for (const std::function<void()>& listener : models().listeners) listener();
}

const char* pll_name(Pll pll) {
    switch (pll) {
        case Pll::Soc: return "soc";
        case Pll::Intf: return "intf";
        case Pll::I2s: return "i2s";
        case Pll::Modem: return "modem";
    }
    return "?";
}

// `count` cycles of a clock at `from_hz` in cycles of a clock at `to_hz`, rounded down
// (or up), without overflow for any count the simulation reaches.
uint64_t convert(uint64_t count, uint64_t from_hz, uint64_t to_hz, bool round_up) {
    if (from_hz == to_hz) return count;
    const uint64_t whole = count / from_hz;
    const uint64_t rest = count % from_hz;
    // Splitting the count keeps rest × to_hz below from_hz × to_hz, instead of multiplying the
    // whole count. For example, count 1 from 3 Hz to 2 Hz gives 0 rounded down and (2 + 2) / 3 = 1
    // rounded up.
    return whole * to_hz + (rest * to_hz + (round_up ? from_hz - 1u : 0u)) / from_hz;
}

// The core clock as the selection and the PLL give it.
uint32_t selected_core_hz() {
    ClockModels& m = models();
    uint32_t hz = kReferenceHz;
    // Running from the SoC PLL needs it locked with a nonzero rate; otherwise this is a simulation
    // fault.
    if (m.core_source == 2) {
        const PllState& soc = m.m4.pll(Pll::Soc);
        if (!soc.locked || soc.hz == 0) cpu::sim_fault("the core's clock stopped: it runs from the SoC PLL, which is not locked");
        hz = soc.hz;
    }
    // A divider of 0 or 1 means no division. For example, a 160 MHz PLL with divider 2 gives 80
    // MHz.
    return m.core_divider > 1 ? hz / m.core_divider : hz;
}

// The tree changed: the core clock takes its new rate from now on.
void core_changed() {
    CoreClock& core = models().core;
    const uint32_t hz = selected_core_hz();
    // The base core cycle is taken while core.hz still holds the old rate, so cycles before this
    // moment count at that old rate. Updating hz first would recount the past at the new rate.
    if (hz != core.hz) {
        core.base_core_cycle = core_cycles();
        core.base_cycle = cpu::cycles();
        core.hz = hz;
    }
    // Listeners are told even when the rate did not change.
    notify();
}

uint32_t divided(uint32_t hz, uint32_t divider) { return divider == 0 ? hz : hz / divider; }

}  // namespace

// ULP gates come from the first word of the ULP block; the other registers use the gate pair whose
// index is the register's enum value.
bool is_open(Gate gate) {
    const uint32_t bit = 1u << gate.bit;
    if (gate.reg == GateRegister::Ulp) return (models().ulp.word(kUlpClockBase) & bit) != 0;
    return (models().m4.gates(static_cast<unsigned>(gate.reg)) & bit) != 0;
}

void on_change(std::function<void()> listener) { models().listeners.push_back(std::move(listener)); }

uint32_t core_hz() { return models().core.hz; }

uint64_t core_cycles() { return core_cycles_at(cpu::cycles()); }

uint64_t core_cycles_at(uint64_t cycle) {
    const CoreClock& core = models().core;
    // Cycles before the last rate change can't be converted, because the old base is gone.
    if (cycle < core.base_cycle) cpu::sim_fault("core cycles asked for before the core clock's last change");
    return core.base_core_cycle + convert(cycle - core.base_cycle, kCpuHz, core.hz, false);
}

uint64_t cycle_at_core(uint64_t core_cycle) {
    const CoreClock& core = models().core;
    const uint64_t now = cpu::cycles();
    if (core_cycle <= core.base_core_cycle) return now;
    // The inverse of core_cycles_at, rounded up so the returned cycle has reached core_cycle. It
    // is never earlier than now, and a core cycle already passed at the last change gives now.
    return std::max(now, core.base_cycle + convert(core_cycle - core.base_core_cycle, core.hz, kCpuHz, true));
}

uint32_t serial_hz(SerialClock which) {
    const ClockBlock& m4 = models().m4;
    const uint32_t config2 = m4.word(kConfig2);
    switch (which) {
        // A source field of 1 means the core clock through the divider; any other source gives 0,
        // a stopped clock. For example, config2 = 0x11 selects source 1 with divider 2, so the
        // core rate is halved.
        case SerialClock::Usart0: return (config2 & 0x7u) == 1u ? divided(core_hz(), (config2 >> 3) & 0xFu) : 0u;
        case SerialClock::Uart1:
            return ((config2 >> 7) & 0x7u) == 1u ? divided(core_hz(), (config2 >> 10) & 0xFu) : 0u;
        case SerialClock::UlpUart: {
            const uint32_t select = (models().ulp.word(kUlpUartClockGen) >> 1) & 0xFu;
            // Clock-select bits 1–4 of the generator word must be 6 for the ULP UART to run from
            // the core clock.
            return select == 6u ? divided(core_hz(), (m4.word(kConfig4) >> 25) & 0x3Fu) : 0u;
        }
    }
    return 0;
}

bool program_pll(Pll pll, uint32_t hz, uint32_t reference_hz) {
    PllState& state = models().m4.pll(pll);
    models().operations.push_back(std::string(pll_name(pll)) + " pll " + std::to_string(hz) + "/" +
                                  std::to_string(reference_hz));
    // A set output overrides the rate asked for. The lock follows `fails`, so set_pll_fails and
    // set_pll_output take effect at the next programming.
    state.hz = state.output_hz != 0 ? state.output_hz : hz;
    state.reference_hz = reference_hz;
    state.locked = !state.fails;
    // Re-evaluating the core clock here means a failed SoC PLL faults at once if the core already
    // runs from it.
    if (pll == Pll::Soc) core_changed();
    return state.locked;
}

bool pll_locked(Pll pll) { return models().m4.pll(pll).locked; }

void set_core_clock(uint32_t source, uint32_t divider) {
    models().core_source = source;
    models().core_divider = divider;
    models().operations.push_back("core " + std::to_string(source) + "/" + std::to_string(divider));
    // Recorded before core_changed, so the attempt is logged even when selecting an unlocked SoC
    // PLL faults.
    core_changed();
}

uint32_t pll_hz(Pll pll) { return models().m4.pll(pll).hz; }
uint32_t core_clock_source() { return models().core_source; }
uint32_t core_clock_divider() { return models().core_divider; }
void set_pll_locked(Pll pll, bool locked) {
    models().m4.pll(pll).locked = locked;
    // Unlocking the SoC PLL while the core runs from it faults through core_changed.
    if (pll == Pll::Soc) core_changed();
}
void set_pll_fails(Pll pll, bool fails) { models().m4.pll(pll).fails = fails; }
void set_pll_output(Pll pll, uint32_t hz) { models().m4.pll(pll).output_hz = hz; }
const std::vector<std::string>& operations() { return models().operations; }

}  // namespace sim::clock
