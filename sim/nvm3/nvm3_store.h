// Inside the object store: one instance's log of objects in its flash area.
//
// Layout. The area's pages form a ring. Each page in use starts with a 20-byte header;
// its other 4,076 bytes carry the log. The log is one run of objects, each a 12-byte
// header and its data padded to 4 bytes, laid from page to page: an object's data may
// continue into the next pages (its header never straddles one), and the next page's
// header then says where its first object starts. Pages are started in order of their
// sequence number, and page n of the sequence is always physical page n modulo the page
// count, so the log's position of every byte follows from the sequence number alone.
//
// Page header (little-endian):
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | magic 0x334D564E ("NVM3") |
// | 4 | 4 | sequence number |
// | 8 | 2 | offset in the page of the first object header starting in it; 4096: none |
// | 10 | 2 | format, 1 |
// | 12 | 4 | CRC-32C of bytes 0 to 11 |
// | 16 | 4 | retired: 0xFFFFFFFF in use; programmed to 0 before the page is erased |
//
// Object header:
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | tag: key in bits 0-19, kind in bits 20-23 (0 data, 1 counter, 2 deleted), 0xA5 in bits 24-31 |
// | 4 | 2 | data length (a counter 4, a deletion 0) |
// | 6 | 2 | the length's complement |
// | 8 | 4 | CRC-32C of bytes 0 to 7 and the data |
//
// Writing appends an object: it counts only once all of it is in flash (its CRC holds),
// so a write cut short leaves the key's older object in force; the newest whole object
// of a key is its value; a deletion is an object of its own. Reading an object opens no
// page. When the area runs short, the oldest page is reclaimed: the objects in it that
// are still in force are written again at the log's end, the page is marked retired and
// then erased; deletions in force are dropped there, since nothing older remains. Erasing
// every object retires the pages from the oldest on, then erases them, so a cut leaves
// the newer part of the log, never a mix.
//
// Opening rebuilds the index by reading the log from its oldest page: every page that
// is not one of the ring's run of valid pages (retired, half erased, half started, or
// damaged) is erased; a record that is not whole counts for nothing; the log ends at the
// first erased header after which its page is blank. A record whose header is whole but
// whose data does not check is passed over by its length; after a header that makes no
// sense the search goes on at the next word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "nvm3.h"

namespace sim::nvm3 {

constexpr uint32_t kPageSize = NVM3_PAGE_SIZE;
constexpr uint32_t kPageHeaderSize = 20;
constexpr uint32_t kPageData = kPageSize - kPageHeaderSize;
constexpr uint32_t kObjectHeaderSize = 12;
constexpr uint16_t kNoObject = kPageSize;

enum class Kind : uint8_t {
    Data = 0,
    Counter = 1,
    Deleted = 2,
};

struct [[gnu::packed]] PageHeader {
    uint32_t magic;
    uint32_t sequence;
    uint16_t first_object;
    uint16_t format;
    uint32_t check;
    uint32_t retired;
};
static_assert(sizeof(PageHeader) == kPageHeaderSize);

struct [[gnu::packed]] ObjectHeader {
    uint32_t tag;
    uint16_t length;
    uint16_t length_check;
    uint32_t check;
};
static_assert(sizeof(ObjectHeader) == kObjectHeaderSize);

// What tests may look at.
struct StoreStats {
    uint64_t reclaimed_pages = 0;  // pages reclaimed to make room, since open
    uint64_t moved_objects = 0;    // objects in force written again by those reclaims
    uint64_t erased_at_open = 0;   // pages erased while opening
    size_t live_bytes = 0;         // the space the objects in force take
    size_t capacity = 0;           // the most they may take
    size_t free_bytes = 0;         // log space left before the oldest page
};

uint32_t crc32c(uint32_t crc, const void* data, size_t size);

class Store {
public:
    struct Geometry {
        uint32_t area_offset = 0;  // in the flash model's NVM3 area
        uint32_t pages = 0;
        uint32_t max_object_size = 0;
    };

