// The object store stand-in through its calls: result codes, the instance's parameters,
// filling the area and repacking it, objects across pages, and opening damaged areas.
// The store's lock is the system's (the object store service's start-up makes it).
#include <cstring>
#include <map>
#include <vector>

#include "core/record.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm/nvm_i.h"
#include "nvm3/nvm3_store.h"
#include "nvm3_default.h"
#include "test/sim_test.h"

namespace {

namespace flash = sim::flash;
using sim::nvm3::kPageData;
using sim::nvm3::kPageHeaderSize;
using sim::nvm3::StoreStats;

// Every helper and test goes through the default instance's handle, so all of them share one store
// and one flash area.
nvm3_Handle_t* const h = nvm3_defaultHandle;

// Opens the default instance as the system does.
void open_store() {
    // The record is made before the service's start-up runs, and that start-up opens the default
    // instance along with the store's lock.
    vexo_record_create(NVM_RECORD_WIFI, nullptr);
    nvm_on_system_start();
}

// Closing and opening again throws away the in-memory index, so whatever is read afterwards has to
// come back from flash through the open's rebuild.
void reopen() {
    ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
}

// Reads the counters through the handle's store member; it is only meaningful while the instance
// is open.
StoreStats stats() { return h->store->stats(); }

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Each byte is the low 8 bits of seed*13 + i*5 + i/512. The i>>9 term shifts every 512-byte
    // block so blocks do not repeat: with seed 0, byte 0 is 0 but byte 512 is (2560 + 1) & 0xFF =
    // 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 13 + i * 5 + (i >> 9));
    return bytes;
}

void write(uint32_t key, size_t size, uint32_t seed) {
    const std::vector<uint8_t> data = pattern(size, seed);
    // A failed ASSERT here returns only from this helper, not from the test that called it; the
    // key is printed in hex to show which write failed.
    ASSERT_EQ(nvm3_writeData(h, key, data.data(), data.size()), ECODE_NVM3_OK) << std::hex << key;
}

// The data object under `key`, empty when there is none.
std::vector<uint8_t> data_of(uint32_t key) {
    uint32_t type = 0;
    size_t size = 0;
    // A missing key and a data object of length 0 both give an empty vector, so callers that must
    // tell them apart use exists().
    if (nvm3_getObjectInfo(h, key, &type, &size) != ECODE_NVM3_OK) return {};
    EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(nvm3_readData(h, key, out.data(), out.size()), ECODE_NVM3_OK);
    return out;
}

bool exists(uint32_t key) {
    uint32_t type = 0;
    size_t size = 0;
    return nvm3_getObjectInfo(h, key, &type, &size) == ECODE_NVM3_OK;
}

// ---- Result codes

