// Guarded state values: the zero start, the subscriber calls on subscribe and on every
// release, on the writer's thread; readers waiting for a writer; the lock limit that
// stops the system; the other stops.
#include "core/vexo_state.h"

#include <stdint.h>
#include <string.h>

#include <string>

#include "core/kernel.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Traces "<context>:<value>@<thread>" for a one-byte state.
void record_value(const void* item, void* context) {
    // The context is the C string passed at subscribe and the item is read as one byte; the thread
    // name shows whether a callback ran on the writer or on the test's own thread.
    trace(std::string(static_cast<const char*>(context)) + ":" +
          std::to_string(*static_cast<const uint8_t*>(item)) + "@" + pcTaskGetName(nullptr));
}

// One acquire and release per call, so each call gives one round of subscriber callbacks even when
// the value does not change.
void set_value(VexoState* state, uint8_t value) {
    *static_cast<uint8_t*>(vexo_state_acquire(state)) = value;
    vexo_state_release(state);
}

TEST(StateValue, AFreshStateReadsAsZeroBytesAndKeepsWhatIsWritten) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoState* state = vexo_state_alloc(5);
        uint8_t out[5];
        // Filling the output with 0xAA first shows that get overwrote all five bytes.
        memset(out, 0xAA, sizeof out);
        vexo_state_get(state, out);
        const uint8_t zeros[5] = {};
        EXPECT_EQ(memcmp(out, zeros, sizeof out), 0);

        uint8_t* item = static_cast<uint8_t*>(vexo_state_acquire(state));
        for (uint8_t i = 0; i < 5; ++i) item[i] = static_cast<uint8_t>(i + 1);
        vexo_state_release(state);
        vexo_state_get(state, out);
        const uint8_t written[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(memcmp(out, written, sizeof out), 0);
    }));
}

TEST(StateSubscribers, CalledOnceOnSubscribeThenOnEveryReleaseOldestFirst) {
    EXPECT_SIM_OK(simtest::run([] {
        // Static so that the captureless lambda of the spawned writer can reach it.
        static VexoState* state;
        state = vexo_state_alloc(1);
        set_value(state, 3);

        static char a[] = "A", b[] = "B";
        // Each subscribe runs its callback at once, on this thread, before returning, so
        // "A:3@Init" comes before "subscribed A".
        vexo_state_subscribe(state, record_value, a);
        trace("subscribed A");
        vexo_state_subscribe(state, record_value, b);
        trace("subscribed B");
        // By the expected trace, the writer at priority 20 finishes its set_value before this
        // thread goes on, so both subscribers hear 4 on the writer's thread.
        spawn("writer", 20, [] { set_value(state, 4); });
        // A release with no change still calls A, then B, with the current 4, on this thread.
        vexo_state_acquire(state);  // no change
        vexo_state_release(state);
        EXPECT_EQ(trace_joined(), "A:3@Init,subscribed A,B:3@Init,subscribed B,A:4@writer,B:4@writer,A:4@Init,B:4@Init");
    }));
}

TEST(StateSubscribers, AnUnsubscribedSubscriberIsNotCalledAndTheOthersKeepTheirOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoState* state = vexo_state_alloc(1);
        static char a[] = "A", b[] = "B", c[] = "C";
        VexoStateSub* sub_a = vexo_state_subscribe(state, record_value, a);
        VexoStateSub* sub_b = vexo_state_subscribe(state, record_value, b);
        VexoStateSub* sub_c = vexo_state_subscribe(state, record_value, c);
        set_value(state, 1);
        vexo_state_unsubscribe(sub_b);
        set_value(state, 2);
        vexo_state_unsubscribe(sub_a);
        set_value(state, 3);
        vexo_state_unsubscribe(sub_c);
        set_value(state, 4);
        // The subscribes give three zeros. After B is removed, A and C keep their order. After all
        // three are removed, the write of 4 traces nothing.
        EXPECT_EQ(trace_joined(),
                  "A:0@Init,B:0@Init,C:0@Init,A:1@Init,B:1@Init,C:1@Init,A:2@Init,C:2@Init,C:3@Init");
    }));
}

