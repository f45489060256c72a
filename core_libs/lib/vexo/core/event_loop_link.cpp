// The event-loop link: the notify operation every waitable calls after it changes.
#include "core/event_loop_link.h"

#include "core/check.h"
#include "core/kernel.h"

extern "C" {

void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    vexo_assert(link);

    VexoEventLoopItem** slot = NULL;
    if (event & VexoEventLoopEventIn) {
        slot = &link->item_in;
    } else if (event & VexoEventLoopEventOut) {
        slot = &link->item_out;
    } else {
        vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    // No subscriber for that direction (the usual case for one of the two): nothing to
    // do, and no critical section for it. A slot changes only inside the loop's critical
    // section; the pointer alone is read here, and a subscriber is used only inside it.
    if (__atomic_load_n(slot, __ATOMIC_RELAXED) == NULL) return;

    VEXO_CRITICAL_ENTER();
    VexoEventLoopItem* item = *slot;
    if (item) vexo_event_loop_item_notify(item, __vexo_critical_info.from_isr);
    VEXO_CRITICAL_EXIT();
}

}  // extern "C"
