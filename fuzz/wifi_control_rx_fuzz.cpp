// The libFuzzer target of the harness in wifi_control_rx_harness.h.
#include "wifi_control_rx_harness.h"
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::wifi_control_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
