// The Wi-Fi service: start-up, requests from channel 1, the network processor's scan and
// module-state events, the association state and the backend-information push.
//
// Everything runs on the service thread "WifiSrv" but the two producers of the event
// queue: the link's receive thread (requests) and the SDK's event thread (scan and
// module-state events), which only copy an event into the queue. The SDK's event thread
// also carries received frames and BLE's events, so it waits for room in the queue only
// as long as one request can hold the service, and then drops the event.
#include "wifi/wifi.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/wipe.h"
#include "network/network.h"
#include "wifi/wifi_i.h"
#include "wifi_callbacks/wifi_callbacks.h"

namespace {

// Widens a status for the %lX formats used in the logs.
unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

// The stored results of one scan answer, taken from the heap for the answer's time.
struct WifiScanResults {
    // Held on the heap for the length of one answer instead of on the service thread's stack.
    sl_wifi_extended_scan_result_t entries[WIFI_SCAN_RESULTS_MAX];
};

// Requests from the link wait for room without limit; any result but success fails the check.
void put_request(Wifi* wifi, const WifiEvent* event) {
    vexo_check(vexo_message_queue_put(wifi->event_queue, event, VexoWaitForever) == VexoStatusOk);
}

// SDK events wait at most WIFI_SDK_EVENT_WAIT_MS. A timeout counts and logs a drop, and any other
// failure fails the check.
void put_sdk_event(Wifi* wifi, const WifiEvent* event) {
    const VexoStatus status = vexo_message_queue_put(wifi->event_queue, event, WIFI_SDK_EVENT_WAIT_MS);
    if (status == VexoStatusOk) return;
    vexo_check(status == VexoStatusErrorTimeout);
    wifi_count(&wifi->event_drop_count);
    const char* what = event->type == WifiEventTypeScanFinished ? "scan" : "module state";
    vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG,
                          "Dropped %s event from the network processor (%lu total): the event queue stayed full", what,
                          static_cast<unsigned long>(wifi->event_drop_count));
}

// Takes every type past the table or with a null slot, and its NOT_SUPPORTED becomes the answer's
// status.
sl_status_t wifi_unsupported_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
    (void)wifi;
    (void)response;
    vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Unsupported request type: %u",
                          static_cast<unsigned>(request->type));
    return SL_STATUS_NOT_SUPPORTED;
}

// The push runs later from the loop, not inside the handler that asked for it.
void wifi_pend_backend_info(Wifi* wifi) {
    vexo_event_loop_pend_callback(wifi->event_loop, wifi_backend_info_callback, wifi);
}

}  // namespace

extern "C" {

// Four handlers, then three null slots; a request of a null-slot type is answered NOT_SUPPORTED.
const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
    nullptr,
    nullptr,
    nullptr,
};

// ---- Start-up

sl_status_t wifi_init_driver(Wifi* wifi) {
    // Each step returns the first failing status, and the TCP/IP set-up at the end runs only when
    // all of them succeeded.
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if (status != SL_STATUS_OK) return status;
    // The event callbacks first: when a later step fails the station still works, and a
    // scan it takes must still be answered and association changes still be pushed.
    status = wifi_callbacks_register(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, wifi);
    if (status != SL_STATUS_OK) return status;
    status = wifi_callbacks_register(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, wifi);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE,
                                                       &wifi_advanced_client_configuration);
    if (status != SL_STATUS_OK) return status;
    sl_mac_address_t mac;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(wifi, &mac);
    return SL_STATUS_OK;
}

