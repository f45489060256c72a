/*
 * Runs the "wifi_cli_test" command: the first word picks wifi_init, wifi_deinit or wifi_scan, and
 * anything else prints the usage. wifi_init looks up a boot configuration by mode number in kModes
 * and passes it to sl_wifi_init. wifi_deinit calls sl_wifi_deinit, and wifi_scan hands over to
 * wifi_scan_command_handler. find_mode is the one lookup behind both wifi_init_command_handler and
 * wifi_cli_test_configuration. Failing statuses are printed in hex, and each handler prints its
 * own success text.
 */
#include "wifi_cli_test/wifi_cli_test.h"

#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "toolbox/strint.h"
#include "wifi_cli_test/wifi_cli_test_i.h"

namespace {

constexpr const char* kInitUsage =
    "wifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", \"eap-3\", "
    "\"transmit_test-6\"\r\n";

// Every mode boots on the 2.4 GHz band with the network processor's own MAC address.
constexpr sl_wifi_device_configuration_t configuration(sl_wifi_region_code_t region,
                                                       const sl_si91x_boot_configuration_t& boot) {
    return sl_wifi_device_configuration_t{0x31, nullptr, SL_WIFI_BAND_MODE_2_4GHZ, region, boot, {0, 0, 0}, 0, 0};
}

const sl_wifi_device_configuration_t client_configuration =
    configuration(SL_WIFI_REGION_US, {SL_WIFI_CLIENT_MODE, 0, 0x81, 0x80020D0Cu, 0x80000000u, 0x28480000u, 0,
                                      0x8000A100u, 0, 0, 0x04000001u});
const sl_wifi_device_configuration_t ap_configuration =
    configuration(SL_WIFI_REGION_US, {SL_WIFI_ACCESS_POINT_MODE, 0, 1, 0x10, 0x80000000u, 0x00080000u, 0, 0, 0, 0, 0});
const sl_wifi_device_configuration_t apsta_configuration =
    configuration(SL_WIFI_REGION_US, {SL_WIFI_CONCURRENT_MODE, 0, 4, 0x80000814u, 0x80000000u, 0x20480000u, 0,
                                      0x80000000u, 0, 0, 1});
const sl_wifi_device_configuration_t eap_configuration =
    configuration(SL_WIFI_REGION_US, {SL_WIFI_ENTERPRISE_CLIENT_MODE, 0, 5, 0x80000804u, 0x80000000u, 0x28480000u,
                                      0, 0xA100, 0, 0, 0});
const sl_wifi_device_configuration_t transmit_test_configuration =
    configuration(SL_WIFI_REGION_WORLD_DOMAIN, {SL_WIFI_TRANSMIT_TEST_MODE, 0, 0x81, 0x80000004u, 0x80000000u,
                                                0x20000000u, 0x40000000u, 0x80000000u, 0, 0, 1});

struct Mode {
    uint32_t mode;
    const sl_wifi_device_configuration_t* configuration;
    const char* started;
};

// Only these five mode numbers are accepted; any other, e.g. 4 or 5, makes find_mode return null,
// so wifi_init_command_handler prints the unsupported message and returns
// WIFI_CLI_TEST_STATUS_MODE_NOT_SUPPORTED.
const Mode kModes[] = {
    {WIFI_CLI_TEST_MODE_CLIENT, &client_configuration, "Started client mode"},
    {WIFI_CLI_TEST_MODE_AP, &ap_configuration, "Started AP mode"},
    {WIFI_CLI_TEST_MODE_APSTA, &apsta_configuration, "Started STA + AP mode"},
    {WIFI_CLI_TEST_MODE_EAP, &eap_configuration, "Started enterprise client mode"},
    {WIFI_CLI_TEST_MODE_TRANSMIT_TEST, &transmit_test_configuration, "Started Transmit Test mode"},
};

// Linear search of kModes; the first entry with that mode wins, and null means the mode has no
// configuration.
const Mode* find_mode(uint32_t mode) {
    for (const Mode& entry : kModes) {
        if (entry.mode == mode) return &entry;
    }
    return nullptr;
}

void print_usage() {
    puts("Usage:\r");
    puts("wifi_cli_test <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\twifi_init Init Wi-Fi interface \"ap-1\", \"apsta-2\", \"ble_coex\", \"client-0\", \"client_ipv6\", "
         "\"eap-3\", \"transmit_test-6\"\r");
    puts("\twifi_deinit Deinit Wi-Fi interface\r");
    puts("\twifi_scan Start Wi-Fi scanning\r");
}

// The hex format %lx needs an unsigned long argument, so the status is widened whatever width
// sl_status_t has.
unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

// Builds the same argument record that wifi_init_command_handler takes, so both paths choose a
// mode the same way.
void wifi_init_command(VexoString* args) {
    console_args_t arguments = {};
    // Bit 0 is set, so the handler always takes arg[0]; with no argument that is the default mode,
    // APSTA (2).
    arguments.bitmap = 127;
    arguments.arg[0] = WIFI_CLI_TEST_DEFAULT_MODE;
    if (vexo_string_size(args) > 0) {
        uint32_t mode = 0;
        // The whole remaining argument text is parsed as a decimal number. Text that does not
        // parse prints the usage and starts nothing.
        if (strint_to_uint32(vexo_string_get_cstr(args), nullptr, &mode, 10) != StrintParseNoError) {
            cli_print_usage("wifi_cli_test wifi_init", kInitUsage, vexo_string_get_cstr(args));
            return;
        }
        arguments.arg[0] = mode;
    }
    // Success prints nothing here, because the handler already printed the mode's started text.
    const sl_status_t status = wifi_init_command_handler(&arguments);
    if (status != SL_STATUS_OK) printf("Failed to start Wi-Fi interface: 0x%lx\r\n", status_arg(status));
}

void wifi_scan_command(VexoString* args) {
    // Extra arguments only earn a notice; the scan runs anyway.
    if (vexo_string_size(args) > 0) puts("wifi_cli_test wifi_scan not used arg\r");
    const sl_status_t status = wifi_scan_command_handler();
    if (status != SL_STATUS_OK) printf("Failed to scan Wi-Fi: 0x%lx\r\n", status_arg(status));
}

}  // namespace

