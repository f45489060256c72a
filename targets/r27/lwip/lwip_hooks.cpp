// What the installed lwIP configuration leaves out and the firmware relies on, supplied
// around the library's own functions (each forwards to the library's):
//
// - The interface status callback: called when an interface goes up or down, and when
//   the state of one of its IPv6 addresses changes other than in its probe count, which
//   is when the stack itself would call it.
// - Per-pool statistics (entries in use, their high-water mark, refusals), counted on
//   every pool allocation and release, with an optional limit per pool.
// - Packet-buffer pool entries of the size the library's chains are cut to. The installed
//   library takes its pool entries from the heap (MEMP_MEM_MALLOC), sized by its own pool
//   table, which was built for 592-byte buffers, while its chain code (and the installed
//   headers) cut a chain into buffers of PBUF_POOL_BUFSIZE (1536 bytes): a chain's buffer
//   would claim up to 1536 bytes of a 616-byte entry. An entry of that pool is taken here
//   from the library's own heap call at the size the chain code uses, so that the
//   library's release of it stays what it was.
#include <dlfcn.h>

#include "core/check.h"
#include "core/kernel.h"
#include "lwip/ip6_addr.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/memp_priv.h"
#include "netif/ppp/ppp_opts.h"
#include "lwip_port.h"

namespace {

// ---- The library's own functions

template <typename Function>
Function library_function(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    vexo_check(symbol != nullptr, "lwIP symbol missing");
    return reinterpret_cast<Function>(symbol);
}

using SetStateFn = void (*)(struct netif*, s8_t, u8_t);
using SetUpDownFn = void (*)(struct netif*);
using MempMallocFn = void* (*)(memp_t);
using MempFreeFn = void (*)(memp_t, void*);

// ---- Packet-buffer pool entries

// What one entry of PBUF_POOL holds for the chain code: the buffer's header, then
// PBUF_POOL_BUFSIZE bytes of payload, each aligned (pbuf_alloc places the payload right
// after the aligned header, and cuts at the aligned buffer size).
constexpr size_t kPbufPoolEntryBytes =
    LWIP_MEM_ALIGN_SIZE(sizeof(struct pbuf)) + LWIP_MEM_ALIGN_SIZE(PBUF_POOL_BUFSIZE);
static_assert(MEMP_MEM_MALLOC && MEMP_OVERFLOW_CHECK == 0,
              "pool entries come from the heap, without guard bytes, as the library releases them");

// An entry of `type` from the library: a packet-buffer pool entry at the size above (or the
// library's own size, if that is larger), anything else as the library makes it.
void* library_pool_entry(memp_t type, MempMallocFn real) {
    if (type != MEMP_PBUF_POOL) return real(type);
    static const size_t entry_bytes = [] {
        const size_t own = memp_pools[MEMP_PBUF_POOL]->size;
        return own > kPbufPoolEntryBytes ? own : kPbufPoolEntryBytes;
    }();
    return mem_malloc(static_cast<mem_size_t>(entry_bytes));
}

// ---- Status callbacks, by interface

constexpr size_t kCallbackSlots = 4;

struct StatusSlot {
    struct netif* netif;
    netif_status_callback_fn callback;
};

StatusSlot status_slots[kCallbackSlots];

netif_status_callback_fn status_callback_of(struct netif* netif) {
    for (const StatusSlot& slot : status_slots) {
        if (slot.netif == netif) return slot.callback;
    }
    return nullptr;
}

void call_status_callback(struct netif* netif) {
    netif_status_callback_fn callback = status_callback_of(netif);
    if (callback != nullptr) callback(netif);
}

// ---- Pools

struct PoolInfo {
    const char* desc;
    uint16_t avail;
};

constexpr PoolInfo kPools[MEMP_MAX] = {
#define LWIP_MEMPOOL(name, num, size, desc) {desc, static_cast<uint16_t>(num)},
#include "lwip/priv/memp_std.h"
};

struct PoolCounters {
    uint16_t used;
    uint16_t max;
    uint16_t err;
    uint16_t limit;
};

PoolCounters pool_counters[MEMP_MAX];

// The pools netstat shows, in the stack's order.
constexpr memp_t kShownPools[LWIP_PORT_POOL_COUNT] = {
    MEMP_RAW_PCB,       MEMP_UDP_PCB,        MEMP_TCP_PCB,     MEMP_TCP_PCB_LISTEN, MEMP_TCP_SEG,    MEMP_FRAG_PBUF,
    MEMP_NETBUF,        MEMP_NETCONN,        MEMP_TCPIP_MSG_API, MEMP_TCPIP_MSG_INPKT, MEMP_SYS_TIMEOUT,
    MEMP_ND6_QUEUE,     MEMP_IP6_REASSDATA,  MEMP_MLD6_GROUP,  MEMP_PBUF,           MEMP_PBUF_POOL,
};

}  // namespace

