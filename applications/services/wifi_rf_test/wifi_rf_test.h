// The "wifi_rf_test" command: a nested shell in which the network processor's radio
// transmits test frames (burst, continuous or carrier wave) or counts the frames it
// receives with their CRC results, for RF measurements in the factory.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void wifi_rf_test_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
