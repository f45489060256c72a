// Device information: the build record, the network processor's data and the master
// boot record's security bits, as one property list.
#include "vexo_hal/vexo_hal_info.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "mmio.h"
#include "rsi_bt.h"
#include "sl_wifi.h"
#include "version/version.h"

namespace {

constexpr const char* kTag = "VexoHalInfo";
// The network processor's readiness: the Wi-Fi service creates it after its first try.
constexpr const char* kRecordWifi = "wifi";
// Upper bound on passes in vexo_hal_info_get_nwp; each pass rereads all three values from the
// version onward, with no pause between passes.
constexpr int kNwpAttempts = 10;
// Preset text of the three network processor values, and the name
// vexo_hal_info_get_encryption_mode returns for any mode other than 0, 1 or 2.
constexpr const char* kUnknown = "unknown";

// The master boot record, memory-mapped flash.
constexpr uint32_t kMbrNwpSecurity = 0x081F0151u;   // bit 7 anti-rollback, bit 6 secure boot
constexpr uint32_t kMbrSignatures = 0x081F0152u;    // bit 0 nwp signature, 1 m4 anti-rollback, 2 m4 signature
constexpr uint32_t kMbrNwpEncrypt = 0x081F0157u;    // bits 1-2 the nwp encryption mode
constexpr uint32_t kMbrM4Security = 0x081F0159u;    // bit 5 m4 encrypt, bit 4 m4 secure boot
constexpr uint32_t kMbrNwpDebug = 0x081F015Fu;      // bit 4 set: nwp debug off
constexpr uint32_t kMbrM4Access = 0x081F0162u;      // bit 4 set: no access from TASS, bit 2 set: m4 debug off
constexpr uint32_t kMbrM4EncryptMode = 0x081F0165u; // bits 4-5 the m4 encryption mode
// Read as a whole byte and printed as two lower-case hex digits, so 0x07 shows as "07".
constexpr uint32_t kMbrVariant = 0x081F0194u;

// Tests one bit of a flash byte: with 0x80 at the address, bit 7 gives "true" and bit 6 gives
// "false".
const char* flag(uint32_t address, unsigned bit) { return (mmio_read8(address) >> bit) & 1u ? "true" : "false"; }
// For bits where a set bit means the feature is off: a set bit gives "false" and a clear bit
// "true", so an all-zero byte reports "true".
const char* inverted_flag(uint32_t address, unsigned bit) {
    return (mmio_read8(address) >> bit) & 1u ? "false" : "true";
}

// Writes six bytes as colon-separated lower-case hex; reversed prints b[5] first, so {0x10, 0x21,
// 0x32, 0x43, 0x54, 0x65} becomes "65:54:43:32:21:10".
void format_mac(VexoString* string, const uint8_t* b, bool reversed) {
    if (reversed) {
        vexo_string_printf(string, "%02x:%02x:%02x:%02x:%02x:%02x", b[5], b[4], b[3], b[2], b[1], b[0]);
    } else {
        vexo_string_printf(string, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    }
}

}  // namespace

extern "C" {

// Chip and ROM ids are printed as hex with nothing between them, and the rest as decimals in an
// order that differs from the struct's: chip 0x9, rom 0x17, major 2, minor 10, security 1, patch
// 0, customer 0, build 5 give "917.2.10.1.0.0.5".
void sl_rps_format_nwp_version(VexoString* string, const SlRpsNwpVersion* data) {
    vexo_check(string != nullptr);
    vexo_check(data != nullptr);
    vexo_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", data->chip_id, data->rom_id, data->major, data->minor,
                       data->security, data->patch, data->customer_id, data->build);
}

// Returns false and leaves the string as it was when the firmware query fails; otherwise it copies
// the SDK's fields into the packed struct and formats that.
bool vexo_hal_info_get_nwp_version(VexoString* string) {
    sl_wifi_firmware_version_t version{};
    if (sl_wifi_get_firmware_version(&version) != 0) return false;
    SlRpsNwpVersion data;
    data.chip_id = version.chip_id;
    data.rom_id = version.rom_id;
    data.major = version.major;
    data.minor = version.minor;
    data.security = version.security_version;
    data.patch = version.patch_num;
    data.customer_id = version.customer_id;
    // Only the low byte survives: a build number of 0x1234 is stored as 0x34 and printed as 52.
    data.build = static_cast<uint8_t>(version.build_num & 0xFFu);
    sl_rps_format_nwp_version(string, &data);
    return true;
}

bool vexo_hal_info_get_nwp_ble_mac(VexoString* string) {
    uint8_t address[6] = {};
    // On failure the string is not touched, so "unknown" or an earlier pass's text stays in place.
    if (rsi_bt_get_local_device_address(address) != 0) return false;
    format_mac(string, address, true);
    return true;
}

bool vexo_hal_info_get_nwp_wifi_mac(VexoString* string) {
    sl_mac_address_t address{};
    // Reads the client interface's address and prints its bytes in stored order, unlike the BLE
    // address, which is printed reversed.
    if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &address) != 0) return false;
    format_mac(string, address.octet, false);
    return true;
}

// The texts start as "unknown" so a property still has a value when a read never succeeds; release
// the struct with vexo_hal_info_nwp_free.
VexoHalInfoNwp* vexo_hal_info_nwp_alloc(void) {
    VexoHalInfoNwp* info = vexo_alloc<VexoHalInfoNwp>();
    info->firmware_version = vexo_string_alloc_set_str(kUnknown);
    info->mac_ble = vexo_string_alloc_set_str(kUnknown);
    info->mac_wifi = vexo_string_alloc_set_str(kUnknown);
    return info;
}

