// The run command as its users run it: the simulated device in a process of its own,
// driven by a script on its standard input, at a terminal (a pseudo-terminal here), or
// with an outside main processor on a pseudo-terminal, its board worked from a script or
// a terminal.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mainproc/frame_codec.h"
#include "nwp/ipv4_frames.h"

namespace {

constexpr const char* kSimulator = KOVALUME_SIM_PATH;
constexpr const char* kPrompt = "917>: ";
// Generous: how long any one step may take before the test gives up on it.
constexpr auto kPatience = std::chrono::seconds(60);

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// The flash image of the simulator runs of the test process `pid`: each run starts it
// blank; it is removed when a run has ended.
std::string image_of(pid_t pid) {
    return std::string(::testing::TempDir()) + "/kovalume-run-command-" + std::to_string(pid) + ".img";
}

// The simulator in a child process, its standard streams on the given descriptors;
// `in_child` runs in the child before the simulator starts.
pid_t start(std::vector<std::string> args, int in, int out, int err, bool own_terminal = false,
            const std::function<void()>& in_child = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (in_child) in_child();
    // A run given an image of its own keeps it as it asks; the others start blank.
    bool own_image = false;
    for (const std::string& arg : args) own_image = own_image || arg == "--flash";
    if (!own_image) args.insert(args.end(), {"--flash", image_of(getppid()), "--erase"});
    if (own_terminal) {
        setsid();
        ioctl(in, TIOCSCTTY, 0);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kSimulator));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kSimulator, argv.data());
    _exit(127);
}

// Reads what is there on `fd` within `timeout_ms`; false at its end.
bool read_some(int fd, std::string& into, int timeout_ms) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

// How `pid` ended (its wait status); waits at most kPatience, then kills it.
int wait_end(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        poll(nullptr, 0, 10);
    }
    unlink(image_of(getpid()).c_str());
    return status;
}