Wifi* wifi_alloc(void) {
    // The loop exists before the queue subscription and the timer that need it, and the net attach
    // comes before anything in the SDK can call back.
    Wifi* wifi = vexo_alloc<Wifi>();
    wifi->event_loop = vexo_event_loop_alloc();
    wifi->event_queue = vexo_message_queue_alloc(WIFI_EVENT_QUEUE_SIZE, sizeof(WifiEvent));
    wifi->event_pubsub = vexo_pubsub_alloc();
    wifi->info_timer = vexo_event_loop_timer_alloc(wifi->event_loop, wifi_backend_info_callback,
                                                   VexoEventLoopTimerTypePeriodic, wifi);
    wifi->tcpip_lock = vexo_semaphore_alloc(1, 0);
    wifi->ipv6_ready_semaphore = vexo_semaphore_alloc(1, 0);
    wifi->state = WifiBackendStateDisconnected;
    wifi_net_attach(wifi);  // before any hook of the SDK can run

    (void)vexo_record_open(RECORD_NETWORK);  // the stack thread runs; never closed

    // The loop drains the queue whenever an event is put in, and the subscription is in place
    // before channel 1 opens and requests start arriving.
    vexo_event_loop_subscribe_message_queue(wifi->event_loop, wifi->event_queue, VexoEventLoopEventIn,
                                            wifi_event_queue_callback, wifi);

    // The control channel's callback turns requests into queue events; the data channel goes to
    // the network layer's receive callback.
    wifi->intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    wifi->intercom_ch_control =
        intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, wifi);
    wifi->intercom_ch_data =
        intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, wifi);

    // A failed driver start is only logged: the record is still created and the loop still runs,
    // so requests are still answered, with their own errors.
    const sl_status_t status = wifi_init_driver(wifi);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to initialise Wifi: %lX", status_arg(status));
    }
    vexo_record_create(RECORD_WIFI, wifi->event_pubsub);
    return wifi;
}

int32_t wifi_srv(void* context) {
    (void)context;
    Wifi* wifi = wifi_alloc();
    vexo_event_loop_run(wifi->event_loop);
    // Reached only if the loop stops, which is fatal.
    vexo_crash("Wifi event loop stopped");
}

// ---- State and sending

void wifi_set_state(Wifi* wifi, WifiBackendState state) {
    // Publishes only on a real change, so each subscriber sees each transition once.
    if (wifi->state == state) return;
    wifi->state = state;
    vexo_pubsub_publish(wifi->event_pubsub, &wifi->state);
}

void wifi_send_response(Wifi* wifi, const WifiResponse* response) {
    // The announcement arrives on the link's receive thread, which may itself be waiting
    // for room in the event queue behind this very answer: waiting for it could last for
    // ever. (A link that is down is logged once, in the send.)
    if (wifi_link_is_up(wifi) && !intercom_channel_is_announced(wifi->intercom_ch_control)) {
        // Both drop paths add to response_drop_count.
        ++wifi->response_drop_count;
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Response of type %u dropped: channel 1 not announced",
                              static_cast<unsigned>(response->type));
        return;
    }
    // A failed send, including a down link, is counted here and logged inside the send.
    if (!wifi_link_send(wifi, wifi->intercom_ch_control, response, sizeof(WifiResponse))) {
        ++wifi->response_drop_count;
    }
}

// Runs from the periodic timer and from pended callbacks. When not connected, it sends only the
// state with an Ok status and reads nothing from the SDK.
void wifi_backend_info_callback(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeBackendInfo;
    response.backend_info.state = wifi->state;
    if (wifi->state != WifiBackendStateConnected) {
        response.status = WifiStatusOk;
        wifi_send_response(wifi, &response);
        return;
    }
    // The record also holds the network's key material: only the BSSID and the channel
    // leave it, and it is wiped before it goes.
    sl_si91x_rsp_wireless_info_t info;
    memset(&info, 0, sizeof(info));
    const sl_status_t info_status = sl_wifi_get_wireless_info(&info);
    if (info_status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to get wireless info: %lX",
                              status_arg(info_status));
    }
    int32_t rssi = 0;
    const sl_status_t rssi_status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
    if (rssi_status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to get RSSI: %lX", status_arg(rssi_status));
    }
    // BSSID, channel and RSSI are filled only when both reads succeeded; otherwise they stay zero.
    if (info_status == SL_STATUS_OK && rssi_status == SL_STATUS_OK) {
        memcpy(response.backend_info.bssid, info.bssid, sizeof(response.backend_info.bssid));
        response.backend_info.channel = info.channel_number;
        response.backend_info.rssi = rssi;
    }
    vexo_wipe(&info, sizeof(info));
    // A push is a success only when both reads were.
    response.status = wifi_decode_sl_status(info_status != SL_STATUS_OK ? info_status : rssi_status);
    wifi_send_response(wifi, &response);
}

// ---- Events

