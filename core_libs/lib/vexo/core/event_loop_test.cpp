// The event loop: the order and the fairness of its passes, level and edge subscriptions,
// one-shot subscriptions, unsubscribing, pending callbacks, custom events, stop, free
// and the stops for misuse. Callbacks record what they see as a trace.
#include <functional>
#include <regex>
#include <string>

#include "core/event_loop.h"
#include "core/event_loop_i.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_stream_buffer.h"
#include "core_cm4.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// Casts away const so that a string literal can travel as a void* context. The callbacks only read
// it back through text_of.
void* text(const char* name) { return const_cast<char*>(name); }
const char* text_of(void* context) { return static_cast<const char*>(context); }

// Runs `body` in the handler of an interrupt that may call the kernel; returns once the
// handler has run.
void in_interrupt(std::function<void()> body) {
    constexpr uint32_t kLine = 26;
    // The handler installed below captures nothing, so the body is kept in this static. Each call
    // replaces the previous body, which means nested uses from inside a handler would overwrite
    // it.
    static std::function<void()> pending;
    pending = std::move(body);
    simtest::install_irq(kLine, 10, [] { pending(); });
    NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
}

// Stops `loop` once its owner ("Init", priority 16) sleeps: a task of lower priority
// runs only then.
void stop_when_idle(VexoEventLoop* loop) {
    spawn("idle-stop", 1, [loop] { vexo_event_loop_stop(loop); });
}

// Each call spawns a fresh stopper at priority 1. Run therefore returns only after the owner has
// no more work and blocks, so the trace holds everything the loop does until it goes idle.
void run_until_idle(VexoEventLoop* loop) {
    stop_when_idle(loop);
    vexo_event_loop_run(loop);
}

// Uses a capacity of 16 and puts the values 0 to messages-1. More than 16 would make a put fail
// its expectation, since the timeout is 0.
VexoMessageQueue* queue_with(uint32_t messages) {
    VexoMessageQueue* queue = vexo_message_queue_alloc(16, sizeof(uint32_t));
    for (uint32_t i = 0; i < messages; ++i) EXPECT_EQ(vexo_message_queue_put(queue, &i, 0), VexoStatusOk);
    return queue;
}

// An event callback that takes one message and records the name it was given.
void take_one(VexoEventLoopObject* object, void* context) {
    uint32_t message = 0;
    // A timeout of 0 makes an empty queue fail this expectation instead of blocking the loop's
    // thread.
    EXPECT_EQ(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0), VexoStatusOk);
    trace(text_of(context));
}

void trace_pending(void* context) { trace(text_of(context)); }

// Formats "<name>:0x<bits>"; for example the name "C" with events 5 gives "C:0x5". The 32-byte
// buffer cuts off a longer line.
void trace_custom(uint32_t events, void* context) {
    char line[32];
    snprintf(line, sizeof line, "%s:0x%lx", text_of(context), static_cast<unsigned long>(events));
    trace(line);
}

// A waitable of the tests: its readiness is a flag, and every question the loop asks it
// is recorded ("<name>:in" or "<name>:out").
struct Probe {
    // probe_link hands the loop this member, so notifying probe.link reaches whatever item the
    // loop placed in its slots.
    VexoEventLoopLink link;
    const char* name;
    bool ready;
};

VexoEventLoopLink* probe_link(VexoEventLoopObject* object) { return &static_cast<Probe*>(object)->link; }

// Only an exact In or Out value gets a direction suffix; anything else, including a direction with
// flags, is traced as ":?". The answer is the ready flag whatever the direction asked about.
bool probe_level(VexoEventLoopObject* object, VexoEventLoopEvent event) {
    Probe* probe = static_cast<Probe*>(object);
    const char* direction = event == VexoEventLoopEventIn ? ":in" : event == VexoEventLoopEventOut ? ":out" : ":?";
    trace(std::string(probe->name) + direction);
    return probe->ready;
}

// Pairs the link getter with the readiness query, so a Probe can be subscribed through
// vexo_event_loop_object_subscribe like the built-in waitables.
const VexoEventLoopContract kProbeContract = {probe_link, probe_level};

// ---------------------------------------------------------------------------------
// Order and fairness.

TEST(EventLoopDispatch, ReadyObjectsTakeTurnsOneMessagePerPass) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        VexoMessageQueue* a = queue_with(3);  // ready before it is subscribed
        VexoMessageQueue* b = queue_with(0);
        vexo_event_loop_subscribe_message_queue(loop, a, VexoEventLoopEventIn, take_one, text("A"));
        vexo_event_loop_subscribe_message_queue(loop, b, VexoEventLoopEventIn, take_one, text("B"));
        uint32_t message = 7;
        EXPECT_EQ(vexo_message_queue_put(b, &message, 0), VexoStatusOk);  // queues B behind A

        // A is queued at subscribe because it is already ready, and B is queued behind it by the
        // put's notification. After one message, A is still ready and goes behind B, which gives
        // "A,B,A,A" until both queues are empty.
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "A,B,A,A");
        EXPECT_EQ(vexo_message_queue_get_count(a), 0u);
        EXPECT_EQ(vexo_message_queue_get_count(b), 0u);

        vexo_event_loop_unsubscribe(loop, a);
        vexo_event_loop_unsubscribe(loop, b);
        vexo_message_queue_free(a);
        vexo_message_queue_free(b);
        vexo_event_loop_free(loop);
    }));
}

