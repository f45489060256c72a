// The wipe: every byte of the range zero, nothing outside it touched, and kept where a
// plain memset would be dropped.
#include "core/wipe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(VexoWipe, ZeroesExactlyTheRange) {
    struct Case {
        size_t offset;
        size_t size;
    };
    const Case cases[] = {{0, 0}, {0, 1}, {3, 17}, {0, 64}, {1, 62}};
    for (const Case& c : cases) {
        uint8_t buffer[64];
        memset(buffer, 0xA5, sizeof buffer);
        vexo_wipe(buffer + c.offset, c.size);
        for (size_t i = 0; i < sizeof buffer; ++i) {
            const bool inside = i >= c.offset && i < c.offset + c.size;
            EXPECT_EQ(buffer[i], inside ? 0 : 0xA5) << "offset " << c.offset << " size " << c.size << " at " << i;
        }
    }
}

TEST(VexoWipe, TakesNoBytesAtNull) { vexo_wipe(nullptr, 0); }

}  // namespace
