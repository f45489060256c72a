// Device information: what the system knows about itself (its build, the network
// processor's firmware version, the Wi-Fi and BLE MAC addresses, and the security
// settings of the chip's master boot record in flash), handed out as an ordered list of
// key and value texts through a callback. The shell's "device_info" and the chip
// information report walk it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/vexo_string.h"
#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

// The network processor's data, each text preset to "unknown".
typedef struct {
    VexoString* firmware_version;
    VexoString* mac_ble;
    VexoString* mac_wifi;
} VexoHalInfoNwp;

// The network processor's firmware version.
typedef struct __attribute__((packed)) {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;  // the low 8 bits of the build number
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

#ifdef __cplusplus
static_assert(sizeof(SlRpsNwpVersion) == 8, "the version is eight bytes");
#endif

// The 26 properties in their fixed order, the key parts joined by `sep`; `last` is true
// for the final one only. Waits for record "wifi" (the network processor's first start).
void vexo_hal_info_get(PropertyValueCallback out, char sep, void* context);

// "<chip><rom>.<major>.<minor>.<security>.<patch>.<customer>.<build>".
void sl_rps_format_nwp_version(VexoString* string, const SlRpsNwpVersion* data);

VexoHalInfoNwp* vexo_hal_info_nwp_alloc(void);
void vexo_hal_info_nwp_free(VexoHalInfoNwp* info);
// Opens record "wifi", reads the three in up to 10 attempts and closes it again.
void vexo_hal_info_get_nwp(VexoHalInfoNwp* info);
[[nodiscard]] bool vexo_hal_info_get_nwp_version(VexoString* string);
[[nodiscard]] bool vexo_hal_info_get_nwp_ble_mac(VexoString* string);
[[nodiscard]] bool vexo_hal_info_get_nwp_wifi_mac(VexoString* string);

void vexo_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
// "none", "ctr", "xts", or "unknown" for any other value.
const char* vexo_hal_info_get_encryption_mode(uint8_t mode);

#ifdef __cplusplus
}
#endif
