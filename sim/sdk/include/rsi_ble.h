// The network processor's Bluetooth LE controller: GAP, GATT server, security, radio
// test modes and the event callbacks. Every call returns a status, 0 for success.
// Addresses are 6 bytes, least significant byte first; multi-byte fields held as byte
// arrays are little-endian. Event callbacks run on the driver's event thread and get
// the event's status and its record, valid during the call only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rsi_bt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bounds every attribute-value buffer in this header: the data of rsi_ble_req_add_att_t,
// rsi_ble_resp_local_att_value_t, rsi_ble_event_write_t and rsi_ble_event_prepare_write_t all hold
// at most 240 bytes.
#define RSI_BLE_MAX_ATT_VALUE 240u
// Sizes adv_data in an advertising report; adv_data_len tells how many of these 31 bytes are
// valid.
#define RSI_BLE_MAX_ADV_DATA 31u

// ---- UUIDs

typedef struct {
    // The four fields pack with no padding into 16 bytes: data1 at 0, data2 at 4, data3 at 6,
    // data4 at 8 to 15.
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

// `size` is 2 (16-bit), 4 (32-bit) or 16 (128-bit).
typedef struct {
    // Picks the live union member: 2 reads val16, 4 reads val32, 16 reads val128; reading another
    // member than `size` names gives bytes of a different form.
    uint8_t size;
    // Fills offsets 1 to 3, so the union, aligned to 4 by its 32-bit members, starts at offset 4
    // and the whole struct is 20 bytes.
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

// ---- GATT database

typedef struct {
    // Filled by rsi_ble_add_service; rsi_ble_req_add_att_t carries a serv_handler of the same
    // type.
    void* serv_handler;
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;
    uuid_t att_uuid;
    uint8_t property;
    // Counts the valid bytes of data, whose array holds at most RSI_BLE_MAX_ATT_VALUE.
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_req_add_att_t;

// Filled by rsi_ble_get_local_att_value; data_len counts the valid bytes of data.
typedef struct {
    uint16_t handle;
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_resp_local_att_value_t;

// ---- Advertising

typedef struct {
    uint8_t status;  // 1 start
    uint8_t adv_type;
    uint8_t filter_type;
    uint8_t direct_addr_type;
    uint8_t direct_addr[RSI_DEV_ADDR_LEN];
    uint16_t adv_int_min;
    uint16_t adv_int_max;
    uint8_t own_addr_type;
    uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

// ---- GAP events

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
    uint8_t report_type;
    // Valid bytes of adv_data; the array holds at most 31.
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_MAX_ADV_DATA];
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    // A 16-bit status here, while the enhanced connection record below holds an 8-bit one.
    uint16_t status;
} rsi_ble_event_conn_status_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t role;
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
    uint8_t status;
} rsi_ble_event_enhance_conn_status_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_event_le_ping_time_expired_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

// The four 16-bit fields follow the 6-byte address with no padding, at offsets 6, 8, 10 and 12.
typedef struct {
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval_min;
    uint16_t conn_interval_max;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct {
    uint8_t remote_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

// More buffers for notifications became free.
typedef struct {
    uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

// ---- GATT events

// Packet types of a write event.
#define RSI_BLE_WRITE_CMD_EVENT 1u
#define RSI_BLE_WRITE_REQUEST_EVENT 2u
#define RSI_BLE_NOTIFICATION_EVENT 3u
#define RSI_BLE_INDICATION_EVENT 4u

// pkt_type takes one of the four values above; handle is two bytes, little-endian, so {0x0B, 0x00}
// is handle 11; length counts the valid bytes of att_value. All fields are bytes, so there is no
// padding: 6 + 1 + 2 + 1 + 1 + 240 = 251, the size asserted at the end of this header.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t pkt_type;
    uint8_t handle[2];
    uint8_t length;
    uint8_t reserved;
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_event_write_t;

// handle and offset are little-endian byte pairs at offsets 6 and 8, so offset {0x10, 0x01} is
// 272; length is a native 16-bit field at offset 10, unlike the 8-bit length of a write event.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t offset[2];
    uint16_t length;
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE];
} rsi_ble_event_prepare_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t exeflag;
} rsi_ble_execute_write_t;

// Here the offset is a native 16-bit field: after the address (0 to 5), handle (6 to 7) and type
// (8), one byte of padding puts offset at 10, giving 12 bytes in all.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t type;
    uint16_t offset;
} rsi_ble_read_req_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

// Both handle and error are little-endian byte pairs; {0x0A, 0x00} in error is 10.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t error[2];
} rsi_ble_event_error_resp_t;

