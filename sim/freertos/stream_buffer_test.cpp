// Stream buffers of the kernel stand-in.
#include <cstring>
#include <string>
#include <vector>

#include "core_cm4.h"
#include "stream_buffer.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

constexpr size_t kStorage = 17;  // 16 usable bytes
constexpr uint32_t kLine = 32;

StaticStreamBuffer_t g_block;
uint8_t g_storage[kStorage];
StreamBufferHandle_t g_buffer;

// Each call builds the buffer afresh over the same block and storage, so every test starts empty
// with no waiters; a trigger of 0 is stored as 1.
StreamBufferHandle_t make(size_t trigger) {
    g_buffer = xStreamBufferCreateStatic(kStorage, trigger, g_storage, &g_block);
    return g_buffer;
}

// The byte counter is static and carries over between calls and tests, so the bytes sent stay
// distinct and ordered. In the first test, the first 10 bytes are 0 to 9 and the next are 10
// onward. `n` must not exceed the 32-byte local array.
size_t send_bytes(size_t n, TickType_t ticks) {
    static uint8_t next = 0;
    uint8_t data[32];
    for (size_t i = 0; i < n; ++i) data[i] = next++;
    return xStreamBufferSend(g_buffer, data, n, ticks);
}

TEST(KernelStreamBuffer, HoldsOneByteLessThanItsStorageAndKeepsByteOrderAcrossTheWrap) {
    EXPECT_SIM_OK(simtest::run([] {
        StreamBufferHandle_t sb = make(4);
        EXPECT_EQ(reinterpret_cast<void*>(sb), static_cast<void*>(&g_block));
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), kStorage - 1);
        EXPECT_EQ(xStreamBufferGetTriggerLevel(sb), 4u);
        uint8_t out[32] = {};
        // Move the ring's start so that the writes below wrap around its end.
        EXPECT_EQ(send_bytes(10, 0), 10u);
        EXPECT_EQ(xStreamBufferReceive(sb, out, sizeof out, 0), 10u);
        // After 10 in and 10 out, head and tail are both 10. Room is 16, so 16 of the 20 bytes go
        // in: 7 at offsets 10 to 16, then 9 at offsets 0 to 8, leaving tail at (10 + 16) % 17 = 9.
        EXPECT_EQ(send_bytes(20, 0), 16u);
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 16u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
        EXPECT_EQ(xStreamBufferIsFull(sb), pdTRUE);
        // With the buffer full and zero ticks, the send gives up at once and writes nothing.
        EXPECT_EQ(send_bytes(1, 0), 0u);
        // Two reads of 5 and 11 cross the wrap point, and the check below shows the bytes still
        // come out as 10, 11, ... 25.
        EXPECT_EQ(xStreamBufferReceive(sb, out, 5, 0), 5u);
        EXPECT_EQ(xStreamBufferReceive(sb, out + 5, sizeof out - 5, 0), 11u);
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], static_cast<uint8_t>(10 + i)) << i;
        EXPECT_EQ(xStreamBufferIsEmpty(sb), pdTRUE);
        EXPECT_EQ(xStreamBufferReceive(sb, out, sizeof out, 0), 0u);
    }));
}

TEST(KernelStreamBuffer, TriggerLevelIsReadableAndBoundedByTheCapacity) {
    EXPECT_SIM_OK(simtest::run([] {
        StreamBufferHandle_t sb = make(0);
        EXPECT_EQ(xStreamBufferGetTriggerLevel(sb), 1u);
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 16), pdPASS);
        EXPECT_EQ(xStreamBufferGetTriggerLevel(sb), 16u);
        // Capacity is 16, so 17 is refused and the earlier level stays.
        EXPECT_EQ(xStreamBufferSetTriggerLevel(sb, 17), pdFAIL);
        EXPECT_EQ(xStreamBufferGetTriggerLevel(sb), 16u);
    }));
}

TEST(KernelStreamBuffer, ABlockedReaderWakesWhenTheContentReachesTheTriggerLevel) {
    EXPECT_SIM_OK(simtest::run([] {
        make(4);
        // At priority 20 the reader outranks Init and runs at once. It finds the buffer empty and
        // blocks.
        spawn("reader", 20, [] {
            uint8_t out[16];
            trace("read:" + std::to_string(xStreamBufferReceive(g_buffer, out, sizeof out, portMAX_DELAY)));
        });
        for (int i = 1; i <= 4; ++i) {
            send_bytes(1, 0);
            trace("sent" + std::to_string(i));
        }
        // Sends one to three stay below the trigger of 4 and wake nobody. The fourth reaches it,
        // and the woken reader runs before Init traces "sent4", reading all 4 bytes.
        EXPECT_EQ(trace_joined(), "sent1,sent2,sent3,read:4,sent4");
    }));
}

TEST(KernelStreamBuffer, AReaderBelowTheTriggerLevelGetsWhatIsThereWhenItsTimeRunsOut) {
    EXPECT_SIM_OK(simtest::run([] {
        make(4);
        // The reader blocks while the buffer is empty. The 2 bytes sent stay under the trigger of
        // 4 and do not wake it. Once its 5 ticks run out, the wait gives up and reads what is
        // there.
        spawn("reader", 20, [] {
            uint8_t out[16];
            const TickType_t start = xTaskGetTickCount();
            const size_t n = xStreamBufferReceive(g_buffer, out, sizeof out, 5);
            trace("read:" + std::to_string(n) + "@" + std::to_string(xTaskGetTickCount() - start));
        });
        send_bytes(2, 0);
        trace("sent");
        vTaskDelay(10);
        EXPECT_EQ(trace_joined(), "sent,read:2@5");
    }));
}

