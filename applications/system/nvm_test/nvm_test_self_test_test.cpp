// The storage test shell's self-test against the object store: its report, what it
// leaves behind, and the report of each failing step.
#include <vector>

#include "nvm_test/nvm_test_test_support.h"

namespace {

using nvmtest::Shell;
using nvmtest::store;

const std::string kPassed = "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10001 OK\r\n";

TEST(NvmTestSelfTest, PassesAndLeavesTheCounterAt7InPlaceOfTheBondingRecord) {
    EXPECT_SIM_OK(nvmtest::run([] {
        const std::vector<uint8_t> bond(116, 0xB0);
        ASSERT_TRUE(nvm_write(store(), NvmKeyBlePairingData, bond.data(), bond.size()));
        ASSERT_TRUE(nvm_write(store(), 0x10000, bond.data(), 4));
        Shell shell;
        EXPECT_EQ(shell.line("test"), kPassed);
        uint32_t value = 0;
        EXPECT_TRUE(nvm_read_counter(store(), 0x10001, &value));
        EXPECT_EQ(value, 7u);
        EXPECT_FALSE(nvm_exists(store(), 0x10000, nullptr));
        // Again: the same report.
        EXPECT_EQ(shell.line("test"), kPassed);
    }));
    // After a restart the counter is still 7.
    EXPECT_SIM_OK(nvmtest::run(
        [] {
            uint32_t value = 0;
            EXPECT_TRUE(nvm_read_counter(store(), 0x10001, &value));
            EXPECT_EQ(value, 7u);
        },
        false));
}

// A store that is full: each step reports its own failure, in order.
TEST(NvmTestSelfTest, AFullStoreReportsEachFailingStep) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        const std::vector<uint8_t> filler(100, 0x11);
        uint32_t key = 0x20000;
        for (size_t size : {size_t{100}, size_t{1}}) {
            while (nvm_write(store(), key, filler.data(), size)) ++key;
        }
        EXPECT_EQ(shell.line("test"), "Failed to write data to key 0x10000\r\nFailed to delete key 0x10000\r\n"
                                      "Failed to write counter 0x10001\r\n");
    }));
}

}  // namespace
