// The libFuzzer target of the harness in usart_echo_writes_harness.h.
#include "fuzz_driver.h"
#include "usart_echo_writes_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::usart_echo_writes_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
