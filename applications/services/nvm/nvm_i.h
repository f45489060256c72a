// Inside the flash object store service.
#pragma once

#include "core/mutex.h"
#include "nvm/nvm.h"

#ifdef __cplusplus
extern "C" {
#endif

// The record the Wi-Fi service creates once it has tried to start the network
// processor; the store opens only after it.
#define NVM_RECORD_WIFI "wifi"

struct Nvm {
    VexoMutex* lock;  // a normal mutex, also the store's own lock
};

// The one instance; its lock is null until the start-up hook has run.
Nvm* nvm_instance(void);

#ifdef __cplusplus
}
#endif
