// The object store's log: opening and recovery, appending, reclaiming the oldest page,
// erasing everything.
#include "nvm3/nvm3_store.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "flash/flash.h"

// The loops over every byte of a page or an object, which every opening runs over the
// whole area, are left out of the fuzz build's tracing of this module (kept out of line,
// so that no caller takes them in traced): comparison by comparison, they were most of
// an opening's time, and what they compare (a loop bound, a word against the erased
// value, table indices) guides the fuzzer no further than their callers' branches do.
#if defined(__clang__)
#define NVM3_UNTRACED __attribute__((noinline, no_sanitize("coverage")))
#else
#define NVM3_UNTRACED
#endif

namespace sim::nvm3 {
namespace {

// A page header counts only with kPageMagic and kFormat in place, and an object header's top byte
// must be kObjectMark. kNotRetired is the erased state of a page's retired word, which retire()
// programs to 0. kNone marks a log position that does not exist.
constexpr uint32_t kPageMagic = 0x334D564Eu;
constexpr uint16_t kFormat = 1;
constexpr uint32_t kObjectMark = 0xA5u;
constexpr uint32_t kNotRetired = 0xFFFFFFFFu;
constexpr uint64_t kNone = UINT64_MAX;
// Room for the few bytes lost where an object header does not fit at a page's end.
constexpr uint32_t kSlack = 256;
static_assert(NVM3_MAX_OBJECT_SIZE <= kPageSize, "an object's data is read whole into a page's buffer");

// Builds the byte-wise CRC-32C table (reflected polynomial 0x82F63B78) at compile time.
constexpr std::array<uint32_t, 256> crc32c_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ 0x82F63B78u : value >> 1;
        table[i] = value;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrc32cTable = crc32c_table();

// Covers the header only up to its check field. The retired word lies after it, so retire() can
// program that word later without breaking the check.
uint32_t page_check(const PageHeader& header) { return crc32c(0, &header, offsetof(PageHeader, check)); }

// Chained over the header fields before check and then over the data, so a change in either, or a
// record cut short, fails it.
uint32_t object_check(const ObjectHeader& header, const void* data, size_t size) {
    return crc32c(crc32c(0, &header, offsetof(ObjectHeader, check)), data, size);
}

// kNoObject means no header starts in the page. Any other offset must lie past the page header, be
// word-aligned and leave room for a whole object header before the page ends.
bool first_object_valid(uint16_t first) {
    if (first == kNoObject) return true;
    return first >= kPageHeaderSize && first % 4 == 0 && first + kObjectHeaderSize <= kPageSize;
}

// How many of the bytes come before their erased end (0: all of them are erased), a word
// at a time.
NVM3_UNTRACED size_t before_erased_end(const uint8_t* bytes, size_t size) {
    constexpr uint64_t kErasedWord = UINT64_MAX;
    while (size >= sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + size - sizeof word, sizeof word);
        if (word != kErasedWord) break;
        size -= sizeof word;
    }
    while (size > 0 && bytes[size - 1] == 0xFF) --size;
    return size;
}

bool all_erased(const uint8_t* bytes, size_t size) { return before_erased_end(bytes, size) == 0; }

}  // namespace

// The value is inverted on entry and on return, so crc32c(crc32c(0, a), b) gives the check of a
// followed by b. object_check relies on this.
NVM3_UNTRACED uint32_t crc32c(uint32_t crc, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t* table = kCrc32cTable.data();  // indices below 256, no checked access
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// ---- Positions

uint32_t Store::flash_offset(uint64_t at) const {
    // A log position counts page-data bytes across sequences. at / kPageData is the sequence,
    // mapped to its physical page, and at % kPageData is the offset past that page's header.
    return geometry_.area_offset + physical_page(page_of(at)) * kPageSize + kPageHeaderSize +
           static_cast<uint32_t>(at % kPageData);
}

uint64_t Store::header_position(uint64_t at) const {
    // An object header never crosses a page end. When fewer than kObjectHeaderSize bytes remain,
    // the header moves to the start of the next page's data and those bytes are lost, which kSlack
    // allows for. Data may cross a page end.
    if (at % kPageData + kObjectHeaderSize > kPageData) return (page_of(at) + 1) * kPageData;
    return at;
}

// Turns the page header's in-page offset of its first object into a log position, or gives kNone
// when no header starts in that page.
uint64_t Store::first_object_at(uint64_t sequence) const {
    const uint16_t first = first_object_[physical_page(sequence)];
    if (first == kNoObject) return kNone;
    return sequence * kPageData + (first - kPageHeaderSize);
}

// Reads in pieces that stop at each page's data end, since the next log position lies in another
// physical page, behind that page's header.
void Store::read_log(uint64_t at, void* out, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
        const size_t chunk = std::min<size_t>(size, kPageData - at % kPageData);
        flash::read(flash::Area::Nvm3, flash_offset(at), bytes, chunk);
        bytes += chunk;
        at += chunk;
        size -= chunk;
    }
}

