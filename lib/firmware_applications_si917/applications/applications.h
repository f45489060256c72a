// The tables the build generates: services, start-up hooks and shell commands, each with
// its row count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
// A shell command's entry point: the pipe side it is given, its argument string and a context
// pointer.
typedef void (*BrimbleCliCommandCallback)(PipeSide* pipe, VexoString* args, void* context);

// A service row: the thread body, the thread name, the app id set on the thread, and the stack
// size.
typedef struct {
    VexoThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
} BrimbleInternalApplication;

// A start-up hook: a plain function run on a thread of its own with this stack size.
typedef struct {
    void (*callback)(void);
    size_t stack_size;
} BrimbleInternalOnStartHook;

typedef struct {
    BrimbleCliCommandCallback callback;
    const char* name;
    size_t stack_size;
    uint32_t flags;  // CliCommandFlag
} BrimbleInternalCommandApplication;

// Each table has a separate row count, and the launcher loops read only that many rows.
extern const BrimbleInternalApplication BRIMBLE_SERVICES[];
extern const size_t BRIMBLE_SERVICES_COUNT;
extern const BrimbleInternalOnStartHook BRIMBLE_ON_SYSTEM_START[];
extern const size_t BRIMBLE_ON_SYSTEM_START_COUNT;
extern const BrimbleInternalCommandApplication BRIMBLE_CLI_COMMANDS[];
extern const size_t BRIMBLE_CLI_COMMANDS_COUNT;

#ifdef __cplusplus
}
#endif
