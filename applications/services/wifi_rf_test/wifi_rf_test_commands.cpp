// The RF test's sub-commands: the receive run, the transmit test and its settings.
#include <stdio.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/terminal.h"
#include "toolbox/strint.h"
#include "wifi_rf_test/wifi_rf_test_i.h"

namespace {

// Length of the continuous transmit that precedes a non-burst mode.
constexpr uint32_t kPreBurstMs = 200;
constexpr uint16_t kModeBurst = 0;
constexpr uint16_t kModeContinuous = 1;
// Accepted power is 2 to 18 or exactly 127, the maximum.
constexpr uint8_t kMinPower = 2;
constexpr uint8_t kMaxPower = 18;
constexpr uint8_t kPowerMaximum = 127;
// Accepted channels are 1 to 14.
constexpr uint8_t kMinChannel = 1;
constexpr uint8_t kMaxChannel = 14;

// The context each sub-command receives is the app it was registered with.
WifiRfTestApp* app_of(void* context) { return static_cast<WifiRfTestApp*>(context); }

unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

// Ends a receive run: its reports and its status thread.
void stop_receive_run(WifiRfTestApp* app) {
    (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
    // Waits for the status thread to end before the state returns to Idle.
    wifi_rf_test_app_show_status_stop(app);
    app->state = WifiTestStateIdle;
}

// The receive run's report count: none given is 10; 0 or anything but a 16-bit decimal
// number is refused.
bool read_report_count(VexoString* args, uint16_t* count) {
    *count = WIFI_RF_TEST_DEFAULT_STATS_COUNT;
    // No argument keeps the default of 10 reports.
    if (vexo_string_size(args) == 0) return true;
    uint16_t value = 0;
    // Base-10 16-bit parse: "65536" and "abc" fail, and 0 is refused after a parse succeeds.
    if (strint_to_uint16(vexo_string_get_cstr(args), nullptr, &value, 10) != StrintParseNoError || value == 0) {
        return false;
    }
    *count = value;
    return true;
}

}  // namespace

extern "C" {

// Channels 1 to 13 sit on a 5 MHz grid: channel 1 gives 2407 + 5 = 2412, channel 13 gives 2472.
size_t wifi_rf_test_channel_mhz(uint16_t channel) {
    // Channel 14 stands apart from the 5 MHz grid of channels 1 to 13.
    if (channel == 14) return 2484;
    return 2407 + 5u * channel;
}

void wifi_rf_test_rx_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    WifiRfTestApp* app = app_of(context);
    // A running transmit test is stopped first, so a receive run never overlaps it.
    if (app->state == WifiTestStateTransmit) {
        (void)sl_si91x_transmit_test_stop();
        puts("Transmit test stop Success\r");
        app->state = WifiTestStateIdle;
    }
    if (app->state == WifiTestStateReceive) {
        puts("Receive test already enabled\r");
        return;
    }
    app->state = WifiTestStateReceive;
    uint16_t count = 0;
    if (!read_report_count(args, &count)) {
        printf("\33[31minvalid argument\r\n\33[0m");
    } else {
        // Set before the thread and handler read it, so the new run counts to this number.
        app->max_receive_stats_count = count;
        // A run of its own: an earlier run's thread is gone and its counts start over.
        wifi_rf_test_app_show_status_stop(app);
        wifi_rf_test_app_reset_run(app);
        const sl_wifi_channel_t channel = {app->tx_test_info.channel, 0, 0};
        const sl_status_t status = sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, channel);
        // Only SL_STATUS_IN_PROGRESS starts a run. The flags are set under the lock because the
        // statistics handler reads them on the SDK's event thread.
        if (status == SL_STATUS_IN_PROGRESS) {
            vexo_check(vexo_mutex_acquire(app->lock, VexoWaitForever) == VexoStatusOk);
            app->callback_status = SL_STATUS_IN_PROGRESS;
            app->run_active = true;
            vexo_check(vexo_mutex_release(app->lock) == VexoStatusOk);
            puts("Receive Statistics...\r");
            // Started only after the run is marked active, so the thread's first pass sees the run
            // in progress.
            wifi_rf_test_app_show_status_start(app);
        }
    }
    // Printed whether or not a run started.
    printf("NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).");
}

