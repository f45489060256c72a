/*
 * Stores shell commands by name in a chained hash table whose bucket count is a power of two and
 * which doubles once it holds more than two thirds of that count. A recursive mutex guards every
 * add and lookup; a lookup copies the stored command out. Exclusive commands carry a semaphore
 * owned by their entry, which is freed when the entry is replaced or the registry is freed.
 * cli_command_dict_first and cli_command_dict_next walk buckets in index order and chains from
 * their heads; cli_registry_lock and cli_registry_unlock let a caller hold the mutex across such a
 * walk.
 */
#include "cli/cli_registry.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/memmgr.h"

namespace {

// Must be a power of two, because the bucket index is hash & (bucket_count - 1); doubling keeps
// that true.
constexpr size_t kInitialBuckets = 16;
constexpr size_t kDefaultStackSize = 4096;

// Integer arithmetic: 16 buckets allow 10 entries and 32 allow 21.
size_t upper_limit_of(size_t buckets) { return buckets * 2 / 3; }

void dict_init(CliCommandDict* dict) {
    dict->buckets = static_cast<CliCommandDictEntry**>(malloc(kInitialBuckets * sizeof(CliCommandDictEntry*)));
    dict->bucket_count = kInitialBuckets;
    dict->count = 0;
    dict->upper_limit = upper_limit_of(kInitialBuckets);
}

// Only the semaphore is owned by the entry; `context` belongs to whoever registered the command.
void free_value(CliRegistryCommand* value) {
    if (value->run_semaphore != nullptr) vexo_semaphore_free(value->run_semaphore);
    value->run_semaphore = nullptr;
}

void dict_clear(CliCommandDict* dict) {
    for (size_t i = 0; i < dict->bucket_count; i++) {
        CliCommandDictEntry* entry = dict->buckets[i];
        while (entry != nullptr) {
            CliCommandDictEntry* next = entry->next;
            vexo_string_free(entry->key);
            free_value(&entry->value);
            free(entry);
            entry = next;
        }
    }
    free(dict->buckets);
    dict->buckets = nullptr;
    dict->bucket_count = 0;
    dict->count = 0;
}

// The hash only picks the bucket; a match needs equal key text.
CliCommandDictEntry* dict_find(const CliCommandDict* dict, const VexoString* key, size_t hash) {
    for (CliCommandDictEntry* entry = dict->buckets[hash & (dict->bucket_count - 1)]; entry != nullptr;
         entry = entry->next) {
        if (vexo_string_equal(entry->key, key)) return entry;
    }
    return nullptr;
}

// Doubles the table: of each old bucket's chain, walked from its head, the entries that
// belong to the new upper bucket go to that bucket's head; the others keep their order.
void dict_grow(CliCommandDict* dict) {
    const size_t old_count = dict->bucket_count;
    const size_t new_count = old_count * 2;
    dict->buckets =
        static_cast<CliCommandDictEntry**>(realloc(dict->buckets, new_count * sizeof(CliCommandDictEntry*)));
    // The new upper half must start empty, because entries are pushed onto those heads below.
    for (size_t i = old_count; i < new_count; i++) dict->buckets[i] = nullptr;
    const size_t mask = new_count - 1;
    for (size_t i = 0; i < old_count; i++) {
        CliCommandDictEntry** link = &dict->buckets[i];
        while (*link != nullptr) {
            CliCommandDictEntry* entry = *link;
            // Doubling adds one bit to the mask, so an entry either stays or moves up by
            // old_count. With 16 buckets, hash 0x25 in bucket 5 gives 0x25 & 31 = 5 and stays,
            // while hash 0x35 gives 21 and moves.
            if ((entry->hash & mask) == i + old_count) {
                *link = entry->next;
                entry->next = dict->buckets[i + old_count];
                dict->buckets[i + old_count] = entry;
            } else {
                link = &entry->next;
            }
        }
    }
    dict->bucket_count = new_count;
    dict->upper_limit = upper_limit_of(new_count);
}

// The key is copied into the entry, and the hash is stored so that growing and iterating never
// recompute it.
void dict_set(CliCommandDict* dict, const VexoString* key, const CliRegistryCommand& value) {
    const size_t hash = vexo_string_hash(key);
    CliCommandDictEntry* entry = dict_find(dict, key, hash);
    if (entry != nullptr) {
        // Replaced in place; the old value's run semaphore goes with it.
        free_value(&entry->value);
        // The entry keeps its original key copy and its place in the chain.
        entry->value = value;
        return;
    }
    entry = vexo_alloc<CliCommandDictEntry>();
    entry->key = vexo_string_alloc_set(key);
    entry->hash = hash;
    entry->value = value;
    // A new entry goes to the head of its bucket's chain.
    CliCommandDictEntry** head = &dict->buckets[hash & (dict->bucket_count - 1)];
    entry->next = *head;
    *head = entry;
    dict->count++;
    // Growth happens after the insert, so the 11th entry in 16 buckets triggers the doubling to
    // 32.
    if (dict->count > dict->upper_limit) dict_grow(dict);
}

}  // namespace

