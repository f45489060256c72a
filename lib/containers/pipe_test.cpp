// The pipe: bytes both ways, the broken state after a free and what the blocking calls
// return then, a side as a thread's standard input and output, the event-loop callbacks
// and the contract stops.
#include "containers/pipe.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "test/sim_test.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Runs `scenario` on a thread "tester" while "Init" serves as the scrubber.
void run_on_tester(void (*scenario)()) { EXPECT_SIM_OK(simtest::run_with_scrubber(scenario)); }

// A thread of ours running `body`, started at once; join and free it with finish().
VexoThread* start_thread(const char* name, void (*body)(void*), void* context) {
    // Packs the body and its context into one heap block, because the thread entry takes a single
    // pointer; the entry deletes it after the body returns, so it lives exactly as long as the
    // thread needs it.
    struct Start {
        void (*body)(void*);
        void* context;
    };
    auto* start = new Start{body, context};
    // The captureless lambda converts to the plain function pointer the thread API takes; 4096 is
    // the stack size given to each thread started this way.
    VexoThread* thread = vexo_thread_alloc_ex(name, 4096,
                                              [](void* c) -> int32_t {
                                                  auto* s = static_cast<Start*>(c);
                                                  s->body(s->context);
                                                  delete s;
                                                  return 0;
                                              },
                                              start);
    vexo_thread_start(thread);
    return thread;
}

