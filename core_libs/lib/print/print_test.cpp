// Each thread's own standard output and input, the console functions that reach them,
// and the bounded formatters.
// The names the host build gives the firmware's C library functions (core/libc_names.h).
#define VEXO_HOST_LIBC_RENAME 1
#include <stdio.h>

#include <string>
#include <vector>

#include "core/libc_names.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/terminal.h"
#include "core/thread.h"
#include "core/vexo_string.h"
#include "core_cm4.h"
#include "test/sim_test.h"
#include "timers.h"

// The firmware's bounded formatter under the name the host build gives it (the tests
// themselves call the C library's).
extern "C" int VEXO_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace {

using simtest::trace;
using simtest::trace_joined;

// Every delivery to the thread's write callback, as "[text]".
void record_output(const char* data, size_t size, void*) { trace("[" + std::string(data, size) + "]"); }

void record_stdout() { vexo_thread_set_stdout_callback(record_output, nullptr); }

// The deliveries recorded after the first `before` ones, apart by commas.
std::string deliveries_since(size_t before) {
    std::string delivered;
    for (size_t i = before; i < simtest::trace_events().size(); ++i) {
        if (!delivered.empty()) delivered += ",";
        delivered += simtest::trace_events()[i];
    }
    return delivered;
}

TEST(ThreadStdout, LinesAreDeliveredAsTheWriteRulesSay) {
    EXPECT_SIM_OK(simtest::run([] {
        record_stdout();
        struct Step {
            const char* write;
            const char* deliveries;
        };
        const Step steps[] = {
            {"ab", ""},              // no line feed: nothing yet
            {"\n", "[ab],[\n]"},     // the buffered line, then the write in one call
            {"c", ""},               // one letter buffered ...
            {"x\ny\n", "[c],[x\ny\n]"},  // ... goes out before a write that ends with a line feed
            {"\nd", "[\n]"},         // up to and including the line feed; the letter stays
            {"", "[d]"},             // an empty write flushes
        };
        for (const Step& step : steps) {
            simtest::trace_events();
            const size_t before = simtest::trace_events().size();
            const size_t length = strlen(step.write);
            EXPECT_EQ(vexo_thread_stdout_write(step.write, length), length) << step.write;
            EXPECT_EQ(deliveries_since(before), step.deliveries) << step.write;
        }
        EXPECT_EQ(vexo_thread_stdout_write(nullptr, 5), 0u);
    }));
}

TEST(ThreadStdout, ConsoleFunctionsWriteToTheThreadsOutput) {
    EXPECT_SIM_OK(simtest::run([] {
        record_stdout();
        EXPECT_EQ(puts("ab"), 3);
        EXPECT_EQ(putchar('A'), 65);
        EXPECT_EQ(putc('B', stderr), 66);
        EXPECT_EQ(printf("%d-%s\n", 42, "x"), 5);
        EXPECT_EQ(printf("%.2f", 1.5), 4);
        EXPECT_EQ(fflush(nullptr), 0);
        EXPECT_EQ(trace_joined(), "[ab],[\n],[AB42-x],[\n]");
        EXPECT_EQ(fflush(stdout), 0);
        EXPECT_EQ(trace_joined(), "[ab],[\n],[AB42-x],[\n],[1.50]");
    }));
}

TEST(ThreadStdout, ReplacingTheCallbackFlushesToThePreviousOne) {
    EXPECT_SIM_OK(simtest::run([] {
        record_stdout();
        printf("old");
        vexo_thread_set_stdout_callback([](const char* data, size_t size, void*) { trace("new:" + std::string(data, size)); },
                                        nullptr);
        printf("next\n");
        EXPECT_EQ(trace_joined(), "[old],new:next,new:\n");
    }));
}

TEST(ThreadStdout, WithoutACallbackOutputGoesRawIntoTheLog) {
    const simtest::Outcome outcome = simtest::run([] {
        printf("lost\n");  // no handler yet: discarded
        simtest::capture_log();
        printf("line %u\n", 7u);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_EQ(outcome.capture, "line 7\n");
}

TEST(ThreadStdout, EachThreadHasItsOwnLine) {
    EXPECT_SIM_OK(simtest::run([] {
        record_stdout();
        printf("init-");
        VexoThread* other = vexo_thread_alloc_ex("other", 2048,
                                                 [](void*) -> int32_t {
                                                     vexo_thread_set_stdout_callback(
                                                         [](const char* data, size_t size, void*) {
                                                             trace("other:" + std::string(data, size));
                                                         },
                                                         nullptr);
                                                     printf("one\ntwo\n");
                                                     return 0;
                                                 },
                                                 nullptr);
        vexo_thread_set_priority(other, VexoThreadPriorityHigh);
        vexo_thread_start(other);
        printf("done\n");
        // printf hands over one character at a time: a line arrives as its text, then its line feed.
        EXPECT_EQ(trace_joined(), "other:one,other:\n,other:two,other:\n,[init-done],[\n]");
    }));
}

// printf hands its characters on in runs, and the output takes them as it would one by
// one: a line feed still arrives alone after its line, a zero stays where it was, and a
// run longer than printf's own stays whole.
TEST(ThreadStdout, PrintfIsDeliveredAsItsCharactersOneByOne) {
    EXPECT_SIM_OK(simtest::run([] {
        record_stdout();
        static const std::string long_run(70, 'r');
        struct Case {
            const char* name;
            void (*print)();
            std::string deliveries;
        };
        const Case cases[] = {
            {"a zero", [] { printf("a%cb\n", 0); }, std::string("[a\0b],[\n]", 9)},
            {"two lines", [] { printf("x\ny\n"); }, "[x],[\n],[y],[\n]"},
            {"a long run", [] { printf("%s\n", long_run.c_str()); }, "[" + long_run + "],[\n]"},
            {"an unfinished line", [] { printf("%s-%d", long_run.c_str(), 7); }, ""},
            {"its line feed", [] { printf("\n"); }, "[" + long_run + "-7],[\n]"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = simtest::trace_events().size();
            c.print();
            EXPECT_EQ(deliveries_since(before), c.deliveries);
        }
    }));
}

// Output without a line feed is handed on in pieces of 1024 bytes, whatever writes it.
TEST(ThreadStdout, ALineWithoutALineFeedIsHandedOnAt1024Bytes) {
    EXPECT_SIM_OK(simtest::run([] {
        static std::vector<size_t> sizes;
        vexo_thread_set_stdout_callback([](const char*, size_t size, void*) { sizes.push_back(size); }, nullptr);
        const std::string text(2500, 'a');
        struct Writer {
            const char* name;
            void (*write)(const std::string&);
        };
        const Writer writers[] = {
            {"one write", [](const std::string& t) { (void)vexo_thread_stdout_write(t.data(), t.size()); }},
            {"printf", [](const std::string& t) { printf("%s", t.c_str()); }},
            {"putchar", [](const std::string& t) { for (char c : t) putchar(c); }},
        };
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.name);
            sizes.clear();
            w.write(text);
            EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024}));
            EXPECT_EQ(fflush(stdout), 0);
            EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
        }
        // A line feed within the limit still ends the line where it stands.
        sizes.clear();
        printf("%s\n%s\n", std::string(1000, 'b').c_str(), std::string(30, 'c').c_str());
        EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1, 30, 1}));
    }));
}

