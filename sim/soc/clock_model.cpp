#include "soc/clock_model.h"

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
// Words of the clock and power set-up that only hold what is written.
constexpr uint32_t kSetupWords[] = {0x20280024u, 0x46008018u, 0x46008044u, 0x24048120u};

// Offsets in the application core's clock block.
constexpr uint32_t kGateSet1 = 0x00u;
constexpr uint32_t kGateClear3 = 0x14u;
constexpr uint32_t kConfig1 = 0x18u;
constexpr uint32_t kConfig2 = 0x1Cu;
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

struct PllState {
    bool locked = false;
    bool fails = false;
    uint32_t hz = 0;
    uint32_t reference_hz = 0;
};

// Registers that hold what is written, word by word (narrow writes touch their lanes).
class StoreWords {
public:
    uint32_t read(uint32_t address) const {
        auto found = words_.find(address & ~3u);
        return found == words_.end() ? 0u : found->second;
    }
    void write(uint32_t address, uint32_t value, uint32_t lanes) {
        uint32_t& word = words_[address & ~3u];
        word = (word & ~lanes) | (value & lanes);
    }

private:
    std::map<uint32_t, uint32_t> words_;
};

uint32_t lane_mask(uint32_t address, unsigned size) {
    const uint32_t width = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
    return width << (8 * (address & 3u));
}

uint32_t lane_value(uint32_t address, uint32_t value) { return value << (8 * (address & 3u)); }

uint32_t lane_read(uint32_t address, unsigned size, uint32_t word) {
    const uint32_t shifted = word >> (8 * (address & 3u));
    return size >= 4 ? shifted : shifted & ((1u << (8 * size)) - 1u);
}

class ClockBlock final : public bus::Device {
public:
    uint32_t read(uint32_t address, unsigned size) override {
        return lane_read(address, size, read_word(address & ~3u));
    }
    void write(uint32_t address, uint32_t value, unsigned size) override {
        write_word(address & ~3u, lane_value(address, value), lane_mask(address, size));
    }

    PllState& pll(Pll which) { return plls_[static_cast<unsigned>(which)]; }

private:
    uint32_t read_word(uint32_t address) {
        const uint32_t offset = address - kM4ClockBase;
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
            if ((offset & 4u) == 0) {
                gates |= value & lanes;
            } else {
                gates &= ~(value & lanes);
            }
            return;
        }
        if (offset == kPllStatus) return;  // read-only
        const uint32_t before = words_.read(address);
        words_.write(address, value, lanes);
        const uint32_t after = words_.read(address);
        if (offset == kConfig1 && ((before ^ after) & 0x7u) != 0) qspi_switch_done_ = cpu::cycles() + kSwitchCycles;
        if (offset == kConfig2 && ((before ^ after) & 0x7u) != 0) usart1_switch_done_ = cpu::cycles() + kSwitchCycles;
        if (offset == kConfig2 && ((before ^ after) & (0x7u << 7)) != 0) {
            usart2_switch_done_ = cpu::cycles() + kSwitchCycles;
        }
    }

    // The QSPI clock runs once its selected source runs.
    bool qspi_source_running() {
        switch (words_.read(kM4ClockBase + kConfig1) & 0x7u) {
            case 1: return pll(Pll::Intf).locked;
            case 2: return pll(Pll::Modem).locked;
            case 3: return pll(Pll::Soc).locked;
            default: return true;
        }
    }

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

class StoreOnly final : public bus::Device {
public:
    // Writes are recorded in `operations` when it is given.
    explicit StoreOnly(std::vector<std::string>* operations = nullptr) : operations_(operations) {}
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
    }

private:
    StoreWords words_;
    std::vector<std::string>* operations_;
};

struct ClockModels {
    std::vector<std::string> operations;
    ClockBlock m4;
    StoreOnly ulp;
    StoreOnly setup{&operations};
    uint32_t core_source = 0;
    uint32_t core_divider = 0;
    ClockModels() {
        bus::claim(kM4ClockBase, kM4ClockSize, &m4);
        bus::claim(kUlpClockBase, kUlpClockSize, &ulp);
        for (uint32_t word : kSetupWords) bus::claim(word, 4, &setup);
    }
};

ClockModels& models() {
    static ClockModels* m = new ClockModels();
    return *m;
}

// The models exist from the start, before any register access.
const bool kModelsReady = (models(), true);

const char* pll_name(Pll pll) {
    switch (pll) {
        case Pll::Soc: return "soc";
        case Pll::Intf: return "intf";
        case Pll::I2s: return "i2s";
        case Pll::Modem: return "modem";
    }
    return "?";
}

}  // namespace

bool program_pll(Pll pll, uint32_t hz, uint32_t reference_hz) {
    PllState& state = models().m4.pll(pll);
    models().operations.push_back(std::string(pll_name(pll)) + " pll " + std::to_string(hz) + "/" +
                                  std::to_string(reference_hz));
    state.hz = hz;
    state.reference_hz = reference_hz;
    state.locked = !state.fails;
    return state.locked;
}

bool pll_locked(Pll pll) { return models().m4.pll(pll).locked; }

void set_core_clock(uint32_t source, uint32_t divider) {
    models().core_source = source;
    models().core_divider = divider;
    models().operations.push_back("core " + std::to_string(source) + "/" + std::to_string(divider));
}

uint32_t pll_hz(Pll pll) { return models().m4.pll(pll).hz; }
uint32_t core_clock_source() { return models().core_source; }
uint32_t core_clock_divider() { return models().core_divider; }
void set_pll_locked(Pll pll, bool locked) { models().m4.pll(pll).locked = locked; }
void set_pll_fails(Pll pll, bool fails) { models().m4.pll(pll).fails = fails; }
const std::vector<std::string>& operations() { return models().operations; }

}  // namespace sim::clock
