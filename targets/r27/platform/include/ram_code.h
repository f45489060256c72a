// Code that runs from RAM on the chip: what runs while the flash cannot be read (the
// flash clock being switched) and the exception and interrupt entry points. The marked
// function goes into the section `.ramfunc`, which the chip's linker script places in
// RAM and the start-up code copies there from flash; it is never inlined into a caller
// that runs from flash. Everything such a function calls while the flash is away must
// carry the mark too (scripts/check_ram_code.py checks the chip's objects for it). On the
// host, code has no such placement and the mark is empty.
#pragma once

#if defined(__arm__) && !defined(__linux__)
#define VEXO_RAM_CODE __attribute__((section(".ramfunc"), noinline))
#else
#define VEXO_RAM_CODE
#endif
