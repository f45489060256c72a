// The packet error rate test's status thread: every 500 ms it reads the counters and
// notifies them in the shell, the transmit test's or the receive test's.
//
// The shell prints a notification only between sub-commands, so a thread waiting in one
// while `stop` runs would wait until `stop` ends, and `stop` cannot join it. Each run of
// the thread therefore has its own exit request and text: the thread notifies only while
// its run has not been asked to end, and says (under the app's lock) when it waits in a
// notification. A stop that finds it there lets the run go instead of joining it; the run
// ends as soon as that notification has been printed (or let go by a shell that ended),
// and is joined and freed by a later start or stop of a run, or by the app's stop.
#include <stdlib.h>

#include "ble_per_test/ble_test_i.h"
#include "core/check.h"
#include "core/memmgr.h"
#include "core/semaphore.h"

namespace {

constexpr const char* kThreadName = "BLEPerTestShowStatus";
constexpr uint32_t kThreadStack = 2048;

void lock(BLEPerTestApp* app) { vexo_check(vexo_mutex_acquire(app->lock, VexoWaitForever) == VexoStatusOk); }
void unlock(BLEPerTestApp* app) { vexo_check(vexo_mutex_release(app->lock) == VexoStatusOk); }

bool asked_to_end(BLEPerTestStatusRun* run) {
    lock(run->app);
    const bool exit = run->exit;
    unlock(run->app);
    return exit;
}

// Notifies the run's text unless the run has been asked to end; whether it goes on.
bool show(BLEPerTestStatusRun* run) {
    BLEPerTestApp* app = run->app;
    lock(app);
    if (run->exit) {
        unlock(app);
        return false;
    }
    run->notifying = true;
    unlock(app);
    cli_shell_notification_print(app->shell, run->text);
    lock(app);
    run->notifying = false;
    const bool go_on = !run->exit;
    unlock(app);
    return go_on;
}

// The run's thread has ended or is about to.
void free_run(BLEPerTestStatusRun* run) {
    (void)vexo_thread_join(run->thread);
    vexo_thread_free(run->thread);
    vexo_semaphore_free(run->wake);
    vexo_string_free(run->text);
    free(run);
}

}  // namespace

extern "C" {

int32_t ble_per_test_app_thread_callback(void* context) {
    auto* run = static_cast<BLEPerTestStatusRun*>(context);
    BLEPerTestApp* app = run->app;
    while (!asked_to_end(run)) {
        (void)rsi_bt_per_stats(RSI_BT_PER_STATS_CMD, &app->per_stats);
        const rsi_bt_per_stats_t& stats = app->per_stats;
        bool report = true;
        if (app->state == BLEPerTestStateTx) {
            (void)vexo_string_printf(run->text, "Tx Stats\r\ntx_dones: %d", stats.tx_dones);
        } else if (app->state == BLEPerTestStateRx) {
            (void)vexo_string_printf(run->text, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d",
                                     stats.crc_fail_cnt, stats.crc_pass_cnt, stats.rssi);
        } else {
            report = false;
        }
        if (report && !show(run)) break;
        // The wait ends early when the stop asks the run to end.
        (void)vexo_semaphore_acquire(run->wake, BLE_PER_TEST_STATUS_PERIOD_MS);
    }
    return 0;
}

void ble_per_test_app_show_status_start(BLEPerTestApp* app) {
    ble_per_test_app_show_status_stop(app);
    BLEPerTestStatusRun* run = vexo_alloc<BLEPerTestStatusRun>();
    run->app = app;
    run->text = vexo_string_alloc();
    run->exit = false;
    run->wake = vexo_semaphore_alloc(1, 0);
    run->thread = vexo_thread_alloc_ex(kThreadName, kThreadStack, ble_per_test_app_thread_callback, run);
    app->status = run;
    app->thread = run->thread;
    vexo_thread_start(run->thread);
}

void ble_per_test_app_show_status_stop(BLEPerTestApp* app) {
    BLEPerTestStatusRun* run = app->status;
    if (run != nullptr) {
        lock(app);
        run->exit = true;
        const bool waits_for_the_shell = run->notifying;
        unlock(app);
        app->status = nullptr;
        app->thread = nullptr;
        if (waits_for_the_shell) {
            run->next = app->let_go;
            app->let_go = run;
        } else {
            (void)vexo_semaphore_release(run->wake);
            free_run(run);
        }
    }
    ble_per_test_app_show_status_reap(app, false);
}

void ble_per_test_app_show_status_reap(BLEPerTestApp* app, bool wait) {
    BLEPerTestStatusRun** link = &app->let_go;
    while (*link != nullptr) {
        BLEPerTestStatusRun* run = *link;
        if (wait || vexo_thread_get_state(run->thread) == VexoThreadStateStopped) {
            *link = run->next;
            free_run(run);
        } else {
            link = &run->next;
        }
    }
}

}  // extern "C"
