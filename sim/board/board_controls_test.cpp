// The board's controls through its models: each button and switch position on its pin,
// the knob on the encoder, and the named actions that scripts and the escape key use.
#include "board/board_controls.h"

#include "soc/gpio_model.h"
#include "soc/qei_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace {

using sim::board::ActionResult;
using sim::board::BoardActions;
using sim::board::BoardControls;
using sim::board::Button;
using sim::gpio::Domain;

// The same wiring as the controls use, kept separately so the tests check the pins themselves
// rather than the controls' own records.
struct Pin {
    Domain domain;
    uint8_t number;
};

// In Button order: Ok, Back, Start.
const Pin kButtons[] = {{Domain::Uulp, 1}, {Domain::Uulp, 3}, {Domain::Uulp, 2}};
const Pin kPositions[] = {{Domain::Hp, 50}, {Domain::Ulp, 7}, {Domain::Uulp, 0}, {Domain::Ulp, 6}, {Domain::Hp, 51}};

// Active low: a pin reads low while its button is pressed or while the switch stands at its
// position.
bool grounded(const Pin& pin) { return !sim::gpio::level(pin.domain, pin.number); }

// The input pins as the firmware sets them up (pulled up where the pads have pulls).
BoardControls& powered_board(bool hold_start = false) {
    vexo_hal_resources_init_input_pins(GpioModeInput);
    // A single BoardControls, created once and shared by every test. Each call powers it on again,
    // which puts the switch at 0 and presses Start when asked.
    static BoardControls* controls = new BoardControls;
    controls->power_on(hold_start);
    return *controls;
}

// The switch's pins: exactly the one of `position` grounded.
void expect_switch_at(uint8_t position) {
    // The unary + prints the uint8_t as a number rather than as a character.
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(grounded(kPositions[i]), i == position) << "position " << +i;
}

TEST(BoardControls, ButtonsGroundTheirPinsWhileHeldAndTheSwitchStandsAtOnePosition) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        BoardControls& controls = powered_board();
        expect_switch_at(0);
        for (const Pin& pin : kButtons) EXPECT_FALSE(grounded(pin));
        for (uint8_t b = 0; b < 3; ++b) {
            controls.press(static_cast<Button>(b));
            EXPECT_TRUE(grounded(kButtons[b]));
            EXPECT_TRUE(controls.held(static_cast<Button>(b)));
            controls.release(static_cast<Button>(b));
            EXPECT_FALSE(grounded(kButtons[b]));
            // A pin that has been let go reads high because of the pull-up from the input-pin
            // setup in powered_board().
            EXPECT_TRUE(sim::gpio::level(kButtons[b].domain, kButtons[b].number));  // pulled up
        }
        // Each move in this order goes to a new position, so no call is skipped as unchanged, and
        // the order ends back at 0.
        for (const uint8_t position : {3, 1, 4, 2, 0}) {
            controls.set_switch(position);
            expect_switch_at(position);
            EXPECT_EQ(controls.switch_position(), position);
        }
    }));
}

TEST(BoardControls, HoldStartHoldsStartFromPowerOn) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        BoardControls& controls = powered_board(true);
        EXPECT_TRUE(grounded(kButtons[2]));
        EXPECT_TRUE(controls.held(Button::Start));
    }));
}

// One line and the result it must give; message is empty when the action ran.
struct ActionCase {
    const char* line;
    bool ok;
    uint64_t wait_us;
    const char* message;
};

// The lines run in order on one board, so earlier lines set the state that later ones act on. Ok
// is pressed, then toggled off, and the switch goes to 3, then to 4. "turn +2" checks that a
// leading '+' is accepted, "wait -1" that an unsigned count refuses a sign, and "switch 5" the
// position bound.
const ActionCase kActionCases[] = {
    {"press start", true, 0, ""},
    {"release start", true, 0, ""},
    {"  press   ok  ", true, 0, ""},
    {"toggle ok", true, 0, ""},
    {"switch 3", true, 0, ""},
    {"switch settings", true, 0, ""},
    {"turn -4", true, 0, ""},
    {"turn +2", true, 0, ""},
    {"wait 500", true, 500000, ""},
    {"press play", false, 0, "no button \"play\" (ok, back, start)"},
    {"switch 5", false, 0, "no switch position \"5\" (0 to 4, or a name)"},
    {"turn four", false, 0, "turn takes a number of steps"},
    {"turn 99999", false, 0, "turn takes a number of steps"},
    {"wait -1", false, 0, "wait takes milliseconds"},
    {"wait", false, 0, "wait takes milliseconds"},
    {"jump", false, 0, "unknown board action \"jump\""},
};

TEST(BoardActions, EachLineRunsItsActionOrSaysWhyNot) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        BoardControls& controls = powered_board();
        BoardActions actions;
        sim::board::add_control_actions(actions, controls);
        for (const ActionCase& c : kActionCases) {
            const ActionResult result = actions.run(c.line);
            EXPECT_EQ(result.ok, c.ok) << c.line;
            EXPECT_EQ(result.wait_us, c.wait_us) << c.line;
            EXPECT_EQ(result.message, c.message) << c.line;
        }
        // What the lines did, in the end.
        EXPECT_FALSE(controls.held(Button::Start));
        EXPECT_FALSE(controls.held(Button::Ok));  // pressed, then toggled
        expect_switch_at(4);
    }));
}

TEST(BoardActions, TapReleasesAHundredMillisecondsLater) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        BoardControls& controls = powered_board();
        BoardActions actions;
        sim::board::add_control_actions(actions, controls);
        EXPECT_TRUE(actions.run("tap back").ok);
        EXPECT_TRUE(grounded(kButtons[1]));
        // The two delays straddle the release 100 ms after the tap: the pin is still grounded
        // after 99 and let go after 101.
        vTaskDelay(99);
        EXPECT_TRUE(grounded(kButtons[1]));
        vTaskDelay(2);
        EXPECT_FALSE(grounded(kButtons[1]));
        EXPECT_FALSE(controls.held(Button::Back));
    }));
}

}  // namespace