TEST(Nvm3Codes, EachCallReportsWhatWentWrong) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        write(0x100, 10, 1);
        ASSERT_EQ(nvm3_writeCounter(h, 0x101, 7), ECODE_NVM3_OK);
        uint8_t buffer[16] = {};
        uint32_t value = 0;
        uint32_t type = 0;
        size_t size = 0;
        // One byte over the instance's largest object size of 4,092.
        const std::vector<uint8_t> big(4093, 0);
        struct Case {
            const char* what;
            Ecode_t result;
            Ecode_t expected;
        };
        // Every call runs while the array is initialised, in list order, before any result is
        // checked. The failing writes therefore must not change the store, and the checks after
        // the loop confirm this.
        const Case cases[] = {
            {"info of a missing key", nvm3_getObjectInfo(h, 0x102, &type, &size), ECODE_NVM3_ERR_KEY_NOT_FOUND},
            {"info of a wide key", nvm3_getObjectInfo(h, 0x100000, &type, &size), ECODE_NVM3_ERR_KEY_INVALID},
            {"info without a place for the size", nvm3_getObjectInfo(h, 0x100, &type, nullptr),
             ECODE_NVM3_ERR_PARAMETER},
            {"read of a counter", nvm3_readData(h, 0x101, buffer, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA},
            {"read of another size", nvm3_readData(h, 0x100, buffer, 9), ECODE_NVM3_ERR_READ_DATA_SIZE},
            {"read without a buffer", nvm3_readData(h, 0x100, nullptr, 10), ECODE_NVM3_ERR_PARAMETER},
            {"partial read past the end", nvm3_readPartialData(h, 0x100, buffer, 8, 3), ECODE_NVM3_ERR_READ_DATA_SIZE},
            {"partial read of the last bytes", nvm3_readPartialData(h, 0x100, buffer, 8, 2), ECODE_NVM3_OK},
            {"partial read of nothing at the end", nvm3_readPartialData(h, 0x100, buffer, 10, 0), ECODE_NVM3_OK},
            {"write too big", nvm3_writeData(h, 0x103, big.data(), big.size()), ECODE_NVM3_ERR_WRITE_DATA_SIZE},
            {"write without data", nvm3_writeData(h, 0x103, nullptr, 1), ECODE_NVM3_ERR_PARAMETER},
            {"write of a wide key", nvm3_writeData(h, 0xFFFFFFFF, buffer, 1), ECODE_NVM3_ERR_KEY_INVALID},
            {"counter read of data", nvm3_readCounter(h, 0x100, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
            {"counter read of a missing key", nvm3_readCounter(h, 0x102, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND},
            {"increment of data", nvm3_incrementCounter(h, 0x100, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER},
            {"increment of a missing key", nvm3_incrementCounter(h, 0x102, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND},
            {"delete of a missing key", nvm3_deleteObject(h, 0x102), ECODE_NVM3_ERR_KEY_NOT_FOUND},
            {"delete of a wide key", nvm3_deleteObject(h, 0x100000), ECODE_NVM3_ERR_KEY_INVALID},
        };
        // The description is printed with any mismatch so a failing case can be identified.
        for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
        // After every refused call, the counter and the data object written before the cases still
        // read back unchanged.
        EXPECT_EQ(nvm3_readCounter(h, 0x101, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(data_of(0x100), pattern(10, 1));
        EXPECT_FALSE(exists(0x103));
    }));
}

TEST(Nvm3Codes, AHandleNotOpenedAnswersNotOpened) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // A value-initialised handle that was never opened; every call on it must answer
        // NOT_OPENED rather than touch a store.
        nvm3_Handle_t closed{};
        uint8_t byte = 0;
        uint32_t value = 0;
        uint32_t type = 0;
        size_t size = 0;
        const Ecode_t results[] = {
            nvm3_getObjectInfo(&closed, 1, &type, &size), nvm3_readData(&closed, 1, &byte, 1),
            nvm3_readPartialData(&closed, 1, &byte, 0, 1), nvm3_writeData(&closed, 1, &byte, 1),
            nvm3_readCounter(&closed, 1, &value),          nvm3_writeCounter(&closed, 1, 1),
            nvm3_incrementCounter(&closed, 1, &value),     nvm3_deleteObject(&closed, 1),
            nvm3_eraseAll(&closed),
        };
        for (Ecode_t result : results) EXPECT_EQ(result, ECODE_NVM3_ERR_NOT_OPENED);
        // Counting has no error code to return, so a closed handle reports zero objects instead.
        EXPECT_EQ(nvm3_countObjects(&closed), 0u);
        EXPECT_EQ(nvm3_writeData(nullptr, 1, &byte, 1), ECODE_NVM3_ERR_PARAMETER);
        // Closing a handle that was never opened is accepted.
        EXPECT_EQ(nvm3_close(&closed), ECODE_NVM3_OK);
    }));
}

