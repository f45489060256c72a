// CRC-32: the check value in one call and continued, the empty buffer, and a longer
// text over both nibbles of every byte value.
#include "toolbox/crc32_calc.h"

#include <stdint.h>
#include <string.h>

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

TEST(Crc32, ANullBufferWithBytesStops) {
    EXPECT_SIM_HALTED(simtest::run([] { crc32_calc_buffer(0, nullptr, 1); }), "vexo_check failed");
}

}  // namespace
