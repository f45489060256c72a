// The network processor's Wi-Fi driver: boot and shutdown, device information, events,
// the station (scan, connect, status), raw data frames, and the radio test and
// calibration commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Interfaces: a role bit and a band bit.
typedef uint32_t sl_wifi_interface_t;
#define SL_WIFI_CLIENT_INTERFACE ((sl_wifi_interface_t)1)
#define SL_WIFI_AP_INTERFACE ((sl_wifi_interface_t)2)
#define SL_WIFI_2_4GHZ_INTERFACE ((sl_wifi_interface_t)4)
#define SL_WIFI_CLIENT_2_4GHZ_INTERFACE ((sl_wifi_interface_t)5)
#define SL_WIFI_AP_2_4GHZ_INTERFACE ((sl_wifi_interface_t)6)

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

// ---- Boot configuration

typedef uint8_t sl_wifi_band_mode_t;
#define SL_WIFI_BAND_MODE_2_4GHZ ((sl_wifi_band_mode_t)0)

typedef uint8_t sl_wifi_region_code_t;
#define SL_WIFI_REGION_US ((sl_wifi_region_code_t)1)
#define SL_WIFI_REGION_WORLD_DOMAIN ((sl_wifi_region_code_t)4)

// Operating modes (`oper_mode` of the boot configuration).
typedef uint16_t sl_si91x_operation_mode_t;
#define SL_WIFI_CLIENT_MODE ((sl_si91x_operation_mode_t)0)
#define SL_WIFI_ENTERPRISE_CLIENT_MODE ((sl_si91x_operation_mode_t)2)
#define SL_WIFI_ACCESS_POINT_MODE ((sl_si91x_operation_mode_t)6)
#define SL_WIFI_TRANSMIT_TEST_MODE ((sl_si91x_operation_mode_t)8)
#define SL_WIFI_CONCURRENT_MODE ((sl_si91x_operation_mode_t)9)

typedef struct {
    uint16_t oper_mode;
    uint16_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_si91x_boot_configuration_t;

// Shares of the network processor's buffer pool.
typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_si91x_ta_pool_t;

// What the network processor boots with.
typedef struct {
    uint8_t boot_option;
    // A station MAC address for this boot; null: the network processor's own.
    const sl_mac_address_t* mac_address;
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_si91x_boot_configuration_t boot_config;
    sl_si91x_ta_pool_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

// ---- Device information

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

// ---- Events
//
// An event value holds its group in bits 0 to 15, its kind within the group in bits 16
// to 30, and the failure indication in bit 31; a failed event carries its status as the
// first 32-bit word of its data.
typedef uint64_t sl_wifi_event_t;
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)0x80000000u)
#define SL_WIFI_EVENT_GROUP_MASK ((sl_wifi_event_t)0xFFFFu)

typedef uint32_t sl_wifi_event_group_t;
#define SL_WIFI_SCAN_RESULT_EVENTS ((sl_wifi_event_group_t)0)
#define SL_WIFI_STATS_RESPONSE_EVENTS ((sl_wifi_event_group_t)4)
// Groups a callback can be registered for: 0 to SL_WIFI_EVENT_GROUP_COUNT - 1.
#define SL_WIFI_EVENT_GROUP_COUNT 16u

#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0x00000)
#define SL_WIFI_STATS_ASYNC_EVENT ((sl_wifi_event_t)0x20004)
#define SL_WIFI_STATS_MODULE_STATE_EVENT ((sl_wifi_event_t)0x50004)

// A packet buffer of the driver (received data frames, event data).
typedef struct sl_wifi_buffer sl_wifi_buffer_t;

// The callback of one event group; `data` is valid during the call only.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* arg);
// The driver's handler of every event.
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

// ---- Station

typedef uint8_t sl_wifi_security_t;
#define SL_WIFI_OPEN ((sl_wifi_security_t)0)
#define SL_WIFI_WPA ((sl_wifi_security_t)1)
#define SL_WIFI_WPA2 ((sl_wifi_security_t)2)
#define SL_WIFI_WEP ((sl_wifi_security_t)3)
#define SL_WIFI_WPA_ENTERPRISE ((sl_wifi_security_t)4)
#define SL_WIFI_WPA2_ENTERPRISE ((sl_wifi_security_t)5)
#define SL_WIFI_WPA_WPA2_MIXED ((sl_wifi_security_t)6)
#define SL_WIFI_WPA3 ((sl_wifi_security_t)7)
#define SL_WIFI_WPA3_TRANSITION ((sl_wifi_security_t)8)
#define SL_WIFI_WPA3_ENTERPRISE ((sl_wifi_security_t)9)
#define SL_WIFI_WPA3_TRANSITION_ENTERPRISE ((sl_wifi_security_t)10)

