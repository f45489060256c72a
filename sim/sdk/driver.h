// Inside the SDK: the driver that carries requests to the network processor model and
// its events back, shared by the SDK's call families.
#pragma once

#include <cstdint>

#include "nwp/nwp.h"

namespace sim::sdk {

// The driver runs (booted by sl_wifi_init, not yet shut down).
bool driver_up();
// Counts the boots of the driver; tells one run of it from the next.
uint32_t driver_generation();
// One request to the network processor and its answer, serialised with every other
// request; the answer's status is SL_STATUS_NOT_INITIALIZED at once while the driver is
// down, its boot included (sl_wifi_init runs it only once the boot is done). Otherwise it
// blocks the calling task until the answer arrives.
nwp::Response driver_request(const nwp::Request& request);
// The same with a time limit: when no answer came within `timeout_ms`, the request is
// withdrawn and the status is SL_STATUS_TIMEOUT.
nwp::Response driver_request_within(const nwp::Request& request, uint32_t timeout_ms);
// The same as driver_request() for a caller that only reads the answer: `read` sees it
// where it waits, with the request's lock still held, and the answer's status is
// returned (SL_STATUS_NOT_INITIALIZED, without a call of `read`, when the driver is down).
using ResponseReader = void (*)(const nwp::Response& response, void* context);
uint32_t driver_request_read(const nwp::Request& request, ResponseReader read, void* context);

// The stored results of extended scans, filled as their scan-result events arrive
// (before the event's callback runs), read and flushed by the station calls. An active
// scan's networks are not stored.
struct StoredScanResult {
    uint8_t channel;
    uint8_t security;
    uint8_t rssi;
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
};
void scan_database_store(const uint8_t* data, uint32_t length);
size_t scan_database_size();
const StoredScanResult& scan_database_at(size_t index);
void scan_database_flush();

}  // namespace sim::sdk
