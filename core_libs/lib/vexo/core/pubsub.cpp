// Publish/subscribe: a singly linked list of subscriptions, newest at the head, under
// one normal mutex. Each subscription lives inside its list node.
#include "core/pubsub.h"

#include <stdlib.h>

#include "core/base.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "core/mutex.h"

// The handle given to callers is the address of this struct inside its list node. Unsubscribe
// finds the node by comparing that address, never by callback or context, so two subscriptions
// with equal fields stay separate.
struct VexoPubSubSubscription {
    VexoPubSubCallback callback;
    void* callback_context;
};

typedef struct VexoPubSubNode {
    struct VexoPubSubNode* next;
    // The subscription is embedded in the node, so one allocation holds both the link and the
    // handle. The handle stays valid until unsubscribe frees the node.
    VexoPubSubSubscription subscription;
} VexoPubSubNode;

struct VexoPubSub {
    VexoPubSubNode* items;
    VexoMutex* mutex;
};

namespace {

void pubsub_lock(VexoPubSub* pubsub) {
    // This waits without limit. Any status other than Ok stops the system.
    vexo_check(vexo_mutex_acquire(pubsub->mutex, VexoWaitForever) == VexoStatusOk);
}

void pubsub_unlock(VexoPubSub* pubsub) { vexo_check(vexo_mutex_release(pubsub->mutex) == VexoStatusOk); }

}  // namespace

extern "C" {

VexoPubSub* vexo_pubsub_alloc(void) {
    VexoPubSub* pubsub = vexo_alloc<VexoPubSub>();
    pubsub->items = NULL;
    pubsub->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    return pubsub;
}

VexoPubSubSubscription* vexo_pubsub_subscribe(VexoPubSub* pubsub, VexoPubSubCallback callback,
                                              void* callback_context) {
    vexo_check(pubsub);
    vexo_check(callback);

    // The node is filled in before the lock is taken, so only the two pointer writes at the head
    // run under the mutex. Pushing at the head makes publish reach subscribers newest first.
    VexoPubSubNode* node = vexo_alloc<VexoPubSubNode>();
    node->subscription.callback = callback;
    node->subscription.callback_context = callback_context;

    pubsub_lock(pubsub);
    node->next = pubsub->items;
    pubsub->items = node;
    pubsub_unlock(pubsub);
    return &node->subscription;
}

void vexo_pubsub_unsubscribe(VexoPubSub* pubsub, VexoPubSubSubscription* subscription) {
    vexo_assert(pubsub);
    vexo_assert(subscription);

    bool found = false;
    pubsub_lock(pubsub);
    // The loop walks a pointer to the link rather than to the node. Unlinking the head and
    // unlinking an inner node are then the same single write.
    for (VexoPubSubNode** link = &pubsub->items; *link; link = &(*link)->next) {
        VexoPubSubNode* node = *link;
        if (&node->subscription == subscription) {
            *link = node->next;
            free(node);
            found = true;
            break;
        }
    }
    pubsub_unlock(pubsub);
    // A handle that was not found leaves the list unchanged and stops the system here, after the
    // mutex has been released. This covers a handle already removed and a handle from another
    // channel.
    vexo_check(found);
}

void vexo_pubsub_publish(VexoPubSub* pubsub, void* message) {
    vexo_check(pubsub);

    pubsub_lock(pubsub);
    // The mutex stays held across every callback. A subscribe or unsubscribe from another thread
    // therefore waits until the last callback has returned.
    for (VexoPubSubNode* node = pubsub->items; node; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
    pubsub_unlock(pubsub);
}

}  // extern "C"
