// The "crash" command: stops the system on purpose, with the crash report; the chip does
// not reset.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void crash_cli_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
