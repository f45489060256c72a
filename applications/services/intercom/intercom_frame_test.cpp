// The link frame: layout, check, acceptance, building, the dump and the channel names.
#include "intercom/intercom_frame.h"

#include <cstring>
#include <string>
#include <vector>

#include "test/sim_test.h"

namespace {

// The full 1024-byte wire image, for checking field offsets and byte order.
std::vector<uint8_t> bytes_of(const IntercomFrame& frame) {
    const auto* p = reinterpret_cast<const uint8_t*>(&frame);
    return std::vector<uint8_t>(p, p + sizeof frame);
}

// Meta frames go on channel 11 with the payload type then channel. A one-byte change in a covered
// byte moves the check, as 0x29EC, 0x29E5 and 0x29D3 show for channels 3, 0 and 10.
TEST(FrameCheck, ReferenceFramesCarryTheirCheckLittleEndianAtTheEnd) {
    struct Case {
        const char* what;
        IntercomChannelId channel;
        std::vector<uint8_t> payload;
        uint16_t check;
    };
    const Case cases[] = {
        {"ChannelReady for channel 3", IntercomChannelIdMax, {0x00, 0x03}, 0x29EC},
        {"ChannelReady for channel 0", IntercomChannelIdMax, {0x00, 0x00}, 0x29E5},
        {"ChannelReady for channel 10", IntercomChannelIdMax, {0x00, 0x0A}, 0x29D3},
        {"Heartbeat", IntercomChannelIdMax, {0x01, 0x00}, 0x2EE5},
        {"empty frame on channel 0", IntercomChannelIdInput, {}, 0x0000},
        {"remote shell data", IntercomChannelIdCli, {0x85, 'h', 'e', 'l', 'p', '\r'}, 0xDE97},
        {"1019 zero bytes on channel 0", IntercomChannelIdInput, std::vector<uint8_t>(1019, 0), 0x9274},
    };
    for (const Case& c : cases) {
        IntercomFrame frame{};
        EXPECT_EQ(intercom_build_frame(&frame, c.channel, c.payload.data(), c.payload.size()), c.payload.size())
            << c.what;
        EXPECT_EQ(intercom_frame_get_checksum(&frame), c.check) << c.what;
        const std::vector<uint8_t> wire = bytes_of(frame);
        EXPECT_EQ(wire[0], c.channel) << c.what;
        // The size is little-endian: 6 gives bytes 06 00, 1019 (0x3FB) gives FB 03.
        EXPECT_EQ(wire[1], c.payload.size() & 0xFF) << c.what;
        EXPECT_EQ(wire[2], c.payload.size() >> 8) << c.what;
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), wire.begin() + 3)) << c.what;
        // The check also travels low byte first: 0x29EC is sent as EC then 29.
        EXPECT_EQ(wire[1022], c.check & 0xFF) << c.what;
        EXPECT_EQ(wire[1023], c.check >> 8) << c.what;
        EXPECT_TRUE(intercom_frame_is_valid(&frame)) << c.what;
    }
}

// With initial value 0 and no final XOR, the check over three zero header bytes is 0, so an
// all-zero frame is a valid empty frame on channel 0.
TEST(FrameValidity, AllZeroBytesAreAnEmptyFrameOnChannelZero) {
    IntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    EXPECT_EQ(intercom_frame_get_checksum(&frame), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

// get_checksum clamps the size to 1019, so a matching check can be stored. Validity must still
// fail on the size alone.
TEST(FrameValidity, ASizeAbove1019IsRejectedWhateverTheCheck) {
    for (uint16_t size : {1020, 1021, 0xFFFF}) {
        IntercomFrame frame{};
        frame.data_size = size;
        // The check over as much as the frame can hold: still rejected.
        frame.check = intercom_frame_get_checksum(&frame);
        EXPECT_FALSE(intercom_frame_is_valid(&frame)) << size;
    }
    // The boundary: exactly 1019 bytes is accepted.
    IntercomFrame full{};
    std::vector<uint8_t> payload(1019, 0xA5);
    intercom_build_frame(&full, IntercomChannelIdMatter, payload.data(), payload.size());
    EXPECT_TRUE(intercom_frame_is_valid(&full));
}

// The payload is 5 bytes at offsets 3 to 7, so offsets 8 to 1021 lie outside the check.
TEST(FrameValidity, OnlyTheHeaderThePayloadAndTheCheckCount) {
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    IntercomFrame frame{};
    intercom_build_frame(&frame, IntercomChannelIdWifiControl, payload, sizeof payload);
    const uint16_t check = frame.check;
    auto* wire = reinterpret_cast<uint8_t*>(&frame);
    // Every byte after the payload, up to the check, carries no meaning.
    for (size_t offset = 3 + sizeof payload; offset < 1022; ++offset) {
        wire[offset] ^= 0x5A;
        EXPECT_EQ(intercom_frame_get_checksum(&frame), check) << offset;
        EXPECT_TRUE(intercom_frame_is_valid(&frame)) << offset;
        wire[offset] ^= 0x5A;
    }
    // Every covered byte and every check byte does.
    for (size_t offset : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1022}, size_t{1023}}) {
        wire[offset] ^= 0x01;
        EXPECT_FALSE(intercom_frame_is_valid(&frame)) << offset;
        wire[offset] ^= 0x01;
    }
}

