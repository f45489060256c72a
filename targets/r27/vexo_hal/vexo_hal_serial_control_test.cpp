// The serial control: handing out the UART handles through its thread, the message
// handlers, the end after a Stop and the routing of the log to a UART.
#include "vexo_hal/vexo_hal_serial_control.h"

#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/thread.h"
#include "mmio.h"
#include "soc/uart_model.h"
#include "test/sim_test.h"

namespace {

using sim::uart::Port;

// Matches the control's kApiLockAnyBit, so a wait returns on bit 1, which the thread sets once a
// message is done.
constexpr uint32_t kAnyBit = 0x00FFFFFFu;

// The far side of UART1: collects what the chip sends.
struct Text final : sim::uart::Peer {
    std::string bytes;
    // Appends every byte in arrival order and ignores the timestamp.
    void received(uint8_t byte, uint64_t) override { bytes.push_back(static_cast<char>(byte)); }
};

// Allocated once and never freed, so the same peer collects bytes for whichever test run attaches
// it.
Text& uart1_line() {
    static Text* far_side = new Text();
    return *far_side;
}

// Shared by every test; collect_log appends each log chunk here.
std::string& log_text() {
    static auto* text = new std::string();
    return *text;
}

// Adds a second log handler beside the control's UART handler, so a test can compare what the log
// produced with what reached the wire.
void collect_log() {
    (void)vexo_log_add_handler(VexoLogHandler{[](const uint8_t* data, size_t size, void*) {
                                            log_text().append(reinterpret_cast<const char*>(data), size);
                                        },
                                        nullptr});
}

// Each message gets its own flag, which wait_served frees, so every message built here must be
// waited for exactly once.
VexoHalSerialControlMessage message_of(VexoHalSerialControlMessageType type, void* input, void* output) {
    VexoHalSerialControlMessage message = {};
    message.type = type;
    message.api_lock = vexo_event_flag_alloc();
    message.input = input;
    message.output = output;
    return message;
}

// Waits for the serving thread to finish the message, at most `timeout` ticks.
uint32_t wait_served(const VexoHalSerialControlMessage& message, uint32_t timeout = VexoWaitForever) {
    // The tests expect 2, the done bit, once a message is served, and VexoFlagErrorTimeout when no
    // thread served it in time.
    const uint32_t result = vexo_event_flag_wait(message.api_lock, kAnyBit, VexoFlagWaitAny, timeout);
    vexo_event_flag_free(message.api_lock);
    return result;
}

// Sends one message the way a requester does and waits until it is served.
void request(VexoHalSerialControlMessageType type, void* input, void* output) {
    // Input and output stay on the caller's frame, which outlives the handler because the wait
    // below returns only after it.
    const VexoHalSerialControlMessage message = message_of(type, input, output);
    ASSERT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &message, VexoWaitForever), VexoStatusOk);
    wait_served(message);
}

// The release handler reads a VexoHalSerialHandle**, hence the address of the parameter.
void release(VexoHalSerialHandle* handle) { request(VexoHalSerialControlMessageTypeRelease, &handle, nullptr); }

bool in_use(VexoHalSerialId id) {
    bool result = false;
    request(VexoHalSerialControlMessageTypeInUse, &id, &result);
    return result;
}

// `input` lives in this frame, and request waits until the logging handler has read it.
void route_log(VexoHalSerialId id, uint32_t baud_rate) {
    VexoHalSerialControlMessageInputLogging input = {id, baud_rate};
    request(VexoHalSerialControlMessageTypeLogging, &input, nullptr);
}

// ---- Handing out

TEST(SerialControlAcquire, EachUartIsHandedOutOnceUntilReleased) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        for (uint8_t i = 0; i < VexoHalSerialIdMax; ++i) {
            const VexoHalSerialId id = static_cast<VexoHalSerialId>(i);
            SCOPED_TRACE(i);
            EXPECT_FALSE(in_use(id));
            VexoHalSerialHandle* handle = vexo_hal_serial_control_acquire(id);
            // Handles are the control's own array entries, indexed by id.
            ASSERT_EQ(handle, &vexo_hal_serial_control->handles[id]);
            EXPECT_EQ(handle->id, id);
            EXPECT_TRUE(handle->in_use);
            EXPECT_TRUE(in_use(id));
            // A second acquire of an owned UART yields null rather than the same handle again.
            EXPECT_EQ(vexo_hal_serial_control_acquire(id), nullptr);
            // Given back without having been switched on, it can be acquired again.
            release(handle);
            EXPECT_FALSE(handle->in_use);
            EXPECT_EQ(vexo_hal_serial_control_acquire(id), handle);
        }
    }));
}

