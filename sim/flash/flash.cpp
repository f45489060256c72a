// The flash operations: reads, programs with the AND rule, page erases, the power cut
// that ends a device run in the middle of one, and the memory-mapped windows.
#include "flash/flash.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "flash/flash_image.h"
#include "libc/host_stdio.h"
#include "soc/bus.h"

namespace sim::flash {
namespace {

// Implements the device flash operations on the shared image. Every operation first passes
// in_area's bounds check. Then begin_operation counts it in the shared Control and decides how
// many bytes get done when a planned cut falls on it. program stores the AND of old and new bytes,
// and erase_page fills with 0xFF. On a cut, lose_power reports and ends the process, so the image
// keeps the partial work. The two Window objects claim the MBR and NVM3 bus ranges at static
// initialisation; they serve reads from the image and fault on stores. factory_write and
// area_bytes bypass counting and cuts.
bool in_area(Area area, uint32_t offset, size_t size) {
    const uint32_t area_size = layout(area).size;
    // Comparing `size` with `area_size - offset` avoids overflow in `offset + size`, and the first
    // test keeps that subtraction from wrapping. For a 0x1000-byte area, offset 0x1000 with size 0
    // passes, while offset 0xFFF with size 2 fails.
    return offset <= area_size && size <= area_size - offset;
}

uint8_t* area_base(Area area) { return image_base() + area_file_offset(area); }

// Counts one operation; returns how many of its `size` bytes get done (all of them
// unless the power fails in this one).
size_t begin_operation(size_t size, bool erase, bool* cut) {
    Control& c = control();
    ++c.operations;
    if (erase) ++c.erases;
    if (!erase) ++c.programs;
    // cut_at is an absolute count, compared against erases in erase-only mode and against all
    // operations otherwise; 0 means no cut is planned.
    const uint64_t number = c.cut_erases_only ? c.erases : c.operations;
    *cut = c.cut_at != 0 && number == c.cut_at && (erase || !c.cut_erases_only);
    if (!*cut) return size;
    // The product is taken in 64 bits so that it cannot overflow. A 4096-byte erase at 500
    // permille gets 2048 bytes done.
    return static_cast<size_t>(static_cast<uint64_t>(size) * c.cut_done_permille / 1000u);
}

[[noreturn]] void lose_power(const char* what, Area area, uint32_t offset, size_t done, size_t size) {
    // _exit skips stdio's flushing, so buffered host output is written out first.
    host_flush();
    char line[200];
    const int length = snprintf(line, sizeof line,
                                "sim: power cut in flash operation %llu: %s of %s at 0x%05x, %zu of %zu bytes done\n",
                                static_cast<unsigned long long>(control().operations), what, layout(area).name,
                                offset, done, size);
    if (length > 0) {
        const ssize_t written = write(2, line, static_cast<size_t>(length));
        (void)written;
    }
    // _exit runs no destructors or atexit handlers; the shared image keeps exactly the bytes done
    // before the cut.
    _exit(kExitPowerCut);
}

// The memory-mapped areas: reads see the image, stores are the caller's fault.
class Window final : public bus::Device {
public:
    explicit Window(Area area) : area_(area) { bus::claim(layout(area).mapped_address, layout(area).size, this); }

    uint32_t read(uint32_t address, unsigned size) override {
        const uint8_t* bytes = area_base(area_) + (address - layout(area_).mapped_address);
        uint32_t value = 0;
        // Assembles the value little-endian: bytes 0x11 and 0x22 read with size 2 give 0x2211.
        for (unsigned i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        return value;
    }

    void write(uint32_t address, uint32_t, unsigned size) override {
        cpu::sim_fault("a %u-byte store to flash at 0x%08x (%s): flash is written through its controller", size,
                       address, layout(area_).name);
    }

private:
    Area area_;
};

// The comma expression creates both windows during static initialisation, and they are never
// deleted, so their bus ranges stay claimed.
const bool kWindowsReady = (new Window(Area::Mbr), new Window(Area::Nvm3), true);

}  // namespace

bool read(Area area, uint32_t offset, void* out, size_t size) {
    if (!in_area(area, offset, size)) return false;
    memcpy(out, area_base(area) + offset, size);
    return true;
}

bool program(Area area, uint32_t offset, const void* data, size_t size) {
    cpu::require_token("a flash program operation");
    if (!in_area(area, offset, size)) return false;
    // An empty program returns before begin_operation, so it is neither counted nor able to hit a
    // cut.
    if (size == 0) return true;
    bool cut = false;
    const size_t done = begin_operation(size, false, &cut);
    uint8_t* cells = area_base(area) + offset;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < done; ++i) {
        // This counts a byte that asks to turn a 0 bit into a 1. For example, old 0x0F with new
        // 0xF0 stores 0x00 and is counted.
        if ((bytes[i] & ~cells[i]) != 0) ++control().set_bit_bytes;
        cells[i] &= bytes[i];
    }
    if (cut) lose_power("program", area, offset, done, size);
    return true;
}

bool erase_page(Area area, uint32_t offset) {
    cpu::require_token("a flash erase operation");
    if (offset % kPageSize != 0 || !in_area(area, offset, kPageSize)) return false;
    bool cut = false;
    const size_t done = begin_operation(kPageSize, true, &cut);
    uint8_t* page = area_base(area) + offset;
    // With LastBytes the erased part is the page's tail: with 2048 bytes done, bytes 2048 to 4095
    // become 0xFF.
    memset(control().cut_erase == CutErase::LastBytes ? page + kPageSize - done : page, 0xFF, done);
    if (cut) lose_power("erase", area, offset, done, kPageSize);
    return true;
}

void factory_write(Area area, uint32_t offset, const void* data, size_t size) {
    if (!in_area(area, offset, size)) {
        sim::host_fprintf(stderr, "sim: factory write outside the %s\n", layout(area).name);
        _exit(1);
    }
    memcpy(area_base(area) + offset, data, size);
}

std::vector<uint8_t> area_bytes(Area area) {
    const uint8_t* base = area_base(area);
    return std::vector<uint8_t>(base, base + layout(area).size);
}

void cut_power_at(uint64_t operation, uint32_t done_permille, CutErase erase) {
    Control& c = control();
    c.cut_erases_only = false;
    // The count given is relative to the operations done so far: after 10 operations,
    // cut_power_at(1) sets cut_at to 11.
    c.cut_at = operation == 0 ? 0 : c.operations + operation;
    // Clamping keeps `done` from exceeding the operation's size.
    c.cut_done_permille = done_permille > 1000 ? 1000 : done_permille;
    c.cut_erase = erase;
}

void cut_power_at_erase(uint64_t erase_number, uint32_t done_permille, CutErase erase) {
    // Clears any planned cut and erase-only mode first, so an erase_number of 0 leaves no cut at
    // all.
    cut_power_at(0);
    Control& c = control();
    c.cut_erases_only = erase_number != 0;
    c.cut_at = erase_number == 0 ? 0 : c.erases + erase_number;
    c.cut_done_permille = done_permille > 1000 ? 1000 : done_permille;
    c.cut_erase = erase;
}

Counters counters() {
    const Control& c = control();
    return Counters{c.operations, c.programs, c.erases, c.set_bit_bytes};
}

void reset_counters() {
    Control& c = control();
    c.operations = 0;
    c.programs = 0;
    c.erases = 0;
    c.set_bit_bytes = 0;
    // Counts restart at 0 while cut_at is absolute, so any planned cut is cancelled too.
    c.cut_at = 0;
    c.cut_erases_only = false;
    c.cut_erase = CutErase::FirstBytes;
}

}  // namespace sim::flash
