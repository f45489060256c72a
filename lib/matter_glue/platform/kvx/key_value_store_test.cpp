// The key-value store: records, the hash table (written with each new key, a delete's
// save batched), a full table, key hash collisions, shadow keys and their cleanup at the
// next start, and power cuts.
#include <inttypes.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform_test_support.h"
#include "test/power_cut.h"

namespace {

using namespace platform_test;
using PersistedStorage::KeyValueStoreManagerImpl;

// Object key of the stored hash table.
constexpr uint32_t kTable = SilabsConfig::kConfigKey_KvsStringKeyMap;

KeyValueStoreManagerImpl& kvs() { return KeyValueStoreMgrImpl(); }

// Returns an object's bytes, or an empty vector when it is absent. One spare byte keeps the buffer
// valid for a zero-size object, and resize trims it off.
std::vector<uint8_t> object(Nvm* nvm, uint32_t key) {
    size_t size = 0;
    if (!nvm_exists(nvm, key, &size)) return {};
    std::vector<uint8_t> bytes(size + 1);
    vexo_check(nvm_read(nvm, key, bytes.data(), size));
    bytes.resize(size);
    return bytes;
}

// 0xFFFF flags a table that is missing or of the wrong size, so a comparison with a real hash or
// with 0 fails.
uint16_t stored_entry(Nvm* nvm, size_t index) {
    const std::vector<uint8_t> table = object(nvm, kTable);
    if (table.size() != 510) return 0xFFFF;
    return static_cast<uint16_t>(table[2 * index] | (table[2 * index + 1] << 8));
}

// Finds an existing key's table index; the check fails if the key is absent.
size_t slot_of(const char* key) {
    uint32_t slot = 0;
    vexo_check(kvs().MapKvsKeyToNvm3(key, KeyValueStoreManagerImpl::hashKvsKeyString(key), slot) == CHIP_NO_ERROR);
    return slot - SilabsConfig::kConfigKey_KvsFirstKeySlot;
}

TEST(KeyValueStore, AValueReadsBackWholeInPartOrFromAnOffset) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        on_stack([&] {
            const uint8_t value[5] = {10, 11, 12, 13, 14};
            EXPECT_EQ(kvs().Put("a", value, sizeof(value)), CHIP_NO_ERROR);
            // The slot record: the key's characters, then the value.
            const std::vector<uint8_t> record = object(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + slot_of("a"));
            EXPECT_EQ(record, (std::vector<uint8_t>{'a', 10, 11, 12, 13, 14}));

            uint8_t buf[5] = {};
            size_t read = 0;
            // The whole value fits: 5 bytes read with success.
            EXPECT_EQ(kvs().Get("a", buf, 5, &read), CHIP_NO_ERROR);
            EXPECT_EQ(read, 5u);
            EXPECT_EQ(memcmp(buf, value, 5), 0);
            memset(buf, 0, sizeof(buf));
            // A 4-byte buffer gets the first 4 bytes and BUFFER_TOO_SMALL, and read still reports
            // 4.
            EXPECT_EQ(kvs().Get("a", buf, 4, &read), CHIP_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(read, 4u);
            EXPECT_EQ(memcmp(buf, value, 4), 0);
            // Offset 2 skips two value bytes, not key bytes: 3 bytes remain, starting with 12.
            EXPECT_EQ(kvs().Get("a", buf, 5, &read, 2), CHIP_NO_ERROR);
            EXPECT_EQ(read, 3u);
            EXPECT_EQ(buf[0], 12);

            // A null value with size 0 is a valid empty value, and it reads back as 0 bytes.
            EXPECT_EQ(kvs().Put("empty", nullptr, 0), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Get("empty", buf, sizeof(buf), &read), CHIP_NO_ERROR);
            EXPECT_EQ(read, 0u);

            EXPECT_EQ(kvs().Get("b", buf, sizeof(buf), &read), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs().Get(nullptr, buf, sizeof(buf)), CHIP_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(kvs().Put(nullptr, buf, sizeof(buf)), CHIP_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(kvs().Delete(nullptr), CHIP_ERROR_INVALID_ARGUMENT);
        });
    }));
}

TEST(KeyValueStore, DeletingFreesTheSlotAndAMissingKeyIsNotFound) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        on_stack([&] {
            const uint8_t value = 7;
            // Deleting an absent key fails at the lookup, before the store is touched.
            EXPECT_EQ(kvs().Delete("a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs().Put("a", &value, 1), CHIP_NO_ERROR);
            const size_t slot = slot_of("a");
            EXPECT_EQ(kvs().Delete("a"), CHIP_NO_ERROR);
            // After the delete, both the slot object and the in-memory entry are gone.
            EXPECT_FALSE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + slot, nullptr));
            EXPECT_EQ(kvs().KeyMap()[slot], 0);
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("a", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs().Delete("a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
    }));
}

