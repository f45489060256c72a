// The iBeacon demonstration: its boot of the network processor, its advertising data and
// the worker that reports a phone's connections.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "ble_ibeacon/ble_ibeacon.h"
#include "ble_ibeacon/ble_ibeacon_i.h"
#include "ble_callbacks/ble_callbacks.h"
#include "cli/cli_registry.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "sl_wifi.h"

namespace {

// Tag for this app's log lines; the worker logs its start and stop with it at debug level.
constexpr const char* TAG = "BLEiBeaconApp";
constexpr const char* kLocalName = "iBeaconKVX";

const sl_wifi_device_configuration_t kBootConfiguration = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_US,
    .boot_config = {.oper_mode = SL_WIFI_CLIENT_MODE,
                    .coex_mode = 13,
                    .feature_bit_map = 0xB0,
                    .tcp_ip_feature_bit_map = 0x80000004u,
                    .custom_feature_bit_map = 0x80000000u,
                    .ext_custom_feature_bit_map = 0xA0480000u,
                    .bt_feature_bit_map = 0xC0000000u,
                    .ext_tcp_ip_feature_bit_map = 0x80000000u,
                    .ble_feature_bit_map = 0xE81E1A50u,
                    .ble_ext_feature_bit_map = 0x4C02u,
                    .config_feature_bit_map = 0x04000001u},
    .ta_pool = {},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};

// The beacon's identity.
constexpr uint8_t kProximityUuid[16] = {0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28, 0x44, 0xCD,
                                        0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06};
constexpr uint16_t kMajor = 0x1122;
constexpr uint16_t kMinor = 0x3344;
constexpr uint8_t kMeasuredPower = 0x33;

// The app the GAP callbacks reach (they run on the SDK's BLE thread).
std::atomic<BLETiBeaconApp*> current_app{nullptr};

