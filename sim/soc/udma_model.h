// The micro-DMA controller (32 channels) with its descriptor table in firmware memory,
// its completion interrupt (line 33) and the request lines of the peripherals.
//
// Registers at 0x44030000 (aligned 32-bit accesses):
//   +0x000 status (read): bit 0 master enable, bits 16-20 the channel count - 1
//   +0x004 configuration (write): bit 0 master enable
//   +0x008 control base pointer: the descriptor table (bits 10-31; 1024-byte aligned)
//   +0x00C alternate control base pointer (read): the base + 0x200
//   +0x010 wait-on-request status (read): 0
//   set/clear pairs, one bit per channel, reading the set register gives the mask:
//   +0x018/+0x01C use-burst, +0x020/+0x024 request mask, +0x028/+0x02C channel enable,
//   +0x030/+0x034 primary/alternate, +0x038/+0x03C priority
//   +0x04C bus error clear (read: 0)
//   +0x050 configuration control (kept as written)
//   +0x054 skip-descriptor-fetch, one bit per channel (kept as written)
//   +0x058 done status, one bit per channel; writing 1 clears a bit
// and outside the block, kept as written: the word at 0x46008058 and the peripheral
// request register at 0x4611000C (one bit per channel: the channel serves its
// peripheral's requests).
//
// Descriptors (16 bytes; channel c's primary one at base + 16c): the source end
// address, the destination end address, the control word (bits 0-2 cycle type, 4-13
// items - 1, 24-25 source width, 26-27 source increment, 28-29 destination width,
// 30-31 destination increment; increment 3 = none) and an unused word. The address of
// the next item is the end address minus the remaining items - 1 shifted by the
// increment.
//
// A channel moves one item each time its peripheral requests, while the master enable,
// the channel's enable and its peripheral request bit are set and its request mask bit
// is clear; lower channel numbers go first. After each item the controller writes the
// remaining count back into the descriptor. After the last item it sets the cycle type
// to stop, clears the channel's enable, sets its done bit and raises line 33. The
// controller's clock gate is UDMA_HCLK: while it is closed the block's registers read 0
// and ignore writes, nothing moves and nothing is raised; the two words outside the block
// answer regardless. Items move
// in no time. Only basic and auto cycles on primary descriptors are modelled, with
// equal source and destination widths; anything else is a fault of the simulation, as
// is a stopped descriptor on a requesting channel. Channels without a peripheral never
// move (this model has no software requests).
#pragma once

#include <cstdint>

namespace sim::udma {

constexpr uint32_t kBase = 0x44030000u;
constexpr uint32_t kChannels = 32;
constexpr uint32_t kLine = 33;

// A peripheral on the controller's request lines, with its data register.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    // The peripheral requests a transfer on `channel` now.
    virtual bool requests(uint32_t channel) = 0;
    // One item read from or written to its data register by the controller.
    virtual uint32_t read_item(unsigned size) = 0;
    virtual void write_item(uint32_t value, unsigned size) = 0;
};

// For the peripheral models: `channel`'s request line comes from `peripheral`, whose
// data register lies at `data_address` (transfers to or from that address reach it).
void connect(uint32_t channel, Peripheral* peripheral, uint32_t data_address);
// A peripheral's requests may have changed: the controller serves what it can now.
void requests_changed();

// For tests: the done status bits.
uint32_t done_status();

}  // namespace sim::udma
