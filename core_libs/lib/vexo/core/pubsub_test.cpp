// Publish/subscribe: the order of the callbacks, on the publishing thread; removing
// subscriptions; subscribers waiting for a publish in progress; the stops.
#include "core/pubsub.h"

#include <string>

#include "core/kernel.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Traces "<context>:<message>@<thread>".
void record_call(const void* message, void* context) {
    // pcTaskGetName(nullptr) names the calling task, so each entry shows which thread ran the
    // callback. Both the context and the message must be C strings.
    trace(std::string(static_cast<const char*>(context)) + ":" + static_cast<const char*>(message) + "@" +
          pcTaskGetName(nullptr));
}

TEST(PubSubPublish, NewestSubscriberFirstOnThePublishingThread) {
    EXPECT_SIM_OK(simtest::run([] {
        // This is static because the captureless lambda passed to spawn must still reach the
        // channel.
        static VexoPubSub* pubsub;
        pubsub = vexo_pubsub_alloc();
        // A publish with no subscribers calls nothing, so the trace stays empty.
        vexo_pubsub_publish(pubsub, const_cast<char*>("nobody"));
        EXPECT_EQ(trace_joined(), "");

        static char a[] = "A", b[] = "B", c[] = "C";
        vexo_pubsub_subscribe(pubsub, record_call, a);
        vexo_pubsub_subscribe(pubsub, record_call, b);
        vexo_pubsub_subscribe(pubsub, record_call, c);
        // The expectation relies on the spawned thread publishing m1 before Init reaches its own
        // publish of m2. Each publish is traced under its own thread's name.
        spawn("publisher", 20, [] { vexo_pubsub_publish(pubsub, const_cast<char*>("m1")); });
        vexo_pubsub_publish(pubsub, const_cast<char*>("m2"));
        // Subscribed as A, B, C, the callbacks run as C, B, A for each message.
        EXPECT_EQ(trace_joined(), "C:m1@publisher,B:m1@publisher,A:m1@publisher,C:m2@Init,B:m2@Init,A:m2@Init");
    }));
}

// After B is removed, message 2 still reaches C before A. After C and A are removed, message 3
// reaches nobody.
TEST(PubSubUnsubscribe, ARemovedSubscriptionIsNotCalledAndTheOthersKeepTheirOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoPubSub* pubsub = vexo_pubsub_alloc();
        static char a[] = "A", b[] = "B", c[] = "C";
        VexoPubSubSubscription* sub_a = vexo_pubsub_subscribe(pubsub, record_call, a);
        VexoPubSubSubscription* sub_b = vexo_pubsub_subscribe(pubsub, record_call, b);
        VexoPubSubSubscription* sub_c = vexo_pubsub_subscribe(pubsub, record_call, c);
        vexo_pubsub_publish(pubsub, const_cast<char*>("1"));
        vexo_pubsub_unsubscribe(pubsub, sub_b);
        vexo_pubsub_publish(pubsub, const_cast<char*>("2"));
        vexo_pubsub_unsubscribe(pubsub, sub_c);
        vexo_pubsub_unsubscribe(pubsub, sub_a);
        vexo_pubsub_publish(pubsub, const_cast<char*>("3"));
        EXPECT_EQ(trace_joined(), "C:1@Init,B:1@Init,A:1@Init,C:2@Init,A:2@Init");
    }));
}

// Each subscribe allocates its own node, so equal callback and context give two handles. Removing
// the first leaves exactly one call for message 2.
TEST(PubSubUnsubscribe, TheSameCallbackAndContextTwiceAreTwoSubscriptions) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoPubSub* pubsub = vexo_pubsub_alloc();
        static char x[] = "X";
        VexoPubSubSubscription* first = vexo_pubsub_subscribe(pubsub, record_call, x);
        VexoPubSubSubscription* second = vexo_pubsub_subscribe(pubsub, record_call, x);
        EXPECT_NE(first, second);
        vexo_pubsub_publish(pubsub, const_cast<char*>("1"));
        vexo_pubsub_unsubscribe(pubsub, first);
        vexo_pubsub_publish(pubsub, const_cast<char*>("2"));
        vexo_pubsub_unsubscribe(pubsub, second);
        vexo_pubsub_publish(pubsub, const_cast<char*>("3"));
        EXPECT_EQ(trace_joined(), "X:1@Init,X:1@Init,X:2@Init");
    }));
}

