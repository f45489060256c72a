// The libFuzzer target of the harness in net_tap_frames_harness.h.
#include "fuzz_driver.h"
#include "net_tap_frames_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::net_tap_frames_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