TEST(KeyValueStore, ANewKeysTableIsStoredBeforeItsPutReturnsAndARewriteStoresNone) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        on_stack([&] {
            const uint8_t one = 1;
            const uint8_t two = 2;
            EXPECT_EQ(kvs().Put("first", &one, 1), CHIP_NO_ERROR);
            const size_t first = slot_of("first");
            EXPECT_EQ(stored_entry(services.nvm, first), KeyValueStoreManagerImpl::hashKvsKeyString("first"));
            // A rewrite of the key changes its record alone: the table (gone here) is not
            // written again.
            ASSERT_TRUE(nvm_delete(services.nvm, kTable));
            EXPECT_EQ(kvs().Put("first", &two, 1), CHIP_NO_ERROR);
            EXPECT_FALSE(nvm_exists(services.nvm, kTable, nullptr));
            EXPECT_EQ(kvs().KeyMap()[first], KeyValueStoreManagerImpl::hashKvsKeyString("first"));
            EXPECT_EQ(object(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + first),
                      (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', 2}));
            // The next new key writes the whole table, the first key's entry with it.
            EXPECT_EQ(kvs().Put("second", &one, 1), CHIP_NO_ERROR);
            EXPECT_EQ(stored_entry(services.nvm, first), KeyValueStoreManagerImpl::hashKvsKeyString("first"));
            EXPECT_EQ(stored_entry(services.nvm, slot_of("second")), KeyValueStoreManagerImpl::hashKvsKeyString("second"));
        });
    }));
    // The next start finds both keys through the stored table.
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("first", &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 2);
            EXPECT_EQ(kvs().Get("second", &buf, 1), CHIP_NO_ERROR);
        });
    }));
}

// Deletes at 0 ms and 1500 ms share one timer that restarts with the second delete. At about 3400
// ms neither entry is saved, and by 3600 ms both are.
TEST(KeyValueStore, ADeletesTableIsSavedOnce2000MsAfterTheLastChangeOrWithTheNextNewKey) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        const uint8_t value = 1;
        size_t a = 0;
        size_t b = 0;
        on_stack([&] {
            for (const char* key : {"a", "b", "c"}) EXPECT_EQ(kvs().Put(key, &value, 1), CHIP_NO_ERROR);
            a = slot_of("a");
            b = slot_of("b");
            EXPECT_EQ(kvs().Delete("a"), CHIP_NO_ERROR);
        });
        vexo_delay_ms(1500);
        on_stack([&] { EXPECT_EQ(kvs().Delete("b"), CHIP_NO_ERROR); });
        vexo_delay_ms(1900);
        // About 1900 ms after the second delete, the stored table still names both deleted slots.
        EXPECT_NE(stored_entry(services.nvm, a), 0);
        EXPECT_NE(stored_entry(services.nvm, b), 0);
        vexo_delay_ms(200);
        // About 2100 ms after the second delete, the single save has cleared both entries.
        EXPECT_EQ(stored_entry(services.nvm, a), 0);
        EXPECT_EQ(stored_entry(services.nvm, b), 0);
        // A delete, then a new key at once: its table holds the delete.
        on_stack([&] {
            const size_t c = slot_of("c");
            EXPECT_EQ(kvs().Delete("c"), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Put("d", &value, 1), CHIP_NO_ERROR);
            // d takes the lowest free entry, which may or may not be c's. Either way the stored
            // entry shows that d's put wrote the table with c's delete in it.
            EXPECT_EQ(stored_entry(services.nvm, c), slot_of("d") == c ? KeyValueStoreManagerImpl::hashKvsKeyString("d") : 0);
        });
    }));
}

// Fills the object store up to less than a 510-byte object's room, leaving room for
// small objects: every write of a new table fails, a short record still fits.
void fill_store_but_a_little(Nvm* nvm) {
    constexpr uint32_t kFiller = 0x88000;
    // Offset from kFiller for the 200-byte placeholder written just below.
    constexpr uint32_t kLeftRoom = kFiller + 0xFFF;
    std::vector<uint8_t> bytes(4092, 0x5A);
    // The 200-byte placeholder holds room while the store is filled, then its deletion leaves
    // exactly that room free.
    vexo_check(nvm_write(nvm, kLeftRoom, bytes.data(), 200));
    uint32_t key = kFiller;
    // Writes objects of one size until a write fails, then halves the size, down to 1 byte. Each
    // stored object takes the next key.
    for (size_t size = bytes.size(); size > 0; size /= 2) {
        while (nvm_write(nvm, key, bytes.data(), size)) ++key;
    }
    // Frees the placeholder's room: enough for a short slot record, not enough for the table.
    vexo_check(nvm_delete(nvm, kLeftRoom));
}

