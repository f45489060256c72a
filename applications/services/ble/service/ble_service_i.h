// The GATT service mirror: one service object per mirrored GATT service, one
// characteristic object per characteristic holding its current value, and the
// per-characteristic handshake by which the main processor and a phone change a value
// without running over each other.
//
// Everything runs on the BLE service thread "BleSrv", except that the link's receive
// thread hands a service frame in (ble_service_process_mailbox) and the worker thread
// stores a phone's write (ble_characteristic_set_data, ble_service_enqueue_run) while
// it holds the service's lock.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ble/ble_frame.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/semaphore.h"
#include "core/vexo_string.h"
#include "intercom/intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_SERVICE_TAG "BleServiceBase"
#define BLE_SERVICE_917_TAG "BleService917"
#define BLE_CHAR_TAG "BleChar"
#define BLE_SERVICE_FRAME_TAG "BleSrvFrame"

#define BLE_SERVICE_LOCK_TIMEOUT_MS 5000u
#define BLE_SERVICE_FRAME_LOCK_TIMEOUT_MS 500u
#define BLE_SERVICE_ENQUEUE_TIMEOUT_MS 100u
#define BLE_CHARACTERISTIC_LOCK_TIMEOUT_MS 250u
#define BLE_SERVICE_TX_TIMEOUT_MS 1000u
#define BLE_CHARACTERISTIC_MAX_DATA_SIZE 255u

// GATT property bits.
#define BLE_CHAR_PROPERTY_READ 0x02u
#define BLE_CHAR_PROPERTY_WRITE 0x08u
#define BLE_CHAR_PROPERTY_NOTIFY 0x10u
#define BLE_CHAR_PROPERTY_INDICATE 0x20u

// Client configuration bits.
#define BLE_CCCD_NOTIFY 0x01u
#define BLE_CCCD_INDICATE 0x02u

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
    BleServiceCommandCount = 5,
} BleServiceCommandEnum;

typedef enum : uint8_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
    BleServiceIndexCount = 5,
} BleServiceIndex;

typedef uint32_t BleCharacteristicCountType;

// The payload of every service frame: `char_count` entries back to back.
typedef struct __attribute__((packed)) {
    BleCharacteristicCountType char_count;
    uint8_t chars_config[];
} BleIntercomServiceData;

typedef struct __attribute__((packed)) {
    uint16_t index;       // the characteristic's intercom_index
    uint16_t data_size;   // value bytes that follow
    uint8_t frame_type;   // Request: a new value; Response: acknowledges the other side's
    uint32_t seq_num;     // the sender's view of the sequence number
} BleCharacteristicDataHeader;

typedef struct __attribute__((packed)) {
    BleCharacteristicDataHeader header;
    uint8_t data[];
} BleCharacteristicData;

typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];  // in the order of the UUID's text form
} Char_UUID_t;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef bool (*BleServiceInit)(void* context);
typedef bool (*BleServiceRun)(void* context);

typedef struct {
    uint16_t intercom_index;
    Char_UUID_t uuid;
    uint8_t uuid_size;  // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;  // capacity of the value buffer; 0: made by the first value
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;
    const char* name;
    BleServiceInit init;
    BleServiceRun run;
} BleServiceDescriptor;

// The five mirrored services, in BleServiceIndex order.
extern const BleServiceDescriptor service_config[BleServiceIndexCount];

typedef enum : uint8_t {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,   // a phone's value, not yet sent
    BleCharacteristicStateModifiedRemote = 3,  // the main processor's value, not yet answered
    BleCharacteristicStateWaitResponse = 4,    // a phone's value sent, not yet answered
} BleCharacteristicState;

typedef void (*BleDataUpdatedCallback)(size_t data_size, void* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct BleServiceObject BleServiceObject;

typedef struct {
    VexoSemaphore* lock;  // held while a change is in flight between the two sides
    BleCharacteristicState state;
    uint32_t sequence_num;  // completed exchanges
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;
    uint16_t cccd_handle;
    uint16_t handle;
    void* data;
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
    BleServiceObject* service;
    // A phone's value whose phone left while the main processor had it: its acceptance
    // (the Response entry with this sequence number) is still to come.
    bool late_ack_pending;
    uint32_t late_ack_seq;
} BleCharacteristicObject;

// The input or output buffer of a service: one frame, at most 1004 bytes.
typedef struct {
    volatile bool pending;
    VexoSemaphore* lock;
    size_t size;
    uint8_t* buf;
    size_t free_offset;
} BleServiceFrame;

struct BleServiceObject {
    bool ready;
    bool registered;  // its GATT service exists
    const BleServiceDescriptor* config;
    BleCharacteristicObject** chars;
    VexoMessageQueue* message_queue;
    VexoMutex* service_lock;
    IntercomChannel* intercom_ch;
    BleServiceFrame* input_frame;
    volatile bool input_ready;  // input_frame holds a whole frame not yet processed
    BleServiceFrame* output_frame;
    VexoString* error;
    void* context;
    uint32_t sequence_num;
    void* service_handler;
    uint16_t handle;
    bool push_failed;  // a value of the Update being processed did not reach the phone
};

// ---- Characteristics (ble_characteristic.cpp)
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* config,
                                                  BleServiceObject* parent_service);