// The exit status of `pid`, -1 when it ended by a signal.
int wait_exit(pid_t pid) {
    const int status = wait_end(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The signal that ended `pid` (0: it exited; SIGKILL also when it had not ended within
// kPatience, and was killed).
int wait_signal(pid_t pid) {
    const int status = wait_end(pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// ---------------------------------------------------------------- Scripted

struct ScriptedRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a script. `paced`: like a slow producer, each line is written only once the
// shell's previous prompt has come back (so the device waits for it every time), and the
// input ends after the last prompt; otherwise the whole script is there at once.
ScriptedRun run_script(const std::vector<std::string>& lines, bool paced, std::vector<std::string> args = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = start(args, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ScriptedRun run;
    size_t written = 0;
    const auto feed = [&] {
        if (in[1] < 0) return;
        while (written < lines.size() && (!paced || count_of(run.out, kPrompt) > written)) {
            const std::string line = lines[written++] + "\n";
            if (write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
        if (written == lines.size() && (!paced || count_of(run.out, kPrompt) > written)) {
            close(in[1]);
            in[1] = -1;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
        feed();
        pollfd watch[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(watch, 2, 100) <= 0) continue;
        if (watch[0].revents != 0) out_open = read_some(out[0], run.out, 0);
        if (watch[1].revents != 0) err_open = read_some(err[0], run.err, 0);
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    run.status = wait_exit(pid);
    return run;
}

// The whole run is in simulated time and every line is read when the prompt is back,
// so the output and the log (with its simulated times) do not depend on the script's
// pace, and simulated time does not run on while the device waits for the next line.
TEST(ScriptedRun, TheRunIsTheSameWhateverThePaceOfTheScript) {
    const std::vector<std::string> script = {"help", "uptime", "free", "echo one two", "uptime"};
    const ScriptedRun at_once = run_script(script, false);
    const ScriptedRun paced = run_script(script, true);
    EXPECT_EQ(at_once.status, 0) << at_once.err;
    EXPECT_EQ(paced.status, 0) << paced.err;
    EXPECT_EQ(count_of(at_once.out, kPrompt), script.size() + 1) << at_once.out;
    EXPECT_NE(at_once.out.find("Available commands:"), std::string::npos);
    EXPECT_NE(at_once.out.find("Free heap size: "), std::string::npos);
    EXPECT_EQ(count_of(at_once.out, "Uptime: 00d 00h 00m 00s"), 2u) << at_once.out;
    EXPECT_EQ(paced.out, at_once.out);
    EXPECT_EQ(paced.err, at_once.err);
}

// "log" runs until Ctrl+C: the run sends it after a line's limit of simulated time (a
// minute, or what a `%timeout` line sets for the lines after it), and the next line goes
// on.
TEST(ScriptedRun, ACommandThatDoesNotEndGetsCtrlCAtItsLimit) {
    struct Case {
        std::vector<std::string> script;
        const char* uptime;
        const char* note;  // on standard error; null: none
    };
    const Case cases[] = {
        {{"log", "uptime"}, "Uptime: 00d 00h 01m 00s", nullptr},
        {{"%timeout 3", "log", "uptime"}, "Uptime: 00d 00h 00m 03s",
         "sim: timeout 3: each line that follows may take 3 s before Ctrl+C\n"},
        {{"%timeout 90", "log", "uptime"}, "Uptime: 00d 00h 01m 30s",
         "sim: timeout 90: each line that follows may take 90 s before Ctrl+C\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.front());
        const ScriptedRun run = run_script(c.script, false);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("sim: the command did not end by itself: Ctrl+C\n"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(c.uptime), std::string::npos) << run.out;
        EXPECT_EQ(count_of(run.out, kPrompt), 3u) << run.out;
        if (c.note != nullptr) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        }
    }
}

// The factory's long commands run to their end by themselves: the DPD sweep's 19 s and
// more, a scan that the network processor does not answer within the command's 10 s
// (its scans made to take 12 s), each with its own output, and the script goes on.
TEST(ScriptedRun, AFactoryScriptRunsItsLongCommandsToTheirEnd) {
    const ScriptedRun run = run_script({"wifi_cli_test wifi_deinit", "wifi_calibration", "sl_process_dpd_calibration",
                                        "set_power 15", "exit", "wifi_cli_test wifi_init", "%wifi scan-time 12000",
                                        "wifi_cli_test wifi_scan", "uptime"},
                                       false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Ctrl+C"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("did not run to its end"), std::string::npos) << run.err;
    std::string sweep = "wifi_calibration>: \033[0K\033[20Gsl_process_dpd_calibration\r\nTransmit command stopped\r\n";
    for (const char* channel : {"1", "3", "6", "8", "b", "d"}) {
        sweep += std::string("Transmit command started with channel num ") + channel +
                 "\r\nTransmit command stopped\r\ncalib val collect\r\n";
    }
    sweep += "calib-write passDPD calibration successful\r\n\r\nwifi_calibration>: set_power 15\r\n";
    EXPECT_NE(run.out.find(sweep), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("set_power 15\r\nTransmit test started\r\n\r\nwifi_calibration>: exit\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string(kPrompt) +
                           "wifi_cli_test wifi_scan\r\nScanning...\r\nFailed to scan Wi-Fi: 0x7\r\n\r\n" + kPrompt +
                           "uptime\r\nUptime: "),
              std::string::npos)
        << run.out;
}

// A command's output that holds a prompt does not make the run type the next line
// early: "echo 917>: x" prints one with more after it, so "log" goes at the shell's own
// prompt, and "echo zzz" once "log" has ended at its limit.
TEST(ScriptedRun, APromptInACommandsOutputIsNotThePrompt) {
    const ScriptedRun run = run_script({"echo 917>: x", "log", "echo zzz"}, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string(kPrompt) + "echo 917>: x\r\n917>: x\r\n\r\n" + kPrompt + "log\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string(kPrompt) + "echo zzz\r\nzzz\r\n\r\n" + kPrompt), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("sim: the command did not end by itself: Ctrl+C\n"), std::string::npos) << run.err;
    EXPECT_EQ(count_of(run.out, kPrompt), 6u) << run.out;  // two of them in the echo's line and output
}

// A script goes into each test shell (the network processor shut down first, as
// they need it for themselves), runs a sub-command there, leaves with "exit" and goes
// on in the remote shell: each shell's prompt lets the next line through, and a shell
// that starts behind its prompt gets its line once its sub-commands are there.
TEST(ScriptedRun, AScriptEntersEachTestShellRunsItsSubCommandsAndLeavesIt) {
    struct Shell {
        const char* command;
        const char* prompt;
        const char* line;
        const char* answer;
    };
    const Shell shells[] = {
        {"wifi_rf_test", "wifi_rf_test>: ", "set_channel 14", "\r\nChannel set: 2484 MHz\r\n"},
        {"wifi_calibration", "wifi_calibration>: ", "set_channel 14", "\r\nInvalid channel number\r\n"},
        {"ble_test", "ble_per>: ", "stop", "\r\n\033[31mInvalid state\033[0m\r\n"},
        {"ble_per_test", "ble_per>: ", "stop", "\r\nInvalid state\r\n"},
        {"ble_ibeacon", "ibeacon>: ", "help", "\r\nAvailable commands:\r\n"},
        {"ble_usart_echo", "ble_usart>: ", "help", "\r\nAvailable commands:\r\n"},
        {"crypto_test", "crypto_test>: ", "sha", "\r\nMessage =\t\t6162636465"},
        {"nvm_test", "nvm_test>: ", "write 65536 0A0B0C", "\r\nWrote 3 bytes to key 0x10000\r\n"},
    };
    std::vector<std::string> script = {"wifi_cli_test wifi_deinit"};
    for (const Shell& shell : shells) script.insert(script.end(), {shell.command, shell.line, "exit"});
    script.push_back("uptime");
    const ScriptedRun run = run_script(script, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Ctrl+C"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("could not find command"), std::string::npos) << run.out;
    size_t at = 0;
    for (const Shell& shell : shells) {
        SCOPED_TRACE(shell.command);
        at = run.out.find(std::string("\r\n") + kPrompt + shell.command + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << run.out;
        at = run.out.find(std::string("\r\n") + shell.prompt, at);
        ASSERT_NE(at, std::string::npos) << run.out;
        at = run.out.find(shell.line, at);
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.compare(at + std::strlen(shell.line), std::strlen(shell.answer), shell.answer), 0)
            << run.out.substr(at, 200);
        at = run.out.find(std::string("\r\n") + shell.prompt + "exit\r\n\r\n" + kPrompt, at);
        ASSERT_NE(at, std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find(std::string(kPrompt) + "uptime\r\nUptime: ", at), std::string::npos) << run.out;
}

// The run exits 0 only when its script ran to its end, and otherwise says why on
// standard error: the shell ending the session before the last line, or a line the
// shell does not answer even after Ctrl+C (the DPD sweep keeps the calibration shell
// busy for 19 s, beyond the 5 s its script allows it), after which nothing more is typed.
TEST(ScriptedRun, AScriptThatDidNotRunToItsEndExitsOneAndSaysWhy) {
    struct Case {
        std::vector<std::string> script;
        int status;
        const char* why;  // on standard error; null: no such line
    };
    const Case cases[] = {
        {{"uptime", "exit"}, 0, nullptr},
        {{"crypto_test", "exit", "exit"}, 0, nullptr},
        {{"exit", "uptime"}, 1, "\nsim: the script did not run to its end: the session ended before \"uptime\"\n"},
        {{"wifi_cli_test wifi_deinit", "wifi_calibration", "%timeout 5", "sl_process_dpd_calibration", "exit",
          "uptime"},
         1, "\nsim: the script did not run to its end: the shell did not answer \"sl_process_dpd_calibration\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.back());
        const ScriptedRun run = run_script(c.script, false);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.why == nullptr) {
            EXPECT_EQ(run.err.find("did not run to its end"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Uptime:"), std::string::npos) << run.out;
    }
}

// The radio test shells' figures come from the air: the direct test mode's receiver hears
// no transmitter in the run command's air, and a phone shows its signal setting (-58 dBm).
TEST(ScriptedRun, TheRadioTestShellsFiguresComeFromTheAir) {
    const ScriptedRun run = run_script({"wifi_cli_test wifi_deinit", "ble_test", "rx", "%wait 2000", "stop", "exit",
                                        "ble_ibeacon", "%phone connect", "%wait 2000", "exit"},
                                       false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Rx test mode started. Channel:2434Mhz, Phy:1Mbps"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Rx mode stopped, number of packets: 0\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" RSSI : -58"), std::string::npos) << run.out;
}

// The serial echo demonstration with the run command's phone: the demonstration answers
// no pairing request, so the phone goes on unpaired after 2 s, discovers the table,
// subscribes to uart-tx and writes "abc" to uart-rx, and gets "abc" back as uart-tx's
// notification. A phone bonded in an earlier run gets no answer to its encryption
// request either, and does the same.
TEST(ScriptedRun, ThePhoneWritesToTheSerialEchoAndGetsTheSameBytesBack) {
    const std::string image = std::string(::testing::TempDir()) + "/kovalume-echo-" + std::to_string(getpid()) + ".img";
    const std::vector<std::string> echo = {"wifi_cli_test wifi_deinit", "ble_usart_echo", "%phone connect", "%wait 3000",
                                           "%phone write uart-rx abc", "%wait 500", "exit"};
    struct Run {
        const char* what;
        std::vector<std::string> script;
        std::vector<std::string> args;
        const char* security;  // the phone's note on its pairing or encryption
    };
    const Run runs[] = {
        {"a new phone", echo, {"--flash", image, "--erase"},
         "ble: phone got no answer to its pairing request in 2 s: it goes on unpaired\n"},
        {"the phone bonds with the BLE service", {"%phone connect", "%wait 1000"}, {"--flash", image},
         "ble: phone paired (Just Works) and keeps the bond\n"},
        {"a bonded phone", echo, {"--flash", image},
         "ble: phone got no answer to its encryption request in 2 s: it goes on unpaired\n"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        const ScriptedRun run = run_script(r.script, false, r.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(r.security), std::string::npos) << run.err;
        if (r.script != echo) continue;
        EXPECT_EQ(run.err.find("not attached"), std::string::npos) << run.err;
        for (const char* note : {"ble: phone subscribed to uart-tx (notifications)\n",
                                 "ble: phone wrote uart-rx \"abc\": done\n",
                                 "ble: phone got uart-tx (notification) \"abc\"\n"}) {
            EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
        }
        EXPECT_NE(run.out.find("\033[96m[ble_usart]\033[0m Received data: abc\033[0m"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ble_usart>: \033[0K\033[13Gexit\r\n\r\n" + std::string(kPrompt)), std::string::npos)
            << run.out;
    }
    unlink(image.c_str());
    unlink((image + ".peers").c_str());
}

// --help says how a script runs: the limit of a line, how to change it, the quiet time
// that tells the prompt.
TEST(ScriptedRun, TheHelpSaysHowAScriptRuns) {
    const ScriptedRun run = run_script({}, false, {"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
    for (const char* text : {"[--help]", "60 simulated seconds", "\"%timeout SECONDS\"", "100 simulated ms"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

TEST(ScriptedRun, RealTimeOnRequestAnswersTheSameScript) {
    const ScriptedRun run = run_script({"help", "uptime"}, false, {"--real-time"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Available commands:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Uptime: 00d 00h 00m 00s"), std::string::npos) << run.out;
    EXPECT_EQ(count_of(run.out, kPrompt), 3u) << run.out;
}

// Lines starting with `%` work the board through its models: the main processor's
// stand-in receives the input events, the light's changes go to the log with their
// simulated times, and nothing of those lines is typed into the shell.
TEST(ScriptedRun, PercentLinesWorkTheBoardAndTheLightsChangesGoToTheLog) {
    const ScriptedRun run = run_script({"%press start", "%wait 100", "%release start", "%switch 3", "%turn -4",
                                        "%wait 200", "uptime", "%light blink FFA500", "%wait 1100", "%brightness 50",
                                        "%wait 10", "%light off", "%wait 10", "%jump high"},
                                       false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out, kPrompt), 2u) << run.out;
    EXPECT_EQ(run.out.find("press"), std::string::npos) << run.out;
    for (const char* line : {"main processor got switch kova\n", "main processor got button start press\n",
                             "main processor got button start release\n", "main processor got switch apps\n",
                             "main processor got encoder -4\n", "sim: board: jump high (unknown board action \"jump\")\n"}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    // The blink: orange, dark 500 ms later; at half brightness; then off.
    const size_t orange = run.err.find(" ms light #FFA500\n");
    const size_t dark = run.err.find(" ms light #000000\n", orange);
    const size_t dimmed = run.err.find(" ms light #3C2700\n", dark);
    const size_t off = run.err.find(" ms light #000000\n", dimmed);
    ASSERT_NE(off, std::string::npos) << run.err;
    const auto ms_before = [&](size_t at) {
        const size_t start = run.err.rfind("sim: ", at) + 5;
        return std::stoul(run.err.substr(start, at - start));
    };
    EXPECT_EQ(ms_before(dark) - ms_before(orange), 500u) << run.err;
    EXPECT_EQ(ms_before(off) - ms_before(dimmed), 10u) << run.err;
}

// The README's example: on KovaHome, a window, then the simulation's commissioner
// commissions the device (its PASE over the air) and switches the light.
TEST(ScriptedRun, TheSimulationsCommissionerCommissionsTheDeviceOnItsNetwork) {
    const ScriptedRun run = run_script({"%wait 4000", "%matter window", "%wait 500", "%matter commission", "%wait 1000",
                                        "%matter on", "%wait 500"},
                                       false, {"--wifi", "KovaHome:kovalume-demo"});
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t started = run.err.find("matter: main processor got commissioning started\n");
    const size_t commissioned = run.err.find("matter: commissioned, fabric index 1\n", started);
    const size_t switched = run.err.find("matter: On/Off on: status 0\n", commissioned);
    EXPECT_NE(switched, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[SC] PASE session established (local session "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", responder)"), std::string::npos) << run.err;
    // The commissioner's own end of the session is not the device's to log.
    EXPECT_EQ(run.err.find(", initiator)"), std::string::npos) << run.err;
}

// A kept image stays usable in the next run: the commissioner keeps its fabric in the
// peers' side file beside the image, so in the next run a commission with no window open
// says the device is already commissioned by it (reached by CASE), and its commands reach
// the device over CASE; once it removed its fabric the next run knows none, and the
// device has none.
TEST(ScriptedRun, AKeptImagesFabricReachesTheDeviceInTheNextRunByCase) {
    const std::string image = std::string(::testing::TempDir()) + "/kovalume-kept-" + std::to_string(getpid()) + ".img";
    const std::vector<std::string> wifi = {"--wifi", "KovaHome:kovalume-demo", "--flash", image};
    std::vector<std::string> erased = wifi;
    erased.push_back("--erase");
    // The key-value store writes its table to flash in its own time: the run waits for it.
    const ScriptedRun first = run_script({"%wait 4000", "%matter window", "%wait 500", "%matter commission", "%wait 1000",
                                          "%matter on", "%wait 4000"},
                                         false, erased);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("matter: commissioned, fabric index 1\n"), std::string::npos) << first.err;
    EXPECT_EQ(access((image + ".peers").c_str(), F_OK), 0);

    const ScriptedRun second = run_script({"%wait 4000", "%matter commission 34970112332", "%wait 1000", "%matter off",
                                           "%wait 500", "%matter remove", "%wait 500"},
                                          false, wifi);
    EXPECT_EQ(second.status, 0) << second.err;
    const size_t kept = second.err.find(
        "matter: the commissioner keeps fabric 0xFAB1 (fabric index 1 on the device) from an earlier run\n");
    const size_t reached = second.err.find(
        "matter: the device is already commissioned by this commissioner (fabric 0xFAB1, fabric index 1): reached it by "
        "CASE\n",
        kept);
    const size_t off = second.err.find("matter: On/Off off: status 0\n", reached);
    const size_t removed = second.err.find("matter: remove fabric: status 0\n", off);
    EXPECT_NE(kept, std::string::npos) << second.err;
    EXPECT_NE(removed, std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("window open?"), std::string::npos) << second.err;

    const ScriptedRun third = run_script({"%wait 4000", "%matter commission 34970112332", "%wait 1000", "%matter on",
                                          "%wait 200"},
                                         false, wifi);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.err.find("matter: the commissioner keeps fabric"), std::string::npos) << third.err;
    EXPECT_NE(third.err.find("matter: the commissioning window is not open (the device has no fabric); open one first: "
                             "matter window\n"),
              std::string::npos)
        << third.err;
    EXPECT_NE(third.err.find("matter: commission the device first (matter commission)\n"), std::string::npos)
        << third.err;
    unlink(image.c_str());
    unlink((image + ".peers").c_str());
}

// The simulation's commissioner is none of the device's threads: `top` lists the
// device's own threads (the Matter service's among them) and no commissioner, before
// the commissioning and after it.
TEST(ScriptedRun, TheSimulationsCommissionerIsNoneOfTheDevicesThreads) {
    const ScriptedRun run = run_script({"%wait 4000", "top", "%matter window", "%wait 500", "%matter commission",
                                        "%wait 1000", "top"},
                                       false, {"--wifi", "KovaHome:kovalume-demo"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("matter: commissioned, fabric index 1\n"), std::string::npos) << run.err;
    const std::string second_top = std::string(kPrompt) + "top";
    const size_t first = run.out.find(second_top);
    const size_t second = run.out.find(second_top, first + 1);
    ASSERT_NE(second, std::string::npos) << run.out;
    const std::string before = run.out.substr(first, second - first);
    const std::string after = run.out.substr(second);
    for (const std::string* screens : {&before, &after}) {
        EXPECT_NE(screens->find(" MatterSrv "), std::string::npos) << *screens;
        EXPECT_NE(screens->find(" LwipWorker "), std::string::npos) << *screens;
        EXPECT_EQ(screens->find("Commissioner"), std::string::npos) << *screens;
    }
}

// The main processor's own On/Off on channel 8: `%matter switch` sends SwitchState, which
// the chip sets and echoes (the light follows), `%matter startup` SwitchStartupMode; a
// state or mode of neither kind is refused with its reason.
TEST(ScriptedRun, TheMainProcessorSwitchesTheLightAndChoosesItsStateAtPowerUpOnChannel8) {
    const ScriptedRun run = run_script({"%wait 1000", "%matter startup last", "%matter switch on", "%wait 300",
                                        "%matter switch off", "%wait 300", "%matter switch sideways", "%matter switch",
                                        "%matter startup never"},
                                       false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("SwitchStartupMode frame"), std::string::npos) << run.err;
    const size_t on = run.err.find("matter: main processor got switch on\n");
    const size_t white = run.err.find(" ms light #FFFFFF\n", on);
    const size_t off = run.err.find("matter: main processor got switch off\n", white);
    const size_t dark = run.err.find(" ms light #000000\n", off);
    EXPECT_NE(dark, std::string::npos) << run.err;
    for (const char* line : {"sim: board: matter switch sideways (matter switch needs on or off)\n",
                             "sim: board: matter switch (matter switch needs on or off)\n",
                             "sim: board: matter startup never (matter startup needs off, on, toggle or last)\n"}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
}

TEST(ScriptedRun, HoldStartHoldsStartFromPowerOnUntilALineReleasesIt) {
    const ScriptedRun run = run_script({"%wait 100", "%release start", "%wait 100"}, false, {"--hold-start"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Held when the link came up: pressed once on the link, then let go.
    EXPECT_EQ(count_of(run.err, "main processor got button start press\n"), 1u) << run.err;
    EXPECT_LT(run.err.find("main processor got button start press"),
              run.err.find("main processor got button start release"));
}

// ---------------------------------------------------------------- At a terminal

// A pseudo-terminal: the simulator gets the slave as its terminal, the test reads and
// types on the master. `rows` 0 leaves the size unset (the terminal says none).
struct Pty {
    int master = -1;
    int slave = -1;
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

bool open_pty(Pty& pty, unsigned short rows = 0, unsigned short columns = 0) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return false;
    pty.slave = open(ptsname(pty.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0) return false;
    if (rows == 0) return true;
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    return ioctl(pty.master, TIOCSWINSZ, &size) == 0;
}

// The simulator's exit status (-1 by a signal, -2 not ended by `deadline`), reading the
// screen meanwhile.
int exit_status_reading(pid_t pid, int master, std::string& screen, std::chrono::steady_clock::time_point deadline) {
    int status = -2;
    while (status == -2 && std::chrono::steady_clock::now() < deadline) {
        read_some(master, screen, 50);
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    unlink(image_of(getpid()).c_str());
    return status;
}

// At a terminal of 24 rows the bottom row is the board's status line; Ctrl+T then a key
// works the board, and leaving gives the whole screen back.
TEST(TerminalRun, TheBottomRowShowsTheBoardAndCtrlTWorksItsKeys) {
    Pty pty;
    ASSERT_TRUE(open_pty(pty, 24, 100));
    const int master = pty.master;
    const pid_t pid = start({"--hold-start"}, pty.slave, pty.slave, pty.slave, true);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto read_until = [&](const std::string& text, size_t from) {
        while (screen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!read_some(master, screen, 100)) break;
        }
        return screen.find(text, from) != std::string::npos;
    };
    ASSERT_TRUE(read_until(kPrompt, 0)) << screen;
    EXPECT_NE(screen.find("\033[1;23r"), std::string::npos);  // the scroll region above the status line
    EXPECT_NE(screen.find("\033[24;1H\033[2K\033[7m light "), std::string::npos);
    EXPECT_NE(screen.find("switch kova  held start  Ctrl+T ? for the board's keys"), std::string::npos) << screen;

    size_t from = screen.size();
    ASSERT_EQ(write(master, "\x14S", 2), 2);  // let go of Start
    EXPECT_TRUE(read_until("switch kova  held -", from)) << screen.substr(from);
    from = screen.size();
    ASSERT_EQ(write(master, "\x14" "3", 2), 2);
    EXPECT_TRUE(read_until("switch apps  held -", from)) << screen.substr(from);
    from = screen.size();
    ASSERT_EQ(write(master, "\x14?", 2), 2);
    EXPECT_TRUE(read_until("sim:   +  turn the knob one step forward\r\n", from)) << screen.substr(from);

    ASSERT_EQ(write(master, "exit\r", 5), 5);
    const int status = exit_status_reading(pid, master, screen, deadline);
    const std::string given_back = "\0337\033[r\033[24;1H\033[2K\0338sim: the remote shell ended the session\r\n";
    while (!screen.ends_with(given_back) && std::chrono::steady_clock::now() < deadline) {
        if (!read_some(master, screen, 100)) break;
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(screen.ends_with(given_back)) << screen.substr(screen.size() - 80);
}

// The simulator at a pseudo-terminal of its own: the test reads what it draws and types;
// every wait gives up at the test's deadline.
struct AtTerminal {
    Pty pty;
    pid_t pid = -1;
    std::string screen;
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kPatience;

    AtTerminal(const std::vector<std::string>& args, unsigned short rows, unsigned short columns) {
        if (open_pty(pty, rows, columns)) pid = start(args, pty.slave, pty.slave, pty.slave, true);
    }
    // A run the test did not see end is ended here.
    ~AtTerminal() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        unlink(image_of(getpid()).c_str());
    }
    // Reads until `text` is on the screen after `from`.
    bool read_until(const std::string& text, size_t from = 0) {
        while (screen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!read_some(pty.master, screen, 100)) break;
        }
        return screen.find(text, from) != std::string::npos;
    }
    bool type(std::string_view keys) {
        return write(pty.master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // The run's exit status, once the screen ends with `tail` (what it writes last).
    int end(const std::string& tail) {
        const int status = exit_status_reading(pid, pty.master, screen, deadline);
        if (status != -2) pid = -1;
        while (!screen.ends_with(tail) && std::chrono::steady_clock::now() < deadline) {
            if (!read_some(pty.master, screen, 100)) break;
        }
        return status;
    }
    std::string last(size_t count) const { return screen.substr(screen.size() > count ? screen.size() - count : 0); }
};

// What leaving writes: attributes reset, the whole screen scrolling again with the status
// line's row cleared (the cursor where it was), then the way below what was drawn.
const std::string kLeave24 = "\033[0m\0337\033[r\033[24;1H\033[2K\0338";

// However the run is left, the cursor ends on a line of its own below everything the
// device drew, the attributes and the scroll region reset, and the run's last words
// follow there. The completion list is drawn below the input line, the cursor going back
// up to the line: leaving goes below the list, not into it.
TEST(TerminalRun, LeavingInAnyWayEndsBelowWhatWasDrawnOnALineOfItsOwn) {
    struct Case {
        const char* what;
        const char* before;   // typed first
        const char* drawn;    // and drawn then
        const char* leave;    // typed to leave (none: SIGTERM)
        int status;
        std::string tail;
    };
    const Case cases[] = {
        {"exit at the prompt", "", "", "exit\r", 0, kLeave24 + "sim: the remote shell ended the session\r\n"},
        {"Ctrl+] at the prompt", "", "", "\x1d", 0, kLeave24 + "\r\nsim: left the remote shell (Ctrl+])\r\n"},
        {"Ctrl+] with the completions shown", "wifi_\t", "\033[2A\033[12G", "\x1d", 0,
         kLeave24 + "\033[1B\r\nsim: left the remote shell (Ctrl+])\r\n"},
        {"SIGTERM with the completions shown", "wifi_\t", "\033[2A\033[12G", nullptr, 128 + SIGTERM,
         kLeave24 + "\033[1B\r\nsim: stopped by SIGTERM\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtTerminal run({}, 24, 100);
        ASSERT_TRUE(run.read_until(kPrompt)) << run.screen;
        const size_t from = run.screen.size();
        ASSERT_TRUE(run.type(c.before));
        ASSERT_TRUE(run.read_until(c.drawn, from)) << run.last(300);
        if (c.leave != nullptr) {
            ASSERT_TRUE(run.type(c.leave));
        } else {
            kill(run.pid, SIGTERM);
        }
        EXPECT_EQ(run.end(c.tail), c.status);
        EXPECT_TRUE(run.screen.ends_with(c.tail)) << run.last(300);
    }
}

// A crash with the status line shown: the whole screen is given back before the crash
// state is written.
TEST(TerminalRun, ACrashGivesTheStatusLinesRowBackBeforeTheCrashState) {
    Pty pty;
    ASSERT_TRUE(open_pty(pty, 30, 120));
    const int master = pty.master;
    const pid_t pid = start({}, pty.slave, pty.slave, pty.slave, true);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (screen.find(kPrompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!read_some(master, screen, 100)) break;
    }
    ASSERT_EQ(write(master, "crash\r", 6), 6);
    const int status = exit_status_reading(pid, master, screen, deadline);
    while (read_some(master, screen, 50) && screen.back() != '\n') {
    }
    EXPECT_EQ(status, 70);
    const std::string given_back_text = "\0337\033[r\033[30;1H\033[2K\0338";
    const size_t given_back = screen.find(given_back_text);
    const size_t stopped = screen.find("sim: firmware stopped: Crash CLI command invoked");
    ASSERT_NE(given_back, std::string::npos) << screen;
    ASSERT_NE(stopped, std::string::npos) << screen;
    EXPECT_LT(given_back, stopped);
    EXPECT_EQ(count_of(screen, given_back_text), 1u);  // once: the crash state is not cleared again
}

// What a run wrote to its log file.
std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// With an outside main processor at a terminal, the terminal is the board's: the status
// row, the Ctrl+T keys (those of the built-in main processor say why not), a hint for any
// other key, Ctrl+C to stop; the light's changes go to the log.
TEST(TerminalRun, WithAnOutsideMainProcessorTheTerminalIsTheBoards) {
    const std::string log_path = std::string(::testing::TempDir()) + "/kovalume-run-command-" +
                                 std::to_string(getpid()) + ".log";
    AtTerminal run({"--link-pty", "--hold-start", "--log", log_path}, 24, 100);
    // The update hook's orange warning while Start is held at power-on.
    ASSERT_TRUE(run.read_until("#FFA500  switch kova  held start  Ctrl+T ? for the board's keys")) << run.last(600);
    size_t from = run.screen.size();
    ASSERT_TRUE(run.type("\x14S"));  // let go of Start
    EXPECT_TRUE(run.read_until("#000000  switch kova  held -", from)) << run.last(300);
    from = run.screen.size();
    ASSERT_TRUE(run.type("\x14" "4"));
    EXPECT_TRUE(run.read_until("switch settings  held -", from)) << run.last(300);
    from = run.screen.size();
    ASSERT_TRUE(run.type("help\r"));
    EXPECT_TRUE(run.read_until("\r\nsim: this terminal is not the remote shell (the outside main processor has it): "
                               "Ctrl+T ? lists the board's keys, Ctrl+C or Ctrl+] stops the run\r\n",
                               from))
        << run.last(300);
    from = run.screen.size();
    ASSERT_TRUE(run.type("\x14W"));
    EXPECT_TRUE(run.read_until(
        "\r\nsim: matter window needs the built-in main processor (an outside one is on the link)\r\n", from))
        << run.last(300);
    ASSERT_TRUE(run.type("\x03"));
    const std::string tail = kLeave24 + "sim: stopped (Ctrl+C)\r\n";
    EXPECT_EQ(run.end(tail), 0);
    EXPECT_TRUE(run.screen.ends_with(tail)) << run.last(300);

    const std::string log = read_file(log_path);
    unlink(log_path.c_str());
    const size_t orange = log.find(" ms light #FFA500\n");
    EXPECT_NE(orange, std::string::npos) << log;
    EXPECT_NE(log.find(" ms light #000000\n", orange), std::string::npos) << log;
}

// A crash at the terminal: the terminal is back in its own mode before the simulator
// writes the crash state, so those lines start on a line of their own and end each at
// the left margin (no staircase), and the run ends at the start of a line.
TEST(TerminalRun, ACrashPutsTheTerminalBackBeforeTheCrashState) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_path = ptsname(master);
    const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_oflag & ONLCR, 0u);  // a terminal in its ordinary mode
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    const pid_t pid = start({}, slave, slave, slave, true);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (screen.find(kPrompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!read_some(master, screen, 100)) break;
    }
    ASSERT_NE(screen.find(kPrompt), std::string::npos) << screen;
    ASSERT_EQ(write(master, "crash\r", 6), 6);
    const int status = exit_status_reading(pid, master, screen, deadline);
    while (read_some(master, screen, 50) && screen.back() != '\n') {
    }
    EXPECT_EQ(status, 70);

    const size_t stopped = screen.find("sim: firmware stopped: Crash CLI command invoked");
    ASSERT_NE(stopped, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(stopped - 2, 2), "\r\n") << screen;
    const std::string last_words = screen.substr(stopped);
    EXPECT_NE(last_words.find("sim: halted by "), std::string::npos) << last_words;
    for (size_t at = last_words.find('\n'); at != std::string::npos; at = last_words.find('\n', at + 1)) {
        ASSERT_EQ(last_words[at - 1], '\r') << "a line without its carriage return at " << at << ":\n"
                                             << last_words;
    }
    EXPECT_EQ(last_words.back(), '\n');

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(slave);
    close(master);
}

// ---------------------------------------------------------------- An outside main processor

// --link-pty: the program is present only while it holds the pseudo-terminal's other
// end. With nothing attached the link's sync finds no presence; a program that holds it
// and does not answer fails the handshake.
TEST(OutsideLinkRun, PresenceOnThePseudoTerminalFollowsAProgramHoldingIt) {
    struct Case {
        const char* what;
        bool attach;
        const char* expected;
        const char* not_expected;
    };
    static const Case cases[] = {
        {"nothing attached", false, "No presence signal from the other side", "Handshake failure"},
        {"a program that does not answer", true, "Handshake failure, possible version mismatch",
         "No presence signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = start({"--link-pty"}, nothing, nothing, err[1]);
        close(err[1]);
        close(nothing);

        std::string log;
        int program = -1;
        const std::string path_intro = "the main processor's link is the pseudo-terminal ";
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (log.find("[IntercomSync]") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!read_some(err[0], log, 100)) break;
            const size_t intro = log.find(path_intro);
            const size_t end = intro == std::string::npos ? intro : log.find('\n', intro);
            if (c.attach && program < 0 && end != std::string::npos) {
                const size_t from = intro + path_intro.size();
                program = open(log.substr(from, end - from).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                ASSERT_GE(program, 0) << log;
            }
        }
        // The line is written whole: wait for its end.
        while (log.find("[IntercomSync]") != std::string::npos && log.back() != '\n' &&
               read_some(err[0], log, 100)) {
        }
        kill(pid, SIGTERM);
        wait_exit(pid);
        close(err[0]);
        if (program >= 0) close(program);
        EXPECT_NE(log.find(c.expected), std::string::npos) << log;
        EXPECT_EQ(log.find(c.not_expected), std::string::npos) << log;
    }
}

// A main processor of the test's own on --link-socket: it connects, answers the start-up
// sync by echoing the chip's characters, then speaks whole link frames.
class SocketProgram {
public:
    // Connects to the simulator's socket as soon as it listens; false when it never does.
    bool connect(const std::string& path, std::chrono::steady_clock::time_point deadline) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
            close(fd_);
            fd_ = -1;
            poll(nullptr, 0, 5);
        }
        return false;
    }
    ~SocketProgram() {
        if (fd_ >= 0) close(fd_);
    }
    void send(uint8_t channel, const std::vector<uint8_t>& payload) { write_all(encoder_.encode(channel, payload)); }
    void announce(uint8_t channel) { write_all(encoder_.channel_ready(channel)); }
    // The next frame from the chip that `wanted` accepts (echoing the sync's characters
    // on the way); none by `deadline`.
    std::optional<sim::mainproc::Frame> next(const std::function<bool(const sim::mainproc::Frame&)>& wanted,
                                             std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            while (pending_.size() >= sim::mainproc::kFrameBytes) {
                const sim::mainproc::Frame frame = sim::mainproc::decode(pending_.data());
                pending_.erase(pending_.begin(), pending_.begin() + sim::mainproc::kFrameBytes);
                if (wanted(frame)) return frame;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::string got;
            if (!read_some(fd_, got, 50)) return std::nullopt;
            for (const char c : got) {
                // The sync's characters are those of the git hash; frames start with a channel
                // byte, the first one the link's own (11).
                if (!framing_ && c != static_cast<char>(sim::mainproc::kMetaChannel)) {
                    write_all(std::vector<uint8_t>{static_cast<uint8_t>(c)});
                    continue;
                }
                framing_ = true;
                pending_.push_back(static_cast<uint8_t>(c));
            }
        }
    }

private:
    template <typename Bytes>
    void write_all(const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    bool framing_ = false;
    std::vector<uint8_t> pending_;
    sim::mainproc::FrameEncoder encoder_;
};

// The simulated air's IPv4 host answers a main processor on the link: its ARP request and
// echo request on channel 2 reach 192.0.2.1 through the device's station, and the answers
// come back on channel 2.
TEST(OutsideLinkRun, TheNetworksIpv4HostAnswersTheMainProcessorOnChannel2) {
    const std::string socket_path = std::string(::testing::TempDir()) + "/kovalume-link-" + std::to_string(getpid());
    const std::string log_path = socket_path + ".log";
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = start({"--link-socket", socket_path}, nothing, nothing, log);
    close(log);
    close(nothing);
    // The device's log stays for a look when the test fails.
    SCOPED_TRACE(testing::Message() << "the device's log: " << log_path);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    SocketProgram program;
    ASSERT_TRUE(program.connect(socket_path, deadline));
    const auto on = [](uint8_t channel) {
        return [channel](const sim::mainproc::Frame& f) { return f.valid() && f.channel == channel; };
    };
    const auto announced = [](uint8_t channel) {
        return [channel](const sim::mainproc::Frame& f) { return f.is_meta(sim::mainproc::MetaType::ChannelReady, channel); };
    };
    ASSERT_TRUE(program.next(announced(1), deadline));
    ASSERT_TRUE(program.next(announced(2), deadline));
    program.announce(1);
    program.announce(2);

    // Init for the station's MAC address, then a connect to the open KovaCafe.
    std::vector<uint8_t> request(100, 0);
    program.send(1, request);
    const std::optional<sim::mainproc::Frame> init = program.next(
        [&](const sim::mainproc::Frame& f) { return on(1)(f) && f.payload.size() == 1016 && f.payload[0] == 0; }, deadline);
    ASSERT_TRUE(init);
    sim::nwp::Mac own;
    std::memcpy(own.data(), init->payload.data() + 4, 6);
    request[0] = 2;
    std::memcpy(&request[1], "KovaCafe", 8);
    program.send(1, request);
    const std::optional<sim::mainproc::Frame> joined = program.next(
        [&](const sim::mainproc::Frame& f) { return on(1)(f) && f.payload.size() == 1016 && f.payload[0] == 2; }, deadline);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->payload[1], 0);

    const sim::nwp::Ipv4Address own_ip{192, 0, 2, 77};
    const sim::nwp::Ipv4Address host_ip{192, 0, 2, 1};
    program.send(2, sim::nwp::arp_frame(sim::nwp::kArpRequest, sim::nwp::kBroadcastMac, own, own_ip, sim::nwp::Mac{},
                                        host_ip));
    const std::optional<sim::mainproc::Frame> arp = program.next(on(2), deadline);
    ASSERT_TRUE(arp);
    const std::vector<uint8_t> arp_bytes = arp->payload.bytes();
    ASSERT_EQ(arp_bytes.size(), 60u);
    sim::nwp::Mac host;
    std::memcpy(host.data(), &arp_bytes[22], 6);
    std::vector<uint8_t> expected_arp =
        sim::nwp::arp_frame(sim::nwp::kArpReply, own, host, host_ip, own, own_ip);
    expected_arp.resize(60, 0);
    EXPECT_EQ(arp_bytes, expected_arp);

    const std::string data = "ping over the link";
    program.send(2, sim::nwp::echo_frame(sim::nwp::kIcmpEchoRequest, host, own, own_ip, host_ip, 0x1234, 1,
                                         reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    const std::optional<sim::mainproc::Frame> echo = program.next(on(2), deadline);
    ASSERT_TRUE(echo);
    const std::vector<uint8_t> echo_bytes = echo->payload.bytes();
    ASSERT_EQ(echo_bytes.size(), 14u + 20 + 8 + data.size());
    const uint16_t identification = sim::nwp::be16(&echo_bytes[18]);
    EXPECT_EQ(echo_bytes, sim::nwp::echo_frame(sim::nwp::kIcmpEchoReply, own, host, host_ip, own_ip, 0x1234, 1,
                                               reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                               identification));

    kill(pid, SIGTERM);
    wait_exit(pid);
    unlink(socket_path.c_str());
    if (!HasFailure()) unlink(log_path.c_str());
}

// The cores each task of process `pid` may run on ("Cpus_allowed_list"), by its name.
std::vector<std::pair<std::string, std::string>> task_cores(pid_t pid) {
    std::vector<std::pair<std::string, std::string>> tasks;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    DIR* list = opendir(dir.c_str());
    if (list == nullptr) return tasks;
    while (const dirent* entry = readdir(list)) {
        if (entry->d_name[0] == '.') continue;
        std::string name = read_file(dir + entry->d_name + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string status = read_file(dir + entry->d_name + "/status");
        const std::string field = "Cpus_allowed_list:";
        const size_t at = status.find(field);
        if (at == std::string::npos) continue;
        const size_t from = status.find_first_not_of(" \t", at + field.size());
        tasks.emplace_back(name, status.substr(from, status.find('\n', from) - from));
    }
    closedir(list);
    return tasks;
}

// With an outside main processor and a script on standard input: each `%` line is a
// board action answered with one line on standard output, in turn; the actions of the
// built-in main processor say why not, and any other line is an error. The board's
// light and notes go to the log. The end of the input changes nothing: the run goes on
// until it is stopped, and the stop is taken by a thread free to run on any core.
TEST(OutsideLinkRun, PercentLinesAreAnsweredOnStandardOutputAndTheRunOutlivesItsInput) {
    struct Line {
        const char* line;
        const char* answer;
    };
    const Line script[] = {
        {"%wait 1000", "ok: wait 1000"},
        {"%release start", "ok: release start"},
        {"%press ok", "ok: press ok"},
        {"%switch settings", "ok: switch settings"},
        {"%turn -3", "ok: turn -3"},
        {"%light blink FFA500", "error: light needs the built-in main processor (an outside one is on the link)"},
        {"%brightness 50", "error: brightness needs the built-in main processor (an outside one is on the link)"},
        {"%ble status", "error: ble needs the built-in main processor (an outside one is on the link)"},
        {"%matter window", "error: matter window needs the built-in main processor (an outside one is on the link)"},
        {"%matter switch on", "error: matter switch needs the built-in main processor (an outside one is on the link)"},
        {"%matter startup last",
         "error: matter startup needs the built-in main processor (an outside one is on the link)"},
        {"%matter commission",
         "error: matter commission needs its CODE with an outside main processor (the pairing codes go to it)"},
        {"%matter commission 34970112332", "error: the chip's Matter service is not ready"},
        {"%phone scan", "ok: phone scan"},
        {"uptime",
         "error: only board actions here (lines that start with %): the outside main processor has the remote shell"},
        {"%jump high", "error: unknown board action \"jump\""},
        {"%wait 100", "ok: wait 100"},
    };
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = start({"--link-pty", "--hold-start"}, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::string lines;
    for (const Line& l : script) lines += std::string(l.line) + "\n";
    ASSERT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(in[1]);  // the end of the input, at once

    std::string answers, log;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const size_t count = sizeof script / sizeof script[0];
    // Until every line is answered and the link's sync has given up on presence (2 s
    // after boot): well after the end of the input.
    while ((count_of(answers, "\n") < count || log.find("[IntercomSync]") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd watch[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(watch, 2, 100) <= 0) continue;
        if (watch[0].revents != 0) read_some(out[0], answers, 0);
        if (watch[1].revents != 0) read_some(err[0], log, 0);
    }
    std::string expected;
    for (const Line& l : script) expected += std::string(l.answer) + "\n";
    EXPECT_EQ(answers, expected);
    int raw = 0;
    EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the run ended with its input";

    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_COUNT(&mine) > 1) {
        std::string stop_thread_cores;
        for (const auto& [name, cores] : task_cores(pid)) {
            if (name == "run-stop") stop_thread_cores = cores;
        }
        const std::string my_cores = task_cores(getpid()).front().second;
        EXPECT_EQ(stop_thread_cores, my_cores);
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(wait_signal(pid), SIGTERM);
    while (read_some(err[0], log, 1000) && std::chrono::steady_clock::now() < deadline) {
    }
    close(out[0]);
    close(err[0]);
    EXPECT_TRUE(log.ends_with("\nsim: stopped by SIGTERM\n")) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    const size_t orange = log.find(" ms light #FFA500\n");
    EXPECT_NE(orange, std::string::npos) << log;
    EXPECT_NE(log.find(" ms light #000000\n", orange), std::string::npos) << log;
    EXPECT_NE(log.find(" ms board: release start\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ms ble: phone sees no advertising\n"), std::string::npos) << log;
}

// SIGTERM stops a run whatever it waits for, by the signal as the signal alone would,
// after the run's last words; an outside main processor's socket goes with it.
TEST(StoppedRun, SigtermEndsTheRunInEachModeAfterItsLastWords) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool on_stdout;     // what shows the run is up comes on standard output
        const char* ready;  // the text that shows it
    };
    const std::string socket_path = std::string(::testing::TempDir()) + "/kovalume-run-command-" +
                                    std::to_string(getpid()) + ".sock";
    const Case cases[] = {
        {"a script waiting for its next line", {}, true, kPrompt},
        {"an outside main processor's socket", {"--link-socket", socket_path}, false, "[IntercomSync]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int in[2], out[2], err[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const pid_t pid = start(c.args, in[0], out[1], err[1]);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        std::string shown, log;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while ((c.on_stdout ? shown : log).find(c.ready) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd watch[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
            if (poll(watch, 2, 100) <= 0) continue;
            if (watch[0].revents != 0) read_some(out[0], shown, 0);
            if (watch[1].revents != 0) read_some(err[0], log, 0);
        }
        ASSERT_NE((c.on_stdout ? shown : log).find(c.ready), std::string::npos) << shown << log;
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_signal(pid), SIGTERM);
        while (read_some(err[0], log, 1000) && std::chrono::steady_clock::now() < deadline) {
        }
        close(in[1]);
        close(out[0]);
        close(err[0]);
        EXPECT_TRUE(log.ends_with("\nsim: stopped by SIGTERM\n")) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    }
    EXPECT_NE(access(socket_path.c_str(), F_OK), 0);
}

// A scripted run whose shell ends the session ends, though the script's producer keeps
// its input open: nothing of the end waits for the reader of that input.
// When the shell ends the session, the run waits for its input's end to tell whether the
// script ran to its end; the producer may keep it open a while (nothing else holds the run
// up meanwhile, the flush of its last words included), and its end ends the run.
TEST(StoppedRun, AScriptedRunWhoseShellEndedTheSessionEndsWithItsInput) {
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start({}, in[0], nothing, err[1]);
    close(in[0]);
    close(err[1]);
    close(nothing);
    ASSERT_EQ(write(in[1], "exit\n", 5), 5);  // and the input stays open
    const std::string ended = "sim: the remote shell ended the session\n";
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (log.find(ended) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           read_some(err[0], log, 100)) {
    }
    EXPECT_NE(log.find(ended), std::string::npos) << log;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before its input did";
    close(in[1]);
    status = wait_end(pid);
    while (read_some(err[0], log, 1000)) {
    }
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
}


// ---------------------------------------------------------------- With a TAP device

// A run asked for a TAP device it cannot make says why and ends with status 1 before the
// device starts, leaving no TAP behind.
TEST(NetTapRun, ATapThatCannotBeMadeIsAClearErrorAndStatusOne) {
    // A process without CAP_NET_ADMIN, whoever runs the test: root loses it at the exec.
    const auto without_net_admin = [] { (void)prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0); };
    const struct {
        const char* what;
        const char* name;
        std::function<void()> in_child;
        const char* error;
    } cases[] = {
        {"a name the kernel takes no device by", "kv/tap", {},
         "sim: cannot make the TAP device kv/tap: a device name has 1 to 15 characters, none of them '/', ':', "
         "'%' or a space\n"},
        {"no CAP_NET_ADMIN", "kvtapdenied", without_net_admin,
         "sim: cannot make the TAP device kvtapdenied: Operation not permitted (it takes root or CAP_NET_ADMIN)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = start({"--net-tap", c.name}, nothing, nothing, err[1], false, c.in_child);
        close(err[1]);
        close(nothing);
        std::string log;
        while (read_some(err[0], log, 1000)) {
        }
        close(err[0]);
        EXPECT_EQ(wait_exit(pid), 1);
        EXPECT_TRUE(log.ends_with(c.error)) << log;
        EXPECT_EQ(log.find("IntercomSync"), std::string::npos) << log;
    }
    EXPECT_NE(access("/sys/class/net/kvtapdenied", F_OK), 0);
}

}  // namespace
