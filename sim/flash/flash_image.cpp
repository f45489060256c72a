// The image's memory: anonymous shared memory or a mapped file, and the file format.
#include "flash/flash_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "libc/host_stdio.h"

namespace sim::flash {
namespace {

// Keeps the flash image and its shared counters in memory. The image is a header followed by the
// areas in kLayouts order. g_image holds the current mapping: an anonymous one that image_base
// creates on first use, or a file mapped by open_image_file. That function locks the file, checks
// its header and size, maps it through a second descriptor, and formats new or erased images.
// Control lives in a separate anonymous shared mapping made on first use, so a device run in a
// forked child updates the parent's counters. snapshot and restore copy the area bytes without the
// header.
constexpr char kMagic[16] = "KOVALUME FLASH\n";

constexpr AreaLayout kLayouts[] = {
    {"MBR", kMbrSize, kMbrAddress},
    {"NVM3", kNvm3Size, kNvm3Address},
    {"common flash", kCommonSize, 0},
};
// layout() indexes this table directly, so it needs exactly one entry per Area before Count, in
// enum order.
static_assert(sizeof kLayouts / sizeof kLayouts[0] == static_cast<size_t>(Area::Count));

// A file's lock is held by a descriptor of its own that is never mapped: a mapping keeps
// the file it was made from open, and the kernel may drop a mapping only some time after
// its process has ended (so a lock held through the mapped file could outlive the run
// that took it, and refuse the next run for a while).
struct Mapping {
    uint8_t* base = nullptr;
    int fd = -1;  // the file's lock; -1 for anonymous memory
};

Mapping g_image;
Control* g_control = nullptr;

void* map_shared(size_t size, int fd) {
    // Anonymous MAP_SHARED memory stays shared with children after fork, so a child's writes are
    // seen by the parent.
    const int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, fd, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void unmap_image() {
    if (g_image.base != nullptr) munmap(g_image.base, image_size());
    if (g_image.fd >= 0) close(g_image.fd);
    // With base reset to null, the next image_base call maps a fresh anonymous image.
    g_image = Mapping{};
}

std::string errno_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

const AreaLayout& layout(Area area) { return kLayouts[static_cast<size_t>(area)]; }

uint32_t area_file_offset(Area area) {
    uint32_t offset = kImageHeaderSize;
    // Adds the sizes of the areas before this one: MBR sits at the header size, NVM3 at header +
    // 0x1000, and common flash at header + 0xB000. Area::Count therefore gives the whole image
    // size.
    for (size_t i = 0; i < static_cast<size_t>(area); ++i) offset += kLayouts[i].size;
    return offset;
}

uint32_t image_size() { return area_file_offset(Area::Count); }

ImageHeader image_header() {
    ImageHeader header{};
    memcpy(header.magic, kMagic, sizeof header.magic);
    header.format = kImageFormat;
    header.header_size = kImageHeaderSize;
    header.area_count = static_cast<uint32_t>(Area::Count);
    for (size_t i = 0; i < static_cast<size_t>(Area::Count); ++i) {
        header.areas[i] = ImageAreaEntry{static_cast<uint32_t>(i), kLayouts[i].size,
                                         area_file_offset(static_cast<Area>(i)), kPageSize};
    }
    return header;
}

void format_image(uint8_t* image) {
    // Zeroing the whole header region first also zeroes any bytes past the header struct.
    memset(image, 0, kImageHeaderSize);
    const ImageHeader header = image_header();
    memcpy(image, &header, sizeof header);
    // Every area starts erased, and the MBR is then zeroed into its factory state.
    memset(image + kImageHeaderSize, 0xFF, image_size() - kImageHeaderSize);
    memset(image + area_file_offset(Area::Mbr), 0x00, kMbrSize);
}

uint8_t* image_base() {
    if (g_image.base == nullptr) use_fresh_image();
    return g_image.base;
}

Control& control() {
    if (g_control == nullptr) {
        // The counters are not part of the image file and are never remapped by use_fresh_image,
        // so they survive image changes but are never written to disk.
        g_control = static_cast<Control*>(map_shared(sizeof(Control), -1));
        if (g_control == nullptr) {
            perror("sim: flash counters");
            _exit(1);
        }
        *g_control = Control{};
    }
    return *g_control;
}

void use_fresh_image() {
    unmap_image();
    auto* base = static_cast<uint8_t*>(map_shared(image_size(), -1));
    if (base == nullptr) {
        perror("sim: flash image");
        _exit(1);
    }
    format_image(base);
    g_image.base = base;
}

void close_image() { unmap_image(); }

std::string default_image_path() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the code keeps the returned length and reserves one
    // byte.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // When the executable's path cannot be read, falls back to a path relative to the working
    // directory.
    if (length <= 0) return "kovalume-flash.img";
    std::string executable(path, static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    return (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) + "/kovalume-flash.img";
}

OpenResult open_image_file(const std::string& path, bool erase) {
    OpenResult result;
    unmap_image();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = errno_text(path.c_str());
        return result;
    }
    const auto fail = [&](std::string error) {
        close(fd);
        result.error = std::move(error);
        return result;
    };
    // LOCK_NB makes a locked file fail at once instead of blocking.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(path + " is in use by another run");
    struct stat status {};
    if (fstat(fd, &status) != 0) return fail(errno_text(path.c_str()));

    // An image of this board is used as it is; one of another layout only when it is to
    // be erased anyway; anything else never.
    const bool empty = status.st_size == 0;
    if (!empty) {
        const ImageHeader expected = image_header();
        ImageHeader found{};
        // A file shorter than the header fails this read and is treated as not an image.
        const bool read = pread(fd, &found, sizeof found, 0) == static_cast<ssize_t>(sizeof found);
        if (!read || memcmp(found.magic, expected.magic, sizeof found.magic) != 0) {
            return fail(path + " is not a flash image of this board");
        }
        // A matching image must have the exact size and a byte-identical header.
        const bool same =
            status.st_size == static_cast<off_t>(image_size()) && memcmp(&found, &expected, sizeof found) == 0;
        if (!same && !erase) return fail(path + " is a flash image of another layout (start it blank with --erase)");
    }
    // Only new or erased files are resized, and ftruncate fills any extension with zeros before
    // the image is formatted.
    if ((empty || erase) && ftruncate(fd, image_size()) != 0) return fail(errno_text(path.c_str()));
    const int map_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (map_fd < 0) return fail(errno_text(path.c_str()));
    auto* base = static_cast<uint8_t*>(map_shared(image_size(), map_fd));
    // errno is captured before close() can change it.
    const std::string map_error = base == nullptr ? errno_text(path.c_str()) : std::string();
    // The mapping stays valid after its descriptor is closed; the lock remains on `fd`.
    close(map_fd);
    if (base == nullptr) return fail(map_error);
    g_image.base = base;
    g_image.fd = fd;
    result.created = empty || erase;
    if (result.created) {
        format_image(base);
        // MS_SYNC writes the fresh format to the file before the function returns.
        msync(base, image_size(), MS_SYNC);
    }
    result.ok = true;
    return result;
}

std::vector<uint8_t> snapshot() {
    const uint8_t* base = image_base();
    // Excludes the header, so the snapshot holds image_size() - kImageHeaderSize bytes, which is
    // the length restore requires.
    return std::vector<uint8_t>(base + kImageHeaderSize, base + image_size());
}

void restore(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != image_size() - kImageHeaderSize) {
        sim::host_fprintf(stderr, "sim: flash restore of %zu bytes, not an image's\n", bytes.size());
        _exit(1);
    }
    memcpy(image_base() + kImageHeaderSize, bytes.data(), bytes.size());
}

}  // namespace sim::flash
