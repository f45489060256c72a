// Inside the SDK: the network layer's credential store, which the station's connect
// reads by credential id.
#pragma once

#include <cstdint>
#include <string>

namespace sim::sdk {

// The credential stored under `id`, or null.
const std::string* credential(uint32_t id);

}  // namespace sim::sdk
