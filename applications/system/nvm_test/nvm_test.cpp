// The storage test shell: its app, its shell and the sub-commands on single keys.
#include "nvm_test/nvm_test.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/args.h"
#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "nvm_test/nvm_test_i.h"
#include "toolbox/hex.h"

namespace {

// The longest data word: the hex digits of the largest value, and one more, which is
// odd and so refused as malformed rather than as too long.
constexpr size_t kMaxDataWord = 2 * NVM_TEST_MAX_VALUE + 1;

// Greeting printed when the nested shell starts. Each puts adds "\n" after the explicit "\r", so
// the test support's kGreeting expects exactly these lines with "\r\n" endings.
void nvm_test_motd(void* context) {
    (void)context;
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to nvm test shell! |\r");
    puts("+----------------------------+\r\n\r");
}

// Every sub-command is registered with the NvmTestApp as its context. This cast recovers the store
// pointer that nvm_test_app_alloc put there.
Nvm* store(void* context) { return static_cast<NvmTestApp*>(context)->nvm; }

// The key argument, typed in decimal as a signed 32-bit number and used as its bits.
bool read_key(VexoString* args, uint32_t* key) {
    // On a parse failure it returns false and leaves `*key` untouched. Otherwise the signed value
    // is reinterpreted, so "-1" becomes key 0xFFFFFFFF and "65536" becomes 0x10000.
    int value = 0;
    if (!args_read_int_and_trim(args, &value)) return false;
    *key = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

extern "C" {

// The store pointer lives in the app so that each sub-command reaches it through its context. It
// stays usable until nvm_test_app_free closes the record.
NvmTestApp* nvm_test_app_alloc(void) {
    NvmTestApp* app = vexo_alloc<NvmTestApp>();
    app->nvm = static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
    return app;
}

// The record is closed before the app's memory is released, so no sub-command may run after this
// call.
void nvm_test_app_free(NvmTestApp* app) {
    vexo_record_close(RECORD_NVM);
    free(app);
}

// Asks the store for the object's size first, then reads at most NVM_TEST_MAX_VALUE bytes of it
// into a stack buffer and prints them.
void nvm_test_read_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    uint32_t key = 0;
    if (!read_key(args, &key)) {
        puts("Usage: read <key>\r");
        return;
    }
    size_t size = 0;
    if (!nvm_exists(store(context), key, &size)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    uint8_t data[NVM_TEST_MAX_VALUE];
    // Clamps the read to the buffer. A 150-byte object gives length 100, and the store refuses a
    // read shorter than the object, so the command then reports a failed read of 100 bytes.
    const size_t length = size < sizeof data ? size : sizeof data;
    if (!nvm_read(store(context), key, data, length)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", length, static_cast<unsigned long>(key));
        return;
    }
    printf("Read %zu bytes: ", length);
    // "%hhX" prints each byte without zero padding. Bytes 0x0A 0x0B 0x0C print "ABC" and 0xFF 0x00
    // 0xA5 print "FF0A5", so the output cannot always be turned back into bytes.
    for (size_t i = 0; i < length; ++i) printf("%hhX", data[i]);
    puts("\r");
}

void nvm_test_write_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    uint32_t key = 0;
    VexoString* word = vexo_string_alloc();
    // The && stops at a bad key, so the word is then not read and stays empty.
    const bool parsed = read_key(args, &key) && args_read_string_and_trim(args, word);
    const size_t digits = vexo_string_size(word);
    uint8_t data[NVM_TEST_MAX_VALUE];
    size_t length = 0;
    // kMaxDataWord is 201. So 202 or 203 digits report "Data too long: 101 > 100", while 201
    // digits pass this test and fall to the usage message as an odd count.
    if (parsed && digits > kMaxDataWord) {
        printf("Data too long: %zu > %lu\r\n", digits / 2, static_cast<unsigned long>(NVM_TEST_MAX_VALUE));
    } else if (!parsed || digits < 2 || digits % 2 != 0 || !hex_string_to_bytes(word, data, sizeof data, &length) ||
               length != digits / 2) {
        // Reached on a bad key or missing word, fewer than two digits, an odd digit count, a
        // non-hex digit, or a conversion that yields fewer bytes than half the digits.
        puts("Usage: write <key> <hex data>\r");
    } else if (nvm_write(store(context), key, data, length)) {
        printf("Wrote %zu bytes to key 0x%lX\r\n", length, static_cast<unsigned long>(key));
    } else {
        printf("Failed to write %zu bytes to key 0x%lX\r\n", length, static_cast<unsigned long>(key));
    }
    // There is no early return above, so the word is freed on every path.
    vexo_string_free(word);
}

// Checks that the key exists before deleting it, so an absent key reports "Failed to find" rather
// than a failed delete.
void nvm_test_del_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    uint32_t key = 0;
    if (!read_key(args, &key)) {
        puts("Usage: del <key>\r");
        return;
    }
    const unsigned long shown = key;
    if (!nvm_exists(store(context), key, nullptr)) {
        printf("Failed to find key 0x%lX\r\n", shown);
    } else if (nvm_delete(store(context), key)) {
        printf("Deleted key 0x%lX\r\n", shown);
    } else {
        printf("Failed to delete key 0x%lX\r\n", shown);
    }
}

// The first line is printed before the store is touched, so it appears whether or not the erase
// succeeds.
void nvm_test_erase_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    puts("Erasing nvm storage...\r");
    puts(nvm_erase_all(store(context)) ? "Successfully erased nvm storage\r" : "Failed to erase nvm storage\r");
}

// Builds a nested shell on the caller's pipe with five sub-commands that all share one app.
// nvm_test_app_alloc may block until the store is published. Teardown runs in reverse order once
// the nested shell has ended.
void nvm_test_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    NvmTestApp* app = nvm_test_app_alloc();
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "read", CliCommandFlagDefault, nvm_test_read_command, app);
    cli_registry_add_command(registry, "write", CliCommandFlagDefault, nvm_test_write_command, app);
    cli_registry_add_command(registry, "del", CliCommandFlagDefault, nvm_test_del_command, app);
    cli_registry_add_command(registry, "test", CliCommandFlagDefault, nvm_test_test_command, app);
    cli_registry_add_command(registry, "erase", CliCommandFlagDefault, nvm_test_erase_command, app);
    CliShell* shell = cli_shell_alloc(nvm_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "nvm_test");
    cli_shell_start(shell);
    // Blocks until the nested shell ends (for example on "exit"), so the app and the registry
    // outlive every sub-command call.
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
    nvm_test_app_free(app);
}

}  // extern "C"
