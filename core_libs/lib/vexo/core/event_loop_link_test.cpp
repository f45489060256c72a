// The event-loop link: which slot a notification reaches, the stops, and that the
// subscriber is notified inside the critical section. The subscriber is the probe of
// sync_test_support.h, which takes the event loop's place (the test program is linked
// with --wrap=vexo_event_loop_item_notify).
#include <string>
#include <vector>

#include "core/event_loop_link.h"
#include "core_cm4.h"
#include "sync_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace synctest {
namespace {

// Only the addresses matter: an item is never looked into but by the event loop.
uint8_t probe_in_item;
// The two bytes exist only so that each probe has its own address; the wrapper compares item
// pointers against these addresses and never reads through them.
uint8_t probe_out_item;

// The cast gives the In probe a non-null pointer that cannot equal the Out probe's pointer, so the
// wrapper can tell the two slots apart.
VexoEventLoopItem* probe_in() { return reinterpret_cast<VexoEventLoopItem*>(&probe_in_item); }
VexoEventLoopItem* probe_out() { return reinterpret_cast<VexoEventLoopItem*>(&probe_out_item); }

// The vector is allocated on first use and never deleted here, so it stays valid until the program
// ends whatever the order of static destruction. Notes pile up across notifications until
// notified() drains them.
std::vector<std::string>& record() {
    static auto* notes = new std::vector<std::string>();
    return *notes;
}

// An empty function means no hook. Whatever on_notify stored stays installed for every later
// notification until it is replaced.
std::function<void()>& hook() {
    static auto* current = new std::function<void()>();
    return *current;
}

}  // namespace

// Each flag picks whether that slot gets its probe's address or stays null. An event aimed at a
// null slot should then add nothing to the record.
void attach(VexoEventLoopLink* link, bool in, bool out) {
    link->item_in = in ? probe_in() : nullptr;
    link->item_out = out ? probe_out() : nullptr;
}

void detach(VexoEventLoopLink* link) {
    link->item_in = nullptr;
    link->item_out = nullptr;
}

// Joins the notes with commas: an Out then an In notification give "Out,In", and none gives "".
// Clearing afterwards means each call reports only what arrived since the previous call, which is
// how consecutive table cases stay apart.
std::string notified() {
    std::string joined;
    for (const std::string& note : record()) {
        if (!joined.empty()) joined += ",";
        joined += note;
    }
    record().clear();
    return joined;
}

// Replaces any earlier hook; the new one runs after the note of every later notification.
void on_notify(std::function<void()> function) { hook() = std::move(function); }

}  // namespace synctest

// The link library's calls to the event loop's notify are redirected here by the linker wrap.
// from_isr is ignored, so only the order of notifications is recorded. An item matching neither
// probe records "?", so a wrong pointer shows up in the joined string instead of passing silently.
extern "C" void __wrap_vexo_event_loop_item_notify(VexoEventLoopItem* item, bool from_isr) {
    (void)from_isr;
    using namespace synctest;
    if (item == probe_in()) {
        record().push_back("In");
    } else if (item == probe_out()) {
        record().push_back("Out");
    } else {
        record().push_back("?");
    }
    // The hook runs inside the notify call, so anything it observes, such as PRIMASK or an
    // interrupt it pends, reflects the context of vexo_event_loop_link_notify.
    if (hook()) hook()();
}

