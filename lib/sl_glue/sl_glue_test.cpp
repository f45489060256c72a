// The SDKs' assertion hook and the wrapped low-level write: both stop the system. A
// stream write of firmware code (to a file, or to the standard streams, which only the
// console functions redirect) ends in that write; code off the simulated CPU keeps the C
// library's streams.
#include "sl_glue/sl_glue.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "test/sim_test.h"

namespace {

TEST(SdkHooks, TheAssertionHookStopsWithItsMessage) {
    EXPECT_SIM_HALTED(simtest::run([] { assertEFM("sl_si91x_driver.c", 1234); }), "AssertEFM");
}

TEST(SdkHooks, TheLowLevelWriteStopsTheSystem) {
    EXPECT_SIM_HALTED(simtest::run([] {
        static const char text[] = "to a file descriptor";
        __wrap__write_r(nullptr, 2, text, sizeof text - 1);
    }), "write_r()");
}

int write_formatted(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vfprintf(stream, format, args);
    va_end(args);
    return length;
}

// Each of the C library's stream writes, with the text it writes.
struct StreamWrite {
    const char* name;
    void (*write)(FILE* stream);
    const char* text;
};

const StreamWrite kStreamWrites[] = {
    {"fwrite", [](FILE* f) { (void)fwrite("record 17\n", 1, 10, f); }, "record 17\n"},
    {"fputs", [](FILE* f) { (void)fputs("record 17\n", f); }, "record 17\n"},
    {"fputc", [](FILE* f) { (void)fputc('R', f); }, "R"},
    {"fprintf", [](FILE* f) { (void)fprintf(f, "record %d\n", 17); }, "record 17\n"},
    {"vfprintf", [](FILE* f) { (void)write_formatted(f, "record %d\n", 17); }, "record 17\n"},
};

TEST(SdkHooks, AStreamWriteOfAFirmwareThreadStopsTheSystem) {
    enum class Stream { File, Stdout, Stderr };
    struct Case {
        const StreamWrite& call;
        Stream stream;
    };
    const Case cases[] = {
        {kStreamWrites[0], Stream::File},   {kStreamWrites[1], Stream::File},   {kStreamWrites[2], Stream::File},
        {kStreamWrites[3], Stream::File},   {kStreamWrites[4], Stream::File},   {kStreamWrites[1], Stream::Stdout},
        {kStreamWrites[3], Stream::Stderr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.name);
        EXPECT_SIM_HALTED(simtest::run([&c] {
            FILE* stream = c.stream == Stream::Stdout ? stdout : c.stream == Stream::Stderr ? stderr : tmpfile();
            ASSERT_NE(stream, nullptr);
            c.call.write(stream);
            ADD_FAILURE() << c.call.name << " returned";
        }), "write_r()");
    }
}

TEST(SdkHooks, StreamWritesOffTheSimulatedCpuReachTheirFile) {
    for (const StreamWrite& call : kStreamWrites) {
        SCOPED_TRACE(call.name);
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        call.write(file);
        rewind(file);
        char read_back[32] = {};
        const size_t size = fread(read_back, 1, sizeof read_back - 1, file);
        fclose(file);
        EXPECT_EQ(std::string(read_back, size), call.text);
    }
}

}  // namespace
