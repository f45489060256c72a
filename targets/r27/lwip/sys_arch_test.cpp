// lwIP's system interface on the core runtime: mailboxes with their time-outs and
// refusals, the port's counters, the stack thread the library asks for, the protection
// lock and the core-lock check.
#include <cstring>

#include "core/kernel.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "lwip/netif.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"
#include "lwip_test_support.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using lwiptest::start_stack;

TEST(LwipMailbox, FetchTimesOutAfterItsTimeAndStoresNull) {
    EXPECT_SIM_OK(simtest::run([] {
        sys_init();
        sys_mbox_t mbox = nullptr;
        ASSERT_EQ(sys_mbox_new(&mbox, 4), ERR_OK);
        // A non-null value, so the test can see that a time-out overwrites the slot with null.
        void* message = reinterpret_cast<void*>(0x1);
        const uint32_t start = vexo_get_tick();
        // The port treats a time-out of 0 as waiting forever, so 5 is a bounded wait of five
        // ticks; the fetch returns SYS_ARCH_TIMEOUT after exactly that.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 5), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(vexo_get_tick() - start, 5u);
        EXPECT_EQ(message, nullptr);
        // A fetch without a slot still takes the message.
        int value = 0;
        sys_mbox_post(&mbox, &value);
        // Without a slot the port reads into a local scratch pointer, so the message still leaves
        // the queue; a successful fetch returns 1, not the time waited.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 5), 1u);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), SYS_MBOX_EMPTY);
        sys_mbox_free(&mbox);
        EXPECT_EQ(mbox, nullptr);
    }));
}

TEST(LwipMailbox, PointersPassWholeAndAFullMailboxRefusesAndCounts) {
    EXPECT_SIM_OK(simtest::run([] {
        sys_init();
        sys_mbox_t mbox = nullptr;
        // Room for two messages, so the third post is refused.
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        static int a, b, c;
        const LwipPortStats before = lwip_port_get_stats();
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &b), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &c), ERR_MEM);
        // The interrupt variant is the same try-post, so it too refuses and counts: two errors in
        // all.
        EXPECT_EQ(sys_mbox_trypost_fromisr(&mbox, &c), ERR_MEM);
        EXPECT_EQ(lwip_port_get_stats().mbox_errors, before.mbox_errors + 2);
        void* got = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &got, 1), 1u);
        EXPECT_EQ(got, &a);  // all of the pointer, on a 64-bit host too
        // A try-fetch returns 0 on success and SYS_MBOX_EMPTY when nothing is queued.
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &got), 0u);
        EXPECT_EQ(got, &b);
        EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &got), SYS_MBOX_EMPTY);  // c was not queued
        sys_mbox_free(&mbox);
    }));
}

TEST(LwipPort, MutexAndMailboxCountersKeepTheirHighWaterMarks) {
    EXPECT_SIM_OK(simtest::run([] {
        sys_init();
        const LwipPortStats start = lwip_port_get_stats();
        sys_mutex_t m1 = nullptr;
        sys_mutex_t m2 = nullptr;
        sys_mbox_t box = nullptr;
        sys_mutex_new(&m1);
        sys_mutex_new(&m2);
        sys_mbox_new(&box, 1);
        sys_mutex_lock(&m1);
        sys_mutex_unlock(&m1);
        // With m2 freed and m1 kept, use is one above the start and the mark two above it.
        sys_mutex_free(&m2);
        const LwipPortStats now = lwip_port_get_stats();
        EXPECT_EQ(now.mutexes_used, start.mutexes_used + 1);
        EXPECT_EQ(now.mutexes_max, start.mutexes_used + 2);
        EXPECT_EQ(now.mboxes_used, start.mboxes_used + 1);
        sys_mutex_free(&m1);
        sys_mbox_free(&box);
        // Freeing lowers use but never the mark, and only one mailbox ever existed.
        EXPECT_EQ(lwip_port_get_stats().mboxes_max, start.mboxes_used + 1);
    }));
}

TEST(LwipPort, ASecondInitStopsTheSystem) {
    EXPECT_SIM_HALTED(simtest::run([] {
        sys_init();
        // The protection mutex already exists, so the check in sys_init stops the system.
        sys_init();
    }), "vexo_check failed");
}

TEST(LwipPort, ProtectionNestsOnOneThreadAndExcludesAnother) {
    EXPECT_SIM_OK(simtest::run([] {
        sys_init();
        // The protection mutex is recursive, so the same thread can take it twice; each take
        // returns 1.
        sys_prot_t outer = sys_arch_protect();
        EXPECT_EQ(outer, 1u);
        sys_prot_t inner = sys_arch_protect();
        // The other thread blocks in sys_arch_protect until both holds are released; each one-tick
        // delay gives it a chance to run, and the trace shows it entered only after the outer
        // release.
        simtest::spawn("other", 20, [] {
            sys_prot_t p = sys_arch_protect();
            simtest::trace("other in");
            sys_arch_unprotect(p);
        });
        simtest::trace("held");
        sys_arch_unprotect(inner);
        vexo_delay_tick(1);
        simtest::trace("inner released");
        sys_arch_unprotect(outer);
        vexo_delay_tick(1);
        EXPECT_EQ(simtest::trace_joined(), "held,inner released,other in");
    }));
}

TEST(LwipPort, TheStackThreadIsLwipWorkerWithItsStackAndTheDefaultPriority) {
    EXPECT_SIM_OK(simtest::run([] {
        // The library asks for a thread named tcpip_thread; the port renames it LwipWorker with a
        // 2048-byte stack.
        start_stack();
        VexoThreadId worker = lwip_port_get_tcpip_thread();
        ASSERT_NE(worker, nullptr);
        EXPECT_STREQ(pcTaskGetName(worker), "LwipWorker");
        EXPECT_EQ(reinterpret_cast<VexoThread*>(worker)->stack_size, 2048u);
        EXPECT_EQ(uxTaskPriorityGet(worker), static_cast<UBaseType_t>(VexoThreadPriorityNormal));
        // The only mailbox is the stack thread's, which the library asks for with size 0 and the
        // port creates with 6 messages.
        EXPECT_EQ(lwip_port_get_stats().mboxes_used, 1u);
        static VexoThreadId ran_on;
        tcpip_callback([](void*) { ran_on = vexo_thread_get_current_id(); }, nullptr);
        // One tick lets the worker take the message and run the callback.
        vexo_delay_tick(1);
        EXPECT_EQ(ran_on, worker);
    }));
}

TEST(LwipPort, ThreadsOtherThanTheStacksNeedTheCoreLock) {
    EXPECT_SIM_OK(simtest::run([] {
        start_stack();
        LOCK_TCPIP_CORE();
        // The calling thread owns the core lock, so the core-lock check passes.
        struct udp_pcb* pcb = udp_new();  // checks the core lock
        udp_remove(pcb);
        UNLOCK_TCPIP_CORE();
    }));
    EXPECT_SIM_HALTED(simtest::run([] {
        start_stack();
        // The stack thread has marked itself, and this thread neither is that thread nor holds the
        // lock, so the check halts with this message.
        struct udp_pcb* pcb = udp_new();
        (void)pcb;
    }), "lwIP core not locked");
}

}  // namespace
