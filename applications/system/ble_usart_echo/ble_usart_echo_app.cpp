// The serial echo demonstration's app: its boot of the network processor, its
// advertising, and the worker that follows a phone's connection and echoes its writes.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ble_usart_echo/ble_usart_echo_i.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/terminal.h"
#include "sl_wifi.h"

namespace {

constexpr const char* TAG = "BLE_USART_Echo_App";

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
                    .config_feature_bit_map = 1},
    .ta_pool = {},
    .efuse_data_type = 0,
    .nwp_fw_image_number = 0,
};

// What the worker asks of a connected phone.
constexpr uint16_t kMtu = 240;
constexpr uint16_t kConnectionInterval = 8;
constexpr uint16_t kConnectionLatency = 0;
constexpr uint16_t kSupervisionTimeout = 2000;
constexpr uint16_t kDataLengthOctets = 251;
constexpr uint16_t kDataLengthTime = 17040;
constexpr uint8_t kPhy2m = 2;
constexpr uint32_t kPhyDelayMs = 500;
constexpr uint8_t kNotifyBufferMode = 1;
constexpr uint8_t kNotifyBufferCount = 1;
// The phone's LE feature bits: data length extension (byte 0), the 2M PHY (byte 1).
constexpr uint8_t kFeatureDataLengthExtension = 0x20;
constexpr uint8_t kFeature2mPhy = 0x01;

unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Notifies `format` in the shell. Once the stop has asked the worker to end the shell is
// gone, and nothing more is printed.
__attribute__((format(printf, 2, 3))) void notify(BLEUsartEchoApp* app, const char* format, ...) {
    if (app->exit) return;
    va_list args;
    va_start(args, format);
    (void)vexo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Notifies `label` and then `length` bytes exactly as they are, a zero byte included.
void notify_bytes(BLEUsartEchoApp* app, const char* label, const uint8_t* bytes, uint8_t length) {
    if (app->exit) return;
    vexo_string_set_str(app->msg, label);
    for (uint8_t i = 0; i < length; ++i) vexo_string_push_back(app->msg, static_cast<char>(bytes[i]));
    cli_shell_notification_print(app->shell, app->msg);
}

void set_worker_flags(BLEUsartEchoApp* app, uint32_t flags) {
    (void)vexo_thread_flags_set(vexo_thread_get_id(app->thread), flags);
}

// A worker that ended early stays until the stop has flagged it, so that the stop's flag
// always reaches a live thread (it ends only on that flag).
void wait_for_stop() {
    for (;;) {
        const uint32_t flags = vexo_thread_flags_wait(BLE_USART_ECHO_FLAG_STOP, VexoFlagWaitAny, VexoWaitForever);
        if ((flags & VexoFlagError) == 0 && (flags & BLE_USART_ECHO_FLAG_STOP) != 0) return;
    }
}

const char* text(const uint8_t* characters) { return reinterpret_cast<const char*>(characters); }

// Advertising data: the flags element (LE General Discoverable, BR/EDR not supported)
// and the complete local name.
void advertise(BLEUsartEchoApp* app) {
    uint8_t data[BLE_USART_ECHO_ADV_DATA_LEN];
    const size_t name_length = strlen(BLE_USART_ECHO_LOCAL_NAME);
    static_assert(sizeof(BLE_USART_ECHO_LOCAL_NAME) - 1 + 5 == BLE_USART_ECHO_ADV_DATA_LEN, "advertising data");
    data[0] = 0x02;
    data[1] = 0x01;
    data[2] = 0x06;
    data[3] = static_cast<uint8_t>(name_length + 1);
    data[4] = 0x09;
    memcpy(data + 5, BLE_USART_ECHO_LOCAL_NAME, name_length);
    int32_t status = rsi_ble_set_advertise_data(data, BLE_USART_ECHO_ADV_DATA_LEN);
    if (status == 0) status = rsi_ble_start_advertising();
    if (status == 0) {
        notify(app, "Start advertising ... Local Name : %s", BLE_USART_ECHO_LOCAL_NAME);
    } else {
        notify(app, VEXO_TERM_RED "Failed to start advertising, error code : 0x%08lx" VEXO_TERM_RESET,
               status_arg(status));
    }
}

// The peripheral's set-up after the boot; false when a step failed that ends the worker.
bool start_peripheral(BLEUsartEchoApp* app) {
    sl_wifi_firmware_version_t version{};
    const sl_status_t version_status = sl_wifi_get_firmware_version(&version);
    if (version_status == SL_STATUS_OK) {
        notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", version.chip_id, version.rom_id, version.major,
               version.minor, version.security_version, version.patch_num, version.customer_id, version.build_num);
    } else {
        notify(app, VEXO_TERM_RED "Firmware version Failed, Error Code : 0x0x%08lx" VEXO_TERM_RESET,
               static_cast<unsigned long>(version_status));
    }

    uint8_t local_address[RSI_DEV_ADDR_LEN] = {};
    int32_t status = rsi_bt_get_local_device_address(local_address);
    if (status != 0) {
        notify(app, VEXO_TERM_RED "Get local device address failed = 0x%08lx" VEXO_TERM_RESET, status_arg(status));
        return false;
    }
    uint8_t local_text[RSI_DEV_ADDR_STR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(local_text, local_address);
    notify(app, "Local device address %s", text(local_text));

    (void)ble_usart_echo_app_add_simple_chat_serv(app);

    status = rsi_bt_set_local_name(BLE_USART_ECHO_LOCAL_NAME);
    if (status != 0) {
        notify(app, VEXO_TERM_RED "Failed to set local name, error code : 0x%08lx" VEXO_TERM_RESET, status_arg(status));
        return false;
    }
    advertise(app);
    return true;
}

// Asks the connected phone for the 2M PHY both ways. A busy controller is reported; any
// other failure asks again (through the data length flag) while the phone is connected.
void request_phy(BLEUsartEchoApp* app, bool connected) {
    const int32_t status = rsi_ble_setphy(app->remote_dev_address, kPhy2m, kPhy2m, 0);
    if (status == 0) return;
    if (status == RSI_ERROR_BLE_CONTROLLER_BUSY) {
        notify(app, VEXO_TERM_RED "Failed to set phy, error code : 0x%08lx" VEXO_TERM_RESET, status_arg(status));
    } else if (connected) {
        set_worker_flags(app, BLE_USART_ECHO_FLAG_DATA_LENGTH);
    }
}

void on_connect(BLEUsartEchoApp* app) {
    notify(app, "Connected, str_remote_address : %s", text(app->str_remote_address));
    int32_t status = rsi_ble_mtu_exchange_event(app->remote_dev_address, kMtu);
    if (status != 0) {
        notify(app, VEXO_TERM_RED "MTU request cmd failed with error code = 0x%08lx" VEXO_TERM_RESET,
               status_arg(status));
    }
    if (app->conn_params_updated == 0) {
        status = rsi_ble_conn_params_update(app->remote_dev_address, kConnectionInterval, kConnectionInterval,
                                            kConnectionLatency, kSupervisionTimeout);
        if (status != 0) {
            notify(app, VEXO_TERM_RED "Failed to update connection parameters, error code : 0x%08lx" VEXO_TERM_RESET,
                   status_arg(status));
        }
    }
}

void on_disconnect(BLEUsartEchoApp* app) {
    notify(app, "Disconnected, str_remote_address : %s", text(app->str_remote_address));
    app->device_found = 0;
    app->conn_params_updated = 0;
    advertise(app);
}

void on_remote_features(BLEUsartEchoApp* app, bool connected) {
    const uint8_t* features = app->remote_dev_feature.remote_features;
    notify(app, "Feature received is 0x%x", features[0]);
    if ((features[0] & kFeatureDataLengthExtension) != 0) {
        const int32_t status = rsi_ble_set_data_len(app->remote_dev_address, kDataLengthOctets, kDataLengthTime);
        if (status != 0) {
            notify(app, VEXO_TERM_RED "Failed to set data length, error code : 0x%08lx" VEXO_TERM_RESET,
                   status_arg(status));
            // Asked again on the next pass, while the phone is there to answer.
            if (connected) set_worker_flags(app, BLE_USART_ECHO_FLAG_REMOTE_FEATURES);
        }
    } else if ((features[1] & kFeature2mPhy) != 0) {
        request_phy(app, connected);
    }
}

void on_data_length(BLEUsartEchoApp* app, bool connected) {
    const rsi_ble_event_data_length_update_t& e = app->data_length_update;
    notify(app, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d", e.MaxTxOctets,
           e.MaxTxTime, e.MaxRxOctets, e.MaxRxTime);
    if ((app->remote_dev_feature.remote_features[1] & kFeature2mPhy) != 0) {
        vexo_delay_ms(kPhyDelayMs);
        request_phy(app, connected);
    }
}

void on_mtu(BLEUsartEchoApp* app) {
    notify(app, "MTU size received from remote device(%s) is %u", text(app->str_remote_address),
           static_cast<unsigned>(app->app_ble_mtu_event.mtu_size));
    const int32_t status =
        rsi_ble_set_wo_resp_notify_buf_info(app->remote_dev_address, kNotifyBufferMode, kNotifyBufferCount);
    if (status == 0) {
        notify(app, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
               kNotifyBufferMode, kNotifyBufferCount);
    } else {
        notify(app, VEXO_TERM_RED "Failed to set the buffer configuration mode, error: 0x%08lx" VEXO_TERM_RESET,
               status_arg(status));
    }
}

// A phone's write: answered, and when it is the receive characteristic's shown and sent
// back as a notification of the transmit characteristic. Only the written bytes are used.
void on_write(BLEUsartEchoApp* app) {
    const rsi_ble_event_write_t event = app->app_ble_write_event;
    notify(app, "Received packet type = %u", static_cast<unsigned>(event.pkt_type));
    const uint16_t handle = static_cast<uint16_t>(event.handle[0] | (event.handle[1] << 8));
    const uint8_t length = ble_usart_echo_app_write_length(&event);
    if (handle == 0 || handle != app->ble_att1_val_hndl) {
        (void)rsi_ble_gatt_write_response(app->remote_dev_address, 0);
        return;
    }
    notify_bytes(app, "Received data: ", event.att_value, length);
    (void)rsi_ble_gatt_write_response(app->remote_dev_address, 0);
    (void)rsi_ble_notify_value(app->remote_dev_address, app->ble_att2_val_hndl, length, event.att_value);
}

// Handles the callbacks' flags until the stop's.
void serve(BLEUsartEchoApp* app) {
    // Whether a phone is connected as far as the worker has seen: requests that failed are
    // asked again only while it is.
    bool connected = false;
    for (;;) {
        const uint32_t flags = vexo_thread_flags_wait(BLE_USART_ECHO_FLAGS_ALL, VexoFlagWaitAny, VexoWaitForever);
        if ((flags & VexoFlagError) != 0) continue;
        if ((flags & BLE_USART_ECHO_FLAG_CONNECT) != 0) {
            connected = true;
            on_connect(app);
        }
        if ((flags & BLE_USART_ECHO_FLAG_DISCONNECT) != 0) {
            connected = false;
            on_disconnect(app);
        }
        if ((flags & BLE_USART_ECHO_FLAG_REMOTE_FEATURES) != 0) on_remote_features(app, connected);
        if ((flags & BLE_USART_ECHO_FLAG_DATA_LENGTH) != 0) on_data_length(app, connected);
        if ((flags & BLE_USART_ECHO_FLAG_PHY_UPDATE) != 0) {
            notify(app, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", app->app_phy_update_complete.TxPhy,
                   app->app_phy_update_complete.RxPhy);
        }
        if ((flags & BLE_USART_ECHO_FLAG_CONN_UPDATE) != 0) {
            const rsi_ble_event_conn_update_t& e = app->event_conn_update_complete;
            notify(app,
                   "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
                   "Timeout = %d",
                   e.conn_interval, e.conn_latency, e.timeout);
        }
        if ((flags & BLE_USART_ECHO_FLAG_MTU) != 0) on_mtu(app);
        if ((flags & BLE_USART_ECHO_FLAG_WRITE) != 0) on_write(app);
        if ((flags & BLE_USART_ECHO_FLAG_STOP) != 0) return;
    }
}

}  // namespace

