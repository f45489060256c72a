// Key storage through the factory's `crypto` command on the booted device: a record takes
// the room it will have in flash, so a wrapped key that no longer fits before the end of
// partition Main is refused and partition User, behind it, keeps its records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/booted_device.h"

namespace {

// `count` bytes counting up from `first`, as `crypto write` takes them and `crypto read`
// prints them ("%02x ").
std::string hex_bytes(unsigned count, unsigned first, const char* separator = "") {
    std::string text;
    char digits[3];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", (first + i) & 0xFFu);
        text += digits;
        text += separator;
    }
    return text;
}

std::string write_line(unsigned partition, unsigned type, const char* id, unsigned flags, unsigned size,
                       unsigned first) {
    char head[64];
    std::snprintf(head, sizeof head, "crypto write %u %u %s %u %u ", partition, type, id, flags, size);
    return head + hex_bytes(size, first);
}

// The answer from its status report ("Key ...") on, the next prompt included.
std::string report_of(const std::string& answer) {
    const size_t at = answer.find("Key ");
    return at == std::string::npos ? answer : answer.substr(at);
}

TEST(KeyStorageCommand, AWrappedKeyThatNoLongerFitsMainIsRefusedAndUserKeepsItsRecords) {
    booted::Options options;
    options.matter_records = false;  // partition Main empty, so the test fills it to the byte
    booted::expect_healthy(booted::run(
        [](booted::Device&) {
            ASSERT_TRUE(booted::shell_open());
            // A record in User, at its first byte: right behind Main's last byte.
            ASSERT_EQ(report_of(booted::shell_command(write_line(1, 4, "A0", 0, 32, 0x60))),
                      "Key 1:4:A0 write SUCCESS\r\nRET: 0\r\n\r\n917>: ");
            // Main filled up to 0x3FC3: fifteen records of 1024 bytes and one of 963, so that
            // 28 + 32 bytes end exactly at its bound 0x3FFF, and 28 + 48 pass it.
            for (unsigned i = 0; i < 16; ++i) {
                char id[8];
                std::snprintf(id, sizeof id, "%X", 0x100 + i);
                const std::string answer = booted::shell_command(write_line(0, 12, id, 0, i < 15 ? 996 : 935, i));
                ASSERT_NE(answer.find(" write SUCCESS\r\nRET: 0\r\n"), std::string::npos) << answer;
            }
            // An HMAC-SHA256 key stored wrapped: 32 bytes become 48.
            EXPECT_EQ(report_of(booted::shell_command(write_line(0, 4, "B0", 1, 32, 0x20))),
                      "Key 0:4:B0 write ERROR: Storage full\r\nRET: 1\r\n\r\n917>: ");
            EXPECT_TRUE(booted::log_has("[E][VexoHalCryptoStorage] Key exceeds storage limits"));
            // User lists and reads its record as it was written.
            EXPECT_EQ(booted::shell_command("crypto list 1"),
                      "crypto list 1\r\n\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x000000A0\r\nRET: 0\r\n\r\n917>: ");
            const std::string read = booted::shell_command("crypto read 1 4 A0");
            EXPECT_NE(read.find("key_size: 32\r\n"), std::string::npos) << read;
            EXPECT_NE(read.find("key_data:\r\n00000000: " + hex_bytes(32, 0x60, " ") + "\r\n\r\n"),
                      std::string::npos)
                << read;
            EXPECT_EQ(report_of(read), "Key 1:4:A0 read SUCCESS\r\nRET: 0\r\n\r\n917>: ");
            // The same key plain takes 32 bytes: it fits, up to the bound.
            EXPECT_EQ(report_of(booted::shell_command(write_line(0, 4, "B0", 0, 32, 0x20))),
                      "Key 0:4:B0 write SUCCESS\r\nRET: 0\r\n\r\n917>: ");
            const std::string main = booted::shell_command("crypto list 0");
            EXPECT_NE(main.find("key:\t0\t4\t0x000000B0\r\nRET: 0\r\n"), std::string::npos) << main;
            EXPECT_EQ(booted::shell_command("crypto list 1"),
                      "crypto list 1\r\n\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x000000A0\r\nRET: 0\r\n\r\n917>: ");
            for (const std::string& line : booted::log_starting("[E][VexoHalCryptoStorage] Damaged")) {
                ADD_FAILURE() << line;
            }
        },
        options));
}

}  // namespace
