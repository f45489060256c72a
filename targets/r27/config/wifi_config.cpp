// The network processor's boot configuration for the Wi-Fi service, and the station's
// constant settings. Booted with these, the network processor serves the Wi-Fi station
// and BLE at the same time and hands every received data frame to the system.
#include "wifi/wifi_i.h"

extern "C" {

const sl_wifi_device_configuration_t wifi_config_client = {
    0x31,                         // boot_option
    nullptr,                      // mac_address: the network processor's own
    SL_WIFI_BAND_MODE_2_4GHZ,     // band
    SL_WIFI_REGION_WORLD_DOMAIN,  // region_code
    {
        SL_WIFI_CLIENT_MODE,  // oper_mode
        13,                   // coex_mode
        0x00000037u,          // feature_bit_map
        0x80000001u,          // tcp_ip_feature_bit_map
        0x81000400u,          // custom_feature_bit_map
        0xA8402000u,          // ext_custom_feature_bit_map
        0xC0000000u,          // bt_feature_bit_map
        0x80000000u,          // ext_tcp_ip_feature_bit_map
        0xE81E1A50u,          // ble_feature_bit_map
        0x00004C02u,          // ble_ext_feature_bit_map
        0x00000001u,          // config_feature_bit_map
    },
    {1, 1, 1},  // ta_pool: transmit, receive, global
    0,          // efuse_data_type
    0,          // nwp_fw_image_number
};

const sl_wifi_advanced_client_configuration_t wifi_advanced_client_configuration = {
    0xFFFFFFFFu,  // max_retry_attempts
    5,            // scan_interval
    40,           // beacon_missed_count
    0,            // first_time_retry_enable
};

}  // extern "C"
