// The link service's insides, shared by its sources and its tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_state.h"
#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "vexo_hal/vexo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_BAUD_RATE 11250000u
#define INTERCOM_SYNC_TIMEOUT_MS 2000u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_HEARTBEAT_PERIOD_MS 5000u
// Low samples more than high ones on CTS that confirm the other side.
#define INTERCOM_SYNC_PRESENCE_SAMPLES 9

#define INTERCOM_SRV_STACK_SIZE 2048u
#define INTERCOM_RX_STACK_SIZE 2048u
#define INTERCOM_HEARTBEAT_STACK_SIZE 768u

#define INTERCOM_TAG "Intercom"
#define INTERCOM_CHANNEL_TAG "IntercomChannel"
#define INTERCOM_META_TAG "IntercomMeta"
#define INTERCOM_SYNC_TAG "IntercomSync"

// The bit of a channel's event flag: the other side has announced the channel.
#define IntercomChannelFlagReady 1u

// Custom events of the service's loop.
typedef enum : uint32_t {
    IntercomCustomEventStatusChanged = 1u,  // the status was written
    IntercomCustomEventFrameSent = 2u,      // the transmission of tx_frame completed
    IntercomCustomEventDataAvailable = 4u,  // a sender filled tx_frame
} IntercomCustomEvent;

// Thread flags of the receive thread.
typedef enum : uint32_t {
    IntercomRxThreadFlagFrameReceived = 1u,  // a whole frame arrived in rx_frame
    IntercomRxThreadFlagErrorOccurred = 2u,  // the status left Ok
} IntercomRxThreadFlag;

struct IntercomChannel {
    Intercom* owner;
    VexoEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
};

struct Intercom {
    VexoEventLoop* event_loop;
    // The right to fill tx_frame and have it sent: taken by a sender, given back when the
    // frame has left the line; closed until frame operation begins.
    VexoSemaphore* tx_semaphore;
    VexoEventLoopTimer* tx_timer;
    VexoHalSerialHandle* serial;
    VexoState* state;  // one IntercomStatus
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

// Status.
void intercom_set_status(Intercom* intercom, IntercomStatus status);
[[nodiscard]] IntercomStatus intercom_get_status(Intercom* intercom);

// Channels.
void intercom_init_channels(Intercom* intercom);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
void intercom_channel_mark_as_ready(IntercomChannel* channel);

// Start-up sync on the service thread: presence on CTS, then the handshake; whether both
// succeeded within the budget.
[[nodiscard]] bool intercom_sync_serial(Intercom* intercom);

// Meta frames, through the transmit slot without limit and without the ready test.
void intercom_meta_activate_channel(Intercom* intercom, IntercomChannelId channel_id);
void intercom_meta_send_heartbeat(Intercom* intercom);

// One frame: takes the transmit slot within `timeout_ticks`, fills tx_frame with up to
// 1019 bytes and has it sent; the bytes placed, 0 when the slot was not free in time.
size_t intercom_tx_internal(Intercom* intercom, IntercomChannelId channel_id, const void* data, size_t data_size,
                            uint32_t timeout_ticks);

// The receive thread's body.
int32_t intercom_rx_thread(void* context);
// Subscribed to the status for the receive thread (context: its id).
void intercom_rx_state_callback(const void* item, void* context);

// Receiving: judges and dispatches the frame in rx_frame. Returns false when the frame
// was rejected: the status is then ErrorFraming and the frame has been dumped.
[[nodiscard]] bool intercom_rx_process_frame(Intercom* intercom);

#ifdef __cplusplus
}
#endif