TEST(StateLock, AReaderWaitsForTheWriterAndSeesTheReleasedValue) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoState* state;
        state = vexo_state_alloc(1);
        const uint32_t start = vexo_get_tick();
        spawn("writer", 20, [] {
            // The writer takes the lock first and holds it 4000 ticks, below the limit, so the get
            // below waits instead of halting.
            uint8_t* item = static_cast<uint8_t*>(vexo_state_acquire(state));
            *item = 9;
            vexo_delay_tick(4000);  // holds the lock, within its limit
            vexo_state_release(state);
        });
        uint8_t value = 0;
        // Blocks until the writer's release and then reads 9; the elapsed ticks equal the writer's
        // whole hold.
        vexo_state_get(state, &value);
        EXPECT_EQ(value, 9u);
        EXPECT_EQ(vexo_get_tick() - start, 4000u);
    }));
}

// What a thread waiting for the lock sees while another holds it: markers just before
// and just after the limit, on a thread that does not use the state.
void hold_the_lock_past_the_limit() {
    static VexoState* state;
    state = vexo_state_alloc(1);
    // The holder takes the lock and sleeps far past the limit without releasing it.
    spawn("holder", 20, [] {
        vexo_state_acquire(state);
        vexo_delay_tick(60000);
    });
    // The watcher never touches the state, so its captures show when the run stopped: at 4999
    // ticks and, had it gone on, at 5001, with ticks counted here as milliseconds.
    spawn("watcher", 24, [] {
        vexo_delay_tick(VEXO_STATE_LOCK_TIMEOUT_MS - 1);
        simtest::capture("alive at 4999\n");
        vexo_delay_tick(2);
        simtest::capture("alive at 5001\n");
    });
    uint8_t value;
    // Waits on the holder's lock; at the limit the wait fails a check, so the run halts between
    // the two watcher captures and "got the lock" is never captured.
    vexo_state_get(state, &value);
    simtest::capture("got the lock\n");
}

TEST(StateLock, HoldingTheLockPastFiveSecondsStopsTheSystem) {
    const simtest::Outcome outcome = simtest::run(hold_the_lock_past_the_limit);
    EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    // Only the first marker is present, so the halt came after 4999 and before 5001.
    EXPECT_EQ(outcome.capture, "alive at 4999\n");
}

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A callback that does nothing, for cases that halt before it would matter.
void ignore(const void*, void*) {}

// Each body is expected to halt its own simulation with the given message.
const StopCase kStopCases[] = {
    {"size 0", [] { vexo_state_alloc(0); }, "vexo_check failed"},
    {"acquire of null", [] { vexo_state_acquire(nullptr); }, "vexo_check failed"},
    {"release of null", [] { vexo_state_release(nullptr); }, "vexo_check failed"},
    {"release of a state nobody holds", [] { vexo_state_release(vexo_state_alloc(1)); }, "vexo_check failed"},
    {"get of null", [] {
         uint8_t out;
         vexo_state_get(nullptr, &out);
     },
     "vexo_check failed"},
    {"get into null", [] { vexo_state_get(vexo_state_alloc(1), nullptr); }, "vexo_check failed"},
    {"subscribe to null", [] { vexo_state_subscribe(nullptr, ignore, nullptr); }, "vexo_check failed"},
    {"subscribe a null callback", [] { vexo_state_subscribe(vexo_state_alloc(1), nullptr, nullptr); },
     "vexo_check failed"},
    {"unsubscribe null", [] { vexo_state_unsubscribe(nullptr); }, "vexo_check failed"},
    {"release by a thread other than the one that acquired",
     [] {
         static VexoState* state;
         state = vexo_state_alloc(1);
         // The holder acquires and keeps the lock, and this thread then releases a lock it never
         // took; the kernel's mutex rejects that with its own assert.
         spawn("holder", 20, [] {
             vexo_state_acquire(state);
             vexo_delay_tick(100);
         });
         vexo_state_release(state);
     },
     "FreeRTOS Assert"},
    {"a subscriber that reads its own state",
     [] {
         static VexoState* state;
         state = vexo_state_alloc(1);
         // Subscribe runs the callback at once with the lock held on this thread, so the
         // callback's get cannot take the lock and the run halts on a check.
         vexo_state_subscribe(
             state,
             [](const void*, void*) {
                 uint8_t out;
                 vexo_state_get(state, &out);
             },
             nullptr);
     },
     "vexo_check failed"},
};

TEST(StateStops, MisuseStops) {
    // SCOPED_TRACE names the case whose halt differed from the expected one.
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
