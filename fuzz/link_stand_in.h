// The link's stand-in of the fuzz harnesses: the channels and the receive buffer of a
// link that is up, on which the main processor has announced some channels, and a
// transmit side that takes every frame the chip sends at once and hands it to the
// harness to judge.
#pragma once

#include <initializer_list>

#include "core/kernel.h"
#include "intercom/intercom_i.h"

namespace fuzz {

using ChipSent = void (*)(const IntercomFrame& frame);

// Starts the stand-in's thread and returns once record "intercom" exists.
Intercom* link_stand_in_start(std::initializer_list<IntercomChannelId> announced, ChipSent sent);

// Waits, in simulated time, until the chip has sent no frame for `quiet_ms` (counted from
// the call or from its last frame since); stops the system with `failure` once `limit_ms`
// have passed. It wakes only where the quiet could end, not at every tick.
void link_stand_in_settle(uint32_t quiet_ms, uint32_t limit_ms, const char* failure);

// Waits for the chip's next frame (one sent since the last wait counts), at most `ticks`.
void link_stand_in_wait_frame(uint32_t ticks);

// Waits until `done()` holds, looking again at each frame the chip sends; false when
// `limit_ms` passed first.
template <typename Done>
bool link_stand_in_wait_for(Done done, uint32_t limit_ms) {
    const uint32_t start = vexo_get_tick();
    const uint32_t limit = vexo_ms_to_ticks(limit_ms);
    while (!done()) {
        const uint32_t waited = vexo_get_tick() - start;
        if (waited > limit) return false;
        link_stand_in_wait_frame(limit - waited + 1);
    }
    return true;
}

}  // namespace fuzz
