// The soak of the whole device: once it is up (Wi-Fi connected to KovaHome, BLE set up
// with its five services and advertising, Matter started, the remote shell open, a device
// key provisioned), every channel carries traffic at once, at least one action a simulated
// second on each, for a long stretch of simulated time: shell commands, light commands,
// Ethernet frames both ways and pings of the device's link-local address, Wi-Fi requests,
// a phone that connects, pairs once and later encrypts, reads, writes and disconnects
// while the main processor pushes values, Matter On/Off from the main processor, button
// presses, switch moves and knob turns on the board's pins, signing requests and key
// backups. Every request must be answered in time, or the soak ends naming the channel.
// Afterwards the firmware heap is back at its baseline exactly, no task passed its stack,
// no error line appeared, and every channel answers one last request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_controls.h"
#include "cpu/cpu.h"
#include "device/booted_device.h"
#include "nwp/air.h"
#include "nwp/ble_phone.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"
#include "soc/status_light.h"

namespace {

namespace mp = sim::mainproc;
using Bytes = std::vector<uint8_t>;
using sim::nwp::Frame;
using sim::nwp::Mac;

// The simulated time the traffic runs. In the sanitized build half an hour took 53 s of
// wall time alone on two cores, 54 s each for two runs at once on a core each, and 110 s
// each when the two ran on one core (the simulated CPU stays on the core it starts on);
// two hours took 198 s alone. Half an hour is what fits in two minutes of CI on two
// cores (docs/benchmarks.md, "The soak of the whole device").
constexpr uint64_t kSoakMs = 30ull * 60 * 1000;
// The traffic loop looks at every channel this often.
constexpr uint32_t kStepMs = 50;

constexpr size_t kHome = 0;  // KovaHome, the first of the run command's access points
constexpr uint8_t kWpa2 = 2;
constexpr char kPrompt[] = "917>: ";
constexpr Mac kLanHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x21};
constexpr Mac kIpv6HostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x22};
// Ethertypes of the LAN host's frames (local experimental ones: neither IPv6 nor
// anything the network processor acts on).
constexpr uint16_t kToHostType = 0x88B5;
constexpr uint16_t kToDeviceType = 0x88B6;

uint64_t now_ms() { return sim::cpu::now_us() / 1000; }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// `size` bytes counting up from `first` by `step`.
Bytes counting(size_t size, uint8_t first, uint8_t step) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + step * i);
    return bytes;
}

// The device key the TLS backend signs with and the supervisor checks (EcdsaPriv256,
// id 17), and the device certificate (CrtDerEcdsa256, id 17, a DER sequence of 94
// bytes): what the factory would put in.
Bytes device_key() { return counting(32, 0x21, 5); }

