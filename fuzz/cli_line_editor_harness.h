// The shell's input path fed with an arbitrary byte stream, as a terminal could type it:
// the key parser, the completion list, the line editor with its history, and the
// commands the lines name: those of the command table that can run here (see
// make_registry), and commands on their own threads, on the shell's thread, exclusive,
// and a nested shell. Each input gets a fresh shell on a fresh pipe and is typed ahead
// in one go, the shell's output read all along; the shell ends when the input is used
// up and the shell has fallen quiet, or when the input itself ends it. Everything it
// allocated must be back in the heap afterwards.
//
// Runs on the simulated CPU, on a VexoThread, with a thread scrubber running. The first
// call sets up the network stack's state without its thread; the network processor
// boots in a millisecond and scans in two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void cli_line_editor_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
