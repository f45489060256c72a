// The keys and the encoder through the board's models, in simulated time: a clean press
// and release and when each is reported, contact bounce, keys changing together, the
// switch's five positions, and encoder turns both ways and across the counter's wrap.
#include "input/input_test_board.h"

namespace {

using namespace input_test;

// Builds the expected list from string literals so it compares equal to the vectors returned by
// whats() and received().
std::vector<std::string> strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// The delays bound the debounce: each edge must be counted up to the rail and then reported, and
// the 20 to 24 ms window checks this for both edges.
TEST(InputButtons, AHundredMillisecondPressIsOnePressAndOneReleaseEachAboutTwentyTwoMillisecondsAfterItsEdge) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            pass_ms(50);
            const uint64_t pressed_at = simtest::now_us();
            press(kStart);
            pass_ms(100);
            const uint64_t released_at = simtest::now_us();
            release(kStart);
            pass_ms(100);
            ASSERT_EQ(whats(published()), strings({"button start press", "button start release"}));
            EXPECT_EQ(received(), strings({"button start press", "button start release"}));
            // Measured from the simulated time of the edge to the time the subscriber saw the
            // event published.
            const uint64_t press_delay = published()[0].time_us - pressed_at;
            const uint64_t release_delay = published()[1].time_us - released_at;
            EXPECT_GE(press_delay, 20000u);
            EXPECT_LE(press_delay, 24000u);
            EXPECT_GE(release_delay, 20000u);
            EXPECT_LE(release_delay, 24000u);
            // Sent as soon as published: one frame's time on the line.
            EXPECT_LE(mainproc->events()[0].time_us - published()[0].time_us, 2000u);
        },
        board_options()));
}

TEST(InputButtons, EdgesOneMillisecondApartGiveExactlyOnePressAndOneRelease) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            // Bouncing in: low, high, low, high, low, then held.
            for (int i = 0; i < 5; ++i) {
                if (i % 2 == 0) {
                    press(kOk);
                } else {
                    release(kOk);
                }
                // Each bounce lasts 1 ms, so the count rises and falls with it and cannot reach
                // the rail until the key is held.
                vexo_delay_ms(1);
            }
            pass_ms(100);
            // Bouncing out.
            for (int i = 0; i < 6; ++i) {
                if (i % 2 == 0) {
                    release(kOk);
                } else {
                    press(kOk);
                }
                vexo_delay_ms(1);
            }
            // The six edges above end on a press, so this release ends the bounce and lets the
            // count fall to 0.
            release(kOk);
            pass_ms(100);
            EXPECT_EQ(whats(published()), strings({"button ok press", "button ok release"}));
            EXPECT_EQ(received(), strings({"button ok press", "button ok release"}));
        },
        board_options()));
}

TEST(InputButtons, LettingGoOfAKeyHeldSinceBootIsDebouncedLikeAnyRelease) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            // Back is grounded before the service starts, so its press is published at boot;
            // clearing the list leaves only what this release makes.
            board_up({kBack});
            pass_ms(50);
            published().clear();
            const uint64_t released_at = simtest::now_us();
            release(kBack);
            vexo_delay_ms(1);
            press(kBack);  // a bounce
            vexo_delay_ms(1);
            release(kBack);
            pass_ms(100);
            ASSERT_EQ(whats(published()), strings({"button back release"}));
            // A release that bounced back is still debounced in full, so at least 20 ms pass from
            // the first edge.
            EXPECT_GE(published()[0].time_us - released_at, 20000u);
        },
        board_options()));
}

TEST(InputButtons, AShortBlipThatNeverReachesTheRailIsNoEvent) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            press(kBack);
            // Five milliseconds of press raise the count only part of the way; it falls back to 0,
            // where the level never changed, so nothing is sent.
            vexo_delay_ms(5);
            release(kBack);
            pass_ms(100);
            EXPECT_TRUE(published().empty());
            EXPECT_TRUE(received().empty());
        },
        board_options()));
}

TEST(InputButtons, TheAbsoluteStateHoldsEveryButtonDown) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            Input* input = board_up();
            press(kOk);
            press(kStart);
            pass_ms(60);
            // Each held button sets its own bit, so two held buttons give the OR of their masks.
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskOk | InputButtonMaskStart);
            press(kBack);
            release(kOk);
            pass_ms(60);
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskBack | InputButtonMaskStart);
            release(kBack);
            release(kStart);
            pass_ms(60);
            EXPECT_EQ(input_get_absolute_state(input).buttons, 0);
            // Keys reaching their rails in one pass are reported in table order.
            EXPECT_EQ(received(), strings({"button ok press", "button start press", "button ok release",
                                           "button back press", "button back release", "button start release"}));
        },
        board_options()));
}

