// The link service: creation, the status, the service loop's events and sending.
#include "intercom/intercom.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "intercom/intercom_i.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_tx_timer_callback(void* context);

// Any status change only flags the loop; the status is read and handled on the loop's thread by
// intercom_handle_status.
void intercom_state_callback(const void* item, void* context) {
    (void)item;
    Intercom* intercom = static_cast<Intercom*>(context);
    vexo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventStatusChanged);
}

// Builds the whole instance before publishing it as a record, so no other service opens a
// half-built one.
Intercom* intercom_alloc() {
    Intercom* intercom = vexo_alloc<Intercom>();
    memset(intercom, 0, sizeof(Intercom));
    intercom->event_loop = vexo_event_loop_alloc();
    // The send slot starts taken, so every sender waits until intercom_begin_operation releases it
    // once the link is Ok.
    intercom->tx_semaphore = vexo_semaphore_alloc(1, 0);
    // A one-shot timer armed for each frame handed to DMA; if the frame does not complete in time,
    // it ends the link.
    intercom->tx_timer =
        vexo_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timer_callback, VexoEventLoopTimerTypeOnce, intercom);

    intercom->serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart0);
    vexo_check(intercom->serial);
    intercom->state = vexo_state_alloc(sizeof(IntercomStatus));
    vexo_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);

    vexo_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    vexo_hal_serial_set_hw_flow_control(intercom->serial, VexoHalSerialHwFlowControlRtsCts);

    intercom_init_channels(intercom);

    intercom_set_status(intercom, IntercomStatusUnknown);
    // Called at once: the loop's first pass runs the start-up sync.
    vexo_state_subscribe(intercom->state, intercom_state_callback, intercom);
    vexo_record_create(RECORD_INTERCOM, intercom);
    return intercom;
}

