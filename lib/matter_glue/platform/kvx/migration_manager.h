// Conversion of Matter data stored by earlier firmware layouts, run once at start-up
// before the key-value store is used. The migration counter (0x87403) holds the last
// step applied; it is written after every step, so a power cut never runs a finished
// step again.
#pragma once

#include <stdint.h>

#include "matter/core/error.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
public:
    using MigrationFunction = void (*)();
    struct MigrationEntry {
        uint32_t migrationGroup;
        MigrationFunction migrationFunc;
    };

    static MigrationManager& GetMigrationInstance();

    // Runs every step above the stored counter, in order.
    void applyMigrations();

    // Moves a value to a new key: nothing when the old key has none; on a read or write
    // failure the old object stays and the error is returned.
    static CHIP_ERROR MigrateUint16(uint32_t old_key, uint32_t new_key);
    static CHIP_ERROR MigrateUint32(uint32_t old_key, uint32_t new_key);

    // The steps.
    static void MigrateKvsMap();
    static void MigrateDacProvider();
    static void MigrateCounterConfigs();
    static void MigrateHardwareVersion();

    // The last step.
    static uint32_t LastGroup();

private:
    MigrationManager() = default;
};

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
