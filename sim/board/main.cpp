// The simulated device: the firmware on the simulated board with the main processor's
// stand-in on the far side of USART0. The stand-in brings the link up, announces the
// remote shell's channel and opens the remote shell as soon as the chip announces it,
// and the run command puts the user in that shell:
//
// - Standard input a terminal: the terminal is the remote shell, in raw mode, in real
//   time; a debug probe writes the firmware's log to a log file whose path is printed at
//   start (--log PATH chooses it). The shell's "exit" or Ctrl+D ends the run, Ctrl+]
//   leaves at once; the terminal is restored however the run ends, and before anything
//   is written once the CPU has stopped.
// - Otherwise (scripted): each input line is typed into the shell once the shell is back
//   at its prompt (any shell's prompt, the test shells' too, at the end of the output and
//   quiet for a moment), each line within its limit (a minute, or a `%timeout` line's);
//   the shell's output goes to standard output and the log to standard error; after the
//   last line the run disconnects and exits 0, and 1 when the script did not run to its
//   end (a line never answered, or lines left when the shell ended the session). It runs in
//   simulated time, as fast as the host allows: each line is read when the prompt is
//   back, and while the script has not written it yet the CPU stands still (the device
//   waits for the person), so the run is the same whatever the script's pace.
//   --real-time locks it to the wall clock instead.
//
// The board's flash (the NVM3 area, the network processor's common flash, the MBR) lives
// in an image file kept from one run to the next: beside the executable unless
// --flash PATH names another; --erase starts it blank.
//
// With --link-socket PATH or --link-pty an outside program is the main processor
// instead, in real time: the stand-in is not attached, a LinkBridge carries USART0 to
// the program, and the run runs the device with its log (as above) until it is stopped.
// The board is the same whatever is on the link: its light's changes and the notes of
// its phone and Matter side go to the log; at a terminal the status row shows it and
// Ctrl+T works it (the terminal is not the remote shell there: Ctrl+C or Ctrl+] stops
// the run); otherwise each line of standard input that starts with `%` is a board
// action, answered on standard output (board_script.h), and the end of the input
// changes nothing. The actions that work through the built-in main processor say that
// they cannot run.
//
// With --net-tap NAME the run makes the Linux TAP device NAME and joins it to the LAN
// behind the access points (net_tap.h), in real time: programs on the host's side of NAME
// share one Ethernet segment with the device's station.
//
// However the run ends, the terminal is left with the cursor on a line of its own below
// what was drawn (terminal_guard.h); a stop (a signal, Ctrl+C, Ctrl+]) is carried out by
// a thread that may run on any core (run_stop.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board/ble_board.h"
#include "board/board_controls.h"
#include "board/board_script.h"
#include "board/escape_keys.h"
#include "board/link_bridge.h"
#include "board/link_host.h"
#include "board/matter_side.h"
#include "board/net_tap.h"
#include "board/peers_file.h"
#include "board/run_stop.h"
#include "board/scripted_session.h"
#include "board/status_line.h"
#include "board/terminal_guard.h"
#include "board/terminal_session.h"
#include "core/log.h"
#include "cpu/cpu.h"
#include "flash/flash.h"
#include "libc/host_stdio.h"
#include "mainproc/device_services.h"
#include "mainproc/light_input.h"
#include "mainproc/remote_shell.h"
#include "soc/status_light.h"
#include "mainproc/wifi_client.h"
#include "nwp/air.h"
#include "nwp/ipv4_host.h"
#include "nwp/nwp.h"
#include "version/version.h"

// The firmware's entry point, renamed by the host build.
int firmware_main(void);

extern "C" {

// The firmware's log set-up, wrapped: the probe attaches its handler as soon as the log
// exists, the way a debugger would.
void __real_vexo_log_init(void);

}  // extern "C"

