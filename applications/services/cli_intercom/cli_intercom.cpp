// The remote shell over link channel 4: the receive callback on the link's receive
// thread, the service thread's event loop (connection set-up and tear-down, moving
// received bytes into the shell's pipe) and one sender thread per connection that
// forwards the shell's output.
#include "cli_intercom/cli_intercom.h"

#include <stdlib.h>

#include <atomic>
#include <new>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "cli_commands_common/cli_commands.h"
#include "containers/pipe.h"
#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "intercom/intercom.h"

namespace {

constexpr const char* kTag = CLI_INTERCOM_LOG_TAG;

constexpr uint32_t kEventQueueSlots = 4;
constexpr size_t kRxStreamBytes = 4096;
constexpr size_t kPipeBytes = 1024;
constexpr size_t kDrainChunk = 126;
constexpr const char* kSenderName = "CliIntercomTx";
constexpr uint32_t kSenderStack = 1024;
constexpr uint32_t kSenderWakeMs = 100;
constexpr uint32_t kDataTimeoutMs = 2000;
constexpr uint32_t kDisconnectTimeoutMs = 100;
// While a connection is open the receive callback waits for room in steps of this many
// ticks, so that it notices the end of the connection.
constexpr uint32_t kRxWaitStepTicks = 10;

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeIntercomDesync = 4,
} CliIntercomInternalEventType;

struct CliIntercomInternalEvent {
    uint8_t type;  // CliIntercomInternalEventType
};
static_assert(sizeof(CliIntercomInternalEvent) == 1);

// Where received terminal bytes go, as the receive callback sees it.
enum class RxGate : uint8_t {
    Closed,   // no connection and no Spawn on its way: bytes are dropped
    Pending,  // a Spawn was posted: bytes wait in the stream, without waiting for room
    Open,     // a connection is open: the callback waits for room
};

}  // namespace

struct CliIntercom {
    IntercomChannel* intercom_ch = nullptr;
    CliRegistry* registry = nullptr;
    VexoMessageQueue* msg_queue = nullptr;
    VexoStreamBuffer* intercom_rx_stream = nullptr;
    VexoEventLoop* event_loop = nullptr;
    CliShell* cli_shell = nullptr;
    PipeSide* own_pipe = nullptr;
    VexoThread* tx_thread = nullptr;
    VexoSemaphore* tx_data_available = nullptr;
    std::atomic<bool> tx_shutdown{false};
    // Written by the receive callback (Closed to Pending) and the service thread.
    std::atomic<RxGate> rx_gate{RxGate::Closed};
    // Set by the receive callback for as long as it may write into the stream.
    std::atomic<bool> rx_writing{false};
};

namespace {

void post_event(CliIntercom* cli, CliIntercomInternalEventType type) {
    const CliIntercomInternalEvent event{type};
    if (vexo_message_queue_put(cli->msg_queue, &event, 0) != VexoStatusOk) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Event queue full, event %u dropped",
                              static_cast<unsigned>(type));
    }
}

// A one-slot signal: a release that finds it already given is no failure.
void signal_sender(CliIntercom* cli) { (void)vexo_semaphore_release(cli->tx_data_available); }

// ---- Link receive thread

void rx_data(CliIntercom* cli, const uint8_t* data, size_t size) {
    if (size == 0) return;
    // Announced before the gate is read, so that a disconnect that closes the gate and
    // then finds no writer can empty the stream for good.
    cli->rx_writing.store(true);
    const RxGate gate = cli->rx_gate.load();
    size_t written = 0;
    if (gate == RxGate::Open) {
        while (written < size && cli->rx_gate.load() == RxGate::Open) {
            written += vexo_stream_buffer_send(cli->intercom_rx_stream, data + written, size - written,
                                               kRxWaitStepTicks);
        }
    } else if (gate == RxGate::Pending) {
        written = vexo_stream_buffer_send(cli->intercom_rx_stream, data, size, 0);
    }
    cli->rx_writing.store(false);
    if (written < size) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "%u received bytes dropped, no connection",
                              static_cast<unsigned>(size - written));
    }
}

