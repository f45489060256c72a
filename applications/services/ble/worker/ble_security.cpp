// The bond: one 116-byte record under key 0x10001 of the flash object store (the
// distributed keys, then the record of the encrypted link), and the address privacy
// that lets the controller resolve the bonded phone's private addresses.
#include <stdlib.h>
#include <string.h>

#include "ble/worker/ble_worker_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/wipe.h"
#include "nvm/nvm.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

constexpr uint16_t kPrivateAddressTimeoutS = 900;
constexpr uint8_t kResolvingListAdd = 1;
constexpr uint8_t kResolvingListClear = 3;
constexpr uint8_t kNetworkPrivacy = 0;

// Through uint32_t so a negative status prints as its 32-bit pattern.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Each operation opens the store record and closes it before returning.
Nvm* open_store() { return static_cast<Nvm*>(vexo_record_open(RECORD_NVM)); }
void close_store() { vexo_record_close(RECORD_NVM); }

}  // namespace

extern "C" {

BleSecurityData* ble_security_alloc(void) { return vexo_alloc<BleSecurityData>(); }

void ble_security_free(BleSecurityData* instance) {
    vexo_check(instance != nullptr);
    // The keys are wiped before the memory goes back to the heap.
    vexo_wipe(instance, sizeof(BleSecurityData));
    free(instance);
}

// Loads the bond (wiped to zeros if it cannot be read), hands the controller a stored or new IRK,
// and reports whether a long-term key is present; a failed load is not treated as an error here.
bool ble_security_init(BleSecurityData* instance) {
    vexo_check(instance != nullptr);
    (void)ble_security_load_data(instance);
    ble_security_rpa_init(instance);
    return ble_security_pairing_present(instance);
}

bool ble_security_load_data(BleSecurityData* security) {
    vexo_check(security != nullptr);
    Nvm* nvm = open_store();
    bool loaded = false;
    size_t size = 0;
    // A record of another size is refused rather than read, since its layout would not match
    // BleSecurityData.
    if (!nvm_exists(nvm, NvmKeyBlePairingData, &size)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Security data missing");
    } else if (size != sizeof(BleSecurityData)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Wrong entity size %d != %d",
                              static_cast<int>(size), static_cast<int>(sizeof(BleSecurityData)));
    } else if (!nvm_read(nvm, NvmKeyBlePairingData, security, sizeof(BleSecurityData))) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Failed to read security data");
    } else {
        loaded = true;
    }
    close_store();
    // Any failure leaves the struct wiped, so half-read or stale keys never count as a bond.
    if (!loaded) vexo_wipe(security, sizeof(BleSecurityData));
    return loaded;
}

bool ble_security_save_data(const BleSecurityData* security) {
    vexo_check(security != nullptr);
    Nvm* nvm = open_store();
    // The whole struct is written, both key records together.
    const bool saved = nvm_write(nvm, NvmKeyBlePairingData, security, sizeof(BleSecurityData));
    close_store();
    return saved;
}

bool ble_security_delete_data(BleSecurityData* security) {
    vexo_check(security != nullptr);
    Nvm* nvm = open_store();
    const bool deleted = nvm_delete(nvm, NvmKeyBlePairingData);
    close_store();
    // Memory is wiped even when the delete fails, so the bond is gone for this run either way.
    vexo_wipe(security, sizeof(BleSecurityData));
    return deleted;
}

const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security) {
    vexo_check(security != nullptr);
    return &security->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* data) {
    vexo_check(security != nullptr && data != nullptr);
    memcpy(&security->ltk, data, sizeof(security->ltk));
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security) {
    vexo_check(security != nullptr);
    return &security->irk;
}

void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* data) {
    vexo_check(security != nullptr && data != nullptr);
    memcpy(&security->irk, data, sizeof(security->irk));
}

bool ble_security_key_is_present(const uint8_t* key, size_t key_size) {
    vexo_check(key != nullptr);
    // Any nonzero byte counts as present; a key_size of 0 gives false.
    for (size_t i = 0; i < key_size; ++i) {
        if (key[i] != 0) return true;
    }
    return false;
}