namespace {

using sim::board::ActionResult;
using sim::board::BoardActions;
using sim::board::BoardControls;
using sim::board::BoardScript;
using sim::board::EscapeKeys;
using sim::board::LeaveKeys;
using sim::board::ScriptedSession;
using sim::board::TerminalSession;
using sim::mainproc::LightInputPeer;
using sim::mainproc::RemoteShell;
using sim::mainproc::WatchedMainProcessor;
using sim::mainproc::WifiClient;
using sim::mainproc::WifiReply;

int g_log_fd = 2;

// The run is at a terminal, which the terminal guard holds: what goes to it goes through
// the guard.
bool g_terminal = false;

void write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void probe_output(const uint8_t* data, size_t size, void*) { write_all(g_log_fd, data, size); }

void note(std::string_view text) {
    const std::string line = "sim: " + std::string(text) + "\n";
    write_all(2, line.data(), line.size());
}

// A line of the simulator's own in the device's log, with the simulated time.
void log_note(std::string_view text) {
    const std::string line =
        "sim: " + std::to_string(sim::cpu::now_us() / 1000) + " ms " + std::string(text) + "\n";
    write_all(g_log_fd, line.data(), line.size());
}

// ---- The world of the run, on the simulated CPU.

struct Board {
    std::unique_ptr<WatchedMainProcessor> peer;
    std::unique_ptr<RemoteShell> shell;
    std::unique_ptr<LightInputPeer> light_input;
    BoardControls controls;
    BoardActions actions;
    EscapeKeys keys;
    bool status_line = false;  // at a terminal, on its bottom row
    std::unique_ptr<WifiClient> wifi;
    bool wifi_started = false;
    std::unique_ptr<sim::board::BleBoard> ble;
    // At a terminal after Ctrl+T w: the line the phone is to write, as it is typed.
    bool capturing = false;
    std::string captured;
    std::unique_ptr<sim::mainproc::DeviceServicesPeer> device_services;
    size_t chip_info_seen = 0;
    std::unique_ptr<sim::board::MatterSide> matter;
    std::unique_ptr<ScriptedSession> scripted;
    std::unique_ptr<TerminalSession> terminal;
    // An outside main processor on the link: no stand-in; with a standard input that is
    // not a terminal, its board actions.
    bool outside = false;
    std::unique_ptr<BoardScript> board_script;
    uint64_t board_script_event = 0;
    bool board_script_armed = false;
    bool announced = false;
    uint64_t tick_event = 0;
    bool tick_armed = false;
};

Board* g_board = nullptr;
// The peers' side file beside the flash image.
sim::board::PeersFile* g_peers = nullptr;

[[noreturn]] void end_run(int status) {
    sim::host_flush();
    sim::cpu::finish(status);
}

// The scripted session's next time-out, as one event on the simulated clock.
void arm_scripted_tick() {
    Board& board = *g_board;
    if (board.tick_armed) sim::cpu::event_cancel(board.tick_event);
    board.tick_armed = false;
    const uint64_t deadline = board.scripted->next_deadline_us();
    if (deadline == 0) return;
    board.tick_armed = true;
    board.tick_event = sim::cpu::event_at(deadline * sim::kCyclesPerUs, [] {
        g_board->tick_armed = false;
        g_board->scripted->tick(sim::cpu::now_us());
        arm_scripted_tick();
    });
}

// The script's lines as they come from standard input, read on a host thread of their
// own; the session takes each one when it needs it.
class LineFeed {
public:
    void push(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // The next line, waiting for it as long as it takes; nullopt at the end.
    std::optional<std::string> next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !lines_.empty() || ended_; });
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

// `realtime`: the lines arrive as outside input stamped with the wall clock, as at a
// terminal. Otherwise the session pulls each line at the prompt, the CPU standing still
// while it waits.
void start_scripted(Board& board, bool realtime) {
    ScriptedSession::Actions actions;
    actions.type = [](std::string_view keys) { g_board->shell->type(keys); };
    actions.disconnect = [] { g_board->shell->disconnect(); };
    actions.print = [](std::string_view bytes) { write_all(1, bytes.data(), bytes.size()); };
    actions.note = note;
    actions.finish = [](int status) { end_run(status); };
    actions.board = [](std::string_view line) {
        const sim::board::ActionResult result = g_board->actions.run(line);
        note("board: " + std::string(line) + (result.ok ? "" : " (" + result.message + ")"));
        return result.wait_us;
    };
    static LineFeed* feed = nullptr;
    if (!realtime) {
        feed = new LineFeed;
        actions.read_line = [] {
            std::optional<std::string> line;
            sim::cpu::wait_outside([&line] { line = feed->next(); });
            return line;
        };
    }
    board.scripted = std::make_unique<ScriptedSession>(std::move(actions), ScriptedSession::Limits{},
                                                       sim::cpu::now_us());
    board.shell->on_output = [](std::string_view bytes) {
        g_board->scripted->output(bytes, sim::cpu::now_us());
        arm_scripted_tick();
    };
    board.shell->on_disconnect = [] { g_board->scripted->chip_disconnected(sim::cpu::now_us()); };
    arm_scripted_tick();
    if (!realtime) {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) feed->push(std::move(line));
            feed->end();
        }).detach();
        return;
    }
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            sim::cpu::post_external([line] {
                g_board->scripted->input_line(line, sim::cpu::now_us());
                arm_scripted_tick();
            });
        }
        sim::cpu::post_external([] {
            g_board->scripted->input_end(sim::cpu::now_us());
            arm_scripted_tick();
        });
    }).detach();
}