// One pass: one waiting item, the timer requests, every pending callback, the custom
// events, then one expired timer. The item still ready goes behind the others.
TEST(EventLoopDispatch, APassHandlesOneItemThenTimerRequestsPendingCustomAndOneExpiredTimer) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        VexoMessageQueue* a = queue_with(2);
        VexoMessageQueue* b = queue_with(1);
        vexo_event_loop_subscribe_message_queue(loop, a, VexoEventLoopEventIn, take_one, text("A"));
        vexo_event_loop_subscribe_message_queue(loop, b, VexoEventLoopEventIn, take_one, text("B"));
        vexo_event_loop_pend_callback(loop, trace_pending, text("P"));
        vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("C"));
        vexo_event_loop_set_custom_event(loop, 0x1);
        VexoEventLoopTimer* timer =
            vexo_event_loop_timer_alloc(loop, trace_pending, VexoEventLoopTimerTypeOnce, text("T"));
        // A start with 0 ticks has the timer expired by the first pass, so T fires in that pass
        // after the custom event.
        vexo_event_loop_timer_start(timer, 0);

        run_until_idle(loop);
        // The first pass serves A once, then P, then C:0x1, then T. B was queued behind A, and A,
        // still ready, was put behind B, so the later passes give B and then A.
        EXPECT_EQ(trace_joined(), "A,P,C:0x1,T,B,A");

        vexo_event_loop_timer_free(timer);
        vexo_event_loop_unsubscribe(loop, a);
        vexo_event_loop_unsubscribe(loop, b);
        vexo_event_loop_free(loop);
    }));
}

// The first pair of counts is taken after ten puts made before the loop ran; the second after one
// more put and another run.
struct TriggerCase {
    const char* name;
    VexoEventLoopEvent event;
    int calls;         // after ten puts made before the loop woke
    uint32_t left;
    int calls_later;   // after one more put
    uint32_t left_later;
};

// Level: called while messages remain. Edge: once per processing, however many
// notifications merged into it, and not again until the queue changes.
const TriggerCase kTriggerCases[] = {
    {"level", VexoEventLoopEventIn, 10, 0, 11, 0},
    {"edge", VexoEventLoopEventIn | VexoEventLoopEventFlagEdge, 1, 9, 2, 9},
};

// The case is reached through a static pointer because the simulated body's lambda captures
// nothing. With level, each pass takes a message while any remain, 10 calls then 11. With edge,
// the ten merged notifications give a single call that takes one message and leaves 9; the
// eleventh put notifies once more, giving 2 calls with 9 left.
TEST(EventLoopDispatch, LevelRepeatsWhileContentRemainsEdgeOncePerNotification) {
    for (const TriggerCase& c : kTriggerCases) {
        SCOPED_TRACE(c.name);
        static const TriggerCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            static int calls = 0;
            VexoEventLoop* loop = vexo_event_loop_alloc();
            VexoMessageQueue* queue = queue_with(0);
            vexo_event_loop_subscribe_message_queue(
                loop, queue, current->event,
                [](VexoEventLoopObject* object, void*) {
                    uint32_t message = 0;
                    EXPECT_EQ(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0),
                              VexoStatusOk);
                    ++calls;
                },
                nullptr);
            // The ten puts happen before run, so for an edge subscription they merge into whatever
            // was pending when the loop first wakes.
            for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(vexo_message_queue_put(queue, &i, 0), VexoStatusOk);
            run_until_idle(loop);
            EXPECT_EQ(calls, current->calls);
            EXPECT_EQ(vexo_message_queue_get_count(queue), current->left);

            // The extra put is the only change between the two runs, so any second edge call comes
            // from this notification alone.
            uint32_t message = 10;
            EXPECT_EQ(vexo_message_queue_put(queue, &message, 0), VexoStatusOk);
            run_until_idle(loop);
            EXPECT_EQ(calls, current->calls_later);
            EXPECT_EQ(vexo_message_queue_get_count(queue), current->left_later);
        }));
    }
}

// A's callback empties B as well. B is still queued, but the level check finds it not ready, so B
// is dropped without calling B's callback.
TEST(EventLoopDispatch, ALevelItemWhoseContentWasTakenElsewhereIsDroppedWithoutItsCallback) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* b;
        VexoEventLoop* loop = vexo_event_loop_alloc();
        VexoMessageQueue* a = queue_with(1);
        b = queue_with(1);
        vexo_event_loop_subscribe_message_queue(
            loop, a, VexoEventLoopEventIn,
            [](VexoEventLoopObject* object, void* context) {
                take_one(object, context);
                take_one(b, text("A took B's"));
            },
            text("A"));
        vexo_event_loop_subscribe_message_queue(loop, b, VexoEventLoopEventIn, take_one, text("B"));
        // The trace shows B's callback was skipped: its message was taken by A's callback, not by
        // B's own.
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "A,A took B's");

        // Not left queued: B's next message reaches its callback.
        uint32_t message = 1;
        // This put notifies B afresh. B's callback running proves the drop left B subscribed and
        // not stuck in the queue.
        EXPECT_EQ(vexo_message_queue_put(b, &message, 0), VexoStatusOk);
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "A,A took B's,B");
    }));
}

// A level item that is still ready, and the only one queued, goes back in front of
// every item queued after it; what reaches the loop meanwhile (a notification of the
// item or of another, a stop, an unsubscription, a wake bit from an interrupt) is
// handled in the same order as with any other queued item. A's queue holds three
// messages, B's none; A's callback runs `step` on its first or second call.
struct RequeueCase {
    const char* name;
    int call;  // the call of A's callback that runs `step`
    void (*step)();
    const char* trace;  // of the run
    uint32_t left;      // in A's queue after the run
};

// These are file-scope globals so that the captureless step functions and callbacks in the table
// can reach the loop and both queues.
VexoEventLoop* requeue_loop;
VexoMessageQueue* requeue_a;
VexoMessageQueue* requeue_b;

