// "crash": prints its last words and stops the system with its crash report.
#include "crash/crash_cli.h"

#include "cli/shell/cli_shell_test_support.h"

namespace {

// Hands every piece of the thread's stdout to the simulation's capture, so the command's printed
// words and the log taken by capture_log end up in one text, in the order they came.
void to_capture(const char* data, size_t size, void*) { simtest::capture(data, size); }

TEST(CrashCommand, PrintsNoRegretsThenStopsWithItsMessage) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        vexo_thread_set_stdout_callback(to_capture, nullptr);
        VexoString* args = vexo_string_alloc();
        // A direct call with an empty argument string and no pipe or context. The run must end in
        // a halt, not by returning from this lambda.
        crash_cli_command(nullptr, args, nullptr);
    });
    // The halt must carry the same message that the capture is searched for below, so the report
    // printed and the halt seen by run are the same one.
    EXPECT_SIM_HALTED(outcome, "Crash CLI command invoked");
    // The words, then the crash report through the log.
    EXPECT_EQ(outcome.capture.rfind("No regrets.", 0), 0u) << outcome.capture;
    EXPECT_NE(outcome.capture.find("[CRASH]"), std::string::npos) << outcome.capture;
    EXPECT_NE(outcome.capture.find("Crash CLI command invoked"), std::string::npos) << outcome.capture;
}

// This time the command runs through the shell. It is registered in a fresh registry, then typed
// into a shell rig from a thread of its own, so the halt comes through the shell's dispatch of a
// typed line.
TEST(CrashCommand, TypedInAShellItHaltsTheSystem) {
    simtest::Options options;
    options.init_scrubs_after_body = true;
    const simtest::Outcome outcome = simtest::run(
        [] {
            VexoThread* tester = vexo_thread_alloc_ex("tester", 4096,
                                                      [](void*) -> int32_t {
                                                          CliRegistry* registry = cli_registry_alloc();
                                                          cli_registry_add_command_ex(registry, "crash",
                                                                                      CliCommandFlagDefault,
                                                                                      crash_cli_command, nullptr, 2048);
                                                          // Static, so the rig's lifetime is not bound to this
                                                          // thread's 4096-byte stack.
                                                          static shelltest::Rig rig;
                                                          rig.start(registry);
                                                          // The carriage return ends the typed line, as Enter
                                                          // would.
                                                          rig.type("crash\r");
                                                          // Reached only if typing the command did not stop
                                                          // the system. The run would then end normally, and
                                                          // EXPECT_SIM_HALTED below fails.
                                                          simtest::finish();
                                                      },
                                                      nullptr);
            vexo_thread_start(tester);
        },
        options);
    EXPECT_SIM_HALTED(outcome, "Crash CLI command invoked");
}

}  // namespace