// Joins before freeing, so the thread has ended before its record goes; the join's result is
// dropped.
void finish(VexoThread* thread) {
    (void)vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// Receives into a string sized for `length`, then shrinks it to the count pipe_receive returned,
// so a short receive on a broken pipe shows up as a shorter string, "" when nothing arrived.
std::string received(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

// Whole milliseconds, truncated: 99 999 µs reads as 99, which the exact 0 and 100 checks below
// rely on.
uint64_t elapsed_ms(uint64_t start_us) { return (simtest::now_us() - start_us) / 1000; }

TEST(PipeTransfer, BytesGoBothWaysAndTheSettingsBelongToTheReceiver) {
    EXPECT_SIM_OK(simtest::run([] {
        // Each side's settings size the buffer it receives from: Alice's {8, 1} gives Bob 8 bytes
        // of room to send, and Bob's {32, 1} gives Alice 32.
        PipeSideBundle pipe = pipe_alloc_ex({8, 1}, {32, 1});
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
        // Alice sends into Bob's 32 bytes, Bob into Alice's 8.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u);

        // Both sends fit their buffers, so they return at once with no reader running, and the
        // lengths show up as waiting on the opposite side.
        EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
        EXPECT_EQ(pipe_send(pipe.bobs_side, "hi", 2), 2u);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
        EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 2u);
        EXPECT_EQ(received(pipe.bobs_side, 5), "hello");
        EXPECT_EQ(received(pipe.alices_side, 2), "hi");
        // The first free breaks the pipe; the second also releases what both sides shared.
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

TEST(PipeTransfer, ALongSendBlocksUntilTheReaderHasDrainedIt) {
    run_on_tester([] {
        // Static, so the captureless reader lambda can reach it.
        static PipeSideBundle pipe;
        pipe = pipe_alloc(1024, 1);
        static std::string got;
        VexoThread* reader = start_thread(
            "reader", [](void*) { got = received(pipe.bobs_side, 2000); }, nullptr);
        // 2000 bytes against a 1024-byte buffer: the send can only finish after the reader has
        // taken at least 976, so it must wait; the a–z pattern exposes lost or reordered chunks.
        std::string data(2000, '\0');
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(pipe_send(pipe.alices_side, data.data(), data.size()), 2000u);
        // Joined before the comparison, because `got` is written on the reader thread.
        finish(reader);
        EXPECT_EQ(got, data);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// Two threads send on one side at once, each more than the pipe holds: the side takes one
// writer at a time, each send whole, in the order they came.
TEST(PipeTransfer, TwoWritersOnOneSideTakeTurnsEachSendWhole) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        // A 16-byte buffer against 100-byte sends makes each writer wait many times, which is
        // where the two sends could interleave.
        pipe = pipe_alloc(16, 1);
        static const std::string first(100, 'a');
        static const std::string second(100, 'b');
        const auto writer = [](void* context) {
            const std::string& text = *static_cast<const std::string*>(context);
            EXPECT_EQ(pipe_send(pipe.alices_side, text.data(), text.size()), text.size());
            trace(text.substr(0, 1) + " sent");
        };
        VexoThread* one = start_thread("one", writer, const_cast<std::string*>(&first));
        // The 1 ms delays fix the order, so "one" starts sending before "two" does.
        vexo_delay_ms(1);
        VexoThread* two = start_thread("two", writer, const_cast<std::string*>(&second));
        vexo_delay_ms(1);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 16u);  // both wait now
        // A single receive of all 200 bytes must see every 'a' before any 'b'.
        EXPECT_EQ(received(pipe.bobs_side, 200), first + second);
        finish(one);
        finish(two);
        EXPECT_EQ(trace_joined(), "a sent,b sent");
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(PipeBroken, BytesSentBeforeTheFreeAreStillReceivedThenReceiveEndsAfterAPeriod) {
    EXPECT_SIM_OK(simtest::run([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        // The 10 bytes sit in Bob's buffer when Alice's side is freed.
        EXPECT_EQ(pipe_send(pipe.alices_side, "0123456789", 10), 10u);
        pipe_free(pipe.alices_side);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);

        uint64_t start = simtest::now_us();
        // Buffered bytes come out at once even though the pipe is broken: 0 ms elapsed.
        EXPECT_EQ(received(pipe.bobs_side, 10), "0123456789");
        EXPECT_EQ(elapsed_ms(start), 0u);

        start = simtest::now_us();
        // With nothing left to receive, the call waits one check period, 100 ms, and returns 0,
        // which shows as "".
        EXPECT_EQ(received(pipe.bobs_side, 10), "");
        EXPECT_EQ(elapsed_ms(start), 100u);
        pipe_free(pipe.bobs_side);
    }));
}

TEST(PipeBroken, AWaitingReceiveReturnsWhatArrivedOnceThePeriodPassesWithoutData) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        pipe = pipe_alloc(64, 1);
        static size_t count;
        static uint32_t returned_at;
        VexoThread* reader = start_thread(
            "reader",
            [](void*) {
                // Asks for 50 bytes while only 20 are ever sent, so the receive can only end
                // through the broken pipe.
                char buffer[50];
                count = pipe_receive(pipe.bobs_side, buffer, sizeof buffer);
                returned_at = vexo_get_tick();
            },
            nullptr);
        EXPECT_EQ(pipe_send(pipe.alices_side, "01234567890123456789", 20), 20u);
        // Gives the reader time to take the 20 bytes and start waiting for more before the free.
        vexo_delay_ms(30);
        const uint32_t freed_at = vexo_get_tick();
        pipe_free(pipe.alices_side);
        // Joined before count and returned_at are read, since the reader thread sets them.
        finish(reader);
        EXPECT_EQ(count, 20u);
        // The period counts from the last byte that arrived, at most 100 ms after the free.
        EXPECT_GT(returned_at, freed_at);
        EXPECT_LE(returned_at - freed_at, 100u);
        pipe_free(pipe.bobs_side);
    });
}

TEST(PipeBroken, ASendToAFreedPeerCountsNothingAsSent) {
    EXPECT_SIM_OK(simtest::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        // Bob's side goes first, so nobody can ever empty Alice's sends, and her send must not
        // wait for room.
        pipe_free(pipe.bobs_side);
        const uint64_t start = simtest::now_us();
        EXPECT_EQ(pipe_send(pipe.alices_side, "abc", 3), 0u);
        EXPECT_LE(elapsed_ms(start), 100u);
        // Nothing went into the buffer that nobody reads.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 16u);
        pipe_free(pipe.alices_side);
    }));
}

TEST(PipeBroken, ASendCutShortByTheFreeCountsOnlyWhatThePeerRead) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        pipe = pipe_alloc(16, 1);
        // The peer reads 10 bytes and then goes away, leaving the rest unread.
        VexoThread* peer = start_thread(
            "peer",
            [](void*) {
                // The delay lets Alice fill all 16 bytes and start waiting before anything is
                // read.
                vexo_delay_ms(20);
                char buffer[10];
                EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof buffer), 10u);
                vexo_delay_ms(20);
                pipe_free(pipe.bobs_side);
            },
            nullptr);
        const std::string data(40, 'x');
        // Trace: Alice fills 16 and waits, the peer takes 10, Alice adds 10 more, and then the
        // peer frees with 16 unread. That is 26 bytes put in but only the 10 that were read count,
        // so 10 is returned.
        EXPECT_EQ(pipe_send(pipe.alices_side, data.data(), data.size()), 10u);
        finish(peer);
        pipe_free(pipe.alices_side);
    });
}

