// The storage test shell's self-test: a data object written, read back and deleted, then
// a counter written and incremented twice.
#include <stdio.h>
#include <string.h>

#include "nvm_test/nvm_test_i.h"

namespace {

const char kHello[] = "Hello World";  // written with its terminating zero: 12 bytes
constexpr uint32_t kCounterStart = 5;
constexpr unsigned kDataKey = NVM_TEST_DATA_KEY;
constexpr unsigned kCounterKey = NVM_TEST_COUNTER_KEY;

// Writes, reads back and compares the 12 bytes, then deletes the key whatever happened before, and
// checks that a read fails after the delete.
void data_object(Nvm* nvm) {
    uint8_t back[sizeof kHello] = {};
    if (!nvm_write(nvm, kDataKey, kHello, sizeof kHello)) {
        printf("Failed to write data to key 0x%X\r\n", kDataKey);
    } else if (!nvm_read(nvm, kDataKey, back, sizeof back)) {
        printf("Failed to read data from key 0x%X\r\n", kDataKey);
    } else if (memcmp(back, kHello, sizeof kHello) != 0) {
        printf("Data mismatch at key 0x%X", kDataKey);
    } else {
        printf("Write/read key 0x%X OK\r\n", kDataKey);
    }
    // The delete is attempted even after a failed write. That is why a full store reports both the
    // write failure and the delete failure.
    if (!nvm_delete(nvm, kDataKey)) {
        printf("Failed to delete key 0x%X\r\n", kDataKey);
    } else if (nvm_read(nvm, kDataKey, back, sizeof back)) {
        puts("Data read from key 1 after delete\r");
    } else {
        printf("Delete key 0x%X OK\r\n", kDataKey);
    }
}

// Reads the counter and compares it with `expected`; false (with the message) otherwise.
bool counter_is(Nvm* nvm, uint32_t expected) {
    uint32_t value = 0;
    if (!nvm_read_counter(nvm, kCounterKey, &value)) {
        printf("Failed to read counter 0x%X\r\n", kCounterKey);
        return false;
    }
    if (value != expected) {
        printf("Counter 0x%X: %lu != %lu\r\n", kCounterKey, static_cast<unsigned long>(value),
               static_cast<unsigned long>(expected));
        return false;
    }
    return true;
}

// Writes the counter as 5 and checks it, then increments it twice, checking for 6 and then 7. It
// stops at the first failed step, so "OK" only follows all five steps.
void counter(Nvm* nvm) {
    if (!nvm_write_counter(nvm, kCounterKey, kCounterStart)) {
        printf("Failed to write counter 0x%X\r\n", kCounterKey);
        return;
    }
    if (!counter_is(nvm, kCounterStart)) return;
    // This runs two passes, with expected values 6 and 7, leaving the counter at 7.
    for (uint32_t expected = kCounterStart + 1; expected <= kCounterStart + 2; ++expected) {
        if (!nvm_increment_counter(nvm, kCounterKey, nullptr)) {
            printf("Failed to increment counter 0x%X\r\n", kCounterKey);
            return;
        }
        if (!counter_is(nvm, expected)) return;
    }
    printf("Counter 0x%X OK\r\n", kCounterKey);
}

}  // namespace

// The counter part runs even when the data part failed. Each part prints its own report.
extern "C" void nvm_test_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    Nvm* nvm = static_cast<NvmTestApp*>(context)->nvm;
    data_object(nvm);
    counter(nvm);
}
