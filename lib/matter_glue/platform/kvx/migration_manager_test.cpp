// The migrations of the earlier layouts at start-up: each step from its layout, the
// counter that makes each run once, and a power cut in every flash operation of them,
// after which the next start still ends with every value in its place.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "flash/flash.h"
#include "kvx/migration_manager.h"
#include "platform_test_support.h"
#include "test/power_cut.h"

namespace {

using namespace platform_test;
using PersistedStorage::KeyValueStoreManagerImpl;
using Silabs::MigrationManager;

constexpr uint32_t kTable = SilabsConfig::kConfigKey_KvsStringKeyMap;
constexpr uint32_t kCounter = SilabsConfig::kConfigKey_MigrationCounter;

// ---- An image of the earlier layouts.

struct OldKey {
    // Index in the old 120-entry table; the value lies at 0x87501 plus this slot.
    size_t slot;
    std::string key;
    std::vector<uint8_t> value;
};

const std::vector<OldKey>& old_keys() {
    // A short value in slot 0, a 300-byte value in slot 5, and a 32-character key with an empty
    // value in the last slot, 119. That key fills a 33-byte entry but for its terminator.
    static const std::vector<OldKey> keys = {
        {0, "g/fidx", {1, 2, 3}},
        {5, "f/1/n", std::vector<uint8_t>(300, 0x5A)},
        {119, std::string(32, 'z'), {}},
    };
    return keys;
}

void write_u32(Nvm* nvm, uint32_t key, uint32_t value) {
    // Little-endian: 0x12345678 is written as 78 56 34 12.
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    vexo_check(nvm_write(nvm, key, bytes, 4));
}

// The earlier table (120 entries of 33 bytes) with its slots holding the values alone,
// an entry whose slot is gone and a damaged entry without terminator.
void write_old_kvs(Nvm* nvm) {
    // 120 × 33 = 3960 zero bytes, so each copied key shorter than 33 is followed by a zero
    // terminator.
    std::vector<uint8_t> table(120 * 33, 0);
    for (const OldKey& k : old_keys()) {
        memcpy(&table[k.slot * 33], k.key.data(), k.key.size());
        const uint8_t none = 0;
        // The empty value still passes a valid pointer, with size 0.
        vexo_check(nvm_write(nvm, 0x87501 + k.slot, k.value.empty() ? &none : k.value.data(), k.value.size()));
    }
    // Slot 7 gets a key but no value record.
    memcpy(&table[7 * 33], "no-slot", 7);
    // Slot 9 gets 33 bytes with no zero terminator, but it does have a record.
    memset(&table[9 * 33], 'd', 33);
    const uint8_t damaged_value = 9;
    vexo_check(nvm_write(nvm, 0x87501 + 9, &damaged_value, 1));
    vexo_check(nvm_write(nvm, kTable, table.data(), table.size()));
}

// The credential locations, the counters and the hardware version where the earlier
// layouts kept them.
void write_old_config(Nvm* nvm) {
    // Values 1000 to 1007 at 0x87321 to 0x87328.
    for (uint32_t i = 0; i < 8; ++i) write_u32(nvm, 0x87321 + i, 1000 + i);
    write_u32(nvm, 0x87400, 41);
    write_u32(nvm, 0x87401, 7);
    // Read as a little-endian uint16, this becomes 0x0203, as checked below.
    const uint8_t hw[2] = {0x03, 0x02};
    vexo_check(nvm_write(nvm, 0x87308, hw, 2));
}

void write_old_layout() {
    Services& services = start_services();
    write_old_kvs(services.nvm);
    write_old_config(services.nvm);
}

// Everything of the earlier layouts is at its new place (after a whole start, which
// counts one boot).
void expect_migrated(Nvm* nvm) {
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(config_u32(0x87220 + i), 1000 + i) << i;
        // Only locations 2 to 7 must be gone: step 3 writes the counters onto 0x87321 and 0x87322.
        if (i >= 2) {
            EXPECT_FALSE(nvm_exists(nvm, 0x87321 + i, nullptr)) << i;
        }
    }
    // 41 was moved, then the start itself added one boot.
    EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_BootCount), 42u);
    EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 7u);
    EXPECT_FALSE(nvm_exists(nvm, 0x87400, nullptr));
    EXPECT_FALSE(nvm_exists(nvm, 0x87401, nullptr));
    uint16_t hw = 0;
    EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_HardwareVersion, hw), CHIP_NO_ERROR);
    EXPECT_EQ(hw, 0x0203);
    EXPECT_FALSE(nvm_exists(nvm, 0x87308, nullptr));
    EXPECT_EQ(config_u32(kCounter), 4u);
    size_t size = 0;
    EXPECT_TRUE(nvm_exists(nvm, kTable, &size));
    // The converted table is 510 bytes, the same size as the current-layout table built in a later
    // test.
    EXPECT_EQ(size, 510u);
    on_stack([&] {
        for (const OldKey& k : old_keys()) {
            // One byte larger than the expected value, so a longer stored value would show in the
            // comparison. An empty value still gets a one-byte buffer.
            std::vector<uint8_t> value(k.value.size() + 1);
            size_t read = 0;
            EXPECT_EQ(KeyValueStoreMgrImpl().Get(k.key.c_str(), value.data(), value.size(), &read), CHIP_NO_ERROR) << k.key;
            value.resize(read);
            EXPECT_EQ(value, k.value) << k.key;
            EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[k.slot], KeyValueStoreManagerImpl::hashKvsKeyString(k.key.c_str()));
            // The record starts with its key, once.
            EXPECT_TRUE(nvm_exists(nvm, 0x87501 + k.slot, &size));
            // For example, "g/fidx" with 3 bytes makes 9, and the 32-character key with no value
            // makes 32.
            EXPECT_EQ(size, k.key.size() + k.value.size()) << k.key;
        }
        // The slot without a record and the damaged slot both end up unused.
        EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[7], 0);
        EXPECT_EQ(KeyValueStoreMgrImpl().KeyMap()[9], 0);
    });
}

