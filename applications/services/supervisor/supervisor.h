// The supervisor: checks the health of the TLS device key once a second (it must sign)
// and stops the system when failures pile up: more than 10 failed checks with no pause
// of 10 s between them. While the network processor's driver is down (a test shell shut
// it down) the key cannot be read: the checks pause, counting nothing, and resume when
// the driver runs again. The service thread is "Supervisor".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The service thread's body: builds the supervisor and runs it for ever.
int32_t supervisor_srv(void* context);

#ifdef __cplusplus
}
#endif