// First case: P is pended during A's first call but runs only after A's second, since A was
// requeued before the pending wake arrived. P's puts then queue A ahead of B. Stop case: run
// returns after two calls with one message left. Unsubscribe case: U ends A's turns with one
// message unread. Interrupt case: C:0x1 comes after A's second call, then A takes its last
// message.
const RequeueCase kRequeueCases[] = {
    {"a message for A and one for B", 1,
     [] {
         vexo_event_loop_pend_callback(
             requeue_loop,
             [](void*) {
                 trace("P");
                 uint32_t message = 9;
                 EXPECT_EQ(vexo_message_queue_put(requeue_a, &message, 0), VexoStatusOk);
                 EXPECT_EQ(vexo_message_queue_put(requeue_b, &message, 0), VexoStatusOk);
             },
             nullptr);
     },
     "A,A,P,A,B,A", 0},
    // Run returns before A's third message.
    {"a stop from A's callback", 2, [] { vexo_event_loop_stop(requeue_loop); }, "A,A", 1},
    {"A unsubscribed by a pending callback", 1,
     [] {
         vexo_event_loop_pend_callback(
             requeue_loop,
             [](void*) {
                 trace("U");
                 vexo_event_loop_unsubscribe(requeue_loop, requeue_a);
             },
             nullptr);
     },
     "A,A,U", 1},
    {"a custom event from an interrupt", 1,
     [] { in_interrupt([] { vexo_event_loop_set_custom_event(requeue_loop, 0x1); }); }, "A,A,C:0x1,A", 0},
};

TEST(EventLoopDispatch, AnItemPutBackAloneKeepsItsTurnAgainstWhatArrivesMeanwhile) {
    for (const RequeueCase& c : kRequeueCases) {
        SCOPED_TRACE(c.name);
        static const RequeueCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            static int calls;
            // This is reset on each case because the static would otherwise keep the count from
            // the previous simulated run.
            calls = 0;
            requeue_loop = vexo_event_loop_alloc();
            requeue_a = queue_with(3);
            requeue_b = queue_with(0);
            vexo_event_loop_subscribe_message_queue(
                requeue_loop, requeue_a, VexoEventLoopEventIn,
                [](VexoEventLoopObject* object, void* context) {
                    take_one(object, context);
                    // step runs once, on the chosen call of A's callback, right after that call
                    // took its message.
                    if (++calls == current->call) current->step();
                },
                text("A"));
            vexo_event_loop_subscribe_message_queue(requeue_loop, requeue_b, VexoEventLoopEventIn, take_one,
                                                    text("B"));
            vexo_event_loop_set_custom_event_callback(requeue_loop, trace_custom, text("C"));

            run_until_idle(requeue_loop);
            EXPECT_EQ(trace_joined(), current->trace);
            EXPECT_EQ(vexo_message_queue_get_count(requeue_a), current->left);
            EXPECT_EQ(vexo_message_queue_get_count(requeue_b), 0u);

            // A is still subscribed in every case except the unsubscribe one. For the stop case
            // this run serves the message left behind; where A is already empty it only confirms
            // the count stays 0.
            if (vexo_event_loop_is_subscribed(requeue_loop, requeue_a)) {
                // What the stop left is served by the next run.
                run_until_idle(requeue_loop);
                EXPECT_EQ(vexo_message_queue_get_count(requeue_a), 0u);
                vexo_event_loop_unsubscribe(requeue_loop, requeue_a);
            }
            vexo_event_loop_unsubscribe(requeue_loop, requeue_b);
            vexo_event_loop_free(requeue_loop);
            vexo_message_queue_free(requeue_a);
            vexo_message_queue_free(requeue_b);
        }));
    }
}

// What reaches the loop from each kind of waitable, each changed by a task that runs
// while the loop sleeps.
struct KindCase {
    const char* name;
    void (*prepare)(VexoEventLoop* loop);
    const char* trace;
};

// A global so that the captureless callbacks can stop the loop they were dispatched by.
VexoEventLoop* kind_loop;

// In every case the changing task has priority 1, below the owner, so it runs only while the loop
// sleeps. The callbacks stop the loop themselves, so no idle stopper is used.
const KindCase kKindCases[] = {
    {"room in a full queue (Out), made by another thread",
     [](VexoEventLoop* loop) {
         static VexoMessageQueue* queue;
         // The single slot is filled at once, so Out is not ready until the taker removes the
         // message.
         queue = vexo_message_queue_alloc(1, sizeof(uint32_t));
         uint32_t message = 1;
         EXPECT_EQ(vexo_message_queue_put(queue, &message, 0), VexoStatusOk);
         vexo_event_loop_subscribe_message_queue(
             loop, queue, VexoEventLoopEventOut,
             [](VexoEventLoopObject* object, void*) {
                 trace("room:" + std::to_string(vexo_message_queue_get_space(static_cast<VexoMessageQueue*>(object))));
                 vexo_event_loop_stop(kind_loop);
             },
             nullptr);
         // The taker's "get" comes before the callback's "room:1", which shows the loop was woken
         // by the space the get freed.
         spawn("taker", 1, [] {
             uint32_t message = 0;
             trace("get");
             EXPECT_EQ(vexo_message_queue_get(queue, &message, 0), VexoStatusOk);
         });
     },
     "get,room:1"},
    {"a semaphore released by an interrupt (In)",
     [](VexoEventLoop* loop) {
         static VexoSemaphore* semaphore;
         semaphore = vexo_semaphore_alloc(1, 0);
         vexo_event_loop_subscribe_semaphore(
             loop, semaphore, VexoEventLoopEventIn,
             [](VexoEventLoopObject* object, void*) {
                 EXPECT_EQ(vexo_semaphore_acquire(static_cast<VexoSemaphore*>(object), 0), VexoStatusOk);
                 trace("acquired");
                 vexo_event_loop_stop(kind_loop);
             },
             nullptr);
         spawn("releaser", 1, [] {
             in_interrupt([] {
                 trace("release");
                 EXPECT_EQ(vexo_semaphore_release(semaphore), VexoStatusOk);
             });
         });
     },
     "release,acquired"},
    {"a stream buffer reaching its trigger level (In)",
     [](VexoEventLoop* loop) {
         static VexoStreamBuffer* stream;
         // The callback must not run after the first 2-byte send. If the loop had woken then, the
         // higher-priority owner would have traced a read before "sent 2".
         stream = vexo_stream_buffer_alloc(16, 4);
         vexo_event_loop_subscribe_stream_buffer(
             loop, stream, VexoEventLoopEventIn,
             [](VexoEventLoopObject* object, void*) {
                 char data[16];
                 trace("read:" + std::to_string(vexo_stream_buffer_receive(static_cast<VexoStreamBuffer*>(object),
                                                                            data, sizeof data, 0)));
                 vexo_event_loop_stop(kind_loop);
             },
             nullptr);
         spawn("writer", 1, [] {
             // The second send brings the buffer to 4 bytes, and only then does the owner wake and
             // read all 4.
             EXPECT_EQ(vexo_stream_buffer_send(stream, "ab", 2, 0), 2u);
             trace("sent 2");
             EXPECT_EQ(vexo_stream_buffer_send(stream, "cd", 2, 0), 2u);
         });
     },
     "sent 2,read:4"},
};