TEST(Nvm3Open, TheParametersOfAnInstanceAreChecked) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // These are the defaults the other cases change one field at a time.
        const nvm3_Init_t base = nvm3_defaultInitData;
        EXPECT_EQ(base.nvmAdr, 0x083F5000u);
        EXPECT_EQ(base.nvmSize, 0xA000u);
        EXPECT_EQ(base.cacheEntryCount, 200u);
        EXPECT_EQ(base.maxObjectSize, 4092u);
        EXPECT_EQ(base.repackHeadroom, 0u);

        struct Case {
            const char* what;
            void (*change)(nvm3_Init_t*);
            Ecode_t expected;
        };
        // 0x800 is half of a 4,096-byte page. Moving the start a whole page earlier or later is
        // refused as outside the area, which means the default instance is expected to cover the
        // area exactly.
        const Case cases[] = {
            {"off a page", [](nvm3_Init_t* i) { i->nvmAdr += 0x800; }, ECODE_NVM3_ERR_ALIGNMENT_INVALID},
            {"not whole pages", [](nvm3_Init_t* i) { i->nvmSize -= 4; }, ECODE_NVM3_ERR_ALIGNMENT_INVALID},
            {"before the area", [](nvm3_Init_t* i) { i->nvmAdr -= 0x1000; }, ECODE_NVM3_ERR_PARAMETER},
            {"beyond the area", [](nvm3_Init_t* i) { i->nvmAdr += 0x1000; }, ECODE_NVM3_ERR_PARAMETER},
            {"objects too big", [](nvm3_Init_t* i) { i->maxObjectSize = 4093; },
             ECODE_NVM3_ERR_OBJECT_SIZE_NOT_SUPPORTED},
            {"repack headroom", [](nvm3_Init_t* i) { i->repackHeadroom = 1; }, ECODE_NVM3_ERR_PARAMETER},
            {"too small for a largest object", [](nvm3_Init_t* i) { i->nvmSize = 0x4000; },
             ECODE_NVM3_ERR_SIZE_TOO_SMALL},
        };
        for (const Case& c : cases) {
            nvm3_Init_t init = base;
            c.change(&init);
            nvm3_Handle_t other{};
            // A refused open must leave the handle without a store.
            EXPECT_EQ(nvm3_open(&other, &init), c.expected) << c.what;
            EXPECT_EQ(other.store, nullptr) << c.what;
            // The open default instance keeps its own parameters.
            EXPECT_EQ(nvm3_open(h, &init), ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS) << c.what;
        }
        // Opening the open instance again with the same parameters, or through initDefault,
        // succeeds.
        EXPECT_EQ(nvm3_open(h, &base), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        nvm3_Handle_t other{};
        EXPECT_EQ(nvm3_open(&other, nullptr), ECODE_NVM3_ERR_PARAMETER);
    }));
}

// ---- Keys, objects and counters

TEST(Nvm3Objects, TheWholeKeySpaceInOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // Sizes are key % 7, which gives 3, 0, 1 and 3 bytes, so key 0 holds an empty data object.
        // The keys cover the 20-bit key space from both ends.
        for (uint32_t key : {0xFFFFFu, 0u, 0x87500u, 0x10001u}) write(key, key % 7, key);
        ASSERT_EQ(nvm3_writeCounter(h, 0x10002, 0xFFFFFFFF), ECODE_NVM3_OK);
        uint32_t value = 1;
        // 0xFFFFFFFF + 1 wraps to 0, and the incremented value is handed back through the pointer.
        EXPECT_EQ(nvm3_incrementCounter(h, 0x10002, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 0u);
        ASSERT_EQ(nvm3_deleteObject(h, 0x87500), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_countObjects(h), 4u);
        nvm3_ObjectKey_t keys[8] = {};
        // Keys come back in ascending order, whatever order they were written in.
        EXPECT_EQ(nvm3_enumObjects(h, keys, 8, 0, NVM3_KEY_MAX), 4u);
        EXPECT_EQ(std::vector<uint32_t>(keys, keys + 4), (std::vector<uint32_t>{0, 0x10001, 0x10002, 0xFFFFF}));
        // With room for one key, only one is written and 1 is returned. With no buffer, the count
        // of keys in the range is returned instead.
        EXPECT_EQ(nvm3_enumObjects(h, keys, 1, 0x10000, 0x10002), 1u);
        EXPECT_EQ(keys[0], 0x10001u);
        EXPECT_EQ(nvm3_enumObjects(h, nullptr, 0, 0x10000, 0x10002), 2u);
        // A counter replaced by data and data by a counter.
        write(0x10002, 3, 9);
        EXPECT_EQ(nvm3_readCounter(h, 0x10002, &value), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);
        ASSERT_EQ(nvm3_writeCounter(h, 0x10001, 12), ECODE_NVM3_OK);
        uint32_t type = 9;
        size_t size = 0;
        EXPECT_EQ(nvm3_getObjectInfo(h, 0x10001, &type, &size), ECODE_NVM3_OK);
        EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
        EXPECT_EQ(size, 4u);
        // After the rebuild, the replacements and the deletion are still in force.
        reopen();
        EXPECT_EQ(nvm3_readCounter(h, 0x10001, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 12u);
        EXPECT_EQ(data_of(0x10002), pattern(3, 9));
        EXPECT_FALSE(exists(0x87500));
        EXPECT_EQ(nvm3_countObjects(h), 4u);
    }));
}

