// The command registry: command names to commands, under a recursive mutex. Its
// iteration order, which the help listing and the completions show, follows from the
// dictionary's rules: a chained hash table of 16 buckets to start with (always a power
// of two), a key in bucket vexo_string_hash(key) & (buckets - 1), new keys at the head of
// their chain, and a doubling once the entries exceed two thirds of the buckets. When it
// doubles, each old bucket i in ascending order is walked from its head and the entries
// that now belong to bucket i + old count move to that bucket's head. Iteration goes
// through the buckets in ascending order, each chain from its head.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli/cli_command.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The record under which the global registry is published.
#define RECORD_CLI "cli"

// A command as stored, and as handed out by copy.
typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;              // bytes of the command thread's stack
    VexoSemaphore* run_semaphore;    // one slot, for CliCommandFlagExclusive only
} CliRegistryCommand;

typedef struct CliCommandDictEntry {
    VexoString* key;  // the dictionary's own copy of the name
    size_t hash;
    CliRegistryCommand value;
    struct CliCommandDictEntry* next;
} CliCommandDictEntry;

typedef struct {
    CliCommandDictEntry** buckets;
    size_t bucket_count;
    size_t count;
    size_t upper_limit;
} CliCommandDict;

// Iteration in the dictionary's order: the first entry, or NULL when it is empty; the
// entry after `entry`, or NULL after the last.
CliCommandDictEntry* cli_command_dict_first(const CliCommandDict* dict);
CliCommandDictEntry* cli_command_dict_next(const CliCommandDict* dict, const CliCommandDictEntry* entry);

typedef struct {
    CliCommandDict commands;
    VexoMutex* mutex;  // recursive
} CliRegistry;

CliRegistry* cli_registry_alloc(void);
// Frees every entry (its name copy and its run semaphore) and the registry.
void cli_registry_free(CliRegistry* registry);

// cli_registry_add_command_ex with a stack of 4096 bytes.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// Adds the command, or replaces the one of that name in place. The name must not contain
// a space, and the flags must not combine CliCommandFlagUseShellThread with
// CliCommandFlagDontAttachStdio.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);

// Copies the command of that exact name into `result` and returns true; false, with
// `result` untouched, when there is none.
[[nodiscard]] bool cli_registry_get_command(CliRegistry* registry, VexoString* command, CliRegistryCommand* result);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// The dictionary, for iteration between cli_registry_lock and cli_registry_unlock.
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

#ifdef __cplusplus
}
#endif
