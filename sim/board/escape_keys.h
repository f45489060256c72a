// The board's keys at a terminal, in the manner of serial-terminal programs: the escape
// key (Ctrl+T), then one key that names a board action ("tap start", "switch 3",
// "turn -1"). Ctrl+T twice types one Ctrl+T into the shell. Other parts of the
// simulator add their own keys.
#pragma once

#include <string>
#include <vector>

namespace sim::board {

constexpr char kEscapeKey = 0x14;  // Ctrl+T

struct EscapeKey {
    char key;
    std::string action;  // a board action line (board_controls.h)
    std::string help;
};

class EscapeKeys {
public:
    void add(char key, std::string action, std::string help);
    const EscapeKey* find(char key) const;
    // The keys and what each does, one per line ("\r\n" ends each: the terminal is raw).
    std::string help_text() const;

private:
    std::vector<EscapeKey> keys_;
};

// The keys of the buttons, the switch and the knob: o b s tap Ok, Back, Start; O B S
// hold or let go; 0 to 4 move the switch; + and - turn the knob one step, > and < five.
void add_control_keys(EscapeKeys& keys);

}  // namespace sim::board
