// The default instance and its parameters.
#include "nvm3_default.h"

#include "flash/flash.h"

namespace {
nvm3_Handle_t default_handle;
}  // namespace

extern "C" {

nvm3_Handle_t* const nvm3_defaultHandle = &default_handle;

const nvm3_Init_t nvm3_defaultInitData = {
    sim::flash::kNvm3Address,  // nvmAdr
    sim::flash::kNvm3Size,     // nvmSize
    200,                       // cacheEntryCount
    4092,                      // maxObjectSize
    0,                         // repackHeadroom
};

const nvm3_Init_t* const nvm3_defaultInit = &nvm3_defaultInitData;

Ecode_t nvm3_initDefault(void) { return nvm3_open(nvm3_defaultHandle, nvm3_defaultInit); }

Ecode_t nvm3_deinitDefault(void) { return nvm3_close(nvm3_defaultHandle); }

}  // extern "C"