TEST(SerialControlAcquire, ServedByTheThreadSerialControlDriver) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        VexoThread* thread = vexo_hal_serial_control->thread;
        EXPECT_STREQ(thread->name, "SerialControlDriver");
        EXPECT_EQ(thread->priority, VexoThreadPriorityHighest);
        EXPECT_EQ(thread->stack_size, 512u);
        // Init starts the thread, so it is already running when init returns.
        EXPECT_EQ(vexo_thread_get_state(thread), VexoThreadStateRunning);
        EXPECT_EQ(vexo_hal_serial_control->log_config_serial_id, VexoHalSerialIdMax);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, nullptr);
        // An empty queue reports its full length of 8 as free space.
        EXPECT_EQ(vexo_message_queue_get_space(vexo_hal_serial_control->queue), 8u);
    }));
}

TEST(SerialControlAcquire, ReleasingASwitchedOnUartSwitchesItOff) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        VexoHalSerialHandle* handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart0);
        // Switched on by its owner, the UART is switched off by the release, which also empties
        // the driver slot.
        vexo_hal_serial_init(handle, 11250000u);
        release(handle);
        EXPECT_EQ(vexo_hal_serial[VexoHalSerialIdUsart0].handle, nullptr);
        // The test also expects this memory-mapped word to read zero after the release.
        EXPECT_EQ(mmio_read32(0x44000000u + 0x98u), 0u);
        // The new owner switches it on again.
        handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart0);
        // This works only because the release left the slot empty, since init requires the UART to
        // be off.
        vexo_hal_serial_init(handle, 11250000u);
    }));
}

// ---- The serving thread

TEST(SerialControlThread, AStopWithMessagesQueuedBehindItKeepsTheThreadServing) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        VexoHalSerialId id = VexoHalSerialIdUart1;
        bool result = true;
        VexoHalSerialControlMessage stop = message_of(VexoHalSerialControlMessageTypeStop, nullptr, nullptr);
        VexoHalSerialControlMessage query = message_of(VexoHalSerialControlMessageTypeInUse, &id, &result);
        // Holding the kernel lock keeps the serving thread from taking the first message before
        // the second is queued, so both wait in the queue together.
        const int32_t lock = vexo_kernel_lock();
        EXPECT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &stop, 0), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &query, 0), VexoStatusOk);
        vexo_kernel_restore_lock(lock);
        // Stop returns false while one message is still queued, so the loop runs on, and the InUse
        // handler sets running back to true.
        EXPECT_EQ(wait_served(stop), 2u);
        EXPECT_EQ(wait_served(query), 2u);
        EXPECT_FALSE(result);
        EXPECT_NE(vexo_hal_serial_control_acquire(VexoHalSerialIdUart1), nullptr);
        // The thread keeps running after the Stop and still serves requests.
        EXPECT_EQ(vexo_thread_get_state(vexo_hal_serial_control->thread), VexoThreadStateRunning);
    }));
}

TEST(SerialControlThread, AStopHandledLastEndsTheThread) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        VexoHalSerialId id = VexoHalSerialIdUart1;
        bool result = true;
        VexoHalSerialControlMessage query = message_of(VexoHalSerialControlMessageTypeInUse, &id, &result);
        VexoHalSerialControlMessage stop = message_of(VexoHalSerialControlMessageTypeStop, nullptr, nullptr);
        const int32_t lock = vexo_kernel_lock();
        // In the opposite order, Stop is handled with the queue empty, so the loop ends and the
        // thread function returns 0.
        EXPECT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &query, 0), VexoStatusOk);
        EXPECT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &stop, 0), VexoStatusOk);
        vexo_kernel_restore_lock(lock);
        EXPECT_EQ(wait_served(query), 2u);
        EXPECT_EQ(wait_served(stop), 2u);
        EXPECT_FALSE(result);
        // Gives the thread time to leave its loop before its state is read.
        vexo_delay_ms(1);
        EXPECT_NE(vexo_thread_get_state(vexo_hal_serial_control->thread), VexoThreadStateRunning);
        // Nobody serves a later request.
        VexoHalSerialControlMessage late = message_of(VexoHalSerialControlMessageTypeInUse, &id, &result);
        // The put succeeds because the queue still has room, but no thread takes the message any
        // more.
        EXPECT_EQ(vexo_message_queue_put(vexo_hal_serial_control->queue, &late, 0), VexoStatusOk);
        // No done bit arrives within 100 ticks, so the wait times out; it still frees the flag.
        EXPECT_EQ(wait_served(late, 100), VexoFlagErrorTimeout);
    }));
}

// ---- Routing the log