// Transmit completion, in interrupt context.
void intercom_serial_tx_callback(VexoHalSerialHandle* handle, VexoHalSerialTxEvent event, void* context) {
    (void)handle;
    Intercom* intercom = static_cast<Intercom*>(context);
    // Other transmit events are ignored; only a completed frame frees the send slot, through the
    // loop.
    if (event & VexoHalSerialTxEventComplete) {
        vexo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}

// Fires only if no FrameSent stopped it; the status change leads to the timeout error case, which
// suspends the service.
void intercom_tx_timer_callback(void* context) {
    intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

// Each heartbeat waits forever for the send slot, so the beat stops once the link is no longer Ok,
// as intercom_tx_internal then holds it for good.
int32_t intercom_heartbeat_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    for (;;) {
        intercom_meta_send_heartbeat(intercom);
        vexo_delay_ms(INTERCOM_HEARTBEAT_PERIOD_MS);
    }
}

void intercom_start_rx_thread(Intercom* intercom) {
    VexoThread* thread = vexo_thread_alloc_service("IntercomRxSrv", INTERCOM_RX_STACK_SIZE, intercom_rx_thread, intercom);
    // Subscribed before the thread starts, so no status change between start and subscription is
    // missed; the callback gets the thread's id.
    vexo_state_subscribe(intercom->state, intercom_rx_state_callback, vexo_thread_get_id(thread));
    vexo_thread_start(thread);
}

void intercom_start_heartbeat_thread(Intercom* intercom) {
    VexoThread* thread =
        vexo_thread_alloc_service("IntercomHeartbeatSrv", INTERCOM_HEARTBEAT_STACK_SIZE, intercom_heartbeat_thread, intercom);
    vexo_thread_start(thread);
}

void intercom_begin_operation(Intercom* intercom) {
    // The completion callback is set before DMA starts and the send slot is released last, so the
    // heartbeat thread started above blocks until everything is in place.
    vexo_hal_serial_set_tx_callback(intercom->serial, intercom_serial_tx_callback, intercom);
    vexo_hal_serial_dma_init(intercom->serial);
    intercom_start_rx_thread(intercom);
    intercom_start_heartbeat_thread(intercom);
    vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
}

[[noreturn]] void intercom_unrecoverable_error() {
    vexo_log_print_format(VexoLogLevelError, INTERCOM_TAG, "Unrecoverable error encountered. Suspending service...");
    // A loop, so a resumed thread suspends itself again.
    for (;;) vexo_thread_suspend(vexo_thread_get_current_id());
}

void intercom_startup_sequence(Intercom* intercom) {
    // Setting Ok or ErrorSync re-enters intercom_handle_status through the state subscription: Ok
    // begins operation, ErrorSync suspends the service.
    intercom_set_status(intercom, intercom_sync_serial(intercom) ? IntercomStatusOk : IntercomStatusErrorSync);
}

void intercom_handle_status(Intercom* intercom) {
    switch (intercom_get_status(intercom)) {
        case IntercomStatusUnknown:
            intercom_startup_sequence(intercom);
            break;
        case IntercomStatusOk:
            intercom_begin_operation(intercom);
            break;
        case IntercomStatusErrorSync:
            vexo_log_print_format(VexoLogLevelError, INTERCOM_TAG, "Failed to sync with the other side");
            // Each error case logs and then never returns, as intercom_unrecoverable_error is
            // noreturn.
            intercom_unrecoverable_error();
        case IntercomStatusErrorFraming:
            vexo_log_print_format(VexoLogLevelError, INTERCOM_TAG, "Corrupt frame received");
            intercom_unrecoverable_error();
        case IntercomStatusErrorTimeout:
            vexo_log_print_format(VexoLogLevelError, INTERCOM_TAG, "Other side is not responding");
            intercom_unrecoverable_error();
        default:
            vexo_crash("Invalid IntercomStatus value");
    }
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventStatusChanged) intercom_handle_status(intercom);
    if (events & IntercomCustomEventFrameSent) {
        vexo_event_loop_timer_stop(intercom->tx_timer);
        // Stopping the timer and releasing the slot lets the next sender build its frame into
        // tx_frame; the slot keeps one frame in flight in the single buffer.
        vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
    }
    if (events & IntercomCustomEventDataAvailable) {
        // The timeout starts with the transfer; tx_frame was filled by intercom_tx_internal while
        // it held the slot.
        vexo_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_TIMEOUT_MS);
        vexo_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                               sizeof(IntercomFrame));
    }
}

void intercom_meta_send_frame(Intercom* intercom, const IntercomMetaFrame* meta) {
    // Meta frames use IntercomChannelIdMax, one past the last data channel, and must fit in one
    // frame, waiting as long as it takes.
    vexo_check(intercom_tx_internal(intercom, IntercomChannelIdMax, meta, sizeof(IntercomMetaFrame), VexoWaitForever) ==
               sizeof(IntercomMetaFrame));
}

[[nodiscard]] bool intercom_channel_wait_until_ready(IntercomChannel* channel, uint32_t timeout_ticks) {
    // NoClear leaves Ready set, so every later sender and poll finds the channel announced without
    // waiting.
    const uint32_t flags =
        vexo_event_flag_wait(channel->flags, IntercomChannelFlagReady, VexoFlagWaitAny | VexoFlagNoClear, timeout_ticks);
    return (flags & VexoFlagError) == 0 && (flags & IntercomChannelFlagReady) != 0;
}

}  // namespace

void intercom_set_status(Intercom* intercom, IntercomStatus status) {
    IntercomStatus* value = static_cast<IntercomStatus*>(vexo_state_acquire(intercom->state));
    *value = status;
    vexo_state_release(intercom->state);
}

IntercomStatus intercom_get_status(Intercom* intercom) {
    IntercomStatus status;
    vexo_state_get(intercom->state, &status);
    return status;
}

void intercom_meta_activate_channel(Intercom* intercom, IntercomChannelId channel_id) {
    IntercomMetaFrame meta = {IntercomMetaFrameTypeChannelReady, {channel_id}};
    intercom_meta_send_frame(intercom, &meta);
}

