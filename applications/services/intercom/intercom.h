// The link service: the hub through which every service talks to the main processor
// over USART0. Channel owners open the record "intercom", open their channel with a
// receive callback, send with intercom_tx and watch the link status.
//
// Any link error (failed start-up sync, corrupt frame, transmission time-out) ends the
// link for the life of the system; there is no reconnection.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/vexo_state.h"
#include "intercom/intercom_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// Called on the link's receive thread for every frame of the channel. `data` points
// into the link's receive buffer and is valid only during the call; `data_size` is 0 to
// 1019. The next frame of any channel is received only after the callback returns.
typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

// Stores the callback and its context (a null callback makes the channel send-only),
// then announces the channel to the other side. The announcement waits without limit
// for the transmit slot: before the link is up the call blocks until it is, and for
// ever if the start-up sync failed. Opening a channel again replaces its callback and
// announces it again. Not for the link's own service thread.
IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context);

// Sends `data_size` bytes (at least 1) on the channel in frames of at most 1019 bytes.
// Returns the bytes handed to the link: all of them on success, 0 when the other side
// has not announced the channel within `timeout` ms (0 only tests it), fewer when the
// transmit slot was not free in time. VexoWaitForever waits without limit. The last
// frame may still be on the line when the call returns; the next send waits for it.
// Not for the link's own service thread.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);

// Whether the other side has announced the channel, so that a send does not wait for
// the announcement. Any thread.
bool intercom_channel_is_announced(IntercomChannel* channel);

// The link status, one IntercomStatus byte, for vexo_state_get and vexo_state_subscribe.
// Subscribers run on the writing thread with the value locked.
VexoState* intercom_get_state(const Intercom* instance);

// The service thread's body: creates the link, publishes it and runs it for ever.
int32_t intercom_srv(void* arg);

#ifdef __cplusplus
}
#endif
