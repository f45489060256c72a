// Message queues: order and copies, full and empty results, interrupts and masked
// threads, reset, the event-loop contract, the link notifications and the stops.
#include <string.h>

#include <string>

#include "core/kernel.h"
#include "core/message_queue.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
using synctest::notified;

// An interrupt's put wakes a reader blocked forever. The queue and `next` are static so the
// capture-free lambdas can reach them; priority 20 lets the reader run as soon as it is woken.
TEST(MessageQueueInterrupts, AQueueFilledByAnInterruptWakesItsReader) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(4, sizeof(uint32_t));
        spawn("reader", 20, [] {
            for (int i = 0; i < 3; ++i) {
                uint32_t value = 0;
                EXPECT_EQ(vexo_message_queue_get(queue, &value, VexoWaitForever), VexoStatusOk);
                trace("got" + std::to_string(value) + "@" + std::to_string(vexo_get_tick()));
            }
        });
        const uint32_t start = vexo_get_tick();
        for (uint32_t i = 1; i <= 3; ++i) {
            // Each round waits 3 ticks before the interrupt, so puts land at start+3, +6 and +9.
            vexo_delay_tick(3);
            static uint32_t next;
            next = i;
            synctest::in_interrupt([] {
                // An interrupt must pass timeout 0; any other value is refused with
                // VexoStatusErrorParameter.
                EXPECT_EQ(vexo_message_queue_put(queue, &next, 0), VexoStatusOk);
                trace("put" + std::to_string(next));
            });
        }
        // Each put is traced before its get, at the same tick: the woken reader runs only after
        // the interrupt returns, and before the main thread resumes.
        EXPECT_EQ(trace_joined(), "put1,got1@" + std::to_string(start + 3) + ",put2,got2@" +
                                      std::to_string(start + 6) + ",put3,got3@" + std::to_string(start + 9));
        vexo_message_queue_free(queue);
    }));
}

TEST(MessageQueueResults, FirstInFirstOutByValueWithFullAndEmptyResults) {
    EXPECT_SIM_OK(simtest::run([] {
        // Two slots of three bytes each; the messages are raw bytes, not terminated strings.
        VexoMessageQueue* queue = vexo_message_queue_alloc(2, 3);
        char message[3] = {'a', 'b', 'c'};
        EXPECT_EQ(vexo_message_queue_put(queue, message, 0), VexoStatusOk);
        message[0] = 'x';  // the queue holds a copy
        EXPECT_EQ(vexo_message_queue_put(queue, message, 0), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vexo_message_queue_get_space(queue), 0u);

        // The queue is full: with timeout 0 the put fails at once, and with 5 it waits exactly 5
        // ticks before giving up.
        EXPECT_EQ(vexo_message_queue_put(queue, message, 0), VexoStatusErrorResource);
        uint32_t start = vexo_get_tick();
        EXPECT_EQ(vexo_message_queue_put(queue, message, 5), VexoStatusErrorTimeout);
        EXPECT_EQ(vexo_get_tick() - start, 5u);

        char out[3] = {};
        // Gets return messages in put order. The second one shows the 'x' written after the first
        // put, so each put copied the bytes at the moment of its call.
        EXPECT_EQ(vexo_message_queue_get(queue, out, 0), VexoStatusOk);
        EXPECT_EQ(std::string(out, 3), "abc");
        EXPECT_EQ(vexo_message_queue_get(queue, out, 0), VexoStatusOk);
        EXPECT_EQ(std::string(out, 3), "xbc");

        char untouched[3] = {'u', 'u', 'u'};
        EXPECT_EQ(vexo_message_queue_get(queue, untouched, 0), VexoStatusErrorResource);
        start = vexo_get_tick();
        EXPECT_EQ(vexo_message_queue_get(queue, untouched, 4), VexoStatusErrorTimeout);
        EXPECT_EQ(vexo_get_tick() - start, 4u);
        // Failed gets leave the caller's buffer as it was.
        EXPECT_EQ(std::string(untouched, 3), "uuu");
        EXPECT_EQ(vexo_message_queue_get_count(queue), 0u);
        EXPECT_EQ(vexo_message_queue_get_space(queue), 2u);

        EXPECT_EQ(vexo_message_queue_put(queue, nullptr, 0), VexoStatusErrorParameter);
        EXPECT_EQ(vexo_message_queue_get(queue, nullptr, 0), VexoStatusErrorParameter);
        vexo_message_queue_free(queue);
    }));
}