bool Store::page_blank(uint32_t physical) const {
    flash::read(flash::Area::Nvm3, geometry_.area_offset + physical * kPageSize, scratch_.data(), kPageSize);
    return all_erased(scratch_.data(), kPageSize);
}

// The offset in the page's data where its trailing erased bytes begin; kPageData when the last
// byte is written.
uint32_t Store::blank_from(uint64_t sequence) const {
    read_log(sequence * kPageData, scratch_.data(), kPageData);
    return static_cast<uint32_t>(before_erased_end(scratch_.data(), kPageData));
}

// ---- Reading the log

Store::Parsed Store::parse(uint64_t at) const {
    // There are three levels of result. erased: every header byte is 0xFF. header: the mark, kind,
    // length and its complement agree, a counter is 4 bytes, a deletion is 0, and the record ends
    // within the ring. whole: the check also matches the data, which is read into scratch_.
    Parsed parsed;
    ObjectHeader header{};
    read_log(at, &header, sizeof header);
    if (all_erased(reinterpret_cast<const uint8_t*>(&header), sizeof header)) {
        parsed.erased = true;
        return parsed;
    }
    // The tag holds the key in bits 0 to 19, the kind in bits 20 to 23 and the mark in the top
    // byte, as append builds it.
    const uint32_t kind = (header.tag >> 20) & 0xFu;
    if (header.tag >> 24 != kObjectMark || kind > static_cast<uint32_t>(Kind::Deleted) ||
        header.length_check != static_cast<uint16_t>(~header.length) || header.length > NVM3_MAX_OBJECT_SIZE) {
        return parsed;
    }
    if ((kind == static_cast<uint32_t>(Kind::Counter) && header.length != 4) ||
        (kind == static_cast<uint32_t>(Kind::Deleted) && header.length != 0)) {
        return parsed;
    }
    if (at + footprint(header.length) > ring_end()) return parsed;
    parsed.header = true;
    parsed.key = header.tag & NVM3_KEY_MASK;
    parsed.kind = static_cast<Kind>(kind);
    parsed.length = header.length;
    read_log(at + kObjectHeaderSize, scratch_.data(), header.length);
    parsed.whole = object_check(header, scratch_.data(), header.length) == header.check;
    return parsed;
}

// Moves from page to the first started page whose header names a first object. Reaching a page not
// yet started ends the log: *end becomes the later of pos and that page's start, and the result is
// false.
bool Store::enter(uint64_t pos, uint64_t page, uint64_t* at, uint64_t* end) const {
    for (;; ++page) {
        if (!started(page)) {
            *end = std::max(pos, page * kPageData);
            return false;
        }
        const uint64_t first = first_object_at(page);
        if (first != kNone) {
            *at = first;
            return true;
        }
        pos = std::max(pos, (page + 1) * kPageData);
    }
}

// The next record is read in place when it starts in the same page with room for its header.
// Otherwise the search goes on in the following pages, passing over pages that hold only the tail
// of an object.
bool Store::follow(uint64_t next, uint64_t from, uint64_t* at, uint64_t* end) const {
    if (page_of(next) == from && next % kPageData + kObjectHeaderSize <= kPageData) {
        *at = next;
        return true;
    }
    return enter(std::max(next, (from + 1) * kPageData), from + 1, at, end);
}

