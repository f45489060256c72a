// The radio side of the BLE service: the worker that drives the network processor's
// BLE controller through the SDK, its advertising and its bond.
//
// SDK event callbacks copy their record into the worker and set one flag of the worker
// thread "BleWorker", which handles the flags in a fixed order. The BLE service thread
// calls the ble_worker_* functions.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble/service/ble_service_i.h"
#include "ble/util/ble_util_i.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/timer.h"
#include "rsi_ble.h"
#include "rsi_bt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_WORKER_TAG "BleWorker"
#define BLE_ADVERTISE_TAG "BleAdvertise"
#define BLE_SECURITY_TAG "BleSecurity"

#define BLE_WORKER_STACK_SIZE 3072u
#define BLE_WORKER_DEFAULT_NAME "Kovalume"
#define BLE_WORKER_DEFAULT_PAYLOAD_SIZE 237u
#define BLE_WORKER_MIN_ATT_MTU 23u
#define BLE_WORKER_RECEIVE_TIMEOUT_MS 10000u
#define BLE_WORKER_INDICATION_TIMEOUT_MS 1000u
#define BLE_WORKER_INDICATE_TRIES 4u
#define BLE_WORKER_INDICATE_RETRY_PAUSE_MS 100u
#define BLE_WORKER_PHY_RETRY_MS 500u
#define BLE_WORKER_APPEARANCE_SEARCH_LAST_HANDLE 30u
#define BLE_WORKER_SUBSCRIBED_HANDLE 0x001Du
#define BLE_WORKER_SESSION_HANDLE 0x001Fu

// The manufacturer data's company identifier: a build setting.
#ifndef BLE_ADVERTISE_COMPANY_ID
#define BLE_ADVERTISE_COMPANY_ID 0xFFFFu
#endif

typedef enum : uint32_t {
    BLEWorkerEvtExit = 0x1,
    BLEWorkerEvtAdvReport = 0x2,
    BLEWorkerEvtConnected = 0x4,
    BLEWorkerEvtDisconnected = 0x8,
    BLEWorkerEvtPhyUpdateComplete = 0x10,
    BLEWorkerEvtConnUpdate = 0x20,
    BLEWorkerEvtDataLengthChange = 0x40,
    BLEWorkerEvtReceiveRemoteFeatures = 0x80,
    BLEWorkerEvtMoreDataReq = 0x100,
    BLEWorkerEvtWrite = 0x200,
    BLEWorkerEvtDataTransmit = 0x400,
    BLEWorkerEvtMtu = 0x800,
    BLEWorkerEvtIndicateConfirm = 0x1000,
    BLEWorkerSmpResponse = 0x2000,
    BLEWorkerSmpEncryptStarted = 0x4000,
    BLEWorkerSmpLtkRequest = 0x8000,
    BLEWorkerSmpSecurityKeys = 0x10000,
    BLEWorkerAdjustConnectionRequest = 0x20000,
    BLEWorkerEvtAll = 0x3FFFF,
} BleWorkerFlag;

typedef enum : uint8_t {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
} BleWorkerState;

typedef void (*BleConnectionStateChanged)(void* ctx, bool connected, const uint8_t* remote_dev_address);

// ---- Advertising (ble_advertise.cpp)

#define BLE_ADVERTISE_DATA_SIZE 31u
#define BLE_ADVERTISE_TEMPLATE_SIZE 17u
#define BLE_ADVERTISE_NAME_MAX 14u

typedef struct __attribute__((packed)) {
    uint8_t length;
    uint8_t type;
} BleAdvertiseHeader;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint8_t data;
} BleAdvertiseField8;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint16_t data;
} BleAdvertiseField16;

typedef BleAdvertiseField16 BleAdvertiseServiceClassUUID;

typedef struct __attribute__((packed)) {
    BleAdvertiseField8 flags;
    BleAdvertiseField16 appearance;
    BleAdvertiseField16 manufacturer;
    BleAdvertiseServiceClassUUID service_class;
    BleAdvertiseHeader local_name;
    // The name's bytes follow.
} BleAdvertiseConfig;

extern const BleAdvertiseConfig advertise_config_template;

typedef struct {
    VexoMutex* lock;
    size_t actual_size;  // 17 + the name's length
    uint8_t advertise_config[BLE_ADVERTISE_DATA_SIZE];
} BleAdvertiseContext;

