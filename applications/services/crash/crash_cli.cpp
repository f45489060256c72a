#include "crash/crash_cli.h"

#include <stdio.h>

#include "core/check.h"

extern "C" {

void crash_cli_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("No regrets.");
    // The stop never returns: what was printed goes out first.
    fflush(stdout);
    vexo_crash("Crash CLI command invoked");
}

}  // extern "C"
