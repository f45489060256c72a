// Inside the SDK, for tests: the Wi-Fi event callback the firmware registered for each
// group of events (whose callback hears the network processor's events now).
#pragma once

#include "sl_wifi.h"

namespace sim::sdk {

struct WifiCallback {
    sl_wifi_callback_function_t function = nullptr;
    void* arg = nullptr;
    bool operator==(const WifiCallback&) const = default;
};

// The callback registered for `group` and its argument (both null when none).
WifiCallback wifi_registered_callback(sl_wifi_event_group_t group);

}  // namespace sim::sdk
