// The start-up hook of the command shell: the global registry, filled from the
// generated command table and published as record "cli".
#include "cli_commands_common/cli_commands.h"
#include "core/record.h"
#include "firmware_applications_si917/applications/applications.h"

extern "C" {

void cli_commands_init(CliRegistry* registry) {
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    for (size_t i = 0; i < BRIMBLE_CLI_COMMANDS_COUNT; i++) {
        const BrimbleInternalCommandApplication& row = BRIMBLE_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, static_cast<CliCommandFlag>(row.flags), row.callback, nullptr,
                                    row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    vexo_record_create(RECORD_CLI, registry);
}

}  // extern "C"
