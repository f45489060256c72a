// The BLE radio test shells: "ble_per_test" (the packet error rate test, with the
// counters shown every 500 ms) and "ble_test" (the direct test mode's transmitter and
// receiver tests). Both open a nested shell with the prompt "ble_per" and boot the
// network processor with a test configuration of their own.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void ble_per_test_command(PipeSide* pipe, VexoString* args, void* context);
void ble_test_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
