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
#include "nvm3/nvm3_store.h"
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
    char text[64];
    snprintf(text, sizeof text, "%zu bytes", value->data.size());
    std::string described = text;
    for (size_t i = 0; i < value->data.size() && i < 8; ++i) {
        snprintf(text, sizeof text, "%s%02x", i == 0 ? " " : "", value->data[i]);
        described += text;
    }
    return described + (value->data.size() > 8 ? "..." : "");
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

void sweep(const std::vector<Step>& steps, const simtest::PowerCutOptions& options, const char* name) {
    static const std::vector<Step>* current;
    current = &steps;
    sim::flash::use_fresh_image();
    const simtest::PowerCutSweep result = simtest::sweep_power_cuts(
        [] { run_scenario(*current); }, [](const simtest::PowerCutRun& run) { check_restart(*current, run); },
        options);
    EXPECT_EQ(result.cuts, result.operations);
    EXPECT_GT(result.cuts, 0u);
    printf("%s: %" PRIu64 " power cuts, one in each flash %s of the scenario (%" PRIu32
           "/1000 of the cut operation done), each followed by a checked restart\n",
           name, result.cuts, options.erases_only ? "erase" : "operation", options.done_permille);
}

simtest::PowerCutOptions cut(uint32_t done_permille, sim::flash::CutErase erase = sim::flash::CutErase::FirstBytes) {
    simtest::PowerCutOptions options;
    options.done_permille = done_permille;
    options.erase = erase;
    return options;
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

// Objects that stay (data, a counter, an empty object, a deletion) and then enough
// writes of four other keys to fill the area several times over, so that the oldest
// pages are repacked while objects in them are still in force.
const std::vector<Step>& repacking() {
    static const std::vector<Step> steps = [] {
        // In the first page: the record of 0x30004 near its start, its deletion near its
        // end, so that an erase cut in between leaves the one and not the other.
        std::vector<Step> list = {
            {Step::Op::Write, 0x30000, 2000, 1},
            {Step::Op::Write, 0x30004, 500, 3},
            {Step::Op::Write, 0x30001, 100, 2},
            {Step::Op::WriteCounter, 0x30002, 0, 100},
            {Step::Op::Write, 0x30003, 0, 0},
            {Step::Op::Write, 0x30005, 1000, 4},
            {Step::Op::Delete, 0x30004},
        };
        for (uint32_t round = 0; round < 6; ++round) {
            for (uint32_t k = 0; k < 4; ++k) {
                list.push_back({Step::Op::Write, 0x20000 + k, 1500 + 37 * k, round * 4 + k});
            }
            if (round == 2) list.push_back({Step::Op::Increment, 0x30002});
            if (round == 3) list.push_back({Step::Op::Delete, 0x20001});
        }
        return list;
    }();
    return steps;
}

TEST(NvmPowerCut, ObjectsAndCountersHoldTheirOldOrNewValue) {
    sweep(objects_and_counters(), cut(500), "objects and counters");
}

// A cut that leaves only the first bytes of a record: its header in part.
TEST(NvmPowerCut, CutsEarlyInTheOperation) { sweep(objects_and_counters(), cut(20), "objects and counters, early"); }

// A cut that leaves all but the last bytes of a record, and erases that leave a page's
// header as it was.
TEST(NvmPowerCut, CutsLateInTheOperation) {
    sweep(objects_and_counters(), cut(900, sim::flash::CutErase::LastBytes), "objects and counters, late");
}

TEST(NvmPowerCut, RepackingKeepsEveryObjectInForce) {
    sweep(repacking(), cut(500), "repacking");
    // The scenario repacks pages that hold objects in force.
    EXPECT_SIM_OK(simtest::run([] {
        run_scenario(repacking());
        const sim::nvm3::StoreStats stats = nvm3_defaultHandle->store->stats();
        EXPECT_GE(stats.reclaimed_pages, 3u);
        EXPECT_GE(stats.moved_objects, 3u);
    }));
}

// Erases that leave a page's header and its first records as they were, some of them
// records of deleted objects whose deletion was erased; the programs were cut above.
TEST(NvmPowerCut, RepackingWithErasesThatLeaveTheHeader) {
    for (uint32_t done : {200u, 500u, 800u}) {
        simtest::PowerCutOptions options = cut(done, sim::flash::CutErase::LastBytes);
        options.erases_only = true;
        sweep(repacking(), options, "repacking, erases from the end");
    }
}

}  // namespace
