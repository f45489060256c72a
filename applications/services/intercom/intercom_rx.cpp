// The link's channels and its receive side: the receive thread, the dispatch of every
// frame to its channel's callback and the meta channel.
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "intercom/intercom_i.h"

namespace {

// Each channel gets its own event flag, but only IntercomChannelFlagReady is used here; the meta
// handler sets it when the other side announces the channel. The callback and context start null,
// so a frame arriving on a channel that was never opened is logged as a warning instead of being
// handed to anything.
void intercom_channel_init(IntercomChannel* channel, Intercom* owner) {
    channel->owner = owner;
    channel->flags = vexo_event_flag_alloc();
    channel->rx_callback = NULL;
    channel->rx_callback_context = NULL;
}

// Runs on the receive thread. `data` points into rx_frame, so the callback sees those bytes only
// until it returns: the next reception into the same buffer is armed after that.
void intercom_channel_call_callback(IntercomChannel* channel, const void* data, size_t data_size) {
    // The pair is read as one: a reopening thread may be replacing it.
    VEXO_CRITICAL_ENTER();
    const IntercomRxCallback callback = channel->rx_callback;
    void* const context = channel->rx_callback_context;
    VEXO_CRITICAL_EXIT();
    // With no callback the frame is dropped and only a warning is logged; the status stays Ok.
    if (callback) {
        callback(data, data_size, context);
    } else {
        vexo_log_print_format(VexoLogLevelWarn, INTERCOM_CHANNEL_TAG,
                              "Receive callback is NOT set, but other side is sending data");
    }
}

// Handles a ChannelReady meta frame. An id at or above IntercomChannelIdMax is logged and dropped,
// so an announcement from the wire can never index past `channels`.
void intercom_meta_handle_channel_ready(Intercom* intercom, const IntercomMetaFrameChannelReady* ready) {
    const uint8_t channel_id = ready->channel_id;
    if (channel_id >= IntercomChannelIdMax) {
        vexo_log_print_format(VexoLogLevelError, INTERCOM_META_TAG, "ChannelReady for invalid channel id %hhu dropped",
                              channel_id);
        return;
    }
    intercom_channel_mark_as_ready(&intercom->channels[channel_id]);
    vexo_log_print_format(VexoLogLevelDebug, INTERCOM_META_TAG, "OTHER side ready: %s",
                          intercom_channel_get_name(static_cast<IntercomChannelId>(channel_id)));
}

// Only a payload of exactly sizeof(IntercomMetaFrame) bytes is accepted. Any other size, including
// an empty payload, is logged and dropped while the link stays up.
void intercom_meta_process_frame(Intercom* intercom, const IntercomFrame* frame) {
    const uint16_t data_size = frame->data_size;
    if (data_size != sizeof(IntercomMetaFrame)) {
        vexo_log_print_format(VexoLogLevelError, INTERCOM_META_TAG, "Meta frame of invalid size %hu dropped",
                              data_size);
        return;
    }
    IntercomMetaFrame meta;
    // The payload is copied into a local IntercomMetaFrame, and its fields are read from that
    // properly typed object.
    memcpy(&meta, frame->data, sizeof meta);
    switch (meta.type) {
        case IntercomMetaFrameTypeChannelReady:
            intercom_meta_handle_channel_ready(intercom, &meta.channel_ready);
            break;
        // A heartbeat needs no action: arriving as a valid frame is all it does.
        case IntercomMetaFrameTypeHeartbeat:
            break;
        default:
            vexo_log_print_format(VexoLogLevelError, INTERCOM_META_TAG, "Invalid IntercomMetaFrameType");
            break;
    }
}

// Reception completion, in interrupt context.
void intercom_serial_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxEvent event, void* context) {
    (void)handle;
    // Only the data event wakes the receive thread; other events are ignored. `context` is the
    // receive thread's id, stored by intercom_rx_init_serial.
    if (event & VexoHalSerialRxEventData) {
        vexo_thread_flags_set(static_cast<VexoThreadId>(context), IntercomRxThreadFlagFrameReceived);
    }
}