// At a terminal: the status line on the bottom row, drawn again on every change.
void draw_status_line() {
    unsigned rows = 0, columns = 0;
    if (!g_board->status_line || !sim::board::terminal_guard_size(rows, columns)) return;
    sim::board::BoardView view;
    view.light = sim::light::now();
    view.switch_position = g_board->controls.switch_position();
    for (uint8_t i = 0; i < 3; ++i) view.held[i] = g_board->controls.held(static_cast<sim::board::Button>(i));
    sim::board::terminal_guard_draw_status(sim::board::status_line_draw(view, rows, columns));
}

// At a terminal: a line of the simulator's own, in the rows that scroll.
void terminal_line(const std::string& text) { sim::board::terminal_guard_write("\r\n" + text + "\r\n"); }

// While a line for the phone is being captured (Ctrl+T w): the terminal's reader lets
// Ctrl+C through to drop it.
std::atomic<bool> g_capturing{false};

// Keys typed while a line for the phone is being captured (Ctrl+T w): Enter hands it to
// the phone, Ctrl+C drops it; the keys after Enter go to the shell.
void capture_keys(std::string keys) {
    Board& board = *g_board;
    size_t used = 0;
    for (; used < keys.size() && board.capturing; ++used) {
        const char c = keys[used];
        if (c == '\r' || c == '\n') {
            board.capturing = false;
            sim::board::terminal_guard_write("\r\n");
            board.ble->write_line(board.captured);
        } else if (c == 0x03) {
            board.capturing = false;
            sim::board::terminal_guard_write("^C\r\n");
        } else if ((c == 0x7F || c == 0x08) && !board.captured.empty()) {
            board.captured.pop_back();
            sim::board::terminal_guard_write("\b \b");
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            board.captured += c;
            sim::board::terminal_guard_write(std::string_view(&c, 1));
        }
    }
    g_capturing.store(board.capturing);
    if (used < keys.size()) board.terminal->keys(keys.substr(used));
}

void board_key(char key) {
    if (key == 'w') {
        g_board->capturing = true;
        g_capturing.store(true);
        g_board->captured.clear();
        sim::board::terminal_guard_write("\r\nsim: the phone writes to uart-rx (Enter sends, Ctrl+C drops): ");
        return;
    }
    if (key == '?' || key == 'h') {
        sim::board::terminal_guard_write(g_board->keys.help_text());
        return;
    }
    const sim::board::EscapeKey* entry = g_board->keys.find(key);
    if (entry == nullptr) {
        terminal_line("sim: no board key " + std::to_string(static_cast<unsigned char>(key)) +
                      " (Ctrl+T ? lists them)");
        return;
    }
    const ActionResult result = g_board->actions.run(entry->action);
    if (!result.ok) terminal_line("sim: " + result.message);
}

// The terminal's keys as they are read, on a host thread that may run on any core: a key
// that leaves (LeaveKeys) ends the run from here at once, whatever the simulated CPU
// does; the keys before it, and all others, go to the session on the CPU.
void read_terminal(bool outside) {
    sim::board::run_stop_unpin_this_thread();
    LeaveKeys leave_keys;
    char buffer[256];
    for (;;) {
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count <= 0) break;
        std::string keys(buffer, static_cast<size_t>(count));
        const size_t leave = leave_keys.find(keys, outside && !g_capturing.load());
        const bool interrupt = leave != std::string::npos && keys[leave] == LeaveKeys::kInterruptKey;
        if (leave != std::string::npos) keys.resize(leave);
        if (!keys.empty()) {
            sim::cpu::post_external([keys] {
                if (g_board->capturing) {
                    capture_keys(keys);
                } else {
                    g_board->terminal->keys(keys);
                }
            });
        }
        if (leave != std::string::npos) {
            sim::board::run_stop_request(0, interrupt        ? "sim: stopped (Ctrl+C)"
                                            : outside        ? "sim: left the run (Ctrl+])"
                                                             : "sim: left the remote shell (Ctrl+])");
            return;
        }
    }
    // The terminal closed. With an outside main processor that changes nothing.
    if (!outside) sim::cpu::post_external([] { g_board->terminal->input_end(); });
}