TEST(PipeLifecycle, FreeingBothSidesInEitherOrderReleasesEverything) {
    EXPECT_SIM_OK(simtest::run([] {
        // Covers both free orders, each time with 6 unread bytes still buffered that must be
        // released as well.
        for (int alice_first = 0; alice_first < 2; alice_first++) {
            // Read before the allocation, so an equal value after the second free means the pipe
            // and its buffered bytes were all returned.
            const size_t free_before = memmgr_get_free_heap();
            PipeSideBundle pipe = pipe_alloc(128, 1);
            EXPECT_EQ(pipe_send(pipe.alices_side, "unread", 6), 6u);
            PipeSide* first = alice_first ? pipe.alices_side : pipe.bobs_side;
            PipeSide* second = alice_first ? pipe.bobs_side : pipe.alices_side;
            pipe_free(first);
            // Between the two frees the remaining side reports Broken and can still be freed.
            EXPECT_EQ(pipe_state(second), PipeStateBroken);
            pipe_free(second);
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << "alice first: " << alice_first;
        }
    }));
}

// The named reader of one side is, for the other side's senders, the thread that empties
// what they send; nobody else is, and nobody is before a reader is named or after it is
// cleared.
TEST(PipeReader, OnlyTheNamedReaderOfThePeerSideIsReportedAsReadingWhatASideSends) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        pipe = pipe_alloc(128, 1);
        static bool seen_by_bob;    // the asker reads what Bob's side sends
        static bool seen_by_alice;  // the asker reads what Alice's side sends
        struct Case {
            const char* what;
            bool name_asker;   // the asker is named the reader of Alice's side before it runs
            bool clear_after;  // and the name is cleared again before it runs
            bool bob_sends_to_asker;
        };
        const Case cases[] = {
            {"no reader named", false, false, false},
            {"the asker reads Alice's side", true, false, true},
            {"the reader cleared again", true, true, false},
        };
        for (const Case& c : cases) {
            // Presets seen_by_bob to the opposite of its expected value, so an asker that never
            // writes it fails the check.
            seen_by_bob = seen_by_alice = !c.bob_sends_to_asker;
            // Allocated but not started yet, so its id can be named as a reader before it asks.
            VexoThread* asker = vexo_thread_alloc_ex("asker", 4096,
                                                     [](void*) -> int32_t {
                                                         // Asking on Bob's side looks at the reader named on
                                                         // Alice's side, which receives what Bob sends.
                                                         seen_by_bob = pipe_is_read_by_current_thread(pipe.bobs_side);
                                                         seen_by_alice =
                                                             pipe_is_read_by_current_thread(pipe.alices_side);
                                                         return 0;
                                                     },
                                                     nullptr);
            if (c.name_asker) pipe_set_reader(pipe.alices_side, vexo_thread_get_id(asker));
            if (c.clear_after) pipe_set_reader(pipe.alices_side, nullptr);
            vexo_thread_start(asker);
            finish(asker);
            EXPECT_EQ(seen_by_bob, c.bob_sends_to_asker) << c.what;
            // Only Alice's side ever has a reader named, so asking on Alice's side, which looks at
            // Bob's reader, is never true.
            EXPECT_FALSE(seen_by_alice) << c.what;
            // Cleared so the next case starts with no reader named.
            pipe_set_reader(pipe.alices_side, nullptr);
        }
        // Another thread than the named one is not the reader.
        VexoThread* other = vexo_thread_alloc_ex("other", 4096, [](void*) -> int32_t { return 0; }, nullptr);
        // The named thread never runs and the tester is the one asking, so the answer is false.
        pipe_set_reader(pipe.alices_side, vexo_thread_get_id(other));
        EXPECT_FALSE(pipe_is_read_by_current_thread(pipe.bobs_side));
        vexo_thread_free(other);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(PipeStdio, AnInstalledSideIsTheThreadsStandardOutputAndInput) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        pipe = pipe_alloc(64, 1);
        static std::string echoed;
        VexoThread* worker = start_thread(
            "worker",
            [](void*) {
                // From here on, this thread's printf output goes to Alice and its getchar reads
                // what Alice sends.
                pipe_install_as_stdio(pipe.bobs_side);
                printf("ready %d\r\n", 7);
                // The read waits until all three bytes are there.
                char word[4] = {};
                for (int i = 0; i < 3; i++) word[i] = static_cast<char>(getchar());
                echoed = word;
                printf("got %s", word);
                // The flush is needed because "got abc" has no line break, and Alice waits for
                // exactly 7 bytes.
                fflush(stdout);
                // A broken pipe ends the read: nothing more arrives.
                EXPECT_EQ(getchar(), -1);
            },
            nullptr);
        EXPECT_EQ(received(pipe.alices_side, 9), "ready 7\r\n");
        EXPECT_EQ(pipe_send(pipe.alices_side, "a", 1), 1u);
        // The 50 ms gap between "a" and "bc" shows that getchar waits for each byte instead of
        // ending early.
        vexo_delay_ms(50);
        EXPECT_EQ(pipe_send(pipe.alices_side, "bc", 2), 2u);
        EXPECT_EQ(received(pipe.alices_side, 7), "got abc");
        // Alice's free breaks the pipe, which ends the worker's last getchar with -1 and lets the
        // join below return.
        pipe_free(pipe.alices_side);
        finish(worker);
        EXPECT_EQ(echoed, "abc");
        pipe_free(pipe.bobs_side);
    });
}