// Carries only the peer's address; it is the record passed to the indication-confirmation
// callback.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

// Only a count of entries is carried in this record.
typedef struct {
    uint8_t number_of_entries;
} rsi_ble_resp_char_services_t;

// Likewise only a count of entries.
typedef struct {
    uint8_t number_of_entries;
} rsi_ble_resp_att_descs_t;

// ---- Security events

// The pairing request and response.
typedef struct {
    // All bytes, 6 + 6 = 12, the size asserted at the end of this header; request, response and
    // client response callbacks all receive this one record type.
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_capability;
    uint8_t oob_data_flag;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distribution;
    uint8_t rsp_key_distribution;
} rsi_bt_event_smp_resp_t;

// Shared by the passkey and passkey-display callbacks.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[4];
} rsi_bt_event_sc_passkey_t;

// Laid out as address 0 to 5, localediv 6 to 7, localrand 8 to 15, dev_addr_type 16, reserved 17:
// 18 bytes, as asserted at the end.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
    uint8_t reserved;
} rsi_bt_event_le_ltk_request_t;

// The keys distributed at pairing.
typedef struct {
    // Laid out as address 0 to 5, local_irk 6 to 21, remote_irk 22 to 37, remote_ediv 38 to 39,
    // remote_rand 40 to 55, remote_ltk 56 to 71, Identity_addr_type 72, Identity_addr 73 to 78,
    // dev_addr_type 79: 80 bytes, with no padding because remote_ediv lands on an even offset.
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

// The record of an encrypted link.
typedef struct {
    // Laid out as address 0 to 5, enabled 6, sc_enable 7, localediv 8 to 9, localrand 10 to 17,
    // localltk 18 to 33, dev_addr_type 34, reserved 35: 36 bytes.
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t reserved;
} rsi_bt_event_encryption_enabled_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t method;
} rsi_bt_event_sc_method_t;

// ---- Packet-error-rate tests (enable field 1 starts, 0 stops)

typedef struct {
    // All fields are bytes, so the layout has no padding; pkt_len is a little-endian pair, {0x00,
    // 0x01} being 256.
    uint8_t cmd_ix;
    uint8_t transmit_enable;
    uint8_t access_addr[4];
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
    uint8_t pkt_len[2];
    uint8_t payload_type;
    uint8_t tx_power;
    uint8_t transmit_mode;
    uint8_t inter_pkt_gap;
} rsi_ble_per_transmit_t;

// All bytes, no padding; receive_enable starts or stops the receiver the way transmit_enable does
// for the transmitter.
typedef struct {
    uint8_t cmd_ix;
    uint8_t receive_enable;
    uint8_t access_addr[4];
    uint8_t ext_data_len_indication;
    uint8_t phy_rate;
    uint8_t rx_chnl_num;
    uint8_t tx_chnl_num;
    uint8_t scrambler_seed;
    uint8_t le_chnl_type;
    uint8_t loop_back_mode;
    uint8_t freq_hop_en;
    uint8_t ant_sel;
    uint8_t duty_cycling_en;
    uint8_t pll_mode;
    uint8_t rf_type;
    uint8_t rf_chain;
} rsi_ble_per_receive_t;

