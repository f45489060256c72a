/*
 * A byte-at-a-time state machine that turns terminal input into key combinations. A plain byte
 * completes at once as its own key value. ESC leads through a chain of states for "ESC [ letter"
 * and "ESC [ 1 ; digit letter", and every completed result resets the parser through done(). A
 * time-out completes a lone ESC as the Esc key and drops any other partial sequence.
 */
#include "cli/cli_ansi.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/memmgr.h"

namespace {

constexpr char kEsc = 27;

// The combination it carries is ignored by callers because is_done is false.
CliAnsiParserResult not_done() { return CliAnsiParserResult{false, {CliModKeyNo, CliKeyUnrecognized}}; }

// Resets both the state and the stored modifiers, so the next byte starts a fresh sequence.
CliAnsiParserResult done(CliAnsiParser* parser, uint8_t modifiers, uint8_t key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return CliAnsiParserResult{true, {static_cast<CliModKey>(modifiers), static_cast<CliKey>(key)}};
}

}  // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    auto* parser = vexo_alloc<CliAnsiParser>();
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    vexo_check(parser != nullptr);
    free(parser);
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch (c) {
        case 'A': return CliKeyUp;
        case 'B': return CliKeyDown;
        case 'C': return CliKeyRight;
        case 'D': return CliKeyLeft;
        case 'F': return CliKeyEnd;
        case 'H': return CliKeyHome;
        default: return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    vexo_check(parser != nullptr);
    const auto byte = static_cast<uint8_t>(c);
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (c == kEsc) {
                parser->state = CliAnsiParserStateEscape;
                return not_done();
            }
            // The byte's value is the key, so a raw 0x81 comes out as CliKeyLeft and 'a' as 97.
            return done(parser, CliModKeyNo, byte);
        case CliAnsiParserStateEscape:
            if (c == kEsc) return done(parser, CliModKeyNo, CliKeyEsc);
            if (c == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return not_done();
            }
            // Any other byte after ESC is Alt plus that byte: "ESC b" gives 2:98, and "ESC O A"
            // gives 2:79 followed by a separate 65.
            return done(parser, CliModKeyAlt, byte);
        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return not_done();
            }
            // Covers every final byte other than '1': "ESC [ A" gives Up, and "ESC [ 3 ~" gives
            // 0:0 followed by a separate '~'.
            return done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));
        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return not_done();
            }
            // The byte that breaks the sequence is consumed, so "ESC [ 1 ~" yields only 0:0.
            return done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // The xterm parameter is 1 plus the modifier bits; bit 0 (Shift) is dropped.
            parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(byte - '0') & ~1u);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return not_done();
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            // An unknown final byte keeps the modifiers: "ESC [ 1 ; 5 Z" gives 4:0.
            return done(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));
    }
    // A state the parser never takes.
    vexo_crash(VEXO_CRASH_CODE_FATAL);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    vexo_check(parser != nullptr);
    // In the initial state this still reports not done, with nothing lost.
    if (parser->state == CliAnsiParserStateEscape) return done(parser, CliModKeyNo, CliKeyEsc);
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return not_done();
}

}  // extern "C"
