// The BLE serial echo demonstration shell "ble_usart_echo": on its own boot of the network
// processor the device is a connectable peripheral named "KVX_Usart_Echo" with one
// serial-style GATT service; whatever a phone writes to its receive characteristic comes
// back as a notification of its transmit characteristic, and a worker reports it all in
// the nested shell "ble_usart".
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void ble_usart_echo_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
