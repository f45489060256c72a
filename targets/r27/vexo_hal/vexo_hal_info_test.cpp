// Device information: the property list's keys, order and values with both separators,
// the master boot record's bits from the board's flash, and the network processor's
// retries, partial answers and silence.
#include "vexo_hal/vexo_hal_info.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "flash/flash.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"
#include "test/sim_test.h"
#include "version/version.h"

namespace {

using sim::flash::Area;

// One callback call as the test records it: the joined key, the value text and whether the call
// was flagged last.
struct Property {
    std::string key;
    std::string value;
    bool last;
};

// Created once on the heap and never deleted, so no destructor runs for it at exit; collect and
// properties share this one list.
std::vector<Property>& collected() {
    static auto* properties = new std::vector<Property>;
    return *properties;
}

// Matches PropertyValueCallback; the check shows that vexo_hal_info_get hands its context argument
// unchanged to every call.
void collect(const char* key, const char* value, bool last, void* context) {
    EXPECT_EQ(context, &collected());
    collected().push_back({key, value, last});
}

// The network processor booted and record "wifi" there, as the Wi-Fi service leaves them.
void network_processor_up() {
    // Captures the log so tests can search it for "Failed to get NWP info".
    simtest::collect_log();
    vexo_log_set_level(VexoLogLevelDebug);
    const sl_wifi_device_configuration_t configuration{};
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
    // vexo_hal_info_get_nwp opens this record by name, so it is created before any property is
    // read.
    vexo_record_create("wifi", vexo_pubsub_alloc());
}

std::vector<Property> properties(char sep = '_') {
    // Cleared first because the vector outlives each call; the returned copy holds the list of
    // this one run.
    collected().clear();
    vexo_hal_info_get(collect, sep, &collected());
    return collected();
}

std::string value_of(const std::vector<Property>& list, const std::string& key) {
    for (const Property& p : list) {
        if (p.key == key) return p.value;
    }
    // A missing key yields a placeholder that never equals an expected value, so the comparison
    // fails and names the key. The first match wins.
    return "<missing " + key + ">";
}

void set_mbr(uint32_t address, uint8_t value) {
    // The factory write takes an offset into the MBR area, not a flash address; the table test
    // calls this after use_fresh_image and before simtest::run.
    sim::flash::factory_write(Area::Mbr, address - sim::flash::kMbrAddress, &value, 1);
}

// The keys in the order vexo_hal_info_get emits them, joined with the default '_' separator.
const std::vector<std::string> kKeys = {
    "sl_firmware_commit", "sl_firmware_commit_dirty", "sl_firmware_branch", "sl_firmware_version",
    "sl_firmware_builddate", "sl_firmware_target", "sl_firmware_api_major", "sl_firmware_api_minor",
    "sl_firmware_origin_fork", "sl_firmware_origin_git", "sl_wifi_mac", "sl_ble_mac", "sl_nwp_firmware",
    "sl_nwp_antirollback", "sl_nwp_signature", "sl_nwp_encrypt", "sl_nwp_secureboot", "sl_m4_antirollback",
    "sl_m4_signature", "sl_m4_encrypt", "sl_m4_secureboot", "sl_m4_encryptionmode", "sl_m4_accessfromtass",
    "sl_m4_debug", "sl_nwp_debug", "sl_mbr_variant",
};

TEST(DeviceInfo, TwentySixPropertiesInOrderOnlyTheLastOneLast) {
    // Starts from a flash image whose master boot record is all zero, which the expected security
    // values below assume.
    sim::flash::use_fresh_image();
    EXPECT_SIM_OK(simtest::run([] {
        network_processor_up();
        const std::vector<Property> list = properties();
        std::vector<std::string> keys;
        for (const Property& p : list) keys.push_back(p.key);
        EXPECT_EQ(keys, kKeys);
        // Only the final entry may have last set: with 26 entries, index 25 is true and 0 to 24
        // are false.
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].last, i + 1 == list.size()) << list[i].key;

        const Version* v = version_get();
        // With every MBR byte 0, the plain flags read "false", both encryption modes read 0
        // ("none"), and the three inverted flags read "true".
        const std::vector<std::string> values = {
            version_get_githash(v), version_get_dirty_flag(v) ? "true" : "false", version_get_gitbranch(v),
            version_get_version(v), version_get_builddate(v), std::to_string(version_get_target(v)), "0", "0",
            version_get_firmware_origin(v), version_get_git_origin(v),
            // The model's addresses: the station's in its order, the BLE one reversed.
            "02:4b:56:00:00:01", "02:4b:56:00:00:02", "917.2.10.1.0.0.5",
            // A factory master boot record: every byte 0.
            "false", "false", "none", "false", "false", "false", "false", "false", "none", "true", "true", "true",
            "00"};
        ASSERT_EQ(list.size(), values.size());
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].value, values[i]) << list[i].key;
        // Every read succeeded within the passes, so no error line was logged.
        EXPECT_FALSE(simtest::collected_log().find("Failed to get NWP info") != std::string::npos);
    }));
}

