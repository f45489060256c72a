// The migrations of earlier storage layouts, in order, each step recorded as soon as it
// is done.
#include "kvx/migration_manager.h"

#include "kvx/key_value_store_manager_impl.h"
#include "kvx/silabs_config.h"
#include "matter/core/logging.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;

namespace {

// Steps in ascending group order: applyMigrations runs them in array order and skips groups up to
// the stored counter, and LastGroup takes the final entry as the highest, so a new step goes at
// the end with the next number.
const MigrationManager::MigrationEntry migrationTable[] = {
    {1, MigrationManager::MigrateKvsMap},
    {2, MigrationManager::MigrateDacProvider},
    {3, MigrationManager::MigrateCounterConfigs},
    {4, MigrationManager::MigrateHardwareVersion},
};

// Where the earlier layouts kept what moves.
constexpr uint32_t kOldCredentialsBase = 0x87321;  // eight 32-bit credential locations
constexpr uint32_t kOldBootCount = 0x87400;
constexpr uint32_t kOldTotalOperationalHours = 0x87401;
constexpr uint32_t kOldHardwareVersion = 0x87308;

// Writes the new key before clearing the old one, so a failure or cut in between leaves the value
// in both places rather than in neither. A rerun reads the old key again and rewrites the same
// value.
template <class T>
CHIP_ERROR migrate(uint32_t old_key, uint32_t new_key) {
    // An absent old key counts as success, so a step that runs again over keys it already moved
    // does nothing.
    if (!SilabsConfig::ConfigValueExists(old_key)) return CHIP_NO_ERROR;
    T value = 0;
    ReturnErrorOnFailure(SilabsConfig::ReadConfigValue(old_key, value));
    ReturnErrorOnFailure(SilabsConfig::WriteConfigValue(new_key, value));
    return SilabsConfig::ClearConfigValue(old_key);
}

// The steps return void, so a failed move ends here as a log line and the next move still runs.
void log_failed_move(uint32_t old_key, CHIP_ERROR err) {
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Migration of 0x%lx failed: %s", static_cast<unsigned long>(old_key), err.Format());
    }
}

}  // namespace

MigrationManager& MigrationManager::GetMigrationInstance() {
    static MigrationManager instance;
    return instance;
}

// Four entries, so this is the group of the fourth entry, 4.
uint32_t MigrationManager::LastGroup() { return migrationTable[sizeof(migrationTable) / sizeof(migrationTable[0]) - 1].migrationGroup; }

void MigrationManager::applyMigrations() {
    uint32_t last = 0;
    // Without a counter, last stays 0 and every step runs, which on a device with no old data
    // stores 4.
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_MigrationCounter)) {
        // A counter that cannot be read was written by this layout: running the steps
        // again would move the current values away.
        if (SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_MigrationCounter, last) != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Migration counter unreadable: no migration");
            last = LastGroup();
        }
    }
    bool ran = false;
    for (const MigrationEntry& entry : migrationTable) {
        // A counter of 2 skips groups 1 and 2 and runs 3 and 4.
        if (entry.migrationGroup <= last) continue;
        entry.migrationFunc();
        // A failing step still counts as applied.
        last = entry.migrationGroup;
        ran = true;
        // Stored after each step, so a cut after step 2 resumes at step 3 on the next start.
        const CHIP_ERROR err = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, last);
        if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Migration counter not stored: %s", err.Format());
    }
    // Reached only when the counter was already at or above every group, or was unreadable and set
    // to LastGroup(). The counter is still rewritten, in the unreadable case with 4.
    if (!ran) {
        const CHIP_ERROR err = SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, last);
        if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Migration counter not stored: %s", err.Format());
    }
}

CHIP_ERROR MigrationManager::MigrateUint16(uint32_t old_key, uint32_t new_key) { return migrate<uint16_t>(old_key, new_key); }

CHIP_ERROR MigrationManager::MigrateUint32(uint32_t old_key, uint32_t new_key) { return migrate<uint32_t>(old_key, new_key); }

void MigrationManager::MigrateKvsMap() { PersistedStorage::KeyValueStoreMgrImpl().KvsMapMigration(); }

void MigrationManager::MigrateDacProvider() {
    // Before the counters move onto 0x87321 and 0x87322.
    for (uint32_t i = 0; i < 8; ++i) {
        // Moves the eight locations 0x87321 to 0x87328 one by one. A failure on one does not stop
        // the rest.
        log_failed_move(kOldCredentialsBase + i,
                        MigrateUint32(kOldCredentialsBase + i, SilabsConfig::kConfigKey_Creds_KeyId + i));
    }
}

void MigrationManager::MigrateCounterConfigs() {
    // Both counters are attempted even if the first move fails.
    log_failed_move(kOldBootCount, MigrateUint32(kOldBootCount, SilabsConfig::kConfigKey_BootCount));
    log_failed_move(kOldTotalOperationalHours,
                    MigrateUint32(kOldTotalOperationalHours, SilabsConfig::kConfigKey_TotalOperationalHours));
}

void MigrationManager::MigrateHardwareVersion() {
    // Read as 16 bits, unlike the other moves.
    log_failed_move(kOldHardwareVersion, MigrateUint16(kOldHardwareVersion, SilabsConfig::kConfigKey_HardwareVersion));
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