void start_terminal(Board& board) {
    TerminalSession::Actions actions;
    actions.board_key = board_key;
    actions.finish = [](int status, std::string_view why) { sim::board::run_stop_end(status, std::string(why)); };
    if (board.outside) {
        // The terminal is the board's: the remote shell is the outside program's.
        actions.type = [](std::string_view) {
            terminal_line("sim: this terminal is not the remote shell (the outside main processor has it): "
                          "Ctrl+T ? lists the board's keys, Ctrl+C or Ctrl+] stops the run");
        };
        actions.disconnect = [] {};
        actions.print = [](std::string_view) {};
    } else {
        actions.type = [](std::string_view keys) { g_board->shell->type(keys); };
        actions.disconnect = [] { g_board->shell->disconnect(); };
        actions.print = [](std::string_view bytes) { sim::board::terminal_guard_write(bytes); };
    }
    board.terminal = std::make_unique<TerminalSession>(std::move(actions));
    unsigned rows = 0, columns = 0;
    if (sim::board::terminal_guard_size(rows, columns)) {
        board.status_line = true;
        sim::board::terminal_guard_draw_status(sim::board::status_line_open(rows));
        draw_status_line();
    }
    if (board.outside) {
        board.terminal->spawned();
    } else {
        board.shell->on_output = [](std::string_view bytes) { g_board->terminal->output(bytes); };
        board.shell->on_disconnect = [] { g_board->terminal->chip_disconnected(); };
    }
    std::thread(read_terminal, board.outside).detach();
}

// ---- With an outside main processor and a standard input that is not a terminal: the
// board's actions, each answered on standard output.

void arm_board_script_tick() {
    Board& board = *g_board;
    if (board.board_script_armed) sim::cpu::event_cancel(board.board_script_event);
    board.board_script_armed = false;
    const uint64_t deadline = board.board_script->next_deadline_us();
    if (deadline == 0) return;
    board.board_script_armed = true;
    board.board_script_event = sim::cpu::event_at(deadline * sim::kCyclesPerUs, [] {
        g_board->board_script_armed = false;
        g_board->board_script->tick(sim::cpu::now_us());
        arm_board_script_tick();
    });
}

void start_board_script(Board& board) {
    BoardScript::Actions actions;
    actions.run = [](std::string_view line) {
        const ActionResult result = g_board->actions.run(line);
        log_note("board: " + std::string(line) + (result.ok ? "" : " (" + result.message + ")"));
        return result;
    };
    actions.answer = [](std::string_view line) {
        const std::string text = std::string(line) + "\n";
        write_all(1, text.data(), text.size());
    };
    board.board_script = std::make_unique<BoardScript>(std::move(actions));
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            sim::cpu::post_external([line] {
                g_board->board_script->input_line(line, sim::cpu::now_us());
                arm_board_script_tick();
            });
        }
        // The end of the input changes nothing: the run goes on until it is stopped.
    }).detach();
}

// ---- The main processor's Wi-Fi: Init and a scan once the chip announces channel 1,
// then a connect to the network given with --wifi. What comes back goes to the log.

std::string g_wifi_ssid;
std::string g_wifi_passphrase;
bool g_wifi_connect = false;

void wifi_note(const std::string& text) {
    const std::string line = "sim: wifi: " + text + "\r\n";
    write_all(g_log_fd, line.data(), line.size());
}

const char* security_name(uint8_t mode) {
    static const char* const names[] = {"open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA3 transition",
                                        "unsupported"};
    return mode < 8 ? names[mode] : "?";
}

