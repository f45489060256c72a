// Stream buffers: capacity, the trigger level for readers and for the link, partial
// writes, interrupts, reset, the event-loop contract and the stops.
#include <string.h>

#include <string>

#include "core/kernel.h"
#include "core/vexo_stream_buffer.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;
using synctest::notified;

// Distinct byte values, so memcmp can show which part of the input a read returned.
const uint8_t kBytes[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

TEST(StreamBufferCapacity, SixteenBytesFitTheSeventeenthDoesNot) {
    EXPECT_SIM_OK(simtest::run([] {
        // Sixteen usable bytes and trigger 4; every call here uses timeout 0, so nothing waits.
        VexoStreamBuffer* stream = vexo_stream_buffer_alloc(16, 4);
        EXPECT_EQ(vexo_stream_buffer_spaces_available(stream), 16u);
        // Seventeen bytes are asked for and sixteen fit; the write takes what fits instead of
        // failing.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 17, 0), 16u);
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 0), 0u);
        EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 16u);
        EXPECT_EQ(vexo_stream_buffer_spaces_available(stream), 0u);

        uint8_t out[20] = {};
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, 10, 0), 10u);
        EXPECT_EQ(memcmp(out, kBytes, 10), 0);
        // Asking for more than is stored returns only the six that are left, in order after the
        // first ten.
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, 20, 0), 6u);
        EXPECT_EQ(memcmp(out, kBytes + 10, 6), 0);
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, 20, 0), 0u);
        EXPECT_EQ(vexo_stream_buffer_spaces_available(stream), 16u);
        vexo_stream_buffer_free(stream);
    }));
}

TEST(StreamBufferTrigger, AWaitingReaderWakesAtTheTriggerLevel) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(16, 4);
        // The reader at priority 20 blocks first; with trigger 4 it stays blocked through the
        // first three one-byte sends.
        spawn("reader", 20, [] {
            uint8_t out[16] = {};
            const uint32_t start = vexo_get_tick();
            const size_t read = vexo_stream_buffer_receive(stream, out, sizeof out, VexoWaitForever);
            trace("read " + std::to_string(read) + " after " + std::to_string(vexo_get_tick() - start));
        });
        // One byte per tick: the fourth send, at tick 4, reaches the trigger, so the reader wakes
        // with four bytes and the fifth stays stored.
        for (int i = 0; i < 5; ++i) {
            vexo_delay_tick(1);
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes + i, 1, 0), 1u);
        }
        EXPECT_EQ(trace_joined(), "read 4 after 4");
        EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 1u);
        vexo_stream_buffer_free(stream);
    }));
}

TEST(StreamBufferTrigger, AReaderWhoseTimeRunsOutTakesTheBytesBelowTheLevel) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(16, 8);
        // Three bytes, below the trigger of 8, do not wake the waiting receive.
        spawn("writer", 10, [] { EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 3, 0), 3u); });
        uint8_t out[16] = {};
        const uint32_t start = vexo_get_tick();
        // The receive waits its whole 6 ticks and then takes the 3 bytes below the level; the next
        // receive times out with none.
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, 6), 3u);
        EXPECT_EQ(vexo_get_tick() - start, 6u);
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, 2), 0u);
        vexo_stream_buffer_free(stream);
    }));
}

// A write waits for room for all of it; when the time runs out it writes what fits.
TEST(StreamBufferWrites, AWriterWaitsForRoomAndWritesWhatFitsAtItsTimeout) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(16, 1);
        // With 14 of 16 bytes stored, 2 are free; a write of 4 waits its 5 ticks for room for all
        // four and then writes the 2 that fit.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 14, 0), 14u);
        uint32_t start = vexo_get_tick();
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 4, 5), 2u);
        EXPECT_EQ(vexo_get_tick() - start, 5u);

        // At tick 3 the reader takes 8 of the 16 bytes, which makes room for the blocked 6-byte
        // write: 8 + 6 = 14 stored.
        spawn("reader", 10, [] {
            vexo_delay_tick(3);
            uint8_t out[8] = {};
            EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, 0), 8u);
        });
        start = vexo_get_tick();
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 6, VexoWaitForever), 6u);
        EXPECT_EQ(vexo_get_tick() - start, 3u);
        EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 14u);
        vexo_stream_buffer_free(stream);
    }));
}

