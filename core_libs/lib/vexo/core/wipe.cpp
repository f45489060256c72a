// The stores go through a volatile pointer, one byte at a time: the compiler must make
// every one of them, in order, and can neither merge them into a call it may drop nor
// drop them because the memory is not read again.
#include "core/wipe.h"

#include <stdint.h>

extern "C" {

void vexo_wipe(void* memory, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(memory);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // extern "C"
