// The key parser: every sequence it understands, the ones it gives up on, the control
// characters that end an unfinished one, and the time-out that turns a lone ESC into
// the Esc key.
#include "cli/cli_ansi.h"

#include <string>

#include "test/sim_test.h"

namespace {

// Feeds `bytes` (and then the time-out, when asked) and lists the complete results as
// "modifiers:key".
std::string parse(CliAnsiParser* parser, const std::string& bytes, bool then_timeout) {
    std::string results;
    auto add = [&](CliAnsiParserResult result) {
        if (!result.is_done) return;
        if (!results.empty()) results += ",";
        results += std::to_string(result.result.modifiers) + ":" + std::to_string(result.result.key);
    };
    for (char c : bytes) add(cli_ansi_parser_feed(parser, c));
    if (then_timeout) add(cli_ansi_parser_feed_timeout(parser));
    return results;
}

struct Sequence {
    const char* bytes;
    bool then_timeout;
    const char* results;
};

TEST(AnsiParser, SequencesGiveTheirKeyCombinations) {
    EXPECT_SIM_OK(simtest::run([] {
        static const Sequence cases[] = {
            {"a", false, "0:97"},
            {"\r", false, "0:13"},
            {"\x03", false, "0:3"},
            {"\x7f", false, "0:127"},
            {"\x81", false, "0:129"},  // a raw byte 129 is the Left key
            {"\x1b[A", false, "0:131"},
            {"\x1b[B", false, "0:132"},
            {"\x1b[C", false, "0:130"},
            {"\x1b[D", false, "0:129"},
            {"\x1b[H", false, "0:133"},
            {"\x1b[F", false, "0:134"},
            {"\x1b[1;5C", false, "4:130"},  // Ctrl+Right
            {"\x1b[1;5D", false, "4:129"},  // Ctrl+Left
            {"\x1b[1;3C", false, "2:130"},  // Alt+Right
            {"\x1b[1;2C", false, "2:130"},  // Shift is dropped: modifiers 2
            {"\x1b[1;9A", false, "8:131"},  // Meta+Up
            {"\x1b[1;5Z", false, "4:0"},
            {"\x1b" "b", false, "2:98"},  // Alt+b
            {"\x1b\x1b", true, "0:27"},  // the second ESC starts over: one Esc key
            {"\x1b", true, "0:27"},
            {"\x1b[1~", false, "0:0"},
            {"\x1b[3~", false, "0:0,0:126"},  // Delete: unrecognised, then the tilde
            {"\x1bOA", false, "2:79,0:65"},    // application cursor keys are not understood
            {"\x1b[Z", false, "0:0"},
            {"\x1b[", true, ""},
            {"\x1b[1", true, ""},
            {"\x1b[1;", true, ""},
            {"\x1b[1;5", true, ""},
            {"", true, ""},
            {"ab", true, "0:97,0:98"},
            // A control character ends an unfinished sequence and is a key of its own.
            {"\x1b\r", false, "0:13"},
            {"\x1b[\x03", false, "0:3"},
            {"\x1b[1\x7f", false, "0:127"},
            {"\x1b[1;\x04", false, "0:4"},
            {"\x1b[1;y\r", false, "0:13"},
            {"\x1b[1;5\t", false, "0:9"},
            {"\x1b[1;\n", false, "0:10"},
            {"\x1b\x08", false, "0:8"},
            {"\x1b[\x1b[A", false, "0:131"},  // ESC starts a new sequence
            {"\x1b[1;5\x1b", true, "0:27"},
        };
        for (const Sequence& s : cases) {
            CliAnsiParser* parser = cli_ansi_parser_alloc();
            EXPECT_EQ(parse(parser, s.bytes, s.then_timeout), s.results) << "input " << testing::PrintToString(s.bytes);
            // Every sequence leaves the parser ready for the next key.
            EXPECT_EQ(parse(parser, "x", false), "0:120") << "after " << testing::PrintToString(s.bytes);
            cli_ansi_parser_free(parser);
        }
    }));
}

TEST(AnsiParser, MnemonicsNameTheArrowHomeAndEndKeys) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(cli_ansi_key_from_mnemonic('A'), CliKeyUp);
        EXPECT_EQ(cli_ansi_key_from_mnemonic('B'), CliKeyDown);
        EXPECT_EQ(cli_ansi_key_from_mnemonic('C'), CliKeyRight);
        EXPECT_EQ(cli_ansi_key_from_mnemonic('D'), CliKeyLeft);
        EXPECT_EQ(cli_ansi_key_from_mnemonic('F'), CliKeyEnd);
        EXPECT_EQ(cli_ansi_key_from_mnemonic('H'), CliKeyHome);
        for (const char c : std::string("EGa~0\x1b")) EXPECT_EQ(cli_ansi_key_from_mnemonic(c), CliKeyUnrecognized);
    }));
}

}  // namespace
