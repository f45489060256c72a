// The crypto self-test shell: its app, its greeting and shell, and the print helpers the
// sub-commands share.
#include "crypto_test/crypto_test.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_registry.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "crypto_test/crypto_test_i.h"
#include "wifi/wifi.h"

namespace {

// This is the stack size handed to each of the six sub-commands registered in crypto_test_command.
constexpr size_t kCommandStack = 4096;

// puts appends '\n' after each string's trailing '\r', so every line ends in CR LF. The last call
// adds an empty line.
void crypto_test_motd(void* context) {
    (void)context;
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to crypto test shell! |\r");
    puts("+-------------------------------+\r\n\r");
}

}  // namespace

extern "C" {

// Opening record "wifi" holds until the record exists. crypto_test_app_stop closes it again.
CryptoTestApp* crypto_test_app_start(void) {
    // The engine is the network processor's: wait for its first start.
    vexo_record_open(RECORD_WIFI);
    CryptoTestApp* app = vexo_alloc<CryptoTestApp>();
    app->msg = vexo_string_alloc();
    vexo_log_print_format(VexoLogLevelInfo, CRYPTO_TEST_TAG, "Starting");
    return app;
}

// The app's string and memory are released before the record is closed, the reverse of the order
// in crypto_test_app_start.
void crypto_test_app_stop(CryptoTestApp* app) {
    vexo_log_print_format(VexoLogLevelInfo, CRYPTO_TEST_TAG, "Stopping");
    vexo_string_free(app->msg);
    free(app);
    vexo_record_close(RECORD_WIFI);
}

// Each byte is printed as two upper-case hex digits with no separator. The closing "\r" plus puts'
// newline ends the line with CR LF.
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    for (size_t i = 0; i < length; ++i) printf("%02X", buffer[i]);
    puts("\r");
}

void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    // Zero bytes are shown as "[00]" so they stay visible. Every other byte, printable or not, is
    // sent as it is.
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == 0) {
            printf("[00]");
        } else {
            printf("%c", buffer[i]);
        }
    }
    puts("\r");
}

void crypto_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    // A fresh registry is built on each call and freed once the nested shell has ended.
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "aes", CliCommandFlagDefault, crypto_aes_command, nullptr, kCommandStack);
    cli_registry_add_command_ex(registry, "ecdsa", CliCommandFlagDefault, crypto_ecdsa_command, nullptr,
                                kCommandStack);
    cli_registry_add_command_ex(registry, "hmac", CliCommandFlagDefault, crypto_hmac_command, nullptr, kCommandStack);
    cli_registry_add_command_ex(registry, "sha", CliCommandFlagDefault, crypto_sha_command, nullptr, kCommandStack);
    cli_registry_add_command_ex(registry, "mbedtls_edsa", CliCommandFlagDefault, crypto_mbedtls_edsa_command,
                                nullptr, kCommandStack);
    cli_registry_add_command_ex(registry, "csr", CliCommandFlagDefault, crypto_csr_command, nullptr, kCommandStack);
    CliShell* shell = cli_shell_alloc(crypto_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "crypto_test");
    // The app is started after the shell is made but before it runs, so the wait for the network
    // processor comes before the greeting and prompt appear.
    CryptoTestApp* app = crypto_test_app_start();
    app->shell = shell;
    cli_shell_start(shell);
    // join returns when the nested shell is left. Only then is the app stopped, and the shell is
    // freed before the registry it was given.
    cli_shell_join(shell);
    crypto_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

}  // extern "C"
