// The object store's calls: checks of the handle, key and arguments, the lock hooks
// around each call, and the instance behind the handle.
#include "nvm3.h"

#include "flash/flash.h"
#include "nvm3/nvm3_store.h"

using sim::nvm3::Kind;
using sim::nvm3::Store;

extern "C" {

// The system supplies the lock; these stand in when it does not.
__attribute__((weak)) void nvm3_lockBegin(void) {}
__attribute__((weak)) void nvm3_lockEnd(void) {}

}  // extern "C"

namespace {

// Holds the system lock for the rest of a scope. Each call below declares one first, so
// nvm3_lockEnd runs on every return path, early error returns included. Copying is deleted so that
// no second object can end the lock again.
class Locked {
public:
    Locked() { nvm3_lockBegin(); }
    ~Locked() { nvm3_lockEnd(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// All five fields must match. nvm3_open uses this to accept a repeated open of an already open
// handle only with identical parameters.
bool same_parameters(const nvm3_Init_t& a, const nvm3_Init_t& b) {
    return a.nvmAdr == b.nvmAdr && a.nvmSize == b.nvmSize && a.cacheEntryCount == b.cacheEntryCount &&
           a.maxObjectSize == b.maxObjectSize && a.repackHeadroom == b.repackHeadroom;
}

// The checks run in order and the first failure decides the code. geometry is filled only after
// the alignment, range, size and headroom checks pass. Store::fits then refuses fewer than four
// pages, or an area that cannot hold one object of the largest allowed size. cacheEntryCount is
// not checked.
Ecode_t check_parameters(const nvm3_Init_t& init, Store::Geometry* geometry) {
    using namespace sim::flash;
    if (init.nvmAdr % NVM3_PAGE_SIZE != 0) return ECODE_NVM3_ERR_ALIGNMENT_INVALID;
    if (init.nvmSize % NVM3_PAGE_SIZE != 0) return ECODE_NVM3_ERR_ALIGNMENT_INVALID;
    // The offset is compared with kNvm3Size before it is subtracted from it, so the size test
    // cannot wrap. For example, an area at offset 0x1000 in a 0xA000-byte region may be at most
    // 0x9000 bytes long.
    if (init.nvmAdr < kNvm3Address || init.nvmAdr - kNvm3Address > kNvm3Size ||
        init.nvmSize > kNvm3Size - (init.nvmAdr - kNvm3Address)) {
        return ECODE_NVM3_ERR_PARAMETER;
    }
    if (init.maxObjectSize > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_OBJECT_SIZE_NOT_SUPPORTED;
    if (init.repackHeadroom != 0) return ECODE_NVM3_ERR_PARAMETER;
    geometry->area_offset = init.nvmAdr - kNvm3Address;
    geometry->pages = static_cast<uint32_t>(init.nvmSize / NVM3_PAGE_SIZE);
    geometry->max_object_size = static_cast<uint32_t>(init.maxObjectSize);
    if (!Store::fits(*geometry)) return ECODE_NVM3_ERR_SIZE_TOO_SMALL;
    return ECODE_NVM3_OK;
}

// The open instance behind a handle, or the reason there is none.
Ecode_t opened(nvm3_Handle_t* h, Store** store) {
    if (h == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    if (h->store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    *store = h->store;
    return ECODE_NVM3_OK;
}

// The handle is checked before the key, so a closed handle gives ECODE_NVM3_ERR_NOT_OPENED even
// for a key above NVM3_KEY_MAX.
Ecode_t opened_key(nvm3_Handle_t* h, nvm3_ObjectKey_t key, Store** store) {
    const Ecode_t result = opened(h, store);
    if (result != ECODE_NVM3_OK) return result;
    return key > NVM3_KEY_MAX ? ECODE_NVM3_ERR_KEY_INVALID : ECODE_NVM3_OK;
}

}  // namespace

extern "C" {

// Parameters are checked before anything is allocated, so a failed open leaves the handle closed.
// Store::open then rebuilds its state from flash. The parameters are copied into the handle, where
// a repeated open compares them and writeData reads maxObjectSize.
Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* i) {
    Locked locked;
    if (h == nullptr || i == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    if (h->store != nullptr) {
        return same_parameters(h->init, *i) ? ECODE_NVM3_OK : ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS;
    }
    Store::Geometry geometry;
    const Ecode_t checked = check_parameters(*i, &geometry);
    if (checked != ECODE_NVM3_OK) return checked;
    auto* store = new nvm3_Store();
    store->open(geometry);
    h->store = store;
    h->init = *i;
    return ECODE_NVM3_OK;
}

// Closing a handle that was never opened also returns ECODE_NVM3_OK, since deleting a null pointer
// does nothing. Only the memory state goes; the objects stay in flash for the next open.
Ecode_t nvm3_close(nvm3_Handle_t* h) {
    Locked locked;
    if (h == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    delete h->store;
    h->store = nullptr;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    // Output pointers are checked only after the handle and the key, so those errors take
    // precedence.
    if (type == nullptr || len == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    return store->info(key, type, len);
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    // A null buffer is accepted only for a zero-length read.
    if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
    // true asks for the whole object, so len must equal its stored size exactly.
    return store->read(key, value, 0, len, true);
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
    return store->read(key, value, ofs, len, false);
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
    // The handle's maxObjectSize, not NVM3_MAX_OBJECT_SIZE, bounds a write. A handle opened with
    // 16 refuses a 17-byte write here, before the store is reached.
    if (len > h->init.maxObjectSize) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
    return store->write(key, Kind::Data, value, len);
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    if (value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    return store->read_counter(key, value);
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    // Least significant byte first, the order Store::read_counter puts back together.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return store->write(key, Kind::Counter, bytes, sizeof bytes);
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    return store->increment(key, newValue);
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    Locked locked;
    Store* store = nullptr;
    const Ecode_t result = opened_key(h, key, &store);
    if (result != ECODE_NVM3_OK) return result;
    return store->remove(key);
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    Locked locked;
    Store* store = nullptr;
    // Takes no key, so only the handle checks apply.
    const Ecode_t result = opened(h, &store);
    if (result != ECODE_NVM3_OK) return result;
    return store->erase_all();
}

size_t nvm3_countObjects(nvm3_Handle_t* h) {
    Locked locked;
    Store* store = nullptr;
    // A null or closed handle reads as 0, the same as an open, empty store.
    return opened(h, &store) == ECODE_NVM3_OK ? store->count() : 0;
}

size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize, nvm3_ObjectKey_t keyMin,
                        nvm3_ObjectKey_t keyMax) {
    Locked locked;
    Store* store = nullptr;
    // A null or closed handle gives 0 and leaves keyListPtr untouched.
    if (opened(h, &store) != ECODE_NVM3_OK) return 0;
    return store->enumerate(keyListPtr, keyListSize, keyMin, keyMax);
}

}  // extern "C"
