/*
 * Rewrites the NVM3 area with the input followed by erased bytes, opens the store on it, and reads
 * every listed object into a map keyed by object key. It then closes and reopens the store, which
 * must show the same objects and leave the area's bytes unchanged. Next it writes one data object,
 * reopens again and requires the map with that object added, or unchanged when the store is full.
 * The flash counter `set_bit_bytes`, taken once the input is laid down, must not move afterwards.
 * Each failed check stops the system.
 */
#include "nvm3_open_harness.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/check.h"
#include "core/record.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm/nvm_i.h"
#include "nvm3_default.h"

namespace fuzz {
namespace {

namespace flash = sim::flash;

struct Object {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const Object&) const = default;
};

using Contents = std::map<uint32_t, Object>;

// Counts objects with a null list first, checks that against the store's own count, then lists
// them again and requires the same number, so a listing that shifts between calls is caught.
Contents read_all() {
    const size_t count = nvm3_enumObjects(nvm3_defaultHandle, nullptr, 0, NVM3_KEY_MIN, NVM3_KEY_MAX);
    vexo_check(count == nvm3_countObjects(nvm3_defaultHandle), "the listing and the count differ");
    std::vector<nvm3_ObjectKey_t> keys(count);
    vexo_check(nvm3_enumObjects(nvm3_defaultHandle, keys.data(), keys.size(), NVM3_KEY_MIN, NVM3_KEY_MAX) == count,
               "the listing changed");
    Contents contents;
    for (nvm3_ObjectKey_t key : keys) {
        Object object;
        size_t size = 0;
        vexo_check(nvm3_getObjectInfo(nvm3_defaultHandle, key, &object.type, &size) == ECODE_NVM3_OK,
                   "a listed object has no information");
        vexo_check(size <= NVM3_MAX_OBJECT_SIZE, "an object larger than the largest");
        object.data.resize(size);
        // Counters are stored as their value in four little-endian bytes, so counters and data
        // objects compare the same way.
        if (object.type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t value = 0;
            vexo_check(size == 4, "a counter not of 4 bytes");
            vexo_check(nvm3_readCounter(nvm3_defaultHandle, key, &value) == ECODE_NVM3_OK, "a counter does not read");
            object.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        } else {
            vexo_check(object.type == NVM3_OBJECTTYPE_DATA, "an object of no type");
            // An empty vector's data() may be null, so a zero-size read gets the address of a
            // local byte instead.
            uint8_t none = 0;
            vexo_check(nvm3_readData(nvm3_defaultHandle, key, size > 0 ? object.data.data() : &none, size) ==
                           ECODE_NVM3_OK,
                       "a data object does not read");
        }
        // emplace reports false for a key already in the map, which would mean the listing
        // repeated it.
        vexo_check(contents.emplace(key, object).second, "a key listed twice");
    }
    return contents;
}

// Closing and opening again rebuilds the store's view from the flash alone.
void reopen() {
    vexo_check(nvm3_deinitDefault() == ECODE_NVM3_OK, "the store does not close");
    vexo_check(nvm3_initDefault() == ECODE_NVM3_OK, "the store does not open again");
}

// A buffer of the area's size kept for the whole run: 40 KB on the heap for each look at
// the area were much of an input's time in the sanitized build.
std::vector<uint8_t>& area_buffer(uint8_t fill) { return *new std::vector<uint8_t>(flash::kNvm3Size, fill); }

// The area's bytes, read into `buffer`.
const std::vector<uint8_t>& read_area(std::vector<uint8_t>& buffer) {
    vexo_check(flash::read(flash::Area::Nvm3, 0, buffer.data(), buffer.size()));
    return buffer;
}

}  // namespace

void nvm3_open_feed(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        vexo_record_create(NVM_RECORD_WIFI, nullptr);
        nvm_on_system_start();
        started = true;
    }
    // Static across inputs: `erased` pads the rest of the area, while `opened` and `reopened` hold
    // the area's bytes after the first and second openings.
    static const std::vector<uint8_t>& erased = area_buffer(0xFF);
    static std::vector<uint8_t>& opened = area_buffer(0);
    static std::vector<uint8_t>& reopened = area_buffer(0);
    const size_t used = std::min<size_t>(size, flash::kNvm3Size);
    // Closed before the area is rewritten, so the next opening reads only the new bytes.
    vexo_check(nvm3_deinitDefault() == ECODE_NVM3_OK, "the store does not close");
    if (used > 0) flash::factory_write(flash::Area::Nvm3, 0, data, used);
    // For a 100-byte input, bytes 0 to 99 come from the input and the rest are 0xFF. An input of
    // the area's size or larger leaves zero bytes to pad.
    flash::factory_write(flash::Area::Nvm3, used, erased.data(), flash::kNvm3Size - used);
    const uint64_t set_bits = flash::counters().set_bit_bytes;

    vexo_check(nvm3_initDefault() == ECODE_NVM3_OK, "the store does not open");
    Contents contents = read_all();

    read_area(opened);
    reopen();
    vexo_check(read_all() == contents, "opened again, the store holds other objects");
    vexo_check(read_area(reopened) == opened, "opened again, the store changed flash");

    // Flipping the lowest bit of the smallest key can hit another existing key, e.g. keys {4, 5}
    // give 5, which is then overwritten; the map assignment below models that. An empty store gets
    // a fixed key.
    const nvm3_ObjectKey_t key = contents.empty() ? 0x12345 : contents.begin()->first ^ 0x1;
    // For an input of 1000 bytes, the value is 301 bytes, each 0xE8.
    const std::vector<uint8_t> value(size % 700 + 1, static_cast<uint8_t>(size));
    const Ecode_t written = nvm3_writeData(nvm3_defaultHandle, key, value.data(), value.size());
    vexo_check(written == ECODE_NVM3_OK || written == ECODE_NVM3_ERR_STORAGE_FULL, "a write failed");
    if (written == ECODE_NVM3_OK) contents[key] = Object{NVM3_OBJECTTYPE_DATA, value};
    reopen();
    vexo_check(read_all() == contents, "after a write and another opening, the store holds other objects");
    vexo_check(flash::counters().set_bit_bytes == set_bits, "the store programmed over cleared bits");
}

}  // namespace fuzz