// ---- Callbacks

typedef void (*rsi_ble_on_adv_report_event_t)(uint16_t status, const rsi_ble_event_adv_report_t* event);
// Each callback type takes the event's status and a pointer to its record; the record must be
// copied out if it is needed after the call returns.
typedef void (*rsi_ble_on_connect_t)(uint16_t status, const rsi_ble_event_conn_status_t* event);
// The first argument is named reason here rather than status, though its type is the same 16-bit
// value.
typedef void (*rsi_ble_on_disconnect_t)(uint16_t reason, const rsi_ble_event_disconnect_t* event);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(uint16_t status,
                                                     const rsi_ble_event_le_ping_time_expired_t* event);
typedef void (*rsi_ble_on_phy_update_complete_t)(uint16_t status, const rsi_ble_event_phy_update_t* event);
typedef void (*rsi_ble_on_data_length_update_t)(uint16_t status, const rsi_ble_event_data_length_update_t* event);
typedef void (*rsi_ble_on_enhance_connect_t)(uint16_t status, const rsi_ble_event_enhance_conn_status_t* event);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(uint16_t status,
                                                       const rsi_ble_event_directedadv_report_t* event);
typedef void (*rsi_ble_on_conn_update_complete_t)(uint16_t status, const rsi_ble_event_conn_update_t* event);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(uint16_t status,
                                                        const rsi_ble_event_remote_conn_param_req_t* event);
typedef void (*rsi_ble_on_remote_features_t)(uint16_t status, const rsi_ble_event_remote_features_t* event);
typedef void (*rsi_ble_on_le_more_data_req_t)(uint16_t status, const rsi_ble_event_le_dev_buf_ind_t* event);

typedef void (*rsi_ble_on_char_services_resp_t)(uint16_t status, const rsi_ble_resp_char_services_t* event);
typedef void (*rsi_ble_on_att_desc_resp_t)(uint16_t status, const rsi_ble_resp_att_descs_t* event);
typedef void (*rsi_ble_on_read_req_t)(uint16_t status, const rsi_ble_read_req_t* event);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t status, const rsi_ble_event_write_t* event);
typedef void (*rsi_ble_on_gatt_prepare_write_event_t)(uint16_t status, const rsi_ble_event_prepare_write_t* event);
typedef void (*rsi_ble_on_execute_write_event_t)(uint16_t status, const rsi_ble_execute_write_t* event);
typedef void (*rsi_ble_on_mtu_event_t)(uint16_t status, const rsi_ble_event_mtu_t* event);
typedef void (*rsi_ble_on_gatt_error_resp_t)(uint16_t status, const rsi_ble_event_error_resp_t* event);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t status, const rsi_ble_set_att_resp_t* event);

typedef void (*rsi_bt_on_smp_request_t)(uint16_t status, const rsi_bt_event_smp_resp_t* event);
// Same record type as the request callback, so one handler function can fill both slots.
typedef void (*rsi_bt_on_smp_response_t)(uint16_t status, const rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_smp_passkey_t)(uint16_t status, const rsi_bt_event_smp_passkey_t* event);
typedef void (*rsi_bt_on_smp_failed_t)(uint16_t status, const rsi_bt_event_smp_failed_t* event);
typedef void (*rsi_bt_on_encrypt_started_t)(uint16_t status, const rsi_bt_event_encryption_enabled_t* event);
// Takes the same record as the passkey callback above.
typedef void (*rsi_bt_on_smp_passkey_display_t)(uint16_t status, const rsi_bt_event_smp_passkey_t* event);
typedef void (*rsi_bt_on_sc_passkey_t)(uint16_t status, const rsi_bt_event_sc_passkey_t* event);
typedef void (*rsi_bt_on_le_ltk_req_event_t)(uint16_t status, const rsi_bt_event_le_ltk_request_t* event);
typedef void (*rsi_bt_on_le_security_keys_t)(uint16_t status, const rsi_bt_event_le_security_keys_t* event);
// Again the pairing record shared with the request and response callbacks.
typedef void (*rsi_bt_on_cli_smp_response_t)(uint16_t status, const rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_sc_method_t)(uint16_t status, const rsi_bt_event_sc_method_t* event);