// printf formats without the heap, and its line never grows past the limit: printing
// 20,000 characters leaves the heap's low-water mark where the line buffer puts it.
TEST(ThreadStdout, PrintfUsesNoHeapForLongOutput) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_thread_set_stdout_callback([](const char*, size_t, void*) {}, nullptr);
        printf("%s", std::string(1100, 'w').c_str());  // the line buffer at its largest
        (void)fflush(stdout);
        const std::string text(20000, 'x');
        const size_t before = memmgr_get_minimum_free_heap();
        printf("%s|%30s|%d\n", text.c_str(), text.c_str() + 19990, 5);
        printf("%s", text.c_str());
        EXPECT_EQ(memmgr_get_minimum_free_heap(), before);
    }));
}

struct Forbidden {
    const char* name;
    void (*body)();
};

const Forbidden kForbidden[] = {
    {"printf in an interrupt",
     [] {
         simtest::install_irq(20, 10, [] { printf("x"); });
         NVIC_SetPendingIRQ(20);
     }},
    {"puts on the timer task",
     [] {
         xTimerPendFunctionCall([](void*, uint32_t) { puts("x"); }, nullptr, 0, portMAX_DELAY);
         vTaskDelay(5);
     }},
    {"getchar in an interrupt",
     [] {
         simtest::install_irq(20, 10, [] { (void)getchar(); });
         NVIC_SetPendingIRQ(20);
     }},
    {"printf on a task that is not a thread", [] {
         simtest::spawn("raw", 20, [] { printf("x"); });
     }},
};

