// The advertising data: the template, the name (shortened past 14 bytes), and the lines
// that describe them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ble/worker/ble_worker_i.h"
#include "test/sim_test.h"

namespace {

std::vector<uint8_t> data_of(const BleAdvertiseContext* context) {
    return std::vector<uint8_t>(context->advertise_config, context->advertise_config + context->actual_size);
}

std::vector<uint8_t> expected(const std::string& name) {
    // The 17-byte template as bytes, little-endian fields included, then the name with its length
    // byte set to its size plus one.
    std::vector<uint8_t> out = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF,
                                0x03, 0x02, 0x8A, 0x30, static_cast<uint8_t>(name.size() + 1), 0x09};
    out.reserve(out.size() + name.size());  // g++ 12 at -O2 warns falsely on a growing insert
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

TEST(BleAdvertise, TheDataForNamesOfEveryLength) {
    EXPECT_SIM_OK(simtest::run([] {
        BleAdvertiseContext* context = ble_advertise_alloc();
        // A new context has the empty name: length byte 1 and no name bytes.
        EXPECT_EQ(context->actual_size, 17u);
        EXPECT_EQ(data_of(context), expected(""));
        struct Case {
            std::string name;
            std::string advertised;
        };
        // Each name is set on the same context, so the short "ab" after the 990-byte one also
        // checks that no earlier bytes remain; 14 bytes are kept whole and 15 or more become 11
        // plus "...".
        const std::vector<Case> cases = {
            {"Kovalume", "Kovalume"},
            {"", ""},
            {"Fourteen-bytes", "Fourteen-bytes"},
            {"Fifteen-bytes!!", "Fifteen-byt..."},
            {std::string(990, 'x'), "xxxxxxxxxxx..."},
            {"ab", "ab"},
        };
        for (const Case& c : cases) {
            ble_advertise_set_name(context, c.name.c_str());
            EXPECT_EQ(data_of(context), expected(c.advertised)) << c.name;
            // 17 template bytes plus at most 14 name bytes never pass 31.
            EXPECT_LE(context->actual_size, 31u);
            // What follows the name is zero.
            for (size_t i = context->actual_size; i < 31; ++i) EXPECT_EQ(context->advertise_config[i], 0) << c.name;
        }
    }));
}

TEST(BleAdvertise, TheDescriptionOfTheData) {
    EXPECT_SIM_OK(simtest::run([] {
        // The log is collected so the expected lines can be searched for afterwards.
        simtest::collect_log();
        BleAdvertiseContext* context = ble_advertise_alloc();
        ble_advertise_set_name(context, "Kovalume");
        ble_advertise_print_data(context);
        ble_advertise_set_name(context, "Fourteen-bytes");
        ble_advertise_print_data(context);
        const std::string& log = simtest::collected_log();
        // "size: 8" is the name length logged by set_name and "size: 9" the stored length byte
        // from print_data; the 14-byte name checks that print_data stops at the name's end though
        // nothing terminates it.
        for (const char* line : {"New device name: Kovalume, size: 8", "Flags: 6", "Appearance: 0880",
                                 "Manufacturer: FFFF", "Local name: Kovalume, size: 9",
                                 "Local name: Fourteen-bytes, size: 15"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }));
}

}  // namespace