// The event loop of the calling thread, run until `stop_after_ms` passes.
void run_loop_for(VexoEventLoop* loop, uint32_t stop_after_ms) {
    // Static, so the captureless stopper lambda can reach the loop; this allows only one run at a
    // time.
    static VexoEventLoop* running;
    running = loop;
    // The milliseconds travel as the context pointer's own value, so nothing has to outlive this
    // call.
    VexoThread* stopper = start_thread(
        "stopper",
        [](void* ms) {
            vexo_delay_ms(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ms)));
            vexo_event_loop_stop(running);
        },
        reinterpret_cast<void*>(static_cast<uintptr_t>(stop_after_ms)));
    // Blocks here until the stopper calls stop after `stop_after_ms`.
    vexo_event_loop_run(loop);
    finish(stopper);
}

// Counts broken-callback runs across both pipes of the test below; the level callback removes
// itself once the count reaches 4.
int passes = 0;

// The context is the label set with pipe_set_callback_context, and each run is recorded in the
// trace as "broken:" plus that label.
void count_broken(PipeSide*, void* context) {
    passes++;
    trace(std::string("broken:") + static_cast<const char*>(context));
}

TEST(PipeEventLoop, ABrokenCallbackEdgeTriggeredRunsOnceLevelTriggeredUntilRemoved) {
    run_on_tester([] {
        VexoEventLoop* loop = vexo_event_loop_alloc();
        PipeSideBundle edge = pipe_alloc(16, 1);
        PipeSideBundle level = pipe_alloc(16, 1);
        pipe_attach_to_event_loop(edge.alices_side, loop);
        pipe_set_callback_context(edge.alices_side, const_cast<char*>("edge"));
        // Edge-triggered, so it runs once after Bob's side of this pipe is freed.
        pipe_set_broken_callback(edge.alices_side, count_broken, VexoEventLoopEventFlagEdge);
        // Bob's own signal is the second semaphore.
        pipe_attach_to_event_loop(level.bobs_side, loop);
        pipe_set_callback_context(level.bobs_side, const_cast<char*>("level"));
        // Flags 0 means level-triggered: it runs on every loop pass while the pipe stays broken.
        pipe_set_broken_callback(level.bobs_side, [](PipeSide* side, void* context) {
            count_broken(side, context);
            // The edge run makes 1, so the count reaches 4 on this callback's third run, which is
            // why the trace holds three level entries.
            if (passes == 4) pipe_set_broken_callback(side, nullptr, 0);
        }, 0);

        // Both frees happen before the loop runs, so both pipes are already broken when it starts.
        pipe_free(edge.bobs_side);
        pipe_free(level.alices_side);
        run_loop_for(loop, 50);
        EXPECT_EQ(trace_joined(), "broken:edge,broken:level,broken:level,broken:level");

        // Each side is detached before it is freed, because freeing an attached side stops the
        // system.
        pipe_detach_from_event_loop(edge.alices_side);
        pipe_detach_from_event_loop(level.bobs_side);
        pipe_free(edge.alices_side);
        pipe_free(level.bobs_side);
        vexo_event_loop_free(loop);
    });
}

