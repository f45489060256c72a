// The launcher: banner, boot mode, services in table order, then the start-up hooks,
// each on its own thread that "Init" frees when it ends.
#include "firmware_applications_si917/brimble.h"

#include "core/log.h"
#include "core/memmgr.h"
#include "test/sim_test.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Records the calling thread's name, app id and priority, which shows the thread each probe ran
// on.
void trace_self(const char* what) {
    VexoThread* self = vexo_thread_get_current();
    trace(std::string(what) + ":" + self->name + ":" + self->appid + ":" +
          std::to_string(uxTaskPriorityGet(nullptr)));
}

int32_t probe_service_a(void*) {
    trace_self("service a");
    // A service body never returns: after tracing it blocks forever.
    for (;;) vTaskDelay(portMAX_DELAY);
}

int32_t probe_service_b(void*) {
    trace_self("service b");
    for (;;) vTaskDelay(portMAX_DELAY);
}

void probe_hook_1() { trace_self("hook 1"); }
void probe_hook_2() {
    vTaskDelay(3);  // a hook that blocks delays nothing but itself
    trace_self("hook 2");
}
void probe_hook_3() { trace_self("hook 3"); }

}  // namespace

extern "C" {
// These tables stand in for the generated ones in this test: two services, three hooks and no
// commands.
const BrimbleInternalApplication BRIMBLE_SERVICES[] = {
    {probe_service_a, "SvcA", "app_a", 1024},
    {probe_service_b, "SvcB", "app_b", 2048},
};
const size_t BRIMBLE_SERVICES_COUNT = 2;
const BrimbleInternalOnStartHook BRIMBLE_ON_SYSTEM_START[] = {
    {probe_hook_1, 512},
    {probe_hook_2, 1024},
    {probe_hook_3, 512},
};
const size_t BRIMBLE_ON_SYSTEM_START_COUNT = 3;
// One filler row keeps the array non-empty; with a count of 0 it is never read.
const BrimbleInternalCommandApplication BRIMBLE_CLI_COMMANDS[] = {{nullptr, nullptr, 0, 0u}};
const size_t BRIMBLE_CLI_COMMANDS_COUNT = 0;
}

namespace {

// The log's lines, without their headers.
std::vector<std::string> log_messages(const std::string& capture) {
    std::vector<std::string> messages;
    size_t at = 0;
    // Each message starts right after the reset sequence that closes its colored header.
    while ((at = capture.find("\x1b[0m", at)) != std::string::npos) {
        at += 4;
        size_t end = capture.find("\r\n", at);
        // The banner's message holds line breaks of its own: a line ends before the next header.
        size_t next = capture.find("\x1b[0;3", at);
        if (next != std::string::npos && next < end) end = next;
        // A "\r\n" followed by a tab continues the banner, so the end moves on to the next line
        // break.
        while (end != std::string::npos && end + 2 < capture.size() && capture.compare(end + 2, 1, "\t") == 0) {
            end = capture.find("\r\n", end + 2);
        }
        messages.push_back(capture.substr(at, end - at));
        at = end;
    }
    return messages;
}

TEST(Launcher, BannerServicesInOrderThenHooksThenStartupComplete) {
    simtest::Options options;
    options.init_scrubs_after_body = true;
    const simtest::Outcome outcome = simtest::run(
        [] {
            vexo_log_set_level(VexoLogLevelDebug);
            simtest::capture_log();
            VexoThread* checker = vexo_thread_alloc_ex("checker", 2048,
                                                       [](void*) -> int32_t {
                                                           // Lowest priority plus this delay let the services
                                                           // and hooks run first; hook 2 traces last because it
                                                           // sleeps 3 ticks.
                                                           vTaskDelay(20);
                                                           EXPECT_EQ(trace_joined("|"),
                                                                     "service a:SvcA:app_a:16|service b:SvcB:app_b:16|"
                                                                     "hook 1:Hook thread:driver:16|hook 3:Hook thread:driver:16|"
                                                                     "hook 2:Hook thread:driver:16");
                                                           // Hooks that ended were freed by "Init": running them
                                                           // again leaves the heap as it was.
                                                           const size_t free_before = memmgr_get_free_heap();
                                                           vexo_log_set_level(VexoLogLevelInfo);
                                                           // Hooks run a second time, so the expected log ends
                                                           // with a second "Running 3 startup hooks".
                                                           run_all_startup_hooks();
                                                           vTaskDelay(20);
                                                           EXPECT_EQ(memmgr_get_free_heap(), free_before);
                                                           simtest::finish();
                                                       },
                                                       nullptr);
            vexo_thread_set_priority(checker, VexoThreadPriorityLowest);
            vexo_thread_start(checker);
            brimble_init();
        },
        options);
    EXPECT_SIM_OK(outcome);
    const std::vector<std::string> messages = log_messages(outcome.capture);
    // The banner is rebuilt with the same version getters, so the date, hash and branch match
    // whatever this build holds.
    const std::string banner = std::string("\r\n\tFirmware version:\tr693\r\n\tBuild date:\t\t") +
                               version_get_builddate(nullptr) + "\r\n\tGit Commit:\t\t" +
                               version_get_githash(nullptr) + " (0)\r\n\tGit Branch:\t\t" +
                               version_get_gitbranch(nullptr);
    const std::vector<std::string> expected = {
        banner,
        "Boot mode 0",
        "Starting 2 services",
        "Starting service SvcA",
        "Starting service SvcB",
        "Running 3 startup hooks",
        "Startup complete",
        "Running 3 startup hooks",
    };
    EXPECT_EQ(messages, expected) << outcome.capture;
    // The banner is logged with the Info header under the "Brimble" tag, and service starts with
    // the Debug header under "SvcStartup".
    EXPECT_NE(outcome.capture.find(" \x1b[0;32m[I][Brimble] \x1b[0m" + banner + "\r\n"), std::string::npos);
    EXPECT_NE(outcome.capture.find(" \x1b[0;34m[D][SvcStartup] \x1b[0mStarting service SvcA\r\n"), std::string::npos);
}

TEST(Launcher, WithoutAVersionRecordTheBannerSaysSo) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        brimble_print_version("Firmware", nullptr);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_NE(outcome.capture.find("[I][Brimble] \x1b[0mNo build info for Firmware\r\n"), std::string::npos)
        << outcome.capture;
}

TEST(Launcher, AServiceThatReturnsStopsTheSystem) {
    // A service body that returns 0 at once; the system must halt with the thread layer's message.
    static const BrimbleInternalApplication returning = {[](void*) -> int32_t { return 0; }, "Bad", "bad", 1024};
    EXPECT_SIM_HALTED(simtest::run([] {
                          run_service(&returning);
                          vTaskDelay(5);
                      }),
                      "Service threads MUST NOT return");
}

}  // namespace
