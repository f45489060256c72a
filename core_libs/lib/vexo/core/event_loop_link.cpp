// The event-loop link: the notify operation every waitable calls after it changes.
#include "core/event_loop_link.h"

#include "core/check.h"
#include "core/kernel.h"

extern "C" {

void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    vexo_assert(link);

    VexoEventLoopItem** slot = NULL;
    const uint8_t* queued = NULL;
    if (event & VexoEventLoopEventIn) {
        slot = &link->item_in;
        queued = &link->in_queued;
    } else if (event & VexoEventLoopEventOut) {
        slot = &link->item_out;
        queued = &link->out_queued;
    } else {
        vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    // No subscriber for that direction (the usual case for one of the two): nothing to
    // do, and no critical section for it. A slot changes only inside the loop's critical
    // section; the pointer alone is read here, and a subscriber is used only inside it.
    if (__atomic_load_n(slot, __ATOMIC_RELAXED) == NULL) return;
    // A subscriber that waits in its loop's list already merges this change into its
    // coming processing, which starts after this read and so sees the change: no
    // critical section either (the flag is the link's own, so the item is not touched).
    if (__atomic_load_n(queued, __ATOMIC_ACQUIRE) != 0) return;

    VEXO_CRITICAL_ENTER();
    VexoEventLoopItem* item = *slot;
    if (item) vexo_event_loop_item_notify(item, __vexo_critical_info.from_isr);
    VEXO_CRITICAL_EXIT();
}

}  // extern "C"
