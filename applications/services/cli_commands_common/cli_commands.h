// The shell's diagnostic commands, the remote shell's greeting, and the start-up hook
// that fills the global command registry and publishes it as record "cli".
#pragma once

#include <stdint.h>

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The start-up hook: a registry filled by cli_commands_init, published as record "cli".
void cli_on_system_start(void);
// Registers the commands of the generated command table, in table order.
void cli_commands_init(CliRegistry* registry);

// The remote shell's greeting, with the firmware version line; `context` is not used.
void cli_main_motd(void* context);

// Every device information property, one "key: value" line each, keys joined by "_".
void cli_command_device_info(PipeSide* pipe, VexoString* args, void* context);
// One property's line: the key left-aligned in 30 columns, then the value.
void cli_command_device_info_print(const char* key, const char* value, bool last, void* context);
// Six lines of heap and pool figures.
void cli_command_free(PipeSide* pipe, VexoString* args, void* context);
// The heap's free blocks, one line each.
void cli_command_free_blocks(PipeSide* pipe, VexoString* args, void* context);
// The argument text and a line end.
void cli_command_echo(PipeSide* pipe, VexoString* args, void* context);
// The time since start, without a line end.
void cli_command_uptime(PipeSide* pipe, VexoString* args, void* context);
// "Uptime: <dd>d <hh>h <mm>m <ss>s" for `seconds` since start.
void cli_command_uptime_print(uint32_t seconds);
// The thread table, refreshed every [interval in ms] (1000 by default) until Ctrl+C; an
// interval of 0 or less prints one screen.
void cli_command_top(PipeSide* pipe, VexoString* args, void* context);
// The log's output on the pipe until Ctrl+C, at [level] for as long as it runs.
void cli_command_log(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
