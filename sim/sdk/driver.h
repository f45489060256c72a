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
// request; the answer's status is SL_STATUS_NOT_INITIALIZED when the driver is down.
// Blocks the calling task until the answer arrives.
nwp::Response driver_request(const nwp::Request& request);

}  // namespace sim::sdk