TEST(Migrations, ADeviceOfTheEarlierLayoutsRunsEveryStepInOrder) {
    // The old layout is written in one run, and the next run's boot migrates it.
    EXPECT_SIM_OK(run_device([] { write_old_layout(); }));
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        expect_migrated(services.nvm);
    }));
    // Once done, never again: the next start changes nothing but the boot count.
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        // 42 plus this start.
        EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_BootCount), 43u);
        EXPECT_EQ(config_u32(0x87220), 1000u);
        size_t size = 0;
        EXPECT_TRUE(nvm_exists(services.nvm, 0x87501, &size));
        // Still 9 bytes, so the key was not put in front of the record a second time.
        EXPECT_EQ(size, strlen("g/fidx") + 3);
    }));
}

TEST(Migrations, ACounterAtTheLastStepRunsNoStepAndACounterOfTwoRunsTheLastTwo) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        write_old_config(services.nvm);
        write_u32(services.nvm, kCounter, 4);
        vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
        MigrationManager::GetMigrationInstance().applyMigrations();
        // At counter 4 nothing moves, and the hardware-version destination checked below stays
        // absent.
        EXPECT_EQ(config_u32(0x87400), 41u);
        EXPECT_EQ(config_u32(0x87321), 1000u);
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87218, nullptr));
        EXPECT_EQ(config_u32(kCounter), 4u);

        // A counter of 2 makes only steps 3 and 4 run.
        write_u32(services.nvm, kCounter, 2);
        MigrationManager::GetMigrationInstance().applyMigrations();
        // Step 3 moved the counters over what step 2 would have moved away.
        EXPECT_EQ(config_u32(0x87321), 41u);
        EXPECT_EQ(config_u32(0x87322), 7u);
        // Step 2 did not run, so nothing reached the new credential location.
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87220, nullptr));
        // Locations beyond the two counters keep their credential values.
        EXPECT_EQ(config_u32(0x87323), 1002u);
        EXPECT_TRUE(nvm_exists(services.nvm, 0x87218, nullptr));
        EXPECT_EQ(config_u32(kCounter), 4u);
    }));
}

// No old data: every step runs and finds nothing to move, the counter becomes 4, no table is
// created, and this is the first boot.
TEST(Migrations, ADeviceWithoutStoredDataStoresTheLastStep) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        EXPECT_EQ(config_u32(kCounter), 4u);
        EXPECT_FALSE(nvm_exists(services.nvm, kTable, nullptr));
        EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_BootCount), 1u);
    }));
}

TEST(Migrations, AnOversizedOldTableIsLoggedAndThePartitionErased) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        // 4000 bytes is more than the 3960 of the old table.
        const std::vector<uint8_t> table(4000, 'x');
        vexo_check(nvm_write(services.nvm, kTable, table.data(), table.size()));
        const uint8_t value = 1;
        vexo_check(nvm_write(services.nvm, 0x87501, &value, 1));
        vexo_check(start_matter() == CHIP_NO_ERROR);
        EXPECT_EQ(log_count("Migration failed ! Kvs Key map could not be recovered 19"), 1u) << plain_log();
        EXPECT_FALSE(nvm_exists(services.nvm, kTable, nullptr));
        // Both the table and the value record are erased.
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87501, nullptr));
    }));
}