extern "C" {

// ---- Status callback

void netif_set_status_callback(struct netif* netif, netif_status_callback_fn status_callback) {
    vexo_check(netif != nullptr);
    LWIP_ASSERT_CORE_LOCKED();
    for (StatusSlot& slot : status_slots) {
        if (slot.netif == netif) {
            slot.callback = status_callback;
            return;
        }
    }
    for (StatusSlot& slot : status_slots) {
        if (slot.netif == nullptr) {
            slot = {netif, status_callback};
            return;
        }
    }
    vexo_crash("netif status callbacks full");
}

void netif_ip6_addr_set_state(struct netif* netif, s8_t addr_idx, u8_t state) {
    static const SetStateFn real = library_function<SetStateFn>("netif_ip6_addr_set_state");
    const u8_t old_state = netif_ip6_addr_state(netif, addr_idx);
    real(netif, addr_idx, state);
    if ((old_state & ~IP6_ADDR_TENTATIVE_COUNT_MASK) != (state & ~IP6_ADDR_TENTATIVE_COUNT_MASK)) {
        call_status_callback(netif);
    }
}

void netif_set_up(struct netif* netif) {
    static const SetUpDownFn real = library_function<SetUpDownFn>("netif_set_up");
    const bool was_up = netif_is_up(netif);
    real(netif);
    if (!was_up && netif_is_up(netif)) call_status_callback(netif);
}

void netif_set_down(struct netif* netif) {
    static const SetUpDownFn real = library_function<SetUpDownFn>("netif_set_down");
    const bool was_up = netif_is_up(netif);
    real(netif);
    if (was_up && !netif_is_up(netif)) call_status_callback(netif);
}

// ---- Pools

void* memp_malloc(memp_t type) {
    static const MempMallocFn real = library_function<MempMallocFn>("memp_malloc");
    vexo_check(type < MEMP_MAX);
    PoolCounters& counters = pool_counters[type];
    {
        SYS_ARCH_DECL_PROTECT(lev);
        SYS_ARCH_PROTECT(lev);
        const bool refused = counters.limit != 0 && counters.used >= counters.limit;
        if (refused) ++counters.err;
        SYS_ARCH_UNPROTECT(lev);
        if (refused) return nullptr;
    }
    void* memory = library_pool_entry(type, real);
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    if (memory == nullptr) {
        ++counters.err;
    } else {
        ++counters.used;
        if (counters.used > counters.max) counters.max = counters.used;
    }
    SYS_ARCH_UNPROTECT(lev);
    return memory;
}

void memp_free(memp_t type, void* mem) {
    static const MempFreeFn real = library_function<MempFreeFn>("memp_free");
    vexo_check(type < MEMP_MAX);
    if (mem != nullptr) {
        SYS_ARCH_DECL_PROTECT(lev);
        SYS_ARCH_PROTECT(lev);
        if (pool_counters[type].used > 0) --pool_counters[type].used;
        SYS_ARCH_UNPROTECT(lev);
    }
    real(type, mem);
}

memp_t lwip_port_pool_type(uint32_t index) {
    vexo_check(index < LWIP_PORT_POOL_COUNT);
    return kShownPools[index];
}

LwipPortPoolStats lwip_port_pool_stats(memp_t type) {
    vexo_check(type < MEMP_MAX);
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    const PoolCounters counters = pool_counters[type];
    SYS_ARCH_UNPROTECT(lev);
    return LwipPortPoolStats{kPools[type].desc, counters.used, kPools[type].avail, counters.max, counters.err};
}

void lwip_port_pool_set_limit(memp_t type, uint16_t limit) {
    vexo_check(type < MEMP_MAX);
    SYS_ARCH_DECL_PROTECT(lev);
    SYS_ARCH_PROTECT(lev);
    pool_counters[type].limit = limit;
    SYS_ARCH_UNPROTECT(lev);
}

}  // extern "C"
