// The libFuzzer target of the harness in tls_crypto_rx_harness.h.
#include "fuzz_driver.h"
#include "tls_crypto_rx_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::judge(data, size, fuzz::tls_crypto_rx_feed);
}

int main(int argc, char** argv) { return fuzz::run_driver(argc, argv, LLVMFuzzerTestOneInput); }