TEST(ThreadStdout, OnlyThreadsMayUseTheConsole) {
    for (const Forbidden& f : kForbidden) {
        SCOPED_TRACE(f.name);
        static void (*body)();
        body = f.body;
        EXPECT_SIM_HALTED(simtest::run([] { body(); }), "vexo_check failed");
    }
}

TEST(ThreadStdin, ReadsComeFromTheReadCallback) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fgetc(stdin), -1);  // no callback: at once
        EXPECT_EQ(getchar(), -1);
        static const char* input = "hi";
        vexo_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t timeout, void*) -> size_t {
                trace("read:" + std::to_string(size) + ":" + std::to_string(timeout));
                size_t n = 0;
                while (n < size && *input != '\0') buffer[n++] = *input++;
                return n;
            },
            nullptr);
        EXPECT_EQ(getchar(), 'h');
        EXPECT_EQ(fgetc(stdin), 'i');
        EXPECT_EQ(getchar(), -1);
        EXPECT_EQ(fgetc(stderr), -1);
        char buffer[8];
        EXPECT_EQ(vexo_thread_stdin_read(buffer, sizeof buffer, 5), 0u);
        EXPECT_EQ(trace_joined(), "read:1:4294967295,read:1:4294967295,read:1:4294967295,read:8:5");
    }));
}

// The bounded form: what fits before the terminator's place, and the count of everything.
TEST(BoundedFormat, SnprintfKeepsWhatFitsAndCountsTheWholeText) {
    struct Case {
        size_t size;
        const char* expected;
    };
    for (const Case& c : {Case{0, "untouched"}, Case{1, ""}, Case{4, "x=1"}, Case{9, "x=1.50 ["},
                          Case{12, "x=1.50 [ab]"}, Case{64, "x=1.50 [ab]"}}) {
        char buffer[64] = "untouched";
        EXPECT_EQ(VEXO_LIBC(snprintf)(buffer, c.size, "x=%.2f [%s]", 1.5, "ab"), 11) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
}

// %n writes nothing, wherever the firmware formats: a log line, a string.
TEST(BoundedFormat, PercentNWritesNothingInALogLineOrAString) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        int in_log = 0x5a5a;
        int in_string = 0x5a5a;
        int in_snprintf = 0x5a5a;
        vexo_log_print_format(VexoLogLevelError, "fmt", "a%nb", &in_log);
        VexoString* text = vexo_string_alloc();
        EXPECT_EQ(vexo_string_printf(text, "c%nd", &in_string), 2);
        EXPECT_STREQ(vexo_string_get_cstr(text), "cd");
        vexo_string_free(text);
        char buffer[8];
        EXPECT_EQ(VEXO_LIBC(snprintf)(buffer, sizeof buffer, "e%nf", &in_snprintf), 2);
        EXPECT_STREQ(buffer, "ef");
        EXPECT_EQ(in_log, 0x5a5a);
        EXPECT_EQ(in_string, 0x5a5a);
        EXPECT_EQ(in_snprintf, 0x5a5a);
        // Code that is not the firmware's (this test, the simulation) keeps the C library's
        // formatter, on the simulated CPU too.
        int in_host = 0;
        EXPECT_EQ(snprintf(buffer, sizeof buffer, "gh%n", &in_host), 2);
        EXPECT_EQ(in_host, 2);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_NE(outcome.capture.find("[fmt] " VEXO_TERM_RESET "ab\r\n"), std::string::npos) << outcome.capture;
}

}  // namespace
