// Terminal input: keys, modifiers and the key parser that turns the bytes of the
// VT100/xterm sequences for arrows, Home and End (with an optional modifier parameter)
// into key combinations. A plain byte is the key of its own value.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,  // Ctrl+C
    CliKeyEOT = 4,  // Ctrl+D
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,  // Ctrl+L
    CliKeyCR = 13,
    CliKeyETB = 23,  // Ctrl+W
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;         // a combination is complete
    CliKeyCombo result;   // meaningful only when is_done
} CliAnsiParserResult;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;  // from the parameter of ESC [ 1 ; <d>
} CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
// One byte of input. Every complete result returns the parser to its initial state.
[[nodiscard]] CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// The input went quiet: a lone ESC is the Esc key, any other partial sequence is
// dropped. The parser returns to its initial state.
[[nodiscard]] CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

// The key of a sequence's final byte: A Up, B Down, C Right, D Left, F End, H Home;
// any other byte is unrecognised.
CliKey cli_ansi_key_from_mnemonic(char c);

#ifdef __cplusplus
}
#endif
