// The run command's Matter: the main processor's side of channel 8 (it initialises the
// chip's Matter service once the chip announces the channel, shows the On/Off state on
// the status light, and writes what the chip reports to the log), the factory's Matter
// records in the flash image, and a commissioner on the network's side that a person
// works with board actions and keys. The commissioner is a part of the simulation acting
// from its events, none of the device's threads: it commissions over the air as an outside
// controller does (PASE, then the interaction model on the PASE session, CASE on the new
// fabric, commissioning complete over CASE), and its commands go over CASE on the fabric
// it commissioned last; their results come back as notes. Its fabrics are kept in the
// peers' side file, so that in a later run on the same flash image it reaches the device
// by CASE again (a `matter commission` then, with no window open, says the device is
// already commissioned by it):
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
#include "board/peers_file.h"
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

    // Its fabrics are kept in `file` from now on; the newest one it holds is the one its
    // commands go to. On the simulated CPU, before the first command; `file` outlives it.
    void keep_fabrics(PeersFile& file);
    void add_actions(BoardActions& actions);
    static void add_keys(EscapeKeys& keys);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace sim::board
