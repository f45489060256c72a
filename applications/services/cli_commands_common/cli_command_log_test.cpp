// "log": the list of levels, the level in force while it runs and after, log lines on
// the pipe, its end on Ctrl+C or a broken pipe, and the flow control of its handler.
#include <string>

#include "cli/shell/cli_shell_test_support.h"
#include "cli_commands_common/cli_commands.h"
#include "core/check.h"
#include "core/log.h"

namespace {

using shelltest::Rig;

// Every finished command ends its output with this prompt.
const std::string kPrompt = "\r\n917>: ";
const std::string kLevels =
    "<log> \u2014 start logging using the current level from the system settings\r\n"
    "<log error> \u2014 only critical errors and other important messages\r\n"
    "<log warn> \u2014 non-critical errors and warnings including <log error>\r\n"
    "<log info> \u2014 non-critical information including <log warn>\r\n"
    "<log default> \u2014 the default system log level (equivalent to <log info>)\r\n"
    "<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n"
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n";

// The three lines that the command prints before it starts forwarding the log.
std::string started(const char* level) {
    return std::string("Current log level: ") + level +
           "\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";
}

// A registry with "log", and a shell on it.
struct LogRig : Rig {
    CliRegistry* registry = nullptr;
    void start() {
        registry = cli_registry_alloc();
        // The 2048 is passed with the command's flag when "log" is registered.
        cli_registry_add_command_ex(registry, "log", CliCommandFlagDefault, cli_command_log, nullptr, 2048);
        Rig::start(registry);
    }
    void finish() {
        stop();
        cli_registry_free(registry);
    }
};

// A line logged from a thread other than the tester.
void log_from_a_thread(VexoLogLevel level, const char* message) {
    struct Line {
        VexoLogLevel level;
        const char* message;
    };
    // Static, because the captureless lambda has to convert to a thread function and gets nullptr
    // as its context, so it can reach the line only through this.
    static Line line;
    line = {level, message};
    VexoThread* logger = vexo_thread_alloc_ex("logger", 2048,
                                              [](void*) -> int32_t {
                                                  vexo_log_print_format(line.level, "Probe", "%s", line.message);
                                                  return 0;
                                              },
                                              nullptr);
    vexo_thread_start(logger);
    (void)vexo_thread_join(logger);
    vexo_thread_free(logger);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Log, AnArgumentThatIsNoLevelNameListsTheLevels) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        // A doubled space, a capital letter and a trailing word are all rejected, and each prints
        // the level list followed by the prompt.
        for (const char* line : {"log ?", "log  debug", "log Debug", "log info now"}) {
            EXPECT_EQ(rig.type(std::string(line) + "\r"), std::string(line) + "\r\n" + kLevels + kPrompt) << line;
        }
        // Listing the levels leaves the level unchanged.
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelInfo);
        rig.finish();
    });
}

TEST(Log, WithoutALevelTheCurrentOneStaysAndLinesReachThePipeUntilCtrlC) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        EXPECT_EQ(rig.type("log\r"), "log\r\n" + started("info"));
        log_from_a_thread(VexoLogLevelInfo, "shown");
        // Debug is below the info level in force, so this line must not reach the pipe.
        log_from_a_thread(VexoLogLevelDebug, "hidden");
        shelltest::settle();
        const std::string output = shelltest::drain(rig.terminal());
        EXPECT_TRUE(contains(output, "[I][Probe] \x1b[0mshown\r\n")) << output;
        EXPECT_FALSE(contains(output, "hidden")) << output;

        pipe_send(rig.terminal(), "\x03", 1);
        // The command looks for Ctrl+C every 100 ms, so 101 ms is enough for it to end and for the
        // prompt to appear.
        vexo_delay_ms(101);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt);
        log_from_a_thread(VexoLogLevelInfo, "after");
        // The handler was removed, so the line logged after Ctrl+C never appears.
        EXPECT_EQ(rig.type(""), "");
        rig.finish();
    });
}

