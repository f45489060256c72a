// The bond record in the flash object store: its exact layout, what loading makes of
// missing, wrongly sized and valid objects, saving and deleting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ble/worker/ble_worker_i.h"
#include "core/record.h"
#include "nvm/nvm.h"
#include "test/sim_test.h"

namespace {

// Creates the "wifi" record with no data, starts the store and returns the store's record, which
// the writes and checks below use directly; the ble_security calls go through the same started
// store.
Nvm* start_store() {
    vexo_record_create("wifi", nullptr);
    nvm_on_system_start();
    return static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
}

// Sets byte i of the record to i + 1, so byte 0 is 1 and byte 115 is 116: no byte is zero, every
// key field counts as set, and a save and load round trip can be compared byte for byte.
BleSecurityData bond() {
    BleSecurityData data;
    for (size_t i = 0; i < sizeof(data); ++i) reinterpret_cast<uint8_t*>(&data)[i] = static_cast<uint8_t>(i + 1);
    return data;
}

TEST(BleSecurity, TheRecordLayout) {
    EXPECT_SIM_OK(simtest::run([] {
        // The record goes to the store as its raw bytes, so any change to a field's size or order
        // moves these offsets, and a new total size makes loading refuse older objects as a wrong
        // size, as the 100-byte case below shows.
        EXPECT_EQ(sizeof(BleSecurityData), 116u);
        EXPECT_EQ(offsetof(BleSecurityData, irk.local_irk), 6u);
        EXPECT_EQ(offsetof(BleSecurityData, irk.remote_irk), 22u);
        EXPECT_EQ(offsetof(BleSecurityData, irk.remote_rand), 40u);
        EXPECT_EQ(offsetof(BleSecurityData, irk.remote_ltk), 56u);
        EXPECT_EQ(offsetof(BleSecurityData, irk.Identity_addr), 73u);
        EXPECT_EQ(offsetof(BleSecurityData, ltk.dev_addr), 80u);
        EXPECT_EQ(offsetof(BleSecurityData, ltk.sc_enable), 87u);
        EXPECT_EQ(offsetof(BleSecurityData, ltk.localrand), 90u);
        EXPECT_EQ(offsetof(BleSecurityData, ltk.localltk), 98u);
        EXPECT_EQ(offsetof(BleSecurityData, ltk.dev_addr_type), 114u);
    }));
}

TEST(BleSecurity, LoadingWhatTheStoreHolds) {
    EXPECT_SIM_OK(simtest::run([] {
        simtest::collect_log();
        Nvm* nvm = start_store();
        BleSecurityData* record = ble_security_alloc();
        EXPECT_FALSE(ble_security_load_data(record));
        EXPECT_NE(simtest::collected_log().find("Security data missing"), std::string::npos);
        EXPECT_FALSE(ble_security_pairing_present(record));

        // Only the first byte is 1; what fails here is the size, 100 against the expected 116, not
        // the contents.
        const uint8_t hundred[100] = {1};
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, hundred, sizeof(hundred)));
        EXPECT_FALSE(ble_security_load_data(record));
        EXPECT_NE(simtest::collected_log().find("Wrong entity size 100 != 116"), std::string::npos);
        EXPECT_FALSE(ble_security_pairing_present(record));

        // A counter under the key (the storage test writes one there): not a bond either.
        ASSERT_TRUE(nvm_write_counter(nvm, NvmKeyBlePairingData, 7));
        EXPECT_FALSE(ble_security_load_data(record));

        // A record of the right size loads, but with only local_irk set, pairing still counts as
        // absent.
        BleSecurityData no_ltk{};
        no_ltk.irk.local_irk[0] = 1;
        ASSERT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, &no_ltk, sizeof(no_ltk)));
        EXPECT_TRUE(ble_security_load_data(record));
        EXPECT_FALSE(ble_security_pairing_present(record));

        const BleSecurityData stored = bond();
        EXPECT_TRUE(ble_security_save_data(&stored));
        EXPECT_TRUE(ble_security_load_data(record));
        EXPECT_EQ(std::memcmp(record, &stored, sizeof(stored)), 0);
        EXPECT_TRUE(ble_security_pairing_present(record));

        // Deleting zeroes the record in memory and removes the object from the store.
        EXPECT_TRUE(ble_security_delete_data(record));
        EXPECT_FALSE(ble_security_pairing_present(record));
        const BleSecurityData zero{};
        EXPECT_EQ(std::memcmp(record, &zero, sizeof(zero)), 0);
        EXPECT_FALSE(nvm_exists(nvm, NvmKeyBlePairingData, nullptr));
        // Nothing left to delete.
        EXPECT_FALSE(ble_security_delete_data(record));
    }));
}

TEST(BleSecurity, AKeyIsPresentWhenAnyByteIsSet) {
    EXPECT_SIM_OK(simtest::run([] {
        uint8_t key[16] = {};
        EXPECT_FALSE(ble_security_key_is_present(key, sizeof(key)));
        key[15] = 1;
        EXPECT_TRUE(ble_security_key_is_present(key, sizeof(key)));
    }));
}

}  // namespace
