// The storage test shell's insides: its app and the sub-commands, each with the app as
// context.
#pragma once

#include "containers/pipe.h"
#include "core/vexo_string.h"
#include "nvm/nvm.h"

#ifdef __cplusplus
extern "C" {
#endif

// The largest value the shell reads or writes.
#define NVM_TEST_MAX_VALUE 100u
// The self-test's keys: a data object and a counter (the counter replaces the BLE
// bonding record).
#define NVM_TEST_DATA_KEY 0x10000u
#define NVM_TEST_COUNTER_KEY 0x10001u

typedef struct {
    Nvm* nvm;
} NvmTestApp;

// Opens record "nvm" (waiting for the store) for the app; the free closes it.
NvmTestApp* nvm_test_app_alloc(void);
void nvm_test_app_free(NvmTestApp* app);

void nvm_test_read_command(PipeSide* pipe, VexoString* args, void* context);
void nvm_test_write_command(PipeSide* pipe, VexoString* args, void* context);
void nvm_test_del_command(PipeSide* pipe, VexoString* args, void* context);
void nvm_test_test_command(PipeSide* pipe, VexoString* args, void* context);
void nvm_test_erase_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
