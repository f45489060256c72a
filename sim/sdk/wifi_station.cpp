// The Wi-Fi driver's station calls: the advanced client settings, scans (of the type and
// for the name asked for) and the stored results of extended scans, connect and
// disconnect, the association's information and signal, and raw data frames. Each
// command goes through the driver to the network processor's station
// (sim/nwp/station.h); data frames go straight to the air, never waiting for a command.
#include <cstring>
#include <memory>
#include <string>

#include "sdk/driver.h"
#include "sdk/station.h"
#include "sl_wifi.h"

namespace nwp = sim::nwp;

namespace {

// True when the mask includes the client bit, whatever other bits it also has.
bool client_interface(sl_wifi_interface_t interface) { return (interface & SL_WIFI_CLIENT_INTERFACE) != 0; }

// Copies from.size() bytes, so `to` must have room for a whole Mac.
void copy_mac(const nwp::Mac& from, uint8_t* to) { std::memcpy(to, from.data(), from.size()); }

}  // namespace

extern "C" {

// The null check comes before the interface check, so a null configuration on a non-client
// interface reports SL_STATUS_NULL_POINTER. Only the missed-beacon count and the scan interval are
// forwarded.
sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                       const sl_wifi_advanced_client_configuration_t* configuration) {
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::AdvancedConfig;
    request.beacon_missed_count = configuration->beacon_missed_count;
    request.scan_interval_s = configuration->scan_interval;
    return sim::sdk::driver_request(request).status;
}

// The scan parameters are built on the heap and moved into the request. The status returned is the
// driver's answer to the scan command; it carries no results.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::Scan;
    auto scan = std::make_shared<nwp::ScanParameters>();
    scan->type = configuration->type;
    // A name of length 0 is the wildcard one: the scan looks for every network.
    if (optional_ssid != nullptr) {
        // A stated length larger than the name array is cut to the array's size, so the copy never
        // reads past `value`.
        const size_t length = optional_ssid->length < sizeof optional_ssid->value ? optional_ssid->length
                                                                                   : sizeof optional_ssid->value;
        scan->ssid.assign(reinterpret_cast<const char*>(optional_ssid->value), length);
    }
    request.scan = std::move(scan);
    return sim::sdk::driver_request(request).status;
}

// No command is sent. The driver's own scan database is read directly, which is why the driver
// must be up. Entries that pass every filter given are copied in database order, and the number
// written goes to result_count (0 when nothing matches).
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_parameters_t* parameters) {
    if (parameters == nullptr || parameters->scan_results == nullptr || parameters->result_count == nullptr) {
        return SL_STATUS_NULL_POINTER;
    }
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    if (!sim::sdk::driver_up()) return SL_STATUS_NOT_INITIALIZED;
    uint16_t count = 0;
    // The loop stops once array_length results are written, so later matches are neither copied
    // nor counted.
    for (size_t i = 0; i < sim::sdk::scan_database_size() && count < parameters->array_length; ++i) {
        const sim::sdk::StoredScanResult& stored = sim::sdk::scan_database_at(i);
        if (parameters->channel_filter != nullptr && *parameters->channel_filter != stored.channel) continue;
        if (parameters->security_mode_filter != nullptr && *parameters->security_mode_filter != stored.security) {
            continue;
        }
        // Keeps entries whose rssi is at or below the filter value and skips those above it.
        if (parameters->rssi_filter != nullptr && stored.rssi > *parameters->rssi_filter) continue;
        if (parameters->network_type_filter != nullptr && *parameters->network_type_filter != stored.network_type) {
            continue;
        }
        // The result is zeroed first, so fields not copied from the stored entry come out as 0.
        sl_wifi_extended_scan_result_t& out = parameters->scan_results[count++];
        out = {};
        out.rf_channel = stored.channel;
        out.security_mode = stored.security;
        out.rssi = stored.rssi;
        out.network_type = stored.network_type;
        // The ssid and bssid fields are copied whole at their fixed sizes, with no terminator
        // handling.
        std::memcpy(out.ssid, stored.ssid, sizeof out.ssid);
        std::memcpy(out.bssid, stored.bssid, sizeof out.bssid);
    }
    *parameters->result_count = count;
    return SL_STATUS_OK;
}

