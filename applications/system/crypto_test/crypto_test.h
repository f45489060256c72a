// The crypto self-test shell "crypto_test": a nested shell whose sub-commands run the
// network processor's crypto engine (AES, ECDSA, HMAC, SHA, key wrapping) and the PSA and
// certificate-request interfaces of mbedTLS against fixed data, printing inputs, outputs
// and a green "success" or red "failed" verdict per case.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The shell command. Waits for record "wifi" (the network processor's first start)
// before its shell starts.
void crypto_test_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