// Must run on the receive thread itself, because the current thread's id becomes the callback
// context that completion flags are sent to.
void intercom_rx_init_serial(Intercom* intercom) {
    vexo_hal_serial_set_rx_callback(intercom->serial, intercom_serial_rx_callback, vexo_thread_get_current_id());
}

// Arms the reception of the next frame and waits for it; false once the link has ended.
[[nodiscard]] bool intercom_rx_wait_for_data(Intercom* intercom) {
    // Each call re-arms the reception of one whole frame, sizeof(IntercomFrame) bytes, straight
    // into rx_frame.
    vexo_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 sizeof(IntercomFrame));
    const uint32_t flags =
        vexo_thread_flags_wait(IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred, VexoFlagWaitAny,
                               VexoWaitForever);
    // An error from the flag wait is a failed kernel call, not a link event, so it goes to
    // vexo_check rather than ending the link.
    vexo_check((flags & VexoFlagError) == 0);
    // When both flags are set, the error wins and the frame that just arrived is not processed.
    return (flags & IntercomRxThreadFlagErrorOccurred) == 0;
}

// The thread parks itself for good. If anything resumes it, the loop suspends it again, so the
// function never returns.
[[noreturn]] void intercom_rx_suspend() {
    for (;;) vexo_thread_suspend(vexo_thread_get_current_id());
}

}  // namespace

// Must run before any channel is opened or any frame is received, because each channel's event
// flag is allocated here.
void intercom_init_channels(Intercom* intercom) {
    for (size_t i = 0; i < IntercomChannelIdMax; ++i) intercom_channel_init(&intercom->channels[i], intercom);
}

// Both fields are written inside one critical section, matching the read in
// intercom_channel_call_callback, so a new callback is never paired with an old context.
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
    VEXO_CRITICAL_ENTER();
    channel->rx_callback = callback;
    channel->rx_callback_context = context;
    VEXO_CRITICAL_EXIT();
}

void intercom_channel_mark_as_ready(IntercomChannel* channel) {
    vexo_event_flag_set(channel->flags, IntercomChannelFlagReady);
}

bool intercom_rx_process_frame(Intercom* intercom) {
    IntercomFrame* frame = &intercom->rx_frame;
    // This is the only integrity check. On failure, writing ErrorFraming also raises the receive
    // thread's error flag through intercom_rx_state_callback. The dump is logged, and the caller
    // then suspends the thread.
    if (!intercom_frame_is_valid(frame)) {
        intercom_set_status(intercom, IntercomStatusErrorFraming);
        intercom_dump_frame(frame);
        return false;
    }
    const uint8_t channel_id = frame->channel_id;
    // Ids below IntercomChannelIdMax are data channels and IntercomChannelIdMax itself is the meta
    // channel. Anything higher is logged and dropped, and the function still returns true, so the
    // link stays Ok.
    if (channel_id < IntercomChannelIdMax) {
        intercom_channel_call_callback(&intercom->channels[channel_id], frame->data, frame->data_size);
    } else if (channel_id == IntercomChannelIdMax) {
        intercom_meta_process_frame(intercom, frame);
    } else {
        vexo_log_print_format(VexoLogLevelError, INTERCOM_META_TAG, "Frame for invalid channel id %hhu dropped",
                              channel_id);
    }
    return true;
}

// Runs on every status write. Any status other than Ok raises the error flag, which ends the
// receive thread's current wait.
void intercom_rx_state_callback(const void* item, void* context) {
    const IntercomStatus status = *static_cast<const IntercomStatus*>(item);
    if (status != IntercomStatusOk) {
        vexo_thread_flags_set(static_cast<VexoThreadId>(context), IntercomRxThreadFlagErrorOccurred);
    }
}

// The callback is registered before the first reception is armed. The loop then arms a reception,
// waits and processes the frame. Either the end of the link or a rejected frame suspends the
// thread for good.
int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    intercom_rx_init_serial(intercom);
    for (;;) {
        if (!intercom_rx_wait_for_data(intercom)) intercom_rx_suspend();
        if (!intercom_rx_process_frame(intercom)) intercom_rx_suspend();
    }
}
