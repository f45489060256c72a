// "crypto write", "read" and "list" against key storage: the exact reports, the refusals
// that write nothing, and the records as a restarted device finds them.
#include "crypto/crypto_command_test_support.h"
#include "nwp/nwp.h"
#include "sl_si91x_common_flash.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

using cryptocmd::Bytes;
using cryptocmd::counting;
using cryptocmd::hex;
using cryptocmd::hex_lines;
using cryptocmd::Shell;

const std::string kWriteUsage =
    "usage: crypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\nRET: 1\r\n";
// The partition usage without its "usage: crypto <name> " prefix, which each expectation prepends.
const std::string kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\nRET: 1\r\n";

std::string write_line(const char* fields, const Bytes& data) {
    return std::string("crypto write ") + fields + " " + hex(data);
}

// The full expected read report: fixed magic 0x5156414c, reserved fields all ones, and names only
// for types 4 and 8, with "Unknown type" for any other. The closing line prints the id in
// uppercase hex without padding, as in 1:4:A0.
std::string read_output(int partition, uint32_t type, uint32_t id, uint32_t flags, const Bytes& stored, uint32_t crc) {
    char text[512];
    snprintf(text, sizeof text,
             "partition: %d\r\nmagic_number: 0x5156414c\r\nkey_reserved: 0xFFFF\r\nkey_size: %zu\r\nkey_type: %lu\r\n"
             "key_type_name: %s\r\nkey_flags: 0x%08lX\r\nkey_id: 0x%08lX\r\nkey_reserved1: 0xFFFFFFFF\r\n"
             "key_crc32: 0x%08lX\r\nkey_data:\r\n",
             partition, stored.size(), static_cast<unsigned long>(type),
             type == 4 ? "VexoHalCryptoKeyTypeHmacSha256" : type == 8 ? "VexoHalCryptoKeyTypeEcdsaPriv256" : "Unknown type",
             static_cast<unsigned long>(flags), static_cast<unsigned long>(id), static_cast<unsigned long>(crc));
    char report[64];
    snprintf(report, sizeof report, "Key %d:%lu:%lX read SUCCESS\r\nRET: 0\r\n", partition,
             static_cast<unsigned long>(type), static_cast<unsigned long>(id));
    // The hex lines are followed by one empty line before the status report.
    return text + hex_lines(stored) + "\r\n" + report;
}

// Raw bytes of the simulated common flash area, read around the storage code.
Bytes common(uint32_t offset, size_t size) {
    const Bytes all = sim::flash::area_bytes(sim::flash::Area::Common);
    return Bytes(all.begin() + offset, all.begin() + offset + size);
}

TEST(CryptoWrite, AnHmacKeyIsStoredOnceThenReportedAsADuplicate) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        const std::string line = write_line("1 4 A0 0 32", counting(32));
        EXPECT_EQ(shell.line(line), "Key 1:4:A0 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(shell.line(line), "Key 1:4:A0 write ERROR: Duplicate key\r\nRET: 1\r\n");
        // The record lies at the user partition's start, its data behind the header.
        EXPECT_EQ(common(0x4000 + 28, 32), counting(32));
        // The lowercase id reads the same record, since the id is hex.
        EXPECT_EQ(shell.line("crypto read 1 4 a0"), read_output(1, 4, 0xA0, 0, counting(32), 0x1448C016u));
    }));
}

TEST(CryptoWrite, RefusedArgumentsWriteNothing) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        const std::string data32 = hex(counting(32));
        const struct {
            std::string line;
            std::string output;
        } cases[] = {
            {"crypto write", "crypto write: illegal option -- \r\n" + kWriteUsage},
            {"crypto write 2 4 A0 0 32 " + data32, "crypto write: illegal option -- 2 4 A0 0 32\r\nusage: crypto write " +
                                                       kPartitionUsage},
            {"crypto write x 4 A0 0 32 " + data32,
             "crypto write: illegal option -- x 4 A0 0 32\r\nusage: crypto write " + kPartitionUsage},
            {"crypto write 0 4 A0 0 997 " + data32,
             "crypto write: illegal option -- 0 4 A0 0 997\r\nusage: crypto write <size> of range\r\nRET: 1\r\n"},
            // Data one byte longer, one byte shorter, or not hex: refused before anything is written.
            {"crypto write 0 4 A0 0 32 " + data32 + "20",
             "crypto write: illegal option -- 0 4 A0 0 32\r\n" + kWriteUsage},
            {"crypto write 0 4 A0 0 32 " + data32.substr(2),
             "crypto write: illegal option -- 0 4 A0 0 32\r\n" + kWriteUsage},
            {"crypto write 0 4 A0 0 2 0G11", "crypto write: illegal option -- 0 4 A0 0 2\r\n" + kWriteUsage},
            {"crypto write 0 4 A0 0 0 00", "crypto write: illegal option -- 0 4 A0 0 0\r\n" + kWriteUsage},
            {"crypto write 0 4 A0 0", "crypto write: illegal option -- 0 4 A0 0\r\n" + kWriteUsage},
            {"crypto write 0 4 zz 0 1 00", "crypto write: illegal option -- 0 4 zz 0 1\r\n" + kWriteUsage},
            {"crypto write 0 4 A0 0 70000 00", "crypto write: illegal option -- 0 4 A0 0 70000\r\n" + kWriteUsage},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line.substr(0, 40));
            EXPECT_EQ(shell.line(c.line), c.output);
        }
        // The first 0x5000 bytes cover the main partition's start and the first 0x1000 bytes of
        // the user partition at 0x4000. They are all still 0xFF, so no refused case wrote.
        EXPECT_EQ(common(0, 0x5000), Bytes(0x5000, 0xFF));
    }));
}

