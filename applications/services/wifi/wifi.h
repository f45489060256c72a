// The Wi-Fi service: drives the network processor's station for the main processor.
// It answers Wi-Fi requests on link channel 1 (initialise, scan, connect, disconnect),
// tracks the association the network processor reports, publishes it on record "wifi"
// and pushes backend information to the main processor on every association change and
// every 15 s while associated. It also owns the local IPv6 stack's interface and the
// frame bridge on channel 2 (wifi_net.h).
//
// Record "wifi" is created after the first attempt to bring the network processor up,
// whatever its outcome: everything that needs the network processor opens it first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

// The association state, published (as a pointer to the one byte) on the record's
// VexoPubSub whenever it changes.
typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
} WifiBackendState;

// ---- Channel 1. Every multi-byte field is little-endian; unnamed bytes are zero.

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // the push this side sends on its own
    WifiRequestTypeForget = 5,       // defined, not served
    WifiRequestTypeDeinit = 6,       // defined, not served
    WifiRequestTypeMax = 7,
} WifiRequestType;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
} WifiSecurityMode;

#define WIFI_SSID_FIELD_SIZE 34u
#define WIFI_SSID_MAX_LENGTH 32u
#define WIFI_PASSPHRASE_FIELD_SIZE 64u
#define WIFI_SCAN_RESULTS_MAX 28u

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_FIELD_SIZE];              // zero-terminated
    char passphrase[WIFI_PASSPHRASE_FIELD_SIZE];  // zero-terminated unless it fills the field
    uint8_t security_mode;                        // WifiSecurityMode
} WifiCredentials;

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
} WifiConnectRequest;

// Main processor to this side: exactly 100 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;  // WifiRequestType
    union __attribute__((packed)) {
        WifiConnectRequest connect_request;
    };
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_FIELD_SIZE];
    uint8_t security_mode;  // WifiSecurityMode
    uint8_t rssi;           // as the network processor reports it
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult scan_results[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
    uint8_t reserved[3];
} WifiScanResponse;

typedef struct __attribute__((packed)) {
    uint8_t state;  // WifiBackendState
    uint8_t bssid[6];
    uint8_t reserved;
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;

// This side to the main processor: always exactly 1016 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;    // the request type answered; 1 for a scan answer, 4 for a push
    uint8_t status;  // WifiStatus
    uint8_t reserved[2];
    union __attribute__((packed)) {
        uint8_t hw_address[6];  // Init
        WifiScanResponse scan;  // Scan
        WifiBackendInfo backend_info;  // BackendInfo
        uint8_t body[1012];
    };
} WifiResponse;

#ifdef __cplusplus
static_assert(sizeof(WifiCredentials) == 99, "WifiCredentials");
static_assert(sizeof(WifiRequest) == 100, "WifiRequest");
static_assert(sizeof(WifiScanResult) == 36, "WifiScanResult");
static_assert(sizeof(WifiResponse) == 1016, "WifiResponse");
static_assert(offsetof(WifiRequest, connect_request.credentials.passphrase) == 35, "passphrase");
static_assert(offsetof(WifiRequest, connect_request.credentials.security_mode) == 99, "security mode");
static_assert(offsetof(WifiResponse, scan.count) == 1012, "scan count");
static_assert(offsetof(WifiResponse, backend_info.rssi) == 12, "rssi");
static_assert(offsetof(WifiResponse, backend_info.channel) == 16, "channel");
#endif

// The service thread's body ("WifiSrv"): builds the service and runs its loop for ever.
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
