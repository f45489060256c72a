// What the libFuzzer targets share: libFuzzer's driver runs on the simulated CPU, on a
// thread "Init" as the firmware's start creates it (with the core runtime set up and a
// second thread scrubbing the threads that end), and hands each input to a harness.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

using Feed = void (*)(const uint8_t* data, size_t size);

// Judges one input with `feed`. A broken property is a fatal stop, which ends the process
// before libFuzzer could save the input; the crash report saves it instead, as
// "crash-halt" under libFuzzer's -artifact_prefix (and any other end of the simulated CPU
// during an input, the watchdog's for one, as "crash-stop"); an input that takes longer
// than libFuzzer's -timeout is kept as "timeout-..." (input_judge.h).
int judge(const uint8_t* data, size_t size, Feed feed);

// Runs libFuzzer's driver with `test_one` (the target's LLVMFuzzerTestOneInput).
int run_driver(int argc, char** argv, int (*test_one)(const uint8_t* data, size_t size));

}  // namespace fuzz
