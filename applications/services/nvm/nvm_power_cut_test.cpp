// Power cuts: the store's scenarios cut at every flash operation, each followed by a
// restart of the device, which must find every key with its old or its new value (never
// a mix, never a damaged one) and a store that works.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm/nvm_i.h"
#include "nvm3_default.h"
#include "test/power_cut.h"
#include "test/sim_test.h"

namespace {

struct Step {
    enum class Op { Write, WriteCounter, Increment, Delete, EraseAll };
    Op op;
    uint32_t key = 0;
    size_t size = 0;     // Write
    uint32_t value = 0;  // Write: the pattern's seed; WriteCounter: the value
};

struct Value {
    bool counter = false;
    std::vector<uint8_t> data;
    uint32_t count = 0;
    bool operator==(const Value&) const = default;
};

using State = std::map<uint32_t, Value>;

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

void apply(State& state, const Step& step) {
    switch (step.op) {
        case Step::Op::Write: state[step.key] = Value{false, pattern(step.size, step.value), 0}; break;
        case Step::Op::WriteCounter: state[step.key] = Value{true, {}, step.value}; break;
        case Step::Op::Increment: ++state[step.key].count; break;
        case Step::Op::Delete: state.erase(step.key); break;
        case Step::Op::EraseAll: state.clear(); break;
    }
}

State state_after(const std::vector<Step>& steps, size_t count) {
    State state;
    for (size_t i = 0; i < count && i < steps.size(); ++i) apply(state, steps[i]);
    return state;
}

Nvm* start_store() {
    vexo_record_create(NVM_RECORD_WIFI, nullptr);
    nvm_on_system_start();
    return static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
}

void run_step(Nvm* nvm, const Step& step) {
    switch (step.op) {
        case Step::Op::Write: {
            const std::vector<uint8_t> data = pattern(step.size, step.value);
            const uint8_t none = 0;
            EXPECT_TRUE(nvm_write(nvm, step.key, data.empty() ? &none : data.data(), data.size()));
            break;
        }
        case Step::Op::WriteCounter: EXPECT_TRUE(nvm_write_counter(nvm, step.key, step.value)); break;
        case Step::Op::Increment: EXPECT_TRUE(nvm_increment_counter(nvm, step.key, nullptr)); break;
        case Step::Op::Delete: EXPECT_TRUE(nvm_delete(nvm, step.key)); break;
        case Step::Op::EraseAll: EXPECT_TRUE(nvm_erase_all(nvm)); break;
    }
}

// The scenario as one device run: each step announced before it starts.
void run_scenario(const std::vector<Step>& steps) {
    Nvm* nvm = start_store();
    for (size_t i = 0; i < steps.size(); ++i) {
        char line[32];
        snprintf(line, sizeof line, "step %zu\n", i + 1);
        simtest::capture(line);
        run_step(nvm, steps[i]);
    }
}

std::optional<Value> read_value(Nvm* nvm, uint32_t key) {
    size_t size = 0;
    if (!nvm_exists(nvm, key, &size)) return std::nullopt;
    Value value;
    uint32_t type = 0;
    EXPECT_EQ(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size), ECODE_NVM3_OK);
    if (type == NVM3_OBJECTTYPE_COUNTER) {
        value.counter = true;
        EXPECT_TRUE(nvm_read_counter(nvm, key, &value.count));
        return value;
    }
    value.data.resize(size);
    uint8_t none = 0;
    EXPECT_TRUE(nvm_read(nvm, key, size > 0 ? value.data.data() : &none, size));
    return value;
}

std::string describe(const std::optional<Value>& value) {
    if (!value) return "absent";
    if (value->counter) return "counter " + std::to_string(value->count);
    return std::to_string(value->data.size()) + " bytes";
}

