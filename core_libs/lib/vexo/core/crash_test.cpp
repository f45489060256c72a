// The fatal stop: its crash report through the log handlers, its stop messages and the
// halted CPU.
// The standard assertion is exercised in every build type.
#undef NDEBUG
#include <assert.h>
#include <stdlib.h>

#include <regex>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/log.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

constexpr uint32_t kRegisters[13] = {0x0,     0x1,      0x22,       0x333,      0x4444,     0x55555,   0x666666,
                                     0x7777777, 0x88888888, 0xdeadbeef, 0xabcdef, 0x10, 0x800f1a3};

std::string register_lines() {
    return "\r\n\tr0 : 0\r\n\tr1 : 1\r\n\tr2 : 22\r\n\tr3 : 333\r\n\tr4 : 4444\r\n\tr5 : 55555\r\n\tr6 : 666666"
           "\r\n\tr7 : 7777777\r\n\tr8 : 88888888\r\n\tr9 : deadbeef\r\n\tr10 : abcdef\r\n\tr11 : 10"
           "\r\n\tlr : 800f1a3";
}

// The figures that depend on what ran before the stop read N.
std::string normalized(const std::string& report) {
    static const std::regex figures("(stack watermark: |heap free: |heap watermark: )[0-9]+");
    return std::regex_replace(report, figures, "$1N");
}

std::string report(const std::string& place, const std::string& message, bool watermark) {
    return "\r\n\x1b[0;31m[CRASH]" + place + message + register_lines() +
           (watermark ? "\r\n\tstack watermark: N" : "") +
           "\r\n\t     heap total: 204940\r\n\t      heap free: N\r\n\t heap watermark: N\r\n\n"
           "No additional crash handler defined.\r\n"
           "\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n";
}

void prepare() {
    simtest::capture_log();
    simtest::set_core_registers(kRegisters);
}

TEST(CrashReport, InAThreadItNamesTheThreadAndShowsItsStack) {
    const simtest::Outcome outcome = simtest::run([] {
        prepare();
        vexo_check(1 + 1 == 3);
    });
    EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    EXPECT_EQ(normalized(outcome.capture), report("[Init] ", "vexo_check failed", true));
    const std::smatch none;
    std::smatch watermark;
    ASSERT_TRUE(std::regex_search(outcome.capture, watermark, std::regex("stack watermark: ([0-9]+)")));
    EXPECT_GT(std::stoul(watermark[1]), 0u);
}

TEST(CrashReport, InAnInterruptItNamesTheInterruptAndOmitsTheStack) {
    struct Case {
        uint32_t line;
        const char* place;
    };
    for (const Case& c : {Case{49, "[ISR QEI] "}, Case{9, "[ISR 25] "}}) {
        static uint32_t line;
        line = c.line;
        const simtest::Outcome outcome = simtest::run([] {
            prepare();
            simtest::install_irq(line, 10, [] { vexo_check(false); });
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(line));
        });
        EXPECT_SIM_HALTED(outcome, "vexo_check failed");
        EXPECT_EQ(normalized(outcome.capture), report(c.place, "vexo_check failed", false));
    }
}

TEST(CrashReport, BeforeAnyThreadItReportsMain) {
    const simtest::Outcome outcome = simtest::run_bare([] {
        vexo_log_init();
        prepare();
        vexo_crash("early stop");
    });
    EXPECT_SIM_HALTED(outcome, "early stop");
    EXPECT_EQ(normalized(outcome.capture), report("[main] ", "early stop", false));
}

TEST(CrashReport, BeforeTheHeapAndTheLogExistItStillHalts) {
    const simtest::Outcome outcome = simtest::run_bare([] { vexo_check(false); });
    EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    EXPECT_EQ(outcome.capture, "");
}

void crash_on_boom(const uint8_t* data, size_t size, void*) {
    simtest::capture(data, size);
    if (std::string(reinterpret_cast<const char*>(data), size) == "boom") vexo_check(false, "handler stop");
}

TEST(CrashReport, NotPrintedWhileAThreadHoldsTheLog) {
    const simtest::Outcome outcome = simtest::run([] {
        (void)vexo_log_add_handler(VexoLogHandler{crash_on_boom, nullptr});
        vexo_log_puts("boom");
    });
    EXPECT_SIM_HALTED(outcome, "handler stop");
    EXPECT_EQ(outcome.capture, "boom");
}