void wifi_rf_test_tx_start_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    WifiRfTestApp* app = app_of(context);
    // A receive run is ended, status thread included, before transmitting.
    if (app->state == WifiTestStateReceive) stop_receive_run(app);
    app->state = WifiTestStateTransmit;
    sl_si91x_request_tx_test_info_t* request = &app->tx_test_info;
    // A non-burst mode first transmits continuously for kPreBurstMs, then stops. The stored mode
    // is overwritten only for that burst and restored on every path, so the user's setting
    // survives.
    if (request->mode != kModeBurst) {
        // A short continuous burst first, then the requested mode.
        const uint16_t mode = request->mode;
        request->mode = kModeContinuous;
        sl_status_t status = sl_si91x_transmit_test_start(request);
        if (status != SL_STATUS_OK) {
            printf("\33[31mTransmit test start failed 0x%lX\r\n\33[0m", status_arg(status));
            request->mode = mode;
            return;
        }
        vexo_delay_ms(kPreBurstMs);
        status = sl_si91x_transmit_test_stop();
        request->mode = mode;
        if (status != SL_STATUS_OK) {
            printf("\033[31mTransmit failed to stop %lx\r\n\033[0m", status_arg(status));
            return;
        }
    }
    // Burst mode starts directly; the others start here after the pre-burst.
    const sl_status_t status = sl_si91x_transmit_test_start(request);
    if (status == SL_STATUS_OK) {
        puts("Transmit test start Success\r");
    } else {
        printf("\33[31mTransmit test start failed 0x%lX\r\n\33[0m", status_arg(status));
    }
}

void wifi_rf_test_tx_stop_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    WifiRfTestApp* app = app_of(context);
    // Only a running transmit test can be stopped.
    if (app->state != WifiTestStateTransmit) {
        puts("Transmit test not started\r");
        return;
    }
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK) {
        puts("Transmit test stop Success\r");
    } else {
        printf("\033[31mTransmit test stop failed 0x%lX\r\n\033[0m", status_arg(status));
    }
    // The state returns to Idle even when the stop reports a failure.
    app->state = WifiTestStateIdle;
}

void wifi_rf_test_set_power_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    WifiRfTestApp* app = app_of(context);
    uint8_t power = 0;
    // The guard checks that the state is Idle and the value lies in 2 to 127. The extra check
    // below refuses 19 to 126, so 18 and 127 are accepted and 20 is not.
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, kMinPower, kPowerMaximum, &power)) return;
    if (power > kMaxPower && power != kPowerMaximum) {
        printf("\33[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\33[0m");
        return;
    }
    app->tx_test_info.power = power;
    printf("Power set to %d\r\n", static_cast<int>(power));
}

void wifi_rf_test_set_channel_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    WifiRfTestApp* app = app_of(context);
    uint8_t channel = 0;
    // Channel 14 prints "Channel set: 2484 MHz". The value is used by the next receive run and
    // transmit test.
    if (!wifi_rf_test_generic_command_guard(app, args, WifiTestStateIdle, kMinChannel, kMaxChannel, &channel)) return;
    app->tx_test_info.channel = channel;
    printf("Channel set: %zu MHz\r\n", wifi_rf_test_channel_mhz(channel));
}

void wifi_rf_test_set_mode_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    WifiRfTestApp* app = app_of(context);
    uint16_t mode = 0;
    // The argument is looked up in wifi_rf_test_mode_options, and the matching value is stored.
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, wifi_rf_test_mode_options, &mode)) {
        return;
    }
    app->tx_test_info.mode = mode;
    puts("Mode set\r");
}

void wifi_rf_test_set_rate_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    WifiRfTestApp* app = app_of(context);
    uint16_t rate = 0;
    // Like set_mode, but the argument is looked up in the rate options.
    if (!wifi_rf_test_generic_enum_arg_command_guard(app, args, WifiTestStateIdle, wifi_rf_test_rate_options, &rate)) {
        return;
    }
    app->tx_test_info.rate = rate;
    puts("Rate set\r");
}

}  // extern "C"
