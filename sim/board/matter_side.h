// The run command's Matter: the main processor's side of channel 8 (it initialises the
// chip's Matter service once the chip announces the channel, shows the On/Off state on
// the status light, and writes what the chip reports to the log), the factory's Matter
// records in the flash image, and a commissioner on the network's side that a person
// works with board actions and keys. The commissioner is a part of the simulation acting
// from its events, none of the device's threads: its PASE runs over the air with the
// simulation's commissioner, and the steps after it (the Matter stand-in's test driver)
// go to the Matter thread as work items, their results coming back as notes:
//
//   matter window            the main processor asks for a commissioning window; the
//                            chip answers with its pairing codes (logged)
//   matter commission [CODE] a commissioner commissions the device with the setup code
//                            (the manual code last reported when none is given)
//   matter on|off|toggle     a controller on the new fabric switches the light
//   matter identify SECONDS  a controller asks the light to identify itself
//   matter remove            the commissioner's fabric is removed again
//
// Escape keys: w window, c commission, m toggle from the Matter side, i identify 5 s.
//
// With an outside main processor on the link, channel 8 is the outside program's: the
// window is its to open (`matter window` says so) and the pairing codes go to it, so
// `matter commission` needs its CODE; the commissioner's actions wait for the chip's
// Matter service to be up.
#pragma once

#include <functional>
#include <string>

#include "board/board_controls.h"
#include "board/escape_keys.h"
#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"

namespace sim::board {

// Appends the factory's Matter records to the key storage in the flash image unless it
// holds them. Before the firmware runs.
void provision_matter_records();

class MatterSide {
public:
    // `note` writes one line to the device's log (with the simulated time). `peer` and
    // `light`: the built-in main processor's, both null when an outside one is on the
    // link.
    MatterSide(sim::mainproc::MainProcessor* peer, sim::mainproc::LightInputPeer* light,
               std::function<void(const std::string&)> note);
    // Each frame from the chip (in the link model's event).
    void poll();

    void add_actions(BoardActions& actions);
    static void add_keys(EscapeKeys& keys);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace sim::board
