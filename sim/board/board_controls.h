// What a person does to the board, through its models only (the pins of the three
// buttons and the mode switch, the encoder's knob), never through the firmware: the
// keys and the knob, and the named board actions that the run command's scripted `%`
// lines and its escape key share.
//
// Buttons and switch positions are active low: a pressed button, and the position the
// switch stands at, ground their pin; the others are let go (pulled up). The switch
// always stands at one of its five positions, Kova at power-on.
//
// All calls are made on the simulated CPU (an event, the reset context).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::board {

enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
constexpr uint8_t kSwitchPositions = 5;  // 0 Kova, 1 Status, 2 Off, 3 Apps, 4 Settings

const char* button_name(Button button);          // "ok", "back", "start"
const char* switch_position_name(uint8_t position);  // "kova", ... "settings"
std::optional<Button> button_from_name(std::string_view name);
// A position by number (0 to 4) or by name.
std::optional<uint8_t> switch_position_from(std::string_view text);

class BoardControls {
public:
    // At power-on: the switch at Kova, Start held when asked (--hold-start).
    void power_on(bool hold_start);
    void press(Button button);
    void release(Button button);
    bool held(Button button) const { return held_[static_cast<uint8_t>(button)]; }
    // Moves the switch to `position` (0 to 4): the old position is let go, the new one
    // grounded.
    void set_switch(uint8_t position);
    uint8_t switch_position() const { return switch_position_; }
    // Turns the knob by `steps` (negative: backwards).
    void turn(int32_t steps);
    // Runs after every change.
    std::function<void()> on_change;

private:
    void changed();

    bool held_[3] = {};
    uint8_t switch_position_ = 0;
};

// The outcome of a board action: whether it ran (else `message` says why not), and how
// long (simulated microseconds) a script waits after it before its next line.
struct ActionResult {
    bool ok = true;
    uint64_t wait_us = 0;
    std::string message;
};

// Named board actions, run from a line "NAME ARGUMENTS" ("press start", "switch 3",
// "turn -4", "wait 500"). Other parts of the simulator add their own actions.
class BoardActions {
public:
    using Action = std::function<ActionResult(std::string_view args)>;
    void add(std::string name, std::string usage, Action action);
    ActionResult run(std::string_view line) const;
    // One line per action: its usage.
    std::vector<std::string> usage() const;

private:
    struct Entry {
        std::string name;
        std::string usage;
        Action action;
    };
    std::vector<Entry> actions_;
};

// Why an action that works through the built-in main processor (its light commands, its
// BLE client, its Matter requests) cannot run while an outside one is on the link.
std::string needs_the_built_in_main_processor(std::string_view action);

// The actions on the keys and the knob: press, release, tap (press, then release after
// 100 ms), toggle, switch, turn; and wait (milliseconds of simulated time).
void add_control_actions(BoardActions& actions, BoardControls& controls);

}  // namespace sim::board
