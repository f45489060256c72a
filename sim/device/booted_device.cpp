/*
 * Boots the whole firmware on the simulated CPU under simtest and lets a test script drive it from
 * the main processor's side of the link. `run` builds one `World` in `g_world`: a single peer, the
 * channel clients that all hold references to it, and a `Device` that gathers them. Only then does
 * it start `firmware_main`. The linker-wrapped start-up hooks attach `collect_log` to the log and
 * create the "tester" thread. That thread waits for the link to sync, runs the script and finishes
 * the run. Every frame from the chip calls `on_frame`, which polls each client. The log helpers
 * parse the collected bytes on demand, so they and every other helper need `g_world` set.
 */
#include "device/booted_device.h"

#include <gtest/gtest.h>

#include <memory>

#include "FreeRTOS.h"
#include "board/matter_side.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "matter_testing/factory_records.h"
#include "cpu/cpu.h"
#include "nwp/air.h"
#include "task.h"
#include "version/version.h"

// The firmware's entry point, renamed by the host build.
int firmware_main(void);

extern "C" {
// The firmware's start-up calls the fixture steps in at (wrapped by the link): the log's
// set-up, where the log's collector attaches as a debugger would, and the early hardware
// set-up, after which the script's thread is created beside "Init".
void __real_vexo_log_init(void);
void __real_vexo_hal_init_early(void);
}

namespace booted {
namespace {

// Room for test code on the script's thread, as simtest gives its test bodies.
constexpr uint32_t kTesterStackBytes = 16 * 1024;
// How long the tester waits for the link to sync; on timeout the expectation fails, the script is
// skipped and the run still finishes.
constexpr uint32_t kSyncTimeoutMs = 5000;
// Matter's Initialization, as the run command's main processor sends it (with the
// factory's certification declaration).
constexpr uint8_t kHardwareVersion = 1;

// State of one run. The clients hold references to `peer`, and `device` refers to every client.
// Members are destroyed in reverse order, so `peer` outlives them.
struct World {
    Options options;
    const std::function<void(Device&)>* script = nullptr;
    std::unique_ptr<sim::mainproc::WatchedMainProcessor> peer;
    std::unique_ptr<sim::mainproc::RemoteShell> shell;
    std::unique_ptr<sim::mainproc::LightInputPeer> light_input;
    std::unique_ptr<sim::mainproc::WifiClient> wifi;
    std::unique_ptr<sim::mainproc::BleClient> ble;
    std::unique_ptr<sim::mainproc::DeviceServicesPeer> services;
    std::unique_ptr<sim::mainproc::MatterClient> matter;
    std::unique_ptr<Device> device;
    // Set on the first frame, so the channel announcements go out once, when the link first
    // carries data.
    bool announced = false;
    bool matter_initialized = false;
    std::string log;
    // The log's whole lines, parsed as they are asked for.
    std::vector<LogLine> lines;
    size_t parsed = 0;  // bytes of `log` already in `lines`
};

// Set by `run`'s boot lambda before the firmware starts; every helper below dereferences it.
World* g_world = nullptr;

void announce(World& w) {
    for (const uint8_t channel : w.options.announce) w.peer->announce(channel);
}

// After each frame from the chip: every client reads it.
void on_frame() {
    World& w = *g_world;
    if (!w.announced) {
        w.announced = true;
        announce(w);
    }
    w.shell->poll();
    w.light_input->poll();
    w.wifi->poll();
    w.ble->poll();
    w.services->poll();
    w.matter->poll();
    // Initialization is sent at most once: only if the options ask for it, and only after the chip
    // has announced the Matter channel. `matter_initialized` stops later frames from sending it
    // again.
    if (w.options.matter_initialization && !w.matter_initialized && w.matter->chip_announced()) {
        w.matter_initialized = true;
        w.matter->initialize(kHardwareVersion, "sim board", matter_testing::FactoryDeclaration());
    }
}

int32_t tester_entry(void*) {
    World& w = *g_world;
    // Blocks the tester until the link syncs.
    EXPECT_TRUE(w.peer->wait_synced(kSyncTimeoutMs)) << "the link never came up";
    if (w.peer->synced()) (*w.script)(*w.device);
    simtest::finish();
}

void collect_log(const uint8_t* data, size_t size, void*) {
    // Bytes arrive in whatever pieces the log hands over, so a line can be split across calls;
    // `parsed_lines` waits for its CRLF.
    g_world->log.append(reinterpret_cast<const char*>(data), size);
}

// Parses the lines completed since the last call.
const std::vector<LogLine>& parsed_lines() {
    World& w = *g_world;
    for (;;) {
        // Example: with the log "120 [I] a\r\n130 [I" and `parsed` at 0, the CRLF is found at 9.
        // The raw text is "120 [I] a" with tick 120, and `parsed` becomes 11. The unfinished "130
        // [I" stays for a later call.
        const size_t end = w.log.find("\r\n", w.parsed);
        if (end == std::string::npos) break;
        const std::string raw = w.log.substr(w.parsed, end - w.parsed);
        LogLine line;
        // `strtoul` reads only the leading decimal digits; a line that starts without any gets
        // tick 0.
        line.tick = static_cast<uint32_t>(std::strtoul(raw.c_str(), nullptr, 10));
        line.text = simtest::log_line_text(raw);
        w.lines.push_back(std::move(line));
        w.parsed = end + 2;
    }
    return w.lines;
}

}  // namespace
}  // namespace booted