TEST(FrameBuild, TakesAtMost1019BytesAndKeepsTheEarlierTail) {
    std::vector<uint8_t> big(1500);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    IntercomFrame frame{};
    // 1500 bytes are cut to one payload of 1019.
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdWifiData, big.data(), big.size()), 1019u);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_EQ(0, memcmp(frame.data, big.data(), 1019));

    const uint8_t small[] = {0xEE, 0xDD};
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdBle, small, sizeof small), 2u);
    EXPECT_EQ(frame.channel_id, IntercomChannelIdBle);
    EXPECT_EQ(frame.data_size, 2);
    EXPECT_EQ(frame.data[0], 0xEE);
    EXPECT_EQ(frame.data[1], 0xDD);
    // 1017 is 1019 minus the 2 new bytes. Build never clears the rest of the payload area.
    EXPECT_EQ(0, memcmp(frame.data + 2, big.data() + 2, 1017)) << "the tail of the previous frame stays";
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    // From nothing: an empty payload, checked over the three header bytes alone.
    EXPECT_EQ(intercom_build_frame(&frame, IntercomChannelIdStatusLights, nullptr, 0), 0u);
    EXPECT_EQ(frame.data_size, 0);
    IntercomFrame header_only{};
    header_only.channel_id = IntercomChannelIdStatusLights;
    // The check equals that of a zeroed frame with the same channel and size 0, so stale payload
    // bytes have no effect on it.
    EXPECT_EQ(frame.check, intercom_frame_get_checksum(&header_only));
    EXPECT_EQ(frame.data[0], 0xEE);
}

// Out-of-range header values, channel 200 and size 1020, are printed as stored. The "passphrase"
// payload must not appear anywhere in the capture.
TEST(FrameDump, HeaderFieldsAndStoredCheckOnlyInOneWrite) {
    simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        IntercomFrame frame{};
        const char secret[] = "passphrase";
        intercom_build_frame(&frame, IntercomChannelIdWifiControl, secret, sizeof secret);
        frame.channel_id = 200;
        frame.data_size = 1020;
        frame.check = 0xBEEF;
        intercom_dump_frame(&frame);
        frame.channel_id = 11;
        frame.data_size = 2;
        frame.check = 0x000A;
        intercom_dump_frame(&frame);
    });
    EXPECT_SIM_OK(outcome);
    // The capture is both dumps back to back, each one complete block from a single log write.
    EXPECT_EQ(outcome.capture,
              "chan : 200\r\nsize : 1020\r\ndata : \r\n\r\ncheck: 0xBEEF\r\n"
              "chan : 11\r\nsize : 2\r\ndata : \r\n\r\ncheck: 0x000A\r\n");
}

TEST(ChannelNames, EachIdHasItsNameAndTheMetaChannelNone) {
    const char* names[] = {"Input",  "Wifi",         "WifiData",  "StatusLights", "Cli",   "Ble",
                           "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug"};
    for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
        EXPECT_STREQ(intercom_channel_get_name(static_cast<IntercomChannelId>(id)), names[id]);
        EXPECT_STREQ(intercom_channel_names[id], names[id]);
    }
    // The meta channel id has no name and trips the assertion.
    EXPECT_SIM_HALTED(simtest::run([] { intercom_channel_get_name(IntercomChannelIdMax); }), "vexo_assert failed");
}

}  // namespace