// A phone's value: stored under the lock, which stays held; ModifiedLocal. False, with
// nothing stored and the state unchanged, while an exchange holds the lock.
[[nodiscard]] bool ble_characteristic_set_data(BleCharacteristicObject* instance, const void* data,
                                               size_t data_size);
// Writes the entry into `output` (room for 9 + data_size bytes); its length.
size_t ble_characteristic_encode(BleCharacteristicObject* instance, BleCharacteristicData* output);
// `input` holds the 9-byte header and the header's data_size value bytes.
[[nodiscard]] bool ble_characteristic_decode(BleCharacteristicObject* instance, const BleCharacteristicData* input);
bool ble_characteristic_is_modified(const BleCharacteristicObject* instance);
void ble_characteristic_reset(BleCharacteristicObject* instance);
// Back to Init with the lock free (a service Init that could not be registered).
void ble_characteristic_revert(BleCharacteristicObject* instance);
// The main processor's value taken from an Update that was then refused: no answer goes
// back for it, and its exchange ends (Idle, the lock free).
void ble_characteristic_end_remote(BleCharacteristicObject* instance);
// The phone whose value is in flight left: its exchange ends (Idle, the lock free). A value
// not yet sent is dropped; one the main processor has is counted as done, and the main
// processor's acceptance of it, when it comes, is taken without effect.
void ble_characteristic_abandon_local(BleCharacteristicObject* instance);
const void* ble_characteristic_get_data(const BleCharacteristicObject* instance);
size_t ble_characteristic_get_data_size(const BleCharacteristicObject* instance);
uint8_t ble_characteristic_get_max_data_size(const BleCharacteristicObject* instance);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* instance);
void ble_characteristic_set_handle(BleCharacteristicObject* instance, uint16_t handle);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* instance);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* instance, uint16_t handle);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* instance, uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* instance, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* instance);
void ble_characteristic_register_update_callback(BleCharacteristicObject* instance, BleDataUpdatedCallback callback,
                                                 void* context);
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* instance,
                                                  BleDataTransmitDoneCallback callback, void* context);
void ble_characteristic_tx_done(BleCharacteristicObject* instance);

// ---- Frame buffers (ble_service_frame.cpp)
BleServiceFrame* ble_service_frame_alloc(void);
[[nodiscard]] bool ble_service_frame_lock(BleServiceFrame* frame);
void ble_service_frame_unlock(BleServiceFrame* frame);
void ble_service_frame_append_data(BleServiceFrame* frame, const void* data, size_t size);
const uint8_t* ble_service_frame_get_data_ptr(const BleServiceFrame* frame);
size_t ble_service_frame_get_data_size(const BleServiceFrame* frame);
bool ble_service_frame_pending(const BleServiceFrame* frame);

// ---- Services (ble_service.cpp)
BleServiceObject* ble_service_alloc(const BleServiceDescriptor* service_config, VexoMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch);
// The link's receive thread, with a frame that passed the channel's checks.
void ble_service_process_mailbox(BleServiceObject* instance, const BleIntercomFrameGeneric* input_frame);
void ble_service_enqueue_run(BleServiceObject* instance);
[[nodiscard]] bool ble_service_process(BleServiceObject* instance);
void ble_service_deinit(BleServiceObject* instance);
[[nodiscard]] bool ble_service_lock(BleServiceObject* instance);
void ble_service_unlock(BleServiceObject* instance);
bool ble_service_is_ready(const BleServiceObject* instance);
void ble_service_set_error(BleServiceObject* instance, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* ble_service_get_error(const BleServiceObject* instance);
BleCharacteristicObject* ble_service_get_characteristic(const BleServiceObject* instance, uint16_t index);
[[nodiscard]] bool ble_service_send_data(BleServiceObject* instance, BleServiceCommandEnum command,
                                         BleIntercomFrameType frame_type, bool modified_only);
[[nodiscard]] bool ble_service_prepare_send_intercom_frame(BleServiceObject* instance, BleIntercomFrameType frame_type,
                                                           BleCommandCode command, bool result, uint32_t data_size,
                                                           const void* data);
// `data` holds `data_size` bytes of payload.
[[nodiscard]] bool ble_service_parse_intercom_service_data(BleServiceObject* instance, const uint8_t* data,
                                                           size_t data_size);

// The two callbacks that tie a characteristic to the worker.
void ble_characteristic_update_callback(size_t data_size, void* data, void* context);
void ble_char_tx_done_cb(void* context);

#ifdef __cplusplus
}

static_assert(sizeof(BleCharacteristicDataHeader) == 9, "characteristic entry header");
static_assert(sizeof(BleIntercomServiceData) == 4, "service payload header");
static_assert(sizeof(Char_UUID_t) == 16, "characteristic UUID");
#endif