// Largest objects run across page boundaries; every part reads back, also in pieces that
// straddle a boundary.
TEST(Nvm3Objects, ObjectsAcrossPages) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // The area holds four of them beside the room it keeps for repacking.
        for (uint32_t key = 0; key < 4; ++key) write(key, 4092, key);
        const std::vector<uint8_t> fifth = pattern(4092, 4);
        // A fifth largest object is refused, yet the 1-byte write after it still fits.
        EXPECT_EQ(nvm3_writeData(h, 4, fifth.data(), fifth.size()), ECODE_NVM3_ERR_STORAGE_FULL);
        write(10, 1, 10);
        reopen();
        for (uint32_t key = 0; key < 4; ++key) {
            EXPECT_EQ(data_of(key), pattern(4092, key)) << key;
            const std::vector<uint8_t> all = pattern(4092, key);
            std::vector<uint8_t> part(300);
            // For key 0, its data starts at log byte 12, so page 0 holds data bytes 0 to 4,063.
            // The piece from 3,792 to 4,091 therefore straddles the page boundary at 4,064 and
            // ends on the object's last byte.
            for (size_t offset : {0u, 1000u, 3792u}) {
                EXPECT_EQ(nvm3_readPartialData(h, key, part.data(), offset, part.size()), ECODE_NVM3_OK);
                EXPECT_EQ(0, memcmp(part.data(), all.data() + offset, part.size())) << key << " " << offset;
            }
        }
        EXPECT_EQ(data_of(10), pattern(1, 10));
    }));
}

// ---- Filling the area

TEST(Nvm3Full, TheAreaFillsThenTakesReplacementsAndRoomThatIsFreed) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        uint32_t stored = 0;
        Ecode_t result = ECODE_NVM3_OK;
        while (result == ECODE_NVM3_OK && stored < 100) {
            const std::vector<uint8_t> data = pattern(1000, stored);
            // Writes keep going until the store refuses; the cap of 100 only stops the loop if the
            // store never refuses.
            result = nvm3_writeData(h, 0x1000 + stored, data.data(), data.size());
            if (result == ECODE_NVM3_OK) ++stored;
        }
        EXPECT_EQ(result, ECODE_NVM3_ERR_STORAGE_FULL);
        // Each takes 1,012 bytes: some 19 KB of objects in the 40 KB area.
        EXPECT_EQ(stored, 19u);
        EXPECT_LE(stats().live_bytes, stats().capacity);
        EXPECT_FALSE(exists(0x1000 + stored));
        // Full, it still replaces an object by one of its size, and deletes.
        std::map<uint32_t, uint32_t> seeds;
        for (uint32_t i = 0; i < stored; ++i) seeds[0x1000 + i] = i;
        for (uint32_t round = 0; round < 30; ++round) {
            // Rounds 0 to 29 rewrite keys round % 19, so keys 0 to 10 are rewritten twice and the
            // rest once. Each rewrite has to reclaim room while the store stays full.
            write(0x1000 + round % stored, 1000, 100 + round);
            seeds[0x1000 + round % stored] = 100 + round;
        }
        EXPECT_EQ(nvm3_deleteObject(h, 0x1000), ECODE_NVM3_OK);
        // The new key fits only because the deletion freed the room of key 0x1000.
        write(0x2000, 1000, 7);
        EXPECT_GE(stats().reclaimed_pages, 5u);
        reopen();
        // Starts from 1 because key 0x1000 was deleted.
        for (uint32_t i = 1; i < stored; ++i) EXPECT_EQ(data_of(0x1000 + i), pattern(1000, seeds[0x1000 + i])) << i;
        EXPECT_FALSE(exists(0x1000));
        EXPECT_EQ(data_of(0x2000), pattern(1000, 7));
    }));
    // The store never asked flash to set a bit that was cleared.
    EXPECT_EQ(flash::counters().set_bit_bytes, 0u);
}