// Publish reaches "new" first and holds the mutex through its 10-tick delay. At tick 5 "late"
// tries to subscribe and blocks while both callbacks run, until tick 20. Its own callback is never
// called, because it had no node when this publish started.
TEST(PubSubConcurrency, ASubscribeFromAnotherThreadWaitsForThePublishInProgress) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoPubSub* pubsub;
        static uint32_t start;
        pubsub = vexo_pubsub_alloc();
        start = vexo_get_tick();
        // The callbacks take simulated time, so the subscriber comes in the middle.
        vexo_pubsub_subscribe(pubsub, [](const void*, void*) { trace("old:start"); vexo_delay_tick(10); trace("old:end"); },
                              nullptr);
        vexo_pubsub_subscribe(pubsub, [](const void*, void*) { trace("new:start"); vexo_delay_tick(10); trace("new:end"); },
                              nullptr);
        spawn("late", 20, [] {
            vexo_delay_tick(5);
            trace("late:subscribes");
            vexo_pubsub_subscribe(pubsub, [](const void*, void*) { trace("late:called"); }, nullptr);
            trace("late:subscribed@" + std::to_string(vexo_get_tick() - start));
        });
        vexo_pubsub_publish(pubsub, nullptr);
        // Worked timing: new runs from 0 to 10, old from 10 to 20, and late subscribes at 20 - 0 =
        // 20.
        EXPECT_EQ(trace_joined(), "new:start,late:subscribes,new:end,old:start,old:end,late:subscribed@20");
    }));
}

// Each case pairs a body with the halt text expected when that body runs alone in a simulation.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

void ignore(const void*, void*) {}

// Null channels and callbacks fail a vexo_check, while null arguments to unsubscribe fail a
// vexo_assert, so the expected texts differ.
const StopCase kStopCases[] = {
    {"subscribe to a null channel", [] { vexo_pubsub_subscribe(nullptr, ignore, nullptr); }, "vexo_check failed"},
    {"subscribe a null callback", [] { vexo_pubsub_subscribe(vexo_pubsub_alloc(), nullptr, nullptr); },
     "vexo_check failed"},
    {"publish on a null channel", [] { vexo_pubsub_publish(nullptr, nullptr); }, "vexo_check failed"},
    {"unsubscribe from a null channel",
     [] {
         VexoPubSub* pubsub = vexo_pubsub_alloc();
         vexo_pubsub_unsubscribe(nullptr, vexo_pubsub_subscribe(pubsub, ignore, nullptr));
     },
     "vexo_assert failed"},
    {"unsubscribe a null subscription", [] { vexo_pubsub_unsubscribe(vexo_pubsub_alloc(), nullptr); },
     "vexo_assert failed"},
    {"unsubscribe twice",
     [] {
         VexoPubSub* pubsub = vexo_pubsub_alloc();
         VexoPubSubSubscription* sub = vexo_pubsub_subscribe(pubsub, ignore, nullptr);
         vexo_pubsub_unsubscribe(pubsub, sub);
         vexo_pubsub_unsubscribe(pubsub, sub);
     },
     "vexo_check failed"},
    {"unsubscribe from another channel",
     [] {
         VexoPubSub* other = vexo_pubsub_alloc();
         vexo_pubsub_subscribe(other, ignore, nullptr);
         // The handle comes from a fresh channel, while `other` holds one unrelated node. The walk
         // therefore ends without a match.
         vexo_pubsub_unsubscribe(other, vexo_pubsub_subscribe(vexo_pubsub_alloc(), ignore, nullptr));
     },
     "vexo_check failed"},
};

// Every case gets its own run, so one halt does not end the others. SCOPED_TRACE labels any
// failure with the case name.
TEST(PubSubStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