extern "C" {

// Returns null for an empty table.
CliCommandDictEntry* cli_command_dict_first(const CliCommandDict* dict) {
    vexo_check(dict != nullptr);
    for (size_t i = 0; i < dict->bucket_count; i++) {
        if (dict->buckets[i] != nullptr) return dict->buckets[i];
    }
    return nullptr;
}

CliCommandDictEntry* cli_command_dict_next(const CliCommandDict* dict, const CliCommandDictEntry* entry) {
    vexo_check(dict != nullptr);
    vexo_check(entry != nullptr);
    if (entry->next != nullptr) return entry->next;
    // At the end of a chain the walk resumes after the entry's own bucket, found from its stored
    // hash; this works because dict_grow rehomes each entry to hash & mask.
    for (size_t i = (entry->hash & (dict->bucket_count - 1)) + 1; i < dict->bucket_count; i++) {
        if (dict->buckets[i] != nullptr) return dict->buckets[i];
    }
    return nullptr;
}

CliRegistry* cli_registry_alloc(void) {
    auto* registry = vexo_alloc<CliRegistry>();
    dict_init(&registry->commands);
    // Recursive, so a thread that holds cli_registry_lock can still add or look up commands
    // without deadlocking.
    registry->mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    vexo_check(registry != nullptr);
    // Waits for any current holder to release the mutex before freeing it.
    vexo_check(vexo_mutex_acquire(registry->mutex, VexoWaitForever) == VexoStatusOk);
    // A mutex is never deleted while held.
    vexo_check(vexo_mutex_release(registry->mutex) == VexoStatusOk);
    vexo_mutex_free(registry->mutex);
    dict_clear(&registry->commands);
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    vexo_check(registry != nullptr);
    vexo_check(name != nullptr);
    vexo_check(callback != nullptr);
    // A body on the shell's own thread cannot also ask to run without the pipe attached as stdio.
    vexo_check(!((flags & CliCommandFlagUseShellThread) != 0 && (flags & CliCommandFlagDontAttachStdio) != 0));

    VexoString* name_copy = vexo_string_alloc_set_str(name);
    // A name containing a space could never match, because a command's arguments start after the
    // first space.
    vexo_check(vexo_string_search_char(name_copy, ' ', 0) == SIZE_MAX);

    CliRegistryCommand command = {};
    command.context = context;
    command.execute_callback = callback;
    command.flags = flags;
    command.stack_depth = stack_size;
    // One permit, initially free, so at most one run holds it at a time.
    if ((flags & CliCommandFlagExclusive) != 0) command.run_semaphore = vexo_semaphore_alloc(1, 1);

    vexo_check(vexo_mutex_acquire(registry->mutex, VexoWaitForever) == VexoStatusOk);
    // Registering an existing name replaces its value and frees the old semaphore.
    dict_set(&registry->commands, name_copy, command);
    vexo_check(vexo_mutex_release(registry->mutex) == VexoStatusOk);
    // dict_set keeps its own copy of the key, so this temporary copy is freed.
    vexo_string_free(name_copy);
}

bool cli_registry_get_command(CliRegistry* registry, VexoString* command, CliRegistryCommand* result) {
    vexo_assert(registry != nullptr);
    vexo_check(vexo_mutex_acquire(registry->mutex, VexoWaitForever) == VexoStatusOk);
    const CliCommandDictEntry* entry = dict_find(&registry->commands, command, vexo_string_hash(command));
    // The value is copied, but its semaphore pointer still belongs to the entry; `result` is left
    // unchanged when no command matches.
    if (entry != nullptr) *result = entry->value;
    vexo_check(vexo_mutex_release(registry->mutex) == VexoStatusOk);
    return entry != nullptr;
}

void cli_registry_lock(CliRegistry* registry) {
    vexo_assert(registry != nullptr);
    vexo_check(vexo_mutex_acquire(registry->mutex, VexoWaitForever) == VexoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vexo_assert(registry != nullptr);
    vexo_check(vexo_mutex_release(registry->mutex) == VexoStatusOk);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    vexo_assert(registry != nullptr);
    // No lock is taken here; cli_registry_lock and cli_registry_unlock hold the mutex for the
    // caller while it uses the table.
    return &registry->commands;
}

}  // extern "C"
