// A command from a commissioner or controller, as it reaches the device after the secure
// channel: the first byte picks the cluster and command (one of those the device accepts,
// or one it does not), the second the endpoint, the rest are the command's fields in TLV.
// The command takes the real path: the path check, the cluster's server, its decoding and
// its callback, on the stack's thread. The fields are also read element by element.
//
// Runs on the simulated CPU, on a VexoThread; the first call starts the stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_invoke_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
