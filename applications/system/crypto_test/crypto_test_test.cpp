// The crypto self-test shell: its greeting, prompt and sub-commands, its app's start and
// stop, the wait for the network processor, and the print helpers.
#include "crypto_test/crypto_test.h"

#include "crypto_test/crypto_test_i.h"
#include "crypto_test/crypto_test_test_support.h"

namespace {

using cryptotestshell::Shell;

TEST(CryptoTestShell, GreetsWithItsBoxOffersItsSixSubCommandsAndLogsItsAppsStartAndStop) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        {
            Shell shell;
            // The app logs "Starting" as soon as the nested shell is entered, and "Stopping" only
            // once "exit" runs in the Shell's destructor at the end of the inner block.
            EXPECT_NE(simtest::collected_log().find("[I][CryptoTestApp] \x1b[0mStarting\r\n"), std::string::npos)
                << simtest::collected_log();
            const std::string help = shell.line("help");
            // The help lists the six sub-commands and the built-in "help", "exit" and "?".
            for (const char* name : {"aes", "ecdsa", "hmac", "sha", "mbedtls_edsa", "csr", "help", "exit", "?"}) {
                EXPECT_NE(help.find(shelltest::cell(name)), std::string::npos) << name << "\n" << help;
            }
            EXPECT_EQ(simtest::collected_log().find("Stopping"), std::string::npos);
        }
        EXPECT_NE(simtest::collected_log().find("[I][CryptoTestApp] \x1b[0mStopping\r\n"), std::string::npos);
    }));
}

TEST(CryptoTestShell, StartsOnlyOnceTheNetworkProcessorHasHadItsFirstStart) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        const sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto_test", CliCommandFlagDefault, crypto_test_command, nullptr, 4096);
        shelltest::Rig rig;
        rig.start(registry);
        EXPECT_EQ(rig.type("crypto_test\r"), "crypto_test\r\n");
        // Without record "wifi" the command waits, so after its echo nothing more appears within
        // 500 ms.
        vexo_delay_ms(500);
        EXPECT_EQ(shelltest::drain(rig.terminal()), "");
        vexo_record_create(RECORD_WIFI, nullptr);
        // Creating the record lets the app start, and the greeting and prompt follow.
        EXPECT_EQ(rig.type(""), cryptotestshell::kGreeting + "\r\ncrypto_test>: ");
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "exit", "917"), "");
        rig.stop();
        cli_registry_free(registry);
    }));
}

TEST(CryptoTestPrint, HexWithoutSeparatorsAndCharactersWithZerosMarked) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 'k', 0x00};
        crypto_common_print_buffer_hex("tag =\t", bytes, sizeof bytes);
        crypto_common_print_buffer_char("chars =\t", bytes + 3, 2);
        crypto_common_print_buffer_hex("none =\t", bytes, 0);
        // stdout goes through the pipe, so it is flushed before the pipe is drained.
        fflush(stdout);
        // Hex bytes have no separators; a zero byte in character form shows as "[00]"; a zero
        // length prints just the tag and the line end.
        EXPECT_EQ(shelltest::drain(pipe.alices_side), "tag =\t000AFF6B00\r\nchars =\tk[00]\r\nnone =\t\r\n");
        // The stdio callbacks are cleared before the pipe's sides are freed.
        vexo_thread_set_stdout_callback(nullptr, nullptr);
        vexo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }));
}

}  // namespace