TEST(CryptoWrite, SizeZeroWithoutADataWordStoresAnEmptyRecord) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // Size 0 with no data word passes and lists as an empty record of type 15.
        EXPECT_EQ(shell.line("crypto write 0 15 8 0 0"), "Key 0:15:8 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(shell.line("crypto list 0"), "\t<part>\t<type>\t<id>\r\nkey:\t0\t15\t0x00000008\r\nRET: 0\r\n");
    }));
}

TEST(CryptoWrite, TheWrapFlagStoresTheKeyWrapped) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        EXPECT_EQ(shell.line(write_line("0 8 10 1 32", counting(32, 0x40))), "Key 0:8:10 write SUCCESS\r\nRET: 0\r\n");
        const std::string read = shell.line("crypto read 0 8 10");
        EXPECT_NE(read.find("key_flags: 0x00000001\r\n"), std::string::npos) << read;
        EXPECT_EQ(read.find(hex_lines(counting(32, 0x40))), std::string::npos) << "the plain key is not stored";
        // The raw flash holds something other than the plain key, so the wrap happens before
        // storage.
        EXPECT_NE(common(28, 32), counting(32, 0x40));
    }));
}

TEST(CryptoRead, ARecordOf33BytesIsALineOf32ALineOfOneAndAnEmptyLine) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // The terminal is drained first, so earlier output cannot end up in the captured read.
        ASSERT_EQ(shelltest::drain(shell.rig.terminal()), "");
        EXPECT_EQ(shell.line(write_line("0 99 7FFFFFFF 0 33", counting(33, 0xE0))),
                  "Key 0:99:7FFFFFFF write SUCCESS\r\nRET: 0\r\n");
        const std::string read = shell.line("crypto read 0 99 7fffffff");
        const std::string data =
            "key_data:\r\n00000000: " + [] {
                std::string s;
                char cell[8];
                for (int i = 0; i < 32; ++i) {
                    snprintf(cell, sizeof cell, "%02x ", 0xE0 + i);
                    s += cell;
                }
                return s;
            }() + "\r\n00000020: 00 \r\n\r\nKey 0:99:7FFFFFFF read SUCCESS\r\nRET: 0\r\n";
        ASSERT_GE(read.size(), data.size());
        EXPECT_EQ(read.substr(read.size() - data.size()), data);
        // Type 99 has no name.
        EXPECT_NE(read.find("key_type_name: Unknown type\r\n"), std::string::npos);
    }));
}

TEST(CryptoRead, AMissingRecordADamagedOneAndRefusals) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        EXPECT_EQ(shell.line("crypto read 1 4 B0"), "Key 1:4:B0 read ERROR: Key not found\r\nRET: 1\r\n");
        EXPECT_EQ(shell.line(write_line("1 4 B0 0 4", counting(4))), "Key 1:4:B0 write SUCCESS\r\nRET: 0\r\n");
        // One data bit cleared in flash, as a worn cell would.
        const uint8_t damaged = 0x00;
        // The 0x00 lands on the record's second data byte, so the stored crc32 no longer matches.
        sim::flash::factory_write(sim::flash::Area::Common, 0x4000 + 28 + 1, &damaged, 1);
        EXPECT_EQ(shell.line("crypto read 1 4 B0"), "Key 1:4:B0 read ERROR: CRC error\r\nRET: 1\r\n");
        // Still listed: the walk does not check records.
        EXPECT_EQ(shell.line("crypto list 1"), "\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x000000B0\r\nRET: 0\r\n");

        const std::string read_usage = "usage: crypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\nRET: 1\r\n";
        EXPECT_EQ(shell.line("crypto read"), "crypto read: illegal option -- \r\n" + read_usage);
        EXPECT_EQ(shell.line("crypto read 1 4"), "crypto read: illegal option -- 1 4\r\n" + read_usage);
        // "-4" is not an unsigned number, so read's own usage is shown, not the partition usage.
        EXPECT_EQ(shell.line("crypto read 1 -4 B0"), "crypto read: illegal option -- 1 -4 B0\r\n" + read_usage);
        EXPECT_EQ(shell.line("crypto read 3 4 B0"),
                  "crypto read: illegal option -- 3 4 B0\r\nusage: crypto read " + kPartitionUsage);
    }));
}

