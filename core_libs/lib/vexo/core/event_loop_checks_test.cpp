// The event loop's consistency checks of its lists, in a file built without the standard
// assertions: they stop the system with the failed condition in every build.
#define NDEBUG 1

#include "core/event_loop_i.h"
#include "test/sim_test.h"

namespace {

// One case: a body that breaks a list, and the failed-condition text its halt must carry.
struct BrokenList {
    const char* name;
    void (*body)();
    const char* message;
};

VexoEventLoopListNode head;
VexoEventLoopListNode first;
VexoEventLoopListNode second;

// Builds head, first, second; zeroing the nodes drops pointers left by an earlier case, which
// insert_after's first check would reject.
void two_linked() {
    vexo_event_loop_list_init(&head);
    first = {};
    second = {};
    vexo_event_loop_list_push_back(&head, &first);
    vexo_event_loop_list_push_back(&head, &second);
}

const BrokenList kBrokenLists[] = {
    {"a node linked twice",
     [] {
         two_linked();
         // first is already linked, so its pointers are not NULL.
         vexo_event_loop_list_push_back(&head, &first);
     },
     "node->next == NULL && node->prev == NULL"},
    {"an insertion after a node its neighbour does not point back to",
     [] {
         two_linked();
         // second.prev no longer points at first, so inserting after first fails the neighbour
         // check.
         second.prev = &head;
         VexoEventLoopListNode third = {};
         vexo_event_loop_list_insert_after(&first, &third);
     },
     "position->next->prev == position"},
    {"a node removed that is not linked",
     [] {
         two_linked();
         VexoEventLoopListNode loose = {};
         // loose has NULL pointers, failing remove's first check.
         vexo_event_loop_list_remove(&loose);
     },
     "node->next != NULL && node->prev != NULL"},
    {"a node removed whose neighbours lost it",
     [] {
         two_linked();
         // pop_front removes first, whose next (second) now points back to head instead.
         second.prev = &head;
         (void)vexo_event_loop_list_pop_front(&head);
     },
     "node->next->prev == node && node->prev->next == node"},
};

TEST(EventLoopChecks, ABrokenListStopsTheSystemWithItsCondition) {
    for (const BrokenList& c : kBrokenLists) {
        SCOPED_TRACE(c.name);
        // Each body must halt with exactly its condition.
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