// A writer blocked on a full one-slot queue gets in as soon as the main thread frees the slot.
TEST(MessageQueueResults, AWaitingWriterGetsTheSlotAGetFrees) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t value = 1;
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        // Priority 20 makes the writer run at once, find the queue full and block forever.
        spawn("writer", 20, [] {
            const uint32_t two = 2;
            const uint32_t start = vexo_get_tick();
            EXPECT_EQ(vexo_message_queue_put(queue, &two, VexoWaitForever), VexoStatusOk);
            trace("put after " + std::to_string(vexo_get_tick() - start));
        });
        vexo_delay_tick(7);
        EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(value, 1u);
        // The get at tick 7 woke the writer, which put 2 before the main thread went on. So this
        // zero-timeout get already finds it, and the writer's trace shows it waited the full 7
        // ticks.
        EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(value, 2u);
        EXPECT_EQ(trace_joined(), "put after 7");
        vexo_message_queue_free(queue);
    }));
}

// In an interrupt and in a masked thread only the forms that do not wait are allowed.
TEST(MessageQueueInterrupts, InterruptAndMaskedResults) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(2, sizeof(uint16_t));
        // The same sequence runs in an interrupt and in a masked thread. Both take the non-waiting
        // branch of put and get, so the results match.
        for (auto context : {synctest::in_interrupt, synctest::masked}) {
            context([] {
                uint16_t value = 7;
                // The queue is empty at the start of both rounds, because each round ends by
                // draining both of its messages.
                EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusErrorResource);
                EXPECT_EQ(vexo_message_queue_put(queue, &value, 1), VexoStatusErrorParameter);
                EXPECT_EQ(vexo_message_queue_put(queue, &value, VexoWaitForever), VexoStatusErrorParameter);
                EXPECT_EQ(vexo_message_queue_put(queue, nullptr, 0), VexoStatusErrorParameter);
                EXPECT_EQ(vexo_message_queue_get_count(queue), 0u);  // nothing was queued
                EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
                value = 8;
                EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
                EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusErrorResource);
                EXPECT_EQ(vexo_message_queue_get_count(queue), 2u);
                EXPECT_EQ(vexo_message_queue_get_space(queue), 0u);
                // Reset is refused here even though the queue is full.
                EXPECT_EQ(vexo_message_queue_reset(queue), VexoStatusErrorISR);
                EXPECT_EQ(vexo_message_queue_get(queue, &value, 1), VexoStatusErrorParameter);
                EXPECT_EQ(vexo_message_queue_get(queue, nullptr, 0), VexoStatusErrorParameter);
                EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
                EXPECT_EQ(value, 7u);
                EXPECT_EQ(vexo_message_queue_get_space(queue), 1u);
                EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
                EXPECT_EQ(value, 8u);
                EXPECT_EQ(vexo_message_queue_get_space(queue), 2u);
            });
        }
        vexo_message_queue_free(queue);
    }));
}

// A thread with the scheduler suspended is a thread: it may reset.
TEST(MessageQueueResults, ResetEmptiesTheQueue) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(3, 1);
        const uint8_t value = 1;
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        // Resetting a queue that holds two messages frees all three slots.
        EXPECT_EQ(vexo_message_queue_reset(queue), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_get_count(queue), 0u);
        EXPECT_EQ(vexo_message_queue_get_space(queue), 3u);
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        // The suspended thread is neither in an interrupt nor masked, so reset proceeds.
        synctest::suspended([] { EXPECT_EQ(vexo_message_queue_reset(queue), VexoStatusOk); });
        EXPECT_EQ(vexo_message_queue_get_count(queue), 0u);
        vexo_message_queue_free(queue);
    }));
}

