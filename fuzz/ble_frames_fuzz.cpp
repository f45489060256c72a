// The libFuzzer target of the harness in ble_frames_harness.h.
#include "ble_frames_harness.h"
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::ble_frames_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