TEST(DeviceInfo, TheSeparatorJoinsTheKeyParts) {
    EXPECT_SIM_OK(simtest::run([] {
        network_processor_up();
        // '.' replaces every '_' between key parts; the checked positions cover a three-part key,
        // two four-part keys and the last key.
        const std::vector<Property> list = properties('.');
        ASSERT_EQ(list.size(), 26u);
        EXPECT_EQ(list.front().key, "sl.firmware.commit");
        EXPECT_EQ(list[1].key, "sl.firmware.commit.dirty");
        EXPECT_EQ(list[8].key, "sl.firmware.origin.fork");
        EXPECT_EQ(list.back().key, "sl.mbr.variant");
    }));
}

TEST(DeviceInfo, TheNetworkProcessorsVersionAndAddressesAsTheyRead) {
    EXPECT_SIM_OK(simtest::run([] {
        network_processor_up();
        // The build's low byte 0x34 prints as 52, and chip 1 and ROM 0xAB join into "1ab".
        sim::nwp::model().set_firmware_version({0x1, 0xAB, 3, 0, 7, 250, 2, 0x1234});
        sim::nwp::model().set_station_mac({0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5});
        sim::nwp::model().set_ble_address({0x10, 0x21, 0x32, 0x43, 0x54, 0x65});
        const std::vector<Property> list = properties();
        EXPECT_EQ(value_of(list, "sl_nwp_firmware"), "1ab.3.0.7.250.2.52");
        EXPECT_EQ(value_of(list, "sl_wifi_mac"), "a0:b1:c2:d3:e4:f5");
        // The BLE address comes out reversed; the station MAC comes out in the order it was set.
        EXPECT_EQ(value_of(list, "sl_ble_mac"), "65:54:43:32:21:10");
    }));
}

TEST(DeviceInfo, FormatsTheNetworkProcessorsVersion) {
    EXPECT_SIM_OK(simtest::run([] {
        // Fields in struct order: major 2, minor 10, patch 0, build 5, security 1, rom 0x17, chip
        // 0x9, customer 0; the format puts chip and ROM first.
        const SlRpsNwpVersion version = {2, 10, 0, 0x05, 1, 0x17, 0x9, 0};
        VexoString* text = vexo_string_alloc();
        sl_rps_format_nwp_version(text, &version);
        EXPECT_STREQ(vexo_string_get_cstr(text), "917.2.10.1.0.0.5");
        vexo_string_free(text);
    }));
}

// One byte of the master boot record and the properties it sets; the others stay 0.
struct MbrCase {
    uint32_t address;
    uint8_t value;
    std::vector<std::pair<std::string, std::string>> expected;
};