void rx_callback(const void* data, size_t data_size, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (data_size == 0) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Empty message dropped");
        return;
    }
    const CliIntercomMessageType type = cli_intercom_message_type(bytes[0]);
    const uint8_t length = cli_intercom_message_length(bytes[0]);
    if (data_size != 1u + length || type == CliIntercomMessageTypeMAX ||
        (type != CliIntercomMessageTypeData && length != 0)) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Malformed message 0x%02X of %u bytes dropped",
                              static_cast<unsigned>(bytes[0]), static_cast<unsigned>(data_size));
        return;
    }
    switch (type) {
        case CliIntercomMessageTypeSpawn: {
            // The bytes that follow belong to the shell this Spawn opens (unless one is
            // open already; then they stay with it).
            RxGate closed = RxGate::Closed;
            const bool opened_gate = cli->rx_gate.compare_exchange_strong(closed, RxGate::Pending);
            const CliIntercomInternalEvent event{CliIntercomInternalEventTypeProtocolSpawn};
            if (vexo_message_queue_put(cli->msg_queue, &event, 0) != VexoStatusOk) {
                vexo_log_print_format(VexoLogLevelWarn, kTag, "Event queue full, Spawn dropped");
                RxGate pending = RxGate::Pending;
                if (opened_gate) cli->rx_gate.compare_exchange_strong(pending, RxGate::Closed);
            }
            return;
        }
        case CliIntercomMessageTypeDisconnect:
            post_event(cli, CliIntercomInternalEventTypeProtocolDisconnect);
            return;
        default:
            rx_data(cli, bytes + 1, length);
            return;
    }
}

void status_callback(const void* item, void* context) {
    const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
    if (status >= IntercomStatusErrorSync) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Intercom lost sync, signaling death");
        post_event(static_cast<CliIntercom*>(context), CliIntercomInternalEventTypeIntercomDesync);
    }
}

// ---- Sender thread

[[nodiscard]] bool send_message(CliIntercom* cli, const CliIntercomMessage& message, uint32_t timeout_ms) {
    const size_t size = 1u + cli_intercom_message_length(message.status);
    return intercom_tx(cli->intercom_ch, &message, size, timeout_ms) == size;
}

// Forwards what the shell's pipe holds; false when a send failed.
[[nodiscard]] bool sender_forward(CliIntercom* cli) {
    while (!cli->tx_shutdown.load()) {
        const size_t waiting = pipe_bytes_available(cli->own_pipe);
        if (waiting == 0) return true;
        const uint8_t length = static_cast<uint8_t>(waiting < CLI_INTERCOM_DATA_MAX ? waiting : CLI_INTERCOM_DATA_MAX);
        CliIntercomMessage message;
        message.status = cli_intercom_message_status(CliIntercomMessageTypeData, length);
        vexo_check(pipe_receive(cli->own_pipe, message.data, length) == length);
        if (!send_message(cli, message, kDataTimeoutMs)) return false;
    }
    return true;
}

int32_t sender_thread(void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    while (!cli->tx_shutdown.load()) {
        (void)vexo_semaphore_acquire(cli->tx_data_available, kSenderWakeMs);
        if (cli->tx_shutdown.load()) break;
        if (!sender_forward(cli)) {
            if (!cli->tx_shutdown.load()) {
                vexo_log_print_format(VexoLogLevelError, kTag, "TX failed, disconnecting");
                post_event(cli, CliIntercomInternalEventTypeProtocolDisconnect);
            }
            return 0;
        }
    }
    CliIntercomMessage message;
    message.status = cli_intercom_message_status(CliIntercomMessageTypeDisconnect, 0);
    (void)send_message(cli, message, kDisconnectTimeoutMs);
    return 0;
}

// ---- Service thread

// Moves received bytes into the shell's pipe while both allow.
void drain(CliIntercom* cli) {
    uint8_t chunk[kDrainChunk];
    while (cli->own_pipe != nullptr) {
        size_t count = vexo_stream_buffer_bytes_available(cli->intercom_rx_stream);
        const size_t room = pipe_spaces_available(cli->own_pipe);
        if (count == 0 || room == 0) return;
        if (count > room) count = room;
        if (count > kDrainChunk) count = kDrainChunk;
        vexo_check(vexo_stream_buffer_receive(cli->intercom_rx_stream, chunk, count, 0) == count);
        if (pipe_send(cli->own_pipe, chunk, count) != count) return;  // the shell has ended
    }
}

// Bytes of the ended connection, and any the receive callback was still writing, go.
void rx_close_and_empty(CliIntercom* cli) {
    cli->rx_gate.store(RxGate::Closed);
    while (cli->rx_writing.load()) vexo_delay_tick(1);
    uint8_t chunk[kDrainChunk];
    while (vexo_stream_buffer_receive(cli->intercom_rx_stream, chunk, sizeof chunk, 0) > 0) {
    }
}

void disconnect(CliIntercom* cli) {
    if (cli->tx_thread == nullptr && cli->own_pipe == nullptr && cli->cli_shell == nullptr) return;
    // Emptied before the sender's Disconnect goes out: whatever the main processor sends
    // after it is meant for the next connection.
    rx_close_and_empty(cli);
    if (cli->tx_thread != nullptr) {
        cli->tx_shutdown.store(true);
        signal_sender(cli);
        (void)vexo_thread_join(cli->tx_thread);
        vexo_thread_free(cli->tx_thread);
        cli->tx_thread = nullptr;
    }
    if (cli->own_pipe != nullptr) {
        pipe_detach_from_event_loop(cli->own_pipe);
        pipe_free(cli->own_pipe);
        cli->own_pipe = nullptr;
    }
    if (cli->cli_shell != nullptr) {
        cli_shell_join(cli->cli_shell);
        cli_shell_free(cli->cli_shell);
        cli->cli_shell = nullptr;
    }
}