Bytes device_certificate() {
    Bytes cert = counting(96, 0x40, 1);
    cert[0] = 0x30;
    cert[1] = 94;
    return cert;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

Frame ethernet(const Mac& destination, const Mac& source, uint16_t ethertype, uint32_t sequence, size_t size) {
    // Room for the header and the sequence number, at the least (the sizes given are
    // Ethernet's, 60 bytes and up).
    if (size < 18) std::abort();
    Frame frame(size, 0);
    std::memcpy(&frame[0], destination.data(), 6);
    std::memcpy(&frame[6], source.data(), 6);
    frame[12] = static_cast<uint8_t>(ethertype >> 8);
    frame[13] = static_cast<uint8_t>(ethertype);
    std::memcpy(&frame[14], &sequence, sizeof sequence);
    for (size_t i = 18; i < size; ++i) frame[i] = static_cast<uint8_t>(sequence + i);
    return frame;
}

uint16_t ethertype_of(const Frame& frame) {
    return frame.size() < 14 ? 0 : static_cast<uint16_t>(frame[12] << 8 | frame[13]);
}

// ---- One channel's traffic

// Sends on its own schedule within each simulated second and reads what comes back.
// Whatever it asked stays owed until answered; owed for longer than its channel's limit
// means the channel stopped answering.
class Traffic {
public:
    // `period_s`: it acts at least once in every so many seconds.
    Traffic(const char* name, uint64_t limit_ms, uint64_t period_s = 1)
        : name_(name), limit_ms_(limit_ms), period_s_(period_s) {}
    virtual ~Traffic() = default;
    const char* name() const { return name_; }

    // Every step of the loop, at `now` (simulated ms, as every time here).
    virtual void step(uint64_t now) = 0;
    // Nothing owed.
    virtual bool idle() const { return owed_since_ == kNone; }
    // After the soak: one more request, answered.
    virtual void last_request() = 0;

    // Why the channel counts as stopped at `now`; empty while it answers.
    std::string stalled(uint64_t now) const {
        if (!failure_.empty()) return failure_;
        if (owed_since_ != kNone && now - owed_since_ > limit_ms_) {
            return "nothing answered " + std::to_string(now - owed_since_) + " ms after " + owed_what_;
        }
        return {};
    }
    uint64_t actions() const { return actions_; }
    uint64_t period_s() const { return period_s_; }
    uint64_t answers() const { return answers_; }
    // Nothing new is sent from now on; answers are still read.
    void stop() { stopped_ = true; }
    // After stop(): reads for up to `timeout_ms` until nothing is owed, and expects all of
    // it answered as it must be.
    void expect_answered(uint32_t timeout_ms) {
        for (const uint64_t from = now_ms(); !idle() && now_ms() - from < timeout_ms;) {
            booted::sleep_ms(10);
            step(now_ms());
        }
        EXPECT_TRUE(idle()) << name() << ": its last request is still owed";
        EXPECT_EQ(stalled(now_ms()), "") << name();
    }

protected:
    static constexpr uint64_t kNone = UINT64_MAX;
    void owe(uint64_t t, const std::string& what) {
        if (owed_since_ == kNone) {
            owed_since_ = t;
            owed_what_ = what;
        }
    }
    void settled() { owed_since_ = kNone; }
    void acted() { ++actions_; }
    void answered() { ++answers_; }
    uint64_t second_of(uint64_t now) const { return (now - start_) / 1000; }
    void fail(const std::string& why) {
        if (failure_.empty()) failure_ = why;
    }
    // Once a second, on the seconds whose number `every` divides, at `offset` ms into the
    // first second and `drift` ms later in each following one (within the second's first
    // 900 ms, which the loop's steps always reach), so the channels' actions meet in ever
    // other orders: the second's number, or -1 when nothing is due.
    int64_t due(uint64_t now, uint64_t offset, uint64_t drift, uint64_t every = 1) {
        const uint64_t t = now - start_;
        const uint64_t second = t / 1000;
        if (stopped_ || second == last_second_ || second % every != 0) return -1;
        if (t % 1000 < (offset + second * drift) % 900) return -1;
        last_second_ = second;
        return static_cast<int64_t>(second);
    }

private:
    const char* name_;
    const uint64_t start_ = now_ms();  // the seconds of its schedule count from here
    uint64_t limit_ms_;
    uint64_t period_s_;
    uint64_t owed_since_ = kNone;
    std::string owed_what_;
    std::string failure_;
    uint64_t actions_ = 0;
    uint64_t answers_ = 0;
    uint64_t last_second_ = UINT64_MAX;
    bool stopped_ = false;
};

// ---- Remote shell, channel 4: one command a second, varied, each one ending by itself
// (the log is stopped with Ctrl+C); each answer checked for its own text and the prompt.

struct ShellCommand {
    const char* line;
    const char* expected;  // a text its answer holds
    const char* running;   // for a command that runs until Ctrl+C: the text that says it runs
};

constexpr char kFree[] = "\r\nFree heap size: ";
constexpr char kUptime[] = "\r\nUptime: 00d ";
constexpr char kEcho[] = "\r\nsoak\r\n";

// The short ones come round more often than the long ones, which take dozens of frames.
const ShellCommand kShellCommands[] = {
    {"free", kFree, nullptr},
    {"uptime", kUptime, nullptr},
    {"echo soak", kEcho, nullptr},
    {"top 0", "\r\nThreads: ", nullptr},
    {"free", kFree, nullptr},
    {"uptime", kUptime, nullptr},
    {"netstat", "\r\nProto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n", nullptr},
    {"echo soak", kEcho, nullptr},
    {"log ?", "\r\n<log error> — only critical errors and other important messages\r\n", nullptr},
    {"uptime", kUptime, nullptr},
    {"free_blocks", "\r\nA 0x", nullptr},
    {"echo soak", kEcho, nullptr},
    {"crypto list 0", "\r\nkey:\t0\t8\t0x00000011\r\nkey:\t0\t12\t0x00000011\r\nRET: 0\r\n", nullptr},
    {"uptime", kUptime, nullptr},
    {"device_info", "\r\nsl_wifi_mac                   : 02:4b:56:00:00:01\r\n", nullptr},
    {"free", kFree, nullptr},
    {"help", "\r\nAvailable commands:\r\n", nullptr},
    {"uptime", kUptime, nullptr},
    {"log info", "\r\nCurrent log level: info\r\n", "Press CTRL+C to stop...\r\n"},
    {"echo soak", kEcho, nullptr},
};

class ShellTraffic : public Traffic {
public:
    explicit ShellTraffic(mp::RemoteShell& shell) : Traffic("remote shell (channel 4)", 10'000), shell_(shell) {}

    void step(uint64_t t) override {
        if (running_ == nullptr) {
            if (due(t, 0, 173) < 0) return;
            running_ = &kShellCommands[next_++ % std::size(kShellCommands)];
            from_ = shell_.output().size();
            started_ = t;
            interrupted_ = false;
            shell_.type(std::string(running_->line) + "\r");
            acted();
            owe(t, running_->line);
            return;
        }
        const std::string& out = shell_.output();
        const size_t echo = out.find(running_->line, from_);
        if (echo == std::string::npos) return;
        const size_t body = echo + std::strlen(running_->line);
        if (running_->running != nullptr && !interrupted_) {
            // Stopped in the next second, so that second has its action too.
            if (second_of(t) > second_of(started_) && t - started_ >= 300 &&
                out.find(running_->running, body) != std::string::npos) {
                shell_.type("\x03");
                interrupted_ = true;
                acted();
            }
            return;
        }
        const size_t prompt = out.find(kPrompt, body);
        if (prompt == std::string::npos) return;
        const std::string answer = out.substr(body, prompt - body);
        if (answer.find(running_->expected) == std::string::npos) {
            fail(std::string("\"") + running_->line + "\" answered \"" + answer + "\"");
        }
        answered();
        settled();
        running_ = nullptr;
    }

    void last_request() override {
        const std::string answer = booted::shell_command("free");
        EXPECT_NE(answer.find(kFree), std::string::npos) << name() << ": " << answer;
    }

private:
    mp::RemoteShell& shell_;
    const ShellCommand* running_ = nullptr;
    size_t next_ = 0;
    size_t from_ = 0;
    uint64_t started_ = 0;
    bool interrupted_ = false;
};

// ---- Status light, channel 3: a preset or a brightness a second; 250 ms later the light
// shows what it must (the brightness curve's reference values), or moves when animated.

struct LightCommand {
    uint8_t id;        // 0 run a preset, 1 set the brightness
    uint8_t argument;  // the preset, or the percent
    uint32_t color;    // 0xAARRGGBB
    bool animated;     // the light moves; otherwise it shows `shown`
    sim::light::Rgb shown;
};

constexpr uint8_t kRunPreset = 0;
constexpr uint8_t kSetBrightness = 1;
constexpr uint8_t kOff = 0, kStatic = 1, kFade = 2, kRainbow = 3, kBlink = 4;

// Channel values 255, 128, 16 and 0 at 100, 50, 25 and 10 percent, as the curve gives them.
const LightCommand kLightCommands[] = {
    {kRunPreset, kStatic, 0xFFFF8010, false, {255, 128, 16}},
    {kSetBrightness, 50, 0, false, {60, 30, 4}},
    {kRunPreset, kBlink, 0xFF1080FF, false, {4, 30, 60}},  // its first half-second lit
    {kRunPreset, kFade, 0xFFFFFFFF, true, {}},
    {kSetBrightness, 100, 0, true, {}},
    {kRunPreset, kRainbow, 0, true, {}},
    {kRunPreset, kOff, 0, false, {0, 0, 0}},
    {kSetBrightness, 25, 0, false, {0, 0, 0}},  // stored while off
    {kRunPreset, kStatic, 0xFFFF00FF, false, {14, 0, 14}},
    {kSetBrightness, 100, 0, false, {255, 0, 255}},
    {kRunPreset, kStatic, 0xFF808080, false, {128, 128, 128}},
    {kSetBrightness, 10, 0, false, {1, 1, 1}},
    {kSetBrightness, 100, 0, false, {128, 128, 128}},
};

class LightTraffic : public Traffic {
public:
    explicit LightTraffic(mp::LightInputPeer& light) : Traffic("status light (channel 3)", 1000), light_(light) {
        sim::light::watch([this](sim::light::Rgb) { ++changes_; });
    }
    ~LightTraffic() override { sim::light::watch(nullptr); }

    void step(uint64_t t) override {
        if (command_ != nullptr) {
            if (t - sent_ < 250) return;
            check(*command_);
            command_ = nullptr;
            answered();
            settled();
        }
        if (due(t, 100, 211) < 0) return;
        command_ = &kLightCommands[next_++ % std::size(kLightCommands)];
        send(*command_);
        sent_ = t;
        acted();
        owe(t, "a light command");
    }

    void last_request() override {
        light_.set_brightness(100);
        const LightCommand last{kRunPreset, kStatic, 0xFF10FF80, false, {16, 255, 128}};
        send(last);
        booted::sleep_ms(250);
        check(last);
        EXPECT_EQ(stalled(now_ms()), "") << name();
    }

    // The light off, as it was before the soak: no preset runs, so none holds its state.
    void off() {
        const LightCommand off{kRunPreset, kOff, 0, false, {0, 0, 0}};
        send(off);
        booted::sleep_ms(250);
        check(off);
        EXPECT_EQ(stalled(now_ms()), "") << name();
    }

private:
    void send(const LightCommand& command) {
        changes_at_send_ = changes_;
        if (command.id == kRunPreset) {
            light_.run_preset(command.argument, command.color);
        } else {
            light_.set_brightness(command.argument);
        }
    }
    void check(const LightCommand& command) {
        if (command.animated) {
            if (changes_ - changes_at_send_ < 2) fail("the light stood still after an animation");
        } else if (sim::light::now() != command.shown) {
            fail("the light shows " + sim::light::now().hex() + " instead of " + command.shown.hex());
        }
    }

    mp::LightInputPeer& light_;
    const LightCommand* command_ = nullptr;
    size_t next_ = 0;
    uint64_t sent_ = 0;
    uint64_t changes_ = 0;
    uint64_t changes_at_send_ = 0;
};

// ---- Input events, channel 0: a button pressed and let go, the knob turned, now and then
// the switch moved, every second on the board's pins; each event reaches the main
// processor in order, the knob's deltas adding up to the steps turned.

class InputTraffic : public Traffic {
public:
    explicit InputTraffic(mp::LightInputPeer& input)
        : Traffic("input events (channel 0)", 2000), input_(input), seen_(input.events().size()) {}

    void power_on() {
        controls_.power_on(false);
        expected_.push_back("switch kova");
    }

    void step(uint64_t t) override {
        if (const int64_t second = due(t, 200, 0); second >= 0) {
            button_ = static_cast<sim::board::Button>(second % 3);
            controls_.press(button_);
            expect(t, std::string("button ") + sim::board::button_name(button_) + " press");
            release_at_ = t + 130;
            turn_at_ = t + 260;
            if (second % 5 == 0) switch_at_ = t + 390;
        }
        if (release_at_ != 0 && t >= release_at_) {
            release_at_ = 0;
            controls_.release(button_);
            expect(t, std::string("button ") + sim::board::button_name(button_) + " release");
        }
        if (turn_at_ != 0 && t >= turn_at_) {
            turn_at_ = 0;
            static const int32_t kTurns[] = {3, -2, 7, -5, 1, -1, 12, -9};
            const int32_t steps = kTurns[turns_++ % std::size(kTurns)];
            controls_.turn(steps);
            turned_ += steps;
            acted();
            owe(t, "a knob turn");
        }
        if (switch_at_ != 0 && t >= switch_at_) {
            switch_at_ = 0;
            const uint8_t position =
                static_cast<uint8_t>((controls_.switch_position() + 2) % sim::board::kSwitchPositions);
            controls_.set_switch(position);
            expect(t, std::string("switch ") + sim::board::switch_position_name(position));
        }
        read();
    }

    void last_request() override {
        controls_.press(sim::board::Button::Ok);
        expect(now_ms(), "button ok press");
        booted::sleep_ms(100);
        controls_.release(sim::board::Button::Ok);
        expect(now_ms(), "button ok release");
        controls_.turn(4);
        turned_ += 4;
        owe(now_ms(), "a knob turn");
        expect_answered(1000);
    }

private:
    void expect(uint64_t t, const std::string& event) {
        expected_.push_back(event);
        acted();
        owe(t, event);
    }
    void read() {
        const std::vector<mp::InputEvent>& events = input_.events();
        for (; seen_ < events.size(); ++seen_) {
            const mp::InputEvent& event = events[seen_];
            if (event.device == 2) {
                delta_ += event.delta();
                continue;
            }
            const std::string text = event.describe();
            if (matched_ >= expected_.size() || expected_[matched_] != text) {
                fail("unexpected event \"" + text + "\"");
                continue;
            }
            ++matched_;
            answered();
        }
        if (matched_ == expected_.size() && delta_ == turned_) settled();
    }

    mp::LightInputPeer& input_;
    sim::board::BoardControls controls_;
    sim::board::Button button_ = sim::board::Button::Ok;
    uint64_t release_at_ = 0, turn_at_ = 0, switch_at_ = 0;
    size_t turns_ = 0;
    int64_t turned_ = 0, delta_ = 0;
    std::vector<std::string> expected_;
    size_t matched_ = 0;
    size_t seen_;
};

// ---- Wi-Fi frames, channel 2, and local IPv6: every second the main processor sends a
// frame to a host on KovaHome's network, that host sends one to the device's MAC, which
// reaches the main processor, and an IPv6 host pings the device's link-local address.

class FrameTraffic : public Traffic {
public:
    explicit FrameTraffic(mp::WifiClient& wifi)
        : Traffic("Wi-Fi frames (channel 2) and local IPv6", 2000),
          wifi_(wifi),
          station_(sim::nwp::model().station_mac()),
          ipv6_host_(kHome, kIpv6HostMac),
          device_seen_(wifi.frames().size()) {
        lan_host_ = sim::nwp::air().attach_host(kHome, kLanHostMac, [this](const Frame& frame) {
            if (ethertype_of(frame) == kToHostType) host_received_.push_back(frame);
        });
    }
    ~FrameTraffic() override { sim::nwp::air().detach_host(lan_host_); }

    void step(uint64_t t) override {
        if (const int64_t second = due(t, 300, 331); second >= 0) exchange(t, static_cast<uint32_t>(second));
        read();
    }

    void last_request() override {
        exchange(now_ms(), 0xFFFF);
        expect_answered(1000);
    }

private:
    void exchange(uint64_t t, uint32_t sequence) {
        // Sizes from the smallest frame to one that takes two link frames to the main
        // processor; the main processor's own fit one link frame.
        static const size_t kToDevice[] = {60, 1514, 333, 1019 - 1, 1200, 90};
        static const size_t kToHost[] = {64, 1000, 60, 512, 1019, 250};
        const Frame to_host = ethernet(kLanHostMac, station_, kToHostType, sequence, kToHost[sequence % 6]);
        const Frame to_device = ethernet(station_, kLanHostMac, kToDeviceType, sequence, kToDevice[sequence % 6]);
        wifi_.send_frame(to_host);
        sim::nwp::air().host_send(lan_host_, to_device);
        ipv6_host_.send_echo_request(sim::nwp::link_local_address(station_), 0x50AC, static_cast<uint16_t>(sequence),
                                     {static_cast<uint8_t>(sequence), 0xEC});
        expected_to_host_.push_back(to_host);
        expected_to_device_.push_back(to_device);
        expected_echo_.push_back(static_cast<uint16_t>(sequence));
        acted();
        owe(t, "frames of second " + std::to_string(sequence));
    }

    void read() {
        for (; host_seen_ < host_received_.size(); ++host_seen_) {
            if (host_matched_ >= expected_to_host_.size() ||
                host_received_[host_seen_] != expected_to_host_[host_matched_]) {
                fail("the LAN host got a frame the main processor did not send");
                continue;
            }
            ++host_matched_;
            answered();
        }
        const auto& frames = wifi_.frames();
        for (; device_seen_ < frames.size(); ++device_seen_) {
            if (ethertype_of(frames[device_seen_]) != kToDeviceType) continue;
            if (device_matched_ >= expected_to_device_.size() ||
                frames[device_seen_] != expected_to_device_[device_matched_]) {
                fail("the main processor got a frame the LAN host did not send");
                continue;
            }
            ++device_matched_;
            answered();
        }
        const auto& echoes = ipv6_host_.echo_replies();
        for (; echo_seen_ < echoes.size(); ++echo_seen_) {
            const sim::nwp::EchoReply& reply = echoes[echo_seen_];
            if (echo_matched_ >= expected_echo_.size() || reply.sequence != expected_echo_[echo_matched_] ||
                reply.identifier != 0x50AC) {
                fail("an echo reply that answers no ping");
                continue;
            }
            ++echo_matched_;
            answered();
        }
        if (host_matched_ == expected_to_host_.size() && device_matched_ == expected_to_device_.size() &&
            echo_matched_ == expected_echo_.size()) {
            settled();
        }
    }

    mp::WifiClient& wifi_;
    Mac station_;
    sim::nwp::Ipv6Host ipv6_host_;
    size_t lan_host_ = 0;
    std::vector<Frame> host_received_;
    std::vector<Frame> expected_to_host_, expected_to_device_;
    std::vector<uint16_t> expected_echo_;
    size_t device_seen_;
    size_t host_seen_ = 0, host_matched_ = 0, device_matched_ = 0, echo_seen_ = 0, echo_matched_ = 0;
};

// ---- Wi-Fi control, channel 1: a scan every 20 s and an Init every minute, each answered
// once; the backend information pushes itself every 15 s, connected to KovaHome.

class WifiControlTraffic : public Traffic {
public:
    explicit WifiControlTraffic(mp::WifiClient& wifi)
        : Traffic("Wi-Fi control (channel 1)", 5000, 20), wifi_(wifi), seen_(wifi.replies().size()) {}

    // The pushes are counted from `now` on.
    void start(uint64_t now) { last_push_ = now; }

    void step(uint64_t t) override {
        if (const int64_t second = due(t, 400, 97); second >= 0) {
            if (second % 20 == 0) {
                ask(t, 1);
            } else if (second % 60 == 30) {
                ask(t, 0);
            }
        }
        read(t);
        if (t - last_push_ > 17'000) fail("no backend information for " + std::to_string(t - last_push_) + " ms");
    }

    void last_request() override {
        ask(now_ms(), 0);
        expect_answered(2000);
    }

private:
    void ask(uint64_t t, uint8_t type) {
        wifi_.request(type);
        asked_.push_back(type);
        acted();
        owe(t, type == 1 ? "a scan" : "an init");
    }

    void read(uint64_t t) {
        const auto& replies = wifi_.replies();
        for (; seen_ < replies.size(); ++seen_) {
            const mp::WifiReply& r = replies[seen_];
            if (r.type == 4) {
                if (r.status != 0 || r.info_state() != 1 || r.info_channel() != 6 || r.info_rssi() != -42 ||
                    r.info_bssid() != std::array<uint8_t, 6>{0x02, 0x4B, 0x41, 0x50, 0x00, 0x01}) {
                    fail("a backend information push other than KovaHome's");
                }
                last_push_ = t;
                answered();
                continue;
            }
            if (matched_ >= asked_.size() || r.type != asked_[matched_] || r.status != 0) {
                fail("an answer of type " + std::to_string(r.type) + " status " + std::to_string(r.status));
                continue;
            }
            if (r.type == 1 && r.scan_count() != 3)
                fail("a scan answer with " + std::to_string(r.scan_count()) + " networks");
            if (r.type == 0 && r.mac() != sim::nwp::model().station_mac()) fail("an init answer with another MAC");
            ++matched_;
            answered();
        }
        if (matched_ == asked_.size()) settled();
    }

    mp::WifiClient& wifi_;
    std::vector<uint8_t> asked_;
    size_t seen_;
    size_t matched_ = 0;
    uint64_t last_push_ = 0;
};

// ---- BLE, channel 5, and a phone: every second the main processor asks for the status
// and pushes the battery level (the serial services' and the events' values now and
// then); a phone connects, pairs the first time and encrypts with its bond later,
// subscribes, reads and writes once a second for a while, and disconnects.

struct Named {
    uint16_t service;
    uint16_t index;
    const char* uuid;
};

constexpr Named kSerialNumber{0, 0, "2A25"};
constexpr Named kBatteryLevel{1, 0, "2A19"};
constexpr Named kUartRx{2, 0, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E"};
constexpr Named kUartTx{2, 1, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E"};
constexpr Named kUartCnt{2, 2, "6E400004-B5A3-F393-E0A9-E50E24DCCA9E"};
constexpr Named kHm10Rx{3, 0, "0000FFE2-0000-1000-8000-00805F9B34FB"};
constexpr Named kHm10Tx{3, 1, "0000FFE1-0000-1000-8000-00805F9B34FB"};
constexpr Named kEvents{4, 0, "AF569D01-716A-452D-BE64-66E465766C29"};

class BleTraffic : public Traffic {
public:
    explicit BleTraffic(mp::BleClient& ble)
        : Traffic("BLE (channel 5) and its phone", 5000), ble_(ble), seen_(ble.frames().size()) {
        phone_.on_paired = [this](bool ok) { secured_ = ok ? 1 : -1; };
        phone_.on_encrypted = [this](bool ok) { secured_ = ok ? 1 : -1; };
        phone_.on_received = [this](const sim::nwp::Received&) { ++received_; };
    }

    void step(uint64_t t) override {
        if (const int64_t second = due(t, 500, 389); second >= 0) {
            ++status_owed_;
            ble_.get_status();
            acted();
            owe(t, "GetStatus");
            push(t, kBatteryLevel, Bytes{static_cast<uint8_t>(second % 101)});
            if (second % 2 == 0) push(t, kUartTx, text_bytes("tx " + std::to_string(second)));
            if (second % 3 == 0) push(t, kHm10Tx, text_bytes("hm10 " + std::to_string(second)));
            if (second % 4 == 0) {
                push(t, kEvents, Bytes{static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8), 0, 1});
            }
            phone_second(t, second);
        }
        phone_step(t);
        read();
    }

    bool idle() const override { return Traffic::idle() && state_ == Phone::Off; }

    // Ends the phone's connection at the end of the soak.
    void finish() {
        for (const uint64_t from = now_ms(); state_ != Phone::Off && now_ms() - from < 20'000;
             booted::sleep_ms(kStepMs)) {
            if (state_ == Phone::Active && op_ == 0) {
                phone_.start_disconnect();
                state_ = Phone::Leaving;
                phone_since_ = now_ms();
            }
            phone_step(now_ms());
            read();
        }
        EXPECT_TRUE(state_ == Phone::Off) << name();
    }
    uint64_t values_received() const { return received_; }

    void last_request() override {
        ++status_owed_;
        ble_.get_status();
        owe(now_ms(), "GetStatus");
        expect_answered(2000);
        EXPECT_EQ(last_status_, mp::kBleStatusConnectable) << name();
        // A last connection of the bonded phone, its read answered.
        ASSERT_TRUE(phone_.connect(2000)) << name() << ": " << phone_.last_failure();
        ASSERT_TRUE(phone_.encrypt()) << name();
        const sim::nwp::AttResult serial = phone_.read(handle(kSerialNumber));
        EXPECT_TRUE(serial.ok()) << name();
        EXPECT_EQ(serial.value, text_bytes("KV-SIM-000001")) << name();
        EXPECT_TRUE(phone_.disconnect()) << name();
        booted::sleep_ms(100);
        read();
        EXPECT_EQ(stalled(now_ms()), "") << name();
        // Each connection was reported to the main processor, and each disconnection.
        EXPECT_EQ(connected_reports_, connections_ + 1) << name();
        EXPECT_EQ(disconnected_reports_, connections_ + 1) << name();
    }

private:
    enum class Phone { Off, Connecting, Mtu, Securing, Discovering, Subscribing, Active, Leaving };

    void push(uint64_t t, const Named& c, const Bytes& value) {
        if (ble_.push_pending(c.service, c.index)) return;
        ble_.push(c.service, c.index, value);
        if (&c == &kBatteryLevel) {
            battery_before_ = battery_;
            battery_ = value;
        }
        acted();
        owe(t, "a push");
    }

    uint16_t handle(const Named& c) const {
        const sim::nwp::GattCharacteristic* found = db_ ? db_->characteristic(sim::nwp::Uuid::parse(c.uuid)) : nullptr;
        return found == nullptr ? 0 : found->value_handle;
    }
    uint16_t cccd(const Named& c) const {
        const sim::nwp::GattCharacteristic* found = db_ ? db_->characteristic(sim::nwp::Uuid::parse(c.uuid)) : nullptr;
        return found == nullptr ? 0 : found->cccd_handle;
    }

    // One step of the phone's life a second.
    void phone_second(uint64_t t, int64_t second) {
        if (state_ == Phone::Off && t >= next_connect_) {
            phone_.start_connect(2000);
            state_ = Phone::Connecting;
            phone_since_ = t;
            acted();
            return;
        }
        if (state_ != Phone::Active || op_ != 0) return;
        if (t >= leave_at_) {
            // Every third connection ends with a write still on its way to the main
            // processor.
            if (connections_ % 3 == 0) {
                (void)phone_.start_write(handle(kHm10Rx), text_bytes("left " + std::to_string(second)));
            }
            phone_.start_disconnect();
            state_ = Phone::Leaving;
            phone_since_ = t;
            acted();
            return;
        }
        switch (second % 5) {
            case 0:
                op_ = phone_.start_read(handle(kBatteryLevel));
                op_what_ = "a read of the battery level";
                break;
            case 1:
                written_ = text_bytes("soak " + std::to_string(second));
                op_ = phone_.start_write(handle(kUartRx), written_);
                written_to_ = &kUartRx;
                op_what_ = "a write of Uart Rx";
                break;
            case 2:
                written_ = {static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8), 0, 0};
                op_ = phone_.start_write(handle(kUartCnt), written_);
                written_to_ = &kUartCnt;
                op_what_ = "a write of Uart Cnt";
                break;
            case 3:
                written_ = text_bytes("hm10 rx " + std::to_string(second));
                op_ = phone_.start_write(handle(kHm10Rx), written_);
                written_to_ = &kHm10Rx;
                op_what_ = "a write of HM10 Rx";
                break;
            default:
                op_ = phone_.start_read(handle(kSerialNumber));
                op_what_ = "a read of the serial number";
                break;
        }
        op_since_ = t;
        acted();
    }

    void phone_step(uint64_t t) {
        if (state_ != Phone::Off && state_ != Phone::Active && t - phone_since_ > 10'000) {
            fail("the phone stuck in step " + std::to_string(static_cast<int>(state_)));
        }
        switch (state_) {
            case Phone::Off:
            case Phone::Leaving:
                if (state_ == Phone::Leaving && !phone_.connected()) {
                    state_ = Phone::Off;
                    next_connect_ = t + 2000;
                    phone_.clear_results();
                }
                return;
            case Phone::Connecting:
                if (!phone_.connected()) {
                    if (!phone_.connecting()) fail("the phone could not connect: " + phone_.last_failure());
                    return;
                }
                ++connections_;
                mtu_op_ = phone_.start_mtu_exchange(247);
                state_ = Phone::Mtu;
                return;
            case Phone::Mtu:
                if (!phone_.result(mtu_op_).done) return;
                secured_ = 0;
                if (phone_.bond()) {
                    phone_.start_encryption();
                } else {
                    phone_.start_pairing();
                }
                state_ = Phone::Securing;
                return;
            case Phone::Securing:
                if (secured_ == 0) return;
                if (secured_ < 0) {
                    fail("the phone could not pair or encrypt");
                    return;
                }
                if (db_) {
                    subscribe();
                    return;
                }
                state_ = Phone::Discovering;
                phone_.start_discover([this](const std::optional<sim::nwp::GattDatabase>& db) {
                    db_ = db;
                    if (!db) fail("the phone could not read the attribute table");
                });
                return;
            case Phone::Discovering:
                if (db_) subscribe();
                return;
            case Phone::Subscribing:
                for (const uint32_t id : subscriptions_) {
                    if (!phone_.result(id).done) return;
                    if (!phone_.result(id).ok()) fail("the phone could not subscribe");
                }
                state_ = Phone::Active;
                leave_at_ = t + 12'000;
                return;
            case Phone::Active:
                if (op_ == 0) return;
                if (const sim::nwp::AttResult& r = phone_.result(op_); r.done || r.timed_out) {
                    check_op(r);
                    op_ = 0;
                } else if (t - op_since_ > 5000) {
                    fail("nothing answered the phone's " + op_what_);
                }
                return;
        }
    }

    void subscribe() {
        subscriptions_.clear();
        subscriptions_.push_back(phone_.start_write(cccd(kBatteryLevel), {1, 0}));
        subscriptions_.push_back(phone_.start_write(cccd(kUartTx), {2, 0}));
        subscriptions_.push_back(phone_.start_write(cccd(kHm10Tx), {1, 0}));
        subscriptions_.push_back(phone_.start_write(cccd(kEvents), {2, 0}));
        state_ = Phone::Subscribing;
    }

    void check_op(const sim::nwp::AttResult& r) {
        if (!r.ok()) {
            fail("the phone's " + op_what_ + " failed with error " + std::to_string(r.error));
            return;
        }
        answered();
        if (op_what_ == "a read of the serial number" && r.value != text_bytes("KV-SIM-000001")) {
            fail("the serial number read back wrong");
        }
        // The level the main processor pushed last (or, when that push crossed the read,
        // the one before).
        if (op_what_ == "a read of the battery level" && r.value != battery_ && r.value != battery_before_) {
            fail("the battery level read back " + std::to_string(r.value.empty() ? -1 : r.value[0]));
        }
        if (written_to_ != nullptr) {
            const auto value = ble_.value(written_to_->service, written_to_->index);
            if (!value || *value != written_) fail("the main processor did not get the phone's " + op_what_);
            written_to_ = nullptr;
        }
    }

    void read() {
        const auto& frames = ble_.frames();
        for (; seen_ < frames.size(); ++seen_) {
            const mp::BleFrame& f = frames[seen_];
            if (f.is_system() && f.command == mp::kBleGetStatus && f.frame_type == mp::kBleResponse) {
                if (status_owed_ == 0 || f.result != 1 || f.data.size() != mp::kBleStateBytes) {
                    fail("a GetStatus answer nobody asked for, or a short one");
                }
                if (status_owed_ > 0) --status_owed_;
                last_status_ = f.status();
                answered();
            } else if (f.is_system() && f.command == mp::kBleSetStatus) {
                // A connection, then its end, each once: the phone's address, then none
                // (the bond stored, so advertising to it alone).
                const bool connected = f.status() == mp::kBleStatusConnected;
                if (connected == reported_connected_ || f.address().size() != (connected ? 17u : 0u) ||
                    (!connected && f.status() != mp::kBleStatusConnectable)) {
                    fail("a SetStatus " + std::to_string(f.status()) + " \"" + f.address() + "\" out of turn");
                }
                reported_connected_ = connected;
                ++(connected ? connected_reports_ : disconnected_reports_);
            }
        }
        bool pending = status_owed_ > 0;
        for (const Named* c : {&kBatteryLevel, &kUartTx, &kHm10Tx, &kEvents}) {
            pending = pending || ble_.push_pending(c->service, c->index);
        }
        if (!pending) settled();
    }

    mp::BleClient& ble_;
    sim::nwp::Phone phone_;
    Phone state_ = Phone::Off;
    std::optional<sim::nwp::GattDatabase> db_;
    uint64_t next_connect_ = 0, phone_since_ = 0, leave_at_ = 0, op_since_ = 0;
    uint32_t mtu_op_ = 0, op_ = 0;
    std::string op_what_;
    const Named* written_to_ = nullptr;
    Bytes written_;
    std::vector<uint32_t> subscriptions_;
    int secured_ = 0;
    size_t status_owed_ = 0;
    uint8_t last_status_ = 0;
    size_t seen_;
    bool reported_connected_ = false;
    uint64_t connections_ = 0, connected_reports_ = 0, disconnected_reports_ = 0, received_ = 0;
    Bytes battery_{87}, battery_before_{87};  // the level pushed last, and the one before
};

// ---- Matter, channel 8: the main processor switches the light On and Off, one a second,
// and the device reports each new state back; a commissioning window now and then, and
// the start-up mode, which is not answered.

class MatterTraffic : public Traffic {
public:
    explicit MatterTraffic(mp::MatterClient& matter)
        : Traffic("Matter (channel 8)", 3000), matter_(matter), seen_(matter.messages().size()) {}

    void step(uint64_t t) override {
        if (const int64_t second = due(t, 600, 257); second >= 0) {
            on_ = !on_;
            switch_to(t, on_);
            if (second % 120 == 60) {
                matter_.commission();
                codes_asked_ = true;
                owe(t, "a Commission");
            }
            if (second % 30 == 15) matter_.startup_mode(static_cast<uint8_t>(second / 30 % 4));
        }
        read();
    }

    void last_request() override {
        on_ = !on_;
        switch_to(now_ms(), on_);
        expect_answered(2000);
    }

private:
    void switch_to(uint64_t t, bool on) {
        matter_.switch_state(on ? 2 : 1);
        expected_.push_back(on ? 2 : 1);
        acted();
        owe(t, "a SwitchState");
    }

    void read() {
        const auto& messages = matter_.messages();
        for (; seen_ < messages.size(); ++seen_) {
            const mp::MatterMessage& m = messages[seen_];
            if (m.type == static_cast<uint8_t>(mp::MatterType::SwitchState)) {
                if (matched_ >= expected_.size() || m.value() != expected_[matched_]) {
                    fail("a SwitchState " + std::to_string(m.value()) + " nobody asked for");
                    continue;
                }
                ++matched_;
                answered();
            } else if (m.type == static_cast<uint8_t>(mp::MatterType::PairingCodes)) {
                if (!codes_asked_ || m.manual_code().size() != 13) fail("pairing codes \"" + m.manual_code() + "\"");
                codes_asked_ = false;
                answered();
            }
        }
        if (matched_ == expected_.size() && !codes_asked_) settled();
    }

    mp::MatterClient& matter_;
    bool on_ = false;
    bool codes_asked_ = false;
    std::vector<uint8_t> expected_;
    size_t seen_;
    size_t matched_ = 0;
};

// ---- TLS signing, channel 7: every other second a signature or the certificate, by the
// device key; each answered Ok, the signature valid for the message.

class TlsTraffic : public Traffic {
public:
    explicit TlsTraffic(mp::DeviceServicesPeer& services)
        : Traffic("TLS signing (channel 7)", 3000, 2), services_(services) {}

    void step(uint64_t t) override {
        if (!waiting_) {
            if (const int64_t second = due(t, 700, 149, 2); second >= 0) ask(t, static_cast<uint16_t>(second));
        }
        read();
    }

    void last_request() override {
        ask(now_ms(), 0xF00D);
        expect_answered(2000);
    }

private:
    void ask(uint64_t t, uint16_t id) {
        id_ = id;
        sign_ = !sign_;
        message_ = text_bytes("message " + std::to_string(id) + " to sign for a TLS session");
        if (sign_) {
            services_.sign(id, 1, message_);
        } else {
            services_.get_certificate(id, 1);
        }
        waiting_ = true;
        acted();
        owe(t, sign_ ? "a SignMessage" : "a GetCertificate");
    }

    void read() {
        const auto& answers = services_.tls_answers();
        for (; seen_ < answers.size(); ++seen_) {
            const mp::TlsAnswer& a = answers[seen_];
            if (!waiting_ || a.id != id_ || a.status != 0 || a.type != (sign_ ? 1 : 0)) {
                fail("a TLS answer of type " + std::to_string(a.type) + " id " + std::to_string(a.id) + " status " +
                     std::to_string(a.status));
                continue;
            }
            if (sign_ ? !mp::verify_p256_signature(device_key(), message_, a.signature())
                      : a.certificate() != device_certificate()) {
                fail(sign_ ? "a signature that does not verify" : "another certificate");
            }
            waiting_ = false;
            answered();
            settled();
        }
    }

    mp::DeviceServicesPeer& services_;
    bool sign_ = false;
    bool waiting_ = false;
    uint16_t id_ = 0;
    Bytes message_;
    size_t seen_ = 0;
};

// ---- Key backup, channel 6: every ten seconds an NwpInit, every minute a whole Read of
// the key storage area, the same bytes each time.

class BackupTraffic : public Traffic {
public:
    BackupTraffic(mp::DeviceServicesPeer& services, Bytes image)
        : Traffic("key backup (channel 6)", 3000, 10), services_(services), image_(std::move(image)) {}

    void step(uint64_t t) override {
        if (const int64_t second = expected_ == 0 ? due(t, 800, 61, 10) : -1; second >= 0) ask(t, second % 60 == 50);
        read();
    }

    void last_request() override {
        ask(now_ms(), true);
        expect_answered(3000);
    }

private:
    void ask(uint64_t t, bool whole_area) {
        from_ = services_.backup_messages().size();
        services_.backup_command(whole_area ? mp::kBackupRead : mp::kBackupNwpInit);
        expected_ = whole_area ? 1 + mp::kKeyBackupRegionBytes / mp::kKeyBackupDataBytes : 1;
        acted();
        owe(t, whole_area ? "a Read" : "an NwpInit");
    }

    void read() {
        if (expected_ == 0) return;
        const auto& messages = services_.backup_messages();
        if (messages.size() - from_ < expected_) return;
        if (messages[from_].cmd != mp::kBackupAsk)
            fail("the backup's acknowledgement was " + std::to_string(messages[from_].cmd));
        if (expected_ > 1) {
            Bytes image;
            for (size_t i = 1; i < expected_; ++i) {
                const mp::BackupMessage& m = messages[from_ + i];
                if (m.cmd != mp::kBackupRead || m.data_size != mp::kKeyBackupDataBytes)
                    fail("a backup packet out of shape");
                image.insert(image.end(), m.data.begin(), m.data.end());
            }
            if (image != image_) fail("the key storage area read back other bytes");
        }
        if (messages.size() - from_ > expected_) fail("more backup messages than asked for");
        expected_ = 0;
        answered();
        settled();
    }

    mp::DeviceServicesPeer& services_;
    Bytes image_;
    size_t from_ = 0;
    size_t expected_ = 0;
};

// ---- The device brought up as the main processor brings it up.

void bring_up(booted::Device& d) {
    ASSERT_TRUE(booted::wait_log("[I][Brimble] Startup complete", 10000));
    ASSERT_TRUE(booted::shell_open());
    // The factory puts the device key and certificate in.
    const std::string key = booted::shell_command("crypto write 0 8 11 0 32 " + hex(device_key()));
    ASSERT_NE(key.find("Key 0:8:11 write SUCCESS\r\nRET: 0\r\n"), std::string::npos) << key;
    const std::string cert = booted::shell_command("crypto write 0 12 11 0 96 " + hex(device_certificate()));
    ASSERT_NE(cert.find("Key 0:12:11 write SUCCESS\r\nRET: 0\r\n"), std::string::npos) << cert;

    ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
    d.wifi.init();
    ASSERT_TRUE(d.wifi.wait_reply(5000, [](const mp::WifiReply& r) { return r.type == 0; }).has_value());
    d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
    const auto connected = d.wifi.wait_reply(30000, [](const mp::WifiReply& r) { return r.type == 2; });
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->status, 0);

    ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
    d.ble.init();
    ASSERT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
    d.ble.init_service(0, {{0, text_bytes("KV-SIM-000001")}, {1, text_bytes("R27")}, {2, text_bytes("1.0.0")}});
    d.ble.init_service(1, {{0, {87}}, {1, {0x01, 0x00, 0x00}}});
    d.ble.init_service(2, {{1, text_bytes("hello from the main processor")}, {2, {0, 0, 0, 0}}});
    d.ble.init_service(3, {{0, text_bytes("-")}, {1, text_bytes("hello")}});
    d.ble.init_service(4, {{0, {0, 0, 0, 0}}});
    for (uint16_t index = 0; index < mp::kBleServiceCount; ++index) {
        ASSERT_TRUE(d.ble.wait_service(index, 5000).has_value()) << "service " << index;
    }
    d.ble.enable();
    const auto enabled = d.ble.wait_reply(mp::kBleEnable, 5000);
    ASSERT_TRUE(enabled.has_value());
    ASSERT_EQ(enabled->data, Bytes{mp::kBleStatusAdvertising});

    ASSERT_TRUE(d.matter.wait_type(mp::MatterType::BackendReady, 10000).has_value());
    ASSERT_TRUE(d.services.wait(
        10000, [&] { return !d.services.chip_properties().empty() && d.services.chip_properties().back().is_last; }));
    EXPECT_EQ(d.services.chip_properties().size(), 26u);
}

// Ends the remote shell's connection and opens a new one.
void reopen_shell(booted::Device& d) {
    const size_t ended = d.shell.disconnects();
    d.shell.disconnect();
    ASSERT_TRUE(d.shell.wait_disconnects(ended + 1, 2000));
    ASSERT_TRUE(booted::shell_open());
    booted::sleep_ms(2000);
}

TEST(Soak, EveryChannelAtOnceForLongLeavesTheDeviceAsItWas) {
    booted::Options options;
    options.sim_time_limit_ms = kSoakMs + 10ull * 60 * 1000;
    booted::expect_healthy(booted::run(
        [](booted::Device& d) {
            ASSERT_NO_FATAL_FAILURE(bring_up(d));
            const std::optional<Bytes> image = d.services.backup_region();
            ASSERT_TRUE(image.has_value());

            ShellTraffic shell(d.shell);
            LightTraffic light(d.light_input);
            InputTraffic input(d.light_input);
            FrameTraffic frames(d.wifi);
            WifiControlTraffic control(d.wifi);
            BleTraffic ble(d.ble);
            MatterTraffic matter(d.matter);
            TlsTraffic tls(d.services);
            BackupTraffic backup(d.services, *image);
            Traffic* const all[] = {&shell, &light, &input, &frames, &control, &ble, &matter, &tls, &backup};
            input.power_on();
            booted::sleep_ms(1000);

            // The baseline: the device up, a fresh remote shell open (its history empty).
            ASSERT_NO_FATAL_FAILURE(reopen_shell(d));
            const size_t baseline = booted::free_heap();

            const uint64_t start = now_ms();
            control.start(start);
            for (uint64_t now = start; now - start < kSoakMs; now = now_ms()) {
                for (Traffic* traffic : all) traffic->step(now);
                for (Traffic* traffic : all) {
                    ASSERT_EQ(traffic->stalled(now), "")
                        << traffic->name() << " stopped " << now - start << " ms into the soak, after "
                        << traffic->actions() << " actions and " << traffic->answers() << " answers";
                }
                booted::sleep_ms(kStepMs);
            }

            // What was asked is answered, the phone leaves, the device settles.
            for (Traffic* traffic : all) traffic->stop();
            ble.finish();
            const uint64_t end = now_ms();
            for (bool idle = false; !idle && now_ms() - end < 10'000; booted::sleep_ms(kStepMs)) {
                idle = true;
                for (Traffic* traffic : all) {
                    traffic->step(now_ms());
                    idle = idle && traffic->idle();
                }
            }
            for (const Traffic* traffic : all) {
                EXPECT_TRUE(traffic->idle()) << traffic->name() << " still owes an answer";
                EXPECT_EQ(traffic->stalled(now_ms()), "") << traffic->name();
                EXPECT_GE(traffic->actions(), kSoakMs / 1000 / traffic->period_s()) << traffic->name();
            }
            EXPECT_GT(ble.values_received(), 0u) << "the phone never heard a pushed value";
            light.off();
            booted::sleep_ms(20'000);

            // Exactly the baseline: nothing the traffic did is kept, once the light is off
            // and the remote shell is a fresh one again.
            ASSERT_NO_FATAL_FAILURE(reopen_shell(d));
            EXPECT_EQ(booted::free_heap(), baseline);

            // Every channel answers once more (channel 9, chip information, speaks once a
            // boot: its list came whole at the start).
            for (Traffic* traffic : all) traffic->last_request();
            // None of the traffic asks for an error line, and nothing stopped.
            for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
        },
        options));
}

}  // namespace
