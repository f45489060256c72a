// The quadrature encoder unit at 0x47060000, with the rotary knob on its phase inputs.
//
// Registers: control set +0x04 and control reset +0x08 (write 1s; both read the control
// word; bit 11 runs the velocity counter), counter initialisation +0x0C (bits 0-1 the
// encoding mode, 0 stops counting), position counter +0x18 (16 bits, writable),
// interrupt status +0x28, acknowledge +0x2C (write 1s to clear), mask +0x30 and unmask
// +0x34 (write 1s; both read the mask, every bit masked at reset), clock frequency +0x38,
// delta time +0x3C, velocity threshold +0x44, position match +0x4C; the other words are
// kept as written.
//
// Counting: each step of the knob moves the 16-bit position counter by one. Passing
// between 0xFFFF and 0 is a position counter reset (status bit 0); reaching the position
// match value is a position count match (bit 4). While the velocity counter runs, every
// window of delta time x (clock frequency + 1) cycles of the core clock ends with
// velocity computation done (bit 5), and with velocity below threshold (bit 3) when the
// window saw fewer steps than the threshold. Status bits latch whether masked or not;
// the unit raises line 49 while a latched bit is unmasked.
//
// The unit's clock gate is QEI_PCLK: while it is closed its registers read 0 and ignore
// writes, and it neither counts nor latches anything (so it raises nothing).
//
// The knob reaches the unit only while its pads route the phases: ULP pads 9 and 10 are
// inputs with receive enable on function 6, and the internal pads HP 73 and 74 inputs
// with receive enable on function 3.
//
// Calls from the simulated CPU (a test body, an event); an interrupt they raise is taken
// before they return, unless the CPU masks it.
#pragma once

#include <cstdint>

namespace sim::qei {

constexpr uint32_t kLine = 49;

// Turns the knob by `steps` (negative: backwards), one step after another, now.
void rotate(int32_t steps);
// Latches status bits as if the unit had seen those events (nothing while its gate is
// closed).
void latch(uint32_t status_bits);
// Sets the position counter (no event).
void set_position(uint16_t position);

uint16_t position();
uint32_t status();
uint32_t mask();
uint32_t control();
// The unit has its clock, the phases reach it and it counts.
bool counting();
// The length of one velocity window with the present registers.
uint64_t window_us();

}  // namespace sim::qei