void wifi_reply(const WifiReply& reply) {
    char text[160];
    switch (reply.type) {
        case 0: {
            const auto mac = reply.mac();
            snprintf(text, sizeof text, "Init: status %u, station MAC %02x:%02x:%02x:%02x:%02x:%02x", reply.status,
                     mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            wifi_note(text);
            return;
        }
        case 1: {
            snprintf(text, sizeof text, "scan: status %u, %u networks", reply.status, reply.scan_count());
            wifi_note(text);
            uint8_t security = g_wifi_passphrase.empty() ? 0 : 2;
            for (const auto& entry : reply.scan()) {
                snprintf(text, sizeof text, "  %-32s %-16s -%u dBm", entry.ssid.c_str(), security_name(entry.security),
                         entry.rssi);
                wifi_note(text);
                if (entry.ssid == g_wifi_ssid) security = entry.security;
            }
            if (g_wifi_connect) {
                g_wifi_connect = false;
                wifi_note("connecting to " + g_wifi_ssid);
                g_board->wifi->connect(g_wifi_ssid, g_wifi_passphrase, security);
            }
            return;
        }
        case 4: {
            snprintf(text, sizeof text, "backend info: status %u, state %u, channel %u, %d dBm", reply.status,
                     reply.info_state(), reply.info_channel(), static_cast<int>(reply.info_rssi()));
            wifi_note(text);
            return;
        }
        default:
            snprintf(text, sizeof text, "request %u answered: status %u", reply.type, reply.status);
            wifi_note(text);
            return;
    }
}

void poll_wifi() {
    Board& board = *g_board;
    board.wifi->poll();
    if (!board.wifi_started && board.wifi->chip_announced(sim::mainproc::kWifiControlChannel)) {
        board.wifi_started = true;
        board.wifi->init();
        board.wifi->scan();
    }
}

// Board actions through the main processor's stand-in: the light's commands on
// channel 3.
void add_light_actions(BoardActions& actions) {
    static const char* const presets[] = {"off", "static", "fade", "rainbow", "blink"};
    actions.add("light", "light off|static|fade|rainbow|blink [RRGGBB] (from the main processor)",
                [](std::string_view args) {
                    const size_t space = args.find(' ');
                    const std::string_view name = args.substr(0, space);
                    const std::string colour = space == std::string_view::npos ? "" : std::string(args.substr(space + 1));
                    for (uint8_t preset = 0; preset < 5; ++preset) {
                        if (name != presets[preset]) continue;
                        char* end = nullptr;
                        const unsigned long rgb = colour.empty() ? 0xFFFFFFul : std::strtoul(colour.c_str(), &end, 16);
                        if (!colour.empty() && (*end != '\0' || colour.size() > 6)) {
                            return sim::board::ActionResult{false, 0, "the colour is RRGGBB in hexadecimal"};
                        }
                        g_board->light_input->run_preset(preset, 0xFF000000u | static_cast<uint32_t>(rgb));
                        return sim::board::ActionResult{};
                    }
                    return sim::board::ActionResult{false, 0, "no light preset \"" + std::string(name) + "\""};
                });
    actions.add("brightness", "brightness 0-100 (from the main processor)", [](std::string_view args) {
        const std::string text(args);
        char* end = nullptr;
        const unsigned long percent = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || percent > 255) {
            return sim::board::ActionResult{false, 0, "brightness takes a percentage"};
        }
        g_board->light_input->set_brightness(static_cast<uint8_t>(percent));
        return sim::board::ActionResult{};
    });
}

// The network processor's Wi-Fi as the air makes it: how long a scan takes (a busy or
// slow radio answers after the test commands' own time-outs).
void add_wifi_actions(BoardActions& actions) {
    actions.add("wifi", "wifi scan-time MS (how long the network processor's Wi-Fi scans take; 1500 at power-on)",
                [](std::string_view args) {
                    constexpr std::string_view kVerb = "scan-time ";
                    const std::string text(args.starts_with(kVerb) ? args.substr(kVerb.size()) : "");
                    char* end = nullptr;
                    const unsigned long ms = std::strtoul(text.c_str(), &end, 10);
                    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || ms > 3'600'000ul) {
                        return ActionResult{false, 0, "wifi scan-time MS (0 to 3600000)"};
                    }
                    sim::nwp::model().station().set_scan_time_us(uint64_t{ms} * 1000);
                    return ActionResult{};
                });
}

// ---- The main processor's chip information: each property the chip reports on channel
// 9 at start goes to the log.

void poll_chip_info() {
    sim::mainproc::DeviceServicesPeer& services = *g_board->device_services;
    services.poll();
    const std::vector<sim::mainproc::ChipProperty>& properties = services.chip_properties();
    for (; g_board->chip_info_seen < properties.size(); ++g_board->chip_info_seen) {
        const sim::mainproc::ChipProperty& property = properties[g_board->chip_info_seen];
        const std::string line = "sim: chip info: " + property.key + " = " + property.value + "\r\n";
        write_all(g_log_fd, line.data(), line.size());
    }
}

// The actions that work through the built-in main processor, with an outside one on the
// link: each says so.
void add_actions_of_the_main_processor(BoardActions& actions) {
    for (const char* name : {"light", "brightness"}) {
        actions.add(name, std::string(name) + " (needs the built-in main processor)", [name](std::string_view) {
            return ActionResult{false, 0, sim::board::needs_the_built_in_main_processor(name)};
        });
    }
}