TEST(Log, ALevelHoldsWhileItRunsAndThePreviousOneComesBack) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        vexo_log_set_level(VexoLogLevelWarn);
        EXPECT_EQ(rig.type("log debug\r"), "log debug\r\n" + started("debug"));
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelDebug);
        log_from_a_thread(VexoLogLevelDebug, "detail");
        shelltest::settle();
        EXPECT_TRUE(contains(shelltest::drain(rig.terminal()), "[D][Probe] \x1b[0mdetail\r\n"));
        // Ctrl+C itself echoes nothing; the prompt appears only after the next poll.
        EXPECT_EQ(rig.type("\x03"), "");
        vexo_delay_ms(100);
        EXPECT_EQ(shelltest::drain(rig.terminal()), kPrompt);
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelWarn);

        // "default" stands for info.
        EXPECT_EQ(rig.type("log default\r"), "log default\r\n" + started("info"));
        EXPECT_EQ(rig.type("\x03"), "");
        vexo_delay_ms(100);
        // A level given to the command, "default" included, holds only while it runs.
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelWarn);
        rig.finish();
    });
}

TEST(Log, ABrokenPipeEndsItWithin100MsAndRemovesTheHandler) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        EXPECT_EQ(rig.type("log trace\r"), "log trace\r\n" + started("trace"));
        const uint32_t freed_at = vexo_get_tick();
        // Freeing one side breaks the pipe, and the command sees this on its next poll.
        pipe_free(rig.pipe.alices_side);
        cli_shell_join(rig.shell);
        // 100 ms of polling plus 10 ms of slack.
        EXPECT_LE(vexo_get_tick() - freed_at, 110u);
        // The trace level is taken back even when the command ends because the pipe broke.
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelInfo);
        cli_shell_free(rig.shell);
        pipe_free(rig.pipe.bobs_side);
        // Nothing writes into the freed pipe any more.
        log_from_a_thread(VexoLogLevelError, "nobody listens");
        cli_registry_free(rig.registry);
    });
}

// A thread that logs `count` lines and notes how long that took.
// `reads`: a pipe side the logging thread is the named reader of.
uint32_t log_lines(const char* thread_name, int count, PipeSide* reads = nullptr) {
    // Static for the same reason as in log_from_a_thread: the captureless thread lambda cannot
    // capture.
    static int lines;
    static uint32_t took;
    lines = count;
    VexoThread* logger = vexo_thread_alloc_ex(thread_name, 2048,
                                              [](void*) -> int32_t {
                                                  const uint32_t start = vexo_get_tick();
                                                  for (int i = 0; i < lines; i++) {
                                                      vexo_log_print_format(VexoLogLevelInfo, "Flood",
                                                                            "line %03d of the flood", i);
                                                  }
                                                  took = vexo_get_tick() - start;
                                                  return 0;
                                              },
                                              nullptr);
    // Makes the logging thread the pipe's named reader, so the handler never waits on its account.
    if (reads != nullptr) pipe_set_reader(reads, vexo_thread_get_id(logger));
    vexo_thread_start(logger);
    (void)vexo_thread_join(logger);
    if (reads != nullptr) pipe_set_reader(reads, nullptr);
    vexo_thread_free(logger);
    return took;
}

TEST(LogFlowControl, AStalledPipeHoldsALoggerTwoSecondsThenDropsUntilRoomAppears) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        rig.type("log\r");
        // Nobody reads: 100 lines of 40 bytes do not fit into the 1024 bytes.
        const uint32_t took = log_lines("flooder", 100);
        // The first line that does not fit holds the logger for the 2000 ms stall limit, and every
        // later line is dropped at once, so the whole flood takes 2000 to 2020 ms.
        EXPECT_GE(took, 2000u);
        EXPECT_LE(took, 2020u);
        const std::string held = shelltest::drain(rig.terminal());
        // The pipe is full to its 1024 bytes, and everything beyond that was dropped.
        EXPECT_EQ(held.size(), 1024u);
        EXPECT_TRUE(contains(held, "line 000 of the flood"));
        // Room again: lines go through at once.
        EXPECT_EQ(log_lines("flooder", 3), 0u);
        shelltest::settle();
        const std::string resumed = shelltest::drain(rig.terminal());
        EXPECT_TRUE(contains(resumed, "line 002 of the flood\r\n")) << resumed;
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(101);
        rig.finish();
    });
}