TEST(EventLoopDispatch, EachKindOfWaitableWakesTheLoopThroughItsLink) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        static const KindCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            kind_loop = vexo_event_loop_alloc();
            current->prepare(kind_loop);
            // No idle stopper is spawned here, so each callback has to stop the loop or this run
            // would not return.
            vexo_event_loop_run(kind_loop);
            EXPECT_EQ(trace_joined(), current->trace);
        }));
    }
}

// ---------------------------------------------------------------------------------
// One-shot subscriptions and unsubscribing.

struct OnceCase {
    const char* name;
    VexoEventLoopEvent event;
    bool ready_before;  // messages put before subscribing, else after
};

// The level case puts its messages before subscribing, because readiness at subscribe is enough to
// queue it. The edge case puts them after, because it needs a notification.
const OnceCase kOnceCases[] = {
    {"level", VexoEventLoopEventIn | VexoEventLoopEventFlagOnce, true},
    {"edge", VexoEventLoopEventIn | VexoEventLoopEventFlagOnce | VexoEventLoopEventFlagEdge, false},
};

TEST(EventLoopOnce, AOneShotSubscriptionRunsOnceAndIsRemoved) {
    for (const OnceCase& c : kOnceCases) {
        SCOPED_TRACE(c.name);
        static const OnceCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            VexoEventLoop* loop = vexo_event_loop_alloc();
            // Three messages, so a second call would still find something to take.
            VexoMessageQueue* queue = queue_with(current->ready_before ? 3 : 0);
            vexo_event_loop_subscribe_message_queue(loop, queue, current->event, take_one, text("once"));
            if (!current->ready_before) {
                for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(vexo_message_queue_put(queue, &i, 0), VexoStatusOk);
            }
            run_until_idle(loop);
            // After its single call the subscription is gone, even though two messages remained.
            EXPECT_FALSE(vexo_event_loop_is_subscribed(loop, queue));

            uint32_t message = 3;
            EXPECT_EQ(vexo_message_queue_put(queue, &message, 0), VexoStatusOk);
            run_until_idle(loop);
            EXPECT_EQ(trace_joined(), "once");
            // 3 messages plus 1 put, minus the one taken, leaves 3 in the queue.
            EXPECT_EQ(vexo_message_queue_get_count(queue), 3u);
            vexo_message_queue_free(queue);  // its link is clear
            vexo_event_loop_free(loop);
        }));
    }
}

TEST(EventLoopOnce, ALevelOneShotWhoseObjectIsNoLongerReadyIsRemovedWithoutItsCallback) {
    EXPECT_SIM_OK(simtest::run([] {
        // The probe is ready at subscribe, so it is queued; then it turns not ready before the
        // loop runs.
        static Probe probe = {{}, "P", true};
        VexoEventLoop* loop = vexo_event_loop_alloc();
        vexo_event_loop_object_subscribe(loop, &probe, &kProbeContract,
                                         VexoEventLoopEventIn | VexoEventLoopEventFlagOnce,
                                         [](VexoEventLoopObject*, void*) { trace("callback"); }, nullptr);
        probe.ready = false;
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "P:in,P:in");  // at subscribe, then when processed
        EXPECT_FALSE(vexo_event_loop_is_subscribed(loop, &probe));
        // Removing the one-shot subscription also clears the loop's item from the probe's In slot.
        EXPECT_EQ(probe.link.item_in, nullptr);
        vexo_event_loop_free(loop);
    }));
}

// A callback that unsubscribes its own object finishes; the loop does not ask the object
// again, and a notification that races with it reaches nobody.
TEST(EventLoopUnsubscribe, ACallbackThatUnsubscribesItsObjectIsNotFollowedByAnotherQuestion) {
    struct Case {
        const char* name;
        bool unsubscribe;
        const char* trace;
    };
    // Keeping the subscription: the first P:in is the question at subscribe; after the
    // notification the loop asks, calls the callback, and asks again, now getting false.
    // Unsubscribing: that last question never comes.
    static const Case kCases[] = {
        {"keeps its subscription", false, "P:in,subscribed,P:in,callback,P:in"},
        {"unsubscribes", true, "P:in,subscribed,P:in,callback,unsubscribed,notified"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            static Probe probe = {{}, "P", false};
            static VexoEventLoop* loop;
            loop = vexo_event_loop_alloc();
            vexo_event_loop_object_subscribe(loop, &probe, &kProbeContract, VexoEventLoopEventIn,
                                             [](VexoEventLoopObject* object, void*) {
                                                 trace("callback");
                                                 if (current->unsubscribe) {
                                                     vexo_event_loop_unsubscribe(loop, object);
                                                     trace("unsubscribed");
                                                     in_interrupt([] {
                                                         // The notification comes from an interrupt right
                                                         // after the unsubscribe. "notified" being traced
                                                         // shows the call returned without a stop even though
                                                         // the item is gone.
                                                         vexo_event_loop_link_notify(&probe.link, VexoEventLoopEventIn);
                                                         trace("notified");
                                                     });
                                                 } else {
                                                     probe.ready = false;
                                                 }
                                             },
                                             nullptr);
            trace("subscribed");
            probe.ready = true;
            // The probe is ready only now, so this notification, not the subscribe, is what queues
            // the item.
            vexo_event_loop_link_notify(&probe.link, VexoEventLoopEventIn);
            run_until_idle(loop);
            EXPECT_EQ(trace_joined(), current->trace);
            EXPECT_EQ(vexo_event_loop_is_subscribed(loop, &probe), !current->unsubscribe);
        }));
    }
}

