// The log: levels, line layout, handlers, interrupt-safe raw output.
#include "core/log.h"

#include <string>

#include "core/memmgr.h"
#include "core/mutex.h"
#include "core_cm4.h"
#include "test/sim_test.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Each piece a handler receives becomes one trace event, prefixed "a:" so that both its source and
// its exact bytes can be checked.
void handler_a(const uint8_t* data, size_t size, void*) {
    trace("a:" + std::string(reinterpret_cast<const char*>(data), size));
}
// The "b:" prefix shows which handler ran first when both are registered.
void handler_b(const uint8_t* data, size_t size, void*) {
    trace("b:" + std::string(reinterpret_cast<const char*>(data), size));
}

TEST(LogLine, ALineIsHeaderMessageAndLineEndInThreePieces) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({handler_a, nullptr});
        // Waiting first makes the header's tick differ from the start value, so the check shows
        // the header carries the current tick.
        vTaskDelay(42);
        const uint32_t tick = xTaskGetTickCount();
        vexo_log_print_format(VexoLogLevelInfo, "Tag", "value %d of %s", 7, "x");
        // The header, message and line end arrive as three calls. The header ends in the reset
        // code, so the message itself is uncoloured. With a tick of 42 the first piece would be
        // "a:42 \x1b[0;32m[I][Tag] \x1b[0m".
        EXPECT_EQ(trace_joined("|"), "a:" + std::to_string(tick) + " \x1b[0;32m[I][Tag] \x1b[0m|a:value 7 of x|a:\r\n");
    }));
}

// Messages around the size the line's buffer starts with, and far beyond: each reaches
// the handlers whole, after its header, and the line leaves the heap as it was.
TEST(LogLine, AMessageOfAnyLengthArrivesWhole) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({handler_a, nullptr});
        // A 40-character tag makes the header long as well, so both renderings into the one buffer
        // are exercised.
        const std::string tag(40, 't');
        // Lengths 94 to 97 straddle the 95 characters the buffer reserves at first; 300 forces it
        // to grow well beyond that.
        for (size_t length : {0u, 1u, 60u, 94u, 95u, 96u, 97u, 300u}) {
            SCOPED_TRACE(length);
            std::string message;
            for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + i % 26);
            const size_t free_before = memmgr_get_free_heap();
            const size_t before = simtest::trace_events().size();
            vexo_log_print_format(VexoLogLevelWarn, tag.c_str(), "%s", message.c_str());
            // However long the message is, it still arrives as exactly three pieces.
            ASSERT_EQ(simtest::trace_events().size(), before + 3);
            EXPECT_EQ(simtest::trace_events()[before],
                      "a:" + std::to_string(xTaskGetTickCount()) + " \x1b[0;33m[W][" + tag + "] \x1b[0m");
            EXPECT_EQ(simtest::trace_events()[before + 1], "a:" + message);
            EXPECT_EQ(simtest::trace_events()[before + 2], "a:\r\n");
            // An unchanged free heap shows the line's buffer is released even after it has grown.
            EXPECT_EQ(memmgr_get_free_heap(), free_before);
        }
    }));
}

// With interrupts masked a thread's line reaches no handler, as no output does while a
// thread is inside a log operation; raw output from the same thread still does.
TEST(LogLine, ALineFromAThreadWithInterruptsMaskedIsDropped) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({handler_a, nullptr});
        __disable_irq();
        vexo_log_print_format(VexoLogLevelError, "T", "masked");
        vexo_log_puts("raw");
        __enable_irq();
        vexo_log_print_format(VexoLogLevelError, "T", "unmasked");
        const auto& e = simtest::trace_events();
        // The four events are "raw" plus the three pieces of the unmasked line. All three pieces
        // of the masked line were dropped, while the raw output passed because no thread held the
        // log's mutex.
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0], "a:raw");
        EXPECT_EQ(e[2], "a:unmasked");
    }));
}

