// Who carries a commissioner's PASE to the device: the simulation's commissioner on the
// air (air_commissioner.h), or a loopback peer on the test network (test_network.h).
#pragma once

#include <stdint.h>

#include "matter/core/error.h"

namespace matter_testing {

class AirCommissioner;

class PaseCarrier {
public:
    virtual ~PaseCarrier() = default;
    // Task only: one PASE attempt with `passcode`, carried until it ends (CHIP_NO_ERROR:
    // both ends hold the session), within `timeout_ms` of simulated time
    // (CHIP_ERROR_TIMEOUT when it ran out).
    virtual CHIP_ERROR RunPase(uint32_t passcode, uint32_t timeout_ms) = 0;
    // Task only: this end of the last session established goes.
    virtual void ReleasePase() = 0;
    // The commissioner on the air that carries it, which commissions on the air too (null:
    // a carrier of PASE only).
    virtual AirCommissioner* OnAir() { return nullptr; }
};

}  // namespace matter_testing
