// What both BLE radio test shells share: the payload type names, notifications and the
// firmware version line.
#include <stdarg.h>

#include "ble_per_test/ble_test_i.h"

extern "C" {

const char* const ble_test_payload_type_names[BLE_TEST_PAYLOAD_TYPE_COUNT] = {
    "PRBS9", "Four Ones Four Zeros", "Alt Ones and Zeros", "PRBS15",
    "All Ones", "All Zeros", "Four Zeros Four Ones", "Alt Zero Alt One",
};

void ble_test_notify(CliShell* shell, VexoString* msg, const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)vexo_string_vprintf(msg, format, args);
    va_end(args);
    cli_shell_notification_print(shell, msg);
}

void ble_test_format_version(VexoString* msg, const sl_wifi_firmware_version_t* version) {
    (void)vexo_string_printf(msg, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version->chip_id, version->rom_id,
                             version->major, version->minor, version->security_version, version->patch_num,
                             version->customer_id, version->build_num);
}

}  // extern "C"
