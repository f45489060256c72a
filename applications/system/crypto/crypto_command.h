// The key storage command "crypto": puts keys and certificates into the key storage in
// the network processor's common flash, reads them back, lists them, dumps or wipes the
// storage, and generates keys and a certificate signing request on the device. Every
// sub-command ends with one result line, "RET: 0" on success or "RET: 1" on failure,
// which is what a factory tool reads; the lines before it are for people.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The shell command: "crypto <cmd> <args>". Waits for record "wifi" (the network
// processor's first start) before it runs.
void crypto_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