// Reinterprets a signed SDK status as its 32-bit pattern before widening, so that "%lx" prints -1
// as ffffffff and not as a sign-extended wider value.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Notifies `format` in the shell. Once the stop has asked the worker to end the shell is
// gone, and nothing more is printed.
__attribute__((format(printf, 2, 3))) void notify(BLETiBeaconApp* app, const char* format, ...) {
    // The stop sets `exit` before it flags the worker, so a notification raced against the stop is
    // dropped instead of reaching a shell being torn down.
    if (app->exit) return;
    va_list args;
    va_start(args, format);
    (void)vexo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Writes 30 bytes (BLE_IBEACON_ADV_DATA_LEN): a fixed 9-byte head, the 16-byte UUID at 9..24,
// major and minor big-endian at 25..28, and the measured power at 29; kMajor 0x1122 gives
// data[25]=0x11 and data[26]=0x22.
void fill_advertising_data(uint8_t* data) {
    const uint8_t head[9] = {0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15};
    memcpy(data, head, sizeof(head));
    memcpy(data + 9, kProximityUuid, sizeof(kProximityUuid));
    data[25] = static_cast<uint8_t>(kMajor >> 8);
    data[26] = static_cast<uint8_t>(kMajor & 0xFF);
    data[27] = static_cast<uint8_t>(kMinor >> 8);
    data[28] = static_cast<uint8_t>(kMinor & 0xFF);
    data[29] = kMeasuredPower;
}

void fill_scan_response(uint8_t* data) {
    // The buffer is zeroed first, so every byte after the name stays 0 up to all 31.
    memset(data, 0, BLE_IBEACON_SCAN_RESPONSE_LEN);
    const size_t name_length = strlen(kLocalName);
    data[0] = 0x02;
    data[1] = 0x01;
    data[2] = 0x06;
    // Counts the name and the byte at data[4] that follows this one: "iBeaconKVX" is 10
    // characters, so 11; the name then fills bytes 5..14.
    data[3] = static_cast<uint8_t>(name_length + 1);
    data[4] = 0x09;
    memcpy(data + 5, kLocalName, name_length);
}

// Every BLE callback while the beacon holds the stack: its three GAP callbacks, and no
// other (a phone's pairing is not answered).
BleCallbacks beacon_callbacks() {
    // Value-initialised, so every callback not set here stays null.
    BleCallbacks callbacks = {};
    callbacks.connect = rsi_ble_simple_peripheral_on_conn_status_event;
    callbacks.disconnect = rsi_ble_simple_peripheral_on_disconnect_event;
    callbacks.enhance_connect = rsi_ble_simple_peripheral_on_enhance_conn_status_event;
    return callbacks;
}

// A worker that ended early stays until the stop has flagged it, so that the stop's flag
// always reaches a live thread (it ends only on that flag).
void wait_for_stop() {
    for (;;) {
        // An error result neither ends nor stops the loop; only a result that carries the stop bit
        // returns.
        const uint32_t flags = vexo_thread_flags_wait(BLE_IBEACON_FLAG_STOP, VexoFlagWaitAny, VexoWaitForever);
        if ((flags & VexoFlagError) == 0 && (flags & BLE_IBEACON_FLAG_STOP) != 0) return;
    }
}

// Posts to the worker's thread id; used both by the GAP callbacks on the BLE thread and by the
// stop.
void set_worker_flags(BLETiBeaconApp* app, uint32_t flags) {
    (void)vexo_thread_flags_set(vexo_thread_get_id(app->thread), flags);
}

// Advertises again after a disconnection, a failed try after another (each reported and
// paced, so the stop can end it); false when the stop's flag came first.
bool advertise_again(BLETiBeaconApp* app) {
    for (;;) {
        // Each failure is notified and then waits up to 100 on the stop flag, so a stop ends the
        // retries and the output is not flooded.
        const int32_t status = rsi_ble_start_advertising();
        if (status == 0) return true;
        notify(app, "Failed to start advertising, error code : %lx", status_arg(status));
        const uint32_t flags = vexo_thread_flags_wait(BLE_IBEACON_FLAG_STOP, VexoFlagWaitAny, 100);
        // A timeout returns without the stop bit and loops to try again; only the stop bit gives
        // false.
        if ((flags & VexoFlagError) == 0 && (flags & BLE_IBEACON_FLAG_STOP) != 0) return false;
    }
}

// The beacon's set-up after the boot; false when a step failed.
bool start_beacon(BLETiBeaconApp* app) {
    sl_wifi_firmware_version_t version{};
    // A failed version read is only reported; the set-up goes on.
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version.chip_id, version.rom_id, version.major,
               version.minor, version.security_version, version.patch_num, version.customer_id, version.build_num);
    } else {
        notify(app, "Firmware version Failed, Error Code : 0x%lX", static_cast<unsigned long>(version_status));
    }
    // From here each failed step notifies its status and returns false, leaving the rest of the
    // set-up undone.
    int32_t status = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (status != 0) {
        notify(app, "Get local device address failed = %lx", status_arg(status));
        return false;
    }
    uint8_t local_address[RSI_DEV_ADDR_STR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(local_address, app->rsi_app_resp_get_dev_addr);
    notify(app, "Local device address %s", reinterpret_cast<const char*>(local_address));

    status = rsi_bt_set_local_name(kLocalName);
    if (status != 0) {
        notify(app, "Failed to set local name, error code : %lx", status_arg(status));
        return false;
    }
    status = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (status != 0) {
        notify(app, "Failed to get local name, error code : %lx", status_arg(status));
        return false;
    }
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // name_len is clamped to the array size and printed with "%.*s", so the print needs no
    // terminating zero and never reads past `name`.
    const int name_length = name.name_len <= RSI_BT_LOCAL_NAME_MAX ? name.name_len : RSI_BT_LOCAL_NAME_MAX;
    notify(app, "Local name set to: %.*s", name_length, reinterpret_cast<const char*>(name.name));

    uint8_t adv_data[BLE_IBEACON_ADV_DATA_LEN];
    fill_advertising_data(adv_data);
    // This line comes before the data is set and again once advertising starts; the tests expect
    // both.
    notify(app, "Start advertising ...");
    status = rsi_ble_set_advertise_data(adv_data, BLE_IBEACON_ADV_DATA_LEN);
    if (status != 0) {
        notify(app, "Set Advertise Data Failed, error code : %lx", status_arg(status));
        return false;
    }
    notify(app, "Set Advertise Data Success");

    uint8_t scan_response[BLE_IBEACON_SCAN_RESPONSE_LEN];
    fill_scan_response(scan_response);
    status = rsi_ble_set_scan_response_data(scan_response, BLE_IBEACON_SCAN_RESPONSE_LEN);
    if (status != 0) {
        notify(app, "Set Scan Response Data Failed, error code : %lx", status_arg(status));
        return false;
    }
    notify(app, "Set Scan Response Data Success");

    // First start of advertising; after a disconnection advertise_again restarts it with retries
    // instead.
    status = rsi_ble_start_advertising();
    if (status != 0) {
        notify(app, "Failed to start advertising, error code : %lx", status_arg(status));
        return false;
    }
    notify(app, "Start advertising ...");
    return true;
}

