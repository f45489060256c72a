// The peers' side file's reader fed with an arbitrary file, as the run command finds one
// beside the flash image: it accepts the file or refuses it with a reason, and never
// stops. A file it accepts is exactly the one its writer makes of what it read (one file
// for one content, so nothing of it goes unread), and reading that again gives the same.
// A broken rule is a fatal stop.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void peers_file_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
