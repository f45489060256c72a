// The command's entry: the usage listing, the wait for the network processor's first
// start, and the status report's texts.
#include "crypto/crypto_command.h"

#include "crypto/crypto_command_i.h"
#include "crypto/crypto_command_test_support.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

using cryptocmd::Shell;

// The exact text the command prints for a missing or unknown sub-command. It has eleven lines,
// because the "write" entry is split over two literals but ends with a single CR LF.
const std::string kUsage =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
    "flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

// Each case below must produce the usage text and nothing else, so no "RET:" line is printed for
// these inputs.
TEST(CryptoCommand, NoSubCommandOrAnUnknownOnePrintsTheElevenUsageLinesAndNoResult) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // The cases are a bare name, a name followed by trailing blanks, "help", "WIPE" (matching
        // is case-sensitive) and "lists" (a longer word does not match "list").
        for (const char* line : {"crypto", "crypto   ", "crypto help", "crypto WIPE 0", "crypto lists 0"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(shell.line(line), kUsage);
        }
    }));
}

TEST(CryptoCommand, WaitsForTheNetworkProcessorsFirstStart) {
    // The network processor is booted here through sl_wifi_init, and record "wifi" is not created
    // up front, unlike in cryptocmd::run.
    sim::flash::use_fresh_image();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        const sl_wifi_device_configuration_t configuration{};
        // A zeroed configuration is enough for the simulated processor, and 0 means it started.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        CliRegistry* registry = cli_registry_alloc();
        // The stack size is 4096, the same as cryptocmd::Shell gives the command.
        cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
        shelltest::Rig rig;
        rig.start(registry);
        // Without record "wifi" the command has not started yet.
        EXPECT_EQ(rig.type("crypto list 1\r"), "crypto list 1\r\n");
        // After a full second nothing more has been printed, which shows the command is blocked
        // rather than just slow.
        vexo_delay_ms(1000);
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        // Creating the record releases the wait, and the pending "crypto list 1" then runs to its
        // end.
        vexo_record_create(RECORD_WIFI, nullptr);
        // Typing nothing just collects the output. Partition 1 of a fresh image lists only its
        // header row before "RET: 0" and the prompt.
        EXPECT_EQ(rig.type(""), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n" + cryptocmd::kPrompt);
        rig.stop();
        cli_registry_free(registry);
    }));
}

// The report's lines for every status, with the buffer's partition, type and id.
TEST(CryptoCommand, TheStatusReportNamesTheRecordAndEachStatus) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        // The "bobs" side becomes this thread's stdio, so the report printed to stdout can be read
        // from the "alices" side.
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // The id is printed in upper-case hex without leading zeros, giving "BEEF01". The user
        // partition prints as 1 and this type prints as 12.
        VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionUser);
        key->header.type = VexoHalCryptoKeyTypeCrtDerEcdsa256;
        key->header.id = 0xBEEF01u;
        const struct {
            VexoHalCryptoStatus status;
            const char* text;
        } cases[] = {
            {VexoHalCryptoStatusOk, "Key 1:12:BEEF01 write SUCCESS\r\nRET: 0\r\n"},
            {VexoHalCryptoStatusFail, "Key 1:12:BEEF01 write ERROR: Fail\r\nRET: 1\r\n"},
            {VexoHalCryptoStatusFailWrite, "Key 1:12:BEEF01 write ERROR: Write error\r\nRET: 1\r\n"},
            {VexoHalCryptoStatusStorageFull, "Key 1:12:BEEF01 write ERROR: Storage full\r\nRET: 1\r\n"},
            {VexoHalCryptoStatusDuplicate, "Key 1:12:BEEF01 write ERROR: Duplicate key\r\nRET: 1\r\n"},
            {VexoHalCryptoStatusNotFound, "Key 1:12:BEEF01 write ERROR: Key not found\r\nRET: 1\r\n"},
            {VexoHalCryptoStatusErrorCrc, "Key 1:12:BEEF01 write ERROR: CRC error\r\nRET: 1\r\n"},
            {static_cast<VexoHalCryptoStatus>(7), "Key 1:12:BEEF01 write ERROR: Unknown error\r\nRET: 1\r\n"},
        };
        // Every status other than Ok ends in "RET: 1". The value 7, which lies past the named
        // statuses, falls through to "Unknown error".
        for (const auto& c : cases) {
            crypto_command_show_status(c.status, key, "write");
            // stdout is flushed so the whole report has reached the pipe before it is drained.
            // Otherwise the drain could come back short.
            fflush(stdout);
            EXPECT_EQ(shelltest::drain(pipe.alices_side), c.text);
        }
        vexo_hal_crypto_storage_free(key);
        // The stdio callbacks are detached before the pipe is freed, so nothing printed later on
        // this thread goes into freed pipe sides.
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

TEST(CryptoCommand, TypeNamesInTheStorageOrder) {
    // Names are found by the type's number. 0 to 15 have names, while 16 and the largest 32-bit
    // value both give "Unknown type".
    EXPECT_STREQ(crypto_command_show_type(0), "VexoHalCryptoKeyTypeAes128");
    EXPECT_STREQ(crypto_command_show_type(8), "VexoHalCryptoKeyTypeEcdsaPriv256");
    EXPECT_STREQ(crypto_command_show_type(11), "VexoHalCryptoKeyTypeCsrDerEcdsa256");
    EXPECT_STREQ(crypto_command_show_type(15), "VexoHalCryptoKeyTypeMatterDeviceInfo");
    EXPECT_STREQ(crypto_command_show_type(16), "Unknown type");
    EXPECT_STREQ(crypto_command_show_type(0xFFFFFFFFu), "Unknown type");
}

}  // namespace
