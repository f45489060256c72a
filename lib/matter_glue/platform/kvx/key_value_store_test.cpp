// The key-value store: records, the hash table and its batched save, a full table, key
// hash collisions, shadow keys and their cleanup at the next start.
#include <string.h>

#include <string>
#include <vector>

#include "platform_test_support.h"

namespace {

using namespace platform_test;
using PersistedStorage::KeyValueStoreManagerImpl;

constexpr uint32_t kTable = SilabsConfig::kConfigKey_KvsStringKeyMap;

KeyValueStoreManagerImpl& kvs() { return KeyValueStoreMgrImpl(); }

std::vector<uint8_t> object(Nvm* nvm, uint32_t key) {
    size_t size = 0;
    if (!nvm_exists(nvm, key, &size)) return {};
    std::vector<uint8_t> bytes(size + 1);
    vexo_check(nvm_read(nvm, key, bytes.data(), size));
    bytes.resize(size);
    return bytes;
}

uint16_t stored_entry(Nvm* nvm, size_t index) {
    const std::vector<uint8_t> table = object(nvm, kTable);
    if (table.size() != 510) return 0xFFFF;
    return static_cast<uint16_t>(table[2 * index] | (table[2 * index + 1] << 8));
}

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
            EXPECT_EQ(kvs().Get("a", buf, 5, &read), CHIP_NO_ERROR);
            EXPECT_EQ(read, 5u);
            EXPECT_EQ(memcmp(buf, value, 5), 0);
            memset(buf, 0, sizeof(buf));
            EXPECT_EQ(kvs().Get("a", buf, 4, &read), CHIP_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(read, 4u);
            EXPECT_EQ(memcmp(buf, value, 4), 0);
            EXPECT_EQ(kvs().Get("a", buf, 5, &read, 2), CHIP_NO_ERROR);
            EXPECT_EQ(read, 3u);
            EXPECT_EQ(buf[0], 12);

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
            EXPECT_EQ(kvs().Delete("a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs().Put("a", &value, 1), CHIP_NO_ERROR);
            const size_t slot = slot_of("a");
            EXPECT_EQ(kvs().Delete("a"), CHIP_NO_ERROR);
            EXPECT_FALSE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + slot, nullptr));
            EXPECT_EQ(kvs().KeyMap()[slot], 0);
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("a", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
            EXPECT_EQ(kvs().Delete("a"), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
    }));
}

TEST(KeyValueStore, TheTableIsSavedOnce2000MsAfterTheLastChange) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        const uint8_t value = 1;
        on_stack([&] { EXPECT_EQ(kvs().Put("first", &value, 1), CHIP_NO_ERROR); });
        vexo_delay_ms(1500);
        on_stack([&] { EXPECT_EQ(kvs().Put("second", &value, 1), CHIP_NO_ERROR); });
        vexo_delay_ms(1900);
        EXPECT_FALSE(nvm_exists(services.nvm, kTable, nullptr));
        vexo_delay_ms(200);
        size_t first = 0;
        size_t second = 0;
        on_stack([&] {
            first = slot_of("first");
            second = slot_of("second");
        });
        EXPECT_EQ(stored_entry(services.nvm, first), KeyValueStoreManagerImpl::hashKvsKeyString("first"));
        EXPECT_EQ(stored_entry(services.nvm, second), KeyValueStoreManagerImpl::hashKvsKeyString("second"));
    }));
    // The next start finds both keys through the stored table.
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("first", &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Get("second", &buf, 1), CHIP_NO_ERROR);
        });
    }));
}

TEST(KeyValueStore, AFullTableRefusesNewKeysAndStillRewritesOldOnes) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            char key[16];
            for (int i = 0; i < 255; ++i) {
                snprintf(key, sizeof(key), "k%d", i);
                const uint8_t value = static_cast<uint8_t>(i);
                ASSERT_EQ(kvs().Put(key, &value, 1), CHIP_NO_ERROR) << key;
            }
            const uint8_t value = 0xAA;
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
            EXPECT_NE(slot_of(a.c_str()), slot_of(b.c_str()));
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get(a.c_str(), &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 1);
            EXPECT_EQ(kvs().Get(b.c_str(), &buf, 1), CHIP_NO_ERROR);
            EXPECT_EQ(buf, 2);
            EXPECT_EQ(kvs().Delete(a.c_str()), CHIP_NO_ERROR);
            EXPECT_EQ(kvs().Get(b.c_str(), &buf, 1), CHIP_NO_ERROR);
        });
    }));
}

TEST(KeyValueStore, TheHashIsTheFirstNonZeroWindowOfTheKeysDigest) {
    EXPECT_SIM_OK(run_device([] {
        // SHA-256("a") starts ca 97 81 12.
        EXPECT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString("a"), 0x97CA);
        EXPECT_TRUE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87501));
        EXPECT_TRUE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x875FF));
        EXPECT_FALSE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87500));
        EXPECT_FALSE(KeyValueStoreManagerImpl::IsValidKvsNvm3Key(0x87600));
    }));
}

TEST(KeyValueStore, AShadowKeyIsLoggedOnLookupAndClearedAtTheNextStart) {
    static size_t slot = 0;
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        const uint8_t value = 5;
        on_stack([&] {
            EXPECT_EQ(kvs().Put("shadow", &value, 1), CHIP_NO_ERROR);
            slot = slot_of("shadow");
        });
        vexo_delay_ms(2100);
        EXPECT_NE(stored_entry(services.nvm, slot), 0);
        ASSERT_TRUE(nvm_delete(services.nvm, SilabsConfig::kConfigKey_KvsFirstKeySlot + slot));
        on_stack([] {
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("shadow", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
        EXPECT_EQ(log_count("Key Hash with no associated NVM3 entry - potential Shadow key detected"), 1u);
    }));
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        vexo_delay_ms(100);
        EXPECT_EQ(kvs().KeyMap()[slot], 0);
        EXPECT_EQ(stored_entry(services.nvm, slot), 0);
    }));
}

TEST(KeyValueStore, ATableThatCannotBeReadFailsTheStart) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        const std::vector<uint8_t> damaged(600, 0x11);
        ASSERT_TRUE(nvm_write(services.nvm, kTable, damaged.data(), damaged.size()));
        // Past migrations: the table is not of the earlier layout's making.
        ASSERT_EQ(SilabsConfig::Init(), CHIP_NO_ERROR);
        ASSERT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, uint32_t{4}), CHIP_NO_ERROR);
        EXPECT_EQ(start_matter(), CHIP_ERROR_BUFFER_TOO_SMALL);
    }));
}

TEST(KeyValueStore, ErasingThePartitionLeavesTheRestOfTheStore) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        on_stack([&] {
            const uint8_t value = 1;
            EXPECT_EQ(kvs().Put("x", &value, 1), CHIP_NO_ERROR);
            kvs().ForceKeyMapSave();
            kvs().ErasePartition();
            uint8_t buf = 0;
            EXPECT_EQ(kvs().Get("x", &buf, 1), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
        for (uint32_t key = 0x87500; key <= 0x875FF; ++key) EXPECT_FALSE(nvm_exists(services.nvm, key, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_MigrationCounter, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_BootCount, nullptr));
    }));
}

}  // namespace