void pipe_data_arrived(PipeSide* pipe, void* context) {
    (void)pipe;
    signal_sender(static_cast<CliIntercom*>(context));
}

void pipe_space_freed(PipeSide* pipe, void* context) {
    (void)pipe;
    drain(static_cast<CliIntercom*>(context));
}

void pending_disconnect(void* context) { disconnect(static_cast<CliIntercom*>(context)); }

// The shell's end is gone. The pipe end is freed on a later pass, not from its own
// callback.
void pipe_broken(PipeSide* pipe, void* context) {
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    if (pipe != cli->own_pipe) return;
    vexo_event_loop_pend_callback(cli->event_loop, pending_disconnect, cli);
}

void connect(CliIntercom* cli) {
    PipeSideBundle pipe = pipe_alloc(kPipeBytes, 1);
    cli->own_pipe = pipe.alices_side;
    pipe_attach_to_event_loop(cli->own_pipe, cli->event_loop);
    pipe_set_callback_context(cli->own_pipe, cli);
    pipe_set_data_arrived_callback(cli->own_pipe, pipe_data_arrived, VexoEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(cli->own_pipe, pipe_space_freed, VexoEventLoopEventFlagEdge);
    pipe_set_broken_callback(cli->own_pipe, pipe_broken, VexoEventLoopEventFlagEdge);

    cli->rx_gate.store(RxGate::Open);
    cli->tx_shutdown.store(false);
    cli->tx_thread = vexo_thread_alloc_ex(kSenderName, kSenderStack, sender_thread, cli);
    // The sender empties the pipe: whatever the shell's side sends must never wait on it.
    pipe_set_reader(cli->own_pipe, vexo_thread_get_id(cli->tx_thread));
    vexo_thread_start(cli->tx_thread);
    drain(cli);
    signal_sender(cli);

    cli->cli_shell = cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, cli->registry, nullptr);
    cli_shell_free_pipe_on_exit(cli->cli_shell);
    cli_shell_set_prompt(cli->cli_shell, "917");
    cli_shell_start(cli->cli_shell);
}

void event_callback(VexoEventLoopObject* object, void* context) {
    (void)object;
    CliIntercom* cli = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    if (vexo_message_queue_get(cli->msg_queue, &event, 0) != VexoStatusOk) return;
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            vexo_log_print_format(VexoLogLevelDebug, kTag, "ProtocolSpawn");
            if (cli->own_pipe != nullptr || cli->cli_shell != nullptr) {
                vexo_log_print_format(VexoLogLevelWarn, kTag, "Spawn ignored, a connection is open");
                return;
            }
            connect(cli);
            return;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            vexo_log_print_format(VexoLogLevelDebug, kTag, "ProtocolDisconnect");
            disconnect(cli);
            return;
        case CliIntercomInternalEventTypeIntercomDesync:
            disconnect(cli);
            return;
        default:
            return;
    }
}

void rx_stream_callback(VexoEventLoopObject* object, void* context) {
    (void)object;
    drain(static_cast<CliIntercom*>(context));
}

}  // namespace

extern "C" int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* cli = new (vexo_alloc<CliIntercom>()) CliIntercom;

    cli->registry = static_cast<CliRegistry*>(vexo_record_open(RECORD_CLI));
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));

    cli->event_loop = vexo_event_loop_alloc();
    cli->msg_queue = vexo_message_queue_alloc(kEventQueueSlots, sizeof(CliIntercomInternalEvent));
    vexo_event_loop_subscribe_message_queue(cli->event_loop, cli->msg_queue, VexoEventLoopEventIn, event_callback, cli);
    cli->intercom_rx_stream = vexo_stream_buffer_alloc(kRxStreamBytes, 1);
    vexo_event_loop_subscribe_stream_buffer(cli->event_loop, cli->intercom_rx_stream,
                                            VexoEventLoopEventIn | VexoEventLoopEventFlagEdge, rx_stream_callback, cli);
    cli->tx_data_available = vexo_semaphore_alloc(1, 0);

    // Waits until the link is up.
    cli->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCli, rx_callback, cli);
    vexo_state_subscribe(intercom_get_state(intercom), status_callback, cli);

    vexo_record_create(RECORD_CLI_INTERCOM, cli);
    for (;;) vexo_event_loop_run(cli->event_loop);
}
