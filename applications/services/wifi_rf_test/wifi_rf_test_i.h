// The RF test's application object, shared by the shell command, its sub-commands, the
// statistics handler and the status thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "cli/shell/cli_shell.h"
#include "core/mutex.h"
#include "core/vexo_string.h"
#include "sl_glue/cmsis_os2.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_RF_TEST_TAG "WifiRfTestApp"
#define WIFI_RF_TEST_DEFAULT_STATS_COUNT 10u

typedef enum : uint8_t {
    WifiTestStateIdle = 0,
    WifiTestStateReceive = 1,
    WifiTestStateTransmit = 2,
} WifiTestState;

// A row of an option table; a row without name ends the table.
typedef struct {
    const char* str_val;
    uint16_t int_val;
} WifiRfTestOption;

extern const WifiRfTestOption wifi_rf_test_mode_options[];
extern const WifiRfTestOption wifi_rf_test_rate_options[];
extern const sl_si91x_request_tx_test_info_t tx_test_info_default;
extern const sl_wifi_device_configuration_t wifi_rf_test_configuration;

typedef struct {
    VexoString* msg;  // the report waiting for the status thread
    // The status thread's copy of the report it is notifying, until the notification has
    // returned.
    VexoString* shown;
    CliShell* shell;
    WifiTestState state;
    float pass_avg;
    float fail_avg;
    // Reports seen in this receive run; holds any 16-bit count and one more.
    uint32_t stats_count;
    volatile bool exit;
    sl_status_t callback_status;
    uint32_t total_crc_pass;
    uint32_t total_crc_fail;
    uint16_t max_receive_stats_count;
    sl_si91x_request_tx_test_info_t tx_test_info;
    bool msg_send;
    // The receive run counts reports (from its start until its last report).
    bool run_active;
    // Guards the fields the statistics handler shares with the status thread and the
    // sub-commands: msg, msg_send, shown, run_active, stats_count, callback_status, the
    // averages and the totals.
    VexoMutex* lock;
    // The status thread of the current receive run, and whether it has left its loop.
    osThreadId_t thread;
    volatile bool thread_done;
    // The network processor was booted by this app (and is shut down by it).
    bool owns_nwp;
    // This app holds the statistics events (and gives them back to the Wi-Fi service).
    bool callback_taken;
} WifiRfTestApp;

// Null when the start failed (what it made is freed again).
WifiRfTestApp* wifi_rf_test_app_start(CliShell* shell);
void wifi_rf_test_app_stop(WifiRfTestApp* app);

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg);
// Starts the status thread of a receive run.
void wifi_rf_test_app_show_status_start(WifiRfTestApp* app);
// Ends the status thread, if one runs: it is asked to leave and, when it has not within
// 100 ms (it waits in a notification the shell cannot print now), its notification is
// dropped, which lets it go.
void wifi_rf_test_app_show_status_stop(WifiRfTestApp* app);
// A new receive run: counters and averages back to 0, counting from the first report.
void wifi_rf_test_app_reset_run(WifiRfTestApp* app);

// The sub-commands; their context is the app.
void wifi_rf_test_rx_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_tx_start_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_tx_stop_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_set_power_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_set_channel_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_set_mode_command(PipeSide* pipe, VexoString* args, void* context);
void wifi_rf_test_set_rate_command(PipeSide* pipe, VexoString* args, void* context);

[[nodiscard]] bool wifi_rf_test_generic_command_guard(WifiRfTestApp* app, VexoString* args, WifiTestState state,
                                                      uint8_t min, uint8_t max, uint8_t* value);
[[nodiscard]] bool wifi_rf_test_generic_enum_arg_command_guard(WifiRfTestApp* app, VexoString* args,
                                                               WifiTestState state, const WifiRfTestOption* options,
                                                               uint16_t* value);

// The centre frequency of a 2.4 GHz channel, in MHz.
size_t wifi_rf_test_channel_mhz(uint16_t channel);

#ifdef __cplusplus
}
#endif