void wifi_event_queue_callback(VexoEventLoopObject* object, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    // Only the event queue is subscribed to this callback.
    vexo_check(object == reinterpret_cast<VexoEventLoopObject*>(wifi->event_queue));
    WifiEvent event;
    // Drains every queued event without waiting, so one wake-up handles a whole burst.
    while (vexo_message_queue_get(wifi->event_queue, &event, 0) == VexoStatusOk) {
        switch (event.type) {
            case WifiEventTypeRequestReceived:
                wifi_request_received_event_handler(wifi, &event.request_received);
                break;
            case WifiEventTypeScanFinished:
                wifi_scan_finished_event_handler(wifi, &event.scan_finished);
                break;
            case WifiEventTypeModuleStats:
                wifi_module_stats_event_handler(wifi, &event.module_stats);
                break;
            default:
                // Only these three types are ever put into the queue.
                vexo_crash("Invalid WifiEventType");
        }
        vexo_wipe(&event, sizeof(event));  // a Connect request carries the passphrase
    }
}

void wifi_intercom_rx_callback(const void* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    // The payload must be exactly one WifiRequest; any other size is dropped without an answer.
    if (size != sizeof(WifiRequest)) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped request of %u bytes, expected %u",
                              static_cast<unsigned>(size), static_cast<unsigned>(sizeof(WifiRequest)));
        return;
    }
    WifiEvent event;
    memset(&event, 0, sizeof(event));
    event.type = WifiEventTypeRequestReceived;
    memcpy(&event.request_received.request, data, sizeof(WifiRequest));
    put_request(wifi, &event);
    // The stack copy is wiped once it is in the queue, because a Connect request carries the
    // passphrase.
    vexo_wipe(&event, sizeof(event));
}

void wifi_request_received_event_handler(Wifi* wifi, const WifiRequestReceivedEvent* event) {
    const WifiRequest* request = &event->request;
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    // A type past the table is not looked up: type 200, for example, goes straight to the
    // unsupported handler.
    WifiRequestHandler handler = request->type < WifiRequestTypeMax ? wifi_request_handlers[request->type] : nullptr;
    if (handler == nullptr) handler = wifi_unsupported_request_handler;
    const sl_status_t status = handler(wifi, request, &response);
    // A started scan returns IN_PROGRESS. Its answer comes from the scan-finished handler, so
    // nothing is sent now.
    if (status == SL_STATUS_IN_PROGRESS) return;  // answered by a later event
    // Type and status are set after the handler runs, so they always match the request and the
    // handler's result.
    response.type = request->type;
    response.status = wifi_decode_sl_status(status);
    wifi_send_response(wifi, &response);
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    // The fail bit is split off so that a failed scan still counts as a scan completion and gets
    // answered.
    const bool failed = (event & SL_WIFI_EVENT_FAIL_INDICATION) != 0;
    // Any event but a scan result, with or without the fail bit, is acknowledged and ignored.
    if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_SCAN_RESULT_EVENT) return SL_STATUS_OK;
    WifiEvent queued;
    memset(&queued, 0, sizeof(queued));
    queued.type = WifiEventTypeScanFinished;
    if (failed) {
        // The status is the event's first word, when the event has one.
        sl_status_t status = SL_STATUS_FAIL;
        // A payload shorter than one status word leaves SL_STATUS_FAIL.
        if (data != nullptr && data_length >= sizeof(status)) memcpy(&status, data, sizeof(status));
        queued.scan_finished.status = status;
    }
    put_sdk_event(wifi, &queued);
    return failed ? 1 : SL_STATUS_OK;
}

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    // A failed stats event is not queued.
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) return 1;
    if (event != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_OK;
    // The payload must reach up to and including reason_code's byte before anything is read.
    const size_t needed = offsetof(sl_wifi_module_state_stats_response_t, reason_code) + 1;
    if (data == nullptr || data_length < needed) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped module state event of %lu bytes",
                              static_cast<unsigned long>(data_length));
        return SL_STATUS_OK;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    WifiEvent queued;
    memset(&queued, 0, sizeof(queued));
    queued.type = WifiEventTypeModuleStats;
    // Reads single bytes at the struct's offsets from the raw payload, so the payload need not be
    // aligned for the struct.
    queued.module_stats.state_code = bytes[offsetof(sl_wifi_module_state_stats_response_t, state_code)];
    queued.module_stats.reason_code = bytes[offsetof(sl_wifi_module_state_stats_response_t, reason_code)];
    put_sdk_event(wifi, &queued);
    return SL_STATUS_OK;
}