// Many writes of many sizes: the pages go round the ring, and what is read matches what
// was written, before and after reopening.
TEST(Nvm3Full, ChurnGoesRoundTheRing) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        std::map<uint32_t, std::vector<uint8_t>> expected;
        uint32_t seed = 1;
        for (int i = 0; i < 400; ++i) {
            // A fixed linear congruential sequence makes the run the same every time. Its bits
            // choose the key (one of 24), the size and whether to delete.
            seed = seed * 1103515245u + 12345u;
            const uint32_t key = 0x50000 + (seed >> 16) % 24;
            // About one write in seven is a largest object; the others are 0 to 699 bytes.
            const size_t size = (seed >> 8) % 7 == 0 ? 4092 : (seed >> 4) % 700;
            if ((seed >> 20) % 9 == 0 && expected.count(key) != 0) {
                ASSERT_EQ(nvm3_deleteObject(h, key), ECODE_NVM3_OK);
                expected.erase(key);
                continue;
            }
            const std::vector<uint8_t> data = pattern(size, seed);
            const Ecode_t result = nvm3_writeData(h, key, data.data(), data.size());
            // A refused write must leave the key's previous value in force, so the expected value
            // is not changed.
            if (result == ECODE_NVM3_ERR_STORAGE_FULL) continue;
            ASSERT_EQ(result, ECODE_NVM3_OK);
            expected[key] = data;
        }
        EXPECT_GE(stats().reclaimed_pages, 20u);
        // The same checks run before the first reopen and after it; the second reopen adds nothing
        // more to check.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t key = 0x50000; key < 0x50000 + 24; ++key) {
                const auto it = expected.find(key);
                EXPECT_EQ(exists(key), it != expected.end()) << key;
                if (it != expected.end()) {
                    EXPECT_EQ(data_of(key), it->second) << key;
                }
            }
            EXPECT_EQ(nvm3_countObjects(h), expected.size());
            reopen();
        }
    }));
    // Many reclaims later, the store has still never asked flash to turn a cleared bit back to 1.
    EXPECT_EQ(flash::counters().set_bit_bytes, 0u);
}

// Opening a store that was closed cleanly reads only: no page is erased, nothing written,
// and the log goes on where it ended.
TEST(Nvm3Open, ReopeningACleanStoreWritesNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // The last write to key k is write number k + 36 for k below 4 and k + 27 otherwise, which
        // is where the seeds checked later come from.
        for (uint32_t key = 0; key < 40; ++key) write(key % 9, 900, key);
        const size_t free_bytes = stats().free_bytes;
        reopen();
        // Equal free space shows that the open found the log's end at the same position.
        EXPECT_EQ(stats().free_bytes, free_bytes);
    }));
    // Flash keeps its contents between runs, and only the counters are reset here. This lets the
    // next run's open be measured on its own.
    flash::reset_counters();
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        EXPECT_EQ(stats().erased_at_open, 0u);
        EXPECT_EQ(nvm3_countObjects(h), 9u);
        for (uint32_t key = 0; key < 9; ++key) EXPECT_EQ(data_of(key), pattern(900, 36 + key - (key < 4 ? 0 : 9)));
    }));
    // The whole second run, open and reads included, must leave this counter at zero.
    EXPECT_EQ(flash::counters().operations, 0u);
}

// ---- Damaged areas

struct Damage {
    const char* what;
    void (*damage)();
    std::vector<uint32_t> kept;  // of the keys 0 to 11
    uint32_t key_1_seed;         // 1: its first object stands, 100: its second
    // How many pages the open is expected to erase.
    uint64_t erased_at_open;
};

// Twelve objects of 1,000 bytes (1,012 in the log): keys 0 to 4 start in page 0, 5 to 8
// in page 1, 9 to 11 in page 2; then key 1 again, from the end of page 2 into page 3.
void twelve_objects() {
    open_store();
    // Each write takes 1,012 log bytes: 12 of header and 1,000 of data.
    for (uint32_t key = 0; key < 12; ++key) write(key, 1000, key);
    write(1, 1000, 100);
}

// Physical pages are laid out one after another, 4,096 bytes apart, in the area.
uint32_t page_offset(uint32_t page) { return page * sim::nvm3::kPageSize; }

void fill(uint32_t offset, size_t size, uint8_t value) {
    const std::vector<uint8_t> bytes(size, value);
    flash::factory_write(flash::Area::Nvm3, offset, bytes.data(), bytes.size());
}

// The log position of the record of the n-th write (0: key 0) and its flash offset.
uint32_t record_offset(uint32_t n) {
    // For n = 6, the log position is 6,072, which is page 1 at log byte 1,996, so flash offset
    // 4,096 + 20 + 1,996 = 6,112. Adding more than a page's remaining bytes to the result lands in
    // the next page's flash without skipping its header.
    const uint32_t at = n * 1012;
    return page_offset(at / kPageData) + kPageHeaderSize + at % kPageData;
}

