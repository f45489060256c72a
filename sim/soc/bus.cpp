/*
 * Routes the mmio read and write entry points to the peripheral model that claimed each address.
 * claim keeps the ranges sorted by base and refuses overlaps. find tries the last matched range
 * first, then a binary search, and faults on an unmapped address. Every access needs the CPU token
 * and ends at a preemption point. A read counts as activity unless the model reported a poll
 * through poll_step during that read; a write always counts, and every write watcher runs after
 * the device's write.
 */
#include "soc/bus.h"

#include <algorithm>
#include <vector>

#include "cpu/cpu.h"
#include "mmio.h"

namespace sim::bus {
namespace {

struct Range {
    uint32_t base;
    uint32_t size;
    Device* device;
};

// By base; the ranges do not overlap.
std::vector<Range>& ranges() {
    // Built on first use and never destroyed, so claims made from other static initializers (as
    // the clock models do) find the list ready.
    static std::vector<Range>* all = new std::vector<Range>();
    return *all;
}

// The range of the last access: code mostly goes on with the same peripheral.
size_t g_last = 0;

bool holds(const Range& r, uint32_t address, unsigned size) {
    // Written as a subtraction so base + size never has to be computed. For example, with base
    // 0x1000 and size 0x10, a 4-byte access at 0x100C passes (0xC <= 0xC) but one at 0x100D does
    // not.
    return address >= r.base && address - r.base <= r.size - size;
}

Device* find(uint32_t address, unsigned size) {
    const std::vector<Range>& all = ranges();
    if (g_last < all.size() && holds(all[g_last], address, size)) return all[g_last].device;
    // Only the last range that starts at or below the address can hold it.
    const auto after = std::upper_bound(all.begin(), all.end(), address,
                                        [](uint32_t a, const Range& r) { return a < r.base; });
    if (after != all.begin() && holds(*(after - 1), address, size)) {
        g_last = static_cast<size_t>(after - all.begin()) - 1;
        return all[g_last].device;
    }
    cpu::sim_fault("register access to unmapped address 0x%08x (%u bytes)", address, size);
}

std::vector<void (*)()>& write_watchers() {
    static std::vector<void (*)()>* all = new std::vector<void (*)()>();
    return *all;
}

// The register being read, and whether its model counted the read as a poll.
uint32_t g_reading = 0;
bool g_polled = false;

uint32_t read(uint32_t address, unsigned size) {
    cpu::require_token("a register read");
    // Saved before the device read because poll_step, called by the model inside that read, polls
    // g_reading. The flag is reset so that only a poll made during this read suppresses the
    // activity note.
    g_reading = address;
    g_polled = false;
    uint32_t value = find(address, size)->read(address, size);
    if (!g_polled) cpu::note_activity();
    cpu::preemption_point();
    return value;
}

void write(uint32_t address, uint32_t value, unsigned size) {
    cpu::require_token("a register write");
    cpu::note_activity();
    find(address, size)->write(address, value, size);
    // Watchers run after every write, including writes to registers they don't care about, in the
    // order they were added.
    for (void (*watcher)() : write_watchers()) watcher();
    cpu::preemption_point();
}

}  // namespace

void claim(uint32_t base, uint32_t size, Device* device) {
    for (const Range& r : ranges()) {
        // Half-open intervals: 0x1000+0x10 and 0x1010+4 do not overlap, because 0x1010 < 0x1010 is
        // false.
        if (base < r.base + r.size && r.base < base + size) {
            cpu::sim_fault("register range 0x%08x+0x%x overlaps 0x%08x+0x%x", base, size, r.base, r.size);
        }
    }
    const auto after = std::upper_bound(ranges().begin(), ranges().end(), base,
                                        [](uint32_t b, const Range& r) { return b < r.base; });
    // Inserting at upper_bound keeps the list sorted by base, which find's binary search depends
    // on.
    ranges().insert(after, Range{base, size, device});
}

void add_write_watcher(void (*watcher)()) { write_watchers().push_back(watcher); }

void raise_irq(uint32_t line) { cpu::set_pending(16 + line, true); }

void poll_step() {
    g_polled = true;
    cpu::poll(g_reading, false);
}

void poll_step_until_event() {
    g_polled = true;
    cpu::poll(g_reading, true);
}

}  // namespace sim::bus

extern "C" {
// The narrow reads keep only the low bits of the device's value.
uint32_t mmio_read32(uint32_t address) { return sim::bus::read(address, 4); }
uint16_t mmio_read16(uint32_t address) { return static_cast<uint16_t>(sim::bus::read(address, 2)); }
uint8_t mmio_read8(uint32_t address) { return static_cast<uint8_t>(sim::bus::read(address, 1)); }
void mmio_write32(uint32_t address, uint32_t value) { sim::bus::write(address, value, 4); }
void mmio_write16(uint32_t address, uint16_t value) { sim::bus::write(address, value, 2); }
void mmio_write8(uint32_t address, uint8_t value) { sim::bus::write(address, value, 1); }
}
