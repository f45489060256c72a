// The map from a 16-bit attribute handle to its mirrored characteristic: open
// addressing, 16 buckets at first, doubled when half full. Filled on the BLE service
// thread, read on the worker thread, under its own lock.
#include <stdlib.h>

#include "ble/worker/ble_worker_i.h"
#include "core/check.h"

namespace {

// Maps attribute handles to BleServiceEntry records with linear probing over a power-of-two slot
// array. ble_service_entry_dict_init must run first. set inserts or replaces under the dict's
// mutex, doubling the array before it would pass half full, while get, size and entries copy
// values out under the same mutex. Entries are never removed, so the first unused slot a probe
// meets ends the search.
constexpr size_t kInitialBuckets = 16;

size_t bucket_of(uint16_t handle, size_t bucket_count) {
    // The mask works only because bucket_count stays a power of two (16, then doubled each time).
    // Example: handle 1 with 16 buckets gives 40503 & 15 = 7.
    return (static_cast<size_t>(handle) * 40503u) & (bucket_count - 1);
}

// Without the lock: the slot of `handle`, or the free slot where it would go.
BleServiceEntrySlot* find_slot(BleServiceEntrySlot* slots, size_t bucket_count, uint16_t handle) {
    size_t at = bucket_of(handle, bucket_count);
    // This loop always ends, because set keeps at least half the slots unused, so a probe meets
    // either the handle or a free slot.
    for (;;) {
        BleServiceEntrySlot* slot = &slots[at];
        if (!slot->used || slot->handle == handle) return slot;
        at = (at + 1) & (bucket_count - 1);
    }
}

void grow(BleServiceEntryDict* dict) {
    // Each used slot is reinserted by its handle into a zeroed array twice the size. Positions
    // change because the mask gets wider.
    const size_t bucket_count = dict->bucket_count * 2;
    BleServiceEntrySlot* slots = static_cast<BleServiceEntrySlot*>(calloc(bucket_count, sizeof(BleServiceEntrySlot)));
    for (size_t i = 0; i < dict->bucket_count; ++i) {
        if (!dict->slots[i].used) continue;
        *find_slot(slots, bucket_count, dict->slots[i].handle) = dict->slots[i];
    }
    free(dict->slots);
    dict->slots = slots;
    dict->bucket_count = bucket_count;
}

void lock(BleServiceEntryDict* dict) { vexo_check(vexo_mutex_acquire(dict->lock, VexoWaitForever) == VexoStatusOk); }
void unlock(BleServiceEntryDict* dict) { vexo_check(vexo_mutex_release(dict->lock) == VexoStatusOk); }

}  // namespace

extern "C" {

void ble_service_entry_dict_init(BleServiceEntryDict* dict) {
    vexo_check(dict != nullptr);
    dict->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    dict->bucket_count = kInitialBuckets;
    dict->slots = static_cast<BleServiceEntrySlot*>(calloc(kInitialBuckets, sizeof(BleServiceEntrySlot)));
    dict->count = 0;
}

void ble_service_entry_dict_set(BleServiceEntryDict* dict, uint16_t handle, const BleServiceEntry* entry) {
    vexo_check(dict != nullptr && entry != nullptr);
    lock(dict);
    // This is checked before the lookup, so replacing a present handle can grow the table too.
    // Example: with 16 buckets and count 8, (8 + 1) * 2 = 18 > 16, so it doubles to 32; at count 7
    // it stays.
    if ((dict->count + 1) * 2 > dict->bucket_count) grow(dict);
    BleServiceEntrySlot* slot = find_slot(dict->slots, dict->bucket_count, handle);
    if (!slot->used) {
        slot->used = true;
        slot->handle = handle;
        dict->count++;
    }
    slot->entry = *entry;
    unlock(dict);
}

bool ble_service_entry_dict_get(BleServiceEntryDict* dict, uint16_t handle, BleServiceEntry* entry) {
    vexo_check(dict != nullptr && entry != nullptr);
    lock(dict);
    const BleServiceEntrySlot* slot = find_slot(dict->slots, dict->bucket_count, handle);
    // An unused slot means the handle is absent, and *entry is then left unchanged.
    const bool found = slot->used;
    if (found) *entry = slot->entry;
    unlock(dict);
    return found;
}

size_t ble_service_entry_dict_size(BleServiceEntryDict* dict) {
    vexo_check(dict != nullptr);
    lock(dict);
    const size_t count = dict->count;
    unlock(dict);
    return count;
}

size_t ble_service_entry_dict_entries(BleServiceEntryDict* dict, BleServiceEntry* out, size_t max) {
    vexo_check(dict != nullptr && (out != nullptr || max == 0));
    lock(dict);
    size_t copied = 0;
    // Slots are walked in bucket order, and the walk stops after max copies, so a small max
    // returns an arbitrary subset.
    for (size_t i = 0; i < dict->bucket_count && copied < max; ++i) {
        if (dict->slots[i].used) out[copied++] = dict->slots[i].entry;
    }
    unlock(dict);
    return copied;
}

}  // extern "C"