bool ble_security_pairing_present(const BleSecurityData* security) {
    vexo_check(security != nullptr);
    // A bond counts as present by the local long-term key alone.
    return ble_security_key_is_present(security->ltk.localltk, sizeof(security->ltk.localltk));
}

void ble_security_generate_and_set_irk(void) {
    uint8_t irk[16];
    vexo_hal_random_fill_buf(irk, sizeof(irk));
    const int32_t status = rsi_ble_set_local_irk_value(irk);
    // The local copy is wiped whether or not the controller took the key.
    vexo_wipe(irk, sizeof(irk));
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Failed to set generated IRK: %08lX",
                              status_arg(status));
    }
}

void ble_security_rpa_init(BleSecurityData* security) {
    vexo_check(security != nullptr);
    if (!ble_security_key_is_present(security->irk.local_irk, sizeof(security->irk.local_irk))) {
        // Not stored: a new key at each start until a bond stores one.
        ble_security_generate_and_set_irk();
        return;
    }
    // A stored IRK is set before resolution is enabled; if setting it fails the resolving list is
    // left untouched.
    const int32_t status = rsi_ble_set_local_irk_value(security->irk.local_irk);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Failed to set IRK: %08lX", status_arg(status));
        return;
    }
    if (!ble_security_rpa_enable(security)) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "RPA init failed");
    } else {
        vexo_log_print_format(VexoLogLevelInfo, BLE_SECURITY_TAG, "RPA init done");
    }
}

bool ble_security_rpa_enable(const BleSecurityData* security) {
    vexo_check(security != nullptr);
    const rsi_bt_event_le_security_keys_t& keys = security->irk;
    uint8_t size = 0;
    // The list size is only logged; a failed query stops before anything is added.
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Failed to get resolving list size: 0x%08lx",
                              status_arg(status));
        return false;
    }
    vexo_log_print_format(VexoLogLevelInfo, BLE_SECURITY_TAG, "Resolving list size: %d", static_cast<int>(size));
    // The bonded phone goes in with its identity address and both IRKs, so the controller can
    // resolve its private addresses to that identity address, the one paired-only advertising puts
    // on the accept list.
    status = rsi_ble_resolvlist(kResolvingListAdd, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk,
                                keys.local_irk);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "rsi_ble_resolvlist status: 0x%08lx",
                              status_arg(status));
        return false;
    }
    // Steps run in order and the first failure returns false, leaving earlier steps in effect,
    // e.g. a failed privacy mode call leaves resolution enabled.
    status = rsi_ble_set_addr_resolution_enable(1, kPrivateAddressTimeoutS);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "line %d -> status: 0x%lx", 3, status_arg(status));
        return false;
    }
    status = rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, kNetworkPrivacy);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "line %d -> status: 0x%lx", 4, status_arg(status));
        return false;
    }
    return true;
}

bool ble_security_rpa_disable(void) {
    // Resolution is turned off before the list is cleared; a failure at either step returns before
    // a new IRK is generated.
    int32_t status = rsi_ble_set_addr_resolution_enable(0, kPrivateAddressTimeoutS);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "line %d -> status: 0x%lx", 1, status_arg(status));
        return false;
    }
    const uint8_t zeros[16] = {};
    status = rsi_ble_resolvlist(kResolvingListClear, 0, zeros, zeros, zeros);
    if (status != 0) {
        vexo_log_print_format(VexoLogLevelWarn, BLE_SECURITY_TAG, "Unable to clear resolvlist %08lX",
                              status_arg(status));
        return false;
    }
    // A fresh IRK replaces the bonded one, as rpa_init does when no IRK is stored.
    ble_security_generate_and_set_irk();
    vexo_log_print_format(VexoLogLevelInfo, BLE_SECURITY_TAG, "RPA disabled");
    return true;
}

}  // extern "C"
