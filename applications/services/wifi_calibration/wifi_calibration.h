// The "wifi_calibration" command: a nested shell in which the factory calibrates the
// network processor's radio against measuring equipment while it transmits a test
// signal, and writes the results into the chip's calibration storage.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void wifi_calibration_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