TEST(EventLoopUnsubscribe, UnsubscribingAQueuedObjectTakesItOutOfTheWaitingList) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* b;
        static VexoEventLoop* loop;
        loop = vexo_event_loop_alloc();
        VexoMessageQueue* a = queue_with(1);
        b = queue_with(1);
        vexo_event_loop_subscribe_message_queue(
            loop, a, VexoEventLoopEventIn,
            [](VexoEventLoopObject* object, void* context) {
                take_one(object, context);
                // B was queued behind A, and the unsubscribe takes it out of the waiting list, so
                // B's callback never runs in this pass.
                vexo_event_loop_unsubscribe(loop, b);
            },
            text("A"));
        vexo_event_loop_subscribe_message_queue(loop, b, VexoEventLoopEventIn, take_one, text("B"));
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "A");
        // B keeps its one message, which confirms its callback was skipped and not just empty.
        EXPECT_EQ(vexo_message_queue_get_count(b), 1u);
        vexo_event_loop_unsubscribe(loop, a);
        vexo_event_loop_free(loop);  // nothing queued any more
        vexo_message_queue_free(a);
        vexo_message_queue_free(b);
    }));
}

// ---------------------------------------------------------------------------------
// Pending callbacks and custom events.

TEST(EventLoopPending, PendedCallbacksDrainInOnePassIncludingThosePendedMeanwhile) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventLoop* loop;
        loop = vexo_event_loop_alloc();
        vexo_event_loop_pend_callback(
            loop,
            [](void*) {
                trace("A");
                // C is pended while the pending callbacks are being drained, and it still runs in
                // the same pass, after B and before the custom handler.
                vexo_event_loop_pend_callback(loop, trace_pending, text("C"));
            },
            nullptr);
        vexo_event_loop_pend_callback(loop, trace_pending, text("B"));
        // The custom events come after the pending callbacks on the same pass.
        vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("custom"));
        vexo_event_loop_set_custom_event(loop, 0x2);
        run_until_idle(loop);
        EXPECT_EQ(trace_joined(), "A,B,C,custom:0x2");
        vexo_event_loop_free(loop);
    }));
}

TEST(EventLoopPending, CallbacksStillPendingAtFreeAreDroppedUncalled) {
    EXPECT_SIM_OK(simtest::run([] {
        // The heap is measured before the loop exists, so the final check covers the loop and both
        // pending callbacks.
        const size_t free_before = memmgr_get_free_heap();
        VexoEventLoop* loop = vexo_event_loop_alloc();
        vexo_event_loop_pend_callback(loop, trace_pending, text("never"));
        vexo_event_loop_pend_callback(loop, trace_pending, text("never"));
        vexo_event_loop_stop(loop);
        vexo_event_loop_run(loop);  // the stop wins over the pending bit of the same wake
        // Free drops both pending callbacks uncalled, and the heap returns to its starting value.
        vexo_event_loop_free(loop);
        EXPECT_EQ(trace_joined(), "");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    }));
}

struct CustomCase {
    const char* name;
    void (*scenario)(VexoEventLoop* loop);
    const char* trace;
};

// Interrupt bits 0x1 and 0x4 raised before the wake merge into one call with 0x5. Bits raised with
// no handler wait for one. Bits raised with interrupts masked still arrive. Raising 0 still calls
// the handler. A replaced handler gets nothing and the new one gets the bits. Bits raised by the
// handler itself come in a separate later call.
const CustomCase kCustomCases[] = {
    {"bits raised by interrupts before the wake come in one call",
     [](VexoEventLoop* loop) {
         static VexoEventLoop* target;
         target = loop;
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("h"));
         in_interrupt([] {
             vexo_event_loop_set_custom_event(target, 0x1);
             vexo_event_loop_set_custom_event(target, 0x4);
         });
         run_until_idle(loop);
     },
     "h:0x5"},
    {"bits raised before a handler exists wait for it",
     [](VexoEventLoop* loop) {
         vexo_event_loop_set_custom_event(loop, 0x2);
         run_until_idle(loop);
         trace("installing");
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("h"));
         run_until_idle(loop);
     },
     "installing,h:0x2"},
    {"bits raised by a thread with interrupts masked",
     [](VexoEventLoop* loop) {
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("h"));
         __disable_irq();
         vexo_event_loop_set_custom_event(loop, 0x3);
         __enable_irq();
         run_until_idle(loop);
     },
     "h:0x3"},
    {"no bits still call the handler",
     [](VexoEventLoop* loop) {
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("h"));
         vexo_event_loop_set_custom_event(loop, 0);
         run_until_idle(loop);
     },
     "h:0x0"},
    {"a replaced handler is not called",
     [](VexoEventLoop* loop) {
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("old"));
         vexo_event_loop_set_custom_event(loop, 0x8);
         vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("new"));
         run_until_idle(loop);
     },
     "new:0x8"},
    {"bits raised by the handler come on the next pass",
     [](VexoEventLoop* loop) {
         static VexoEventLoop* target;
         target = loop;
         vexo_event_loop_set_custom_event_callback(
             loop,
             [](uint32_t events, void*) {
                 trace_custom(events, text("h"));
                 // The guard raises 0x10 only on the first call, so the second call does not keep
                 // the loop busy forever.
                 if (events == 0x1) vexo_event_loop_set_custom_event(target, 0x10);
             },
             nullptr);
         vexo_event_loop_set_custom_event(loop, 0x1);
         run_until_idle(loop);
     },
     "h:0x1,h:0x10"},
};