// After a restart: every key of the scenario holds its value from before or after the
// step the power failed in, nothing else is stored, and the store takes a new object.
void check_restart(const std::vector<Step>& steps, const simtest::PowerCutRun& run) {
    const size_t step = static_cast<size_t>(simtest::last_step(run.progress));
    const State before = state_after(steps, step == 0 ? 0 : step - 1);
    const State after = state_after(steps, step);
    Nvm* nvm = start_store();
    std::map<uint32_t, bool> keys;
    for (const Step& s : steps) {
        if (s.op != Step::Op::EraseAll) keys[s.key] = true;
    }
    size_t present = 0;
    for (const auto& [key, unused] : keys) {
        const std::optional<Value> found = read_value(nvm, key);
        const auto old_it = before.find(key);
        const auto new_it = after.find(key);
        const std::optional<Value> old_value =
            old_it == before.end() ? std::nullopt : std::optional<Value>(old_it->second);
        const std::optional<Value> new_value =
            new_it == after.end() ? std::nullopt : std::optional<Value>(new_it->second);
        EXPECT_TRUE(found == old_value || found == new_value)
            << "cut in flash operation " << run.cut_at << " during step " << step << ": key 0x" << std::hex << key
            << " holds " << describe(found) << ", not " << describe(old_value) << " or " << describe(new_value);
        if (found) ++present;
    }
    EXPECT_EQ(nvm3_countObjects(nvm3_defaultHandle), present);

    const std::vector<uint8_t> probe = pattern(200, 77);
    std::vector<uint8_t> out(200);
    EXPECT_TRUE(nvm_write(nvm, 0xF0000, probe.data(), probe.size()));
    EXPECT_TRUE(nvm_read(nvm, 0xF0000, out.data(), out.size()));
    EXPECT_EQ(out, probe);
}

void sweep(const std::vector<Step>& steps, uint32_t done_permille, const char* name) {
    static const std::vector<Step>* current;
    current = &steps;
    sim::flash::use_fresh_image();
    simtest::PowerCutOptions options;
    options.done_permille = done_permille;
    const simtest::PowerCutSweep result = simtest::sweep_power_cuts(
        [] { run_scenario(*current); }, [](const simtest::PowerCutRun& run) { check_restart(*current, run); },
        options);
    EXPECT_EQ(result.cuts, result.operations);
    EXPECT_GT(result.cuts, 0u);
    printf("%s: %" PRIu64 " power cuts (%" PRIu32 "/1000 of the cut operation done), one in each flash operation "
           "of the scenario, each followed by a checked restart\n",
           name, result.cuts, done_permille);
}

const std::vector<Step>& objects_and_counters() {
    constexpr uint32_t a = 0x10000;
    constexpr uint32_t b = NvmKeyBlePairingData;
    constexpr uint32_t c = 0x87400;
    constexpr uint32_t d = 0x87500;
    static const std::vector<Step> steps = {
        {Step::Op::Write, a, 40, 1},
        {Step::Op::Write, b, 0, 0},
        {Step::Op::WriteCounter, c, 0, 5},
        {Step::Op::Write, a, 300, 2},
        {Step::Op::Increment, c},
        {Step::Op::Delete, b},
        {Step::Op::Write, d, 4092, 3},  // the largest object, across pages
        {Step::Op::Write, d, 1000, 4},
        {Step::Op::Increment, c},
        {Step::Op::Delete, a},
        {Step::Op::EraseAll},
        {Step::Op::Write, a, 10, 5},
        {Step::Op::WriteCounter, c, 0, 1},
    };
    return steps;
}

// Enough writes of five keys to fill the area several times over, so that the oldest
// pages are repacked while their objects are still in force; a deletion and a counter
// among them.
const std::vector<Step>& repacking() {
    static const std::vector<Step> steps = [] {
        std::vector<Step> list;
        for (uint32_t round = 0; round < 7; ++round) {
            for (uint32_t k = 0; k < 5; ++k) {
                if (round == 3 && k == 2) {
                    list.push_back({Step::Op::Delete, 0x20000 + k});
                    continue;
                }
                list.push_back({Step::Op::Write, 0x20000 + k, 1500 + 37 * k, round * 5 + k});
            }
            list.push_back(round == 0 ? Step{Step::Op::WriteCounter, 0x20010, 0, 100}
                                      : Step{Step::Op::Increment, 0x20010});
        }
        return list;
    }();
    return steps;
}

TEST(NvmPowerCut, ObjectsAndCountersHoldTheirOldOrNewValue) {
    sweep(objects_and_counters(), 500, "objects and counters");
}

// A cut that leaves only the first bytes of a record (its header in part) or all but its
// last ones.
TEST(NvmPowerCut, CutsEarlyAndLateInTheOperation) {
    sweep(objects_and_counters(), 20, "objects and counters, early");
    sweep(objects_and_counters(), 990, "objects and counters, late");
}

TEST(NvmPowerCut, RepackingKeepsEveryObjectInForce) {
    const State expected = state_after(repacking(), repacking().size());
    sweep(repacking(), 500, "repacking");
    // The scenario did repack: the area holds less than was written to it.
    size_t written = 0;
    for (const Step& step : repacking()) written += step.size + 12;
    EXPECT_GT(written, sim::flash::kNvm3Size);
    (void)expected;
}

}  // namespace
