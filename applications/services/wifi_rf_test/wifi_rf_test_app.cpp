// The RF test's application object: its start and stop, the statistics handler on the
// SDK's event thread, and the status thread that shows each report.
//
// The handler builds each report's text under the app's lock; the status thread takes a
// copy of it under the same lock and notifies the copy, so a newer report never changes
// the text being printed. A thread that must end while its notification cannot be
// printed is let go by dropping that notification; it frees its copy itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "sl_net.h"
#include "wifi_callbacks/wifi_callbacks.h"
#include "wifi_rf_test/wifi_rf_test_i.h"

namespace {

constexpr uint32_t kStatusThreadStack = 2048;
constexpr uint32_t kStatusPollMs = 10;
constexpr uint32_t kStopWaitMs = 100;

unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

void lock(WifiRfTestApp* app) { vexo_check(vexo_mutex_acquire(app->lock, VexoWaitForever) == VexoStatusOk); }
void unlock(WifiRfTestApp* app) { vexo_check(vexo_mutex_release(app->lock) == VexoStatusOk); }

// The share of `part` in `part` + `other`, in percent; a report with no frames adds 0.
float percentage(uint16_t part, uint16_t other) {
    const uint32_t sum = static_cast<uint32_t>(part) + other;
    if (sum == 0) return 0.0f;
    return static_cast<float>(part) * 100.0f / static_cast<float>(sum);
}

void notify(WifiRfTestApp* app, VexoString* text) {
    if (!app->exit) cli_shell_notification_print(app->shell, text);
}

// Hands a copy of the waiting report to the caller, or null (with the lock).
VexoString* take_report(WifiRfTestApp* app) {
    if (!app->msg_send) return nullptr;
    app->msg_send = false;
    app->shown = vexo_string_alloc_set(app->msg);
    return app->shown;
}

void show_report(WifiRfTestApp* app, VexoString* report) {
    if (report == nullptr) return;
    notify(app, report);
    lock(app);
    app->shown = nullptr;
    unlock(app);
    vexo_string_free(report);
}

void wifi_rf_test_app_thread_callback(void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    for (;;) {
        lock(app);
        VexoString* report = take_report(app);
        const bool last = app->stats_count >= static_cast<uint32_t>(app->max_receive_stats_count) + 1u &&
                          app->callback_status != SL_STATUS_IN_PROGRESS;
        if (last) app->run_active = false;
        unlock(app);
        show_report(app, report);
        if (app->exit) break;
        if (last) {
            puts("Stop Statistics Report\r");
            (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
            app->state = WifiTestStateIdle;
            break;
        }
        vexo_delay_ms(kStatusPollMs);
    }
    wifi_rf_test_app_reset_run(app);
    vexo_log_print_format(VexoLogLevelInfo, WIFI_RF_TEST_TAG, "Stop");
    app->thread_done = true;
}

bool take_stats_callback(WifiRfTestApp* app) {
    const sl_status_t status =
        wifi_callbacks_take_over(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_rf_test_stats_receive_handler, app);
    app->callback_taken = status == SL_STATUS_OK;
    if (status != SL_STATUS_OK) {
        vexo_string_printf(app->msg, "\033[31mFailed to set stats callback: 0x%lx\033[0m", status_arg(status));
    }
    return app->callback_taken;
}

}  // namespace

extern "C" {

const sl_si91x_request_tx_test_info_t tx_test_info_default = {
    1,     // enable
    127,   // power: the maximum
    0x8B,  // rate: 6 Mbit/s OFDM
    100,   // length
    0,     // mode: burst
    1,     // channel
    0, 0, 0, 0, 0,
};

void wifi_rf_test_app_reset_run(WifiRfTestApp* app) {
    lock(app);
    app->stats_count = 0;
    app->callback_status = SL_STATUS_OK;
    app->total_crc_pass = 0;
    app->total_crc_fail = 0;
    app->pass_avg = 0;
    app->fail_avg = 0;
    unlock(app);
}

sl_status_t wifi_rf_test_stats_receive_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    auto* app = static_cast<WifiRfTestApp*>(arg);
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
        uint32_t status = SL_STATUS_FAIL;
        if (data != nullptr && data_length >= sizeof status) memcpy(&status, data, sizeof status);
        lock(app);
        app->callback_status = status;
        unlock(app);
        return SL_STATUS_FAIL;
    }
    if (event != SL_WIFI_STATS_ASYNC_EVENT) return SL_STATUS_OK;
    sl_wifi_async_stats_response_t stats;
    if (data == nullptr || data_length < sizeof stats) return SL_STATUS_OK;
    memcpy(&stats, data, sizeof stats);

