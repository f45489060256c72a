// The register bus behind the register-access layer: peripheral models claim address
// ranges and raise interrupt lines.
#pragma once

#include <cstdint>

namespace sim::bus {

class Device {
public:
    virtual ~Device() = default;
    // `size` is 1, 2 or 4 bytes; `address` lies in the claimed range.
    virtual uint32_t read(uint32_t address, unsigned size) = 0;
    virtual void write(uint32_t address, uint32_t value, unsigned size) = 0;
};

// `device` answers every access to [base, base + size).
void claim(uint32_t base, uint32_t size, Device* device);
// A peripheral raises interrupt line `line`: it becomes pending.
void raise_irq(uint32_t line);
// A poll of a status register: code that waits on it moves simulated time.
void poll_step();
// The same for a register whose value changes only at the model's events and through
// register accesses: a poll repeated with nothing happened since moves the clock to the
// next event at once (sim::cpu::poll). A model whose status follows the clock without an
// event uses poll_step().
void poll_step_until_event();

}  // namespace sim::bus