// Each case gets a fresh loop and is compared against its own expected trace.
TEST(EventLoopCustom, TheHandlerGetsEveryBitRaisedSinceItLastRan) {
    for (const CustomCase& c : kCustomCases) {
        SCOPED_TRACE(c.name);
        static const CustomCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            VexoEventLoop* loop = vexo_event_loop_alloc();
            current->scenario(loop);
            EXPECT_EQ(trace_joined(), current->trace);
            vexo_event_loop_free(loop);
        }));
    }
}

// ---------------------------------------------------------------------------------
// Stop, the thread's signal callback, run again, free.

struct StopCase {
    const char* name;
    void (*arrange)(VexoEventLoop* loop);
    uint32_t ticks;  // until run returns
    const char* trace;
};

// A global so that the captureless stop lambdas, run from other tasks, interrupts or pending
// callbacks, can reach the loop.
VexoEventLoop* stop_target;

// The stopper at priority 20 preempts the owner after 25 ticks. The interrupter at priority 1 runs
// while the owner sleeps and raises the interrupt after 40 ticks. A stop made before run ends it
// at once. A stop from a pending callback still lets "after" run in the same pass.
const StopCase kStopCases[] = {
    {"another thread",
     [](VexoEventLoop*) {
         spawn("stopper", 20, [] {
             vTaskDelay(25);
             vexo_event_loop_stop(stop_target);
         });
     },
     25, ""},
    {"an interrupt",
     [](VexoEventLoop*) {
         spawn("interrupter", 1, [] {
             vTaskDelay(40);
             in_interrupt([] { vexo_event_loop_stop(stop_target); });
         });
     },
     40, ""},
    {"before run", [](VexoEventLoop* loop) { vexo_event_loop_stop(loop); }, 0, ""},
    // The pass goes on; run returns at the next wake.
    {"its own pending callback",
     [](VexoEventLoop* loop) {
         vexo_event_loop_pend_callback(
             loop,
             [](void*) {
                 trace("stopping");
                 vexo_event_loop_stop(stop_target);
             },
             nullptr);
         vexo_event_loop_pend_callback(loop, trace_pending, text("after"));
     },
     0, "stopping,after"},
};

TEST(EventLoopStop, RunReturnsAtTheNextWakeAfterAStopFromAnyContext) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        static const StopCase* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            stop_target = vexo_event_loop_alloc();
            current->arrange(stop_target);
            // The tick count checks that run returned at the wake the stop caused, and not at some
            // later timeout.
            const uint32_t start = vexo_get_tick();
            vexo_event_loop_run(stop_target);
            EXPECT_EQ(vexo_get_tick() - start, current->ticks);
            // Whatever the context of the stop, the loop is left in the Stopped state.
            EXPECT_EQ(stop_target->state, VexoEventLoopStateStopped);
            EXPECT_EQ(trace_joined(), current->trace);
            vexo_event_loop_free(stop_target);
        }));
    }
}

// A notifier of lower priority than the owner: the owner wakes inside the notification,
// returns from its run and frees the loop before the notifier goes on. The loop's block,
// taken again at once by the next allocation, is never written by the notifier.
TEST(EventLoopStop, AnOwnerThatFreesItsLoopAtOnceFindsItUntouchedByTheNotifier) {
    struct Case {
        const char* name;
        void (*notify)(VexoEventLoop* loop);
    };
    static const Case kCases[] = {
        {"stop", [](VexoEventLoop* loop) { vexo_event_loop_stop(loop); }},
        {"custom event whose handler stops the loop",
         [](VexoEventLoop* loop) { vexo_event_loop_set_custom_event(loop, 0x1); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run([] {
            VexoEventLoop* loop = vexo_event_loop_alloc();
            vexo_event_loop_set_custom_event_callback(
                loop, [](uint32_t, void* context) { vexo_event_loop_stop(static_cast<VexoEventLoop*>(context)); },
                loop);
            // At priority 1 the notifier runs only once the owner blocks in run. Its notification
            // wakes the higher-priority owner, which returns and frees the loop before the
            // notifier reaches its trace.
            spawn("notifier", 1, [loop] {
                current->notify(loop);
                trace("notifier returned");
            });
            vexo_event_loop_run(loop);
            trace("run returned");
            vexo_event_loop_free(loop);
            // volatile keeps each byte read below from being optimised away. The equality check
            // confirms the allocator handed back the loop's own block.
            auto* reused = static_cast<volatile uint8_t*>(malloc(sizeof(VexoEventLoop)));
            EXPECT_EQ(static_cast<void*>(const_cast<uint8_t*>(reused)), static_cast<void*>(loop));
            // Sleeping lets the lower-priority notifier finish whatever it still does after its
            // notification.
            vexo_delay_ms(10);  // the notifier goes on
            EXPECT_EQ(trace_joined(), "run returned,notifier returned");
            // Every byte of the reused block has to read zero after the notifier has gone on. A
            // notifier still touching the loop after the owner woke would show up here.
            size_t changed = 0;
            for (size_t i = 0; i < sizeof(VexoEventLoop); ++i) changed += reused[i] != 0;
            EXPECT_EQ(changed, 0u);
            free(const_cast<uint8_t*>(reused));
        }));
    }
}

// A stop that comes with an Event bit leaves the item queued: free refuses the loop
// (see the misuse table) until the object is unsubscribed, and a second run serves it.
TEST(EventLoopStop, WorkLeftByAStopIsServedByTheNextRun) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoEventLoop* loop;
        loop = vexo_event_loop_alloc();
        VexoMessageQueue* queue = queue_with(1);
        vexo_event_loop_subscribe_message_queue(loop, queue, VexoEventLoopEventIn, take_one, text("item"));
        vexo_event_loop_pend_callback(loop, trace_pending, text("pending"));
        vexo_event_loop_set_custom_event_callback(loop, trace_custom, text("custom"));
        vexo_event_loop_set_custom_event(loop, 0x1);
        // The stop is raised together with an item, a pending callback and a custom event. The run
        // that follows handles only the stop.
        vexo_event_loop_stop(loop);
        vexo_event_loop_run(loop);
        EXPECT_EQ(trace_joined(), "");
        EXPECT_EQ(vexo_message_queue_get_count(queue), 1u);

        run_until_idle(loop);
        // The second run serves everything in pass order: the item, then the pending callback,
        // then the custom events.
        EXPECT_EQ(trace_joined(), "item,pending,custom:0x1");
        vexo_event_loop_unsubscribe(loop, queue);
        vexo_event_loop_free(loop);
    }));
}