// Always reports OK.
sl_status_t sli_wifi_flush_scan_results_database(void) {
    sim::sdk::scan_database_flush();
    return SL_STATUS_OK;
}

// The name is clamped to its array size, and exactly 6 bssid bytes are copied. A key is looked up
// only for security other than open. A credential id with nothing stored leaves the passphrase
// empty, and the connect is sent without one. timeout_ms bounds the wait for the driver's answer.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
    if (access_point == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::Connect;
    const size_t length = access_point->ssid.length < sizeof access_point->ssid.value ? access_point->ssid.length
                                                                                          : sizeof access_point->ssid.value;
    auto connect = std::make_shared<nwp::ConnectParameters>();
    connect->ssid.assign(reinterpret_cast<const char*>(access_point->ssid.value), length);
    connect->security = static_cast<nwp::Security>(access_point->security);
    std::memcpy(connect->bssid.data(), access_point->bssid.octet, 6);
    if (access_point->security != SL_WIFI_OPEN) {
        const std::string* credential = sim::sdk::credential(access_point->credential_id);
        if (credential != nullptr) connect->passphrase = *credential;
    }
    request.connect = connect;
    // The request shares the same ConnectParameters object, so the wipe below clears the very
    // passphrase that was sent. The wipe runs only after the driver has answered.
    nwp::Response response = sim::sdk::driver_request_within(request, timeout_ms);
    // The driver keeps no copy of the key beyond the credential store.
    std::fill(connect->passphrase.begin(), connect->passphrase.end(), '\0');
    return response.status;
}

// Sent with no parameters once the interface check passes.
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::Disconnect;
    return sim::sdk::driver_request(request).status;
}

// A success that comes without wireless information becomes SL_STATUS_FAIL.
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    if (info == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request;
    request.command = nwp::Command::WirelessInfo;
    const nwp::Response response = sim::sdk::driver_request(request);
    if (response.status != SL_STATUS_OK) return response.status;
    if (response.wireless == nullptr) return SL_STATUS_FAIL;
    const nwp::WirelessInfo& wireless = *response.wireless;
    *info = {};
    info->wlan_state = 1;
    info->channel_number = wireless.channel;
    std::memcpy(info->ssid, wireless.ssid.data(),
                wireless.ssid.size() < sizeof info->ssid ? wireless.ssid.size() : sizeof info->ssid);
    copy_mac(wireless.mac, info->mac_address);
    info->sec_type = static_cast<uint8_t>(wireless.security);
    // The key is cut to the size of psk_pmk when it is longer.
    std::memcpy(info->psk_pmk, wireless.key.data(),
                wireless.key.size() < sizeof info->psk_pmk ? wireless.key.size()
                                                                     : sizeof info->psk_pmk);
    copy_mac(wireless.bssid, info->bssid);
    return SL_STATUS_OK;
}

// *rssi is written only when the status is OK; on failure it keeps whatever value it had.
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if (rssi == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::SignalStrength;
    const nwp::Response response = sim::sdk::driver_request(request);
    if (response.status == SL_STATUS_OK) *rssi = response.rssi;
    return response.status;
}

// The frame is handed straight to the model's send_frame, bypassing the driver's request path, and
// the model's status is returned. A data_length of 0 sends an empty frame.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    if (!client_interface(interface)) return SL_STATUS_NOT_SUPPORTED;
    if (!sim::sdk::driver_up()) return SL_STATUS_NOT_INITIALIZED;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return nwp::model().send_frame(nwp::Frame(bytes, bytes + data_length));
}

}  // extern "C"
