// "crypto wipe" and "crypto dump" on the common flash.
#include <algorithm>

#include "crypto/crypto_command_test_support.h"
#include "nwp/nwp.h"

namespace {

using cryptocmd::Bytes;
using cryptocmd::counting;
using cryptocmd::hex;
using cryptocmd::Shell;

// Copies a slice of the simulated common flash. `offset` plus `size` must stay within the area.
Bytes common(uint32_t offset, size_t size) {
    const Bytes all = sim::flash::area_bytes(sim::flash::Area::Common);
    return Bytes(all.begin() + offset, all.begin() + offset + size);
}

// The same 16-byte key goes into both partitions. Offset 28 is where the record's data starts
// after its header, so offset 28 shows whether partition 0 survived the wipe of partition 1.
TEST(CryptoWipe, ErasesOnlyThePartitionNamed) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        ASSERT_EQ(cryptocmd::result_line(shell.line("crypto write 0 0 1 0 16 " + hex(counting(16)))), "RET: 0");
        ASSERT_EQ(cryptocmd::result_line(shell.line("crypto write 1 0 1 0 16 " + hex(counting(16)))), "RET: 0");
        EXPECT_EQ(shell.line("crypto wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
        EXPECT_EQ(common(0x4000, 0x1000), Bytes(0x1000, 0xFF));
        EXPECT_EQ(common(28, 16), counting(16));
        EXPECT_EQ(shell.line("crypto wipe 0"), "Wipe NWP flash partition_main\r\nRET: 0\r\n");
        EXPECT_EQ(common(0, 0x5000), Bytes(0x5000, 0xFF));
    }));
}

// Each argument fails a different way. "" has no number, "2" is above partition 1, "x" and "-1" do
// not parse, "256" parses but is above 1, and "65536" is out of the 16-bit range.
TEST(CryptoWipe, RefusesAnythingButPartition0Or1) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        ASSERT_EQ(cryptocmd::result_line(shell.line("crypto write 1 0 1 0 16 " + hex(counting(16)))), "RET: 0");
        for (const char* argument : {"", "2", "x", "256", "-1", "65536"}) {
            SCOPED_TRACE(argument);
            EXPECT_EQ(shell.line(std::string("crypto wipe ") + argument),
                      std::string("crypto wipe: illegal option -- ") + argument +
                          "\r\nusage: crypto wipe <partition> 0-partition_main, 1-partition_user\r\nRET: 1\r\n");
        }
        // The key in partition 1 is still there after every refusal, so none of them erased
        // anything.
        EXPECT_EQ(common(0x4000 + 28, 16), counting(16));
    }));
}

// The failing status is printed as eight hex digits: 0x10003 appears as 0x00010003.
TEST(CryptoWipe, AFailedEraseReportsItsStatus) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashErase, 0x21);
        EXPECT_EQ(shell.line("crypto wipe 0"),
                  "Error: Failed to wipe NWP flash partition_main: 0x00000021\r\nRET: 1\r\n");
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashErase, 0x10003);
        EXPECT_EQ(shell.line("crypto wipe 1"),
                  "Error: Failed to wipe NWP flash partition_user: 0x00010003\r\nRET: 1\r\n");
    }));
}

// The expected text is built the same way the command prints it, chunk by chunk from the simulated
// flash.
TEST(CryptoDump, TwentyChunksOf32ByteLinesWithTheOffsetCountingOn) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        ASSERT_EQ(cryptocmd::result_line(shell.line("crypto write 1 0 1 0 16 " + hex(counting(16, 0xA0)))), "RET: 0");
        const std::string dump = shell.line("crypto dump");
        std::string expected;
        const Bytes all = common(0, 0x5000);
        char cell[64];
        for (uint32_t chunk = 0; chunk < 0x5000; chunk += 1024) {
            snprintf(cell, sizeof cell, "Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(chunk));
            expected += cell;
            expected += cryptocmd::hex_lines(Bytes(all.begin() + chunk, all.begin() + chunk + 1024), chunk);
        }
        expected += "RET: 0\r\n";
        EXPECT_EQ(dump, expected);
        // 20 headers, 640 lines, the last one at 4fe0; the record's data at 401c.
        EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 20 + 640 + 1);
        EXPECT_NE(dump.find("\r\n00004fe0: ff "), std::string::npos);
        // The partition 1 record starts at 0x4000 with its header, and its data bytes a0, a1, and
        // so on begin 28 bytes later, at 0x401c.
        EXPECT_NE(dump.find("00004000: 4c 41 56 51 ff ff 10 00 00 00 00 00 00 00 00 00 01 00 00 00 ff ff ff ff "),
                  std::string::npos);
        EXPECT_NE(dump.find("a0 a1 a2 a3 "), std::string::npos);
    }));
}

TEST(CryptoDump, AReadFailureEndsItAfterTheChunksAlreadyPrinted) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // The very first chunk fails, so no "Read data" header is printed before the error.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21);
        EXPECT_EQ(shell.line("crypto dump"), "Error: Failed to read from NWP flash:: 0x00000021\r\nRET: 1\r\n");
        // With the network processor shut down, every read fails.
        ASSERT_EQ(sl_wifi_deinit(), 0u);
        const std::string down = shell.line("crypto dump");
        EXPECT_EQ(down.find("Read data"), std::string::npos);
        EXPECT_EQ(cryptocmd::result_line(down), "RET: 1");
    }));
}

}  // namespace
