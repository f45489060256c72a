// For models that derive something from the pins (sim/soc/gpio_model.h) and keep it.
#pragma once

#include <cstdint>

namespace sim::gpio {

// Counts the changes of the pins' state (a register write, an outside drive or release):
// what a model derives from the pins holds while it stays the same.
uint64_t generation();

}  // namespace sim::gpio
