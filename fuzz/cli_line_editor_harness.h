// The shell's input path fed with an arbitrary byte stream, as a terminal could type it:
// the key parser, the completion list, the line editor with its history, and the
// commands the lines name: the built-in ones of the command table (all but "crash"),
// and commands on their own threads, on the shell's thread, exclusive, and a nested
// shell. Each input gets a fresh shell on a fresh pipe, which ends when the
// input is used up or when the input itself ends it; everything it allocated must be
// back in the heap afterwards.
//
// Runs on the simulated CPU, on a VexoThread, with a thread scrubber running.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void cli_line_editor_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