TEST(SerialControlLog, TheLogGoesToAFreeUartAtTheConfiguredRate) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        // The peer is attached before the log is routed, so it sees every byte the UART sends from
        // the first.
        sim::uart::attach(Port::Uart1, &uart1_line());
        route_log(VexoHalSerialIdUart1, 115200u);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, &vexo_hal_serial_control->handles[VexoHalSerialIdUart1]);
        // The model's byte time follows the rate passed through route_log, so this checks that the
        // UART was initialised at the configured baud.
        EXPECT_EQ(sim::uart::byte_cycles(Port::Uart1), 15625u);
        // Because the wire text must equal the collected text exactly, nothing may be logged
        // between routing and this registration.
        collect_log();
        vexo_log_print_format(VexoLogLevelInfo, "Test", "on the wire %d", 1);
        // The polled transmit returns once the bytes are in the FIFO, and the delay lets the model
        // deliver them to the peer.
        vexo_delay_ms(10);
        EXPECT_NE(log_text().find("on the wire 1"), std::string::npos);
        EXPECT_EQ(uart1_line().bytes, log_text());
        // Routed nowhere: the UART is switched off.
        route_log(VexoHalSerialIdMax, 115200u);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, nullptr);
        EXPECT_EQ(vexo_hal_serial[VexoHalSerialIdUart1].handle, nullptr);
        vexo_log_print_format(VexoLogLevelInfo, "Test", "nowhere");
        vexo_delay_ms(10);
        // Nothing logged after the detach reaches the wire.
        EXPECT_EQ(uart1_line().bytes.find("nowhere"), std::string::npos);
    }));
}

TEST(SerialControlLog, AcquiringTheLogUartTakesTheLogOffAndReleasingGivesItBack) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        sim::uart::attach(Port::Uart1, &uart1_line());
        route_log(VexoHalSerialIdUart1, 115200u);
        // Acquiring the log UART detaches the log and switches the UART off for its new owner.
        VexoHalSerialHandle* handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUart1);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, nullptr);
        EXPECT_EQ(vexo_hal_serial[VexoHalSerialIdUart1].handle, nullptr);  // off, for its new owner
        vexo_log_print_format(VexoLogLevelInfo, "Test", "while owned");
        vexo_delay_ms(10);
        // Nothing reaches the wire while an owner holds the UART, even though the log is still
        // configured for it.
        EXPECT_TRUE(uart1_line().bytes.empty());

        // The release finds that this is the configured log UART and routes the log back to it,
        // switching it on again.
        release(handle);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, handle);
        EXPECT_EQ(vexo_hal_serial[VexoHalSerialIdUart1].handle, handle);
        vexo_log_print_format(VexoLogLevelInfo, "Test", "given back");
        vexo_delay_ms(10);
        EXPECT_NE(uart1_line().bytes.find("given back"), std::string::npos);
    }));
}

TEST(SerialControlLog, AnOwnedUartIsNotTakenForTheLog) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_serial_control_init();
        VexoHalSerialHandle* handle = vexo_hal_serial_control_acquire(VexoHalSerialIdUart1);
        // The setting is stored but not applied, since the UART is already owned.
        route_log(VexoHalSerialIdUart1, 115200u);
        EXPECT_EQ(vexo_hal_serial_control->log_config_serial_id, VexoHalSerialIdUart1);
        EXPECT_EQ(vexo_hal_serial_control->log_serial, nullptr);
        EXPECT_EQ(vexo_hal_serial[VexoHalSerialIdUart1].handle, nullptr);
        (void)handle;
    }));
}

// ---- Contract violations

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// Each body runs in its own board run, paired with the text the halt must report.
const StopCase stop_cases[] = {
    {"a second init",
     [] {
         vexo_hal_serial_control_init();
         // The global instance is already set, so the check at the start of the second init stops.
         vexo_hal_serial_control_init();
     },
     "vexo_check failed"},
    {"acquire before init", [] { vexo_hal_serial_control_acquire(VexoHalSerialIdUsart0); }, "vexo_check failed"},
    {"acquire of serial id 3",
     [] {
         vexo_hal_serial_control_init();
         // VexoHalSerialIdMax is one past the last UART, so the range check in acquire stops.
         vexo_hal_serial_control_acquire(VexoHalSerialIdMax);
     },
     "vexo_check failed"},
    {"a message type above 4",
     [] {
         vexo_hal_serial_control_init();
         // Type 5 has no handler, so the thread's type check stops before the table is indexed;
         // the delay gives the thread time to take the message.
         const VexoHalSerialControlMessage message = {static_cast<VexoHalSerialControlMessageType>(5), nullptr,
                                                      nullptr, nullptr};
         (void)vexo_message_queue_put(vexo_hal_serial_control->queue, &message, VexoWaitForever);
         vexo_delay_ms(1);
     },
     "vexo_check failed"},
    {"release of a free handle",
     [] {
         vexo_hal_serial_control_init();
         // The release reaches its handler on the thread, where the in_use assertion stops on a
         // handle nobody owns.
         release(&vexo_hal_serial_control->handles[VexoHalSerialIdUsart0]);
     },
     "vexo_assert failed"},
};

TEST(SerialControlContract, MisuseStops) {
    for (const StopCase& c : stop_cases) {
        SCOPED_TRACE(c.name);
        // Each case halts its own run, so all five cases are checked independently of one another.
        EXPECT_SIM_HALTED(simtest::run_on_board([&c] { c.body(); }), c.message);
    }
}

}  // namespace
