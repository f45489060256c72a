// The network processor's Bluetooth controller: device-level calls. Every call returns
// a status, 0 for success; the network processor's driver must run (sl_wifi_init).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Statuses of the Bluetooth calls besides 0.
#define RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS ((int32_t)-39)
// The controller cannot take the request now; try again later.
#define RSI_ERROR_BLE_CONTROLLER_BUSY ((int32_t)0x4E0C)

#define RSI_DEV_ADDR_LEN 6u
// The text form of an address, "AA:BB:CC:DD:EE:FF" and its terminator.
#define RSI_DEV_ADDR_STR_LEN 18u
// Device names are kept up to this many characters.
#define RSI_BT_LOCAL_NAME_MAX 49u

typedef struct {
    uint8_t name_len;
    uint8_t name[RSI_BT_LOCAL_NAME_MAX + 1];
} rsi_bt_resp_get_local_name_t;

// Counters of a packet-error-rate test.
typedef struct {
    uint16_t crc_fail_cnt;
    uint16_t crc_pass_cnt;
    uint16_t tx_dones;
    int8_t rssi;
} rsi_bt_per_stats_t;

#define RSI_BT_PER_STATS_CMD 8u

// The controller's own address, 6 bytes, least significant byte first.
int32_t rsi_bt_get_local_device_address(uint8_t* address);
int32_t rsi_bt_set_local_name(const char* name);
int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* name);
int32_t rsi_bt_get_rssi(const uint8_t* remote_address, int8_t* rssi);
int32_t rsi_bt_per_stats(uint8_t command, rsi_bt_per_stats_t* stats);
// Writes the text form of a 6-byte address (most significant byte first) into the
// 18 bytes at `text` and returns `text`.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, const uint8_t* address);

#ifdef __cplusplus
}
#endif