// Each registration replaces the earlier one; a null callback leaves its events unseen.
void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t adv_report, rsi_ble_on_connect_t connect,
                                    rsi_ble_on_disconnect_t disconnect,
                                    rsi_ble_on_le_ping_payload_timeout_t le_ping_timeout,
                                    rsi_ble_on_phy_update_complete_t phy_update,
                                    rsi_ble_on_data_length_update_t data_length_update,
                                    rsi_ble_on_enhance_connect_t enhance_connect,
                                    rsi_ble_on_directed_adv_report_event_t directed_adv_report,
                                    rsi_ble_on_conn_update_complete_t conn_update_complete,
                                    rsi_ble_on_remote_conn_params_request_t remote_conn_params_request);
// Registers the two GAP events that rsi_ble_gap_register_callbacks has no slot for: remote
// features and the more-buffers indication.
void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t remote_features,
                                             rsi_ble_on_le_more_data_req_t more_data_request);
// Nine slots; the write slot receives all four packet types of a write event, told apart by
// pkt_type.
void rsi_ble_gatt_register_callbacks(rsi_ble_on_char_services_resp_t char_services_response,
                                     rsi_ble_on_att_desc_resp_t att_desc_response, rsi_ble_on_read_req_t read_request,
                                     rsi_ble_on_gatt_write_event_t write,
                                     rsi_ble_on_gatt_prepare_write_event_t prepare_write,
                                     rsi_ble_on_execute_write_event_t execute_write, rsi_ble_on_mtu_event_t mtu,
                                     rsi_ble_on_gatt_error_resp_t gatt_error_response,
                                     rsi_ble_on_event_indication_confirmation_t indication_confirmation);
// Eleven slots, three of which take rsi_bt_event_smp_resp_t and two rsi_bt_event_smp_passkey_t.
void rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t smp_request, rsi_bt_on_smp_response_t smp_response,
                                    rsi_bt_on_smp_passkey_t smp_passkey, rsi_bt_on_smp_failed_t smp_failed,
                                    rsi_bt_on_encrypt_started_t encrypt_started,
                                    rsi_bt_on_smp_passkey_display_t passkey_display,
                                    rsi_bt_on_sc_passkey_t sc_passkey, rsi_bt_on_le_ltk_req_event_t ltk_request,
                                    rsi_bt_on_le_security_keys_t security_keys,
                                    rsi_bt_on_cli_smp_response_t client_smp_response,
                                    rsi_bt_on_sc_method_t sc_method);

// ---- Calls

// Device and advertising.
int32_t rsi_ble_set_random_address_with_value(const uint8_t* address);
// Writes one byte through `state`.
int32_t rsi_ble_get_device_state(uint8_t* state);
// Sends data_length bytes starting at `data`.
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_length);
int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint16_t data_length);
int32_t rsi_ble_start_advertising(void);
// The record's status field set to 1 asks for a start.
int32_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* parameters);
int32_t rsi_ble_stop_advertising(void);
// The 6-byte address goes with its address type.
int32_t rsi_ble_addto_acceptlist(const uint8_t* address, uint8_t address_type);
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_disconnect(const uint8_t* remote_address);