extern "C" void __wrap_vexo_log_init(void) {
    // The real set-up runs first so the collector is added to a log that is already initialised.
    __real_vexo_log_init();
    (void)vexo_log_add_handler(VexoLogHandler{booted::collect_log, nullptr});
}

extern "C" void __wrap_vexo_hal_init_early(void) {
    __real_vexo_hal_init_early();
    // Created only after the early hardware set-up, so the tester runs beside the firmware's own
    // threads.
    VexoThread* tester = vexo_thread_alloc_ex("tester", booted::kTesterStackBytes, booted::tester_entry, nullptr);
    vexo_thread_set_priority(tester, VexoThreadPriorityNormal);
    vexo_thread_start(tester);
}

namespace booted {

simtest::Outcome run(const std::function<void(Device&)>& script, const Options& options) {
    simtest::Options cpu;
    cpu.sim_time_limit_ms = options.sim_time_limit_ms;
    return simtest::run_bare(
        [&] {
            g_world = new World;
            World& w = *g_world;
            w.options = options;
            w.script = &script;
            if (options.access_points) sim::nwp::air().add_default_access_points();
            if (options.matter_records) sim::board::provision_matter_records();
            w.peer = std::make_unique<sim::mainproc::WatchedMainProcessor>(version_get_githash(nullptr));
            w.shell = std::make_unique<sim::mainproc::RemoteShell>(*w.peer);
            w.light_input = std::make_unique<sim::mainproc::LightInputPeer>(*w.peer);
            w.wifi = std::make_unique<sim::mainproc::WifiClient>(*w.peer);
            w.ble = std::make_unique<sim::mainproc::BleClient>(*w.peer);
            w.services = std::make_unique<sim::mainproc::DeviceServicesPeer>(*w.peer);
            w.matter = std::make_unique<sim::mainproc::MatterClient>(*w.peer);
            w.device.reset(new Device{*w.peer, *w.shell, *w.light_input, *w.wifi, *w.ble, *w.services, *w.matter});
            // Hooked before `attach` and `connect` so that the very first frame already triggers
            // the announcements.
            w.peer->on_frame = on_frame;
            // Runs after the clients exist but before the link attaches and the firmware starts.
            if (options.before_boot) options.before_boot();
            w.peer->attach();
            w.peer->connect();
            firmware_main();
        },
        cpu);
}

Device& device() { return *g_world->device; }

bool shell_open(uint32_t timeout_ms) {
    Device& d = device();
    if (!d.shell.wait(timeout_ms, [&] { return d.shell.chip_announced(); })) return false;
    // Output already present is skipped, so a prompt left over from earlier cannot satisfy the
    // wait.
    const size_t from = d.shell.output().size();
    d.shell.spawn();
    return d.shell.wait_output("917>: ", timeout_ms, from);
}

std::string shell_command(const std::string& line, const std::string& prompt, uint32_t timeout_ms) {
    Device& d = device();
    const size_t from = d.shell.output().size();
    d.shell.type(line + "\r");
    // The prompt that follows the line's echo, not one the echo holds.
    if (!d.shell.wait(timeout_ms, [&] {
            const std::string& out = d.shell.output();
            const size_t echo = out.find(line, from);
            return echo != std::string::npos && out.find(prompt, echo + line.size()) != std::string::npos;
        })) {
        return "";
    }
    const std::string& out = d.shell.output();
    const size_t echo = out.find(line, from);
    // Example: line "free" with output "free\r\nFree heap size: 9\r\n917>: " after `from`. The
    // echo is at 0 and `end` falls just past the prompt, so the whole text, prompt included, is
    // returned. The wait has already guaranteed that both finds succeed.
    const size_t end = out.find(prompt, echo + line.size()) + prompt.size();
    return out.substr(echo, end - echo);
}

std::vector<LogLine> log_lines() { return parsed_lines(); }

size_t log_count(const std::string& text) {
    size_t count = 0;
    for (const LogLine& line : parsed_lines()) {
        if (line.text == text) ++count;
    }
    return count;
}

bool log_has(const std::string& text) { return log_count(text) > 0; }

std::vector<std::string> log_starting(const std::string& prefix, size_t from) {
    std::vector<std::string> found;
    const std::vector<LogLine>& lines = parsed_lines();
    // A `from` at or beyond the line count yields an empty result.
    for (size_t i = from; i < lines.size(); ++i) {
        // `rfind(prefix, 0) == 0` is a starts-with test: it only looks for a match at position 0.
        if (lines[i].text.rfind(prefix, 0) == 0) found.push_back(lines[i].text);
    }
    return found;
}

bool wait_log(const std::string& text, uint32_t timeout_ms) {
    // Deadline in simulated microseconds: 5000 ms gives `now + 5,000,000`.
    const uint64_t deadline = sim::cpu::now_us() + uint64_t{timeout_ms} * 1000;
    for (;;) {
        if (log_has(text)) return true;
        if (sim::cpu::now_us() >= deadline) return false;
        // Yields one tick so the firmware can run and log before the next check.
        vTaskDelay(1);
    }
}

std::vector<std::string> error_lines(size_t from) {
    std::vector<std::string> found = log_starting("[E]", from);
    // All "[E]" lines come first, then "[CRASH]" lines; the two kinds are not interleaved by time.
    for (const std::string& crash : log_starting("[CRASH]", from)) found.push_back(crash);
    return found;
}

void sleep_ms(uint32_t ms) { vTaskDelay(ms); }

bool join_home_network(Device& d) {
    constexpr uint8_t kWpa2 = 2;
    // Wi-Fi is started only once the Matter backend is ready, then connected; each step returns
    // false at its own timeout.
    if (!d.matter.wait_type(sim::mainproc::MatterType::BackendReady, 10000).has_value()) return false;
    d.wifi.init();
    if (!d.wifi.wait_reply(5000, [](const sim::mainproc::WifiReply& r) { return r.type == 0; }).has_value()) return false;
    d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
    const auto reply = d.wifi.wait_reply(30000, [](const sim::mainproc::WifiReply& r) { return r.type == 2; });
    // The log is awaited only if the connect reply succeeded, thanks to `&&` short-circuiting.
    return reply && reply->status == 0 && wait_log("[I][Matter] \b[IN] Operational port 5540 bound on WL0", 5000);
}

size_t free_heap() { return memmgr_get_free_heap(); }
size_t lowest_free_heap() { return memmgr_get_minimum_free_heap(); }
size_t total_heap() { return memmgr_get_total_heap(); }

void expect_healthy(const simtest::Outcome& outcome) {
    EXPECT_SIM_OK(outcome);
    // A task that overran its stack shows up as this text in the run's error output; the text is
    // printed when the check fails.
    EXPECT_EQ(outcome.err.find("used more than its"), std::string::npos) << outcome.err;
}

}  // namespace booted
