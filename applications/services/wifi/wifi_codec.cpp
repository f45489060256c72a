// The Wi-Fi service's translations between the link's values and the SDK's.
#include <string.h>

#include "wifi/wifi_i.h"

namespace {

// The length of a text in a fixed field, which need not end in a NUL.
size_t bounded_length(const char* text, size_t field_size) {
    // memchr looks at no more than field_size bytes, so a field filled to its end is never read
    // past. The result is the offset of the first zero byte, or field_size when there is none. For
    // "ab" followed by zeros it is 2.
    const void* nul = memchr(text, '\0', field_size);
    return nul == nullptr ? field_size : static_cast<size_t>(static_cast<const char*>(nul) - text);
}

}  // namespace

extern "C" {

// Only the statuses named in wifi_i.h are told apart. Both authentication failures become one link
// status, and every other status, timeouts included, becomes WifiStatusError.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch (status) {
        case SL_STATUS_OK:
            return WifiStatusOk;
        case WIFI_SL_STATUS_SCAN_NOT_POSSIBLE:
            return WifiStatusScanNotPossible;
        case WIFI_SL_STATUS_AP_NOT_FOUND:
            return WifiStatusAccessPointNotFound;
        case WIFI_SL_STATUS_AUTH_FAILED:
        case WIFI_SL_STATUS_AUTH_FAILED_4WAY:
            return WifiStatusAuthenticationFailed;
        default:
            return WifiStatusError;
    }
}

// WifiSecurityModeUnsupported and any value outside the enum's list fall back to SL_WIFI_OPEN
// rather than failing.
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    switch (mode) {
        case WifiSecurityModeOpen:
            return SL_WIFI_OPEN;
        case WifiSecurityModeWpa:
            return SL_WIFI_WPA;
        case WifiSecurityModeWpa2:
            return SL_WIFI_WPA2;
        case WifiSecurityModeWep:
            return SL_WIFI_WEP;
        case WifiSecurityModeWpaWpa2Mixed:
            return SL_WIFI_WPA_WPA2_MIXED;
        case WifiSecurityModeWpa3:
            return SL_WIFI_WPA3;
        case WifiSecurityModeWpa3Transition:
            return SL_WIFI_WPA3_TRANSITION;
        case WifiSecurityModeUnsupported:
        default:
            return SL_WIFI_OPEN;
    }
}

// Takes a raw byte, so any SDK value decodes; a value with no case here comes back as
// WifiSecurityModeUnsupported.
WifiSecurityMode wifi_decode_security_mode(uint8_t security) {
    switch (security) {
        case SL_WIFI_OPEN:
            return WifiSecurityModeOpen;
        case SL_WIFI_WPA:
            return WifiSecurityModeWpa;
        case SL_WIFI_WPA2:
            return WifiSecurityModeWpa2;
        case SL_WIFI_WEP:
            return WifiSecurityModeWep;
        case SL_WIFI_WPA_WPA2_MIXED:
            return WifiSecurityModeWpaWpa2Mixed;
        case SL_WIFI_WPA3:
            return WifiSecurityModeWpa3;
        case SL_WIFI_WPA3_TRANSITION:
            return WifiSecurityModeWpa3Transition;
        default:  // the enterprise modes and anything unknown
            return WifiSecurityModeUnsupported;
    }
}

// Zeroes the whole SDK structure first so the bytes after the name stay zero, then copies at most
// 32 bytes. A 34-byte field with no terminator becomes its first 32 bytes, and its last two bytes
// are never taken.
void wifi_encode_ssid(const char ssid[WIFI_SSID_FIELD_SIZE], sl_wifi_ssid_t* out) {
    memset(out, 0, sizeof(*out));
    const size_t length = bounded_length(ssid, WIFI_SSID_MAX_LENGTH);
    memcpy(out->value, ssid, length);
    out->length = static_cast<uint8_t>(length);
}

// A passphrase that fills all 64 bytes without a terminator counts as 64, not as an error.
uint32_t wifi_passphrase_length(const char passphrase[WIFI_PASSPHRASE_FIELD_SIZE]) {
    return static_cast<uint32_t>(bounded_length(passphrase, WIFI_PASSPHRASE_FIELD_SIZE));
}

}  // extern "C"
