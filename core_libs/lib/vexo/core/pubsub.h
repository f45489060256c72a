// Publish/subscribe: a broadcast channel. A publish hands its message pointer to
// every current subscriber, newest first, on the publisher's own thread with the
// channel's mutex held. The message is not copied: callbacks read it during the call.
//
// A callback must not subscribe, unsubscribe or publish on its own channel (the mutex
// is not recursive) and should return quickly. None of these calls is for interrupts.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VexoPubSubCallback)(const void* message, void* context);

typedef struct VexoPubSub VexoPubSub;
// The handle of one subscription, for unsubscribing.
typedef struct VexoPubSubSubscription VexoPubSubSubscription;

// An empty channel with its own mutex. Channels live for the life of the system.
VexoPubSub* vexo_pubsub_alloc(void);

VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback,
                                              void* callback_context);

// Removes and frees the subscription; one that is not on this channel (also one
// already removed) stops the system.
void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription);

// Calls callback(message, callback_context) of every subscription, newest first.
void vexo_pubsub_publish(VexoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
