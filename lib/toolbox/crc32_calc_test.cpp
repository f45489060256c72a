// CRC-32: the check value in one call and continued, the empty buffer, a longer text over
// both nibbles of every byte value, and buffers that end in runs of zero bytes (passed in
// one step) against the CRC's definition a bit at a time.
#include "toolbox/crc32_calc.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "test/sim_test.h"

namespace {

TEST(Crc32, CheckValueInOneCallAndContinuedAcrossCalls) {
    EXPECT_SIM_OK(simtest::run([] {
        const char* text = "123456789";
        EXPECT_EQ(crc32_calc_buffer(0, text, 9), 0xCBF43926u);
        for (size_t split = 0; split <= 9; ++split) {
            SCOPED_TRACE(split);
            EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, text, split), text + split, 9 - split), 0xCBF43926u);
        }
        EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, text, 0), 0xCBF43926u);
        EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);

        const char* fox = "The quick brown fox jumps over the lazy dog";
        EXPECT_EQ(crc32_calc_buffer(0, fox, strlen(fox)), 0x414FA339u);
        uint8_t all[256];
        for (size_t i = 0; i < sizeof all; ++i) all[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(crc32_calc_buffer(0, all, sizeof all), 0x29058C73u);
    }));
}

// The CRC by its definition: a bit at a time, reflected.
uint32_t crc_bit_by_bit(uint32_t crc, const std::vector<uint8_t>& bytes) {
    crc = ~crc;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, BuffersEndingInZeroRunsMatchTheDefinition) {
    EXPECT_SIM_OK(simtest::run([] {
        struct Case {
            size_t data;   // bytes before the run, none of them the last zero
            size_t zeros;  // the run the buffer ends with
        };
        // Runs on both sides of the shortest one passed in a step, and a record's fill.
        const Case cases[] = {{0, 0},    {0, 1},   {0, 63},  {0, 64},  {0, 65},   {0, 996}, {1, 63},
                              {1, 64},   {3, 127}, {9, 128}, {9, 129}, {12, 992}, {50, 946}, {200, 4000},
                              {996, 0},  {7, 65535}, {5, 65536}};
        uint32_t seed = 0x12345678u;
        for (const Case& c : cases) {
            std::vector<uint8_t> buffer(c.data + c.zeros, 0);
            for (size_t i = 0; i < c.data; ++i) {
                seed = seed * 1103515245u + 12345u;
                buffer[i] = static_cast<uint8_t>(seed >> 16);
            }
            if (c.data > 0 && buffer[c.data - 1] == 0) buffer[c.data - 1] = 0xA5;
            for (const uint32_t start : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << c.data << " bytes, " << c.zeros << " zeros, from " << start);
                const uint32_t expected = crc_bit_by_bit(start, buffer);
                EXPECT_EQ(crc32_calc_buffer(start, buffer.data(), buffer.size()), expected);
                // Continued after the data, and with the run split in two calls.
                const uint32_t head = crc32_calc_buffer(start, buffer.data(), c.data);
                EXPECT_EQ(crc32_calc_buffer(head, buffer.data() + c.data, c.zeros), expected);
                const size_t half = c.data + c.zeros / 2;
                EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(start, buffer.data(), half), buffer.data() + half,
                                            buffer.size() - half),
                          expected);
            }
        }
    }));
}

TEST(Crc32, ANullBufferWithBytesStops) {
    EXPECT_SIM_HALTED(simtest::run([] { crc32_calc_buffer(0, nullptr, 1); }), "vexo_check failed");
}

}  // namespace
