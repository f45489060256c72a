/*
 * Keeps single keys in the order they were added, each tied to a board action line and a help
 * text. find returns the first entry for a key, or null if there is none, and help_text lists the
 * keys for a raw terminal. add_control_keys registers the keys for the buttons, the switch and the
 * knob.
 */
#include "board/escape_keys.h"

namespace sim::board {

void EscapeKeys::add(char key, std::string action, std::string help) {
    keys_.push_back(EscapeKey{key, std::move(action), std::move(help)});
}

const EscapeKey* EscapeKeys::find(char key) const {
    for (const EscapeKey& k : keys_) {
        if (k.key == key) return &k;
    }
    return nullptr;
}

std::string EscapeKeys::help_text() const {
    std::string text = "sim: the board's keys: Ctrl+T, then\r\n";
    // Each line reads like "sim:   o  press and release Ok" and ends with CRLF.
    for (const EscapeKey& k : keys_) text += std::string("sim:   ") + k.key + "  " + k.help + "\r\n";
    text += "sim:   Ctrl+T  types Ctrl+T into the shell\r\n";
    return text;
}

void add_control_keys(EscapeKeys& keys) {
    keys.add('o', "tap ok", "press and release Ok");
    keys.add('b', "tap back", "press and release Back");
    keys.add('s', "tap start", "press and release Start");
    keys.add('O', "toggle ok", "hold Ok, or let it go");
    keys.add('B', "toggle back", "hold Back, or let it go");
    keys.add('S', "toggle start", "hold Start, or let it go");
    static const char* const positions[] = {"kova", "status", "off", "apps", "settings"};
    for (int i = 0; i < 5; ++i) {
        // '0' + i gives the keys '0' to '4', whose actions "switch 0" to "switch 4" name the
        // positions by number.
        keys.add(static_cast<char>('0' + i), "switch " + std::to_string(i),
                 std::string("move the switch to ") + positions[i]);
    }
    keys.add('+', "turn 1", "turn the knob one step forward");
    keys.add('-', "turn -1", "turn the knob one step back");
    keys.add('>', "turn 5", "turn the knob five steps forward");
    keys.add('<', "turn -5", "turn the knob five steps back");
}

}  // namespace sim::board
