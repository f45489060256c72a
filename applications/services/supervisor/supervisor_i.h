// The supervisor's insides, shared by its sources and its tests.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "supervisor/supervisor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SUPERVISOR_TAG "Supervisor"
#define SUPERVISOR_POLL_INTERVAL_MS 1000u
#define SUPERVISOR_COOLDOWN_MS 10000u
// More failures than this without a cool-down between them stop the system.
#define SUPERVISOR_ERROR_THRESHOLD 10u

typedef struct {
    VexoEventLoop* event_loop;
    VexoEventLoopTimer* poll_timer;      // periodic, every SUPERVISOR_POLL_INTERVAL_MS
    VexoEventLoopTimer* cooldown_timer;  // once, SUPERVISOR_COOLDOWN_MS after the last failure
    uint32_t error_count;
    // The last poll could check nothing: the network processor's driver was down.
    bool paused;
} Supervisor;

// What one health check found.
typedef enum : uint8_t {
    SupervisorCheckResultHealthy = 0,
    SupervisorCheckResultUnhealthy = 1,
    // Nothing was checked: the network processor's driver is not running (a test shell
    // shut it down), so what the check needs cannot be read. Counts as nothing.
    SupervisorCheckResultNetworkProcessorDown = 2,
} SupervisorCheckResult;

typedef struct {
    const char* name;
    SupervisorCheckResult (*handler)(void);
} SupervisorPolledHealthCheck;

extern const SupervisorPolledHealthCheck supervisor_polled_health_checks[];
extern const uint32_t supervisor_polled_health_checks_count;

// Waits for record "wifi" (the network processor's first start), then polls.
Supervisor* supervisor_alloc(void);
void supervisor_poll_timer_callback(void* context);
void supervisor_cooldown_timer_callback(void* context);
// The device key (EcdsaPriv256, 17) signs 256 random bytes; a device without it is healthy.
SupervisorCheckResult supervisor_is_tls_crypto_healthy(void);

#ifdef __cplusplus
}
#endif
