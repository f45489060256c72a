// Records: threads that find each other by name, waiting openers, records without
// data, the registry's own copy of each name, closing, and the stops.
#include "core/record.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/kernel.h"
#include "core/thread.h"
#include "test/sim_test.h"

namespace {

using simtest::spawn;
using simtest::trace;
using simtest::trace_joined;

// The registry exists before the scheduler starts, as in the firmware's start-up.
// The fixture's start creates the registry, as the firmware's does.
simtest::Options with_registry() { return simtest::Options{}; }

// Scenarios set this at their start, so at_tick reports ticks relative to it. It is a global so
// that captureless thread lambdas can read it.
uint32_t start_tick;

// The event with the ticks since the scenario started.
std::string at_tick(const std::string& event) { return event + "@" + std::to_string(vexo_get_tick() - start_tick); }

// Mailbox is the object the rendezvous threads publish under their own names.
struct Mailbox {
    uint32_t value;
};

// Alice opens "bob" at tick 0 and blocks for 100 ticks until bob creates it. She then reads 7,
// publishes 7 * 6 = 42 as "alice", and bob's open of "alice" returns 42. All of this happens at
// tick 100.
TEST(RecordRendezvous, TwoThreadsFindEachOtherAndExchangeValues) {
    simtest::Options options = with_registry();
    options.init_scrubs_after_body = true;  // joins need the scrubber
    EXPECT_SIM_OK(simtest::run(
        [] {
            // The scenario runs on its own thread so that it can delay and join. It ends with
            // simtest::finish() once its checks are done.
            VexoThread* tester = vexo_thread_alloc_ex("tester", 1024, [](void*) -> int32_t {
                start_tick = vexo_get_tick();
                VexoThread* alice = vexo_thread_alloc_ex(
                    "alice", 1024,
                    [](void*) -> int32_t {
                        // This is static so the published pointer stays valid after the thread
                        // returns, since openers read it later.
                        static Mailbox mine;
                        trace(at_tick("alice:opens bob"));
                        const Mailbox* bob = static_cast<Mailbox*>(vexo_record_open("bob"));
                        trace(at_tick("alice:got " + std::to_string(bob->value)));
                        mine.value = bob->value * 6;
                        vexo_record_create("alice", &mine);
                        return 0;
                    },
                    nullptr);
                VexoThread* bob = vexo_thread_alloc_ex(
                    "bob", 1024,
                    [](void*) -> int32_t {
                        static Mailbox mine = {7};
                        trace(at_tick("bob:creates bob"));
                        vexo_record_create("bob", &mine);
                        // Bob's open of "alice" returns only after alice has woken, read 7 and
                        // created her record.
                        const Mailbox* alice = static_cast<Mailbox*>(vexo_record_open("alice"));
                        trace(at_tick("bob:got " + std::to_string(alice->value)));
                        return 0;
                    },
                    nullptr);
                vexo_thread_start(alice);
                vexo_delay_tick(100);  // alice waits all this time
                vexo_thread_start(bob);
                EXPECT_TRUE(vexo_thread_join(alice));
                EXPECT_TRUE(vexo_thread_join(bob));
                EXPECT_EQ(trace_joined(), "alice:opens bob@0,bob:creates bob@100,alice:got 7@100,bob:got 42@100");
                // The threads are freed only after both joins have returned.
                vexo_thread_free(alice);
                vexo_thread_free(bob);
                simtest::finish();
            }, nullptr);
            vexo_thread_start(tester);
        },
        options));
}

// Both openers create the "service" entry's wait or find it, then block. A single create at tick
// 10 sets the ready bit that they share, so both wake at 10 in spawn order.
TEST(RecordOpen, WaitingOpenersAllWakeOnOneCreateAndLaterOpensReturnAtOnce) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            static uint32_t service = 5;
            start_tick = vexo_get_tick();
            // The lambda captures the literal's pointer, which stays valid for the whole run.
            for (const char* name : {"first", "second"}) {
                spawn(name, 20, [name] {
                    const void* data = vexo_record_open("service");
                    trace(at_tick(std::string(name) + (data == &service ? ":service" : ":other")));
                });
            }
            vexo_delay_tick(10);
            // An empty trace here shows that neither opener returned before the create.
            EXPECT_EQ(trace_joined(), "");
            vexo_record_create("service", &service);
            EXPECT_EQ(trace_joined(), "first:service@10,second:service@10");

            // The ready bit is never cleared, so a later open returns without any tick passing.
            const uint32_t before = vexo_get_tick();
            EXPECT_EQ(vexo_record_open("service"), &service);
            EXPECT_EQ(vexo_get_tick(), before);
        },
        with_registry()));
}

