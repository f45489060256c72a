// Simulation-side access to the core's fault status registers (for fault tests).
#pragma once

#include <cstdint>

namespace sim::core {

void set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar);

}  // namespace sim::core