TEST(InputButtons, AKeyAtItsRailWhileAnEarlierKeyStillCountsIsReportedOnceThatOneStops) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up();
            // Start reaches its rail first, but Ok, earlier in the table, is still counting, so
            // each pass sets changing before Start's row and holds Start's report back.
            press(kStart);  // row 2
            vexo_delay_ms(4);
            press(kOk);  // row 0, four passes behind
            pass_ms(100);
            ASSERT_EQ(published().size(), 2u);
            // Both are reported in the pass after Ok reaches its rail, Ok first.
            EXPECT_EQ(whats(published()), strings({"button ok press", "button start press"}));
            // Both reports come from one pass of the debounce timer, so they carry the same
            // simulated time.
            EXPECT_EQ(published()[0].time_us, published()[1].time_us);
        },
        board_options()));
}

// ---------------------------------------------------------------- The switch

struct SwitchCase {
    Key from;
    Key to;
    const char* event;
    InputSwitchPosition position;
};

TEST(InputSwitch, EachOfTheFivePositionsIsOneEventAndTheAbsolutePosition) {
    const SwitchCase cases[] = {
        {kKova, kStatus, "switch status", InputSwitchPositionStatus},
        {kStatus, kApps, "switch apps", InputSwitchPositionApps},
        {kApps, kOff, "switch off", InputSwitchPositionOff},
        {kOff, kSettings, "switch settings", InputSwitchPositionSettings},
        {kSettings, kKova, "switch kova", InputSwitchPositionKova},
    };
    // The lambda captures nothing, so it reaches the local table through a static pointer.
    static const SwitchCase* table = cases;
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            // The switch starts at Kova, grounded before the service runs.
            Input* input = board_up({kKova});
            // Published at boot, and sent once the link is up.
            EXPECT_EQ(whats(published()), strings({"switch kova", "switch kova"}));
            pass_ms(10);
            EXPECT_EQ(received(), strings({"switch kova"}));
            for (size_t i = 0; i < 5; ++i) {
                const SwitchCase& c = table[i];
                SCOPED_TRACE(c.event);
                const size_t before = received().size();
                // Leaving the old position makes no event; only grounding the new one does, hence
                // exactly one more received event per step.
                release(c.from);
                vexo_delay_ms(3);  // between two positions, neither is grounded
                press(c.to);
                pass_ms(60);
                const std::vector<std::string> now = received();
                ASSERT_EQ(now.size(), before + 1);
                EXPECT_EQ(now.back(), c.event);
                EXPECT_EQ(input_get_absolute_state(input).switch_position, c.position);
            }
        },
        board_options()));
}

// ---------------------------------------------------------------- The encoder

int32_t sum_of_deltas() {
    // Reads what the main processor has on channel 0 before summing.
    mainproc->poll();
    int32_t sum = 0;
    for (const sim::mainproc::InputEvent& e : mainproc->events()) {
        EXPECT_EQ(e.device, InputDeviceEncoder);
        EXPECT_NE(e.delta(), 0);
        sum += e.delta();
    }
    return sum;
}

struct TurnCase {
    const char* what;
    std::vector<int32_t> moves;  // one in each velocity window
};

TEST(InputEncoder, TurnsBothWaysAndAcrossTheCountersWrapAddUpToTheMovement) {
    static const TurnCase cases[] = {
        {"forward", {3, 4, 1}},
        {"backward across the wrap", {-2, -5}},
        {"both ways across the wrap", {2, -6, 9, -1}},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Static for the same reason as the switch table: the lambda captures nothing, and each
        // case sets the pointer before its run.
        static const TurnCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run_with_scrubber(
            [] {
                Input* input = board_up();
                // Passing window_us / 1000 + 1 ms after each move, for example 11 ms for a 10000
                // us window, keeps each move in its own window.
                const uint64_t window_us = sim::qei::window_us();
                int32_t total = 0;
                for (const int32_t move : current->moves) {
                    sim::qei::rotate(move);
                    total += move;
                    pass_ms(static_cast<uint32_t>(window_us / 1000 + 1));
                }
                pass_ms(200);
                // The deltas add up to the movement however the counter wrapped, for example 2 - 6
                // + 9 - 1 = 4.
                EXPECT_EQ(sum_of_deltas(), total);
                // Every event published also reached the main processor, and none was lost on the
                // link.
                EXPECT_EQ(published().size(), mainproc->events().size());
                // Turning the knob leaves the buttons' bits untouched.
                EXPECT_EQ(input_get_absolute_state(input).buttons, 0);
            },
            board_options()));
    }
}

}  // namespace
