// The calibration shell's application object and what its sub-commands share.
#pragma once

#include <stdint.h>

#include "cli/shell/cli_shell.h"
#include "core/vexo_string.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALIBRATION_TAG "Calibration"

typedef enum : uint8_t {
    CalibStateIdle = 0,
    CalibStateTx = 1,  // the test transmission runs
} CalibState;

// A row of the rate table; a row without name ends it.
typedef struct {
    const char* str_val;
    uint16_t int_val;
} CalibOption;

extern const CalibOption calib_rate_options[];
extern const uint8_t channel_sel[6];
extern const sl_wifi_device_configuration_t calibration_configuration;
// The transmit-test request, shared by every run of the command until the system restarts.
extern sl_si91x_request_tx_test_info_t tx_test_info;

typedef struct {
    VexoString* msg;
    CliShell* shell;
    sl_si91x_calibration_read_t target;
    sl_si91x_calibration_read_t calib_read_pkt;
    sl_si91x_calibration_write_t calib_pkt;
    sl_si91x_freq_offset_t freq_calib_pkt;
    sl_si91x_evm_offset_t evm_offset_pkt;
    sl_si91x_evm_write_t evm_write_pkt;
    sl_si91x_get_dpd_calib_data_t dpd_calib_pkt;
    CalibState state;
    // The network processor was booted by this app (and is shut down by it).
    bool owns_nwp;
} CalibApp;

// Null when the start failed (what it made is freed again).
CalibApp* calibration_app_start(CliShell* shell);
void calibration_app_stop(CalibApp* app);
// Restarts the test transmission after a change of its request.
void calibration_app_flow_transmit_tx(CalibApp* app);
// The DPD sweep over channel_sel; the status that ended it.
[[nodiscard]] sl_status_t sl_process_dpd_calibration(CalibApp* app, sl_si91x_get_dpd_calib_data_t* data);

[[nodiscard]] bool calibration_generic_enum_arg_command_guard(CalibApp* app, VexoString* args,
                                                              const CalibOption* options, uint16_t* value);

// The sub-commands; their context is the app.
void calibration_freq_offset_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_calib_write_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_evm_offset_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_evm_write_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_dpd_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_set_mode_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_set_channel_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_set_power_command(PipeSide* pipe, VexoString* args, void* context);
void calibration_set_rate_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}
#endif