// In an interrupt neither a send nor a receive waits, whatever the timeout.
TEST(StreamBufferInterrupts, AnInterruptNeverWaitsAndWakesTheReader) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(4, 2);
        // With trigger 2 the reader is woken only by the second one-byte send and runs once the
        // interrupt ends, hence "isr,woken".
        spawn("reader", 20, [] {
            uint8_t out[4] = {};
            EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, VexoWaitForever), 2u);
            trace("woken");
        });
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, VexoWaitForever), 1u);
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, VexoWaitForever), 1u);
            trace("isr");
        });
        EXPECT_EQ(trace_joined(), "isr,woken");
        const uint32_t start = vexo_get_tick();
        // On the empty 4-byte buffer, the receive returns 0 at once, the 8-byte send writes 4 and
        // the next send writes 0; no tick passes whatever the timeouts.
        synctest::in_interrupt([] {
            uint8_t out[8] = {};
            EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, VexoWaitForever), 0u);
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 8, VexoWaitForever), 4u);
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 100), 0u);
            EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 4u);
            EXPECT_EQ(vexo_stream_buffer_receive(stream, out, 3, 100), 3u);
            EXPECT_EQ(vexo_stream_buffer_spaces_available(stream), 3u);
        });
        EXPECT_EQ(vexo_get_tick(), start);
        vexo_stream_buffer_free(stream);
    }));
}

TEST(StreamBufferReset, ResetEmptiesTheBufferUnlessAThreadWaitsOnIt) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(8, 1);
        // The attached link records notifications; notified() returns those pending, and a bare
        // call discards them.
        synctest::attach(&stream->event_loop_link);
        EXPECT_EQ(vexo_stream_buffer_reset(stream), VexoStatusOk);  // also when empty
        EXPECT_EQ(notified(), "Out");
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 8, 0), 8u);
        notified();
        EXPECT_EQ(vexo_stream_buffer_reset(stream), VexoStatusOk);
        EXPECT_EQ(notified(), "Out");
        EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 0u);

        // The reader blocks on the empty buffer for up to 10 ticks, so this reset fails and
        // notifies nothing.
        spawn("reader", 20, [] {
            uint8_t out[8] = {};
            vexo_stream_buffer_receive(stream, out, sizeof out, 10);
        });
        EXPECT_EQ(vexo_stream_buffer_reset(stream), VexoStatusError);
        EXPECT_EQ(notified(), "");
        // Past the reader's timeout, so no task waits on the buffer any more.
        vexo_delay_tick(11);
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 8, 0), 8u);
        notified();
        // The buffer is full, so the writer spawned next blocks for room; reset fails again and
        // the 8 bytes stay.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 0), 0u);
        spawn("writer", 20, [] { vexo_stream_buffer_send(stream, kBytes, 1, 10); });
        EXPECT_EQ(vexo_stream_buffer_reset(stream), VexoStatusError);
        EXPECT_EQ(vexo_stream_buffer_bytes_available(stream), 8u);  // nothing changed
        EXPECT_EQ(notified(), "");
        // Lets the writer's 10-tick wait end before the buffer is detached and freed.
        vexo_delay_tick(11);
        synctest::detach(&stream->event_loop_link);
        vexo_stream_buffer_free(stream);
    }));
}

TEST(StreamBufferContract, TheLevelsIgnoreTheTrigger) {
    EXPECT_SIM_OK(simtest::run([] {
        const VexoEventLoopContract& contract = vexo_stream_buffer_event_loop_contract;
        EXPECT_EQ(contract.get_link, &vexo_stream_buffer_event_loop_get_link);
        EXPECT_EQ(contract.get_level, &vexo_stream_buffer_event_loop_get_level);
        // Capacity 4 and trigger 3: one stored byte already makes In true, and four bytes make Out
        // false.
        VexoStreamBuffer* stream = vexo_stream_buffer_alloc(4, 3);
        // The buffer itself is passed as the event-loop object, and its link is found from it.
        EXPECT_EQ(contract.get_link(stream), &stream->event_loop_link);
        EXPECT_FALSE(contract.get_level(stream, VexoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(stream, VexoEventLoopEventOut));
        vexo_stream_buffer_send(stream, kBytes, 1, 0);
        EXPECT_TRUE(contract.get_level(stream, VexoEventLoopEventIn));  // below the trigger level
        EXPECT_TRUE(contract.get_level(stream, VexoEventLoopEventOut));
        vexo_stream_buffer_send(stream, kBytes, 3, 0);
        EXPECT_TRUE(contract.get_level(stream, VexoEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(stream, VexoEventLoopEventOut));
        vexo_stream_buffer_free(stream);
    }));
}

TEST(StreamBufferLink, SendNotifiesInFromTheTriggerLevelAndReceiveOut) {
    EXPECT_SIM_OK(simtest::run([] {
        static VexoStreamBuffer* stream;
        stream = vexo_stream_buffer_alloc(16, 4);
        synctest::attach(&stream->event_loop_link);
        // Trigger 4: three bytes notify nothing, the fourth gives In, and a fifth gives In again
        // because the level is still reached.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 3, 0), 3u);
        EXPECT_EQ(notified(), "");
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 0), 1u);
        EXPECT_EQ(notified(), "In");
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 0), 1u);  // still at or above the level
        EXPECT_EQ(notified(), "In");

        uint8_t out[16] = {};
        // Any read notifies Out.
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, 2, 0), 2u);
        EXPECT_EQ(notified(), "Out");
        // 3 stored + 11 = 14, at or above the trigger, so In.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 11, 0), 11u);
        EXPECT_EQ(notified(), "In");
        // Nothing moved, nothing notified.
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 4, 2), 2u);
        EXPECT_EQ(notified(), "In");
        EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 4, 2), 0u);
        // Reading all 16 bytes notifies Out; the read from the empty buffer times out and adds
        // nothing, so one Out remains.
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, 0), 16u);
        EXPECT_EQ(vexo_stream_buffer_receive(stream, out, sizeof out, 2), 0u);
        EXPECT_EQ(notified(), "Out");

        // Inside an interrupt the same rules hold: nothing below the trigger, In at it, Out on any
        // read.
        synctest::in_interrupt([] {
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 3, 0), 3u);
            EXPECT_EQ(notified(), "");
            EXPECT_EQ(vexo_stream_buffer_send(stream, kBytes, 1, 0), 1u);
            EXPECT_EQ(notified(), "In");
            uint8_t in_isr[4] = {};
            EXPECT_EQ(vexo_stream_buffer_receive(stream, in_isr, sizeof in_isr, 0), 4u);
            EXPECT_EQ(notified(), "Out");
        });
        // Detached first, because free halts while the link is still subscribed.
        synctest::detach(&stream->event_loop_link);
        vexo_stream_buffer_free(stream);
    }));
}

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// An 8-byte buffer with trigger 1, for cases that need a valid buffer.
VexoStreamBuffer* a_stream() { return vexo_stream_buffer_alloc(8, 1); }