TEST(EventLoopStop, UnsubscribingAnItemLeftQueuedLetsTheLoopBeFreed) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        VexoMessageQueue* queue = queue_with(1);
        vexo_event_loop_subscribe_message_queue(loop, queue, VexoEventLoopEventIn, take_one, text("item"));
        vexo_event_loop_stop(loop);
        vexo_event_loop_run(loop);
        // Unsubscribing removes the item the stop left queued, which is what lets free go through.
        vexo_event_loop_unsubscribe(loop, queue);
        vexo_event_loop_free(loop);
        vexo_message_queue_free(queue);
        EXPECT_EQ(trace_joined(), "");
    }));
}

TEST(EventLoopSignal, TheLoopHandlesItsThreadsExitSignalWhileItIsTheOnlyHandler) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoThread* self;
        self = vexo_thread_get_current();
        ASSERT_EQ(vexo_thread_get_signal_callback(self), nullptr);

        VexoEventLoop* loop = vexo_event_loop_alloc();
        // Alloc installs the loop's own signal callback, with the loop as its context, when the
        // thread had none.
        EXPECT_EQ(vexo_thread_get_signal_callback(self), vexo_event_loop_signal_callback);
        EXPECT_EQ(self->signal_context, loop);
        // Signal 1 is not handled; the callback returns false for it.
        EXPECT_FALSE(vexo_event_loop_signal_callback(1, nullptr, loop));
        spawn("signaller", 20, [] {
            vTaskDelay(10);
            // Signal 0 is handled, and run returning after exactly 10 ticks shows that it ends the
            // run.
            trace(self->signal_callback(0, nullptr, self->signal_context) ? "handled" : "ignored");
        });
        const uint32_t start = vexo_get_tick();
        vexo_event_loop_run(loop);
        EXPECT_EQ(vexo_get_tick() - start, 10u);
        EXPECT_EQ(trace_joined(), "handled");
        vexo_event_loop_free(loop);
        EXPECT_EQ(vexo_thread_get_signal_callback(self), nullptr);

        // A handler of the thread's own stays.
        VexoThreadSignalCallback own = [](uint32_t, void*, void*) { return false; };
        // With a handler already on the thread, alloc leaves it alone, and free does not remove it
        // either.
        vexo_thread_set_signal_callback(self, own, nullptr);
        loop = vexo_event_loop_alloc();
        EXPECT_EQ(vexo_thread_get_signal_callback(self), own);
        vexo_event_loop_free(loop);
        EXPECT_EQ(vexo_thread_get_signal_callback(self), own);
    }));
}