namespace {

using synctest::notified;

// One row per case: which slots are filled, the event sent, and the joined record that must
// result.
struct SlotCase {
    const char* name;
    bool in;
    bool out;
    VexoEventLoopEvent event;
    const char* expected;
};

// When an event holds both direction bits, only In is served. With the In slot empty, nothing is
// notified at all, even though the Out slot is filled. Flag bits such as Edge leave the chosen
// direction unchanged.
const SlotCase kSlotCases[] = {
    {"In, both slots", true, true, VexoEventLoopEventIn, "In"},
    {"Out, both slots", true, true, VexoEventLoopEventOut, "Out"},
    {"In and Out serve In only", true, true, VexoEventLoopEventIn | VexoEventLoopEventOut, "In"},
    {"flags do not change the direction", true, true, VexoEventLoopEventOut | VexoEventLoopEventFlagEdge, "Out"},
    {"In with the In slot empty", false, true, VexoEventLoopEventIn, ""},
    {"Out with the Out slot empty", true, false, VexoEventLoopEventOut, ""},
    {"both bits with the In slot empty", false, true, VexoEventLoopEventIn | VexoEventLoopEventOut, ""},
    {"no subscriber", false, false, VexoEventLoopEventIn, ""},
};

TEST(EventLoopLink, ANotificationReachesTheSlotOfItsDirection) {
    EXPECT_SIM_OK(simtest::run([] {
        for (const SlotCase& c : kSlotCases) {
            SCOPED_TRACE(c.name);
            // Each case starts from a zeroed link, so no slot carries over from the previous row.
            VexoEventLoopLink link = {};
            synctest::attach(&link, c.in, c.out);
            vexo_event_loop_link_notify(&link, c.event);
            EXPECT_EQ(notified(), c.expected);
        }
    }));
}

TEST(EventLoopLink, AnInterruptNotifiesToo) {
    EXPECT_SIM_OK(simtest::run([] {
        // The link is static so that the captureless interrupt lambda can reach it. Two
        // notifications from one handler must be recorded in call order.
        static VexoEventLoopLink link = {};
        synctest::attach(&link);
        synctest::in_interrupt([] {
            vexo_event_loop_link_notify(&link, VexoEventLoopEventOut);
            vexo_event_loop_link_notify(&link, VexoEventLoopEventIn);
        });
        EXPECT_EQ(notified(), "Out,In");
    }));
}

// An interrupt raised while the subscriber is notified runs only once the notify is done.
TEST(EventLoopLink, TheSubscriberIsNotifiedInsideTheCriticalSection) {
    EXPECT_SIM_OK(simtest::run([] {
        // The interrupt line has priority 5. It is pended from inside the hook, so the trace shows
        // whether it could run before the notify returned.
        constexpr uint32_t kLine = 25;
        simtest::install_irq(kLine, 5, [] { simtest::trace("isr"); });
        synctest::on_notify([] {
            simtest::trace("notified");
            // The trace "notified,isr,returned" means the handler stayed blocked until the notify
            // left its critical section, and then ran before control got back to the caller.
            NVIC_SetPendingIRQ(static_cast<IRQn_Type>(kLine));
        });
        VexoEventLoopLink link = {};
        synctest::attach(&link);
        vexo_event_loop_link_notify(&link, VexoEventLoopEventIn);
        simtest::trace("returned");
        EXPECT_EQ(simtest::trace_joined(), "notified,isr,returned");
    }));
}

// run_bare runs with no scheduler started. The hook samples PRIMASK, which must read 1 during the
// notify and 0 after it, so the notify masks interrupts itself and restores them.
TEST(EventLoopLink, BeforeTheSchedulerStartsInterruptsAreMaskedDuringTheNotify) {
    EXPECT_SIM_OK(simtest::run_bare([] {
        static uint32_t primask_seen = 0;
        synctest::on_notify([] { primask_seen = __get_PRIMASK(); });
        VexoEventLoopLink link = {};
        synctest::attach(&link);
        vexo_event_loop_link_notify(&link, VexoEventLoopEventOut);
        EXPECT_EQ(notified(), "Out");
        EXPECT_EQ(primask_seen, 1u);
        EXPECT_EQ(__get_PRIMASK(), 0u);
    }));
}

struct StopCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A null link trips an assert. An event with no direction bit is fatal even when the link has no
// subscriber, and so is an event made only of flags, whether from a task or from an interrupt.
const StopCase kStopCases[] = {
    {"null link", [] { vexo_event_loop_link_notify(nullptr, VexoEventLoopEventIn); }, "vexo_assert failed"},
    {"no direction",
     [] {
         VexoEventLoopLink link = {};
         vexo_event_loop_link_notify(&link, 0);
     },
     "Fatal Error"},
    {"flags without a direction",
     [] {
         VexoEventLoopLink link = {};
         synctest::attach(&link);
         vexo_event_loop_link_notify(&link, VexoEventLoopEventFlagEdge | VexoEventLoopEventFlagOnce);
     },
     "Fatal Error"},
    {"no direction from an interrupt",
     [] {
         synctest::in_interrupt([] {
             VexoEventLoopLink link = {};
             vexo_event_loop_link_notify(&link, VexoEventLoopEventFlagMask);
         });
     },
     "Fatal Error"},
};

// Each body runs in its own simulation, and EXPECT_SIM_HALTED checks the halt message for that
// case.
TEST(EventLoopLink, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run(c.body), c.message);
    }
}

}  // namespace