// Reports connections and disconnections until the stop's flag (true) or a failed read
// (false).
bool serve(BLETiBeaconApp* app) {
    // Waits on connect, disconnect and stop together, so a stop ends the loop even between events.
    const uint32_t all = BLE_IBEACON_FLAG_CONNECT | BLE_IBEACON_FLAG_DISCONNECT | BLE_IBEACON_FLAG_STOP;
    for (;;) {
        const uint32_t flags = vexo_thread_flags_wait(all, VexoFlagWaitAny, VexoWaitForever);
        // An error result carries no event bits and is skipped.
        if ((flags & VexoFlagError) != 0) continue;
        // Checked first: when the stop arrives with an event in the same wait, the event is not
        // reported.
        if ((flags & BLE_IBEACON_FLAG_STOP) != 0) return true;
        if ((flags & BLE_IBEACON_FLAG_CONNECT) != 0) {
            // Reads the address the connect callback stored before it set the flag; when both
            // connect and disconnect are set, connect is reported first.
            rsi_6byte_dev_address_to_ascii(app->str_remote_address, app->rsi_app_connected_device.dev_addr);
            const int32_t status = rsi_bt_get_rssi(app->rsi_app_connected_device.dev_addr, &app->rsi_app_resp_rssi);
            // A failed RSSI read ends the worker without a message; the thread callback then shuts
            // the processor down and waits for the stop.
            if (status != 0) return false;
            notify(app, "Connected to address : %s RSSI : %d", reinterpret_cast<const char*>(app->str_remote_address),
                   app->rsi_app_resp_rssi);
        }
        if ((flags & BLE_IBEACON_FLAG_DISCONNECT) != 0) {
            notify(app, "Disconnected");
            if (rsi_ble_get_device_state(&app->rsi_app_resp_device_state) != 0) return false;
            // advertise_again returns false only on the stop's flag, which counts as a normal
            // stop.
            if (!advertise_again(app)) return true;
            notify(app, "Start advertising ...");
        }
    }
}

void ble_ibeacon_motd(void* context) {
    (void)context;
    // puts appends "\n" to each "\r"-terminated string, giving CRLF lines.
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to BLE iBeacon shell! |\r");
    puts("+-------------------------------+\r\n\r");
    puts("This application emulates an iBeacon beacon named \"iBeaconKVX\" with the ability to connect to it\r");
}

}  // namespace

