// The RF test's option tables and the argument guards of its setters.
#include <stdio.h>
#include <string.h>

#include "cli/args.h"
#include "core/terminal.h"
#include "wifi_rf_test/wifi_rf_test_i.h"

namespace {

// Prints every name of the table in order, each after two spaces, stopping at the row whose name
// is null. The leading puts adds its own newline after the "\r", so the list lands on its own
// line, e.g. "available variants:\r\n  burst  continuous  cw  cw_low  cw_high\r\n".
void print_variants(const WifiRfTestOption* options) {
    puts("available variants:\r");
    for (const WifiRfTestOption* option = options; option->str_val != nullptr; ++option) printf("  %s", option->str_val);
    puts("\r");
}

// Refuses any state but the one asked for and prints both as plain numbers. For example, a setter
// that needs Idle (0) while transmitting (2) prints "invalid state 2; expected to be in state 0".
bool state_is(const WifiRfTestApp* app, WifiTestState state) {
    if (app->state == state) return true;
    printf(VEXO_TERM_RED "invalid state %d; expected to be in state %d\r\n" VEXO_TERM_RESET,
           static_cast<int>(app->state), static_cast<int>(state));
    return false;
}

}  // namespace

extern "C" {

// Maps each mode name to the number stored for the transmit test. The null row ends the table, and
// both lookups and the variant list stop there.
const WifiRfTestOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}, {nullptr, 0},
};

// Several names share a value: "1" and "802.11b_1" both give 0, and "MCS0" and "802.11n" both give
// 0x100. Since names are compared whole, each name still selects exactly one row.
const WifiRfTestOption wifi_rf_test_rate_options[] = {
    {"1", 0},          {"2", 2},           {"5.5", 4},          {"11", 6},           {"6", 0x8B},
    {"9", 0x8F},       {"12", 0x8A},       {"18", 0x8E},        {"24", 0x89},        {"36", 0x8D},
    {"48", 0x88},      {"54", 0x8C},       {"MCS0", 0x100},     {"MCS1", 0x101},     {"MCS2", 0x102},
    {"MCS3", 0x103},   {"MCS4", 0x104},    {"MCS5", 0x105},     {"MCS6", 0x106},     {"MCS7", 0x107},
    {"MCS7_SG", 0x307}, {"802.11b_1", 0},  {"802.11b_5.5", 4},  {"802.11g", 0x8B},   {"802.11n", 0x100},
    {nullptr, 0},
};

// Checks in a fixed order: state, then a numeric word, then inclusive bounds. It writes *value
// only when all three pass, so a refused call leaves the caller's value as it was. The narrowing
// cast is exact because max is itself a uint8_t.
bool wifi_rf_test_generic_command_guard(WifiRfTestApp* app, VexoString* args, WifiTestState state, uint8_t min,
                                        uint8_t max, uint8_t* value) {
    if (!state_is(app, state)) return false;
    int number = 0;
    if (!args_read_int_and_trim(args, &number)) {
        printf(VEXO_TERM_RED "expected numeric argument\r\n" VEXO_TERM_RESET);
        return false;
    }
    // Both ends are allowed: with min 2 and max 127, "1" and "128" are refused, while "2" and
    // "127" pass.
    if (number < min || number > max) {
        printf(VEXO_TERM_RED "argument out of bounds; expected >= %d, <= %d\r\n" VEXO_TERM_RESET, min, max);
        return false;
    }
    *value = static_cast<uint8_t>(number);
    return true;
}

// The word must equal a name exactly, so "CW" does not match "cw". The first matching row's value
// is written, and nothing is written on failure.
bool wifi_rf_test_generic_enum_arg_command_guard(WifiRfTestApp* app, VexoString* args, WifiTestState state,
                                                 const WifiRfTestOption* options, uint16_t* value) {
    if (!state_is(app, state)) return false;
    VexoString* word = vexo_string_alloc();
    bool found = false;
    if (!args_read_string_and_trim(args, word)) {
        printf(VEXO_TERM_RED "expected string argument\r\n" VEXO_TERM_RESET);
    } else {
        for (const WifiRfTestOption* option = options; option->str_val != nullptr; ++option) {
            if (vexo_string_equal_str(word, option->str_val)) {
                *value = option->int_val;
                found = true;
                break;
            }
        }
        if (!found) printf(VEXO_TERM_RED "unrecognized variant\r\n" VEXO_TERM_RESET);
    }
    // The word is freed on every path, including a missing argument.
    vexo_string_free(word);
    // The variant list follows both the missing-word and the unknown-word messages.
    if (!found) print_variants(options);
    return found;
}

}  // extern "C"