BleAdvertiseContext* ble_advertise_alloc(void);
void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name);
void ble_advertise_refresh_data(BleAdvertiseContext* instance);
void ble_advertise_print_data(BleAdvertiseContext* instance);

// ---- The bond (ble_security.cpp)

// The two records as the SDK delivers them, back to back (no padding: both have even
// sizes and 2-byte alignment).
typedef struct {
    rsi_bt_event_le_security_keys_t irk;
    rsi_bt_event_encryption_enabled_t ltk;
} BleSecurityData;

BleSecurityData* ble_security_alloc(void);
// Wipes the keys, then frees the record.
void ble_security_free(BleSecurityData* instance);
// Loads the stored bond and sets up address privacy; whether a bond is present.
[[nodiscard]] bool ble_security_init(BleSecurityData* instance);
[[nodiscard]] bool ble_security_load_data(BleSecurityData* security);
[[nodiscard]] bool ble_security_save_data(const BleSecurityData* security);
[[nodiscard]] bool ble_security_delete_data(BleSecurityData* security);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security);
void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* data);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security);
void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* data);
bool ble_security_key_is_present(const uint8_t* key, size_t key_size);
bool ble_security_pairing_present(const BleSecurityData* security);
void ble_security_rpa_init(BleSecurityData* security);
[[nodiscard]] bool ble_security_rpa_enable(const BleSecurityData* security);
[[nodiscard]] bool ble_security_rpa_disable(void);
void ble_security_generate_and_set_irk(void);

// The SDK's security callbacks.
void rsi_ble_on_smp_request(uint16_t status, const rsi_bt_event_smp_resp_t* event);
void rsi_ble_on_smp_response(uint16_t status, const rsi_bt_event_smp_resp_t* event);
void rsi_ble_on_smp_passkey(uint16_t status, const rsi_bt_event_smp_passkey_t* event);
void rsi_ble_on_smp_failed(uint16_t status, const rsi_bt_event_smp_failed_t* event);
void rsi_ble_on_encrypt_started(uint16_t status, const rsi_bt_event_encryption_enabled_t* event);
void rsi_ble_on_le_ltk_req_event(uint16_t status, const rsi_bt_event_le_ltk_request_t* event);
void rsi_ble_on_le_security_keys(uint16_t status, const rsi_bt_event_le_security_keys_t* event);
void ble_on_cli_smp_response_event(uint16_t status, const rsi_bt_event_smp_resp_t* event);
void rsi_ble_on_sc_method(uint16_t status, const rsi_bt_event_sc_method_t* event);

// ---- The attribute-handle map (ble_worker_dict.cpp)

typedef struct {
    BleServiceObject* service;
    uint16_t char_index;  // the characteristic's intercom_index
} BleServiceEntry;

typedef struct {
    uint16_t handle;
    bool used;
    BleServiceEntry entry;
} BleServiceEntrySlot;

typedef struct {
    VexoMutex* lock;
    BleServiceEntrySlot* slots;
    size_t bucket_count;
    size_t count;
} BleServiceEntryDict;

void ble_service_entry_dict_init(BleServiceEntryDict* dict);
// Inserting a present handle replaces its entry.
void ble_service_entry_dict_set(BleServiceEntryDict* dict, uint16_t handle, const BleServiceEntry* entry);
[[nodiscard]] bool ble_service_entry_dict_get(BleServiceEntryDict* dict, uint16_t handle, BleServiceEntry* entry);
size_t ble_service_entry_dict_size(BleServiceEntryDict* dict);
// A copy of every entry, in no defined order; returns how many were copied (at most `max`).
size_t ble_service_entry_dict_entries(BleServiceEntryDict* dict, BleServiceEntry* out, size_t max);

// ---- The worker (ble_worker.cpp)

// What the first-packet canary logs of the first chunk sent after a connection: its
// number, and the whole value it is a part of (which of the chunks it is does not change
// what is read).
typedef struct {
    uint8_t chunk;
    const uint8_t* data;  // the value's first byte
    uint16_t handle;
    size_t total;  // the value's size
} BleWorkerFirstPacket;

