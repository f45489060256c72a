// The advertising data (flags, appearance, manufacturer data, a service UUID and the
// device name) and connectable advertising, open to every phone or, while a bond is
// stored, to the bonded phone only.
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

constexpr uint8_t kAdTypeFlags = 0x01;
constexpr uint8_t kAdTypeIncomplete16BitUuids = 0x02;
constexpr uint8_t kAdTypeCompleteLocalName = 0x09;
constexpr uint8_t kAdTypeAppearance = 0x19;
constexpr uint8_t kAdTypeManufacturer = 0xFF;
constexpr uint8_t kFlagsGeneralDiscoverableNoBrEdr = 0x06;
constexpr uint16_t kAdvertisedAppearance = 0x0880;
constexpr uint16_t kAdvertisedServiceUuid = 0x308A;
// Offset of the name's AD length byte, the template's last structure; set_name rewrites it, and
// the name bytes follow the template at BLE_ADVERTISE_TEMPLATE_SIZE.
constexpr size_t kNameLengthOffset = offsetof(BleAdvertiseConfig, local_name);
// A name longer than BLE_ADVERTISE_NAME_MAX keeps this many bytes plus "...", 14 bytes in all.
constexpr size_t kShortenedNameKeep = 11;

void lock(BleAdvertiseContext* instance) {
    vexo_check(vexo_mutex_acquire(instance->lock, VexoWaitForever) == VexoStatusOk);
}
void unlock(BleAdvertiseContext* instance) { vexo_check(vexo_mutex_release(instance->lock) == VexoStatusOk); }

// Little-endian: the bytes 0x80, 0x08 give 0x0880.
uint16_t read_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Goes through uint32_t so %08lx prints the 32-bit pattern: a status of -1 prints ffffffff rather
// than a sign-extended wider value.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

}  // namespace

