// Status codes of the network processor SDK. Every SDK call returns one; 0 is success.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

// Generic statuses.
#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
// The operation was started; its result follows as an event.
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
// Nothing stored under that identifier.
#define SL_STATUS_NOT_FOUND ((sl_status_t)0x000E)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
// The driver (or the interface) is not running.
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
// The driver already runs, or the interface is already initialised.
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)

// The true random number generator has no fresh entropy yet: ask again.
#define SL_STATUS_TRNG_RETRY ((sl_status_t)2914)
