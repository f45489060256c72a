// What the port adds to the installed lwIP: the interface status callback through
// bring-up and duplicate address detection, and the per-pool statistics with limits.
#include <malloc.h>

#include <cstring>
#include <string>

#include "core/kernel.h"
#include "core/semaphore.h"
#include "lwip/ethip6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "lwip_port.h"
#include "lwip_test_support.h"
#include "netif/ethernet.h"
#include "test/sim_test.h"

namespace {

using lwiptest::start_stack;

// Runs `body` on the stack thread and waits for it.
void on_stack(void (*body)()) {
    // done and pending are static because the lambda handed to tcpip_callback captures nothing, so
    // it can be a plain function pointer; two calls to on_stack must therefore not overlap.
    static VexoSemaphore* done;
    static void (*pending)();
    // Maximum 1, initial count 0, so the acquire below blocks until the callback has run body on
    // the stack thread and released it.
    done = vexo_semaphore_alloc(1, 0);
    pending = body;
    tcpip_callback([](void*) {
        pending();
        EXPECT_EQ(vexo_semaphore_release(done), VexoStatusOk);
    }, nullptr);
    EXPECT_EQ(vexo_semaphore_acquire(done, VexoWaitForever), VexoStatusOk);
    vexo_semaphore_free(done);
}

// Shared by the status-callback test and count_output; frames_out counts each frame the interface
// passes to its link output.
struct netif test_netif;
uint32_t frames_out = 0;

err_t count_output(struct netif*, struct pbuf*) {
    ++frames_out;
    return ERR_OK;
}

// Given to netif_add_noaddr: an Ethernet interface with MLD6, whose IPv6 output goes through
// ethip6_output and ends in count_output, so the neighbour solicitations of address detection are
// counted.
err_t test_netif_init(struct netif* netif) {
    netif->name[0] = 'T';
    netif->name[1] = 'S';
    netif->mtu = 1500;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_MLD6;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = count_output;
    netif->hwaddr_len = 6;
    // The link-local address checked later comes from this MAC as an EUI-64 identifier: FF:FE goes
    // in the middle and the universal/local bit is flipped, so 00:11:22:33:44:55 gives
    // FE80::211:22FF:FE33:4455.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(netif->hwaddr, mac, 6);
    return ERR_OK;
}

TEST(LwipLayout, TheInterfaceRecordHasTheInstalledLibrarysLayout) {
    // A configuration other than the installed one would change it.
    static_assert(sizeof(struct netif) == 400, "struct netif of the installed lwIP");
    static_assert(LWIP_IPV6_NUM_ADDRESSES == 6 && LWIP_TCPIP_CORE_LOCKING == 1 && !LWIP_NETIF_STATUS_CALLBACK,
                  "the installed lwIP configuration");
}

// Allocated once and never destroyed, so the text stays valid for a callback that runs after a
// test body has returned.
std::string& states() {
    static auto* text = new std::string;
    return *text;
}

TEST(LwipStatusCallback, CalledOnUpAndOnEachAddressStateChangeButNotOnProbeCounts) {
    EXPECT_SIM_OK(simtest::run([] {
        start_stack();
        on_stack([] {
            netif_add_noaddr(&test_netif, nullptr, test_netif_init, tcpip_input);
            netif_set_status_callback(&test_netif, [](struct netif* netif) {
                char text[16];
                // Each call appends the state of address 0 in hex and the tick divided by 100;
                // state 0x08 at tick 1234 appends "08@12,".
                snprintf(text, sizeof text, "%02x@%lu,", netif_ip6_addr_state(netif, 0),
                         static_cast<unsigned long>(vexo_get_tick() / 100));
                states() += text;
            });
            netif_set_up(&test_netif);
            netif_set_link_up(&test_netif);
            // The second argument asks for the identifier built from the MAC; the new address
            // starts tentative and detection begins.
            netif_create_ip6_linklocal_address(&test_netif, 1);
        });
        const uint32_t start = vexo_get_tick() / 100;
        // Four seconds leave detection time to finish and the address time to become preferred.
        vexo_delay_ms(4000);
        // Up (no address yet), tentative, then preferred once detection has passed; the
        // probe count (0x08 to 0x09) calls nothing.
        ASSERT_GE(states().size(), 3u);
        EXPECT_EQ(states().substr(0, 3), "00@");
        EXPECT_NE(states().find(",08@"), std::string::npos) << states();
        EXPECT_NE(states().find(",30@"), std::string::npos) << states();
        // The stack keeps the probe count in the low bits of the tentative state, so a 09 entry
        // would mean a call on a probe step.
        EXPECT_EQ(states().find("09@"), std::string::npos) << states();
        // Three separators mean exactly three calls: up, tentative and preferred.
        EXPECT_EQ(std::count(states().begin(), states().end(), ','), 3) << states();
        EXPECT_GT(frames_out, 0u);  // solicitations went out
        (void)start;
        char address[48];
        // Off the stack thread, the address is read and the callback removed only while the core
        // lock is held.
        LOCK_TCPIP_CORE();
        ip6addr_ntoa_r(netif_ip6_addr(&test_netif, 0), address, sizeof address);
        netif_set_status_callback(&test_netif, nullptr);
        UNLOCK_TCPIP_CORE();
        EXPECT_STREQ(address, "FE80::211:22FF:FE33:4455");
        // Taking the interface down would call an installed callback; a count still at three shows
        // that the removal took effect.
        on_stack([] { netif_set_down(&test_netif); });
        EXPECT_EQ(std::count(states().begin(), states().end(), ','), 3) << "removed callback called";
    }));
}

TEST(LwipPools, UseHighWaterMarkAndRefusalsPerPool) {
    EXPECT_SIM_OK(simtest::run([] {
        start_stack();
        LOCK_TCPIP_CORE();
        const LwipPortPoolStats before = lwip_port_pool_stats(MEMP_UDP_PCB);
        EXPECT_STREQ(before.desc, "UDP_PCB");
        EXPECT_EQ(before.avail, MEMP_NUM_UDP_PCB);
        struct udp_pcb* a = udp_new();
        // Two taken and one returned: in use rises by one, the high-water mark by two, and nothing
        // is refused.
        struct udp_pcb* b = udp_new();
        udp_remove(a);
        LwipPortPoolStats now = lwip_port_pool_stats(MEMP_UDP_PCB);
        EXPECT_EQ(now.used, before.used + 1);
        EXPECT_EQ(now.max, before.used + 2);
        EXPECT_EQ(now.err, 0);
        // A limit equal to the current use makes the next allocation fail and adds one to err.
        lwip_port_pool_set_limit(MEMP_UDP_PCB, static_cast<uint16_t>(now.used));
        EXPECT_EQ(udp_new(), nullptr);
        EXPECT_EQ(lwip_port_pool_stats(MEMP_UDP_PCB).err, 1);
        // 0 lifts the limit again before b is returned.
        lwip_port_pool_set_limit(MEMP_UDP_PCB, 0);
        udp_remove(b);
        UNLOCK_TCPIP_CORE();

        // With one entry allowed, the first 100-byte buffer takes it and the second request is
        // refused; after the free, use is back at 0 and the refusal stays counted.
        lwip_port_pool_set_limit(MEMP_PBUF_POOL, 1);
        struct pbuf* first = pbuf_alloc(PBUF_RAW, 100, PBUF_POOL);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(pbuf_alloc(PBUF_RAW, 100, PBUF_POOL), nullptr);
        pbuf_free(first);
        EXPECT_EQ(lwip_port_pool_stats(MEMP_PBUF_POOL).used, 0);
        EXPECT_EQ(lwip_port_pool_stats(MEMP_PBUF_POOL).err, 1);
    }));
}

// Every buffer of a pool chain lies inside the memory its entry was given: the chain code
// fills each buffer up to its length (wifi_net's copy of a received frame does the same).
TEST(LwipPools, EachBufferOfAPoolChainFitsItsEntry) {
    EXPECT_SIM_OK(simtest::run([] {
        start_stack();
        // A frame in one buffer, one that fills a buffer, and one that needs three.
        for (const u16_t length : {u16_t{60}, u16_t{706}, u16_t{1514}, u16_t{PBUF_POOL_BUFSIZE}, u16_t{4000}}) {
            struct pbuf* chain = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
            ASSERT_NE(chain, nullptr) << length;
            size_t total = 0;
            for (struct pbuf* q = chain; q != nullptr; q = q->next) {
                // Offset of the payload from the start of the pbuf plus its length; the buffer
                // fits when this end lies within the usable size of the block the pbuf starts.
                const size_t end = static_cast<size_t>(static_cast<uint8_t*>(q->payload) - reinterpret_cast<uint8_t*>(q)) + q->len;
                EXPECT_LE(end, malloc_usable_size(q)) << "a buffer of " << q->len << " bytes in a chain of " << length;
                memset(q->payload, 0xA5, q->len);  // the sanitizer sees a buffer that does not fit
                total += q->len;
            }
            // The buffers' lengths must add up to the requested frame length.
            EXPECT_EQ(total, length);
            pbuf_free(chain);
        }
        // Every chain was freed, so no pool entry remains in use.
        EXPECT_EQ(lwip_port_pool_stats(MEMP_PBUF_POOL).used, 0);
    }));
}

TEST(LwipPools, TheShownPoolsAreTheSixteenInTheStacksOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        const char* const expected[] = {"RAW_PCB",       "UDP_PCB",         "TCP_PCB",     "TCP_PCB_LISTEN",
                                        "TCP_SEG",       "FRAG_PBUF",       "NETBUF",      "NETCONN",
                                        "TCPIP_MSG_API", "TCPIP_MSG_INPKT", "SYS_TIMEOUT", "ND6_QUEUE",
                                        "IP6_REASSDATA", "MLD6_GROUP",      "PBUF_REF/ROM", "PBUF_POOL"};
        sys_init();
        for (uint32_t i = 0; i < LWIP_PORT_POOL_COUNT; ++i) {
            // Each shown index is mapped to the stack's pool number, and the descriptions must
            // come out in this order.
            EXPECT_STREQ(lwip_port_pool_stats(lwip_port_pool_type(i)).desc, expected[i]) << i;
        }
        // The pbuf pool offers as many entries as the configuration's PBUF_POOL_SIZE.
        EXPECT_EQ(lwip_port_pool_stats(MEMP_PBUF_POOL).avail, PBUF_POOL_SIZE);
    }));
}

}  // namespace
