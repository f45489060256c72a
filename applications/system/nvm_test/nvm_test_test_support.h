// The storage test shell under test: the object store started as at boot, a shell whose
// registry holds "nvm_test" as its table row gives it, and the nested shell entered.
#pragma once

#include <functional>
#include <string>

#include "cli/shell/cli_shell_line_test_support.h"
#include "core/record.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm_test/nvm_test.h"

namespace nvmtest {

const std::string kGreeting =
    "\r\n+----------------------------+\r\n| Welcome to nvm test shell! |\r\n+----------------------------+\r\n\r\n";

// Runs `body` on a thread "tester" with the store open and record "nvm" published, on a
// fresh flash image or on the image the last run left (a restart).
inline simtest::Outcome run(const std::function<void()>& body, bool fresh_image = true) {
    if (fresh_image) sim::flash::use_fresh_image();
    return simtest::run_with_scrubber([&body] {
        vexo_record_create("wifi", nullptr);
        nvm_on_system_start();
        body();
    });
}

inline Nvm* store() {
    Nvm* nvm = static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
    vexo_record_close(RECORD_NVM);
    return nvm;
}

// "nvm_test" typed into the outer shell; its lines go to the nested one until `leave`.
struct Shell {
    shelltest::Rig rig;
    CliRegistry* registry = nullptr;

    Shell() {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr, 2048);
        rig.start(registry);
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "nvm_test", "nvm_test"), kGreeting);
    }
    ~Shell() {
        EXPECT_EQ(shelltest::type_line(rig.terminal(), "exit", "917"), "");
        rig.stop();
        cli_registry_free(registry);
    }

    std::string line(const std::string& text) { return shelltest::type_line(rig.terminal(), text, "nvm_test"); }
};

}  // namespace nvmtest