// The main processor's stand-in: link up, channels 0 and 4 announced, Spawn once the chip
// announces 4.
void make_main_processor(Board& board) {
    board.peer = std::make_unique<WatchedMainProcessor>(version_get_githash(nullptr));
    board.shell = std::make_unique<RemoteShell>(*board.peer);
    // The run hears the shell through its handlers; a long run keeps none of it.
    board.shell->keep_received(false);
    board.light_input = std::make_unique<LightInputPeer>(*board.peer);
    board.light_input->on_event = [](const sim::mainproc::InputEvent& event) {
        log_note("main processor got " + event.describe());
    };
    board.wifi = std::make_unique<WifiClient>(*board.peer);
    board.wifi->on_reply = wifi_reply;
    board.device_services = std::make_unique<sim::mainproc::DeviceServicesPeer>(*board.peer);
    board.peer->on_frame = [] {
        if (!g_board->announced) {
            g_board->announced = true;
            g_board->shell->announce();
            g_board->light_input->announce_input();
            g_board->wifi->announce();
            g_board->device_services->announce(sim::mainproc::kChipInfoChannel);
        }
        g_board->shell->poll();
        g_board->light_input->poll();
        poll_wifi();
        g_board->ble->poll();
        poll_chip_info();
        g_board->matter->poll();
        // Every reader has read the frames so far: a long run lets go of them.
        g_board->peer->drop_read_frames();
    };
    board.shell->on_announced = [] {
        g_board->shell->spawn();
        if (g_board->terminal) g_board->terminal->spawned();
    };
}

// The board at power-on, its light watched, worked from the terminal or the script; with
// the main processor's stand-in unless an outside one is on the link (`outside`).
void set_up_board(bool outside, bool interactive, bool realtime, bool hold_start) {
    g_board = new Board;
    Board& board = *g_board;
    board.outside = outside;
    if (!outside) make_main_processor(board);
    board.ble = std::make_unique<sim::board::BleBoard>(board.peer.get(), [](const std::string& line) { log_note(line); });
    g_peers->keep_phone(board.ble->phone());
    board.matter = std::make_unique<sim::board::MatterSide>(board.peer.get(), board.light_input.get(),
                                                             [](const std::string& text) { log_note(text); });
    board.matter->keep_fabrics(*g_peers);
    sim::board::add_control_actions(board.actions, board.controls);
    if (outside) {
        add_actions_of_the_main_processor(board.actions);
    } else {
        add_light_actions(board.actions);
    }
    add_wifi_actions(board.actions);
    board.ble->add_actions(board.actions);
    board.matter->add_actions(board.actions);
    sim::board::add_control_keys(board.keys);
    board.ble->add_keys(board.keys);
    sim::board::MatterSide::add_keys(board.keys);
    board.keys.add('w', "", "the phone writes a line you type to uart-rx");
    board.controls.power_on(hold_start);
    sim::light::watch([](sim::light::Rgb rgb) {
        log_note("light " + rgb.hex());
        draw_status_line();
    });
    if (interactive) {
        board.controls.on_change = draw_status_line;
        start_terminal(board);
    } else if (outside) {
        start_board_script(board);
    } else {
        start_scripted(board, realtime);
    }
    if (!outside) {
        board.peer->attach();
        board.peer->connect();
    }
}

// At a terminal, once the CPU has stopped: the terminal left and back in its own mode,
// so the simulator's last words start on a line of their own.
void restore_terminal_at_stop() { sim::board::terminal_guard_restore(); }

// ---- An outside main processor on the link.

enum class LinkKind : uint8_t { StandIn, Socket, Pty };

sim::board::LinkBridge* g_bridge = nullptr;
std::string g_socket_path;
int g_link_fd = -1;

// The link's host thread starts serving once the simulated CPU runs.
std::mutex g_cpu_started_mutex;
std::condition_variable g_cpu_started_cv;
bool g_cpu_started = false;

void cpu_started() {
    std::lock_guard<std::mutex> lock(g_cpu_started_mutex);
    g_cpu_started = true;
    g_cpu_started_cv.notify_all();
}

void wait_cpu_started() {
    std::unique_lock<std::mutex> lock(g_cpu_started_mutex);
    g_cpu_started_cv.wait(lock, [] { return g_cpu_started; });
}