TEST(KeyValueStore, APutWhoseTableIsNotStoredFailsAndLeavesNoEntry) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        fill_store_but_a_little(services.nvm);
        on_stack([&] {
            const uint8_t value = 3;
            // The record fits but the table does not, so the put fails and removes its record
            // again.
            EXPECT_NE(kvs().Put("k", &value, 1), CHIP_NO_ERROR);
            for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; ++i) {
                // No entry and no slot record are left anywhere in the table.
                EXPECT_EQ(kvs().KeyMap()[i], 0) << i;
                EXPECT_FALSE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + i, nullptr)) << i;
            }
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("k", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
        // It was the table that did not fit.
        EXPECT_EQ(log_count("Kvs key map not saved"), 1u);
        EXPECT_FALSE(nvm_exists(services.nvm, kTable, nullptr));
    }));
}

// The first function runs the scenario and the second boots from what survives a cut and checks
// it. capture marks how far the scenario got before the power went. The name and the check on cuts
// and operations say every flash operation was a cut point.
TEST(KeyValueStorePowerCuts, AKeyWhosePutReturnedIsThereAfterACutInAnyFlashOperation) {
    const simtest::PowerCutSweep result = simtest::sweep_power_cuts(
        [] {
            boot();
            on_stack([] {
                const uint8_t one = 1;
                const uint8_t two = 2;
                EXPECT_EQ(kvs().Put("kept", &one, 1), CHIP_NO_ERROR);
                simtest::capture("step 1\n");
                EXPECT_EQ(kvs().Put("kept", &two, 1), CHIP_NO_ERROR);
                simtest::capture("step 2\n");
                EXPECT_EQ(kvs().Put("other", &one, 1), CHIP_NO_ERROR);
                simtest::capture("step 3\n");
                EXPECT_EQ(kvs().Delete("other"), CHIP_NO_ERROR);
                simtest::capture("step 4\n");
            });
            // Past the delete's save.
            vexo_delay_ms(2100);
        },
        [](const simtest::PowerCutRun& run) {
            boot();
            vexo_delay_ms(100);  // the cleanup at the start
            const int step = simtest::last_step(run.progress);
            on_stack([&] {
                uint8_t buf = 0;
                const CHIP_ERROR kept = kvs().Get("kept", &buf, 1);
                // A cut during the first put: kept is either absent or holds 1.
                if (step == 0) {
                    EXPECT_TRUE(kept == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND || (kept == CHIP_NO_ERROR && buf == 1));
                } else if (step == 1) {
                    EXPECT_EQ(kept, CHIP_NO_ERROR);
                    EXPECT_TRUE(buf == 1 || buf == 2) << int{buf};
                } else {
                    EXPECT_EQ(kept, CHIP_NO_ERROR);
                    EXPECT_EQ(buf, 2);
                }
                const CHIP_ERROR other = kvs().Get("other", &buf, 1);
                // Once other's put returned, its table was already stored. Once its delete
                // returned, the record is gone even if the delayed save was lost, since cleanup
                // clears the entry. Before step 3 either outcome is allowed, so it is not checked.
                if (step == 3) {
                    EXPECT_EQ(other, CHIP_NO_ERROR);
                } else if (step >= 4) {
                    EXPECT_EQ(other, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
                }
                // Whatever the table names has its record.
                size_t named = 0;
                // Every nonzero entry must belong to a key that reads back, so no shadow entry
                // survives the cleanup.
                for (size_t i = 0; i < KeyValueStoreManagerImpl::kMaxEntries; ++i) named += kvs().KeyMap()[i] != 0;
                EXPECT_EQ(named, (kept == CHIP_NO_ERROR ? 1u : 0u) + (other == CHIP_NO_ERROR ? 1u : 0u));
            });
            if (::testing::Test::HasFailure()) printf("after a cut in flash operation %" PRIu64 "\n", run.cut_at);
        });
    // The sweep must have tried a cut at each flash operation, and there must have been at least
    // one.
    EXPECT_EQ(result.cuts, result.operations);
    EXPECT_GT(result.cuts, 0u);
}

TEST(KeyValueStore, AFullTableRefusesNewKeysAndStillRewritesOldOnes) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            char key[16];
            // 255 distinct keys take every table entry.
            for (int i = 0; i < 255; ++i) {
                snprintf(key, sizeof(key), "k%d", i);
                const uint8_t value = static_cast<uint8_t>(i);
                ASSERT_EQ(kvs().Put(key, &value, 1), CHIP_NO_ERROR) << key;
            }
            const uint8_t value = 0xAA;
            // With no free entry a new key fails, while a stored key still rewrites its own slot
            // and the other keys are unchanged.
            EXPECT_EQ(kvs().Put("one too many", &value, 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
            EXPECT_EQ(kvs().Put("k17", &value, 1), CHIP_NO_ERROR);
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("k17", &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 0xAA);
            EXPECT_EQ(kvs().Get("k254", &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 254);
        });
    }));
}

