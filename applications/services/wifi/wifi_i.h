// The Wi-Fi service's insides, shared by its sources and its tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/semaphore.h"
#include "intercom/intercom.h"
#include "lwip/netif.h"
#include "sl_net.h"
#include "sl_status.h"
#include "sl_wifi.h"
#include "wifi/wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_TAG "Wifi"

#define WIFI_EVENT_QUEUE_SIZE 3u
#define WIFI_INFO_PERIOD_MS 15000u
#define WIFI_CONNECT_ATTEMPTS 3u
#define WIFI_CONNECT_RETRY_PAUSE_MS 250u
#define WIFI_CONNECT_TIMEOUT_MS 120000u
#define WIFI_IPV6_READY_TIMEOUT_MS 5000u
// The longest one request holds the service: a connect's attempts, each with its
// association limit, its address wait and its pause. The SDK's event thread waits no
// longer than this for a free slot of the event queue.
#define WIFI_SDK_EVENT_WAIT_MS \
    (WIFI_CONNECT_ATTEMPTS * (WIFI_CONNECT_TIMEOUT_MS + WIFI_IPV6_READY_TIMEOUT_MS + WIFI_CONNECT_RETRY_PAUSE_MS))
// Sending to the main processor waits in steps of this long while the link stays up.
#define WIFI_LINK_SEND_STEP_MS 100u

// The SDK's statuses this service tells apart.
#define WIFI_SL_STATUS_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)
#define WIFI_SL_STATUS_AP_NOT_FOUND ((sl_status_t)0x10003)
#define WIFI_SL_STATUS_AUTH_FAILED ((sl_status_t)0x10008)
#define WIFI_SL_STATUS_AUTH_FAILED_4WAY ((sl_status_t)0x10028)

// Module-state codes: the high nibble of the state and the reason without its top bit.
#define WIFI_MODULE_STATE_ASSOCIATED 0x80u
#define WIFI_MODULE_STATE_NOT_ASSOCIATED 0x90u

typedef enum : uint8_t {
    WifiEventTypeRequestReceived = 0,
    WifiEventTypeScanFinished = 1,
    WifiEventTypeModuleStats = 2,
} WifiEventType;

typedef struct {
    WifiRequest request;
} WifiRequestReceivedEvent;

typedef struct {
    sl_status_t status;
} WifiScanFinishedEvent;

typedef struct {
    uint8_t state_code;
    uint8_t reason_code;
} WifiModuleStatsEvent;

// One element of the event queue (in memory only).
typedef struct {
    WifiEventType type;
    union {
        WifiRequestReceivedEvent request_received;
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
} WifiEvent;

typedef struct Wifi {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;  // WIFI_EVENT_QUEUE_SIZE WifiEvents
    VexoEventLoopTimer* info_timer;
    VexoPubSub* event_pubsub;  // the object of record "wifi"
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    Intercom* intercom;
    VexoSemaphore* tcpip_lock;            // hand-over from the stack thread
    VexoSemaphore* ipv6_ready_semaphore;  // the IPv6 address became usable
    struct netif netif;                   // the interface "WL"
    // The interface exists (wifi_net_tcpip_init added it). Without it, the service still
    // answers and frames that are not IPv6 still reach the main processor.
    bool netif_added;
    // Stack thread only: the bring-up in progress has made its link-local address, so
    // the states of slot 0 from now on are that address's.
    bool ipv6_address_made;
    uint32_t drop_count;                  // frames from channel 2 the radio refused
    uint32_t intercom_drop_count;         // frames for the main processor that were dropped
    uint32_t rx_invalid_count;            // received frames of an impossible length
    uint32_t ipv6_drop_count;             // received IPv6 frames with no interface for them
    uint32_t response_drop_count;         // responses dropped: link down or channel 1 not announced
    uint32_t event_drop_count;            // SDK events dropped: the queue stayed full
    bool link_down_logged;                // the link's failure has been logged
    WifiBackendState state;
    // Scans the network processor took whose answers are still owed. Usually 0 or 1; 2 when
    // a scan request was taken after the previous scan ended but before its completion was
    // handled here: each completion then answers one of them.
    uint8_t scan_in_progress;
} Wifi;

typedef sl_status_t (*WifiRequestHandler)(Wifi* wifi, const WifiRequest* request, WifiResponse* response);

// ---- The service (wifi.cpp)
Wifi* wifi_alloc(void);
sl_status_t wifi_init_driver(Wifi* wifi);
void wifi_set_state(Wifi* wifi, WifiBackendState state);
void wifi_send_response(Wifi* wifi, const WifiResponse* response);
void wifi_backend_info_callback(void* context);
void wifi_event_queue_callback(VexoEventLoopObject* object, void* context);
void wifi_request_received_event_handler(Wifi* wifi, const WifiRequestReceivedEvent* event);
void wifi_scan_finished_event_handler(Wifi* wifi, const WifiScanFinishedEvent* event);
void wifi_module_stats_event_handler(Wifi* wifi, const WifiModuleStatsEvent* event);
void wifi_intercom_rx_callback(const void* data, size_t size, void* context);
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);