// Opens the link's host end, saying where it is; false (reported) when it cannot.
bool open_outside_link(LinkKind kind) {
    std::string error;
    if (kind == LinkKind::Socket) {
        g_link_fd = sim::board::link_socket_listen(g_socket_path, error);
        if (g_link_fd < 0) {
            sim::host_fprintf(stderr, "sim: cannot listen on %s: %s\n", g_socket_path.c_str(), error.c_str());
            g_socket_path.clear();
            return false;
        }
        sim::host_fprintf(stderr, "sim: the main processor's link listens on the socket %s\n", g_socket_path.c_str());
        return true;
    }
    std::string slave;
    g_link_fd = sim::board::link_pty_open(slave, error);
    if (g_link_fd < 0) {
        sim::host_fprintf(stderr, "sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return false;
    }
    sim::host_fprintf(stderr, "sim: the main processor's link is the pseudo-terminal %s\n", slave.c_str());
    return true;
}

// The link's host thread.
void serve_outside_link(LinkKind kind) {
    g_bridge = new sim::board::LinkBridge();
    ::signal(SIGPIPE, SIG_IGN);
    if (g_terminal) sim::board::link_host_set_note([](std::string_view text) { terminal_line("sim: " + std::string(text)); });
    std::thread([kind, fd = g_link_fd] {
        wait_cpu_started();
        if (kind == LinkKind::Socket) {
            sim::board::link_socket_serve(fd, *g_bridge);
        } else {
            sim::board::link_pty_serve(fd, *g_bridge);
        }
    }).detach();
}

// ---- The TAP bridge (--net-tap NAME).

sim::board::NetTap* g_net_tap = nullptr;

// Makes the TAP; false (reported) when it cannot be made.
bool open_net_tap(const std::string& name) {
    std::string error;
    const int fd = sim::board::NetTap::open(name, error);
    if (fd < 0) {
        sim::host_fprintf(stderr, "sim: cannot make the TAP device %s: %s\n", name.c_str(), error.c_str());
        return false;
    }
    g_net_tap = new sim::board::NetTap(fd, name, [](const std::string& line) { log_note(line); });
    sim::host_fprintf(stderr, "sim: the simulated network is joined to the TAP device %s\n", name.c_str());
    return true;
}

// The TAP's reader, a host thread that needs no core of the simulated CPU's; it hands
// frames in once the CPU has attached the TAP.
void start_net_tap_reader() {
    if (g_net_tap == nullptr) return;
    std::thread([] {
        sim::board::run_stop_unpin_this_thread();
        g_net_tap->serve();
    }).detach();
}

// What crossed the TAP, in the log at the run's end.
void net_tap_summary() {
    if (g_net_tap == nullptr) return;
    const std::string line = "sim: net-tap " + g_net_tap->name() + ": " + g_net_tap->summary() + "\n";
    write_all(g_log_fd, line.data(), line.size());
}

// The run's end, on the stop thread: the terminal left with the last words on a line of
// their own (else the words on standard error), the socket gone.
void leave_run(const std::string& last_words) {
    net_tap_summary();
    if (g_terminal) {
        sim::board::terminal_guard_leave(last_words);
    } else if (!last_words.empty()) {
        const std::string line = last_words + "\n";
        write_all(2, line.data(), line.size());
    }
    if (!g_socket_path.empty()) ::unlink(g_socket_path.c_str());
}

}  // namespace

constexpr const char* kUsage =
    "[--log PATH] [--real-time] [--hold-start] [--flash PATH] [--erase] [--link-socket PATH | --link-pty] "
    "[--wifi SSID[:PASSPHRASE]] [--net-tap NAME] [--help]";

constexpr const char* kScriptedHelp =
    "\n"
    "At a terminal the terminal is the device's remote shell (Ctrl+] leaves, Ctrl+T works the board).\n"
    "Otherwise standard input is a script: each line is typed once the shell is back at its prompt\n"
    "(the output ends with a prompt and nothing follows for 100 simulated ms; a test shell just\n"
    "entered, after 1 s of quiet). A line may take 60 simulated seconds before it gets Ctrl+C;\n"
    "a line \"%timeout SECONDS\" sets that limit for the lines that follow. Lines starting with\n"
    "% are board actions (%wait MS, %press start, %phone connect, ...). The run exits 0 when the\n"
    "script ran to its end, 1 otherwise, saying why on standard error.\n";

extern "C" void __wrap_vexo_log_init(void) {
    __real_vexo_log_init();
    (void)vexo_log_add_handler(VexoLogHandler{probe_output, nullptr});
}