TEST(KeyValueStore, KeysWithTheSameHashTakeSlotsOfTheirOwn) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            // Two short keys whose hashes collide.
            std::vector<std::string> seen(65536);
            std::string a;
            std::string b;
            // Any 65537 distinct keys must share a hash, so 100000 tries always end in a pair. a
            // is the earlier key and b the later one.
            for (int i = 0; a.empty() && i < 100000; ++i) {
                const std::string key = "c" + std::to_string(i);
                const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString(key.c_str());
                if (!seen[hash].empty()) {
                    a = seen[hash];
                    b = key;
                }
                seen[hash] = key;
            }
            ASSERT_FALSE(a.empty());
            const uint8_t va = 1;
            const uint8_t vb = 2;
            EXPECT_EQ(kvs().Put(a.c_str(), &va, 1), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Put(b.c_str(), &vb, 1), CHIP_NO_ERROR);
            // Only the hash is shared; the record prefix comparison keeps the keys in separate
            // slots.
            EXPECT_NE(slot_of(a.c_str()), slot_of(b.c_str()));
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get(a.c_str(), &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 1);
            EXPECT_EQ(kvs().Get(b.c_str(), &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 2);
            // Deleting a leaves b's entry, which carries the same hash, in place.
            EXPECT_EQ(kvs().Delete(a.c_str()), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Get(b.c_str(), &buf, 1), CHIP_NO_ERROR);
        });
    }));
}

TEST(KeyValueStore, TheHashIsTheFirstNonZeroWindowOfTheKeysDigest) {
    EXPECT_SIM_OK(run_device([] {
        // SHA-256("a") starts ca 97 81 12.
        EXPECT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString("a"), 0x97CA);
        // Slot keys form the inclusive range 0x87501 to 0x875FF; the table key and the key after
        // the last slot are outside it.
        EXPECT_TRUE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87501));
        EXPECT_TRUE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x875FF));
        EXPECT_FALSE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87500));
        EXPECT_FALSE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87600));
    }));
}

TEST(KeyValueStore, AShadowKeyIsLoggedOnLookupAndClearedAtTheNextStart) {
    // Static, so the slot index found in the first boot is still there for the second.
    static size_t slot = 0;
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        const uint8_t value = 5;
        on_stack([&] {
            EXPECT_EQ(kvs().Put("shadow", &value, 1), CHIP_NO_ERROR);
            slot = slot_of("shadow");
        });
        vexo_delay_ms(2100);
        // The put stored the table itself, so the entry is on flash before its record is removed.
        EXPECT_NE(stored_entry(services.nvm, slot), 0);
        // Deleting the slot object outside the store leaves a shadow entry behind.
        ASSERT_TRUE(nvm_delete(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + slot));
        on_stack([] {
            uint8_t buf = 0;
            // The lookup finds the hash, finds no object, logs it and reports not found.
            EXPECT_EQ(kvs().Get("shadow", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
        EXPECT_EQ(log_count("Key Hash with no associated NVM3 entry - potential Shadow key detected"), 1u);
    }));
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        // Time for the cleanup thread to run.
        vexo_delay_ms(100);
        // The cleanup cleared the shadow entry both in memory and in the stored table.
        EXPECT_EQ(kvs().KeyMap()[slot], 0);
        EXPECT_EQ(stored_entry(services.nvm, slot), 0);
    }));
}

TEST(KeyValueStore, ATableThatCannotBeReadFailsTheStart) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        // 600 bytes exceed the 510-byte buffer Init reads the table into.
        const std::vector<uint8_t> damaged(600, 0x11);
        ASSERT_TRUE(nvm_write(services.nvm, kTable, damaged.data(), damaged.size()));
        // Past migrations: the table is not of the earlier layout's making.
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, uint32_t{4}), CHIP_NO_ERROR);
        // Init returns the buffer error from reading the oversized table, so the start fails.
        EXPECT_EQ(start_matter(), CHIP_ERROR_BUFFER_TOO_SMALL);
    }));
}

TEST(KeyValueStore, ErasingThePartitionLeavesTheRestOfTheStore) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        on_stack([&] {
            const uint8_t value = 1;
            EXPECT_EQ(kvs().Put("x", &value, 1), CHIP_NO_ERROR);
            // Stores the table first, so the erase is seen to remove it as well.
            kvs().ForceKeyMapSave();
            kvs().ErasePartition();
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("x", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
        // The table object and every slot object are gone, while objects outside the range, such
        // as the migration counter and boot count, remain.
        for (uint32_t key = 0x87500; key <= 0x875FF; ++key) EXPECT_FALSE(nvm_exists(services.nvm, key, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_MigrationCounter, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_BootCount, nullptr));
    }));
}

}  // namespace
