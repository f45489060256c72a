// The sub-commands of "wifi_cli_test", shared by its files.
#pragma once

#include <stdint.h>

#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The argument record of a mode start: bit 0 of `bitmap` says that arg[0], the mode, is
// given.
typedef struct {
    uint32_t bitmap;
    uint32_t arg[10];
} console_args_t;

// Modes that wifi_init accepts.
#define WIFI_CLI_TEST_MODE_CLIENT 0u
#define WIFI_CLI_TEST_MODE_AP 1u
#define WIFI_CLI_TEST_MODE_APSTA 2u
#define WIFI_CLI_TEST_MODE_EAP 3u
#define WIFI_CLI_TEST_MODE_TRANSMIT_TEST 6u
#define WIFI_CLI_TEST_DEFAULT_MODE WIFI_CLI_TEST_MODE_APSTA

// The status of a mode that is not supported, and of a scan that got no answer.
#define WIFI_CLI_TEST_STATUS_MODE_NOT_SUPPORTED ((sl_status_t)0xB36)
#define WIFI_CLI_TEST_STATUS_SCAN_TIMEOUT ((sl_status_t)7)
// show_scan_results with no results.
#define WIFI_CLI_TEST_STATUS_NO_RESULTS ((sl_status_t)34)

#define WIFI_CLI_TEST_SCAN_TIMEOUT_MS 10000u

// The boot configuration of a mode, or NULL for a mode that is not supported.
const sl_wifi_device_configuration_t* wifi_cli_test_configuration(uint32_t mode);

[[nodiscard]] sl_status_t wifi_init_command_handler(const console_args_t* arguments);
[[nodiscard]] sl_status_t wifi_deinit_command_handler(void);
[[nodiscard]] sl_status_t wifi_scan_command_handler(void);

// The scan-result callback: copies what fits of the event's data into the waiting
// scan's results (nothing when no scan waits any more).
sl_status_t scan_callback_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg);
[[nodiscard]] sl_status_t show_scan_results(const sl_wifi_scan_result_t* results);

#ifdef __cplusplus
}
#endif
