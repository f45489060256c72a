// The storage test shell "nvm_test": a nested shell for reading, writing and deleting
// objects of the flash object store by key (typed in decimal, printed in hexadecimal),
// erasing the whole store, and a fixed write/read/delete/counter self-test.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The shell command. Waits for record "nvm" before its shell starts.
void nvm_test_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