void wifi_scan_finished_event_handler(Wifi* wifi, const WifiScanFinishedEvent* event) {
    // A completion with no counted scan is logged and not answered.
    if (wifi->scan_in_progress == 0) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "BUG: Unexpected scan response from NWP");
        return;
    }
    --wifi->scan_in_progress;
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeScan;
    response.status = wifi_decode_sl_status(event->status);
    // A failed scan is answered with an empty result list.
    if (response.status != WifiStatusOk) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Scan finished with error: 0x%lX",
                              status_arg(event->status));
        wifi_send_response(wifi, &response);
        return;
    }
    WifiScanResults* stored = vexo_alloc<WifiScanResults>();
    sl_wifi_extended_scan_result_t* results = stored->entries;
    uint16_t count = 0;
    sl_wifi_extended_scan_parameters_t parameters;
    memset(&parameters, 0, sizeof(parameters));
    parameters.scan_results = results;
    parameters.array_length = WIFI_SCAN_RESULTS_MAX;
    parameters.result_count = &count;
    const sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if (status == SL_STATUS_OK) {
        // Clamps the count to the array's capacity before it indexes the response.
        if (count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
        for (uint16_t i = 0; i < count; ++i) {
            WifiScanResult* entry = &response.scan.scan_results[i];
            strncpy(entry->ssid, reinterpret_cast<const char*>(results[i].ssid), WIFI_SSID_FIELD_SIZE);
            entry->security_mode = wifi_decode_security_mode(results[i].security_mode);
            entry->rssi = results[i].rssi;
        }
    } else {
        count = 0;
    }
    // The final status is the fetch's, replacing the scan's Ok.
    response.status = wifi_decode_sl_status(status);
    response.scan.count = static_cast<uint8_t>(count);
    // The stored results are flushed on both paths, whether or not the fetch succeeded.
    sli_wifi_flush_scan_results_database();
    free(stored);
    wifi_send_response(wifi, &response);
}

void wifi_module_stats_event_handler(Wifi* wifi, const WifiModuleStatsEvent* event) {
    // The high nibble is the state and the low seven bits the reason: state_code 0x8A gives 0x80,
    // and reason_code 0x83 gives 0x03.
    const uint8_t state = event->state_code & 0xF0u;
    const uint8_t reason = event->reason_code & 0x7Fu;
    // Association takes a reconnecting station back to Connected with its netif up; from Connected
    // only the push timer is restarted.
    if (state == WIFI_MODULE_STATE_ASSOCIATED) {
        if (wifi->state == WifiBackendStateReconnecting) {
            wifi_net_tcpip_netif_up(wifi);
            wifi_set_state(wifi, WifiBackendStateConnected);
        } else if (wifi->state == WifiBackendStateDisconnected) {
            vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Association while disconnected");
        }
        // The periodic push is restarted and one push is also pended now, so the main processor
        // hears at once.
        vexo_event_loop_timer_start(wifi->info_timer, WIFI_INFO_PERIOD_MS);
        wifi_pend_backend_info(wifi);
        return;
    }
    // Any state other than associated or not associated is only traced.
    if (state != WIFI_MODULE_STATE_NOT_ASSOCIATED) {
        vexo_log_print_format(VexoLogLevelTrace, WIFI_TAG, "Module state: 0x%hhX, reason: 0x%hhX", state, reason);
        return;
    }
    // Reasons are grouped as their logs describe. Only from Connected do 1 and 16 move to
    // Reconnecting with the netif down; 2, 8 and 3 end a Reconnecting state at Disconnected.
    switch (reason) {
        case 1:
        case 16:
            if (wifi->state == WifiBackendStateConnected) {
                wifi_set_state(wifi, WifiBackendStateReconnecting);
                wifi_net_tcpip_netif_down(wifi);
            }
            vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "No response from AP, current state: %d",
                                  static_cast<int>(wifi->state));
            break;
        case 2:
        case 8:
            if (wifi->state == WifiBackendStateReconnecting) {
                vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "AP credentials were changed, disconnecting");
                wifi_set_state(wifi, WifiBackendStateDisconnected);
            } else {
                vexo_log_print_format(VexoLogLevelTrace, WIFI_TAG, "Authentication error");
            }
            break;
        case 3:
            if (wifi->state == WifiBackendStateReconnecting) wifi_set_state(wifi, WifiBackendStateDisconnected);
            vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "AP not found, current state: %d",
                                  static_cast<int>(wifi->state));
            break;
        case 6:
            if (wifi->state != WifiBackendStateDisconnected) {
                vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Deassociation by user request while disconnected");
            }
            break;
        default:
            vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "BUG: Unhandled reason code 0x%hhX, please report",
                                  reason);
            break;
    }
    // Every not-associated event stops the periodic push and pends one push that carries the
    // current state.
    vexo_event_loop_timer_stop(wifi->info_timer);
    wifi_pend_backend_info(wifi);
}