extern "C" {

void rsi_ble_simple_peripheral_on_conn_status_event(uint16_t status, const rsi_ble_event_conn_status_t* event) {
    (void)status;
    // Null before the start stores the app and again once the stop has joined the worker; events
    // then are dropped.
    BLETiBeaconApp* app = current_app.load();
    if (app == nullptr || event == nullptr) return;
    // Stored before the flag is set, so the worker reads a complete event when it wakes.
    app->rsi_app_connected_device = *event;
    set_worker_flags(app, BLE_IBEACON_FLAG_CONNECT);
}

void rsi_ble_simple_peripheral_on_enhance_conn_status_event(uint16_t status,
                                                            const rsi_ble_event_enhance_conn_status_t* event) {
    (void)status;
    BLETiBeaconApp* app = current_app.load();
    if (app == nullptr || event == nullptr) return;
    // The enhanced event fills only address type, address and status of the stored connection, and
    // then takes the same connect path.
    app->rsi_app_connected_device.dev_addr_type = event->dev_addr_type;
    memcpy(app->rsi_app_connected_device.dev_addr, event->dev_addr, RSI_DEV_ADDR_LEN);
    app->rsi_app_connected_device.status = event->status;
    set_worker_flags(app, BLE_IBEACON_FLAG_CONNECT);
}

void rsi_ble_simple_peripheral_on_disconnect_event(uint16_t reason, const rsi_ble_event_disconnect_t* event) {
    (void)reason;
    BLETiBeaconApp* app = current_app.load();
    if (app == nullptr || event == nullptr) return;
    // Kept in the app, though the worker only reports "Disconnected" and does not read it.
    app->rsi_app_disconnected_device = *event;
    set_worker_flags(app, BLE_IBEACON_FLAG_DISCONNECT);
}

int32_t ble_ibeacon_app_thread_callback(void* context) {
    auto* app = static_cast<BLETiBeaconApp*>(context);
    // Boots the processor with kBootConfiguration; the tests read its coexistence and feature
    // fields back from the model.
    const sl_status_t status = sl_wifi_init(&kBootConfiguration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) {
        // The network processor is someone else's (or did not boot): it is left alone.
        notify(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", static_cast<unsigned long>(status));
        // No deinit on this path, since this app did not boot the processor; the worker waits so
        // that the stop's flag and join find it.
        wait_for_stop();
        return 0;
    }
    // The stack is the beacon's until the shutdown: its phones reach no one else.
    const BleCallbacks callbacks = beacon_callbacks();
    // Taken only after a good boot and given back after the deinit, so the three GAP callbacks
    // route to this app for the whole time the beacon runs.
    ble_callbacks_take_over(&callbacks);
    notify(app, "Wi-Fi coex mode initialization is successful");
    bool stopped = false;
    if (start_beacon(app)) {
        vexo_log_print_format(VexoLogLevelDebug, TAG, "Worker Start");
        // serve returns true only on the stop's flag; false means a failed read ended it.
        stopped = serve(app);
    }
    (void)sl_wifi_deinit();
    ble_callbacks_give_back();
    vexo_log_print_format(VexoLogLevelDebug, TAG, "Worker Stop");
    // After a failed set-up or read the worker still waits for the stop's flag before ending, as
    // the stop always flags and joins it.
    if (!stopped) wait_for_stop();
    return 0;
}

BLETiBeaconApp* ble_ibeacon_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Starting");
    // Fields not set below start as vexo_alloc leaves them; the worker fills the SDK responses
    // before reading them.
    BLETiBeaconApp* app = vexo_alloc<BLETiBeaconApp>();
    app->state = BLETestStateIdle;
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->exit = false;
    // 2048 is the worker's stack size.
    app->thread = vexo_thread_alloc_ex("BLEiBeaconAppWorker", 2048, ble_ibeacon_app_thread_callback, app);
    // Stored before the thread starts, so any GAP callback that follows the worker's boot already
    // finds the app.
    current_app.store(app);
    vexo_thread_start(app->thread);
    return app;
}

void ble_ibeacon_app_stop(BLETiBeaconApp* app) {
    vexo_check(app != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Stopping");
    // Set before the flag, so that notify goes silent as soon as the worker is asked to end.
    app->exit = true;
    set_worker_flags(app, BLE_IBEACON_FLAG_STOP);
    (void)vexo_thread_join(app->thread);
    vexo_thread_free(app->thread);
    current_app.store(nullptr);
    vexo_string_free(app->msg);
    free(app);
}

void ble_ibeacon_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    // The registry stays empty, so the nested shell offers only its built-in commands.
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_ibeacon_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ibeacon");
    // The shell starts before the app, since the worker prints into it from its first step.
    cli_shell_start(shell);
    BLETiBeaconApp* app = ble_ibeacon_app_start(shell);
    // Blocks until "exit"; the app is stopped before the shell is freed because the worker's
    // notifications go to it.
    cli_shell_join(shell);
    ble_ibeacon_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

}  // extern "C"
