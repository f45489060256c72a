// Argument helpers: words taken off the front of the argument text, numbers, hex bytes,
// and the Ctrl+C and usage helpers of command bodies.
#include "cli/args.h"

#include <string>

#include "cli/cli_command.h"
#include "core/thread.h"
#include "test/sim_test.h"

namespace {

// Copies the content into a std::string so that EXPECT_EQ compares text rather than pointers.
std::string text(VexoString* s) { return vexo_string_get_cstr(s); }

TEST(Args, TheFirstWordEndsAtTheFirstSpace) {
    EXPECT_SIM_OK(simtest::run([] {
        // " x" gives 0 because the leading space ends an empty word; "a\tb c" shows that a tab
        // does not end a word.
        const std::pair<const char*, size_t> cases[] = {{"abc def", 3}, {"abc", 3}, {"", 0}, {" x", 0}, {"a\tb c", 3}};
        for (const auto& [input, length] : cases) {
            VexoString* args = vexo_string_alloc_set_str(input);
            EXPECT_EQ(args_get_first_word_length(args), length) << input;
            vexo_string_free(args);
        }
    }));
}

// `value` is the expected output after the call; the failing cases expect -1, the value set before
// the call, which shows that the output is left alone.
struct IntCase {
    const char* input;
    bool ok;
    int value;
    const char* rest;
};

TEST(Args, NumbersAreReadOffTheFrontAndTheRestIsTrimmed) {
    EXPECT_SIM_OK(simtest::run([] {
        static const IntCase cases[] = {
            {"5 x  y", true, 5, "x  y"},
            {"-3", true, -3, ""},
            {"42 \r\n", true, 42, ""},
            {"5a b", true, 5, "b"},      // the parser stops at the letter
            {"0x10 z", true, 10, "z"},   // base 10 is forced, the prefix still skipped
            {"-2147483648", true, INT32_MIN, ""},
            {" 5", false, -1, " 5"},     // the first word is empty
            {"", false, -1, ""},
            {"abc 5", false, -1, "abc 5"},
            {"2147483648", false, -1, "2147483648"},
        };
        for (const IntCase& c : cases) {
            VexoString* args = vexo_string_alloc_set_str(c.input);
            // Sentinel that a failing read must leave untouched.
            int value = -1;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.input;
            EXPECT_EQ(value, c.value) << c.input;
            EXPECT_EQ(text(args), c.rest) << c.input;
            vexo_string_free(args);
        }
    }));
}

TEST(Args, WordsAreMovedOutOneAtATime) {
    EXPECT_SIM_OK(simtest::run([] {
        // The double space and the tab show which blanks end a word and which are only trimmed.
        VexoString* args = vexo_string_alloc_set_str("connect  my-net\tsecret ");
        VexoString* word = vexo_string_alloc_set_str("old");
        EXPECT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_EQ(text(word), "connect");
        EXPECT_EQ(text(args), "my-net\tsecret");
        EXPECT_TRUE(args_read_string_and_trim(args, word));
        // The tab is not a separator and the trailing space was trimmed earlier, so the whole rest
        // is one word.
        EXPECT_EQ(text(word), "my-net\tsecret");
        EXPECT_EQ(text(args), "");
        // With nothing left the read fails, and `word` keeps what it held before.
        EXPECT_FALSE(args_read_string_and_trim(args, word));
        EXPECT_EQ(text(word), "my-net\tsecret");

        // A leading space makes the first word empty, so nothing is read and nothing is trimmed.
        vexo_string_set_str(args, " lead");
        EXPECT_FALSE(args_read_string_and_trim(args, word));
        EXPECT_EQ(text(args), " lead");
        vexo_string_free(word);
        vexo_string_free(args);
    }));
}

// `ok` is the expected return value for `input` read as `count` bytes.
struct HexCase {
    const char* input;
    size_t count;
    bool ok;
};

TEST(Args, HexBytesNeedAFirstWordOfExactlyTwoDigitsPerByte) {
    EXPECT_SIM_OK(simtest::run([] {
        static const HexCase cases[] = {
            {"0aFF", 2, true}, {"0aFF rest", 2, true}, {"0aF", 2, false}, {"0aFF0", 2, false},
            {"zzzz", 2, false}, {"0aZZ", 2, false},   {"", 0, true},       {" x", 0, true},
            {"ab", 0, false},  {"", 1, false},
        };
        for (const HexCase& c : cases) {
            VexoString* args = vexo_string_alloc_set_str(c.input);
            // Pre-filled so that only a successful two-byte read is checked for the converted
            // values 0x0A and 0xFF.
            uint8_t bytes[2] = {0x55, 0x55};
            EXPECT_EQ(args_read_hex_bytes(args, bytes, c.count), c.ok) << c.input;
            if (c.ok && c.count == 2) {
                EXPECT_EQ(bytes[0], 0x0A);
                EXPECT_EQ(bytes[1], 0xFF);
            }
            // The hex reader never consumes its word, whatever the outcome.
            EXPECT_EQ(text(args), c.input);
            vexo_string_free(args);
        }
    }));
}

TEST(CommandHelpers, CtrlCIsSeenAndOtherWaitingBytesAreConsumed) {
    EXPECT_SIM_OK(simtest::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // Nothing is waiting yet, so the helper reads nothing and returns false.
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        pipe_send(pipe.alices_side, "a\x03z", 3);
        // The first call consumes 'a' and returns false, the second consumes ETX and returns true,
        // and 'z' stays waiting.
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);
        // Freeing Alice's side leaves Bob's side broken.
        pipe_free(pipe.alices_side);
        // Broken: true, and the waiting byte stays.
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);
        // The thread's stdio is detached from Bob's side before that side is freed.
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
    }));
}

TEST(CommandHelpers, UsagePrintsTheOptionAndTheUsageLine) {
    EXPECT_SIM_OK(simtest::run([] {
        PipeSideBundle pipe = pipe_alloc(128, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        cli_print_usage("scan", "<channel> [timeout]", "-q");
        // printf output can sit in stdio's buffer; flushing pushes it into the pipe before Alice's
        // side counts its bytes.
        fflush(stdout);
        std::string out(pipe_bytes_available(pipe.alices_side), '\0');
        pipe_receive(pipe.alices_side, out.data(), out.size());
        // The usage line ends without a line break.
        EXPECT_EQ(out, "scan: illegal option -- -q\r\nusage: scan <channel> [timeout]");
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

}  // namespace