// Visits each record starting in pages first to last, oldest first. It returns where it stopped:
// the erased end of the log, a record that visit refused, or the end found by enter. An erased
// header with written bytes after it in the page goes to visit like any unreadable record and is
// passed a word at a time.
template <typename Visit>
uint64_t Store::walk(uint64_t first, uint64_t last, Visit&& visit) const {
    uint64_t at = 0;
    uint64_t end = 0;
    // Where the erased end of the page last looked at begins: found once a page, as the
    // walk only reads.
    uint64_t blank_page = kNone;
    uint32_t blank_start = 0;
    const auto rest_of_page_blank = [&](uint64_t pos) {
        if (page_of(pos) != blank_page) {
            blank_page = page_of(pos);
            blank_start = blank_from(blank_page);
        }
        return pos % kPageData >= blank_start;
    };
    bool more = enter(first * kPageData, first, &at, &end);
    while (more && page_of(at) <= last) {
        const Parsed parsed = parse(at);
        uint64_t next = 0;
        if (parsed.erased && rest_of_page_blank(at)) {
            // The log ends here, unless pages after this one are in it (a damaged area).
            if (page_of(at) >= last_) return at;
            next = (page_of(at) + 1) * kPageData;
        } else {
            if (!visit(at, parsed)) return at;
            // After a header that makes no sense, the next record may start at any word.
            next = at + (parsed.header ? footprint(parsed.length) : 4u);
        }
        more = follow(next, page_of(at), &at, &end);
    }
    return more ? at : end;
}

// Sums the footprints of the records in this page that the index still points to: the bytes that
// reclaiming the page would write again. Superseded copies count nothing.
size_t Store::live_starting_in(uint64_t sequence) const {
    size_t bytes = 0;
    walk(sequence, sequence, [&](uint64_t at, const Parsed& parsed) {
        const auto it = parsed.header ? index_.find(parsed.key) : index_.end();
        if (it != index_.end() && it->second.at == at) bytes += footprint(it->second.length);
        return true;
    });
    return bytes;
}

// ---- Opening

// Room kept free: enough to rewrite the oldest page's objects (the last of them may reach
// far into the next page), and one more object left half written by a cut.
size_t Store::reserve_of(const Geometry& geometry) {
    return kPageData + 2 * footprint(geometry.max_object_size) + kSlack;
}

// Live objects beyond this could leave too little room even with every page repacked.
size_t Store::capacity_of(const Geometry& geometry) {
    // From the ring's page data it holds back one page, the reserve, one more largest object and
    // kSlack. A ring no bigger than that gives a capacity of 0.
    const size_t ring = static_cast<size_t>(geometry.pages) * kPageData;
    const size_t kept = kPageData + reserve_of(geometry) + footprint(geometry.max_object_size) + kSlack;
    return ring > kept ? ring - kept : 0;
}

bool Store::fits(const Geometry& geometry) {
    // Needs at least four pages, and capacity for at least one object of the largest allowed size.
    return geometry.pages >= 4 && capacity_of(geometry) >= footprint(geometry.max_object_size);
}

