// The Wi-Fi test commands reading outside input: the argument text typed to
// "wifi_cli_test" and to the setters and calibration sub-commands of the RF test and
// calibration shells, and the scan results a scan receives from the air. The first byte
// picks the command, the rest is its argument text (up to a zero byte) or, for the scan,
// the data of the scan-result event. Whatever the input, nothing stops and the scan
// gives the callback it borrowed back.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void test_shell_args_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
