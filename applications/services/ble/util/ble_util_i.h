// Diagnostics of the BLE worker: once-per-connection "canaries" and the text form of
// a value for the log.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/mutex.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_UTIL_TAG "BleUtil"

typedef enum : uint8_t {
    BleCanaryTypeHitOnce = 0,
    BleCanaryTypeHitAlways = 1,
} BleCanaryType;

typedef void (*BleDebugCanaryHitCallback)(void* context);

typedef struct {
    bool state;  // hit
    BleCanaryType type;
    uint32_t hit_count;
    VexoMutex* lock;
    BleDebugCanaryHitCallback callback;
} BleDebugCanary;

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type);
void ble_debug_canary_set_hit_callback(BleDebugCanary* canary, BleDebugCanaryHitCallback callback);
void ble_debug_canary_reset(BleDebugCanary* canary);
// A successful hit calls the hit callback with `context`; whether it succeeded.
bool ble_debug_canary_test(BleDebugCanary* canary, void* context);
// A successful hit logs the message as a warning under `tag`.
bool ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The value as log text: line feed, carriage return and zero bytes as "\n", "\r", "\0".
void ble_worker_util_format_payload(VexoString* output, const uint8_t* data, size_t send_size);
// Info "H[handle] C[chunk] S[size]: text".
void ble_worker_util_log_payload(uint16_t handle, uint8_t chunk_num, const uint8_t* data, size_t data_size);

#ifdef __cplusplus
}
#endif
