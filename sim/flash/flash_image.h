// Inside the flash model: the image's memory and its file format.
//
// An image file is a 4 KB header followed by the areas in order (MBR, NVM3 area,
// common flash), each at the file offset the header gives:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 16 | magic "KOVALUME FLASH\n\0" |
// | 16 | 4 | format, 1 |
// | 20 | 4 | header size, 0x1000 |
// | 24 | 4 | area count, 3 |
// | 28 | 4 | reserved, 0 |
// | 32 | 16 per area | id, size, file offset, page size |
//
// All fields little-endian; the rest of the header page is zero. A file whose header or
// size differs is not an image of this board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flash/flash.h"

namespace sim::flash {

struct [[gnu::packed]] ImageAreaEntry {
    uint32_t id;
    uint32_t size;
    uint32_t file_offset;
    uint32_t page_size;
};
static_assert(sizeof(ImageAreaEntry) == 16);

struct [[gnu::packed]] ImageHeader {
    char magic[16];
    uint32_t format;
    uint32_t header_size;
    uint32_t area_count;
    uint32_t reserved;
    ImageAreaEntry areas[static_cast<size_t>(Area::Count)];
};
static_assert(sizeof(ImageHeader) == 80);

constexpr uint32_t kImageFormat = 1;
constexpr uint32_t kImageHeaderSize = 0x1000;

// The header this build writes and accepts.
ImageHeader image_header();
// File offset of an area's first byte, and the whole image's size.
uint32_t area_file_offset(Area area);
uint32_t image_size();
// A fresh image's bytes: header, MBR at its factory state, every other area erased.
void format_image(uint8_t* image);

// The current image's first byte (made fresh on first use).
uint8_t* image_base();
// The counters and the planned cut, in memory shared with device runs.
struct Control {
    uint64_t operations;
    uint64_t programs;
    uint64_t erases;
    uint64_t set_bit_bytes;
    uint64_t cut_at;  // absolute operation number (or erase number); 0: none
    bool cut_erases_only;
    uint32_t cut_done_permille;
    CutErase cut_erase;
};
Control& control();

}  // namespace sim::flash
