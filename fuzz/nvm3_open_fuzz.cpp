// The libFuzzer target of the harness in nvm3_open_harness.h.
#include "fuzz_driver.h"
#include "nvm3_open_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::nvm3_open_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
