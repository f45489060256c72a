// The attribute-handle map: lookups, replacement, growth past its first buckets.
#include <gtest/gtest.h>

#include <set>

#include "ble/worker/ble_worker_i.h"
#include "test/sim_test.h"

namespace {

// Fills a fresh map with 100 handles and checks that each maps back to its own entry and that an
// absent handle is not found. It also checks that setting a present handle replaces the entry
// without counting it again, and that entries respects its max.
TEST(BleServiceEntryDict, FindsWhatWasPutAndNothingElse) {
    EXPECT_SIM_OK(simtest::run([] {
        BleServiceEntryDict dict{};
        ble_service_entry_dict_init(&dict);
        BleServiceEntry entry{};
        EXPECT_FALSE(ble_service_entry_dict_get(&dict, 0x1A, &entry));
        // Enough handles to grow the map more than once, with colliding ones.
        for (uint16_t h = 1; h <= 100; ++h) {
            // The pointer is built from h only so it can be compared; it is never dereferenced.
            BleServiceEntry e{reinterpret_cast<BleServiceObject*>(uintptr_t{h}), static_cast<uint16_t>(h % 3)};
            // The handles are 16, 32, ..., 1600, all multiples of 16, so while there are 16
            // buckets every one lands in bucket 0 and probes linearly.
            ble_service_entry_dict_set(&dict, static_cast<uint16_t>(h * 16), &e);
        }
        EXPECT_EQ(ble_service_entry_dict_size(&dict), 100u);
        for (uint16_t h = 1; h <= 100; ++h) {
            ASSERT_TRUE(ble_service_entry_dict_get(&dict, static_cast<uint16_t>(h * 16), &entry)) << h;
            EXPECT_EQ(entry.service, reinterpret_cast<BleServiceObject*>(uintptr_t{h}));
            EXPECT_EQ(entry.char_index, h % 3);
        }
        // 17 is not a multiple of 16, so it matches none of the handles put above.
        EXPECT_FALSE(ble_service_entry_dict_get(&dict, 17, &entry));
        // Putting a present handle replaces its entry.
        BleServiceEntry replaced{nullptr, 7};
        // 32 is the handle stored for h = 2.
        ble_service_entry_dict_set(&dict, 32, &replaced);
        EXPECT_EQ(ble_service_entry_dict_size(&dict), 100u);
        ASSERT_TRUE(ble_service_entry_dict_get(&dict, 32, &entry));
        EXPECT_EQ(entry.char_index, 7);
        BleServiceEntry all[128];
        EXPECT_EQ(ble_service_entry_dict_entries(&dict, all, 128), 100u);
        EXPECT_EQ(ble_service_entry_dict_entries(&dict, all, 10), 10u);
    }));
}

}  // namespace