typedef struct {
    VexoThread* thread;
    VexoSemaphore* receive_sem;     // one phone write in flight
    VexoSemaphore* indication_sem;  // given when the phone confirms an indication
    VexoTimer* retry_phy_timer;
    volatile uint8_t pairing_info_available;  // a bond is stored and loaded
    volatile bool pairing_in_progress;        // a phone started pairing; its keys not yet saved
    volatile uint16_t rx_pending_handle;
    volatile uint16_t tx_pending_handle;
    volatile bool connected;
    BleDebugCanary* first_tx_pack_canary;
    BleDebugCanary* first_tx_method_canary;
    BleDebugCanary* indicate_error_canary;
    volatile BleWorkerState state;
    volatile uint16_t max_payload_size;
    uint8_t str_remote_address[RSI_DEV_ADDR_STR_LEN];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    bool device_found;
    bool conn_params_updated;
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    BleSecurityData* security_data;  // the bond
    BleSecurityData* pairing_data;   // the keys of a pairing under way
    BleAdvertiseContext* advertise;
    BleServiceEntryDict service_dict;
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;
} BleWorker;

// Creates and configures the worker (its thread is not started). False when the radio
// side cannot be configured; no worker exists then.
[[nodiscard]] bool ble_worker_init(BleConnectionStateChanged connect_callback, void* ctx);
bool ble_worker_exists(void);
void ble_worker_start(void);
void ble_worker_stop(void);
[[nodiscard]] bool ble_worker_register_service(BleServiceObject* service);
// Publishes a value to the phone; false when it did not reach the phone whole (a chunk
// failed, or the BLE stack is not the worker's now).
[[nodiscard]] bool ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);
bool ble_worker_pairing_exists(void);
[[nodiscard]] bool ble_worker_forget_pairing(void);
void ble_worker_set_name(const char* new_name);
bool ble_worker_is_connected(void);
BleWorkerState ble_worker_get_state(void);
// The one worker (null before a successful ble_worker_init).
BleWorker* ble_worker_get_instance(void);

// Inside the worker, shared by its files.
[[nodiscard]] bool ble_worker_start_advertising(bool advertise_to_paired_only, const rsi_bt_event_le_security_keys_t* key,
                                                BleAdvertiseContext* advertise);
[[nodiscard]] bool ble_worker_stop_advertising(void);
void ble_worker_set_flags(uint32_t flags);
// Copies an event record in or out with interrupts and task switches held off, so the
// worker never reads a record half overwritten by the next event.
void ble_worker_copy_event(void* destination, const void* source, size_t size);
void ble_worker_clear_client_configurations(BleWorker* worker);
void ble_worker_report_connection(BleWorker* worker, bool connected);
void ble_worker_handle_smp_response(BleWorker* worker);
void ble_worker_handle_encrypt_started(BleWorker* worker);
void ble_worker_handle_ltk_request(BleWorker* worker);
void ble_worker_handle_security_keys(BleWorker* worker);
void ble_worker_thread_step(BleWorker* worker, uint32_t flags, bool* exit);
void ble_worker_handle_write(BleWorker* worker, const rsi_ble_event_write_t* write);
// The phone confirmed an indication: handed to the chunk that waits for it at once, in the
// SDK's event context, so that a worker thread busy elsewhere (a phone's write waiting
// for the service the push holds) never makes the chunk time out. Nothing when no chunk
// waits.
void ble_worker_indication_confirmed(BleWorker* worker);
void ble_worker_set_appearance(void);
int32_t ble_worker_thread_callback(void* context);

// UUIDs and the attribute table (ble_worker_gatt.cpp).
void ble_prepare_uuid(const Char_UUID_t* temp, uint8_t size, uuid_t* uuid);
void ble_worker_prepare_128bit_uuid(const uint8_t text_order[16], uuid128_t* out);
bool ble_compare_uuid(const uuid_t* a, const uuid_t* b);
[[nodiscard]] bool ble_find_characteristic_value_handle_by_uuid(const uuid_t* uuid, uint16_t last_handle,
                                                                uint16_t* output_handle);

#ifdef __cplusplus
}

static_assert(sizeof(BleSecurityData) == 116, "bond record");
static_assert(offsetof(BleSecurityData, ltk) == 80, "bond record");
static_assert(sizeof(BleAdvertiseConfig) == BLE_ADVERTISE_TEMPLATE_SIZE, "advertising template");
#endif
