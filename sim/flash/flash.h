// The board's flash: one image holding every flash area the firmware uses, with the
// rules of NOR flash, kept in a file between runs of the simulator, and able to lose
// power in the middle of an operation.
//
// Areas (their bytes lie one after the other in the image):
// - Mbr: the chip's master boot record, memory-mapped at 0x081F0000 (4 KB); the
//   security settings that device information reads. Programmed at the factory: a new
//   image holds every byte 0 (no secure boot, no encryption, debug open, variant 00).
// - Nvm3: the application core's object store area, memory-mapped at 0x083F5000
//   (0xA000 bytes, ten 4 KB pages).
// - Common: the network processor's common flash, the 20 KB key-storage region, reached
//   by byte offset through the network processor only (five 4 KB pages).
//
// NOR rules: an erased byte reads 0xFF; a program operation can only clear bits, so
// programming a byte stores the AND of the old and the new value (as the chip's flash
// does: a bit that would have to be set stays 0; such attempts are counted); erasing
// works by whole 4 KB pages. Plain stores to the memory-mapped windows are a fault of
// the caller (on the chip flash is written through its controller).
//
// Power cuts: `cut_power_at(n)` makes the n-th program or erase operation from then on
// the last one: it is left half done (a program writes a prefix of its bytes; an erase
// erases a prefix of its page and leaves the rest as it was), and the device loses power
// there: the process ends at once with kExitPowerCut, the image keeping what was done.
// (Which part of its page a cut erase gets done is chosen with the cut.)
// Tests then start the device again on the same image (simtest::sweep_power_cuts).
//
// The image lives in shared memory (a mapped file, or anonymous memory for tests), so a
// device run in a child process writes into the image of the process that started it:
// a test's next child sees what the last one left behind, as after a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::flash {

// Exit status of a simulated run that lost its power.
constexpr int kExitPowerCut = 73;

constexpr uint32_t kPageSize = 0x1000;

enum class Area : uint8_t {
    Mbr,
    Nvm3,
    Common,
    Count,
};

struct AreaLayout {
    const char* name;
    uint32_t size;
    uint32_t mapped_address;  // chip address of its first byte; 0 when not memory-mapped
};

constexpr uint32_t kMbrAddress = 0x081F0000u;
constexpr uint32_t kMbrSize = 0x1000u;
constexpr uint32_t kNvm3Address = 0x083F5000u;
constexpr uint32_t kNvm3Size = 0xA000u;
constexpr uint32_t kCommonSize = 0x5000u;

const AreaLayout& layout(Area area);

// ---- The image

// A fresh image in anonymous shared memory: every area erased, the MBR at its factory
// state. Replaces the current image. Tests call it in the test process before they
// start device runs that must share it; without it the first access makes one.
void use_fresh_image();

// The image file of a run of the simulator, mapped shared (every operation reaches the
// file at once; the process may end at any point). A missing or empty file becomes a
// fresh image; `erase` makes an existing image fresh again (also one of another layout,
// which is refused otherwise). A file that is not a flash image is left alone and
// refused, as is an image another run holds.
struct OpenResult {
    bool ok = false;
    bool created = false;  // the image is new (or was erased)
    std::string error;
};
OpenResult open_image_file(const std::string& path, bool erase);
// Where the simulator keeps its image unless told otherwise: beside the executable.
std::string default_image_path();
// Unmaps the current image (a file's contents stay in the file).
void close_image();

// Every byte of the image's areas, in area order (for tests: snapshots and comparisons).
std::vector<uint8_t> snapshot();
void restore(const std::vector<uint8_t>& bytes);

// ---- Device operations (on the simulated CPU)

// Copies bytes out of an area; false when the range lies outside it.
bool read(Area area, uint32_t offset, void* out, size_t size);
// Programs bytes (the AND rule); one operation. False, with nothing done, when the
// range lies outside the area.
bool program(Area area, uint32_t offset, const void* data, size_t size);
// Erases the page that starts at `offset`; one operation. False, with nothing done,
// when `offset` is not a page start inside the area.
bool erase_page(Area area, uint32_t offset);

// ---- Factory and test access: not device operations (no counting, no power cut)

// Writes bytes as they are, whatever was there (a programmer that erases and rewrites).
void factory_write(Area area, uint32_t offset, const void* data, size_t size);
// The whole area.
std::vector<uint8_t> area_bytes(Area area);

// ---- Power cuts and counters; they live beside the image, shared with device runs.

// Which part of a page a cut erase leaves erased.
enum class CutErase : uint8_t {
    FirstBytes,  // the page's first bytes (its header goes first)
    LastBytes,   // its last bytes (the first ones stay as they were)
};

// The n-th operation from now (1 = the next one) loses power after `done_permille`
// thousandths of its bytes; 0 cancels a planned cut.
void cut_power_at(uint64_t operation, uint32_t done_permille = 500, CutErase erase = CutErase::FirstBytes);
// The same, counting erase operations only (1 = the next erase).
void cut_power_at_erase(uint64_t erase_number, uint32_t done_permille = 500, CutErase erase = CutErase::FirstBytes);

struct Counters {
    uint64_t operations = 0;  // program and erase operations
    uint64_t programs = 0;
    uint64_t erases = 0;
    uint64_t set_bit_bytes = 0;  // programmed bytes that asked to set a cleared bit
};
Counters counters();
void reset_counters();

}  // namespace sim::flash
