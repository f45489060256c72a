// The link's stand-in of the fuzz harnesses: the channels and the receive buffer of a
// link that is up, on which the main processor has announced some channels, and a
// transmit side that takes every frame the chip sends at once and hands it to the
// harness to judge.
#pragma once

#include <initializer_list>

#include "intercom/intercom_i.h"

namespace fuzz {

using ChipSent = void (*)(const IntercomFrame& frame);

// Starts the stand-in's thread and returns once record "intercom" exists.
Intercom* link_stand_in_start(std::initializer_list<IntercomChannelId> announced, ChipSent sent);

}  // namespace fuzz
