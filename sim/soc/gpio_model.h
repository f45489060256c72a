// The pin controllers of the three pin domains (HP, ULP and the always-on UULP pins),
// their pad configuration and their pin interrupts, with the board around them.
//
// Registers (as the chip lays them out):
// - HP pins 0x46130000, ULP pins 0x2404C000: per pin 16 bytes, the configuration word
//   (bit 0 direction, 1 = input; bits 2-5 pad function) and the data word at +4 (bit 0:
//   written, the output latch; read, the level the pad receives). Interrupt slot i:
//   control at +0x1200 + 8i (bit 2 rising, bit 3 falling edge, bit 4 mask, bits 8-11 pin,
//   bits 12-13 port; the slot watches pin port * 16 + pin), status at +0x1204 + 8i
//   (bit 0 interrupt, bit 1 rose, bit 2 fell, each cleared by writing 1; writing bit 3
//   masks the slot, bit 4 unmasks it). A slot starts masked. HP slot i raises line
//   52 + i, every ULP slot raises line 18.
// - HP pads 0x46004000 (a word per pin), ULP pads 0x2404A000 (pins 0-3 bits 0-7 and pins
//   4-7 bits 8-15 of the first word, pins 8 and up bits 0-7 of the second, receive
//   enable bit per pin in the third): drive strength bits 0-1, receive enable bit 4, slew
//   rate bit 5, pull bits 6-7 (1 up, 2 down).
// - ULP pins routed to the SoC side 0x24041460 (a word per ULP pin, bits 0-2).
// - UULP pads 0x2404861C (a word per pin 0-4: function bits 0-2, receive enable bit 3,
//   output disable bit 4, output bit 5); UULP interrupts 0x12080000: +0x04 write 1 at
//   bit pin + 1 to enable the pin's interrupt, +0x08 write a status bit to clear it,
//   +0x0C status (bit pin + 1), +0x10 edges (rising bit pin, falling bit pin + 8),
//   +0x14 levels received (bit pin). They raise line 21 while a status bit is set.
// - Two fixed configuration words at 0x41300610 and 0x41300618, kept as written.
//
// Clock gates: the HP pin controller runs on EGPIO_CLK, the ULP pin controller on the ULP
// EGPIO_CLK_EN. While its gate is closed a controller does not respond: its registers
// read 0 and ignore writes and its edge detectors latch nothing, so it raises no
// interrupt. The pads, the ULP routing and the always-on UULP pins need no gate.
//
// The level of a pad: what the chip drives when its output is on, else what the outside
// drives, else its pull; the board pulls the button lines UULP 0 to 3 up, every other
// undriven pad without a pull lies low. The chip receives a pad's level only while the
// pad's receive enable is set (otherwise it reads 0), and edges are seen on what it
// receives.
//
// Calls from the simulated CPU (a test body, an event); an interrupt they raise is taken
// before they return, unless the CPU masks it.
#pragma once

#include <cstdint>

namespace sim::gpio {

enum class Domain : uint8_t { Hp = 0, Ulp = 1, Uulp = 2 };

constexpr uint8_t kHpPins = 80;
constexpr uint8_t kUlpPins = 16;
constexpr uint8_t kUulpPins = 5;

constexpr uint32_t kHpSlotLineFirst = 52;  // slot i raises line 52 + i
constexpr uint32_t kUlpLine = 18;
constexpr uint32_t kUulpLine = 21;

// The outside drives the pad to `level` (a button, a switch, a peer's wire).
void drive(Domain domain, uint8_t pin, bool level);
// The outside lets the pad go.
void release(Domain domain, uint8_t pin);

// The pad's level as the outside sees it.
bool level(Domain domain, uint8_t pin);
// The chip drives the pad (its output is on).
bool is_output(Domain domain, uint8_t pin);
// The pad's function number (0: the pin controller's own input and output).
uint8_t function(Domain domain, uint8_t pin);

enum class Pull : uint8_t { None = 0, Up = 1, Down = 2 };
struct Pad {
    bool receive;            // receive enable
    Pull pull;               // none on UULP pads
    bool fast;               // slew rate bit (HP and ULP)
    uint8_t drive_strength;  // bits 0-1 (HP and ULP)
};
Pad pad(Domain domain, uint8_t pin);

// The SoC-side routing of a ULP pin (bits 0-2 of its word).
uint8_t ulp_soc_mode(uint8_t pin);

}  // namespace sim::gpio