// A log handler that stops on a given piece of the report, with other registers loaded.
const char* stop_on_piece;
constexpr uint32_t kOtherRegisters[13] = {0xbad0, 0xbad1, 0xbad2, 0xbad3, 0xbad4, 0xbad5, 0xbad6,
                                          0xbad7, 0xbad8, 0xbad9, 0xbada, 0xbadb, 0xbadc};

void stop_on_report_piece(const uint8_t* data, size_t size, void*) {
    const std::string piece(reinterpret_cast<const char*>(data), size);
    simtest::capture(piece);
    if (piece.find(stop_on_piece) != std::string::npos) {
        simtest::set_core_registers(kOtherRegisters);
        vexo_check(false, "handler stop");
    }
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A stop inside the stop halts where it is: the first stop's message and registers stay,
// and the report is not printed again, nor is its halt line.
TEST(CrashReport, AStopInsideTheStopKeepsTheFirstStopAndPrintsNothingMore) {
    struct Case {
        const char* piece;  // where the handler stops
        const char* last;   // the end of what is printed
    };
    for (const Case& c : {Case{"\tlr : ", "\tlr : "}, Case{"No additional crash handler", "handler defined.\r\n"},
                          Case{"System halted", "for more info\r\n"}, Case{"\x1b[0m\r\n", "\x1b[0m\r\n"}}) {
        SCOPED_TRACE(c.piece);
        stop_on_piece = c.piece;
        const simtest::Outcome outcome = simtest::run([] {
            (void)vexo_log_add_handler(VexoLogHandler{stop_on_report_piece, nullptr});
            simtest::set_core_registers(kRegisters);
            vexo_check(false, "first stop");
        });
        EXPECT_SIM_HALTED(outcome, "first stop");
        EXPECT_NE(outcome.err.find("sim:   r9  0xdeadbeef\n"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("0x0000bad"), std::string::npos) << outcome.err;
        EXPECT_EQ(count_of(outcome.capture, "[CRASH]"), 1u) << outcome.capture;
        EXPECT_LE(count_of(outcome.capture, "System halted"), 1u) << outcome.capture;
        const std::string last = c.last;
        EXPECT_EQ(outcome.capture.compare(outcome.capture.size() - last.size(), last.size(), last), 0)
            << outcome.capture;
    }
}

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

const StopCase kStops[] = {
    {"check", [] { vexo_check(false); }, "vexo_check failed"},
    {"check with a message", [] { vexo_check(false, "custom text"); }, "custom text"},
    {"assert", [] { vexo_assert(false); }, "vexo_assert failed"},
    {"assert with a message", [] { vexo_assert(false, "assert text"); }, "assert text"},
    {"fatal code", [] { __vexo_crash_implementation(VEXO_CRASH_CODE_FATAL); }, "Fatal Error"},
    {"abort", [] { abort(); }, "AbortHandler"},
    {"standard assertion",
     [] {
         volatile int x = 2;
         assert(x == 1);
     },
     "x == 1"},
    {"kernel assertion", [] { configASSERT(0); }, "FreeRTOS Assert"},
};

TEST(CrashStops, EveryStopHaltsWithItsMessage) {
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.name);
        static void (*body)();
        body = c.body;
        const simtest::Outcome outcome = simtest::run([] {
            simtest::capture_log();
            body();
        });
        EXPECT_SIM_HALTED(outcome, c.message);
        EXPECT_NE(outcome.capture.find(std::string("[Init] ") + c.message + "\r\n\tr0 : "), std::string::npos);
        EXPECT_NE(outcome.err.find("sim: halted by wait for interrupt with interrupts disabled"), std::string::npos)
            << outcome.err;
    }
}

TEST(CrashStops, WithADebuggerAttachedTheStopBreaks) {
    simtest::Options options;
    options.debugger_attached = true;
    const simtest::Outcome outcome = simtest::run([] { vexo_check(false); }, options);
    EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    EXPECT_NE(outcome.err.find("sim: halted by a breakpoint"), std::string::npos) << outcome.err;
}

TEST(CrashStops, NothingRunsAfterTheStop) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::spawn("low", 5, [] {
            for (;;) {
                simtest::capture("low ran");
                vTaskDelay(1);
            }
        });
        simtest::install_irq(20, 10, [] { simtest::capture("isr ran"); });
        vTaskDelay(2);
        simtest::capture("|");
        __disable_irq();
        NVIC_SetPendingIRQ(20);
        vexo_crash("stop");
    });
    EXPECT_SIM_HALTED(outcome, "stop");
    EXPECT_EQ(outcome.capture.substr(outcome.capture.find('|')), "|");
}

}  // namespace
