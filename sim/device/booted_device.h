// The booted device: the whole firmware (its entry point, so every service and start-up
// hook of the generated tables) on the simulated board, with the main processor's
// stand-in on the far side of the link speaking every channel, the run command's access
// points on the air, and the factory's Matter records in key storage, as the run command
// boots it. A test script runs beside the firmware on a thread "tester" of its own and
// drives the device only as its users do: through the link's channels, the air, a phone,
// the board's pins.
//
// Once the link is up the main processor announces the channels the options name (all
// of 0 to 9 by default); it sends Matter's Initialization as soon as the chip announces
// channel 8. Every client of the link (`Device`) reads each frame as it arrives, so BLE
// writes are acknowledged and replies are kept without the script polling.
//
// The script runs in simulated time. The run ends when it returns; it ends well (status
// 0) when every expectation held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mainproc/ble_client.h"
#include "mainproc/device_services.h"
#include "mainproc/light_input.h"
#include "mainproc/matter_client.h"
#include "mainproc/remote_shell.h"
#include "mainproc/wifi_client.h"
#include "test/sim_test.h"

namespace booted {

struct Options {
    // Channels the main processor announces once the link is up.
    std::vector<uint8_t> announce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The run command's three access points (KovaHome, KovaCafe, KovaOffice).
    bool access_points = true;
    // The factory's Matter records in key storage, as the run command writes them.
    bool matter_records = true;
    // The main processor sends Matter's Initialization once the chip announces channel 8.
    bool matter_initialization = true;
    // On the simulated CPU before the firmware starts: models set up or given faults.
    std::function<void()> before_boot;
    // The watchdog ends a run that passes this much simulated time.
    uint64_t sim_time_limit_ms = 8ull * 3'600'000;
};

// The main processor's side of every channel, on one link stand-in.
struct Device {
    sim::mainproc::WatchedMainProcessor& peer;
    sim::mainproc::RemoteShell& shell;
    sim::mainproc::LightInputPeer& light_input;  // channels 0 and 3
    sim::mainproc::WifiClient& wifi;             // channels 1 and 2
    sim::mainproc::BleClient& ble;               // channel 5
    sim::mainproc::DeviceServicesPeer& services;  // channels 6, 7 and 9
    sim::mainproc::MatterClient& matter;         // channel 8
};

// Boots the device in a fresh process and runs `script` on "tester" once the link is up
// (after the announcements are queued).
simtest::Outcome run(const std::function<void(Device&)>& script, const Options& options = {});

// ---- For the script (on "tester").

Device& device();

// The remote shell: Spawn, then the output up to the first prompt; false when no prompt
// came within `timeout_ms`.
bool shell_open(uint32_t timeout_ms = 10000);
// Types `line` and Enter, and waits for `prompt` after the line's echo; the output from
// the echo on (the prompt included). Empty when no prompt came within `timeout_ms`.
std::string shell_command(const std::string& line, const std::string& prompt = "917>: ",
                          uint32_t timeout_ms = 10000);

// The log so far as lines without their tick and colours ("[W][Wifi] message"), and the
// tick each line began with.
struct LogLine {
    uint32_t tick = 0;
    std::string text;
};
std::vector<LogLine> log_lines();
size_t log_count(const std::string& text);
bool log_has(const std::string& text);
// Lines from the line with index `from` on whose text starts with `prefix`.
std::vector<std::string> log_starting(const std::string& prefix, size_t from = 0);
// Waits up to `timeout_ms` until a line of text `text` is logged (at any time); false if
// none came.
bool wait_log(const std::string& text, uint32_t timeout_ms);
// Error lines ("[E]...") and system stops logged since line `from`.
std::vector<std::string> error_lines(size_t from = 0);

// Sleeps `ms` of simulated time.
void sleep_ms(uint32_t ms);
// The main processor starts Wi-Fi and connects to KovaHome once the Matter service is up;
// true once the device's Matter stack bound its operational port there.
bool join_home_network(Device& d);
// The firmware heap's free bytes now, the fewest there ever were since boot, and its size.
size_t free_heap();
size_t lowest_free_heap();
size_t total_heap();

// ---- After the run.

// The run ended well and no task went past its stack.
void expect_healthy(const simtest::Outcome& outcome);

}  // namespace booted
