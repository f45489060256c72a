// The main processor's frame codec: its check, its frames and its reading of the wire.
#include "mainproc/frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "intercom/intercom_crc_i.h"

namespace {

using namespace sim::mainproc;

// Known values: the nine ASCII digits; three zero bytes, which give zero because the initial value
// is 0 and there is no final XOR; and the five covered bytes of a heartbeat frame, whose check the
// encoder test expects in bytes 1022 and 1023.
TEST(MainprocCrc, ReferenceValues) {
    const char digits[] = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    EXPECT_EQ(crc16_bitwise(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    const uint8_t zeros[3] = {};
    EXPECT_EQ(crc16(zeros, 3), 0x0000);
    const uint8_t heartbeat[] = {0x0B, 0x02, 0x00, 0x01, 0x00};
    EXPECT_EQ(crc16(heartbeat, sizeof heartbeat), 0x2EE5);
}

// The table-driven check against the bitwise one it is built from and against the
// firmware's own (written apart), on every length a frame's check covers and a little
// more, from every alignment of the buffer.
TEST(MainprocCrc, AgreesBitwiseAndWithTheFirmwareOnEveryLength) {
    std::vector<uint8_t> bytes(kFrameBytes + 8);
    // A fixed-seed linear congruential generator gives the same pseudo-random bytes on every run;
    // the top byte of the state is used.
    uint32_t state = 0x2545F491u;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    // Offsets 0 to 7 start the eight-byte blocks at every alignment, and consecutive sizes give
    // the byte-at-a-time tail every remainder from 0 to 7.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t size = 0; offset + size <= kFrameBytes; ++size) {
            const uint8_t* at = bytes.data() + offset;
            const uint16_t reference = crc16_bitwise(at, size);
            // ASSERT stops at the first disagreement instead of reporting the rest of the
            // thousands of cases.
            ASSERT_EQ(crc16(at, size), reference) << "offset " << offset << " size " << size;
            ASSERT_EQ(intercom_crc16(at, size), reference) << "offset " << offset << " size " << size;
        }
    }
}

TEST(MainprocEncoder, MetaFramesByteForByte) {
    // Expected check per channel, with the low byte stored at 1022 and the high byte at 1023.
    const uint16_t ready_checks[kChannelCount] = {0x29E5, 0x29E2, 0x29EB, 0x29EC, 0x29F9, 0x29FE,
                                                  0x29F7, 0x29F0, 0x29DD, 0x29DA, 0x29D3};
    FrameEncoder encoder;
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        const FrameBytes& bytes = encoder.channel_ready(channel);
        // Meta channel 11, size 2 little-endian, type ChannelReady (0), then the announced
        // channel.
        const uint8_t head[] = {0x0B, 0x02, 0x00, 0x00, channel};
        EXPECT_EQ(0, memcmp(bytes.data(), head, sizeof head)) << int{channel};
        EXPECT_EQ(bytes[1022], ready_checks[channel] & 0xFF) << int{channel};
        EXPECT_EQ(bytes[1023], ready_checks[channel] >> 8) << int{channel};
    }
    const FrameBytes& beat = encoder.heartbeat();
    const uint8_t head[] = {0x0B, 0x02, 0x00, 0x01, 0x00};
    EXPECT_EQ(0, memcmp(beat.data(), head, sizeof head));
    // The same 0x2EE5 as the heartbeat reference value, since the check covers the same five
    // bytes.
    EXPECT_EQ(beat[1022], 0xE5);
    EXPECT_EQ(beat[1023], 0x2E);
}

TEST(MainprocEncoder, OnePersistentBufferKeepsTheEarlierTail) {
    FrameEncoder encoder;
    std::vector<uint8_t> long_payload(1500, 0x77);
    const FrameBytes& first = encoder.encode(2, long_payload);
    // The 1500 bytes are cut to 1019, which is 0x03FB little-endian.
    EXPECT_EQ(first[1], 0xFB);
    EXPECT_EQ(first[2], 0x03);
    const FrameBytes& second = encoder.encode(4, {0x85, 'h', 'e', 'l', 'p', '\r'});
    EXPECT_EQ(second[0], 4);
    EXPECT_EQ(second[1], 6);
    // The check covers only the nine bytes of header and new payload. Byte 9, just after them, and
    // the last payload byte, 1021, still hold the first frame's 0x77.
    EXPECT_EQ(second[1022], 0x97);
    EXPECT_EQ(second[1023], 0xDE);
    EXPECT_EQ(second[9], 0x77);
    EXPECT_EQ(second[1021], 0x77);
}

TEST(MainprocDecoder, SizeAndCheckAreJudgedApart) {
    FrameEncoder encoder;
    Frame good = decode(encoder.encode(7, {1, 2, 3}).data());
    EXPECT_TRUE(good.valid());
    EXPECT_EQ(good.channel, 7);
    EXPECT_EQ(good.payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(good.stored_check, frame_check(7, {1, 2, 3}));

    // Flipping the lowest bit of the right check leaves the size ok but the check wrong.
    FrameBytes bad_check = raw_frame(7, 3, {1, 2, 3}, static_cast<uint16_t>(frame_check(7, {1, 2, 3}) ^ 1));
    Frame corrupt = decode(bad_check.data());
    EXPECT_TRUE(corrupt.size_ok);
    EXPECT_FALSE(corrupt.check_ok);

    // 1020 is one over the payload maximum.
    Frame oversize = decode(raw_frame(1, 1020, {}, 0).data());
    EXPECT_FALSE(oversize.size_ok);
    EXPECT_FALSE(oversize.valid());
    EXPECT_TRUE(oversize.payload.empty());
    EXPECT_EQ(oversize.describe(), "frame channel 1 size 1020 check 0x0000 (size too large)");
    // Decoded into a frame that held a valid one, nothing of that one stays.
    Frame reused = good;
    decode(raw_frame(1, 1020, {}, 0).data(), &reused);
    EXPECT_FALSE(reused.size_ok);
    EXPECT_FALSE(reused.check_ok);
    EXPECT_TRUE(reused.payload.empty());
    EXPECT_EQ(reused.channel, 1);

    Frame ready = decode(encoder.channel_ready(5).data());
    EXPECT_TRUE(ready.is_meta(MetaType::ChannelReady, 5));
    EXPECT_FALSE(ready.is_meta(MetaType::Heartbeat));
}

}  // namespace
