// The libFuzzer target of the harness in wifi_data_rx_harness.h.
#include "wifi_data_rx_harness.h"
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::wifi_data_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