extern "C" {

int32_t ble_usart_echo_app_thread_callback(void* context) {
    auto* app = static_cast<BLEUsartEchoApp*>(context);
    const sl_status_t status = sl_wifi_init(&kBootConfiguration, nullptr, sl_wifi_default_event_handler);
    if (status != SL_STATUS_OK) {
        // The network processor is someone else's (or did not boot): it is left alone.
        notify(app, VEXO_TERM_RED "Wi-Fi Initialization Failed, Error Code : 0x0x%08lx" VEXO_TERM_RESET,
               static_cast<unsigned long>(status));
        wait_for_stop();
        return 0;
    }
    // The stack is the demonstration's until the shutdown: its phones reach no one else.
    const BleCallbacks callbacks = ble_usart_echo_app_callbacks();
    ble_callbacks_take_over(&callbacks);
    notify(app, "Wireless Initialization Success");
    const bool serving = start_peripheral(app);
    if (serving) {
        vexo_log_print_format(VexoLogLevelDebug, TAG, "Worker Start");
        serve(app);
    }
    (void)sl_wifi_deinit();
    ble_callbacks_give_back();
    vexo_log_print_format(VexoLogLevelDebug, TAG, "Worker Stop");
    if (!serving) wait_for_stop();
    return 0;
}

BLEUsartEchoApp* ble_usart_echo_app_start(CliShell* shell) {
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Starting");
    BLEUsartEchoApp* app = vexo_alloc<BLEUsartEchoApp>();
    app->msg = vexo_string_alloc();
    app->shell = shell;
    app->state = BLEUsartEchoStateIdle;
    app->exit = false;
    app->thread = vexo_thread_alloc_ex("BLEUssartEchoAppWorker", 2048, ble_usart_echo_app_thread_callback, app);
    ble_usart_echo_app_set_current(app);
    vexo_thread_start(app->thread);
    return app;
}

void ble_usart_echo_app_stop(BLEUsartEchoApp* app) {
    vexo_check(app != nullptr);
    vexo_log_print_format(VexoLogLevelInfo, TAG, "Stopping");
    app->exit = true;
    set_worker_flags(app, BLE_USART_ECHO_FLAG_STOP);
    (void)vexo_thread_join(app->thread);
    vexo_thread_free(app->thread);
    ble_usart_echo_app_set_current(nullptr);
    vexo_string_free(app->msg);
    free(app);
}

}  // extern "C"
