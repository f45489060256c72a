/*
 * Maps a person's handling of the board onto the GPIO and encoder models, and turns text lines
 * into that handling. BoardControls grounds or lets go the pins of the buttons and switch
 * positions, keeps which buttons are held and where the switch stands, and calls on_change after
 * each press, release, switch move or turn. BoardActions keeps named actions in the order they
 * were added and runs a line by its first word. add_control_actions fills it with closures that
 * parse their arguments, call BoardControls and return an ActionResult whose wait_us tells a
 * script how long to hold its next line.
 */
#include "board/board_controls.h"

#include <charconv>

#include "cpu/cpu.h"
#include "soc/gpio_model.h"
#include "soc/qei_model.h"

namespace sim::board {
namespace {

using sim::gpio::Domain;

struct Pin {
    Domain domain;
    uint8_t number;
};

// The board's wiring, as the input pin table names it.
constexpr Pin kButtonPins[] = {{Domain::Uulp, 1}, {Domain::Uulp, 3}, {Domain::Uulp, 2}};
constexpr Pin kSwitchPins[] = {{Domain::Hp, 50}, {Domain::Ulp, 7}, {Domain::Uulp, 0}, {Domain::Ulp, 6}, {Domain::Hp, 51}};
constexpr const char* kButtonNames[] = {"ok", "back", "start"};
constexpr const char* kPositionNames[] = {"kova", "status", "off", "apps", "settings"};
// In microseconds: 100,000 µs is the 100 ms before a tap's release.
constexpr uint64_t kTapUs = 100'000;

// Active low: driving the pin false is a press, or the switch standing at that position, while
// release leaves the pad to its pull-up.
void ground(const Pin& pin) { sim::gpio::drive(pin.domain, pin.number, false); }
void let_go(const Pin& pin) { sim::gpio::release(pin.domain, pin.number); }

// Only spaces are stripped from the front, and only spaces and carriage returns from the back, so
// a tab is kept and "\tok" names no button.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

template <typename T>
std::optional<T> number(std::string_view text) {
    text = trim(text);
    // One leading '+' is dropped because from_chars takes '-' but not '+'. So "+2" gives 2, "-4"
    // gives -4 for a signed T, and "-1" fails for an unsigned T.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "4x" fails, and so does empty text.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

ActionResult fail(std::string message) { return ActionResult{false, 0, std::move(message)}; }

}  // namespace

const char* button_name(Button button) { return kButtonNames[static_cast<uint8_t>(button)]; }

const char* switch_position_name(uint8_t position) {
    return position < kSwitchPositions ? kPositionNames[position] : "?";
}

std::optional<Button> button_from_name(std::string_view name) {
    name = trim(name);
    for (uint8_t i = 0; i < 3; ++i) {
        if (name == kButtonNames[i]) return static_cast<Button>(i);
    }
    return std::nullopt;
}

std::optional<uint8_t> switch_position_from(std::string_view text) {
    text = trim(text);
    // Names are tried first, then a number, so "settings" and "4" both give 4, while "5" parses
    // but fails the bound.
    for (uint8_t i = 0; i < kSwitchPositions; ++i) {
        if (text == kPositionNames[i]) return i;
    }
    const std::optional<unsigned> value = number<unsigned>(text);
    if (value && *value < kSwitchPositions) return static_cast<uint8_t>(*value);
    return std::nullopt;
}

void BoardControls::power_on(bool hold_start) {
    // Every switch pin is let go before position 0 is grounded, so exactly one switch pin is
    // grounded, whatever stood before.
    for (uint8_t i = 0; i < kSwitchPositions; ++i) let_go(kSwitchPins[i]);
    switch_position_ = 0;
    ground(kSwitchPins[0]);
    if (hold_start) press(Button::Start);
}

void BoardControls::press(Button button) {
    ground(kButtonPins[static_cast<uint8_t>(button)]);
    held_[static_cast<uint8_t>(button)] = true;
    changed();
}

void BoardControls::release(Button button) {
    let_go(kButtonPins[static_cast<uint8_t>(button)]);
    held_[static_cast<uint8_t>(button)] = false;
    changed();
}

void BoardControls::set_switch(uint8_t position) {
    // An out-of-range or unchanged position returns without touching a pin or calling on_change.
    if (position >= kSwitchPositions || position == switch_position_) return;
    // The old pin is let go before the new one is grounded, and switch_position_ changes only
    // afterwards, so it always names the grounded pin.
    let_go(kSwitchPins[switch_position_]);
    ground(kSwitchPins[position]);
    switch_position_ = position;
    changed();
}

void BoardControls::turn(int32_t steps) {
    sim::qei::rotate(steps);
    changed();
}

void BoardControls::changed() {
    if (on_change) on_change();
}

void BoardActions::add(std::string name, std::string usage, Action action) {
    actions_.push_back(Entry{std::move(name), std::move(usage), std::move(action)});
}

ActionResult BoardActions::run(std::string_view line) const {
    line = trim(line);
    // The name is everything before the first space, and args is the rest, leading spaces
    // included. For example, "press   ok" gives "press" and "  ok", which button_from_name trims.
    // With no space, args is empty.
    const size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    for (const Entry& entry : actions_) {
        if (entry.name == name) return entry.action(args);
    }
    return fail("unknown board action \"" + std::string(name) + "\"");
}

std::vector<std::string> BoardActions::usage() const {
    std::vector<std::string> lines;
    for (const Entry& entry : actions_) lines.push_back(entry.usage);
    return lines;
}

std::string needs_the_built_in_main_processor(std::string_view action) {
    return std::string(action) + " needs the built-in main processor (an outside one is on the link)";
}

void add_control_actions(BoardActions& actions, BoardControls& controls) {
    BoardControls* c = &controls;
    // Wraps a captureless lambda, converted to a function pointer, into an action that first
    // parses a button. The closure keeps a pointer to controls, so controls must outlive the
    // actions.
    const auto with_button = [c](void (*act)(BoardControls&, Button)) {
        return [c, act](std::string_view args) {
            const std::optional<Button> button = button_from_name(args);
            if (!button) return fail("no button \"" + std::string(trim(args)) + "\" (ok, back, start)");
            act(*c, *button);
            return ActionResult{};
        };
    };
    actions.add("press", "press ok|back|start", with_button([](BoardControls& b, Button k) { b.press(k); }));
    actions.add("release", "release ok|back|start", with_button([](BoardControls& b, Button k) { b.release(k); }));
    actions.add("toggle", "toggle ok|back|start", with_button([](BoardControls& b, Button k) {
                    if (b.held(k)) {
                        b.release(k);
                    } else {
                        b.press(k);
                    }
                }));
    actions.add("tap", "tap ok|back|start (press, release after 100 ms)",
                with_button([](BoardControls& b, Button k) {
                    b.press(k);
                    BoardControls* controls = &b;
                    // The release is an event scheduled kTapUs × kCyclesPerUs cycles ahead on the
                    // simulated CPU. The action itself returns with wait 0, so a script goes on
                    // without waiting for the release.
                    sim::cpu::event_at(sim::cpu::cycles() + kTapUs * sim::kCyclesPerUs,
                                       [controls, k] { controls->release(k); });
                }));
    actions.add("switch", "switch 0-4|kova|status|off|apps|settings", [c](std::string_view args) {
        const std::optional<uint8_t> position = switch_position_from(args);
        if (!position) return fail("no switch position \"" + std::string(trim(args)) + "\" (0 to 4, or a name)");
        c->set_switch(*position);
        return ActionResult{};
    });
    actions.add("turn", "turn STEPS (negative: backwards)", [c](std::string_view args) {
        const std::optional<int32_t> steps = number<int32_t>(args);
        // "turn 99999" parses as an int32 but fails the ±30000 bound.
        if (!steps || *steps < -30000 || *steps > 30000) return fail("turn takes a number of steps");
        c->turn(*steps);
        return ActionResult{};
    });
    actions.add("wait", "wait MS (simulated milliseconds)", [](std::string_view args) {
        const std::optional<uint32_t> ms = number<uint32_t>(args);
        if (!ms) return fail("wait takes milliseconds");
        // Widening to 64 bits before multiplying keeps large waits from overflowing 32 bits: "wait
        // 500" gives 500,000 µs.
        return ActionResult{true, uint64_t{*ms} * 1000, ""};
    });
}

}  // namespace sim::board