void vexo_hal_info_nwp_free(VexoHalInfoNwp* info) {
    vexo_check(info != nullptr);
    vexo_string_free(info->firmware_version);
    vexo_string_free(info->mac_ble);
    vexo_string_free(info->mac_wifi);
    free(info);
}

// Record "wifi" is held open around all network processor calls. The && chain stops at the first
// failing read, so a later value is read only after the earlier ones succeeded in the same pass,
// and each new pass starts again from the version.
void vexo_hal_info_get_nwp(VexoHalInfoNwp* info) {
    vexo_check(info != nullptr);
    vexo_record_open(kRecordWifi);
    bool done = false;
    for (int attempt = 0; attempt < kNwpAttempts && !done; ++attempt) {
        done = vexo_hal_info_get_nwp_version(info->firmware_version) && vexo_hal_info_get_nwp_ble_mac(info->mac_ble) &&
               vexo_hal_info_get_nwp_wifi_mac(info->mac_wifi);
    }
    // Logged once, only after every pass has failed; any values already read stay in info.
    if (!done) vexo_log_print_format(VexoLogLevelError, kTag, "Failed to get NWP info");
    vexo_record_close(kRecordWifi);
}

// Writes 0 to both outputs, which the property list shows as "0" for the API major and minor.
void vexo_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    vexo_check(major != nullptr);
    vexo_check(minor != nullptr);
    *major = 0;
    *minor = 0;
}

// Callers pass a two-bit field, so only 0 to 3 arrive here; 3 maps to "unknown".
const char* vexo_hal_info_get_encryption_mode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return kUnknown;
    }
}

void vexo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    vexo_check(out != nullptr);
    // ctx carries the callback, its context, the separator and two scratch strings that
    // property_value_out reuses for every key and value.
    PropertyValueContext ctx{};
    ctx.key = vexo_string_alloc();
    ctx.value = vexo_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    ctx.last = false;
    ctx.context = context;
    VexoHalInfoNwp* nwp = vexo_hal_info_nwp_alloc();
    // The network processor is queried before the version check, so its reads happen even when
    // version_get returns null.
    vexo_hal_info_get_nwp(nwp);

    const Version* v = version_get();
    // With no version nothing is emitted at all, and the callback never sees a call with last set.
    if (v != nullptr) {
        uint16_t api_major = 0;
        uint16_t api_minor = 0;
        vexo_hal_info_get_api_version(&api_major, &api_minor);
        // The count gives how many key parts follow; a null format passes the value as text, while
        // "%d" and "%02x" format a number.
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(v));
        property_value_out(&ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                           version_get_dirty_flag(v) ? "true" : "false");
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(v));
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(v));
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(v));
        property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", static_cast<int>(version_get_target(v)));
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", static_cast<int>(api_major));
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", static_cast<int>(api_minor));
        property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(v));
        property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(v));
        property_value_out(&ctx, nullptr, 3, "sl", "wifi", "mac", vexo_string_get_cstr(nwp->mac_wifi));
        property_value_out(&ctx, nullptr, 3, "sl", "ble", "mac", vexo_string_get_cstr(nwp->mac_ble));
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "firmware", vexo_string_get_cstr(nwp->firmware_version));
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "antirollback", flag(kMbrNwpSecurity, 7));
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "signature", flag(kMbrSignatures, 0));
        // Bits 1 and 2 of the byte: 0x04 gives (0x04 >> 1) & 3 = 2, "xts"; 0xF9 gives 0, "none",
        // because its other set bits are masked off.
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "encrypt",
                           vexo_hal_info_get_encryption_mode((mmio_read8(kMbrNwpEncrypt) >> 1) & 3u));
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "secureboot", flag(kMbrNwpSecurity, 6));
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "antirollback", flag(kMbrSignatures, 1));
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "signature", flag(kMbrSignatures, 2));
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "encrypt", flag(kMbrM4Security, 5));
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "secureboot", flag(kMbrM4Security, 4));
        // Bits 4 and 5: 0x30 gives 3, "unknown"; 0xCF gives 0, "none".
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "encryptionmode",
                           vexo_hal_info_get_encryption_mode((mmio_read8(kMbrM4EncryptMode) >> 4) & 3u));
        // Bit 4 set means no access from TASS, so it reads "false"; bit 2 of the same byte gives
        // the m4 debug value on the next line.
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "accessfromtass", inverted_flag(kMbrM4Access, 4));
        property_value_out(&ctx, nullptr, 3, "sl", "m4", "debug", inverted_flag(kMbrM4Access, 2));
        property_value_out(&ctx, nullptr, 3, "sl", "nwp", "debug", inverted_flag(kMbrNwpDebug, 4));
        // Set only before the final property, so the callback can tell where the list ends.
        ctx.last = true;
        property_value_out(&ctx, "%02x", 3, "sl", "mbr", "variant", static_cast<unsigned>(mmio_read8(kMbrVariant)));
    }

    // The NWP strings and the scratch key and value are freed here, so the callback must copy any
    // text it keeps.
    vexo_hal_info_nwp_free(nwp);
    vexo_string_free(ctx.key);
    vexo_string_free(ctx.value);
}

}  // extern "C"
