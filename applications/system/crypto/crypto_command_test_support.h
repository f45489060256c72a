// The key storage command under test: a shell whose registry holds "crypto" as its table
// row gives it, on a device whose network processor is up and whose record "wifi" exists,
// as the Wi-Fi service leaves them. Lines are typed as a factory tool types them, and
// what the command printed is read back until the prompt returns.
#pragma once

#include <inttypes.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/shell/cli_shell_line_test_support.h"
#include "core/record.h"
#include "crypto/crypto_command.h"
#include "flash/flash.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"
#include "wifi/wifi.h"

namespace cryptocmd {

using cryptotest::Bytes;
using cryptotest::counting;
using cryptotest::hex;

const std::string kPrompt = "\r\n917>: ";

// Runs `body` on a thread "tester" with the network processor booted and record "wifi"
// made, on a fresh flash image or on the image the last run left (a restart).
inline simtest::Outcome run(const std::function<void()>& body, bool fresh_image = true) {
    if (fresh_image) sim::flash::use_fresh_image();
    return simtest::run_with_scrubber([&body] {
        cryptotest::boot_network_processor();
        vexo_record_create(RECORD_WIFI, nullptr);
        body();
    });
}

// A shell with "crypto" in its registry.
struct Shell : shelltest::CommandShell {
    Shell() : CommandShell("crypto", crypto_command, 4096) {}
};

// The last line of a command's output (without its CR LF).
inline std::string result_line(std::string output) {
    if (output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0) output.resize(output.size() - 2);
    const size_t start = output.rfind("\r\n");
    return start == std::string::npos ? output : output.substr(start + 2);
}

// The dump format of `bytes`: 32 to a line, each led by its offset from `offset`.
inline std::string hex_lines(const Bytes& bytes, uint32_t offset = 0) {
    std::string text;
    char cell[16];
    for (size_t line = 0; line < bytes.size(); line += 32) {
        snprintf(cell, sizeof cell, "%08" PRIx32 ": ", static_cast<uint32_t>(offset + line));
        text += cell;
        for (size_t i = line; i < bytes.size() && i < line + 32; ++i) {
            snprintf(cell, sizeof cell, "%02x ", bytes[i]);
            text += cell;
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace cryptocmd
