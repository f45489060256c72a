// The BLE service: runs the main processor's Bluetooth LE commands from link channel 5,
// mirrors the GATT services whose values the main processor owns, advertises, pairs and
// keeps one bond. Its object is published as record "ble".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

typedef struct Ble Ble;

// The service thread's body: creates the service and runs its event loop for ever.
int32_t ble_srv(void* arg);

#ifdef __cplusplus
}
#endif
