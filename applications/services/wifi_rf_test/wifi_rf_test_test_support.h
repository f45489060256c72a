// The RF test's tests: a global shell whose registry holds "wifi_rf_test", the nested
// shell opened in it, and the texts the nested shell prints.
#pragma once

#include <string>

#include "cli/shell/cli_shell_test_support.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "wifi_rf_test/wifi_rf_test.h"

namespace rftest {

using shelltest::Rig;

inline sim::nwp::Model& model() { return sim::nwp::model(); }
inline sim::nwp::Radio& radio() { return sim::nwp::model().radio(); }
inline sim::nwp::Air& air() { return sim::nwp::air(); }

inline const std::string kPromptName = "wifi_rf_test";
inline const std::string kPrompt = "\r\nwifi_rf_test>: ";

inline const std::string kGreeting =
    "\r\n+---------------------------------+\r\n"
    "| Welcome to Wi-Fi RF test shell! |\r\n"
    "+---------------------------------+\r\n\r\n"
    "Transmit with tx_start and tx_stop, count received frames with rx [reports].\r\n";

// One notification of the nested shell while its input line is empty.
inline std::string notification(const std::string& text) { return shelltest::notification(kPromptName, text); }

// A global shell with "wifi_rf_test" on a tester thread; `scenario` types into it.
inline void with_shell(void (*scenario)(Rig& rig)) { shelltest::with_command("wifi_rf_test", wifi_rf_test_command, scenario); }

// Opens the nested shell and returns everything it printed in its first second.
inline std::string open(Rig& rig) {
    const std::string text = rig.run("wifi_rf_test", kPromptName);
    return text + rig.collect(1000);
}

// The output of a sub-command line, between its echo and the prompt.
inline std::string sub(Rig& rig, const std::string& line) { return shelltest::output(rig, line, kPromptName); }

// Leaves the nested shell; what the global shell printed.
inline std::string leave(Rig& rig) { return rig.run("exit"); }

inline std::string red(const std::string& text) { return "\033[31m" + text + "\033[0m"; }

}  // namespace rftest