// Resets all memory state and validates every page header. It takes the longest run of consecutive
// sequences as the log and erases every other page that is not blank. It then walks the log oldest
// to newest, so a later whole record of a key replaces an earlier one in the index. Deletion
// records stay in the index as Kind::Deleted.
void Store::open(const Geometry& geometry) {
    geometry_ = geometry;
    const uint32_t pages = geometry.pages;
    first_object_.assign(pages, kNoObject);
    index_.clear();
    live_bytes_ = 0;
    stats_ = StoreStats{};
    reserve_ = reserve_of(geometry);
    capacity_ = capacity_of(geometry);

    std::vector<PageHeader> headers(pages);
    std::vector<bool> valid(pages);
    for (uint32_t page = 0; page < pages; ++page) {
        PageHeader& h = headers[page];
        flash::read(flash::Area::Nvm3, geometry.area_offset + page * kPageSize, &h, sizeof h);
        // A page is valid only in the physical page its sequence maps to, unretired, and with a
        // check that holds.
        valid[page] = h.magic == kPageMagic && h.format == kFormat && h.check == page_check(h) &&
                      h.retired == kNotRetired && h.sequence % pages == page && first_object_valid(h.first_object);
    }
    // The valid pages of the sequence that end in `page`, back to the first gap.
    const auto run_length = [&](uint32_t page) {
        uint64_t length = 0;
        // Counts back from this page's sequence while the page of each earlier sequence holds
        // exactly that sequence. It stops at 0 and never counts more than pages.
        for (uint64_t sequence = headers[page].sequence; length < pages; --sequence) {
            const uint32_t p = static_cast<uint32_t>(sequence % pages);
            if (!valid[p] || headers[p].sequence != sequence) break;
            ++length;
            if (sequence == 0) break;
        }
        return length;
    };
    // The log: the longest such run (a power cut never leaves two; a damaged area may).
    uint64_t newest = 0;
    uint64_t count = 0;
    for (uint32_t page = 0; page < pages; ++page) {
        if (!valid[page]) continue;
        const uint64_t length = run_length(page);
        if (length > count || (length == count && headers[page].sequence > newest)) {
            count = length;
            newest = headers[page].sequence;
        }
    }
    std::vector<bool> in_log(pages);
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t page = static_cast<uint32_t>((newest - i) % pages);
        in_log[page] = true;
        first_object_[page] = headers[page].first_object;
    }
    // Pages outside the log are erased now, so they are blank when the log reaches them. Pages
    // that are already blank are skipped to save an erase.
    for (uint32_t page = 0; page < pages; ++page) {
        if (in_log[page] || page_blank(page)) continue;
        flash::erase_page(flash::Area::Nvm3, geometry.area_offset + page * kPageSize);
        ++stats_.erased_at_open;
    }
    started_count_ = count;
    last_ = newest;
    // The oldest sequence in the log: with newest 12 and count 3 it is 10, and the log is 10, 11,
    // 12.
    tail_ = count == 0 ? 0 : newest + 1 - count;
    head_ = 0;
    if (count == 0) return;

    const uint64_t end = walk(tail_, UINT64_MAX, [&](uint64_t at, const Parsed& parsed) {
        if (parsed.whole) set_entry(parsed.key, Entry{at, parsed.kind, parsed.length});
        return true;
    });
    head_ = std::min(end, ring_end());
}

// ---- Writing

void Store::start_page(uint64_t sequence, uint16_t first_object) {
    // Writes the header with the retired word still erased. It then updates first_object_, last_
    // and started_count_ in memory to match, and tail_ too when the log was empty.
    PageHeader header{kPageMagic, static_cast<uint32_t>(sequence), first_object, kFormat, 0, kNotRetired};
    header.check = page_check(header);
    const uint32_t page = physical_page(sequence);
    flash::program(flash::Area::Nvm3, geometry_.area_offset + page * kPageSize, &header, sizeof header);
    first_object_[page] = first_object;
    if (started_count_ == 0) tail_ = sequence;
    last_ = sequence;
    ++started_count_;
}

void Store::append(uint32_t key, Kind kind, const void* data, size_t length) {
    const uint64_t at = header_position(head_);
    const uint64_t end = at + footprint(length);
    // Pages the log passed over on its way here hold no object header.
    const uint64_t page = page_of(at);
    // Every page from the one after the newest started page up to the header's page is started
    // first. Each gets kNoObject except the header's own page, so the sequence has no gaps for
    // open to find.
    for (uint64_t s = started_count_ > 0 ? last_ + 1 : tail_; s <= page; ++s) {
        start_page(s, s == page ? static_cast<uint16_t>(kPageHeaderSize + at % kPageData) : kNoObject);
    }

    std::vector<uint8_t> record(kObjectHeaderSize + length);
    ObjectHeader header{key | static_cast<uint32_t>(kind) << 20 | kObjectMark << 24, static_cast<uint16_t>(length),
                        static_cast<uint16_t>(~length), 0};
    header.check = object_check(header, data, length);
    memcpy(record.data(), &header, sizeof header);
    if (length > 0) memcpy(record.data() + sizeof header, data, length);

    uint64_t pos = at;
    size_t done = 0;
    while (done < record.size()) {
        const uint64_t s = page_of(pos);
        if (!started(s)) {
            // A page started partway through this record points its first object at the record's
            // end, where the next header will go, if a header fits there; otherwise it gets
            // kNoObject.
            const bool ends_here = page_of(end) == s && end % kPageData + kObjectHeaderSize <= kPageData;
            start_page(s, ends_here ? static_cast<uint16_t>(kPageHeaderSize + end % kPageData) : kNoObject);
        }
        const size_t chunk = std::min<size_t>(record.size() - done, kPageData - pos % kPageData);
        flash::program(flash::Area::Nvm3, flash_offset(pos), record.data() + done, chunk);
        done += chunk;
        pos += chunk;
    }
    head_ = end;
    set_entry(key, Entry{at, kind, static_cast<uint16_t>(length)});
}

