// The thread list: CPU shares over an interval, tasks that appear and vanish, the
// copied names, the fields of a refresh and the stops.
#include "core/thread_list.h"

#include <string.h>

#include <string>

#include "core/kernel.h"
#include "core_cm4.h"
#include "system_si91x.h"
#include "test/sim_test.h"

namespace {

// Runs `scenario` on a thread "tester" while "Init" serves as the scrubber.
void run_on_tester(void (*scenario)()) { EXPECT_SIM_OK(simtest::run_with_scrubber(scenario)); }

// Linear search by copied name. Returns the first match, or null when no item has the name.
VexoThreadListItem* find(VexoThreadList* list, const char* name) {
    for (size_t i = 0; i < vexo_thread_list_size(list); i++) {
        VexoThreadListItem* item = vexo_thread_list_get_at(list, i);
        if (strcmp(item->name, name) == 0) return item;
    }
    return nullptr;
}

// Busy for a quarter of every 100 ms, reading the cycle counter (1 µs a read).
int32_t quarter_busy(void*) {
    for (;;) {
        const uint32_t start = DWT->CYCCNT;
        // SystemCoreClock / 1000 cycles make one millisecond, so this spins 25 ms. With the 75 ms
        // delay after it, each 100 ms period is a quarter busy.
        while (DWT->CYCCNT - start < 25u * (SystemCoreClock / 1000u)) {
        }
        vexo_delay_ms(75);
    }
}

TEST(ThreadListShares, AThreadBusyAQuarterOfTheTimeShowsAbout25Percent) {
    run_on_tester([] {
        VexoThread* busy = vexo_thread_alloc_ex("busy", 1024, quarter_busy, nullptr);
        // Above the tester's priority, so the spinning is not shared with it.
        vexo_thread_set_priority(busy, VexoThreadPriorityHigh);
        vexo_thread_start(busy);
        // Every task has run once before the first refresh.
        vexo_delay_ms(1);
        VexoThreadList* list = vexo_thread_list_alloc();
        EXPECT_TRUE(vexo_thread_enumerate(list));
        // The first refresh has nothing to compare with.
        for (size_t i = 0; i < vexo_thread_list_size(list); i++) EXPECT_EQ(vexo_thread_list_get_at(list, i)->cpu, 0.0f);

        // A one-second interval covers ten busy periods, which keeps the measured share within a
        // point of 25.
        vexo_delay_ms(1000);
        EXPECT_TRUE(vexo_thread_enumerate(list));
        VexoThreadListItem* item = find(list, "busy");
        ASSERT_NE(item, nullptr);
        EXPECT_NEAR(item->cpu, 25.0f, 1.0f);
        EXPECT_LT(find(list, "tester")->cpu, 1.0f);
        // The rest of the time the processor idled.
        EXPECT_NEAR(find(list, "(-_-)")->cpu, 75.0f, 1.0f);
        const float isr = vexo_thread_list_get_isr_time(list);
        EXPECT_GE(isr, 0.0f);
        EXPECT_LT(isr, 0.05f);
        vexo_thread_list_free(list);
    });
}

TEST(ThreadListItems, ARefreshFillsEveryFieldOfATask) {
    run_on_tester([] {
        // The stack size is in bytes: the refresh below reports exactly 2048.
        VexoThread* sleeper = vexo_thread_alloc_ex("sleeper", 2048,
                                                   [](void*) -> int32_t {
                                                       // The long delay keeps the thread Blocked for the
                                                       // whole test.
                                                       vexo_delay_ms(100000);
                                                       return 0;
                                                   },
                                                   nullptr);
        vexo_thread_set_appid(sleeper, "napper");
        vexo_thread_set_priority(sleeper, VexoThreadPriorityLow);
        vexo_thread_start(sleeper);
        // Lets the sleeper run once and block before the refresh.
        vexo_delay_ms(1);

        VexoThreadList* list = vexo_thread_list_alloc();
        EXPECT_TRUE(vexo_thread_enumerate(list));
        VexoThreadListItem* item = find(list, "sleeper");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->thread, sleeper);
        EXPECT_STREQ(item->app_id, "napper");
        EXPECT_EQ(item->priority, VexoThreadPriorityLow);
        EXPECT_STREQ(item->state, "Blocked");
        EXPECT_EQ(item->stack_address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sleeper->stack_buffer)));
        EXPECT_EQ(item->stack_size, 2048u);
        EXPECT_GT(item->stack_min_free, 0u);
        EXPECT_EQ(item->heap, 0u);
        // The refresh stamps the current tick, and no tick passes before this check.
        EXPECT_EQ(item->tick, vexo_get_tick());

