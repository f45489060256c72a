// The storage test shell: its greeting and prompt, and read, write, del and erase against
// the object store, also across a restart.
#include "nvm_test/nvm_test.h"

#include <vector>

#include "nvm_test/nvm_test_test_support.h"

namespace {

using nvmtest::Shell;
using nvmtest::store;

TEST(NvmTestShell, GreetsWithItsBoxAndPromptAndOffersItsSubCommands) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        const std::string help = shell.line("help");
        // The registry holds five sub-commands; help, exit and "?" appear in the help output as
        // well, and the test checks for all eight names.
        for (const char* name : {"read", "write", "del", "test", "erase", "help", "exit", "?"}) {
            EXPECT_NE(help.find(shelltest::cell(name)), std::string::npos) << name << "\n" << help;
        }
    }));
}

TEST(NvmTestShell, WriteThenReadPrintsTheBytesInHexWithoutLeadingZeros) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        // 65536 is 0x10000, and the word "0A0B0C" holds three bytes.
        EXPECT_EQ(shell.line("write 65536 0A0B0C"), "Wrote 3 bytes to key 0x10000\r\n");
        EXPECT_EQ(shell.line("read 65536"), "Read 3 bytes: ABC\r\n");
        EXPECT_EQ(shell.line("write 557056 ff00A5"), "Wrote 3 bytes to key 0x88000\r\n");
        // "FF0A5" is FF, 00, A5 printed without padding, so the store is read directly below to
        // prove that three exact bytes were kept.
        EXPECT_EQ(shell.line("read 557056"), "Read 3 bytes: FF0A5\r\n");
        uint8_t back[3] = {};
        EXPECT_TRUE(nvm_read(store(), 0x88000, back, sizeof back));
        EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{0xFF, 0x00, 0xA5}));
    }));
}

TEST(NvmTestShell, TheLongestValueAndTheRefusedWords) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        const std::string usage = "Usage: write <key> <hex data>\r\n";
        // 200 digits make exactly NVM_TEST_MAX_VALUE (100) bytes, the longest accepted word. 65540
        // is 0x10004.
        const std::string d100(200, '7');
        EXPECT_EQ(shell.line("write 65540 " + d100), "Wrote 100 bytes to key 0x10004\r\n");
        EXPECT_EQ(shell.line("read 65540"), "Read 100 bytes: " + std::string(200, '7') + "\r\n");
        const struct {
            std::string line;
            std::string output;
        } cases[] = {
            {"write 65541 " + std::string(202, 'A'), "Data too long: 101 > 100\r\n"},
            {"write 65541 " + std::string(203, 'A'), "Data too long: 101 > 100\r\n"},
            {"write 65541 " + std::string(201, 'A'), usage},
            {"write 65541 A", usage},
            {"write 65541 ABC", usage},
            {"write 65541 0G", usage},
            {"write 65541 0x10", usage},
            {"write 65541", usage},
            {"write", usage},
            {"write key 00", usage},
            {"read", "Usage: read <key>\r\n"},
            {"read x", "Usage: read <key>\r\n"},
            {"del", "Usage: del <key>\r\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line.substr(0, 30));
            EXPECT_EQ(shell.line(c.line), c.output);
        }
        // None of the refused writes to key 65541 may have stored anything.
        EXPECT_FALSE(nvm_exists(store(), 65541, nullptr));
    }));
}

TEST(NvmTestShell, AbsentKeysKeysTheStoreRefusesAndALongObject) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        EXPECT_EQ(shell.line("read 65536"), "Failed to find key 0x10000\r\n");
        EXPECT_EQ(shell.line("del 65536"), "Failed to find key 0x10000\r\n");
        // The store's keys have 20 bits; a negative key is its two's complement bits.
        EXPECT_EQ(shell.line("write 1048576 00"), "Failed to write 1 bytes to key 0x100000\r\n");
        // "-1" parses as a signed int and its bits give key 0xFFFFFFFF, which the store refuses.
        EXPECT_EQ(shell.line("write -1 00"), "Failed to write 1 bytes to key 0xFFFFFFFF\r\n");
        EXPECT_EQ(shell.line("read -1"), "Failed to find key 0xFFFFFFFF\r\n");
        // A 150-byte object: the shell asks for 100 bytes, which the store refuses for an
        // object that is longer.
        const std::vector<uint8_t> long_object(150, 0x5A);
        ASSERT_TRUE(nvm_write(store(), 0x10010, long_object.data(), long_object.size()));
        // 65552 is 0x10010. The shell clamps its read to 100 bytes of the 150-byte object, and the
        // store refuses that read.
        EXPECT_EQ(shell.line("read 65552"), "Failed to read 100 bytes from key 0x10010\r\n");
    }));
}

TEST(NvmTestShell, DelRemovesOnlyItsKeyAndEraseEmptiesTheStore) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        ASSERT_EQ(shell.line("write 65536 01"), "Wrote 1 bytes to key 0x10000\r\n");
        ASSERT_EQ(shell.line("write 65537 0202"), "Wrote 2 bytes to key 0x10001\r\n");
        EXPECT_EQ(shell.line("del 65536"), "Deleted key 0x10000\r\n");
        EXPECT_EQ(shell.line("read 65536"), "Failed to find key 0x10000\r\n");
        // The two bytes 02 02 print unpadded as "22".
        EXPECT_EQ(shell.line("read 65537"), "Read 2 bytes: 22\r\n");
        EXPECT_EQ(shell.line("erase"), "Erasing nvm storage...\r\nSuccessfully erased nvm storage\r\n");
        EXPECT_FALSE(nvm_exists(store(), 65537, nullptr));
    }));
}

TEST(NvmTestShell, WhatItWroteIsThereAfterARestart) {
    EXPECT_SIM_OK(nvmtest::run([] {
        Shell shell;
        ASSERT_EQ(shell.line("write 65560 C0FFEE"), "Wrote 3 bytes to key 0x10018\r\n");
        ASSERT_EQ(shell.line("write 65561 11"), "Wrote 1 bytes to key 0x10019\r\n");
        ASSERT_EQ(shell.line("del 65561"), "Deleted key 0x10019\r\n");
    }));
    // Passing false keeps the flash image the first run left, which acts as a restart.
    EXPECT_SIM_OK(nvmtest::run(
        [] {
            Shell shell;
            EXPECT_EQ(shell.line("read 65560"), "Read 3 bytes: C0FFEE\r\n");
            EXPECT_EQ(shell.line("read 65561"), "Failed to find key 0x10019\r\n");
        },
        false));
}

// The shell waits for the store: record "nvm" comes only after the Wi-Fi service's
// first start.
TEST(NvmTestShell, StartsOnlyOnceTheStoreIsPublished) {
    // Uses a fresh image and the scrubber directly instead of nvmtest::run, so record "nvm" does
    // not exist when the command is typed.
    sim::flash::use_fresh_image();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr, 2048);
        shelltest::Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("nvm_test\r"), "nvm_test\r\n");
        vexo_delay_ms(500);
        // After 500 ms nothing beyond the echo has appeared. The command is still waiting for the
        // store, before its greeting.
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        vexo_record_create("wifi", nullptr);
        nvm_on_system_start();
        // Publishing the store releases the waiting command, which then prints its greeting and
        // prompt.
        EXPECT_EQ(rig.type(""), nvmtest::kGreeting + "\r\nnvm_test>: ");
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "exit", "917"), "");
        rig.stop();
        cli_registry_free(registry);
    }));
}

}  // namespace