// Reclaims the oldest page until the space from the next header position to ring_end() covers the
// record plus reserve_. It fails when no page is started, when the oldest page is the one being
// written, or when the oldest page's live records plus kSlack would not fit in the room left.
Ecode_t Store::make_room(uint32_t needed) {
    for (;;) {
        const uint64_t at = header_position(head_);
        const uint64_t room = ring_end() - at;
        if (room >= needed + reserve_) return ECODE_NVM3_OK;
        if (started_count_ == 0 || tail_ >= page_of(at)) return ECODE_NVM3_ERR_STORAGE_FULL;
        if (live_starting_in(tail_) + kSlack > room) return ECODE_NVM3_ERR_STORAGE_FULL;
        reclaim_oldest();
    }
}

// Live records of the oldest page are copied to the head before the page is retired and erased, so
// after a cut at any step one copy of each stays readable. Because the page is retired before the
// erase, a cut during the erase leaves a page that open rejects.
void Store::reclaim_oldest() {
    const uint64_t sequence = tail_;
    std::vector<uint32_t> kept;
    std::vector<uint32_t> dropped;
    walk(sequence, sequence, [&](uint64_t at, const Parsed& parsed) {
        const auto it = parsed.header ? index_.find(parsed.key) : index_.end();
        if (it != index_.end() && it->second.at == at) {
            (it->second.kind == Kind::Deleted ? dropped : kept).push_back(parsed.key);
        }
        return true;
    });
    for (uint32_t key : kept) {
        const Entry entry = index_.at(key);
        std::vector<uint8_t> data(entry.length);
        read_log(entry.at + kObjectHeaderSize, data.data(), data.size());
        append(key, entry.kind, data.data(), data.size());
        ++stats_.moved_objects;
    }
    // Nothing older than this page remains: its deletions have done their work.
    for (uint32_t key : dropped) drop_entry(key);
    retire(sequence);
    erase(sequence);
    ++tail_;
    --started_count_;
    ++stats_.reclaimed_pages;
}

// Programs 0 over the retired word. The page's check still holds, but open no longer accepts the
// page.
void Store::retire(uint64_t sequence) {
    const uint32_t zero = 0;
    flash::program(flash::Area::Nvm3,
                   geometry_.area_offset + physical_page(sequence) * kPageSize + offsetof(PageHeader, retired), &zero,
                   sizeof zero);
}

void Store::erase(uint64_t sequence) {
    const uint32_t page = physical_page(sequence);
    flash::erase_page(flash::Area::Nvm3, geometry_.area_offset + page * kPageSize);
    first_object_[page] = kNoObject;
}

// Keeps live_bytes_ equal to the sum of footprints of all indexed entries, deletion records
// included at their zero-length footprint.
void Store::set_entry(uint32_t key, const Entry& entry) {
    auto [it, inserted] = index_.try_emplace(key, entry);
    if (!inserted) {
        live_bytes_ -= footprint(it->second.length);
        it->second = entry;
    }
    live_bytes_ += footprint(entry.length);
}

void Store::drop_entry(uint32_t key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    live_bytes_ -= footprint(it->second.length);
    index_.erase(it);
}

// ---- Operations

