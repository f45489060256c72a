// The flash object store: small persistent values and counters under 32-bit keys, in
// the application core's own flash (the default NVM3 instance). Users open record "nvm"
// for the `Nvm*`; every call returns true exactly when the store reports success, and
// calls from several threads run one at a time under the store's lock.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NVM "nvm"

typedef struct Nvm Nvm;

// The key ranges of the store. The store's keys have 20 bits: every call with a key
// above 0xFFFFF fails, so user range 2 ends at 0xFFFFF.
typedef enum : uint32_t {
    NvmKeyRangeMin = 0,
    NvmKeyRangeUser1Min = 0x10000,
    NvmKeyBlePairingData = 0x10001,
    // 0x87000 to 0x87FFF: the Matter configuration keys.
    NvmKeyRangeUser1Max = 0x87000,
    NvmKeyRangeUser2Min = 0x88000,
    NvmKeyRangeMax = 0x1000000,
} NvmKey;

// True when `key` holds an object; `*len` (when `len` is not null) its size.
[[nodiscard]] bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
// Reads the whole object: only when `len` is its size.
[[nodiscard]] bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
// Reads `len` bytes from `offset`: only when they lie inside the object.
[[nodiscard]] bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
// Creates or replaces the object (at most 4,092 bytes; 0 bytes is an object too).
[[nodiscard]] bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
[[nodiscard]] bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
[[nodiscard]] bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
// Adds 1 to an existing counter; `*value` (when not null) the new value.
[[nodiscard]] bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value);
[[nodiscard]] bool nvm_delete(Nvm* instance, uint32_t key);
// Removes every object.
[[nodiscard]] bool nvm_erase_all(Nvm* instance);

// Start-up hook: waits for record "wifi", opens the store and publishes record "nvm".
void nvm_on_system_start(void);

#ifdef __cplusplus
}
#endif