        VexoThreadListItem* self = find(list, "tester");
        ASSERT_NE(self, nullptr);
        // The tester is the task calling enumerate, so it is the one running.
        EXPECT_STREQ(self->state, "Running");
        EXPECT_STREQ(find(list, "(-_-)")->app_id, "system");
        EXPECT_STREQ(find(list, "(-_-)")->state, "Ready");
        EXPECT_STREQ(find(list, "TimersSrv")->app_id, "system");

        vexo_thread_suspend(vexo_thread_get_id(sleeper));
        EXPECT_TRUE(vexo_thread_enumerate(list));
        EXPECT_STREQ(find(list, "sleeper")->state, "Suspended");
        vexo_thread_list_free(list);
    });
}

TEST(ThreadListItems, ANewTaskShowsZeroAVanishedOneKeepsItsCopiedNamesUntilTheNextRefresh) {
    run_on_tester([] {
        VexoThreadList* list = vexo_thread_list_alloc();
        EXPECT_TRUE(vexo_thread_enumerate(list));
        // The task count before the worker exists.
        const size_t before = vexo_thread_list_size(list);

        VexoThread* worker = vexo_thread_alloc_ex("short_lived", 1024,
                                                  [](void*) -> int32_t {
                                                      vexo_delay_ms(50);
                                                      return 0;
                                                  },
                                                  nullptr);
        vexo_thread_set_appid(worker, "transient");
        vexo_thread_start(worker);
        // Ten milliseconds in, the worker is inside its 50 ms delay, so the refresh sees it.
        vexo_delay_ms(10);
        EXPECT_TRUE(vexo_thread_enumerate(list));
        EXPECT_EQ(vexo_thread_list_size(list), before + 1);
        // First seen last.
        VexoThreadListItem* item = vexo_thread_list_get_at(list, before);
        EXPECT_STREQ(item->name, "short_lived");
        // First seen in this refresh, so its previous counter is 0 and its share is 0.
        EXPECT_EQ(item->cpu, 0.0f);

        (void)vexo_thread_join(worker);
        vexo_thread_free(worker);
        // The thread and its name are gone; the item still reads its own copies.
        EXPECT_STREQ(item->name, "short_lived");
        EXPECT_STREQ(item->app_id, "transient");

        // Moves to a new tick, so the next refresh can drop the worker's item; within the same
        // tick it would be kept.
        vexo_delay_ms(1);
        EXPECT_TRUE(vexo_thread_enumerate(list));
        EXPECT_EQ(vexo_thread_list_size(list), before);
        EXPECT_EQ(find(list, "short_lived"), nullptr);
        vexo_thread_list_free(list);
    });
}

// Handles that are never 0 and are aligned like task blocks. The list only compares and hashes
// them and never reads through them.
VexoThread* handle(uintptr_t n) { return reinterpret_cast<VexoThread*>(n * 64); }

// Writes what a refresh would write into an item, so process can be driven without the kernel.
void set_counters(VexoThreadListItem* item, uint32_t previous, uint32_t current, uint32_t tick) {
    item->counter_previous = previous;
    item->counter_current = current;
    item->tick = tick;
}

TEST(ThreadListProcess, SharesOfTheIntervalWithTheCasesThatShowZero) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoThreadList* list = vexo_thread_list_alloc();
        const char* const names[] = {"quarter", "first_seen", "idle_since", "wrapped", "gone", "half"};
        for (uintptr_t i = 0; i < 6; i++) {
            VexoThreadListItem* item = vexo_thread_list_get_or_insert(list, handle(i + 1));
            strcpy(item->name, names[i]);
            item->tick = 1;
        }
        // Sets the run-time total to 1000, so the next call sees an interval of 1000.
        vexo_thread_list_process(list, 1000, 1);

        set_counters(vexo_thread_list_get_at(list, 0), 100, 350, 2);
        set_counters(vexo_thread_list_get_at(list, 1), 0, 500, 2);
        set_counters(vexo_thread_list_get_at(list, 2), 700, 700, 2);
        // The unsigned difference 100 - 4000000000 is 294967396, far more than 200 percent of
        // 1000, so the share shows 0.
        set_counters(vexo_thread_list_get_at(list, 3), 4000000000u, 100, 2);
        set_counters(vexo_thread_list_get_at(list, 4), 10, 20, 1);  // not seen by the refresh at tick 2
        // 500 over 1000 gives 50 percent.
        set_counters(vexo_thread_list_get_at(list, 5), 1000, 1500, 2);
        vexo_thread_list_process(list, 2000, 2);

        ASSERT_EQ(vexo_thread_list_size(list), 5u);
        const char* const kept[] = {"quarter", "first_seen", "idle_since", "wrapped", "half"};
        const float shares[] = {25.0f, 0.0f, 0.0f, 0.0f, 50.0f};
        for (size_t i = 0; i < 5; i++) {
            EXPECT_STREQ(vexo_thread_list_get_at(list, i)->name, kept[i]);
            EXPECT_FLOAT_EQ(vexo_thread_list_get_at(list, i)->cpu, shares[i]) << kept[i];
        }
        // The dictionary forgot the vanished task: it comes back as a new item.
        VexoThreadListItem* again = vexo_thread_list_get_or_insert(list, handle(5));
        EXPECT_EQ(again->name[0], '\0');
        EXPECT_EQ(vexo_thread_list_size(list), 6u);
        // After "gone" is removed, the item for handle 6 has moved to index 4, and the dictionary
        // still finds that same item.
        EXPECT_EQ(vexo_thread_list_get_or_insert(list, handle(6)), vexo_thread_list_get_at(list, 4));
        vexo_thread_list_free(list);
    }));
}

