// The "wifi_cli_test" command: boots the network processor in one of its Wi-Fi operating
// modes, shuts it down, or runs one scan and lists the networks found. It talks to the
// network processor directly; the Wi-Fi service is not told.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

void wifi_cli_test_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
