// The input service's start and its link, in simulated time: keys before the link is
// Ok are published locally and not sent, a key held when the link comes up is pressed
// once more, published and sent; the queue stays bounded when the main processor never
// announces channel 0; after a failed start-up sync the service still publishes.
#include "input/input.h"

#include "core/terminal.h"
#include "input/input_test_board.h"

namespace {

using namespace input_test;

std::vector<std::string> strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(InputBeforeTheLink, EventsArePublishedLocallyAndNotSent) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            Input* input = board_up({}, false);
            press(kOk);
            pass_ms(50);
            release(kOk);
            press(kBack);
            pass_ms(50);
            sim::qei::rotate(3);
            pass_ms(100);
            EXPECT_EQ(whats(published()), strings({"button ok press", "button ok release", "button back press",
                                                   "encoder 3"}));
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskBack);
            link_up();
            pass_ms(100);
            // Only the key still held reaches the main processor, once.
            EXPECT_EQ(received(), strings({"button back press"}));
            release(kBack);
            pass_ms(50);
            EXPECT_EQ(received(), strings({"button back press", "button back release"}));
        },
        board_options()));
}

TEST(InputBeforeTheLink, StartHeldAtBootIsSeenAtOnceAndPressedOnceMoreWhenTheLinkComesUp) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            Input* input = board_up({kStart, kStatus}, false);
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskStart);
            EXPECT_EQ(input_get_absolute_state(input).switch_position, InputSwitchPositionStatus);
            pass_ms(300);
            EXPECT_EQ(whats(published()), strings({"button start press", "switch status"}));
            link_up();
            pass_ms(100);
            EXPECT_EQ(received(), strings({"button start press", "switch status"}));
            EXPECT_EQ(whats(published()),
                      strings({"button start press", "switch status", "button start press", "switch status"}));
        },
        board_options()));
}

TEST(InputBeforeTheLink, WithTheStartUpSyncFailedKeysAreStillDebouncedAndPublished) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            Input* input = board_up({}, false);
            pass_ms(2500);  // no presence: the link is in ErrorSync for good
            press(kStart);
            pass_ms(50);
            EXPECT_EQ(whats(published()), strings({"button start press"}));
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskStart);
            EXPECT_TRUE(received().empty());
        },
        board_options()));
}

TEST(InputQueue, WhenChannelZeroIsNeverAnnouncedEventsBeyondThirtyTwoAreCountedAndDroppedWithoutAStop) {
    EXPECT_SIM_OK(simtest::run_with_scrubber(
        [] {
            board_up({}, true, false);
            const uint64_t window_us = sim::qei::window_us();
            // The first event holds the thread in its send; every later one waits in the
            // queue, 32 at most.
            for (int i = 0; i < 50; ++i) {
                sim::qei::rotate(i % 2 == 0 ? 1 : -1);
                pass_ms(static_cast<uint32_t>(window_us / 1000 + 1));
            }
            pass_ms(200);
            EXPECT_TRUE(received().empty());
            EXPECT_EQ(published().size(), 1u);
            // Once the main processor announces channel 0, what the queue held is sent.
            mainproc->announce_input();
            pass_ms(500);
            EXPECT_EQ(received().size(), 33u);
            EXPECT_NE(simtest::collected_log().find("Event queue full"), std::string::npos);
            // And the service goes on.
            press(kOk);
            pass_ms(50);
            EXPECT_EQ(received().back(), "button ok press");
        },
        board_options()));
}

TEST(InputAbsoluteStateRead, ANullInstanceIsAContractViolation) {
    EXPECT_SIM_HALTED(simtest::run([] { (void)input_get_absolute_state(nullptr); }), "vexo_assert failed");
}

TEST(InputEventLayout, FourBytesOnTheLink) {
    EXPECT_SIM_OK(simtest::run([] {
        InputCommonEvent event{};
        event.device = InputDeviceEncoder;
        event.encoder_delta = -4;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&event);
        EXPECT_EQ(bytes[0], 2);
        EXPECT_EQ(bytes[2], 0xFC);
        EXPECT_EQ(bytes[3], 0xFF);
        event.device = InputDeviceButton;
        event.button_event.button = InputButtonStart;
        event.button_event.action = InputActionRelease;
        EXPECT_EQ(bytes[2], 2);
        EXPECT_EQ(bytes[3], 1);
    }));
}

}  // namespace