// Each row writes one byte into an otherwise zero MBR, so its expected list can also check that
// other bits of the same byte stay false. 0xF9 and 0xCF set every bit except the mode field and
// still read "none".
TEST(DeviceInfo, EachMasterBootRecordBitGivesItsProperty) {
    const std::vector<MbrCase> table = {
        {0x081F0151, 0x80, {{"sl_nwp_antirollback", "true"}, {"sl_nwp_secureboot", "false"}}},
        {0x081F0151, 0x40, {{"sl_nwp_antirollback", "false"}, {"sl_nwp_secureboot", "true"}}},
        {0x081F0152, 0x01, {{"sl_nwp_signature", "true"}, {"sl_m4_antirollback", "false"}}},
        {0x081F0152, 0x02, {{"sl_m4_antirollback", "true"}, {"sl_m4_signature", "false"}}},
        {0x081F0152, 0x04, {{"sl_m4_signature", "true"}, {"sl_nwp_signature", "false"}}},
        {0x081F0157, 0x02, {{"sl_nwp_encrypt", "ctr"}}},
        {0x081F0157, 0x04, {{"sl_nwp_encrypt", "xts"}}},
        {0x081F0157, 0x06, {{"sl_nwp_encrypt", "unknown"}}},
        {0x081F0157, 0xF9, {{"sl_nwp_encrypt", "none"}}},
        {0x081F0159, 0x20, {{"sl_m4_encrypt", "true"}, {"sl_m4_secureboot", "false"}}},
        {0x081F0159, 0x10, {{"sl_m4_encrypt", "false"}, {"sl_m4_secureboot", "true"}}},
        {0x081F0165, 0x10, {{"sl_m4_encryptionmode", "ctr"}}},
        {0x081F0165, 0x20, {{"sl_m4_encryptionmode", "xts"}}},
        {0x081F0165, 0x30, {{"sl_m4_encryptionmode", "unknown"}}},
        {0x081F0165, 0xCF, {{"sl_m4_encryptionmode", "none"}}},
        {0x081F0162, 0x10, {{"sl_m4_accessfromtass", "false"}, {"sl_m4_debug", "true"}}},
        {0x081F0162, 0x04, {{"sl_m4_accessfromtass", "true"}, {"sl_m4_debug", "false"}}},
        {0x081F015F, 0x10, {{"sl_nwp_debug", "false"}}},
        {0x081F015F, 0xEF, {{"sl_nwp_debug", "true"}}},
        {0x081F0194, 0xA5, {{"sl_mbr_variant", "a5"}}},
        {0x081F0194, 0x07, {{"sl_mbr_variant", "07"}}},
    };
    for (const MbrCase& row : table) {
        // std::hex stays in effect on the stream, so both the address and the value are shown in
        // hex.
        SCOPED_TRACE(::testing::Message() << std::hex << row.address << " = " << unsigned(row.value));
        // A fresh image per row keeps one row's byte from carrying into the next row.
        sim::flash::use_fresh_image();
        set_mbr(row.address, row.value);
        EXPECT_SIM_OK(simtest::run([row] {
            network_processor_up();
            const std::vector<Property> list = properties();
            for (const auto& [key, value] : row.expected) EXPECT_EQ(value_of(list, key), value) << key;
        }));
    }
}

// Failures of the network processor's reads: how many attempts fail and where, and what
// the three rows then show.
struct NwpCase {
    const char* name;
    sim::nwp::Command command;
    // The count handed to fail_command; error_line says whether "Failed to get NWP info" must
    // appear, and the three texts are the expected rows.
    uint32_t failures;
    bool error_line;
    const char* firmware;
    const char* ble;
    const char* wifi;
};

TEST(DeviceInfo, TheNetworkProcessorGetsTenAttemptsAndUnknownRowsKeepWhatWasRead) {
    // With ten passes, nine version failures still end in success. Ten failures mean no pass gets
    // past the version, so both addresses are never read and stay "unknown". A failing BLE read
    // stops each pass before the station MAC. A thousand failures outlast the passes just as ten
    // do. A single station failure costs one pass, and the next pass rereads the version and BLE
    // address.
    const std::vector<NwpCase> table = {
        {"version fails 9 times", sim::nwp::Command::FirmwareVersion, 9, false, "917.2.10.1.0.0.5",
         "02:4b:56:00:00:02", "02:4b:56:00:00:01"},
        {"version never answers", sim::nwp::Command::FirmwareVersion, 10, true, "unknown", "unknown", "unknown"},
        {"BLE address never answers", sim::nwp::Command::BleAddress, 10, true, "917.2.10.1.0.0.5", "unknown",
         "unknown"},
        {"station MAC never answers", sim::nwp::Command::StationMac, 1000, true, "917.2.10.1.0.0.5",
         "02:4b:56:00:00:02", "unknown"},
        {"station MAC fails once", sim::nwp::Command::StationMac, 1, false, "917.2.10.1.0.0.5", "02:4b:56:00:00:02",
         "02:4b:56:00:00:01"},
    };
    for (const NwpCase& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_SIM_OK(simtest::run([row] {
            network_processor_up();
            sim::nwp::model().fail_command(row.command, 0x10003, row.failures);
            const std::vector<Property> list = properties();
            // Failed reads still yield all 26 properties, with the unread ones left as "unknown".
            EXPECT_EQ(list.size(), 26u);
            EXPECT_EQ(simtest::collected_log().find("Failed to get NWP info") != std::string::npos, row.error_line);
            EXPECT_EQ(value_of(list, "sl_nwp_firmware"), row.firmware);
            EXPECT_EQ(value_of(list, "sl_ble_mac"), row.ble);
            EXPECT_EQ(value_of(list, "sl_wifi_mac"), row.wifi);
        }));
    }
}

}  // namespace