TEST(MessageQueueContract, TheLinkAndTheLevels) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoEventLoopContract& contract = vexo_message_queue_event_loop_contract;
        EXPECT_EQ(contract.get_link, &vexo_message_queue_event_loop_get_link);
        EXPECT_EQ(contract.get_level, &vexo_message_queue_event_loop_get_level);
        // Two slots of four bytes: empty, half full and full give the three level combinations
        // checked below.
        VexoMessageQueue* queue = vexo_message_queue_alloc(2, 4);
        EXPECT_EQ(contract.get_link(queue), &queue->event_loop_link);
        const uint32_t value = 0;
        EXPECT_FALSE(contract.get_level(queue, VexoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, VexoEventLoopEventOut));
        (void)vexo_message_queue_put(queue, &value, 0);
        EXPECT_TRUE(contract.get_level(queue, VexoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, VexoEventLoopEventOut));
        (void)vexo_message_queue_put(queue, &value, 0);
        EXPECT_TRUE(contract.get_level(queue, VexoEventLoopEventIn));
        // Full: a message is waiting but no slot is free.
        EXPECT_FALSE(contract.get_level(queue, VexoEventLoopEventOut));
        vexo_message_queue_free(queue);
    }));
}

TEST(MessageQueueLink, PutNotifiesInGetAndResetOut) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoMessageQueue* queue;
        queue = vexo_message_queue_alloc(1, sizeof(uint32_t));
        // Attaching records each notification on the link; every notified() call shows the ones
        // made since the previous call.
        synctest::attach(&queue->event_loop_link);
        static uint32_t value = 5;
        EXPECT_EQ(vexo_message_queue_reset(queue), VexoStatusOk);  // also on an empty queue
        EXPECT_EQ(notified(), "Out");
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(notified(), "In,Out");
        // Puts and gets from an interrupt or a masked thread notify exactly as they do from a
        // thread.
        for (auto context : {synctest::in_interrupt, synctest::masked}) {
            context([] {
                EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
                EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusOk);
            });
            EXPECT_EQ(notified(), "In,Out");
        }
        // Failures notify nothing.
        EXPECT_EQ(vexo_message_queue_get(queue, &value, 0), VexoStatusErrorResource);
        EXPECT_EQ(vexo_message_queue_get(queue, &value, 1), VexoStatusErrorTimeout);
        EXPECT_EQ(vexo_message_queue_put(queue, nullptr, 0), VexoStatusErrorParameter);
        // The only successful call in this group, so the only notification is In.
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusOk);
        EXPECT_EQ(notified(), "In");
        // The single slot is full now; these calls and the interrupt calls below fail and add
        // nothing.
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusErrorResource);
        EXPECT_EQ(vexo_message_queue_put(queue, &value, 1), VexoStatusErrorTimeout);
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_message_queue_put(queue, &value, 0), VexoStatusErrorResource);
            EXPECT_EQ(vexo_message_queue_reset(queue), VexoStatusErrorISR);
        });
        EXPECT_EQ(notified(), "");
        // Detach first: free halts while the link is still subscribed, as the stop cases show.
        synctest::detach(&queue->event_loop_link);
        vexo_message_queue_free(queue);
    }));
}

// One misuse: `body` runs in a fresh simulation that must halt with `message`.
struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A queue that is valid to allocate, for the cases that misuse it afterwards.
VexoMessageQueue* a_queue() { return vexo_message_queue_alloc(2, 4); }

