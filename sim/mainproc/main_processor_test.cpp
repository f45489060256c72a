// The main processor's waits that sleep until what they wait for can have happened: until
// its bytes are on the line (looking first at the tick where that could first hold) and
// until a frame arrives (woken by the frame, not by the next tick), against the link as
// the firmware runs it; and the frames a long run lets go of.
#include <iterator>
#include <optional>
#include <vector>

#include "core/kernel.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "intercom/intercom_i.h"
#include "mainproc/main_processor.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

using sim::mainproc::Frame;
using sim::mainproc::MainProcessor;
using sim::mainproc::MetaType;

// The link up with the main processor's stand-in on the far side, the first heartbeat in.
MainProcessor* link_up() {
    vexo_hal_dma_init_early();
    auto* peer = new MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    vexo_hal_serial_control_init();
    VexoThread* thread = vexo_thread_alloc_service("IntercomSrv", INTERCOM_SRV_STACK_SIZE, intercom_srv, nullptr);
    vexo_thread_set_appid(thread, "intercom");
    vexo_thread_start(thread);
    (void)vexo_record_open(RECORD_INTERCOM);
    EXPECT_TRUE(peer->expect_frame(3000, [](const Frame& f) { return f.is_meta(MetaType::Heartbeat); }));
    return peer;
}

// The ticks from a tick to the first one at which the frames queued are all on the line.
uint32_t ticks_to_send(MainProcessor* peer, size_t frames, bool polling) {
    vexo_delay_ms(20);  // the line idle again
    vexo_delay_tick(1);
    const uint32_t start = vexo_get_tick();
    for (size_t i = 0; i < frames; ++i) peer->send_heartbeat();
    if (polling) {
        while (peer->send_pending() != 0) vexo_delay_tick(1);
    } else {
        EXPECT_TRUE(peer->wait_sent(1000));
    }
    return vexo_get_tick() - start;
}

TEST(MainProcessorWaits, WaitSentEndsAtTheTickThatPollingEveryTickFinds) {
    EXPECT_SIM_OK(simtest::run_on_board(
        [] {
            MainProcessor* peer = link_up();
            for (const size_t frames : {1u, 2u, 3u, 7u}) {
                const uint32_t waited = ticks_to_send(peer, frames, false);
                EXPECT_EQ(waited, ticks_to_send(peer, frames, true)) << frames << " frames";
                // Each frame takes most of a tick on the line.
                EXPECT_GE(waited, frames - 1) << frames << " frames";
            }
        }));
}

TEST(MainProcessorWaits, WaitFramesWakesAtTheFrameAndEndsAtItsTimeLimit) {
    EXPECT_SIM_OK(simtest::run_on_board(
        [] {
            MainProcessor* peer = link_up();
            peer->forget_frames();
            EXPECT_TRUE(peer->frames().empty());
            uint32_t polls = 0;
            ASSERT_TRUE(peer->wait_frames(
                6000, [&] { ++polls; }, [&] { return !peer->frames().empty(); }));
            // The next heartbeat, five seconds on: looked at when the wait began and when it
            // came, not at each tick in between.
            EXPECT_TRUE(peer->frames().back().is_meta(MetaType::Heartbeat));
            EXPECT_EQ(simtest::now_us(), peer->frames().back().time_us);
            EXPECT_EQ(polls, 2u);

            const uint64_t start = simtest::now_us();
            EXPECT_FALSE(peer->wait_frames(10, [] {}, [] { return false; }));
            EXPECT_GE(simtest::now_us() - start, 10'000u);
            EXPECT_LT(simtest::now_us() - start, 11'000u);
        }));
}

// A long run lets go of the frames its readers have read: the frames that come later
// keep their numbers, so a reader's place stays where it was.
TEST(MainProcessorFrames, FramesLetGoOfKeepTheNumbersOfLaterOnes) {
    EXPECT_SIM_OK(simtest::run_on_board(
        [] {
            MainProcessor* peer = link_up();
            ASSERT_TRUE(peer->wait_frames(6000, [] {}, [&] { return !peer->frames().empty(); }));
            const size_t read = peer->frames().size();
            peer->drop_read_frames();
            EXPECT_EQ(peer->frames().size(), read);
            EXPECT_EQ(peer->frames().begin(), peer->frames().end());
            ASSERT_TRUE(peer->wait_frames(6000, [] {}, [&] { return peer->frames().size() > read; }));
            const size_t kept = peer->frames().size() - read;
            EXPECT_EQ(static_cast<size_t>(std::distance(peer->frames().begin(), peer->frames().end())), kept);
            EXPECT_EQ(&peer->frames()[read], &*peer->frames().begin());
            EXPECT_EQ(&peer->frames()[read + kept - 1], &peer->frames().back());
            // The frames let go of were passed over: the next one expected is the first new one.
            const std::optional<Frame> next = peer->expect_frame(0, [](const Frame&) { return true; });
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->time_us, peer->frames()[read].time_us);
        }));
}

}  // namespace