TEST(LogLine, EachLevelHasItsLetterAndColour) {
    EXPECT_SIM_OK(simtest::run([] {
        // The filter passes a line when its level is at most the set one, so Trace lets every
        // level through. VexoLogLevelNone then reaches the default style: a blank letter and the
        // reset code as its colour.
        vexo_log_set_level(VexoLogLevelTrace);
        (void)vexo_log_add_handler({handler_a, nullptr});
        struct Case {
            VexoLogLevel level;
            const char* style;
        };
        const Case cases[] = {{VexoLogLevelError, "\x1b[0;31m[E]"}, {VexoLogLevelWarn, "\x1b[0;33m[W]"},
                              {VexoLogLevelInfo, "\x1b[0;32m[I]"},  {VexoLogLevelDebug, "\x1b[0;34m[D]"},
                              {VexoLogLevelTrace, "\x1b[0;35m[T]"}, {VexoLogLevelNone, "\x1b[0m[ ]"}};
        for (const Case& c : cases) {
            const size_t before = simtest::trace_events().size();
            vexo_log_print_format(c.level, "T", "m");
            ASSERT_EQ(simtest::trace_events().size(), before + 3);
            EXPECT_EQ(simtest::trace_events()[before], "a:" + std::to_string(xTaskGetTickCount()) + " " + c.style +
                                                           "[T] \x1b[0m");
        }
    }));
}

TEST(LogLevel, FilterAndNames) {
    EXPECT_SIM_OK(simtest::run([] {
        // Each run is expected to start at the level vexo_log_init sets.
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelInfo);
        (void)vexo_log_add_handler({handler_a, nullptr});
        const size_t free_before = memmgr_get_free_heap();
        // Debug (5) is above Info (4), so the line is filtered before the mutex or any allocation.
        // The heap is therefore untouched.
        vexo_log_print_format(VexoLogLevelDebug, "T", "hidden %d", 1);
        EXPECT_EQ(trace_joined(), "");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        vexo_log_set_level(VexoLogLevelDefault);
        EXPECT_EQ(vexo_log_get_level(), VexoLogLevelInfo);
        vexo_log_set_level(VexoLogLevelNone);
        // Under None (1) even Error (2) is filtered out.
        vexo_log_print_format(VexoLogLevelError, "T", "off");
        EXPECT_EQ(trace_joined(), "");

        VexoLogLevel level = VexoLogLevelDefault;
        // Names are compared with strcmp, so matching is case-sensitive.
        EXPECT_FALSE(vexo_log_level_from_string("Debug", &level));
        EXPECT_TRUE(vexo_log_level_from_string("debug", &level));
        EXPECT_EQ(level, VexoLogLevelDebug);
        const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
        for (uint8_t i = 0; i <= 6; ++i) {
            const char* name = nullptr;
            EXPECT_TRUE(vexo_log_level_to_string(static_cast<VexoLogLevel>(i), &name));
            EXPECT_STREQ(name, names[i]);
        }
        const char* name = nullptr;
        // The table holds levels 0 to 6 only, so 7 has no name. Setting it fails the level check
        // and halts the run.
        EXPECT_FALSE(vexo_log_level_to_string(static_cast<VexoLogLevel>(7), &name));
    }));
    EXPECT_SIM_HALTED(simtest::run([] { vexo_log_set_level(static_cast<VexoLogLevel>(7)); }), "vexo_check failed");
}

TEST(LogHandlers, AddRemoveAndOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_TRUE(vexo_log_add_handler({handler_a, nullptr}));
        // A duplicate is the same callback with the same context. The same callback with another
        // context counts as a separate handler.
        EXPECT_FALSE(vexo_log_add_handler({handler_a, nullptr}));
        EXPECT_TRUE(vexo_log_add_handler({handler_a, reinterpret_cast<void*>(1)}));
        EXPECT_TRUE(vexo_log_remove_handler({handler_a, reinterpret_cast<void*>(1)}));
        EXPECT_TRUE(vexo_log_add_handler({handler_b, nullptr}));
        vexo_log_puts("x");
        // Handlers are kept newest first, so b, added last, runs before a.
        EXPECT_EQ(trace_joined(), "b:x,a:x");
        EXPECT_TRUE(vexo_log_remove_handler({handler_a, nullptr}));
        // Removing a handler that is no longer present reports false.
        EXPECT_FALSE(vexo_log_remove_handler({handler_a, nullptr}));
        vexo_log_puts("y");
        EXPECT_EQ(trace_joined(), "b:x,a:x,b:y");
    }));
    EXPECT_SIM_HALTED(simtest::run([] { (void)vexo_log_add_handler({nullptr, nullptr}); }), "vexo_check failed");
    EXPECT_SIM_HALTED(simtest::run([] { vexo_log_puts(nullptr); }), "vexo_check failed");
}