// Size cases: 0x10000 times 0x10000 = 2^32 overflows the product; 1 times 0xFFFFFFFF fits, but
// adding the header overflows; 1024 times 1024 = 1048576 bytes fits in 32 bits but not in the
// heap. All three halt as out of memory. Level cases: get_level matches In or Out alone, so 0, the
// whole mask, or Out with the once flag reach the fatal stop.
const StopCase kStopCases[] = {
    {"no messages", [] { vexo_message_queue_alloc(0, 4); }, "vexo_check failed"},
    {"empty messages", [] { vexo_message_queue_alloc(4, 0); }, "vexo_check failed"},
    {"storage beyond 32 bits", [] { vexo_message_queue_alloc(0x10000u, 0x10000u); }, "out of memory"},
    {"block beyond 32 bits", [] { vexo_message_queue_alloc(1, 0xFFFFFFFFu); }, "out of memory"},
    {"storage beyond the heap", [] { vexo_message_queue_alloc(1024, 1024); }, "out of memory"},
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { a_queue(); }); }, "vexo_check failed"},
    {"alloc masked", [] { synctest::masked([] { a_queue(); }); }, "vexo_check failed"},
    {"free of null", [] { vexo_message_queue_free(nullptr); }, "vexo_check failed"},
    {"free in an interrupt",
     [] {
         static VexoMessageQueue* queue;
         queue = a_queue();
         synctest::in_interrupt([] { vexo_message_queue_free(queue); });
     },
     "vexo_check failed"},
    {"free masked",
     [] {
         static VexoMessageQueue* queue;
         queue = a_queue();
         synctest::masked([] { vexo_message_queue_free(queue); });
     },
     "vexo_check failed"},
    {"free subscribed for In",
     [] {
         VexoMessageQueue* queue = a_queue();
         // Subscribes only In, so item_in is set and item_out stays null; the first of free's two
         // link checks halts.
         synctest::attach(&queue->event_loop_link, true, false);
         vexo_message_queue_free(queue);
     },
     "vexo_check failed"},
    {"free subscribed for Out",
     [] {
         VexoMessageQueue* queue = a_queue();
         // Subscribes only Out, so the second link check is the one that halts.
         synctest::attach(&queue->event_loop_link, false, true);
         vexo_message_queue_free(queue);
     },
     "vexo_check failed"},
    {"put to null",
     [] {
         uint32_t value = 0;
         (void)vexo_message_queue_put(nullptr, &value, 0);
     },
     "vexo_check failed"},
    {"get from null",
     [] {
         uint32_t value = 0;
         (void)vexo_message_queue_get(nullptr, &value, 0);
     },
     "vexo_check failed"},
    {"put to null in an interrupt",
     [] {
         // Put checks for null before it tests the context, so it halts here too.
         synctest::in_interrupt([] {
             uint32_t value = 0;
             (void)vexo_message_queue_put(nullptr, &value, 0);
         });
     },
     "vexo_check failed"},
    {"count of null", [] { vexo_message_queue_get_count(nullptr); }, "vexo_check failed"},
    {"space of null", [] { vexo_message_queue_get_space(nullptr); }, "vexo_check failed"},
    {"reset of null", [] { (void)vexo_message_queue_reset(nullptr); }, "vexo_check failed"},
    {"link of null", [] { vexo_message_queue_event_loop_get_link(nullptr); }, "vexo_assert failed"},
    {"level of no direction", [] { vexo_message_queue_event_loop_get_level(a_queue(), 0); }, "Fatal Error"},
    {"level of both directions",
     [] { vexo_message_queue_event_loop_get_level(a_queue(), VexoEventLoopEventMask); }, "Fatal Error"},
    {"level with a flag",
     [] { vexo_message_queue_event_loop_get_level(a_queue(), VexoEventLoopEventOut | VexoEventLoopEventFlagOnce); },
     "Fatal Error"},
};

// SCOPED_TRACE names the failing case in the report.
TEST(MessageQueueStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
