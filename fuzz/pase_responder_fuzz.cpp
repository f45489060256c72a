// The libFuzzer target of the harness in pase_responder_harness.h.
#include "fuzz_driver.h"
#include "pase_responder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::pase_responder_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
