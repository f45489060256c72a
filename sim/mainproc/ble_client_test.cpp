// The main processor's own channel-5 codec against the frame layouts: the header, the
// characteristic entries, and what it refuses.
#include "mainproc/ble_client.h"

#include <gtest/gtest.h>

namespace {

using sim::mainproc::BleEntry;
using sim::mainproc::BleFrame;

// Drops spaces and '|', then reads pairs of hex digits; a lone last digit is ignored.
std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (const char* p = text; *p != 0; ++p) {
        if (*p != ' ' && *p != '|') digits += *p;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(BleCodec, GetStatusRequestAndReplyHaveTheirExactBytes) {
    BleFrame request;
    request.command = sim::mainproc::kBleGetStatus;
    request.source = sim::mainproc::kBleSourceSystem;
    request.frame_type = sim::mainproc::kBleRequest;
    // Only command 05 and source and frame type 01 01 are non-zero, giving 14 bytes with data size
    // 0.
    EXPECT_EQ(request.encode(), hex("00 05 0000 00000000 01 01 00000000"));
    // Data size 0x13 is 19: status 05, then the 17 address characters and a zero, filling the 18
    // address bytes.
    std::vector<uint8_t> reply = hex("01 05 0000 00000000 01 02 13000000 05");
    const std::string address = "C0:5E:AA:00:00:01";
    reply.insert(reply.end(), address.begin(), address.end());
    reply.push_back(0);
    const auto frame = BleFrame::decode(reply);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->data_size, 19u);
    EXPECT_EQ(frame->status(), 5);
    EXPECT_EQ(frame->address(), address);
}

TEST(BleCodec, BatteryInitRequestIsTheFortyBytesOfTheLayout) {
    BleFrame f;
    f.result = 1;
    f.command = sim::mainproc::kBleServiceInit;
    f.service_index = 1;
    f.source = sim::mainproc::kBleSourceService;
    f.frame_type = sim::mainproc::kBleRequest;
    f.data = sim::mainproc::ble_encode_entries({BleEntry{0, 1, 0, {0x57}, 0}, BleEntry{1, 1, 0, {1, 2, 3}, 0}});
    f.data_size = static_cast<uint32_t>(f.data.size());
    // Data size 0x1A is 26: the 4-byte count, 9 header bytes and 1 value byte, then 9 and 3.
    // Adding the 14-byte header gives 40 bytes.
    EXPECT_EQ(f.encode(), hex("01 01 0100 00000000 02 01 1A000000 | 02000000 | 0000 0100 01 00000000 57 |"
                              " 0100 0300 01 00000000 010203"));
}

TEST(BleCodec, EntriesOfAReplyDecodeAndTrailingZerosAreIgnored) {
    const auto entries = sim::mainproc::ble_decode_entries(
        hex("02000000 | 0000 0000 02 00000000 | 0100 0000 02 00000000 | 00000000"));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].index, 1);
    EXPECT_EQ((*entries)[1].frame_type, 2);
}

TEST(BleCodec, ShortOrOverrunPayloadsAreRefused) {
    const char* const cases[] = {
        "",                                   // no count
        "010000",                             // a short count
        "01000000 | 0000 0300 01 00000000 61",  // a value past the end
        "02000000 | 0000 0000 02 00000000",     // a second entry missing
        "FFFFFFFF | 0000 0000 02 00000000",     // a count far past the data
    };
    for (const char* c : cases) EXPECT_FALSE(sim::mainproc::ble_decode_entries(hex(c)).has_value()) << c;
    // Twelve bytes, two short of the header.
    EXPECT_FALSE(BleFrame::decode(hex("01 05 0000 00000000 01 02 1300")).has_value());
    // A data size past what came is cut to what came.
    const auto cut = BleFrame::decode(hex("01 05 0000 00000000 01 02 FFFFFFFF 01 02"));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->data_size, 0xFFFFFFFFu);
    EXPECT_EQ(cut->data.size(), 2u);
}

TEST(BleCodec, ResponseEntriesCarryNoValue) {
    // The value 9 9 is dropped and the size written as 0, while sequence 1 is kept.
    EXPECT_EQ(sim::mainproc::ble_encode_entries({BleEntry{0, 2, 1, {9, 9}, 0}}), hex("01000000 | 0000 0000 02 01000000"));
}

}  // namespace
