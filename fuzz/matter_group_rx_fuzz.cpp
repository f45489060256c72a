// The libFuzzer target of the harness in matter_group_rx_harness.h.
#include "fuzz_driver.h"
#include "matter_group_rx_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::matter_group_rx_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
