// The network stack's port onto the core runtime: what the port adds beside lwIP's own
// system interface (sys_arch.cpp) for the rest of the firmware.
//
// The stack is built against its installed configuration (lwipopts.h), never one of our
// own, since the library's structure layouts follow it. Where that configuration lacks
// something the firmware relies on, the port supplies it (netif_hooks.cpp): the
// interface status callback, and the per-pool statistics that netstat shows.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/base.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

// The stack thread and its mailbox, as this system runs them.
#define LWIP_PORT_THREAD_NAME "LwipWorker"
#define LWIP_PORT_THREAD_STACK_SIZE 2048u
#define LWIP_PORT_MBOX_SIZE 6

// The port's counters (mutexes and mailboxes in use, their high-water marks, mailbox
// posts refused).
typedef struct {
    uint32_t mutexes_used;
    uint32_t mutexes_max;
    uint32_t mboxes_used;
    uint32_t mboxes_max;
    uint32_t mbox_errors;
} LwipPortStats;

LwipPortStats lwip_port_get_stats(void);

// The core lock and its checks (the macros LOCK_TCPIP_CORE and UNLOCK_TCPIP_CORE reach
// these too).
void lwip_port_lock_core(void);
void lwip_port_unlock_core(void);
void lwip_port_mark_tcpip_thread(void);
void lwip_port_check_core_locking(void);

// The stack thread once it has marked itself, else NULL.
VexoThreadId lwip_port_get_tcpip_thread(void);

// ---- Interface status callback: called on the stack thread when the interface goes up
// or down and when the state of one of its IPv6 addresses changes (beyond the tentative
// probe count), as the stack's own callback would be. Install and remove it under the
// core lock.
#if !LWIP_NETIF_STATUS_CALLBACK
void netif_set_status_callback(struct netif* netif, netif_status_callback_fn status_callback);
#endif

// ---- Memory pool statistics, by the stack's pool number.
typedef struct {
    const char* desc;  // the pool's description, e.g. "PBUF_POOL"
    uint16_t used;     // entries in use
    uint16_t avail;    // entries the configuration provides
    uint16_t max;      // high-water mark of `used`
    uint16_t err;      // allocations refused
} LwipPortPoolStats;

// The pools netstat shows, in the stack's order.
#define LWIP_PORT_POOL_COUNT 16u
// Pool number of the `index`th shown pool.
memp_t lwip_port_pool_type(uint32_t index);
// Read under the core lock for a consistent table.
LwipPortPoolStats lwip_port_pool_stats(memp_t type);
// Limits a pool to `limit` entries in use (0: no limit beyond the heap's); allocations
// beyond it are refused and counted as errors.
void lwip_port_pool_set_limit(memp_t type, uint16_t limit);

#ifdef __cplusplus
}
#endif