int main(int argc, char** argv) {
    std::string log_path;
    std::string flash_path = sim::flash::default_image_path();
    bool erase_flash = false;
    LinkKind link = LinkKind::StandIn;
    bool real_time = false;
    bool hold_start = false;
    std::string net_tap;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real-time") == 0) {
            real_time = true;
        } else if (std::strcmp(argv[i], "--hold-start") == 0) {
            hold_start = true;
        } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log_path = argv[++i];
        } else if (std::strcmp(argv[i], "--flash") == 0 && i + 1 < argc) {
            flash_path = argv[++i];
        } else if (std::strcmp(argv[i], "--erase") == 0) {
            erase_flash = true;
        } else if (std::strcmp(argv[i], "--link-socket") == 0 && i + 1 < argc && link == LinkKind::StandIn) {
            link = LinkKind::Socket;
            g_socket_path = argv[++i];
        } else if (std::strcmp(argv[i], "--link-pty") == 0 && link == LinkKind::StandIn) {
            link = LinkKind::Pty;
        } else if (std::strcmp(argv[i], "--net-tap") == 0 && i + 1 < argc) {
            net_tap = argv[++i];
        } else if (std::strcmp(argv[i], "--wifi") == 0 && i + 1 < argc) {
            const std::string network = argv[++i];
            const size_t colon = network.find(':');
            g_wifi_ssid = network.substr(0, colon);
            g_wifi_passphrase = colon == std::string::npos ? "" : network.substr(colon + 1);
            g_wifi_connect = true;
        } else {
            const bool help = std::strcmp(argv[i], "--help") == 0;
            sim::host_fprintf(help ? stdout : stderr, "usage: %s %s\n", argv[0], kUsage);
            if (help) sim::host_fprintf(stdout, "%s", kScriptedHelp);
            return help ? 0 : 2;
        }
    }
    const sim::flash::OpenResult flash = sim::flash::open_image_file(flash_path, erase_flash);
    if (!flash.ok) {
        sim::host_fprintf(stderr, "sim: cannot use the flash image: %s\n", flash.error.c_str());
        return 1;
    }
    sim::host_fprintf(stderr, "sim: flash image %s (%s)\n", flash_path.c_str(),
                      flash.created ? "blank" : "kept from the last run");
    g_peers = new sim::board::PeersFile(sim::board::peers_file_path(flash_path), erase_flash, note);
    const bool outside = link != LinkKind::StandIn;
    const bool interactive = isatty(0) != 0;
    if (outside && !open_outside_link(link)) return 1;
    if (!net_tap.empty() && !open_net_tap(net_tap)) return 1;
    if (interactive) {
        if (log_path.empty()) {
            const char* tmp = getenv("TMPDIR");
            log_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kovalume-sim-" +
                       std::to_string(getpid()) + ".log";
        }
        g_log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (g_log_fd < 0) {
            sim::host_fprintf(stderr, "sim: cannot open the log file %s: %s\n", log_path.c_str(), strerror(errno));
            return 1;
        }
        sim::host_fprintf(stderr,
                          "sim: Kovalume simulated board running in real time\n"
                          "sim: the device's log goes to %s\n",
                          log_path.c_str());
        if (outside) {
            sim::host_fprintf(stderr,
                              "sim: the outside main processor has the remote shell; this terminal is the board's: "
                              "stop with Ctrl+C or Ctrl+]\n");
        } else {
            sim::host_fprintf(
                stderr,
                "sim: this terminal is the device's remote shell; leave with exit or Ctrl+D, or at once with "
                "Ctrl+]\n");
        }
        sim::host_fprintf(stderr,
                          "sim: the bottom row is the board; Ctrl+T then a key works its buttons, switch and knob "
                          "(Ctrl+T ? lists the keys)\n");
        sim::board::terminal_guard_reserve_bottom_row();
        g_terminal = sim::board::terminal_guard_enter(0);
        if (g_terminal) sim::cpu::set_stop_hook(restore_terminal_at_stop);
    } else if (!log_path.empty()) {
        g_log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (g_log_fd < 0) g_log_fd = 2;
    }
    // From here on the run has threads: the stop thread first, so the others inherit its
    // blocked signals.
    sim::board::run_stop_start(leave_run);
    if (outside) serve_outside_link(link);
    start_net_tap_reader();

    // A person, an outside program and the host's network live in real time; a script
    // needs no wall clock.
    sim::cpu::Config config;
    config.realtime = interactive || outside || real_time || g_net_tap != nullptr;
    const int status = sim::cpu::run(
        [interactive, outside, hold_start, realtime = config.realtime] {
            sim::cpu::set_external_source(realtime);
            sim::nwp::air().add_default_access_points();
            sim::nwp::add_lan_ipv4_host();
            if (g_net_tap != nullptr) g_net_tap->attach();
            sim::board::provision_matter_records();
            if (outside) g_bridge->attach();
            set_up_board(outside, interactive, realtime, hold_start);
            if (outside) cpu_started();
            firmware_main();
        },
        config);
    net_tap_summary();
    sim::host_flush();
    _exit(status);
}
