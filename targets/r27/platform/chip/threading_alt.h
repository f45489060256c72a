// The crypto library's mutexes on the chip: kernel mutexes, each made in place inside the
// library's mutex (no heap). The SDK's crypto set-up at boot (sl_mbedtls_init) installs the
// four functions below with mbedtls_threading_set_alt, before any other thread uses the
// library. Included by the library's threading header, after its error codes.
#pragma once

#include <stddef.h>

#include "FreeRTOS.h"
#include "semphr.h"

typedef struct mbedtls_threading_mutex_t {
    StaticSemaphore_t storage;
    SemaphoreHandle_t handle;  // NULL until made and after its free: lock and unlock fail
} mbedtls_threading_mutex_t;

static inline void chip_mbedtls_mutex_init(mbedtls_threading_mutex_t* mutex) {
    if (mutex == NULL) return;
    mutex->handle = xSemaphoreCreateMutexStatic(&mutex->storage);
}

static inline void chip_mbedtls_mutex_free(mbedtls_threading_mutex_t* mutex) {
    if (mutex == NULL || mutex->handle == NULL) return;
    vSemaphoreDelete(mutex->handle);
    mutex->handle = NULL;
}

static inline int chip_mbedtls_mutex_lock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == NULL || mutex->handle == NULL) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    return xSemaphoreTake(mutex->handle, portMAX_DELAY) == pdTRUE ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}

static inline int chip_mbedtls_mutex_unlock(mbedtls_threading_mutex_t* mutex) {
    if (mutex == NULL || mutex->handle == NULL) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    return xSemaphoreGive(mutex->handle) == pdTRUE ? 0 : MBEDTLS_ERR_THREADING_MUTEX_ERROR;
}
