// The flash object store of the application core: data objects (0 to 4,092 bytes) and
// 32-bit counters under 20-bit keys, kept in a flash area and never lost on a power cut.
//
// An instance is opened on a handle with its area and limits; every call returns
// ECODE_NVM3_OK (0) or an error code below. Each call brackets its work with the lock
// hooks nvm3_lockBegin() and nvm3_lockEnd(), which the system supplies; the store takes
// no lock of its own. Calls run on the calling thread.
//
// Store rules:
// - keys above NVM3_KEY_MAX give ECODE_NVM3_ERR_KEY_INVALID;
// - writing a key replaces its object, whatever its type; a counter's size is 4 bytes;
// - readData needs the object's exact size, readPartialData a range inside the object;
// - incrementCounter, readCounter and deleteObject need an existing object of the right
//   type (ECODE_NVM3_ERR_KEY_NOT_FOUND, ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
// - after a power cut at any point every key holds its old or its new object, and the
//   store opens again; a damaged area opens too, keeping the objects that can be read.
// - the area holds objects up to a total of about half its size (each takes 12 bytes
//   plus its data rounded up to 4 bytes); beyond it writes give
//   ECODE_NVM3_ERR_STORAGE_FULL. Space of replaced and deleted objects is reclaimed page
//   by page as the area fills.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

#define NVM3_KEY_SIZE 20u
#define NVM3_KEY_MASK ((1u << NVM3_KEY_SIZE) - 1u)
#define NVM3_KEY_MIN 0u
#define NVM3_KEY_MAX NVM3_KEY_MASK

// The largest data object this store supports.
#define NVM3_MAX_OBJECT_SIZE 4092u
// The erase unit of the area.
#define NVM3_PAGE_SIZE 4096u

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define ECODE_NVM3_OK 0u
#define ECODE_NVM3_BASE 0xF00E0000u
#define ECODE_NVM3_ERR_ALIGNMENT_INVALID (ECODE_NVM3_BASE | 0x01u)
#define ECODE_NVM3_ERR_SIZE_TOO_SMALL (ECODE_NVM3_BASE | 0x02u)
#define ECODE_NVM3_ERR_OBJECT_SIZE_NOT_SUPPORTED (ECODE_NVM3_BASE | 0x05u)
#define ECODE_NVM3_ERR_STORAGE_FULL (ECODE_NVM3_BASE | 0x06u)
#define ECODE_NVM3_ERR_NOT_OPENED (ECODE_NVM3_BASE | 0x07u)
#define ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS (ECODE_NVM3_BASE | 0x08u)
#define ECODE_NVM3_ERR_PARAMETER (ECODE_NVM3_BASE | 0x09u)
#define ECODE_NVM3_ERR_KEY_INVALID (ECODE_NVM3_BASE | 0x0Au)
#define ECODE_NVM3_ERR_KEY_NOT_FOUND (ECODE_NVM3_BASE | 0x0Bu)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA (ECODE_NVM3_BASE | 0x0Cu)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER (ECODE_NVM3_BASE | 0x0Du)
#define ECODE_NVM3_ERR_ERASE_FAILED (ECODE_NVM3_BASE | 0x0Eu)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE (ECODE_NVM3_BASE | 0x0Fu)
#define ECODE_NVM3_ERR_WRITE_FAILED (ECODE_NVM3_BASE | 0x10u)
#define ECODE_NVM3_ERR_READ_DATA_SIZE (ECODE_NVM3_BASE | 0x11u)
#define ECODE_NVM3_ERR_READ_FAILED (ECODE_NVM3_BASE | 0x12u)

// Where an instance keeps its objects and within which limits.
typedef struct {
    uint32_t nvmAdr;         // chip address of the area's first byte, page-aligned
    size_t nvmSize;          // bytes, whole pages, at least 4
    size_t cacheEntryCount;  // objects whose place is kept in memory (this store keeps every one)
    size_t maxObjectSize;    // at most NVM3_MAX_OBJECT_SIZE
    size_t repackHeadroom;   // 0: this store repacks when a write needs room
} nvm3_Init_t;

typedef struct nvm3_Store nvm3_Store;

// An instance; all zero until opened.
typedef struct {
    nvm3_Store* store;
    nvm3_Init_t init;
} nvm3_Handle_t;

// Opens the instance on its area, recovering from an interrupted operation. A handle
// already open with the same parameters stays open (ECODE_NVM3_OK); with others it
// gives ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS.
Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* i);
Ecode_t nvm3_close(nvm3_Handle_t* h);

// `type` NVM3_OBJECTTYPE_DATA or NVM3_OBJECTTYPE_COUNTER; `len` the data size (4 for a
// counter).
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
// Adds 1 (wrapping at 2^32); `newValue` may be null.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);
// Removes every object.
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

// The number of objects; 0 when not open.
size_t nvm3_countObjects(nvm3_Handle_t* h);
// Up to `keyListSize` keys from `keyMin` to `keyMax` in ascending order into
// `keyListPtr`; returns how many there are in that range (all of them when
// `keyListPtr` is null).
size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize, nvm3_ObjectKey_t keyMin,
                        nvm3_ObjectKey_t keyMax);

// The lock around every call, supplied by the system. Defaults that do nothing stand in
// when the system supplies none.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