TEST(CryptoList, EmptyPartitionsThePartitionsLowByteAndADamagedChain) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        const std::string header = "\t<part>\t<type>\t<id>\r\n";
        EXPECT_EQ(shell.line("crypto list 0"), header + "RET: 0\r\n");
        EXPECT_EQ(shell.line("crypto list 1"), header + "RET: 0\r\n");
        EXPECT_EQ(shell.line(write_line("0 2 1 0 32", counting(32))), "Key 0:2:1 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(shell.line(write_line("0 13 0 0 3", counting(3))), "Key 0:13:0 write SUCCESS\r\nRET: 0\r\n");
        const std::string listed = header + "key:\t0\t2\t0x00000001\r\nkey:\t0\t13\t0x00000000\r\nRET: 0\r\n";
        EXPECT_EQ(shell.line("crypto list 0"), listed);
        // The low byte of 256 is 0, so it lists partition 0.
        EXPECT_EQ(shell.line("crypto list 256"), listed);
        EXPECT_EQ(shell.line("crypto list 1"), header + "RET: 0\r\n");
        // 2 names no partition and gets the partition usage.
        EXPECT_EQ(shell.line("crypto list 2"),
                  "crypto list: illegal option -- 2\r\nusage: crypto list " + kPartitionUsage);
        EXPECT_EQ(shell.line("crypto list"),
                  "crypto list: illegal option -- \r\nusage: crypto list <partition> List keys from NWP flash.\r\n"
                  "RET: 1\r\n");

        // A flash read that fails in the walk: its report, then the listing's own result.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21);
        const std::string failed = shell.line("crypto list 0");
        EXPECT_EQ(failed.substr(0, header.size()), header);
        // The walk's own error report with its RET: 1 appears first, then the listing's RET: 1.
        EXPECT_NE(failed.find(" read ERROR: Fail\r\nRET: 1\r\nRET: 1\r\n"), std::string::npos) << failed;
    }));
}

TEST(CryptoKeys, RecordsWrittenBeforeARestartAreReadListedAndDumpedAfterIt) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        EXPECT_EQ(shell.line(write_line("1 4 A0 0 32", counting(32))), "Key 1:4:A0 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(shell.line(write_line("0 14 1 0 5", counting(5, 0x30))), "Key 0:14:1 write SUCCESS\r\nRET: 0\r\n");
    }));
    // The later runs pass false and still find the records from the first run, so the flash
    // outlives each run here.
    EXPECT_SIM_OK(cryptocmd::run(
        [] {
            Shell shell;
            EXPECT_EQ(shell.line("crypto read 1 4 A0"), read_output(1, 4, 0xA0, 0, counting(32), 0x1448C016u));
            EXPECT_EQ(shell.line("crypto list 1"),
                      "\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x000000A0\r\nRET: 0\r\n");
            EXPECT_EQ(shell.line("crypto list 0"),
                      "\t<part>\t<type>\t<id>\r\nkey:\t0\t14\t0x00000001\r\nRET: 0\r\n");
            const std::string dump = shell.line("crypto dump");
            // The dump shows the header little-endian: magic 4c 41 56 51 is 0x5156414c, then
            // reserved ff ff, size 05 00 and type 0e (14).
            EXPECT_NE(dump.find("00000000: 4c 41 56 51 ff ff 05 00 0e 00 00 00 "), std::string::npos);
            // At 0x4000 are size 0x20, type 4, flags 0 and id 0xA0.
            EXPECT_NE(dump.find("00004000: 4c 41 56 51 ff ff 20 00 04 00 00 00 00 00 00 00 a0 00 00 00 "),
                      std::string::npos);
            // Wiped, the partition is empty after the next restart too.
            EXPECT_EQ(shell.line("crypto wipe 1"), "Wipe NWP flash partition_user\r\nRET: 0\r\n");
        },
        false));
    EXPECT_SIM_OK(cryptocmd::run(
        [] {
            Shell shell;
            // The wiped user record is gone, while the main partition's record is untouched.
            EXPECT_EQ(shell.line("crypto read 1 4 A0"), "Key 1:4:A0 read ERROR: Key not found\r\nRET: 1\r\n");
            EXPECT_EQ(shell.line("crypto list 0"),
                      "\t<part>\t<type>\t<id>\r\nkey:\t0\t14\t0x00000001\r\nRET: 0\r\n");
        },
        false));
}

}  // namespace