std::string slowly_read;
// Volatile, because the reader thread tests it in its loop while the tester sets it.
volatile bool reading = true;

TEST(LogFlowControl, WhileThePipeDrainsTheLoggerWaitsAndNothingIsLost) {
    shelltest::run_on_tester([] {
        // Static, so the captureless reader lambda can reach the rig.
        static LogRig rig;
        rig.start();
        rig.type("log\r");
        VexoThread* reader = vexo_thread_alloc_ex("reader", 2048,
                                                  [](void*) -> int32_t {
                                                      while (reading) {
                                                          // Up to 200 bytes leave every 500 ms, so each wait
                                                          // for room stays under the 2000 ms stall limit: the
                                                          // logger waits but never starts dropping.
                                                          vexo_delay_ms(500);
                                                          char buffer[200];
                                                          const size_t n = pipe_bytes_available(rig.terminal());
                                                          const size_t take = n < sizeof buffer ? n : sizeof buffer;
                                                          pipe_receive(rig.terminal(), buffer, take);
                                                          slowly_read.append(buffer, take);
                                                      }
                                                      return 0;
                                                  },
                                                  nullptr);
        vexo_thread_start(reader);
        const uint32_t took = log_lines("flooder", 100);
        // About 4000 bytes of flood, less the 1024 the pipe holds, at roughly 400 bytes a second,
        // take well over two seconds.
        EXPECT_GT(took, 2000u);
        reading = false;
        (void)vexo_thread_join(reader);
        vexo_thread_free(reader);
        slowly_read += shelltest::drain(rig.terminal());
        // Every one of the 100 lines arrived: nothing was dropped while the pipe drained.
        for (int i = 0; i < 100; i++) {
            char text[32];
            snprintf(text, sizeof text, "line %03d of the flood\r\n", i);
            EXPECT_TRUE(contains(slowly_read, text)) << text;
        }
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(101);
        rig.finish();
    });
}

// The thread that empties the pipe (the remote shell's sender) never waits on it; a
// thread that only bears the sender's name does.
TEST(LogFlowControl, ThePipesReaderNeverWaits) {
    shelltest::run_on_tester([] {
        LogRig rig;
        rig.start();
        rig.type("log\r");
        // As the pipe's reader, the logger never waits: the lines that do not fit are dropped and
        // the call takes 0 ticks.
        EXPECT_EQ(log_lines("flooder", 100, rig.terminal()), 0u);
        // A thread that only bears the sender's name waits the full stall limit, because the pipe
        // is still full.
        EXPECT_GE(log_lines("CliIntercomTx", 1), 2000u);
        // Only the first 1024 bytes ever reached the pipe.
        EXPECT_EQ(shelltest::drain(rig.terminal()).size(), 1024u);
        pipe_send(rig.terminal(), "\x03", 1);
        vexo_delay_ms(101);
        rig.finish();
    });
}

TEST(LogFlowControl, ACrashReportIntoAFullPipeStillHalts) {
    static bool full;
    simtest::Options options;
    options.init_scrubs_after_body = true;
    const simtest::Outcome outcome = simtest::run(
        [] {
            VexoThread* tester = vexo_thread_alloc_ex("tester", 4096,
                                                      [](void*) -> int32_t {
                                                          static LogRig rig;
                                                          rig.start();
                                                          rig.type("log\r");
                                                          // 30 lines of about 40 bytes fill the 1024-byte
                                                          // pipe; the flooder waits 2 s and then drops the
                                                          // rest.
                                                          log_lines("flooder", 30);
                                                          full = pipe_spaces_available(rig.pipe.bobs_side) == 0;
                                                          // Without a full pipe the situation under test is
                                                          // not there, so the run is finished rather than
                                                          // crashed.
                                                          if (!full) simtest::finish();
                                                          // The crash report is logged with interrupts masked,
                                                          // so the handler returns at once into the full pipe
                                                          // instead of waiting, and the halt goes ahead.
                                                          vexo_crash("stop with a full pipe");
                                                      },
                                                      nullptr);
            vexo_thread_start(tester);
        },
        options);
    // The run must halt with this crash message.
    EXPECT_SIM_HALTED(outcome, "stop with a full pipe");
}

}  // namespace