typedef uint8_t sl_wifi_encryption_t;
#define SL_WIFI_DEFAULT_ENCRYPTION ((sl_wifi_encryption_t)0)

typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

typedef uint8_t sl_wifi_band_t;
typedef uint8_t sl_wifi_bandwidth_t;

// A channel; 0 is any channel.
typedef struct {
    uint16_t channel;
    sl_wifi_band_t band;
    sl_wifi_bandwidth_t bandwidth;
} sl_wifi_channel_t;

// The network a station joins.
typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    sl_mac_address_t bssid;  // all zero: any
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t credential_id;
} sl_wifi_client_configuration_t;

typedef struct {
    uint32_t max_retry_attempts;
    uint32_t scan_interval;
    uint32_t beacon_missed_count;
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

typedef uint8_t sl_wifi_scan_type_t;
#define SL_WIFI_SCAN_TYPE_ACTIVE ((sl_wifi_scan_type_t)0)
#define SL_WIFI_SCAN_TYPE_EXTENDED ((sl_wifi_scan_type_t)2)

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// Active scan over every channel.
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

// One network in the results of an extended scan.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;
    uint8_t rssi;  // magnitude of the negative dBm value
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
} sl_wifi_extended_scan_result_t;

// What sl_wifi_get_stored_scan_results copies, and where; a null filter passes all.
typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;
    uint16_t* result_count;
    const uint8_t* channel_filter;
    const uint8_t* security_mode_filter;
    const uint8_t* rssi_filter;
    const uint8_t* network_type_filter;
} sl_wifi_extended_scan_parameters_t;

// One network in the data of a scan-result event.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;
    uint8_t rssi_val;  // magnitude of the negative dBm value
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_scan_info_t;

// The data of a scan-result event: a header and `scan_count` entries, of which a
// record holds the first SL_WIFI_SCAN_RESULT_MAX_ENTRIES.
#define SL_WIFI_SCAN_RESULT_MAX_ENTRIES 16u
typedef struct {
    uint32_t scan_count;
    uint32_t reserved;
    sl_wifi_scan_info_t scan_info[SL_WIFI_SCAN_RESULT_MAX_ENTRIES];
} sl_wifi_scan_result_t;

// The station's association. It also holds the network's key material.
typedef struct {
    uint16_t wlan_state;
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;
    uint8_t psk_pmk[64];
    uint8_t bssid[6];
} sl_si91x_rsp_wireless_info_t;