void intercom_meta_send_heartbeat(Intercom* intercom) {
    IntercomMetaFrame meta = {IntercomMetaFrameTypeHeartbeat, {0}};
    intercom_meta_send_frame(intercom, &meta);
}

size_t intercom_tx_internal(Intercom* intercom, IntercomChannelId channel_id, const void* data, size_t data_size,
                            uint32_t timeout_ticks) {
    // A failed acquire gives 0 bytes placed, which intercom_tx takes as the end of sending.
    if (vexo_semaphore_acquire(intercom->tx_semaphore, timeout_ticks) != VexoStatusOk) return 0;
    if (intercom_get_status(intercom) != IntercomStatusOk) {
        // The link has ended and no transmission is started any more: nothing is handed
        // over. The slot stays taken, as it would be by a frame that never completes, so a
        // sender without a limit waits for good.
        if (timeout_ticks == VexoWaitForever) {
            for (;;) (void)vexo_semaphore_acquire(intercom->tx_semaphore, VexoWaitForever);
        }
        return 0;
    }
    // Only as many bytes as one frame holds are placed, and intercom_tx loops over the rest; the
    // slot stays taken until the loop sees the frame sent.
    const size_t placed = intercom_build_frame(&intercom->tx_frame, channel_id, data, data_size);
    vexo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    return placed;
}

IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
    vexo_check(instance);
    vexo_check(channel_id < IntercomChannelIdMax);
    IntercomChannel* channel = &instance->channels[channel_id];
    intercom_channel_set_callback(channel, callback, context);
    // Announces the channel to the other side with a meta frame, waiting for the send slot as long
    // as it takes, so opening blocks until the link is Ok.
    intercom_meta_activate_channel(instance, channel_id);
    vexo_log_print_format(VexoLogLevelDebug, INTERCOM_META_TAG, "THIS side ready: %s",
                          intercom_channel_get_name(channel_id));
    return channel;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    vexo_check(channel);
    vexo_check(data);
    vexo_check(data_size > 0);
    const uint32_t timeout_ticks = timeout == VexoWaitForever ? VexoWaitForever : vexo_ms_to_ticks(timeout);
    const uint32_t start = vexo_get_tick();
    if (!intercom_channel_wait_until_ready(channel, timeout_ticks)) return 0;

    Intercom* intercom = channel->owner;
    // The channel's index in the owner's array is its id.
    const IntercomChannelId channel_id = static_cast<IntercomChannelId>(channel - intercom->channels);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < data_size) {
        uint32_t left = VexoWaitForever;
        if (timeout_ticks != VexoWaitForever) {
            const uint32_t elapsed = vexo_get_tick() - start;
            // One budget covers the whole call: with a 100-tick timeout and 30 ticks spent waiting
            // for Ready, the first frame may wait 70; unsigned subtraction keeps elapsed right
            // across a tick wrap.
            left = elapsed >= timeout_ticks ? 0 : timeout_ticks - elapsed;
        }
        const size_t placed = intercom_tx_internal(intercom, channel_id, bytes + sent, data_size - sent, left);
        // A frame not placed in time ends the call with the bytes sent so far, possibly fewer than
        // data_size.
        if (placed == 0) break;
        sent += placed;
    }
    return sent;
}

bool intercom_channel_is_announced(IntercomChannel* channel) {
    vexo_check(channel);
    return intercom_channel_wait_until_ready(channel, 0);
}

VexoState* intercom_get_state(const Intercom* instance) {
    vexo_check(instance);
    return instance->state;
}

int32_t intercom_srv(void* arg) {
    (void)arg;
    Intercom* intercom = intercom_alloc();
    // Runs the loop on this thread; the service returns only if the loop ever stops.
    vexo_event_loop_run(intercom->event_loop);
    return 0;
}
