// What both BLE radio test shells share: the nested shell, the network processor's boot
// with a shell's own configuration, the numeric guard, the payload type names,
// notifications and the firmware version line.
#include <stdarg.h>
#include <stdio.h>

#include "ble_per_test/ble_test_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "cli/args.h"
#include "cli/cli_registry.h"
#include "core/terminal.h"

extern "C" {

// The index order is the payload_type argument's order, 0 to 7, matching the usage text's list.
const char* const ble_test_payload_type_names[BLE_TEST_PAYLOAD_TYPE_COUNT] = {
    "PRBS9", "Four Ones Four Zeros", "Alt Ones and Zeros", "PRBS15",
    "All Ones", "All Zeros", "Four Zeros Four Ones", "Alt Zero Alt One",
};

void ble_test_shell_run(PipeSide* pipe, const BleTestShell* spec) {
    CliRegistry* registry = cli_registry_alloc();
    // The shell is started before the app, so the app's start can already print notifications into
    // it.
    CliShell* shell = cli_shell_alloc(spec->motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, BLE_TEST_PROMPT);
    cli_shell_start(shell);
    void* app = spec->start(shell);
    // After a failed start only the shell's built-in commands exist, and there is no app to stop.
    if (app != nullptr) {
        for (size_t i = 0; i < spec->command_count; ++i) {
            cli_registry_add_command(registry, spec->commands[i].name, CliCommandFlagDefault,
                                     spec->commands[i].callback, app);
        }
    }
    // Blocks until the user leaves the nested shell.
    cli_shell_join(shell);
    // The app is stopped before the shell is freed, because the app was started with that shell.
    if (app != nullptr) spec->stop(app);
    cli_shell_free(shell);
    // The registry is freed last because the shell was allocated with it.
    cli_registry_free(registry);
}

// The caller's msg is overwritten by the formatted text and then shown as a notification.
void ble_test_notify(CliShell* shell, VexoString* msg, const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)vexo_string_vprintf(msg, format, args);
    va_end(args);
    cli_shell_notification_print(shell, msg);
}

// The chip and ROM identifiers are printed in hex back to back, with no separator; the remaining
// fields are printed as decimal numbers.
void ble_test_format_version(VexoString* msg, const sl_wifi_firmware_version_t* version) {
    (void)vexo_string_printf(msg, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version->chip_id, version->rom_id,
                             version->major, version->minor, version->security_version, version->patch_num,
                             version->customer_id, version->build_num);
}

sl_status_t ble_test_nwp_boot(const sl_wifi_device_configuration_t* configuration, bool* booted) {
    const sl_status_t status = sl_wifi_init(configuration, nullptr, sl_wifi_default_event_handler);
    *booted = status == SL_STATUS_OK;
    if (*booted) {
        // The test modes answer no BLE event: while the shell holds the stack, none
        // reaches anyone.
        const BleCallbacks none = {};
        ble_callbacks_take_over(&none);
    }
    return status;
}

// When this shell's boot did not succeed, the driver and *status are left untouched. This keeps a
// driver run by someone else running.
bool ble_test_nwp_shutdown(bool booted, sl_status_t* status) {
    if (!booted) return false;
    *status = sl_wifi_deinit();
    // The callbacks are handed back only after the driver is shut down.
    ble_callbacks_give_back();
    return true;
}

bool ble_test_check_number(uint8_t state, VexoString* args, uint8_t expected_state, uint8_t min, uint8_t max,
                           uint8_t* value) {
    // State is checked first, so even a valid number is refused while a test runs.
    if (state != expected_state) {
        printf(VEXO_TERM_RED "invalid state %d; expected to be in state %d\r\n" VEXO_TERM_RESET, state,
               expected_state);
        return false;
    }
    int number = 0;
    if (!args_read_int_and_trim(args, &number)) {
        printf(VEXO_TERM_RED "expected numeric argument\r\n" VEXO_TERM_RESET);
        return false;
    }
    // The comparison is done in int, so 256 or -1 are refused instead of wrapping when narrowed to
    // uint8_t.
    if (number < min || number > max) {
        printf(VEXO_TERM_RED "argument out of bounds; expected >= %d, <= %d\r\n" VEXO_TERM_RESET, min, max);
        return false;
    }
    *value = static_cast<uint8_t>(number);
    return true;
}

}  // extern "C"