// The data of SL_WIFI_STATS_MODULE_STATE_EVENT.
typedef struct {
    uint32_t timestamp;
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi;
    uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

// The data of SL_WIFI_STATS_ASYNC_EVENT: receive counters of a statistics report.
typedef struct {
    uint16_t tx_pkts;
    uint16_t crc_pass;
    uint16_t crc_fail;
    uint16_t cal_rssi;  // magnitude of the negative dBm value
} sl_wifi_async_stats_response_t;

// ---- Radio tests and calibration

// Rate codes of the network processor.
typedef uint16_t sl_wifi_data_rate_t;

typedef uint8_t sl_wifi_antenna_t;
#define SL_WIFI_ANTENNA_INTERNAL ((sl_wifi_antenna_t)4)

typedef struct {
    uint16_t enable;
    uint16_t power;
    uint32_t rate;
    uint16_t length;
    uint16_t mode;  // 0 burst, 1 continuous, 2 continuous wave, 3 and 4 offset waves
    uint16_t channel;
    uint16_t rate_flags;
    uint16_t channel_bw;
    uint16_t aggr_enable;
    uint16_t no_of_pkts;
    uint32_t delay;
} sl_si91x_request_tx_test_info_t;

typedef struct {
    int32_t frequency_offset_in_khz;
} sl_si91x_freq_offset_t;

typedef struct {
    uint8_t evm_index;
    int8_t evm_offset_val;
} sl_si91x_evm_offset_t;

typedef struct {
    uint8_t target;
    uint32_t flags;
    uint8_t evm_offset_11B;
    uint8_t evm_offset_11G_36M_54M_11N_MCS3_MCS7;
    uint8_t evm_offset_11G_6M_24M_11N_MCS0_MCS2;
    uint8_t evm_offset_11N_MCS0;
    uint8_t evm_offset_11N_MCS7;
} sl_si91x_evm_write_t;

typedef struct {
    uint8_t target;
    uint32_t flags;
    int8_t gain_offset[3];  // low, mid, high
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_write_t;

// Names the target to read (`target`) and receives the stored values.
typedef struct {
    uint8_t target;
    int8_t gain_offset[3];
    int8_t xo_ctune;
    int8_t gain_offset_ch14;
} sl_si91x_calibration_read_t;

typedef struct {
    uint8_t dpd_power_index;
} sl_si91x_get_dpd_calib_data_t;

// ---- Calls

// Boots the network processor with `configuration` and starts the driver; `context` is
// unused (null). Refused with SL_STATUS_ALREADY_INITIALIZED while the driver runs.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler);
// Shuts the network processor and the driver down; SL_STATUS_NOT_INITIALIZED when it
// does not run.
sl_status_t sl_wifi_deinit(void);
// Hands each event to the callback registered for its group and returns its result.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);
// Registers `function` for the events of `group`, called with `arg`; `reserved` is null.
sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* reserved,
                                  void* arg);

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
// The station's MAC address for an interface with the client role.
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
// Writes "\r\nFirmware version is: " and the version to the standard output.
void print_firmware_version(const sl_wifi_firmware_version_t* version);

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                       const sl_wifi_advanced_client_configuration_t* configuration);
// Starts a scan; SL_STATUS_IN_PROGRESS when its result follows as a scan-result event.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_parameters_t* parameters);
sl_status_t sli_wifi_flush_scan_results_database(void);
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);
// Sends one Ethernet frame (destination MAC first, no frame check sequence).
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);
// The bytes of `buffer` from `offset`; their count goes to `data_length` when given.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna);
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, sl_wifi_channel_t channel);
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface);
sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info);
sl_status_t sl_si91x_transmit_test_stop(void);
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* offset);
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* offset);
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* values);
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t values);
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target, sl_si91x_calibration_read_t* values);
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* data);
sl_status_t sl_si91x_set_device_region(sl_si91x_operation_mode_t operation_mode, sl_wifi_band_mode_t band,
                                       sl_wifi_region_code_t region);
sl_status_t sl_si91x_disable_radio(void);

// ---- Supplied by the system: each received data frame, on the driver's receive thread.
// The buffer holds the frame length (2 bytes, little-endian), 14 bytes of frame
// descriptor and the frame; it is released when the hook returns.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(sl_mac_address_t) == 6, "MAC address");
static_assert(sizeof(sl_wifi_firmware_version_t) == 10, "firmware version");
static_assert(sizeof(sl_wifi_extended_scan_result_t) == 44, "extended scan result");
static_assert(offsetof(sl_wifi_extended_scan_result_t, ssid) == 4, "extended scan result");
static_assert(sizeof(sl_wifi_scan_info_t) == 46, "scan entry");
static_assert(offsetof(sl_wifi_scan_result_t, scan_info) == 8, "scan result");
static_assert(sizeof(sl_wifi_scan_result_t) == 744, "scan result");
static_assert(offsetof(sl_wifi_module_state_stats_response_t, state_code) == 4, "module state");
static_assert(offsetof(sl_wifi_module_state_stats_response_t, reason_code) == 5, "module state");
static_assert(sizeof(sl_si91x_boot_configuration_t) == 40, "boot configuration");
#if UINTPTR_MAX == 0xFFFFFFFFu
// The record's layout on the chip.
static_assert(sizeof(sl_wifi_device_configuration_t) == 60, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, mac_address) == 4, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, band) == 8, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, region_code) == 9, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, boot_config) == 12, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, ta_pool) == 52, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, efuse_data_type) == 55, "device configuration");
static_assert(offsetof(sl_wifi_device_configuration_t, nwp_fw_image_number) == 56, "device configuration");
#endif
#endif
