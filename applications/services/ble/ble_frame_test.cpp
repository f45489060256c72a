// The checks of a received channel-5 frame: its length, its data size against the
// bytes received (also sizes that would wrap a 32-bit sum), its source and its type.
#include "ble/ble_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test/sim_test.h"

namespace {

// Builds a zeroed frame of `size` bytes. From 14 bytes up, it writes the source at byte 8, the
// type at byte 9 and data_size, in host byte order, at bytes 10 to 13, the offsets the header's
// static_asserts fix. Shorter buffers stay all zero.
std::vector<uint8_t> frame(size_t size, uint32_t data_size, uint8_t source = 1, uint8_t frame_type = 1) {
    std::vector<uint8_t> bytes(size, 0);
    if (size >= 14) {
        bytes[8] = source;
        bytes[9] = frame_type;
        std::memcpy(&bytes[10], &data_size, 4);
    }
    return bytes;
}

// One named input and the check result it must give; `what` labels a failure.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    BleFrameCheck expected;
};

TEST(BleFrame, ChecksOfAReceivedFrame) {
    EXPECT_SIM_OK(simtest::run([] {
        // The boundaries are tested on both sides: 1004 bytes with 990 data passes, while 1005
        // bytes fails on length even with a consistent data_size. The wrap cases use sizes whose
        // 32-bit sum with 14 wraps: 0xFFFFFFF2 + 14 gives 0 and 0xFFFFFFF8 + 14 gives 6. A
        // sum-based check would pass both, but each exceeds what is left after the header.
        const std::vector<Case> cases = {
            {"header only", frame(14, 0), BleFrameCheckOk},
            {"largest frame", frame(1004, 990), BleFrameCheckOk},
            {"trailing bytes", frame(40, 10), BleFrameCheckOk},
            {"service source", frame(20, 6, 2, 2), BleFrameCheckOk},
            {"1005 bytes", frame(1005, 991), BleFrameCheckTooLong},
            {"1019 bytes", frame(1019, 0), BleFrameCheckTooLong},
            {"10 bytes", frame(10, 0), BleFrameCheckTooShort},
            {"empty", frame(0, 0), BleFrameCheckTooShort},
            {"100 said, 20 sent", frame(34, 100), BleFrameCheckDataSize},
            {"one more than sent", frame(34, 21), BleFrameCheckDataSize},
            {"wraps to 0", frame(14, 0xFFFFFFF2u), BleFrameCheckDataSize},
            {"wraps to 6", frame(20, 0xFFFFFFF8u), BleFrameCheckDataSize},
            {"largest u32", frame(1004, 0xFFFFFFFFu), BleFrameCheckDataSize},
            {"source 0", frame(14, 0, 0, 1), BleFrameCheckSource},
            {"source 3", frame(14, 0, 3, 1), BleFrameCheckSource},
            {"type 0", frame(14, 0, 1, 0), BleFrameCheckFrameType},
            {"type 3", frame(14, 0, 2, 3), BleFrameCheckFrameType},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(ble_intercom_frame_check(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
        }
        // Null data with size 0 is refused as too short, without any read.
        EXPECT_EQ(ble_intercom_frame_check(nullptr, 0), BleFrameCheckTooShort);
    }));
}

TEST(BleFrame, TheHeaderLayout) {
    EXPECT_SIM_OK(simtest::run([] {
        BleIntercomFrameHeader header{};
        header.result = 1;
        header.command = 5;
        header.service_index = 0x0102;
        header.num = 0x03040506;
        header.source = 1;
        header.frame_type = 2;
        header.data_size = 0x13;
        // On a little-endian host, the packed header must match the wire bytes exactly: 0x0102 as
        // 02 01, 0x03040506 as 06 05 04 03, and data_size at bytes 10 to 13.
        const uint8_t expected[14] = {0x01, 0x05, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x01, 0x02, 0x13, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&header, expected, 14), 0);
    }));
}

}  // namespace
