// The libFuzzer target of the harness in factory_args_harness.h.
#include "factory_args_harness.h"
#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::factory_args_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