TEST(LogRaw, NumbersInDecimalAndHexadecimal) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({handler_a, nullptr});
        // 4294967295 has ten digits and fills the eleven-byte buffer together with its terminator.
        for (uint32_t v : {0u, 9u, 4294967295u}) vexo_log_putu32(v);
        // Hex output is lowercase, with no prefix and no leading zeros. Zero still prints one
        // digit, because the loop runs at least once.
        for (uint32_t v : {0u, 0xAu, 0xDEADBEEFu, 0x100u}) vexo_log_puthex32(v);
        EXPECT_EQ(trace_joined(), "a:0,a:9,a:4294967295,a:0,a:a,a:deadbeef,a:100");
    }));
}

TEST(LogRaw, FromAnInterruptRawOutputPassesUnlessAThreadIsLogging) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({handler_a, nullptr});
        simtest::install_irq(20, 10, [] {
            // Inside an interrupt the mutex refuses, so the formatted line never appears. Only the
            // raw output reaches the handler.
            vexo_log_print_format(VexoLogLevelError, "Isr", "formatted");
            vexo_log_puts("raw");
        });
        NVIC_SetPendingIRQ(20);
        EXPECT_EQ(trace_joined(), "a:raw");
        // A thread in the middle of a log operation: the interrupt's output is dropped.
        (void)vexo_log_add_handler({[](const uint8_t*, size_t, void*) {
                                  // This guard keeps the handler from pending the interrupt again
                                  // should it be entered a second time.
                                  static bool inside = false;
                                  if (inside) return;
                                  inside = true;
                                  // The interrupt is pended while the thread's vexo_log_puts holds
                                  // the log mutex. The interrupt's raw output sees an owner and is
                                  // dropped.
                                  NVIC_SetPendingIRQ(20);
                                  inside = false;
                              },
                              nullptr});
        vexo_log_puts("thread");
        EXPECT_EQ(trace_joined(), "a:raw,a:thread");
    }));
}

TEST(LogLine, LinesFromTwoThreadsDoNotInterleave) {
    EXPECT_SIM_OK(simtest::run([] {
        (void)vexo_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  // Each delay lets the other thread run in the middle of a line.
                                  // Its vexo_log_print_format then waits on the mutex, since the
                                  // scheduler is running.
                                  trace(std::string(reinterpret_cast<const char*>(data), size));
                                  // Give the other thread every chance to cut in.
                                  vTaskDelay(1);
                              },
                              nullptr});
        simtest::spawn("other", 16, [] { vexo_log_print_format(VexoLogLevelWarn, "B", "second"); });
        vexo_log_print_format(VexoLogLevelWarn, "A", "first");
        // This delay gives the spawned thread time to finish its own line.
        vTaskDelay(20);
        const auto& e = simtest::trace_events();
        // The six events are two whole lines in sequence: A's header, message and line end, then
        // B's.
        ASSERT_EQ(e.size(), 6u);
        EXPECT_NE(e[0].find("[A]"), std::string::npos);
        EXPECT_EQ(e[1], "first");
        EXPECT_EQ(e[2], "\r\n");
        EXPECT_NE(e[3].find("[B]"), std::string::npos);
        EXPECT_EQ(e[4], "second");
        EXPECT_EQ(e[5], "\r\n");
    }));
}

}  // namespace