extern "C" {

const sl_wifi_device_configuration_t* wifi_cli_test_configuration(uint32_t mode) {
    const Mode* entry = find_mode(mode);
    return entry != nullptr ? entry->configuration : nullptr;
}

sl_status_t wifi_init_command_handler(const console_args_t* arguments) {
    // With bit 0 clear, arg[0] is ignored and the default mode is booted.
    const uint32_t mode = (arguments->bitmap & 1u) != 0 ? arguments->arg[0] : WIFI_CLI_TEST_DEFAULT_MODE;
    const Mode* entry = find_mode(mode);
    if (entry == nullptr) {
        printf("Selected Wi-Fi mode is not supported. Try 'help'");
        return WIFI_CLI_TEST_STATUS_MODE_NOT_SUPPORTED;
    }
    // A failing status is returned without printing, so the caller reports it once, as "Failed to
    // start Wi-Fi interface: 0x…".
    const sl_status_t status = sl_wifi_init(entry->configuration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) return status;
    // Printed with no line ending.
    printf("%s", entry->started);
    return SL_STATUS_OK;
}

sl_status_t wifi_deinit_command_handler(void) { return sl_wifi_deinit(); }

void wifi_cli_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    VexoString* command = vexo_string_alloc();
    // The command word is read off args, and what is left of args goes on to wifi_init or
    // wifi_scan. An empty line prints the usage.
    if (!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if (vexo_string_equal_str(command, "wifi_init")) {
        wifi_init_command(args);
    } else if (vexo_string_equal_str(command, "wifi_deinit")) {
        const sl_status_t status = wifi_deinit_command_handler();
        if (status != SL_STATUS_OK) printf("Failed to stop Wi-Fi interface: 0x%lx\r\n", status_arg(status));
    } else if (vexo_string_equal_str(command, "wifi_scan")) {
        wifi_scan_command(args);
    } else {
        print_usage();
    }
    // Every branch falls through to here, so the command string is freed on each path.
    vexo_string_free(command);
}

}  // extern "C"
