// The "ble_usart_echo" command: the nested shell "ble_usart" around the demonstration's
// app.
#include <stdio.h>

#include "ble_usart_echo/ble_usart_echo.h"
#include "ble_usart_echo/ble_usart_echo_i.h"
#include "cli/cli_registry.h"

namespace {

// The greeting handed to the nested shell as its first argument; the context it is called with
// goes unused.
void ble_usart_echo_motd(void* context) {
    (void)context;
    puts("\r\n+-----------------------------+\r");
    puts("| Welcome to BLE USART shell! |\r");
    puts("+-----------------------------+\r\n\r");
    printf("This application emulates an BLE USART named \"%s\" with the ability to connect to it.\r\n",
           BLE_USART_ECHO_LOCAL_NAME);
}

}  // namespace

extern "C" void ble_usart_echo_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)args;
    (void)context;
    CliRegistry* registry = cli_registry_alloc();
    CliShell* shell = cli_shell_alloc(ble_usart_echo_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "ble_usart");
    cli_shell_start(shell);
    // The worker starts only after the shell is running, because it reports everything as
    // notifications printed into that shell.
    BLEUsartEchoApp* app = ble_usart_echo_app_start(shell);
    cli_shell_join(shell);
    // Runs after the user leaves the shell and before the shell is freed: the stop joins the
    // worker, so it never prints into a freed shell.
    ble_usart_echo_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}