TEST(PipeEventLoop, DataArrivedIsReplacedByASecondSettingAndRemovedByNull) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        pipe = pipe_alloc(16, 1);
        VexoEventLoop* loop = vexo_event_loop_alloc();
        pipe_attach_to_event_loop(pipe.bobs_side, loop);
        // This edge callback is replaced below before any data arrives, so "first" never appears
        // in the trace.
        pipe_set_data_arrived_callback(pipe.bobs_side, [](PipeSide*, void*) { trace("first"); },
                                       VexoEventLoopEventFlagEdge);
        // Level-triggered, and each run takes one byte, so "xy" gives two runs, one for each byte.
        pipe_set_data_arrived_callback(pipe.bobs_side, [](PipeSide* side, void*) {
            char byte = 0;
            pipe_receive(side, &byte, 1);
            trace(std::string("second:") + byte);
        }, 0);
        EXPECT_EQ(pipe_send(pipe.alices_side, "xy", 2), 2u);
        run_loop_for(loop, 20);

        // Removes the callback: "z" then stays unread, leaving 1 byte available, and nothing more
        // is traced.
        pipe_set_data_arrived_callback(pipe.bobs_side, nullptr, 0);
        EXPECT_EQ(pipe_send(pipe.alices_side, "z", 1), 1u);
        run_loop_for(loop, 20);
        EXPECT_EQ(trace_joined(), "second:x,second:y");
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);

        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
        vexo_event_loop_free(loop);
    });
}

TEST(PipeEventLoop, SpaceFreedRunsWhenTheReaderMakesRoom) {
    run_on_tester([] {
        static PipeSideBundle pipe;
        // "full" fills the 4-byte buffer, so Alice has no room when the callback is set and it can
        // only run after the reader frees some.
        pipe = pipe_alloc(4, 1);
        VexoEventLoop* loop = vexo_event_loop_alloc();
        EXPECT_EQ(pipe_send(pipe.alices_side, "full", 4), 4u);
        pipe_attach_to_event_loop(pipe.alices_side, loop);
        pipe_set_callback_context(pipe.alices_side, loop);
        pipe_set_space_freed_callback(pipe.alices_side, [](PipeSide* side, void*) {
            trace("room " + std::to_string(pipe_spaces_available(side)));
        }, VexoEventLoopEventFlagEdge);
        VexoThread* reader = start_thread(
            "reader",
            [](void*) {
                // The delay lets the loop start running before room appears.
                vexo_delay_ms(5);
                char buffer[3];
                // Taking 3 of the 4 bytes leaves 3 spaces, which the edge-triggered callback
                // reports once.
                pipe_receive(pipe.bobs_side, buffer, sizeof buffer);
            },
            nullptr);
        run_loop_for(loop, 20);
        finish(reader);
        EXPECT_EQ(trace_joined(), "room 3");
        pipe_detach_from_event_loop(pipe.alices_side);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
        vexo_event_loop_free(loop);
    });
}

// A named body that breaks one of the rules the pipe checks.
struct Misuse {
    const char* name;
    void (*body)();
};

// Each case runs in a fresh simulation and must halt with the check's message.
TEST(PipeContract, MisuseStopsTheSystem) {
    static const Misuse cases[] = {
        {"state of NULL", [] { pipe_state(nullptr); }},
        {"free of NULL", [] { pipe_free(nullptr); }},
        {"send on NULL", [] { pipe_send(nullptr, "a", 1); }},
        {"free while attached",
         [] {
             PipeSideBundle pipe = pipe_alloc(8, 1);
             pipe_attach_to_event_loop(pipe.alices_side, vexo_event_loop_alloc());
             pipe_free(pipe.alices_side);
         }},
        {"attach twice",
         [] {
             PipeSideBundle pipe = pipe_alloc(8, 1);
             VexoEventLoop* loop = vexo_event_loop_alloc();
             pipe_attach_to_event_loop(pipe.alices_side, loop);
             pipe_attach_to_event_loop(pipe.alices_side, loop);
         }},
        {"attach to NULL", [] { pipe_attach_to_event_loop(pipe_alloc(8, 1).alices_side, nullptr); }},
        {"detach while detached", [] { pipe_detach_from_event_loop(pipe_alloc(8, 1).alices_side); }},
        {"callback while detached",
         [] { pipe_set_data_arrived_callback(pipe_alloc(8, 1).alices_side, [](PipeSide*, void*) {}, 0); }},
        {"direction in the flags",
         [] {
             PipeSideBundle pipe = pipe_alloc(8, 1);
             pipe_attach_to_event_loop(pipe.alices_side, vexo_event_loop_alloc());
             pipe_set_broken_callback(pipe.alices_side, [](PipeSide*, void*) {}, VexoEventLoopEventOut);
         }},
    };
    for (const Misuse& m : cases) {
        // Static, so the captureless wrapper lambda can call the current case's body.
        static void (*body)();
        body = m.body;
        SCOPED_TRACE(m.name);
        EXPECT_SIM_HALTED(simtest::run([] { body(); }), "vexo_check failed");
    }
}

}  // namespace