const std::vector<uint32_t> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Every case damages flash after the twelve objects were written and before the open. Damage to a
// record drops that record, and damage to a page header drops the page, together with the pages
// before it when the header is in the middle of the run.
const Damage kDamages[] = {
    {"the last record half written", [] { fill(record_offset(12) + 500, 512, 0xFF); }, kAll, 1, 0},
    {"a bit of the last record cleared", [] { fill(record_offset(12) + 700, 1, 0x00); }, kAll, 1, 0},
    {"a record's header destroyed",
     [] { fill(record_offset(6), 12, 0x00); },
     {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11},
     100,
     0},
    {"a record erased, with records after it in its page",
     [] { fill(record_offset(6), 1012, 0xFF); },
     {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11},
     100,
     0},
    {"the end of a page erased, with pages after it",
     [] { fill(record_offset(8), page_offset(2) - record_offset(8), 0xFF); },
     {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11},
     100,
     0},
    {"the middle page's header destroyed", [] { fill(page_offset(1), 20, 0x00); }, {1, 9, 10, 11}, 100, 2},
    {"garbage in an unused page", [] { fill(page_offset(6) + 100, 50, 0x12); }, kAll, 100, 1},
    {"a page header at the wrong page",
     [] {
         // Page 2's header carries sequence 2, which belongs only at physical page 2, so a copy of
         // it at page 7 is out of place.
         std::vector<uint8_t> header(20);
         flash::read(flash::Area::Nvm3, page_offset(2), header.data(), header.size());
         flash::factory_write(flash::Area::Nvm3, page_offset(7), header.data(), header.size());
     },
     kAll,
     100,
     1},
    {"a page of the right form far ahead in the sequence",
     [] {
         // Sequence 15 belongs at physical page 5 (15 mod 10), but it is far past the run's newest
         // sequence, 3. 20 is the offset right after the header.
         sim::nvm3::PageHeader header{0x334D564Eu, 15, 20, 1, 0, 0xFFFFFFFFu};
         // The check covers the first 12 bytes of the header, as the layout gives.
         header.check = sim::nvm3::crc32c(0, &header, 12);
         flash::factory_write(flash::Area::Nvm3, page_offset(5), &header, sizeof header);
     },
     kAll,
     100,
     1},
    {"the first page retired", [] { fill(page_offset(0) + 16, 4, 0x00); }, {1, 5, 6, 7, 8, 9, 10, 11}, 100, 1},
    {"every byte cleared", [] { fill(0, flash::kNvm3Size, 0x00); }, {}, 0, 10},
};

// Lets the test framework print the case's description instead of raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.what; }

class Nvm3Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Nvm3Damaged, TheStoreOpensWithWhatCanBeRead) {
    // A static variable, so the capture-less lambda below can reach the current case.
    static Damage damage;
    damage = GetParam();
    // One run writes the objects; the damage is then done to flash between runs; and a fresh run
    // opens what is left.
    EXPECT_SIM_OK(simtest::run(twelve_objects));
    damage.damage();
    EXPECT_SIM_OK(simtest::run([] {
        open_store();
        // The pages the damage made invalid are erased during this open and counted here.
        EXPECT_EQ(stats().erased_at_open, damage.erased_at_open);
        std::vector<uint32_t> kept;
        for (uint32_t key = 0; key < 12; ++key) {
            if (!exists(key)) continue;
            kept.push_back(key);
            // Key 1 reads as whichever of its two objects was expected to survive.
            EXPECT_EQ(data_of(key), pattern(1000, key == 1 ? damage.key_1_seed : key)) << key;
        }
        EXPECT_EQ(kept, damage.kept);
        // It works, and the next opening finds the same, with the log's end where the
        // write left it.
        write(20, 300, 20);
        const size_t free_bytes = stats().free_bytes;
        reopen();
        EXPECT_EQ(stats().free_bytes, free_bytes);
        EXPECT_EQ(data_of(20), pattern(300, 20));
        EXPECT_EQ(stats().erased_at_open, 0u);
        // The surviving keys plus key 20.
        EXPECT_EQ(nvm3_countObjects(h), damage.kept.size() + 1);
    }));
}

INSTANTIATE_TEST_SUITE_P(Areas, Nvm3Damaged, ::testing::ValuesIn(kDamages), [](const auto& info) {
    std::string name;
    // Test names may hold only letters, digits and underscores, so every other character of the
    // description becomes an underscore.
    for (const char* p = info.param.what; *p != '\0'; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
