// The BLE iBeacon demonstration shell "ble_ibeacon": the device advertises as a
// connectable iBeacon named "iBeaconKVX" on its own boot of the network processor, and
// a worker reports connections and disconnections in the nested shell "ibeacon".
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void ble_ibeacon_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
