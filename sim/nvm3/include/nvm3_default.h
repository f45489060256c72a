// The default instance of the flash object store: the application core's NVM3 area at
// 0x083F5000, 0xA000 bytes (ten 4 KB pages), 200 cache entries, objects up to 4,092
// bytes, no repack headroom.
#pragma once

#include "nvm3.h"

#ifdef __cplusplus
extern "C" {
#endif

extern nvm3_Handle_t* const nvm3_defaultHandle;
extern const nvm3_Init_t nvm3_defaultInitData;
extern const nvm3_Init_t* const nvm3_defaultInit;

// nvm3_open(nvm3_defaultHandle, nvm3_defaultInit), and nvm3_close of it.
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_deinitDefault(void);

#ifdef __cplusplus
}
#endif
