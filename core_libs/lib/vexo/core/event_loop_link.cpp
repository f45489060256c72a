// The event-loop link: the notify operation every waitable calls after it changes.
#include "core/event_loop_link.h"

#include "core/check.h"
#include "core/kernel.h"

extern "C" {

void vexo_event_loop_link_notify(VexoEventLoopLink* link, VexoEventLoopEvent event) {
    vexo_assert(link);

    VEXO_CRITICAL_ENTER();
    VexoEventLoopItem* item = NULL;
    if (event & VexoEventLoopEventIn) {
        item = link->item_in;
    } else if (event & VexoEventLoopEventOut) {
        item = link->item_out;
    } else {
        vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    if (item) vexo_event_loop_item_notify(item);
    VEXO_CRITICAL_EXIT();
}

}  // extern "C"