TEST(Migrations, ATableOfTheCurrentLayoutIsNotConvertedAgain) {
    // A power cut after the table was written but before the counter was: the records
    // already start with their keys and the table is the current one.
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        std::vector<uint8_t> table(510, 0);
        const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString("ab");
        // The hash of "ab" goes little-endian into the first two bytes, the slot 0 entry.
        table[0] = static_cast<uint8_t>(hash);
        table[1] = static_cast<uint8_t>(hash >> 8);
        vexo_check(nvm_write(services.nvm, kTable, table.data(), table.size()));
        const uint8_t record[3] = {'a', 'b', 7};
        vexo_check(nvm_write(services.nvm, 0x87501, record, 3));
        vexo_check(start_matter() == CHIP_NO_ERROR);
        on_stack([] {
            uint8_t value = 0;
            size_t read = 0;
            EXPECT_EQ(KeyValueStoreMgrImpl().Get("ab", &value, 1, &read), CHIP_NO_ERROR);
            EXPECT_EQ(value, 7);
        });
        size_t size = 0;
        EXPECT_TRUE(nvm_exists(services.nvm, 0x87501, &size));
        // The record keeps its 3 bytes; no key was added in front of it.
        EXPECT_EQ(size, 3u);
    }));
}

TEST(Migrations, AMoveKeepsTheOldValueWhenItCannotBeRead) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
        const uint8_t two[2] = {1, 2};
        vexo_check(nvm_write(services.nvm, 0x87400, two, 2));
        // A 2-byte object read as uint32 fails, and the old value stays while nothing is written
        // at the new key.
        EXPECT_EQ(MigrationManager::MigrateUint32(0x87400, 0x87321), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(nvm_exists(services.nvm, 0x87400, nullptr));
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87321, nullptr));
        // 0x87401 was never written, so this is success with nothing moved.
        EXPECT_EQ(MigrationManager::MigrateUint32(0x87401, 0x87322), CHIP_NO_ERROR);
        // The same 2 bytes read as uint16 succeed, and the old key is cleared.
        EXPECT_EQ(MigrationManager::MigrateUint16(0x87400, 0x87218), CHIP_NO_ERROR);
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87400, nullptr));
    }));
}

TEST(Migrations, AnUnreadableCounterRunsNoStep) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        // Stored with nvm_write_counter, the value cannot be read by ReadConfigValue, so
        // applyMigrations takes LastGroup() and leaves 0x87321 alone.
        vexo_check(nvm_write_counter(services.nvm, kCounter, 1));
        write_u32(services.nvm, 0x87321, 5);
        vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
        MigrationManager::GetMigrationInstance().applyMigrations();
        EXPECT_EQ(config_u32(0x87321), 5u);
        EXPECT_FALSE(nvm_exists(services.nvm, 0x87220, nullptr));
        EXPECT_EQ(log_count("Migration counter unreadable: no migration"), 1u);
    }));
}

// ---- Power cuts.

void sweep(const char* name) {
    // The first function runs with a cut placed in one flash operation at a time. After each cut,
    // the second function does a full boot, which must still end fully migrated.
    const simtest::PowerCutSweep result = simtest::sweep_power_cuts(
        [] {
            start_services();
            vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
            MigrationManager::GetMigrationInstance().applyMigrations();
        },
        [](const simtest::PowerCutRun& run) {
            Services& services = boot();
            expect_migrated(services.nvm);
            // Names the cut point that led to the failure.
            if (::testing::Test::HasFailure()) printf("after a cut in flash operation %" PRIu64 "\n", run.cut_at);
        });
    // Each flash operation of the migrations got its own cut.
    EXPECT_EQ(result.cuts, result.operations);
    EXPECT_GT(result.cuts, 0u);
    printf("%s: %" PRIu64 " power cuts, one in each flash operation of the migrations\n", name, result.cuts);
}

TEST(MigrationPowerCuts, ACutInAnyFlashOperationOfTheMigrationsLosesNoValue) {
    EXPECT_SIM_OK(run_device([] { write_old_layout(); }));
    sweep("all four steps");
}

TEST(MigrationPowerCuts, ACutInAnyFlashOperationOfTheLaterStepsLosesNoValue) {
    // A device whose key-value store was converted already (counter 1).
    EXPECT_SIM_OK(run_device([] { write_old_layout(); }));
    EXPECT_SIM_OK(run_device([] {
        Services& services = start_services();
        vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
        // Converts only the key-value store and sets the counter to 1, so the sweep covers steps 2
        // to 4 alone.
        MigrationManager::MigrateKvsMap();
        write_u32(services.nvm, kCounter, 1);
    }));
    sweep("steps 2 to 4");
}

}  // namespace
