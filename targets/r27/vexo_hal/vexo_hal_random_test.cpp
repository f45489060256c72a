// The random-number generator: its start-up and buffer fills from its output words.
#include "vexo_hal/vexo_hal_random.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "mmio.h"
#include "soc/rng_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

// A fixed seed for the model, so sequence_bytes can recompute the exact bytes a fill must produce.
constexpr uint64_t kSeed = 0x5EED;

TEST(RandomInit, LogsAtDebugAndUngatesTheGenerator) {
    const simtest::Outcome outcome = simtest::run([] {
        simtest::capture_log();
        vexo_log_set_level(VexoLogLevelDebug);
        vexo_hal_random_init();
        EXPECT_NE(mmio_read32(0x46000000u) & vexo_hal_bus[VexoHalBusHWRNG_PCLK], 0u);
    });
    EXPECT_SIM_OK(outcome);
    EXPECT_NE(outcome.capture.find("[D][RNG] \x1b[0mInitializing RNG\r\n"), std::string::npos) << outcome.capture;
}

// `count` bytes of the sequence's words from word `word_index` on, each word little-endian.
std::vector<uint8_t> sequence_bytes(uint64_t word_index, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        // Byte i comes from word i / 4, shifted right by 8 * (i % 4); byte 5, for example, is bits
        // 8 to 15 of word 1.
        const uint32_t word = sim::rng::sequence_word(kSeed, word_index + i / 4);
        bytes.push_back(static_cast<uint8_t>(word >> (8 * (i % 4))));
    }
    return bytes;
}

struct FillCase {
    uint32_t len;
    uint64_t words;
};

// words is len / 4 rounded up: 5 and 6 bytes take 2 reads, 33 takes 9, and 0 takes none.
const FillCase fill_cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {6, 2}, {8, 2}, {33, 9}};

TEST(RandomFill, OneOutputWordPerFourBytesLittleEndianTheLastOnePartly) {
    for (const FillCase& c : fill_cases) {
        SCOPED_TRACE(c.len);
        EXPECT_SIM_OK(simtest::run([&c] {
            vexo_hal_random_init();
            sim::rng::seed(kSeed);
            // Four extra bytes of 0xA5 past len catch any write beyond the requested length.
            std::vector<uint8_t> buf(c.len + 4, 0xA5);
            vexo_hal_random_fill_buf(buf.data(), c.len);
            EXPECT_EQ(sim::rng::output_reads(), c.words);
            // Each fill must end with the generator disabled.
            EXPECT_FALSE(sim::rng::enabled());
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.len), sequence_bytes(0, c.len));
            EXPECT_EQ(std::vector<uint8_t>(buf.begin() + c.len, buf.end()), std::vector<uint8_t>(4, 0xA5));
        }));
    }
}

TEST(RandomFill, SuccessiveFillsTakeTheNextWords) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        sim::rng::seed(kSeed);
        uint8_t first[6];
        uint8_t second[4];
        vexo_hal_random_fill_buf(first, sizeof first);
        vexo_hal_random_fill_buf(second, sizeof second);
        EXPECT_EQ(std::vector<uint8_t>(first, first + 6), sequence_bytes(0, 6));
        // The first fill read two words but used only two bytes of the second, so the next fill
        // starts at word 2; unused bytes are dropped, not carried over.
        EXPECT_EQ(std::vector<uint8_t>(second, second + 4), sequence_bytes(2, 4));
    }));
}

TEST(RandomFill, NullBufferStops) {
    EXPECT_SIM_HALTED(simtest::run([] { vexo_hal_random_fill_buf(nullptr, 4); }), "vexo_check failed");
}

}  // namespace