    lock(app);
    if (!app->run_active || app->stats_count > app->max_receive_stats_count) {
        // Not counting: no run, or its last report is in (a late one is dropped).
    } else if (app->stats_count == 0) {
        // The first report of a run only starts the count.
        app->stats_count = 1;
    } else {
        vexo_string_printf(app->msg, "WIFI STATS Recieved packet# %lu\r\n",
                           static_cast<unsigned long>(app->stats_count));
        vexo_string_cat_printf(app->msg, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d",
                               static_cast<int>(stats.crc_fail), static_cast<int>(stats.crc_pass),
                               static_cast<int>(stats.cal_rssi));
        app->pass_avg += percentage(stats.crc_pass, stats.crc_fail);
        app->fail_avg += percentage(stats.crc_fail, stats.crc_pass);
        app->total_crc_pass += stats.crc_pass;
        app->total_crc_fail += stats.crc_fail;
        if (app->stats_count == app->max_receive_stats_count) {
            vexo_string_cat_printf(app->msg,
                                   "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                                   static_cast<double>(app->pass_avg) / app->max_receive_stats_count,
                                   static_cast<double>(app->fail_avg) / app->max_receive_stats_count);
            vexo_string_cat_printf(app->msg, "Total : total_crc_pass %lu, total_crc_fail %lu",
                                   static_cast<unsigned long>(app->total_crc_pass),
                                   static_cast<unsigned long>(app->total_crc_fail));
            app->pass_avg = 0;
            app->fail_avg = 0;
        }
        app->msg_send = true;
        ++app->stats_count;
        app->callback_status = SL_STATUS_OK;
    }
    unlock(app);
    return SL_STATUS_OK;
}

void wifi_rf_test_app_show_status_start(WifiRfTestApp* app) {
    wifi_rf_test_app_show_status_stop(app);
    app->exit = false;
    app->thread_done = false;
    osThreadAttr_t attr = {};
    attr.name = "WifiRfTestShowStatus";
    attr.stack_size = kStatusThreadStack;
    attr.priority = osPriorityAboveNormal1;
    app->thread = osThreadNew(wifi_rf_test_app_thread_callback, app, &attr);
}

void wifi_rf_test_app_show_status_stop(WifiRfTestApp* app) {
    if (app->thread == nullptr) return;
    app->exit = true;
    for (uint32_t waited = 0; !app->thread_done && waited < kStopWaitMs; waited += kStatusPollMs) {
        vexo_delay_ms(kStatusPollMs);
    }
    // Still there: it waits in a notification that the shell cannot print now (a
    // sub-command runs). Dropped, the notification lets it go.
    while (!app->thread_done) {
        lock(app);
        if (app->shown != nullptr) cli_shell_notification_drop(app->shell, app->shown);
        unlock(app);
        if (!app->thread_done) vexo_delay_ms(1);
    }
    app->thread = nullptr;
    lock(app);
    app->run_active = false;
    app->msg_send = false;
    unlock(app);
}

WifiRfTestApp* wifi_rf_test_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, WIFI_RF_TEST_TAG, "Starting");
    WifiRfTestApp* app = vexo_alloc<WifiRfTestApp>();
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->state = WifiTestStateIdle;
    app->max_receive_stats_count = WIFI_RF_TEST_DEFAULT_STATS_COUNT;
    app->tx_test_info = tx_test_info_default;
    app->lock = vexo_mutex_alloc(VexoMutexTypeNormal);

    bool started = false;
    const sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_rf_test_configuration, nullptr, nullptr);
    if (status != SL_STATUS_OK) {
        vexo_string_printf(app->msg, "\033[31mFailed to start Wi-Fi client interface: 0x%lx\033[0m", status_arg(status));
    } else {
        app->owns_nwp = true;
        vexo_string_set_str(app->msg, "Wi-Fi initialization successful");
        cli_shell_notification_print(shell, app->msg);
        if (take_stats_callback(app)) {
            const sl_status_t antenna = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
            if (antenna != SL_STATUS_OK) {
                vexo_string_printf(app->msg, "\33[31mFailed to start set Antenna: 0x%lx\33[0m", status_arg(antenna));
            } else {
                vexo_string_set_str(app->msg, "start_app: 1");
                started = true;
            }
        }
    }
    cli_shell_notification_print(shell, app->msg);
    if (!started) {
        wifi_rf_test_app_stop(app);
        return nullptr;
    }
    return app;
}

void wifi_rf_test_app_stop(WifiRfTestApp* app) {
    vexo_check(app != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, WIFI_RF_TEST_TAG, "Stopping");
    wifi_rf_test_app_show_status_stop(app);
    if (app->state == WifiTestStateReceive) {
        (void)sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
        (void)sl_si91x_transmit_test_stop();
    } else if (app->state == WifiTestStateTransmit) {
        (void)sl_si91x_transmit_test_stop();
    }
    // The statistics events go back to the Wi-Fi service.
    if (app->callback_taken) (void)wifi_callbacks_give_back(SL_WIFI_STATS_RESPONSE_EVENTS);
    const bool owns_nwp = app->owns_nwp;
    vexo_string_free(app->msg);
    vexo_mutex_free(app->lock);
    free(app);
    // A network processor that another part of the system booted stays as it is.
    if (owns_nwp) (void)sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
}

}  // extern "C"