// 1 << 20 bytes exceeds the heap and SIZE_MAX takes the overflow guard, so both halt as out of
// memory. A trigger of 9 over a size of 8 trips the kernel's assert, and allocating or freeing in
// an interrupt is refused by the heap.
const StopCase kStopCases[] = {
    {"size 0", [] { vexo_stream_buffer_alloc(0, 0); }, "vexo_check failed"},
    {"size beyond the heap", [] { vexo_stream_buffer_alloc(1u << 20, 1); }, "out of memory"},
    {"size beyond the address space", [] { vexo_stream_buffer_alloc(SIZE_MAX, 1); }, "out of memory"},
    {"trigger beyond the size", [] { vexo_stream_buffer_alloc(8, 9); }, "FreeRTOS Assert"},
    {"alloc in an interrupt", [] { synctest::in_interrupt([] { a_stream(); }); }, "memmgt in ISR"},
    {"free of null", [] { vexo_stream_buffer_free(nullptr); }, "vexo_check failed"},
    {"free subscribed for In",
     [] {
         VexoStreamBuffer* stream = a_stream();
         // Subscribed for In only; free still halts because the link's In slot is set.
         synctest::attach(&stream->event_loop_link, true, false);
         vexo_stream_buffer_free(stream);
     },
     "vexo_check failed"},
    {"free subscribed for Out",
     [] {
         VexoStreamBuffer* stream = a_stream();
         synctest::attach(&stream->event_loop_link, false, true);
         vexo_stream_buffer_free(stream);
     },
     "vexo_check failed"},
    {"free in an interrupt",
     [] {
         static VexoStreamBuffer* stream;
         stream = a_stream();
         // The buffer is made in thread context; only the free runs in the interrupt.
         synctest::in_interrupt([] { vexo_stream_buffer_free(stream); });
     },
     "memmgt in ISR"},
    {"send to null", [] { vexo_stream_buffer_send(nullptr, kBytes, 1, 0); }, "vexo_check failed"},
    {"receive from null",
     [] {
         uint8_t out[1];
         vexo_stream_buffer_receive(nullptr, out, 1, 0);
     },
     "vexo_check failed"},
    {"send to null in an interrupt",
     [] { synctest::in_interrupt([] { vexo_stream_buffer_send(nullptr, kBytes, 1, 0); }); }, "vexo_check failed"},
    {"bytes of null", [] { vexo_stream_buffer_bytes_available(nullptr); }, "vexo_check failed"},
    {"spaces of null", [] { vexo_stream_buffer_spaces_available(nullptr); }, "vexo_check failed"},
    {"reset of null", [] { (void)vexo_stream_buffer_reset(nullptr); }, "vexo_check failed"},
    {"link of null", [] { vexo_stream_buffer_event_loop_get_link(nullptr); }, "vexo_assert failed"},
    {"level of no direction", [] { vexo_stream_buffer_event_loop_get_level(a_stream(), 0); }, "Fatal Error"},
    {"level of both directions",
     [] { vexo_stream_buffer_event_loop_get_level(a_stream(), VexoEventLoopEventMask); }, "Fatal Error"},
};

TEST(StreamBufferStops, MisuseStops) {
    // SCOPED_TRACE names the case whose halt message differed.
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