extern "C" {

// Each AD structure starts with a length byte that counts its type byte plus its data, so the
// two-byte fields have length 3; the name's length starts at 1, an empty name, and set_name raises
// it.
const BleAdvertiseConfig advertise_config_template = {
    {{2, kAdTypeFlags}, kFlagsGeneralDiscoverableNoBrEdr},
    {{3, kAdTypeAppearance}, kAdvertisedAppearance},
    {{3, kAdTypeManufacturer}, BLE_ADVERTISE_COMPANY_ID},
    {{3, kAdTypeIncomplete16BitUuids}, kAdvertisedServiceUuid},
    {1, kAdTypeCompleteLocalName},
};

BleAdvertiseContext* ble_advertise_alloc(void) {
    BleAdvertiseContext* instance = vexo_alloc<BleAdvertiseContext>();
    instance->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    // A new context advertises the template alone, with no name bytes yet.
    instance->actual_size = BLE_ADVERTISE_TEMPLATE_SIZE;
    memcpy(instance->advertise_config, &advertise_config_template, sizeof(advertise_config_template));
    return instance;
}

void ble_advertise_set_name(BleAdvertiseContext* instance, const char* new_name) {
    vexo_check(instance != nullptr && new_name != nullptr);
    lock(instance);
    VexoString* name = vexo_string_alloc_set_str(new_name);
    // Example: a 15-byte name keeps 11 bytes and gains "...", giving 14; a 14-byte name is left
    // whole.
    if (vexo_string_size(name) > BLE_ADVERTISE_NAME_MAX) {
        vexo_string_left(name, kShortenedNameKeep);
        vexo_string_cat_str(name, "...");
    }
    const size_t length = vexo_string_size(name);
    vexo_log_print_format(VexoLogLevelInfo, BLE_ADVERTISE_TAG, "New device name: %s, size: %d",
                          vexo_string_get_cstr(name), static_cast<int>(length));
    // Length plus one for the type byte: "Kovalume" (8 bytes) stores 9 and makes actual_size the
    // template size plus 8.
    instance->advertise_config[kNameLengthOffset] = static_cast<uint8_t>(length + 1);
    // The whole tail is zeroed first so a shorter name leaves none of the previous name's bytes
    // behind.
    memset(instance->advertise_config + BLE_ADVERTISE_TEMPLATE_SIZE, 0,
           BLE_ADVERTISE_DATA_SIZE - BLE_ADVERTISE_TEMPLATE_SIZE);
    memcpy(instance->advertise_config + BLE_ADVERTISE_TEMPLATE_SIZE, vexo_string_get_cstr(name), length);
    instance->actual_size = BLE_ADVERTISE_TEMPLATE_SIZE + length;
    vexo_string_free(name);
    unlock(instance);
}

void ble_advertise_refresh_data(BleAdvertiseContext* instance) {
    vexo_check(instance != nullptr);
    lock(instance);
    // Only actual_size bytes go to the controller, so the zeroed tail past the name is not sent; a
    // failure is only logged.
    const int32_t status =
        rsi_ble_set_advertise_data(instance->advertise_config, static_cast<uint16_t>(instance->actual_size));
    if (status != 0) vexo_log_print_format(VexoLogLevelWarn, BLE_ADVERTISE_TAG, "Failed to set advertise data");
    unlock(instance);
}

void ble_advertise_print_data(BleAdvertiseContext* instance) {
    vexo_check(instance != nullptr);
    lock(instance);
    const uint8_t* data = instance->advertise_config;
    const BleAdvertiseConfig* config = reinterpret_cast<const BleAdvertiseConfig*>(data);
    vexo_log_print_format(VexoLogLevelInfo, BLE_ADVERTISE_TAG, "Flags: %d", static_cast<int>(config->flags.data));
    vexo_log_print_format(VexoLogLevelInfo, BLE_ADVERTISE_TAG, "Appearance: %04X",
                          static_cast<unsigned>(read_u16(data + offsetof(BleAdvertiseConfig, appearance.data))));
    vexo_log_print_format(VexoLogLevelInfo, BLE_ADVERTISE_TAG, "Manufacturer: %04X",
                          static_cast<unsigned>(read_u16(data + offsetof(BleAdvertiseConfig, manufacturer.data))));
    // The name is not terminated in the buffer when it is 14 bytes long.
    const int name_length = static_cast<int>(instance->actual_size - BLE_ADVERTISE_TEMPLATE_SIZE);
    // %.*s bounds the print to actual_size minus the template, and the size shown is the stored
    // length byte, one more than the name.
    vexo_log_print_format(VexoLogLevelInfo, BLE_ADVERTISE_TAG, "Local name: %.*s, size: %d", name_length,
                          reinterpret_cast<const char*>(data + BLE_ADVERTISE_TEMPLATE_SIZE),
                          static_cast<int>(data[kNameLengthOffset]));
    unlock(instance);
}

bool ble_worker_start_advertising(bool advertise_to_paired_only, const rsi_bt_event_le_security_keys_t* key,
                                  BleAdvertiseContext* advertise) {
    vexo_check(advertise != nullptr);
    (void)rsi_ble_clear_acceptlist();
    rsi_ble_req_adv_t parameters;
    memset(&parameters, 0, sizeof(parameters));
    parameters.status = 1;
    parameters.adv_type = 0x80;  // connectable, undirected
    parameters.adv_int_min = 0x0100;
    parameters.adv_int_max = 0x0200;
    // 7 sets the bits of all three advertising channels.
    parameters.adv_channel_map = 7;
    if (advertise_to_paired_only) {
        vexo_check(key != nullptr);
        (void)rsi_ble_addto_acceptlist(key->Identity_addr, key->Identity_addr_type);
        parameters.filter_type = 3;  // scan and connection requests from the accept list only
        parameters.direct_addr_type = key->Identity_addr_type;
        memcpy(parameters.direct_addr, key->Identity_addr, sizeof(parameters.direct_addr));
        parameters.own_addr_type = 3;  // a resolvable private address
    } else {
        parameters.filter_type = 0;
        parameters.own_addr_type = 0;
    }
    // The data is sent before advertising starts, so a name set while stopped takes effect here.
    ble_advertise_refresh_data(advertise);
    const int32_t status = rsi_ble_start_advertising_with_values(&parameters);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to start advertising, error code : 0x%08lx",
                              status_arg(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Start advertising...");
    return true;
}

bool ble_worker_stop_advertising(void) {
    BleWorker* worker = ble_worker_get_instance();
    vexo_check(worker != nullptr);
    // A connected phone is disconnected first; a failed disconnect is only logged and stopping
    // goes on, and the result returned is that of stopping alone.
    if (worker->connected) {
        const int32_t status = rsi_ble_disconnect(worker->remote_dev_address);
        if (status != 0) {
            vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to disconnect, error code : 0x%08lx",
                                  status_arg(status));
        } else {
            vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Disconnected");
        }
    }
    const int32_t status = rsi_ble_stop_advertising();
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to stop advertising, error code : 0x%08lx",
                              status_arg(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_WORKER_TAG, "Stop advertising...");
    return true;
}

void ble_worker_set_name(const char* new_name) {
    vexo_check(new_name != nullptr);
    BleWorker* worker = ble_worker_get_instance();
    // With no worker nothing is updated, not even the stored advertising data.
    if (worker == nullptr) return;
    const bool advertising = worker->state == BleWorkerStateAdvertising;
    // Advertising is stopped around the change and restarted only if it was running; otherwise the
    // new data reaches the controller at the next start.
    if (advertising) (void)ble_worker_stop_advertising();
    ble_advertise_set_name(worker->advertise, new_name);
    const int32_t status = rsi_bt_set_local_name(new_name);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_WORKER_TAG, "Failed to set local name, error code : 0x%08lx",
                              status_arg(status));
    }
    // Open to every phone, also while a bond is stored.
    if (advertising && !ble_worker_start_advertising(false, nullptr, worker->advertise)) {
        // A failed restart leaves the worker in the error state, while a failed stop or local-name
        // call is only logged.
        worker->state = BleWorkerStateError;
    }
}

}  // extern "C"