TEST(KernelStreamBuffer, AnInterruptWriteReachingTheTriggerWakesTheReader) {
    EXPECT_SIM_OK(simtest::run([] {
        make(3);
        spawn("reader", 20, [] {
            uint8_t out[16];
            trace("read:" + std::to_string(xStreamBufferReceive(g_buffer, out, sizeof out, portMAX_DELAY)));
        });
        simtest::install_irq(kLine, 8, [] {
            static const uint8_t data[2] = {1, 2};
            BaseType_t woken = pdFALSE;
            const size_t n = xStreamBufferSendFromISR(g_buffer, data, sizeof data, &woken);
            trace("isr:" + std::to_string(n) + ":" + std::to_string(woken));
            portYIELD_FROM_ISR(woken);
        });
        // Each pending write runs its handler at once. The first leaves 2 bytes, below the trigger
        // of 3, so woken stays 0. The second brings the content to 4 and sets woken, and the yield
        // lets the reader run before Init traces "after".
        NVIC_SetPendingIRQ(kLine);
        NVIC_SetPendingIRQ(kLine);
        trace("after");
        EXPECT_EQ(trace_joined(), "isr:2:0,isr:2:1,read:4,after");
    }));
}

TEST(KernelStreamBuffer, ASendWaitsForRoomForTheWholeWriteAndWritesWhatFitsWhenTimeRunsOut) {
    EXPECT_SIM_OK(simtest::run([] {
        make(1);
        EXPECT_EQ(send_bytes(10, 0), 10u);
        const TickType_t start = xTaskGetTickCount();
        // Only 6 bytes are free, short of the 10 needed. The send waits the full 5 ticks, then
        // writes the 6 that fit.
        EXPECT_EQ(send_bytes(10, 5), 6u);
        EXPECT_EQ(xTaskGetTickCount() - start, 5u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(g_buffer), 0u);

        // A writer waiting for 10 bytes of room goes on only once a read makes them.
        spawn("writer", 20, [] {
            const TickType_t begin = xTaskGetTickCount();
            const size_t n = send_bytes(10, portMAX_DELAY);
            trace("wrote:" + std::to_string(n) + "@" + std::to_string(xTaskGetTickCount() - begin));
        });
        uint8_t out[16];
        vTaskDelay(2);
        // Reading 6 wakes the writer, which outranks Init. It still finds only 6 free and waits
        // again, so nothing is traced for it yet.
        EXPECT_EQ(xStreamBufferReceive(g_buffer, out, 6, 0), 6u);
        trace("read6");
        vTaskDelay(1);
        // The 4 more freed make the 10 the writer needs. It runs before "read4", 3 ticks after it
        // started, and the buffer ends with 6 left plus its 10.
        EXPECT_EQ(xStreamBufferReceive(g_buffer, out, 4, 0), 4u);
        trace("read4");
        EXPECT_EQ(trace_joined(), "read6,wrote:10@3,read4");
        EXPECT_EQ(xStreamBufferBytesAvailable(g_buffer), 16u);
    }));
}

TEST(KernelStreamBuffer, ResetIsRefusedWhileATaskIsBlockedOnTheBuffer) {
    struct Case {
        const char* name;
        size_t fill;  // bytes in the buffer before the blocked task arrives
        bool reader;
    };
    // The reader blocks on an empty buffer, while the writer blocks wanting 4 bytes of a full one.
    // Each blocked task waits 3 ticks.
    const std::vector<Case> cases = {{"reader", 0, true}, {"writer", 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(simtest::run([&c] {
            make(1);
            send_bytes(c.fill, 0);
            const bool reader = c.reader;
            spawn("blocked", 20, [reader] {
                uint8_t out[4];
                const size_t n = reader ? xStreamBufferReceive(g_buffer, out, sizeof out, 3) : send_bytes(4, 3);
                trace("done:" + std::to_string(n));
            });
            // The blocked task still holds the reader or writer slot, so reset is refused and the
            // contents stay.
            EXPECT_EQ(xStreamBufferReset(g_buffer), pdFAIL);
            EXPECT_EQ(xStreamBufferBytesAvailable(g_buffer), c.fill);
            vTaskDelay(5);
            EXPECT_EQ(trace_joined(), "done:0");
            // The timed-out task cleared its slot on giving up, so reset now passes and empties
            // the buffer.
            EXPECT_EQ(xStreamBufferReset(g_buffer), pdPASS);
            EXPECT_EQ(xStreamBufferBytesAvailable(g_buffer), 0u);
        }));
    }
}

TEST(KernelStreamBuffer, AWakeLeavesTheOtherNotificationSlotsAlone) {
    EXPECT_SIM_OK(simtest::run([] {
        make(1);
        TaskHandle_t reader = spawn("reader", 20, [] {
            uint8_t out[4];
            xStreamBufferReceive(g_buffer, out, sizeof out, portMAX_DELAY);
            for (UBaseType_t slot = 1; slot <= 2; ++slot) {
                uint32_t value = 0;
                const BaseType_t notified = xTaskNotifyWaitIndexed(slot, 0, 0, &value, 0);
                trace(std::to_string(slot) + ":" + std::to_string(notified) + ":" + std::to_string(value));
            }
        });
        // The reader blocks on slot 0, so these bit sets on slots 1 and 2 are kept without waking
        // it.
        xTaskNotifyIndexed(reader, 1, 0x5, eSetBits);
        xTaskNotifyIndexed(reader, 2, 0x9, eSetBits);
        // One byte reaches the trigger of 1 and wakes the reader through slot 0 alone. Its
        // zero-tick waits then still find 5 and 9 pending.
        send_bytes(1, 0);
        EXPECT_EQ(trace_joined(), "1:1:5,2:1:9");
    }));
}

}  // namespace
