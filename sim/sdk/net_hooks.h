// Simulation side of the network layer: tests of it, in programs whose system supplies
// no station hooks of its own, put stand-ins in their place.
#pragma once

#include "sl_net.h"

namespace sim::sdk {

struct StationHooks {
    sl_status_t (*init)(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) = nullptr;
    sl_status_t (*deinit)(sl_net_interface_t interface) = nullptr;
};

// From now on the station interface calls these instead of the system's hooks; null
// gives the system's back. The hooks are copied.
void set_station_hooks(const StationHooks* hooks);

// From now on received data frames go to `hook` instead of the system's receive hook;
// null gives the system's back.
using ReceiveHook = sl_status_t (*)(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);
void set_receive_hook(ReceiveHook hook);

}  // namespace sim::sdk