sl_status_t wifi_init_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response);
extern const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax];

// ---- Encodings (wifi_codec.cpp)
WifiStatus wifi_decode_sl_status(sl_status_t status);
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
WifiSecurityMode wifi_decode_security_mode(uint8_t security);
// The network name of a request into the SDK's form: at most 32 bytes, up to the first
// zero byte of the 34-byte field.
void wifi_encode_ssid(const char ssid[WIFI_SSID_FIELD_SIZE], sl_wifi_ssid_t* out);
// The passphrase's length: its bytes before the first zero byte, 64 without one.
uint32_t wifi_passphrase_length(const char passphrase[WIFI_PASSPHRASE_FIELD_SIZE]);

// ---- Constant configuration (wifi_config.cpp)
extern const sl_wifi_device_configuration_t wifi_config_client;
extern const sl_wifi_advanced_client_configuration_t wifi_advanced_client_configuration;

// ---- Sending to the main processor (wifi_link.cpp), from any thread but the link's own

// The link to the main processor is up (its status is Ok).
bool wifi_link_is_up(Wifi* wifi);
// Sends all of `data` on `channel` in bounded steps while the link stays up, waiting for
// the channel's announcement and the transmit slot as long as it does. False when the
// link is down, or went down before all of it was handed over: the caller counts the
// drop; the link's failure is logged once for the whole service.
bool wifi_link_send(Wifi* wifi, IntercomChannel* channel, const void* data, size_t size);
// Adds one to a counter that several threads may count on.
void wifi_count(uint32_t* counter);

// ---- The frame bridge and the local interface (wifi_net.cpp), on "WifiSrv"
// The bridge works on `wifi` from now on, before the interface exists: the SDK's hooks
// and its receive path reach the service through it. Again with the same object: no
// change.
void wifi_net_attach(Wifi* wifi);
// Adds the interface "WL" with the station's MAC (a second time is a contract stop).
void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr);
// Without the interface these log that there is nothing to bring up or take down.
void wifi_net_tcpip_netif_up(Wifi* instance);
void wifi_net_tcpip_netif_down(Wifi* instance);
// Channel 2's receive callback (the link's receive thread).
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);

// Inside the bridge, for its tests.
typedef void (*WifiNetCallback)(void* context);
void wifi_net_tcpip_callback(WifiNetCallback callback, void* context);
void wifi_net_tcpip_unlock(void);
err_t wifi_net_tcpip_netif_init_callback(struct netif* netif);
err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p);
void wifi_net_tcpip_netif_status_callback(struct netif* netif);
void wifi_net_tcpip_input(const uint8_t* data, size_t data_len);
void wifi_net_intercom_input(const uint8_t* data, size_t data_len);
// The Wifi object the bridge works on (null before wifi_net_attach).
Wifi* wifi_net_get_instance(void);

#ifdef __cplusplus
}
#endif