    // The area holds at least one largest object.
    static bool fits(const Geometry& geometry);
    static size_t reserve_of(const Geometry& geometry);
    static size_t capacity_of(const Geometry& geometry);

    void open(const Geometry& geometry);

    Ecode_t info(uint32_t key, uint32_t* type, size_t* length) const;
    Ecode_t read(uint32_t key, void* out, size_t offset, size_t length, bool whole) const;
    Ecode_t read_counter(uint32_t key, uint32_t* value) const;
    Ecode_t write(uint32_t key, Kind kind, const void* data, size_t length);
    Ecode_t increment(uint32_t key, uint32_t* value);
    Ecode_t remove(uint32_t key);
    Ecode_t erase_all();
    size_t count() const;
    size_t enumerate(uint32_t* keys, size_t capacity, uint32_t min, uint32_t max) const;

    StoreStats stats() const;

private:
    struct Entry {
        uint64_t at = 0;  // log position of its header
        Kind kind = Kind::Data;
        uint16_t length = 0;
    };
    struct Parsed {
        bool erased = false;  // an erased header
        bool header = false;  // a well-formed header: the record's extent is known
        bool whole = false;   // header and data check
        uint32_t key = 0;
        Kind kind = Kind::Data;
        uint16_t length = 0;
    };

    static uint32_t footprint(size_t length) {
        return kObjectHeaderSize + ((static_cast<uint32_t>(length) + 3u) & ~3u);
    }
    static uint64_t page_of(uint64_t at) { return at / kPageData; }
    uint64_t ring_end() const { return (tail_ + geometry_.pages) * kPageData; }
    uint32_t physical_page(uint64_t sequence) const { return static_cast<uint32_t>(sequence % geometry_.pages); }
    uint32_t flash_offset(uint64_t at) const;
    uint64_t header_position(uint64_t at) const;
    bool started(uint64_t sequence) const { return started_count_ > 0 && sequence >= tail_ && sequence <= last_; }
    uint64_t first_object_at(uint64_t sequence) const;

    void read_log(uint64_t at, void* out, size_t size) const;
    bool page_blank(uint32_t physical) const;
    // The offset in page `sequence`'s log bytes from which they are all erased.
    uint32_t blank_from(uint64_t sequence) const;
    Parsed parse(uint64_t at) const;
    // The position of the next record header, looking from `pos` on and entering the
    // pages from `page` on through their headers; false when the log ends (`*end` set).
    bool enter(uint64_t pos, uint64_t page, uint64_t* at, uint64_t* end) const;
    // The same after a record that ended at `next` and started in page `from`.
    bool follow(uint64_t next, uint64_t from, uint64_t* at, uint64_t* end) const;
    // Hands each record of the log from page `first` to page `last` to `visit` (which
    // may stop the walk by returning false); returns where the walk ended.
    template <typename Visit>
    uint64_t walk(uint64_t first, uint64_t last, Visit&& visit) const;

    void start_page(uint64_t sequence, uint16_t first_object);
    void append(uint32_t key, Kind kind, const void* data, size_t length);
    Ecode_t make_room(uint32_t needed);
    size_t live_starting_in(uint64_t sequence) const;
    void reclaim_oldest();
    void retire(uint64_t sequence);
    void erase(uint64_t sequence);
    void set_entry(uint32_t key, const Entry& entry);
    void drop_entry(uint32_t key);

    Geometry geometry_;
    uint64_t tail_ = 0;  // sequence of the oldest page of the log
    uint64_t last_ = 0;  // sequence of the newest started page (when started_count_ > 0)
    uint64_t started_count_ = 0;
    uint64_t head_ = 0;  // where the next record goes
    std::vector<uint16_t> first_object_;  // by physical page
    std::map<uint32_t, Entry> index_;
    size_t live_bytes_ = 0;
    size_t capacity_ = 0;
    size_t reserve_ = 0;
    StoreStats stats_;
    // A page's bytes or an object's data, read to be looked at (the largest object fits).
    mutable std::array<uint8_t, kPageSize> scratch_{};
};

}  // namespace sim::nvm3

// The instance behind a handle.
struct nvm3_Store final : sim::nvm3::Store {};