// Bits raised after run returned are reported at free, in one debug line; those of the
// wake that stopped the loop were cleared by it.
TEST(EventLoopFree, BitsLeftInTheSlotAreReportedInOneDebugLine) {
    struct Case {
        const char* name;
        bool raise_after_run;
        const char* line;
    };
    // The first pattern must match one whole debug line: a tick number, the colour codes, the tag
    // and the unprocessed value. "^$" matches the empty capture, so the second case also passes
    // when nothing was logged.
    static const Case kCases[] = {
        {"a custom event after run returned", true,
         "^[0-9]+ \x1b\\[0;34m\\[D\\]\\[VexoEventLoop\\] \x1b\\[0mSome events were not processed: 0x10\r\n$"},
        {"bits that came with the stop", false, "^$"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static const Case* current;
        current = &c;
        simtest::Outcome outcome = simtest::run([] {
            vexo_log_set_level(VexoLogLevelDebug);
            simtest::capture_log();
            VexoEventLoop* loop = vexo_event_loop_alloc();
            if (!current->raise_after_run) vexo_event_loop_set_custom_event(loop, 0x1);
            vexo_event_loop_stop(loop);
            vexo_event_loop_run(loop);
            if (current->raise_after_run) vexo_event_loop_set_custom_event(loop, 0x1);
            vexo_event_loop_free(loop);
        });
        EXPECT_SIM_OK(outcome);
        // The capture is printed on failure, so a mismatching line can be seen in full.
        EXPECT_TRUE(std::regex_search(outcome.capture, std::regex(current->line))) << outcome.capture;
    }
}

// ---------------------------------------------------------------------------------
// Misuse.

struct Misuse {
    const char* name;
    void (*body)();
    const char* message;
};

// No-op callbacks, used where a case only needs a non-null function of the right type.
void nothing(VexoEventLoopObject*, void*) {}
void nothing_pending(void*) {}
void nothing_custom(uint32_t, void*) {}

// Runs `body` at once on a task of higher priority than "Init".
void on_other_task(void (*body)()) {
    // Kept in a static because the spawned lambda captures nothing. Priority 20 runs the body
    // before "Init" goes on.
    static void (*run_body)();
    run_body = body;
    spawn("other", 20, [] { run_body(); });
}

VexoEventLoop* misuse_loop;
VexoMessageQueue* misuse_queue;

// Each case allocates its loop and queue afresh into the globals, so the captureless lambdas below
// can use them.
void with_loop_and_queue() {
    misuse_loop = vexo_event_loop_alloc();
    misuse_queue = vexo_message_queue_alloc(4, sizeof(uint32_t));
}

// The expected message tells which kind of check stops each misuse. Null loops, objects and
// callbacks, a wrong thread, a wrong loop, duplicates, or freeing while queued or running halt
// with "vexo_check failed". A missing contract, an item without an owner and a signal callback
// without its loop halt with "vexo_assert failed". A subscription with no direction or with both
// directions halts with "Fatal Error".
const Misuse kMisuses[] = {
    {"alloc on a task that is not a thread", [] { on_other_task([] { vexo_event_loop_alloc(); }); },
     "vexo_check failed"},
    {"free of no loop", [] { vexo_event_loop_free(nullptr); }, "vexo_check failed"},
    {"run of no loop", [] { vexo_event_loop_run(nullptr); }, "vexo_check failed"},
    {"stop of no loop", [] { vexo_event_loop_stop(nullptr); }, "vexo_check failed"},
    {"subscribe to no loop",
     [] { vexo_event_loop_subscribe_message_queue(nullptr, queue_with(0), VexoEventLoopEventIn, nothing, nullptr); },
     "vexo_check failed"},
    {"unsubscribe from no loop", [] { vexo_event_loop_unsubscribe(nullptr, queue_with(0)); }, "vexo_check failed"},
    {"is_subscribed of no loop", [] { vexo_event_loop_is_subscribed(nullptr, queue_with(0)); }, "vexo_check failed"},
    {"pend on no loop", [] { vexo_event_loop_pend_callback(nullptr, nothing_pending, nullptr); }, "vexo_check failed"},
    {"custom handler of no loop", [] { vexo_event_loop_set_custom_event_callback(nullptr, nothing_custom, nullptr); },
     "vexo_check failed"},
    {"custom event of no loop", [] { vexo_event_loop_set_custom_event(nullptr, 1); }, "vexo_check failed"},
    {"subscribe no object",
     [] {
         with_loop_and_queue();
         vexo_event_loop_object_subscribe(misuse_loop, nullptr, &vexo_message_queue_event_loop_contract,
                                          VexoEventLoopEventIn, nothing, nullptr);
     },
     "vexo_check failed"},
    {"subscribe without a contract",
     [] {
         with_loop_and_queue();
         vexo_event_loop_object_subscribe(misuse_loop, misuse_queue, nullptr, VexoEventLoopEventIn, nothing, nullptr);
     },
     "vexo_assert failed"},
    {"subscribe without a callback",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nullptr, nullptr);
     },
     "vexo_check failed"},
    {"subscribe twice",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventOut, nothing, nullptr);
     },
     "vexo_check failed"},
    {"subscribe a direction another loop holds",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
         VexoEventLoop* other = vexo_event_loop_alloc();
         vexo_event_loop_subscribe_message_queue(other, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
     },
     "vexo_check failed"},
    {"subscribe with no direction",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventFlagEdge, nothing,
                                                 nullptr);
     },
     "Fatal Error"},
    {"subscribe with both directions",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventMask, nothing, nullptr);
     },
     "Fatal Error"},
    {"unsubscribe an object not subscribed",
     [] {
         with_loop_and_queue();
         vexo_event_loop_unsubscribe(misuse_loop, misuse_queue);
     },
     "vexo_check failed"},
    {"unsubscribe from the loop that did not subscribe it",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
         vexo_event_loop_unsubscribe(vexo_event_loop_alloc(), misuse_queue);
     },
     "vexo_check failed"},
    {"pend no callback",
     [] {
         with_loop_and_queue();
         vexo_event_loop_pend_callback(misuse_loop, nullptr, nullptr);
     },
     "vexo_check failed"},
    {"install no custom handler",
     [] {
         with_loop_and_queue();
         vexo_event_loop_set_custom_event_callback(misuse_loop, nullptr, nullptr);
     },
     "vexo_check failed"},
    {"subscribe from another thread",
     [] {
         with_loop_and_queue();
         on_other_task([] {
             vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing,
                                                     nullptr);
         });
     },
     "vexo_check failed"},
    {"run from another thread",
     [] {
         with_loop_and_queue();
         on_other_task([] { vexo_event_loop_run(misuse_loop); });
     },
     "vexo_check failed"},
    {"pend from another thread",
     [] {
         with_loop_and_queue();
         on_other_task([] { vexo_event_loop_pend_callback(misuse_loop, nothing_pending, nullptr); });
     },
     "vexo_check failed"},
    {"free from another thread",
     [] {
         with_loop_and_queue();
         on_other_task([] { vexo_event_loop_free(misuse_loop); });
     },
     "vexo_check failed"},
    {"pend from an interrupt of the owner",
     [] {
         with_loop_and_queue();
         in_interrupt([] { vexo_event_loop_pend_callback(misuse_loop, nothing_pending, nullptr); });
     },
     "vexo_check failed"},
    {"free the running loop",
     [] {
         with_loop_and_queue();
         vexo_event_loop_pend_callback(misuse_loop, [](void*) { vexo_event_loop_free(misuse_loop); }, nullptr);
         vexo_event_loop_run(misuse_loop);
     },
     "vexo_check failed"},
    {"free with an item left queued by a stop",
     [] {
         with_loop_and_queue();
         uint32_t message = 1;
         (void)vexo_message_queue_put(misuse_queue, &message, 0);
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
         vexo_event_loop_stop(misuse_loop);
         vexo_event_loop_run(misuse_loop);
         vexo_event_loop_free(misuse_loop);
     },
     "vexo_check failed"},
    {"free with an object still subscribed",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventIn, nothing, nullptr);
         vexo_event_loop_free(misuse_loop);
     },
     "vexo_check failed"},
    {"free a subscribed queue",
     [] {
         with_loop_and_queue();
         vexo_event_loop_subscribe_message_queue(misuse_loop, misuse_queue, VexoEventLoopEventOut, nothing, nullptr);
         vexo_message_queue_free(misuse_queue);
     },
     "vexo_check failed"},
    {"notify an item without owner",
     [] {
         static VexoEventLoopItem orphan = {};
         VexoEventLoopLink link = {&orphan, nullptr};
         vexo_event_loop_link_notify(&link, VexoEventLoopEventIn);
     },
     "vexo_assert failed"},
    {"signal callback without its loop", [] { vexo_event_loop_signal_callback(0, nullptr, nullptr); },
     "vexo_assert failed"},
};

// Each misuse body runs in its own simulation, and the halt message is checked per case.
TEST(EventLoopMisuse, Stops) {
    for (const Misuse& c : kMisuses) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
