// The factory commands' argument texts: the input's first byte picks the key storage
// command "crypto" or a sub-command of the storage test shell ("read", "write", "del"),
// the rest (up to its first zero byte, at most a shell line) is the argument text, as the
// shell hands it over. The commands run for real on the network processor's key storage
// and the object store; what they print is checked: every "crypto" run but the usage
// listing ends with its result line, and nothing is left allocated.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void factory_args_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
