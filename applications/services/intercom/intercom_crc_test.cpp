// The link's check a word at a time against the plain shift-register form: the known
// values, every length a frame can cover at every alignment, and random frames.
#include "intercom/intercom_crc_i.h"

#include <cstring>
#include <random>
#include <vector>

#include "intercom/intercom_frame.h"
#include "test/sim_test.h"

namespace {

// One bit at a time, most significant first, generator 0x0007, initial value 0.
uint16_t bitwise_check(const uint8_t* bytes, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x0007u) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

using CheckFunction = uint16_t (*)(const uint8_t*, size_t);

struct Form {
    const char* name;
    CheckFunction check;
};

const Form kForms[] = {
    {"fold32", intercom_crc16_fold32},
    {"fold64", intercom_crc16_fold64},
    {"intercom_crc16", intercom_crc16},
};

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST(LinkCheck, KnownValues) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t check;
    };
    const Case cases[] = {
        {"the nine digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xEF6F},
        {"ChannelReady for channel 3", {0x0B, 0x02, 0x00, 0x00, 0x03}, 0x29EC},
        {"Heartbeat", {0x0B, 0x02, 0x00, 0x01, 0x00}, 0x2EE5},
        {"an empty frame on channel 0", {0x00, 0x00, 0x00}, 0x0000},
        {"nothing", {}, 0x0000},
        {"one byte 0x80", {0x80}, 0x0380},
        {"three bytes 0xFF", {0xFF, 0xFF, 0xFF}, 0xF300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitwise_check(c.bytes.data(), c.bytes.size()), c.check) << c.what;
        for (const Form& form : kForms) {
            EXPECT_EQ(form.check(c.bytes.data(), c.bytes.size()), c.check) << c.what << " " << form.name;
        }
    }
}

TEST(LinkCheck, EveryLengthAtEveryAlignmentMatchesTheBitwiseForm) {
    // The word forms split a run into an unaligned head, blocks, words and a byte
    // tail: every length a frame can cover, from each of eight start offsets.
    const std::vector<uint8_t> bytes = random_bytes(1022 + 8, 17);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t size = 0; size <= 1022; ++size) {
            const uint16_t expected = bitwise_check(bytes.data() + offset, size);
            for (const Form& form : kForms) {
                ASSERT_EQ(form.check(bytes.data() + offset, size), expected)
                    << form.name << " offset " << offset << " size " << size;
            }
        }
    }
}

TEST(LinkCheck, EverySingleBitOfAFullFrameMatters) {
    // A wrong shift or a dropped term in a fold shows on some bit position; the check
    // of a one-bit message is the power of x at that position modulo the generator.
    std::vector<uint8_t> bytes(1022, 0);
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        bytes[bit / 8] = static_cast<uint8_t>(0x80u >> (bit % 8));
        const uint16_t expected = bitwise_check(bytes.data(), bytes.size());
        ASSERT_NE(expected, 0) << bit;
        for (const Form& form : kForms) {
            ASSERT_EQ(form.check(bytes.data(), bytes.size()), expected) << form.name << " bit " << bit;
        }
        bytes[bit / 8] = 0;
    }
}

TEST(LinkCheck, RandomFramesBuildAndValidateAsTheBitwiseFormSays) {
    std::mt19937 random(4242);
    for (int round = 0; round < 2000; ++round) {
        const size_t size = random() % (INTERCOM_FRAME_DATA_SIZE_MAX + 1);
        const std::vector<uint8_t> payload = random_bytes(size, static_cast<uint32_t>(random()));
        const auto channel = static_cast<IntercomChannelId>(random() % (IntercomChannelIdMax + 1));
        IntercomFrame frame;
        memset(&frame, static_cast<int>(random() & 0xFF), sizeof frame);
        ASSERT_EQ(intercom_build_frame(&frame, channel, payload.data(), size), size);
        const uint16_t expected = bitwise_check(reinterpret_cast<const uint8_t*>(&frame), 3 + size);
        ASSERT_EQ(frame.check, expected) << round;
        ASSERT_TRUE(intercom_frame_is_valid(&frame)) << round;

        // A received frame with one covered byte changed is refused.
        auto* wire = reinterpret_cast<uint8_t*>(&frame);
        const size_t where = 3 + (size == 0 ? 0 : random() % size);
        wire[where == 3 && size == 0 ? 0 : where] ^= static_cast<uint8_t>(1u + random() % 255u);
        ASSERT_FALSE(intercom_frame_is_valid(&frame)) << round;
    }
}

}  // namespace
