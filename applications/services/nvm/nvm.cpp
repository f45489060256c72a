// The object store's calls: each one call into the default NVM3 instance, which takes
// the service's lock around it.
#include "nvm/nvm_i.h"

#include "core/check.h"
#include "nvm3_default.h"

namespace {

// The lock starts null; nvm_on_system_start allocates it before opening the store, and the store's
// lock hooks take it around every call.
Nvm nvm_static_instance = {nullptr};

}  // namespace

extern "C" {

// Every caller shares this one instance, and record "nvm" publishes its address.
Nvm* nvm_instance(void) { return &nvm_static_instance; }

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    vexo_check(instance);
    size_t scratch = 0;
    uint32_t type = 0;
    // `len` may be null, and the size then goes to a local; the type is fetched because the call
    // needs a place for it, and is not returned.
    return nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, len != nullptr ? len : &scratch) == ECODE_NVM3_OK;
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    vexo_check(instance);
    vexo_check(data);
    return nvm3_readData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    vexo_check(instance);
    vexo_check(data);
    return nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    vexo_check(instance);
    // `data` must not be null even for a 0-byte object, so callers writing nothing pass the
    // address of a dummy byte.
    vexo_check(data);
    return nvm3_writeData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    vexo_check(instance);
    vexo_check(value);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    vexo_check(instance);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    vexo_check(instance);
    // Unlike nvm_read_counter, `value` is not checked: a caller may pass null when it does not
    // want the new value.
    return nvm3_incrementCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* instance, uint32_t key) {
    vexo_check(instance);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}

bool nvm_erase_all(Nvm* instance) {
    vexo_check(instance);
    // The default instance is emptied of every object, counters included.
    return nvm3_eraseAll(nvm3_defaultHandle) == ECODE_NVM3_OK;
}

}  // extern "C"
