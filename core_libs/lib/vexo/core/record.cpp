// Records: a hash dictionary of named entries under one normal mutex. Each entry
// carries an event flag whose bit 0 says that the record has been created; openers
// wait on it outside the registry lock.
#include "core/record.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/base.h"
#include "core/check.h"
#include "core/event_flag.h"
#include "core/memmgr.h"
#include "core/mutex.h"

// Bit 0 of an entry's event flag: the record has been created. It is never cleared.
#define VEXO_RECORD_FLAG_READY 0x00000001u

namespace {

// One per name, never removed.
struct VexoRecordData {
    VexoEventFlag* flags;
    void* data;
    size_t holders_count;
};

// A chained hash dictionary keyed by the name text. Entries live in nodes of their
// own, so an entry keeps its address while the table grows: openers read `data`
// after their wait, outside the lock.
struct VexoRecordDataDictNode {
    VexoRecordDataDictNode* next;
    uint32_t hash;
    char* name;  // the dictionary's own copy
    VexoRecordData value;
};

struct VexoRecordDataDict {
    VexoRecordDataDictNode** buckets;
    size_t bucket_count;  // a power of two
    size_t size;
};

struct VexoRecord {
    VexoMutex* mutex;
    VexoRecordDataDict records;
};

constexpr size_t kInitialBucketCount = 16;

VexoRecord* vexo_record = NULL;

// FNV-1a over the bytes of the name.
uint32_t name_hash(const char* name) {
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        hash ^= static_cast<uint8_t>(*p);
        hash *= 16777619u;
    }
    return hash;
}

VexoRecordDataDictNode** dict_alloc_buckets(size_t count) {
    return static_cast<VexoRecordDataDictNode**>(malloc(count * sizeof(VexoRecordDataDictNode*)));
}

void dict_init(VexoRecordDataDict* dict) {
    dict->bucket_count = kInitialBucketCount;
    dict->buckets = dict_alloc_buckets(dict->bucket_count);
    memset(dict->buckets, 0, dict->bucket_count * sizeof(VexoRecordDataDictNode*));
    dict->size = 0;
}

VexoRecordData* dict_get(VexoRecordDataDict* dict, const char* name) {
    const uint32_t hash = name_hash(name);
    for (VexoRecordDataDictNode* node = dict->buckets[hash & (dict->bucket_count - 1)]; node; node = node->next) {
        if (node->hash == hash && strcmp(node->name, name) == 0) return &node->value;
    }
    return NULL;
}

// Doubles the table once there are more entries than buckets.
void dict_grow(VexoRecordDataDict* dict) {
    const size_t count = dict->bucket_count * 2;
    VexoRecordDataDictNode** buckets = dict_alloc_buckets(count);
    memset(buckets, 0, count * sizeof(VexoRecordDataDictNode*));
    for (size_t i = 0; i < dict->bucket_count; ++i) {
        VexoRecordDataDictNode* node = dict->buckets[i];
        while (node) {
            VexoRecordDataDictNode* next = node->next;
            VexoRecordDataDictNode** head = &buckets[node->hash & (count - 1)];
            node->next = *head;
            *head = node;
            node = next;
        }
    }
    free(dict->buckets);
    dict->buckets = buckets;
    dict->bucket_count = count;
}

// The entry of `name`, made on first use: a new event flag, no data, no holders.
VexoRecordData* dict_get_or_insert(VexoRecordDataDict* dict, const char* name) {
    VexoRecordData* found = dict_get(dict, name);
    if (found) return found;

    if (dict->size >= dict->bucket_count) dict_grow(dict);
    VexoRecordDataDictNode* node = vexo_alloc<VexoRecordDataDictNode>();
    node->hash = name_hash(name);
    node->name = memmgr_strdup(name);
    node->value.flags = vexo_event_flag_alloc();
    node->value.data = NULL;
    node->value.holders_count = 0;
    VexoRecordDataDictNode** head = &dict->buckets[node->hash & (dict->bucket_count - 1)];
    node->next = *head;
    *head = node;
    dict->size++;
    return &node->value;
}

void registry_lock(void) { vexo_check(vexo_mutex_acquire(vexo_record->mutex, VexoWaitForever) == VexoStatusOk); }

void registry_unlock(void) { vexo_check(vexo_mutex_release(vexo_record->mutex) == VexoStatusOk); }

}  // namespace

extern "C" {

void vexo_record_init(void) {
    vexo_record = vexo_alloc<VexoRecord>();
    vexo_record->mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    dict_init(&vexo_record->records);
}

void vexo_record_create(const char* name, void* data) {
    vexo_check(vexo_record);
    vexo_check(name);

    registry_lock();
    VexoRecordData* record = dict_get_or_insert(&vexo_record->records, name);
    vexo_check(record->data == NULL);
    record->data = data;
    vexo_event_flag_set(record->flags, VEXO_RECORD_FLAG_READY);
    registry_unlock();
}

void* vexo_record_open(const char* name) {
    vexo_check(vexo_record);
    vexo_check(name);

    registry_lock();
    VexoRecordData* record = dict_get_or_insert(&vexo_record->records, name);
    record->holders_count++;
    registry_unlock();

    // The bit is never cleared: once created, every open passes at once.
    const uint32_t flags = vexo_event_flag_wait(record->flags, VEXO_RECORD_FLAG_READY,
                                                VexoFlagWaitAny | VexoFlagNoClear, VexoWaitForever);
    vexo_check(flags == VEXO_RECORD_FLAG_READY);
    return record->data;
}

void vexo_record_close(const char* name) {
    vexo_check(vexo_record);
    vexo_check(name);

    registry_lock();
    VexoRecordData* record = dict_get(&vexo_record->records, name);
    vexo_check(record);
    record->holders_count--;
    registry_unlock();
}

}  // extern "C"
