// The firmware image's memory map, as the chip's linker lays it out: the heap section
// of 204,940 bytes right after the static data, 4 bytes past an 8-byte boundary.
// Like the rest of the non-PIE image it lies below 4 GiB.
asm(R"(
    .section .bss.firmware_heap,"aw",@nobits
    .balign 8
    .skip 4
    .globl __HeapBase
__HeapBase:
    .skip 204940
    .globl __HeapLimit
__HeapLimit:
    .skip 4
    .previous
)");