TEST(ThreadListProcess, TwoRefreshesInOneTickKeepTheItemsOfVanishedTasks) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoThreadList* list = vexo_thread_list_alloc();
        vexo_thread_list_get_or_insert(list, handle(1))->tick = 7;
        vexo_thread_list_get_or_insert(list, handle(2))->tick = 7;
        // Both items carry tick 7, so both are kept.
        vexo_thread_list_process(list, 100, 7);
        // A refresh in the same tick that no longer sees task 2 cannot tell it is gone.
        vexo_thread_list_process(list, 200, 7);
        EXPECT_EQ(vexo_thread_list_size(list), 2u);
        // Only item 0 is stamped for tick 8, so the refresh at tick 8 drops item 1.
        vexo_thread_list_get_at(list, 0)->tick = 8;
        vexo_thread_list_process(list, 300, 8);
        EXPECT_EQ(vexo_thread_list_size(list), 1u);
        EXPECT_EQ(vexo_thread_list_get_at(list, 0)->thread, handle(1));
        vexo_thread_list_free(list);
    }));
}

TEST(ThreadListProcess, ManyTasksComeAndGoThroughTheDictionary) {
    EXPECT_SIM_OK(simtest::run([] {
        VexoThreadList* list = vexo_thread_list_alloc();
        // A hundred keys grow the item array to 128 pointers and the dictionary to 256 slots.
        for (uintptr_t i = 1; i <= 100; i++) vexo_thread_list_get_or_insert(list, handle(i))->tick = 1;
        // Every third one vanishes.
        for (uintptr_t i = 1; i <= 100; i++) {
            // These lookups find existing items, so the list stays at 100 before process.
            if (i % 3 != 0) vexo_thread_list_get_or_insert(list, handle(i))->tick = 2;
        }
        // Handles 3, 6, ..., 99 are dropped, 33 in all, and each erase shifts later entries of its
        // probe run back.
        vexo_thread_list_process(list, 10, 2);
        EXPECT_EQ(vexo_thread_list_size(list), 67u);
        size_t at = 0;
        for (uintptr_t i = 1; i <= 100; i++) {
            if (i % 3 == 0) continue;
            // Every kept handle is still found after the erasures and sits at its first-seen
            // position. No lookup adds an item, as the unchanged size shows.
            EXPECT_EQ(vexo_thread_list_get_at(list, at), vexo_thread_list_get_or_insert(list, handle(i)));
            EXPECT_EQ(vexo_thread_list_get_at(list, at++)->thread, handle(i));
        }
        EXPECT_EQ(vexo_thread_list_size(list), 67u);
        vexo_thread_list_free(list);
    }));
}

TEST(ThreadListContract, MisuseStopsTheSystem) {
    EXPECT_SIM_HALTED(simtest::run([] {
        VexoThreadList* list = vexo_thread_list_alloc();
        vexo_thread_list_get_or_insert(list, handle(1));
        // Index 1 with only one item fails the bound check.
        vexo_thread_list_get_at(list, 1);
    }),
                      "vexo_check failed");
    EXPECT_SIM_HALTED(simtest::run([] { (void)vexo_thread_enumerate(nullptr); }), "vexo_check failed");
    EXPECT_SIM_HALTED(simtest::run([] { vexo_thread_list_free(nullptr); }), "vexo_check failed");
    // process checks its argument with vexo_assert rather than vexo_check, so the message differs.
    EXPECT_SIM_HALTED(simtest::run([] { vexo_thread_list_process(nullptr, 0, 0); }), "vexo_assert failed");
    // Static, so the capture-free lambdas can reach it.
    static VexoThreadList* list;
    EXPECT_SIM_HALTED(simtest::run([] {
        list = vexo_thread_list_alloc();
        // The interrupt handler calls enumerate, which must stop the system because it runs in an
        // interrupt.
        simtest::install_irq(3, 10, [] { (void)vexo_thread_enumerate(list); });
        NVIC_SetPendingIRQ(static_cast<IRQn_Type>(3));
        // Gives the pending interrupt a chance to run.
        vexo_delay_ms(1);
    }),
                      "vexo_check failed");
}

}  // namespace