// ---- Requests

sl_status_t wifi_init_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
    (void)wifi;
    (void)request;
    vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "Init");
    sl_mac_address_t mac;
    const sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to get MAC address: %lX", status_arg(status));
        return status;
    }
    // The answer carries the MAC; on a failure it returns before this, and hw_address stays zero.
    memcpy(response->hw_address, mac.octet, sizeof(response->hw_address));
    return status;
}

sl_status_t wifi_scan_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
    (void)request;
    (void)response;
    vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    // The extended type matches the extended results that the scan-finished handler fetches later.
    const sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    if (status == SL_STATUS_IN_PROGRESS) {
        // Counted, not flagged: the previous scan may have ended with its completion still
        // queued behind this request, and both are owed an answer.
        if (wifi->scan_in_progress < UINT8_MAX) ++wifi->scan_in_progress;
        return status;
    }
    vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to initiate scan: %lX", status_arg(status));
    return status;
}

sl_status_t wifi_connect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
    (void)response;
    vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "Connect");
    const WifiCredentials* credentials = &request->connect_request.credentials;
    // The wire value is range-checked before the cast: anything above Unsupported is refused,
    // while Unsupported itself passes.
    if (credentials->security_mode > WifiSecurityModeUnsupported) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Invalid WifiSecurityMode value");
        return SL_STATUS_INVALID_PARAMETER;
    }
    const WifiSecurityMode mode = static_cast<WifiSecurityMode>(credentials->security_mode);

    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    wifi_encode_ssid(credentials->ssid, &profile.config.ssid);
    profile.config.security = wifi_encode_security_mode(mode);
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to set Wifi profile: %lX", status_arg(status));
        return status;
    }
    // An open network sets no passphrase.
    if (mode != WifiSecurityModeOpen) {
        status = sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                       credentials->passphrase, wifi_passphrase_length(credentials->passphrase));
        if (status != SL_STATUS_OK) {
            vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to set Wifi passphrase: %lX",
                                  status_arg(status));
            return status;
        }
    }
    // Up to WIFI_CONNECT_ATTEMPTS tries, with a pause after each failure, the last one included;
    // the service thread handles no other event meanwhile.
    for (uint32_t attempt = 0; attempt < WIFI_CONNECT_ATTEMPTS; ++attempt) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0);
        if (status == SL_STATUS_OK) break;
        vexo_delay_ms(WIFI_CONNECT_RETRY_PAUSE_MS);
    }
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to bring Wifi interface UP: %lX",
                              status_arg(status));
        return status;
    }
    // The state changes only once the interface is up, and the change is published.
    wifi_set_state(wifi, WifiBackendStateConnected);
    return SL_STATUS_OK;
}

sl_status_t wifi_disconnect_request_handler(Wifi* wifi, const WifiRequest* request, WifiResponse* response) {
    (void)request;
    (void)response;
    vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "Disconnect");
    const sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE);
    if (status != SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelError, WIFI_TAG, "Failed to bring Wifi interface DOWN: %lX",
                              status_arg(status));
        return status;
    }
    // The state changes only after the interface went down successfully; a failure leaves it as it
    // was.
    wifi_set_state(wifi, WifiBackendStateDisconnected);
    return status;
}

}  // extern "C"
