// The link's receive path fed with an arbitrary byte stream, as the main processor could
// send it after the start-up sync: every 1024 bytes are one frame, judged and dispatched
// as the receive thread does, until the first frame that ends the link. A trailing part
// of a frame is left waiting, as on the wire. Channel 4 leads to the real remote shell
// service (remote_shell_board.h), whose checks hold here too; the other channels to
// callbacks that read every byte they are given.
//
// Runs on the simulated CPU, on a VexoThread, with the record registry set up and a
// thread scrubber running.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// One input; every call starts from a link that is up with no channel announced.
void intercom_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