// The connection.
int32_t rsi_ble_set_data_len(const uint8_t* remote_address, uint16_t tx_octets, uint16_t tx_time);
// A peer is chosen by its 6-byte address, as in every connection call here.
int32_t rsi_ble_setphy(const uint8_t* remote_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
int32_t rsi_ble_conn_params_update(const uint8_t* remote_address, uint16_t min_interval, uint16_t max_interval,
                                   uint16_t latency, uint16_t timeout);
int32_t rsi_ble_mtu_exchange_event(const uint8_t* remote_address, uint16_t mtu_size);

// The GATT server.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);
int32_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute);
// Sets data_length bytes from `data` as the value of the attribute at `handle`.
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_length, const uint8_t* data);
// Fills `value` with the handle, the length and up to 240 bytes of data.
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value);
// Sends data_length bytes from `data` for `handle` to the peer at remote_address.
int32_t rsi_ble_notify_value(const uint8_t* remote_address, uint16_t handle, uint16_t data_length,
                             const uint8_t* data);
// RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS while an earlier indication is not confirmed.
int32_t rsi_ble_indicate_value(const uint8_t* remote_address, uint16_t handle, uint16_t data_length,
                               const uint8_t* data);
// Takes only the peer's address, like the indication-confirmation event record.
int32_t rsi_ble_indicate_confirm(const uint8_t* remote_address);
// Type 0: a write response.
int32_t rsi_ble_gatt_write_response(const uint8_t* remote_address, uint8_t type);
// Takes the peer's address with a buffer mode and a buffer count.
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* remote_address, uint8_t buffer_mode,
                                            uint8_t buffer_count);

// Security and privacy.
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_address, uint8_t io_capability, uint8_t mitm_request);
// Reply type 1 with the key encrypts the link; type 0 refuses the request.
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_address, uint8_t reply_type, const uint8_t* ltk);
// The keys record above holds IRKs as 16 bytes.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);
// Process type 1 adds the peer's entry, 3 clears the list.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_address_type, const uint8_t* remote_address,
                           const uint8_t* peer_irk, const uint8_t* local_irk);
// Writes one byte through `size`.
int32_t rsi_ble_get_resolving_list_size(uint8_t* size);
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout_s);
int32_t rsi_ble_set_privacy_mode(uint8_t remote_address_type, const uint8_t* remote_address, uint8_t privacy_mode);

// Radio test modes.
int32_t rsi_ble_per_transmit(const rsi_ble_per_transmit_t* request);
// Takes the receive record above; its receive_enable field is 1 to start and 0 to stop.
int32_t rsi_ble_per_receive(const rsi_ble_per_receive_t* request);
int32_t rsi_ble_tx_test_mode(uint8_t channel, uint8_t phy, uint8_t payload_length, uint8_t payload_type);
int32_t rsi_ble_rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation);
// Ends a test mode; a receiver test reports the packets it received.
int32_t rsi_ble_end_test_mode(uint16_t* packets);

#ifdef __cplusplus
}  // extern "C"

// Fixes the event records' byte layouts at compile time, so a field reordered or retyped in one of
// them stops the build instead of shifting the bytes a callback reads.
static_assert(sizeof(rsi_ble_event_write_t) == 251, "write event");
static_assert(sizeof(rsi_bt_event_smp_resp_t) == 12, "pairing record");
static_assert(sizeof(rsi_bt_event_le_ltk_request_t) == 18, "LTK request");
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys");
// remote_ediv sits right after the two 16-byte IRKs: 6 + 16 + 16 = 38.
static_assert(offsetof(rsi_bt_event_le_security_keys_t, remote_ediv) == 38, "security keys");
// 38 + 2 + 16 + 16 = 72, past the ediv, rand and LTK.
static_assert(offsetof(rsi_bt_event_le_security_keys_t, Identity_addr_type) == 72, "security keys");
// 72 + 1 + 6 = 79, the last byte of the 80.
static_assert(offsetof(rsi_bt_event_le_security_keys_t, dev_addr_type) == 79, "security keys");
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption record");
// 6 + 1 + 1 + 2 + 8 = 18.
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, localltk) == 18, "encryption record");
// 18 + 16 = 34, after the 16-byte LTK.
static_assert(offsetof(rsi_bt_event_encryption_enabled_t, dev_addr_type) == 34, "encryption record");
#endif