// A create with null data still sets the ready bit, so open returns nullptr at once. Because the
// data is still null, a second create passes its check and replaces it with &later.
TEST(RecordOpen, ARecordCreatedWithoutDataOpensAtOnceAndMayBeCreatedAgain) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            vexo_record_create("network", nullptr);
            const uint32_t before = vexo_get_tick();
            EXPECT_EQ(vexo_record_open("network"), nullptr);
            EXPECT_EQ(vexo_get_tick(), before);

            static uint32_t later;
            vexo_record_create("network", &later);
            EXPECT_EQ(vexo_record_open("network"), &later);
        },
        with_registry()));
}

// Lookups compare against the copy the registry makes on insert, so changing the caller's buffer
// afterwards has no effect.
TEST(RecordNames, TheRegistryKeepsItsOwnCopyOfEachName) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            // Created from a temporary buffer.
            static uint32_t input;
            char name[16] = "input";
            vexo_record_create(name, &input);
            strcpy(name, "XXXXX");
            EXPECT_EQ(vexo_record_open("input"), &input);

            // Opened first from a buffer that changes while the opener waits.
            static char waiting_name[8] = "cli";
            static uint32_t cli;
            // The expectation relies on the opener's open having already inserted "cli", with its
            // own copy, before the buffer is overwritten. The create of "cli" then finds that same
            // entry and wakes the opener.
            spawn("opener", 20, [] { trace(vexo_record_open(waiting_name) == &cli ? "cli" : "other"); });
            strcpy(waiting_name, "zzz");
            vexo_record_create("cli", &cli);
            EXPECT_EQ(trace_joined(), "cli");

            // Many names, each found with its own object.
            static uint32_t objects[100];
            // With "input" and "cli" already present, these 100 inserts bring the count to 102.
            // The table grows before the 17th, 33rd and 65th insert, going 16 → 32 → 64 → 128
            // buckets.
            for (uint32_t i = 0; i < 100; ++i) {
                snprintf(name, sizeof name, "rec%u", static_cast<unsigned>(i));
                vexo_record_create(name, &objects[i]);
            }
            for (uint32_t i = 0; i < 100; ++i) {
                snprintf(name, sizeof name, "rec%u", static_cast<unsigned>(i));
                EXPECT_EQ(vexo_record_open(name), &objects[i]) << name;
            }
            // "input" was inserted before every growth, so this checks that rehashing kept it
            // reachable.
            EXPECT_EQ(vexo_record_open("input"), &input);
        },
        with_registry()));
}

// Close only requires the entry to exist. It decrements the holder count without comparing it with
// opens.
TEST(RecordClose, CloseCountsOffWithoutCheckingWhoOpened) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            static uint32_t nvm;
            vexo_record_create("nvm", &nvm);
            EXPECT_EQ(vexo_record_open("nvm"), &nvm);
            vexo_record_close("nvm");
            vexo_record_close("nvm");  // more closes than opens

            // A record only waited for may be closed too.
            spawn("opener", 20, [] { vexo_record_open("ble"); });
            vexo_record_close("ble");
            EXPECT_EQ(vexo_record_open("nvm"), &nvm);
        },
        with_registry()));
}

struct StopCase {
    const char* name;
    // with_registry chooses between a run with the registry made at start-up and a bare run
    // without it.
    bool with_registry;
    void (*body)();
    const char* message;
};

// "inpu" is not "input", so the lookup in close finds no entry and its check stops the system.
const StopCase kStopCases[] = {
    {"create before the registry exists", false, [] { vexo_record_create("wifi", nullptr); }, "vexo_check failed"},
    {"open before the registry exists", false, [] { vexo_record_open("wifi"); }, "vexo_check failed"},
    {"close before the registry exists", false, [] { vexo_record_close("wifi"); }, "vexo_check failed"},
    {"create with a null name", true, [] { vexo_record_create(nullptr, nullptr); }, "vexo_check failed"},
    {"open with a null name", true, [] { vexo_record_open(nullptr); }, "vexo_check failed"},
    {"close with a null name", true, [] { vexo_record_close(nullptr); }, "vexo_check failed"},
    {"second create of a record with data",
     true,
     [] {
         static uint32_t first, second;
         vexo_record_create("intercom", &first);
         vexo_record_create("intercom", &second);
     },
     "vexo_check failed"},
    {"close of a name never created nor opened",
     true,
     [] {
         vexo_record_create("input", nullptr);
         vexo_record_close("inpu");
     },
     "vexo_check failed"},
};

// Cases that need no registry use run_bare, so vexo_record is still null when the body runs.
TEST(RecordStops, MisuseStops) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        // Without the registry: on the reset context, before the start-up creates it.
        EXPECT_SIM_HALTED(c.with_registry ? simtest::run(c.body) : simtest::run_bare(c.body), c.message);
    }
}

}  // namespace