Ecode_t Store::info(uint32_t key, uint32_t* type, size_t* length) const {
    const auto it = index_.find(key);
    if (it == index_.end() || it->second.kind == Kind::Deleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    *type = it->second.kind == Kind::Counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    *length = it->second.length;
    return ECODE_NVM3_OK;
}

Ecode_t Store::read(uint32_t key, void* out, size_t offset, size_t length, bool whole) const {
    const auto it = index_.find(key);
    if (it == index_.end() || it->second.kind == Kind::Deleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    const Entry& entry = it->second;
    if (entry.kind != Kind::Data) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
    // A whole read needs the object's exact length. A partial read needs a range inside the
    // object, tested without addition so it cannot overflow: with a 10-byte object, offset 8 and
    // length 2 pass, length 3 fails.
    if (whole ? length != entry.length : offset > entry.length || length > entry.length - offset) {
        return ECODE_NVM3_ERR_READ_DATA_SIZE;
    }
    read_log(entry.at + kObjectHeaderSize + offset, out, length);
    return ECODE_NVM3_OK;
}

Ecode_t Store::read_counter(uint32_t key, uint32_t* value) const {
    const auto it = index_.find(key);
    if (it == index_.end() || it->second.kind == Kind::Deleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if (it->second.kind != Kind::Counter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
    uint8_t bytes[4];
    read_log(it->second.at + kObjectHeaderSize, bytes, sizeof bytes);
    *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return ECODE_NVM3_OK;
}

Ecode_t Store::write(uint32_t key, Kind kind, const void* data, size_t length) {
    const auto it = index_.find(key);
    // The key's current record, a deletion record included, stops counting once it is replaced.
    // With 100 live bytes, 20 of them this key's, a write with a 24-byte footprint needs 104
    // within capacity_.
    const size_t replaced = it == index_.end() ? 0 : footprint(it->second.length);
    const uint32_t needed = footprint(length);
    if (live_bytes_ - replaced + needed > capacity_) return ECODE_NVM3_ERR_STORAGE_FULL;
    const Ecode_t room = make_room(needed);
    if (room != ECODE_NVM3_OK) return room;
    append(key, kind, data, length);
    return ECODE_NVM3_OK;
}

Ecode_t Store::increment(uint32_t key, uint32_t* value) {
    uint32_t current = 0;
    const Ecode_t read = read_counter(key, &current);
    if (read != ECODE_NVM3_OK) return read;
    const uint32_t next = current + 1u;
    const uint8_t bytes[4] = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                              static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
    const Ecode_t written = write(key, Kind::Counter, bytes, sizeof bytes);
    if (written == ECODE_NVM3_OK && value != nullptr) *value = next;
    return written;
}

Ecode_t Store::remove(uint32_t key) {
    const auto it = index_.find(key);
    if (it == index_.end() || it->second.kind == Kind::Deleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    // A deletion is a zero-length Kind::Deleted record. The index keeps it until its page is
    // reclaimed, so older copies of the key stay hidden.
    return write(key, Kind::Deleted, nullptr, 0);
}

Ecode_t Store::erase_all() {
    // Oldest first: a cut leaves the newer part of the log.
    for (uint64_t s = tail_; started_count_ > 0 && s <= last_; ++s) retire(s);
    for (uint64_t s = tail_; started_count_ > 0 && s <= last_; ++s) erase(s);
    index_.clear();
    live_bytes_ = 0;
    // With started_count_ at 0, the next append starts from sequence tail_, that is 0, at log
    // position 0.
    tail_ = 0;
    last_ = 0;
    started_count_ = 0;
    head_ = 0;
    return ECODE_NVM3_OK;
}

size_t Store::count() const {
    return static_cast<size_t>(std::count_if(index_.begin(), index_.end(),
                                             [](const auto& item) { return item.second.kind != Kind::Deleted; }));
}

size_t Store::enumerate(uint32_t* keys, size_t capacity, uint32_t min, uint32_t max) const {
    size_t found = 0;
    for (auto it = index_.lower_bound(min); it != index_.end() && it->first <= max; ++it) {
        if (it->second.kind == Kind::Deleted) continue;
        if (keys != nullptr && found < capacity) keys[found] = it->first;
        ++found;
    }
    // With a list, the result is capped at capacity; without one it is every matching key.
    return keys != nullptr ? std::min(found, capacity) : found;
}

StoreStats Store::stats() const {
    StoreStats stats = stats_;
    stats.live_bytes = live_bytes_;
    stats.capacity = capacity_;
    stats.free_bytes = static_cast<size_t>(ring_end() - header_position(head_));
    return stats;
}

}  // namespace sim::nvm3
