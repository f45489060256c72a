#include "matter_testing/air_commissioner.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <utility>

#include "core/kernel.h"
#include "cpu/cpu.h"
#include "matter/core/logging.h"
#include "matter/messaging/exchange.h"
#include "matter/system/layer.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"

namespace matter_testing {

using namespace chip;

namespace {

uint64_t ms_to_cycles(uint64_t ms) { return ms * 1000 * sim::kCyclesPerUs; }

// Timers as events of the simulated CPU.
class EventLayer final : public System::Layer {
public:
    ~EventLayer() override { Shutdown(); }
    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    void Shutdown() override {
        for (auto& timer : mTimers) sim::cpu::event_cancel(timer.second.event);
        mTimers.clear();
        for (auto& work : mWork) sim::cpu::event_cancel(work.second);
        mWork.clear();
    }
    bool IsInitialized() const override { return true; }
    CHIP_ERROR StartTimer(System::Clock::Timeout delay, System::TimerCompleteCallback callback, void* state) override {
        CancelTimer(callback, state);
        const Key key{reinterpret_cast<void*>(callback), state};
        const uint64_t due = sim::cpu::cycles() + ms_to_cycles(delay.count());
        const uint64_t event = sim::cpu::event_at(due, [this, key, callback, state] {
            mTimers.erase(key);
            mOnEvent([this, callback, state] { callback(this, state); });
        });
        mTimers[key] = Timer{event, due};
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR ExtendTimerTo(System::Clock::Timeout delay, System::TimerCompleteCallback callback, void* state) override {
        if (GetRemainingTime(callback, state) >= delay) return CHIP_NO_ERROR;
        return StartTimer(delay, callback, state);
    }
    bool IsTimerActive(System::TimerCompleteCallback callback, void* state) override {
        return mTimers.count(Key{reinterpret_cast<void*>(callback), state}) != 0;
    }
    System::Clock::Timeout GetRemainingTime(System::TimerCompleteCallback callback, void* state) override {
        const auto found = mTimers.find(Key{reinterpret_cast<void*>(callback), state});
        if (found == mTimers.end() || found->second.due <= sim::cpu::cycles()) return System::Clock::Timeout(0);
        return System::Clock::Timeout(static_cast<uint32_t>((found->second.due - sim::cpu::cycles()) / ms_to_cycles(1)));
    }
    void CancelTimer(System::TimerCompleteCallback callback, void* state) override {
        const auto found = mTimers.find(Key{reinterpret_cast<void*>(callback), state});
        if (found == mTimers.end()) return;
        sim::cpu::event_cancel(found->second.event);
        mTimers.erase(found);
    }
    CHIP_ERROR ScheduleWork(System::TimerCompleteCallback callback, void* state) override {
        const uint64_t id = ++mNextWork;
        mWork[id] = sim::cpu::event_at(sim::cpu::cycles(), [this, id, callback, state] {
            mWork.erase(id);
            mOnEvent([this, callback, state] { callback(this, state); });
        });
        return CHIP_NO_ERROR;
    }

    // Runs each timer's callback (the commissioner wraps it with its log sink).
    std::function<void(const std::function<void()>&)> mOnEvent;

private:
    using Key = std::pair<void*, void*>;
    struct Timer {
        uint64_t event;
        uint64_t due;
    };
    std::map<Key, Timer> mTimers;
    std::map<uint64_t, uint64_t> mWork;  // scheduled work still due: its event
    uint64_t mNextWork = 0;
};

// Simulated time.
class EventClock final : public System::Clock::ClockBase {
public:
    System::Clock::Microseconds64 GetMonotonicMicroseconds64() override {
        return System::Clock::Microseconds64(sim::cpu::now_us());
    }
    System::Clock::Milliseconds64 GetMonotonicMilliseconds64() override {
        return System::Clock::Milliseconds64(sim::cpu::now_us() / 1000);
    }
    CHIP_ERROR GetClock_RealTime(System::Clock::Microseconds64&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetClock_RealTimeMS(System::Clock::Milliseconds64&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetClock_RealTime(System::Clock::Microseconds64) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

// The commissioner whose stack code runs now: its lines go to it.
std::vector<std::string>* g_lines = nullptr;

void keep_line(const char* module, uint8_t category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
void keep_line(const char* module, uint8_t category, const char* format, va_list args) {
    if (g_lines == nullptr) return;
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    static const char kCategories[] = "-EPDA";
    const char letter = category < sizeof kCategories - 1 ? kCategories[category] : '?';
    g_lines->push_back(std::string(1, letter) + " " + module + " " + text);
}

}  // namespace

struct AirCommissioner::Impl : Messaging::MessageTransport, Pase::InitiatorClient::Callback {
    sim::nwp::Ipv6Host host;
    EventLayer layer;
    EventClock clock;
    Messaging::ExchangeManager manager;
    Pase::InitiatorClient client;
    bool started = false;
    const Transport::SecureSession* session = nullptr;
    std::function<void(const Outcome&)> done;
    std::vector<std::string> lines;
    // Events still due when it goes find it gone: each commissioner has a serial of its
    // own among those alive.
    static std::set<uint64_t>& Alive() {
        static std::set<uint64_t> alive;
        return alive;
    }
    static uint64_t NextSerial() {
        static uint64_t next = 0;
        return ++next;
    }
    const uint64_t serial = NextSerial();

    // `body` in an event of its own, now.
    void Later(std::function<void()> body) {
        (void)sim::cpu::event_at(sim::cpu::cycles(), [serial = serial, body = std::move(body)] {
            if (Alive().count(serial) != 0) body();
        });
    }

    Impl(size_t access_point, const sim::nwp::Mac& mac) : host(access_point, mac) {
        Alive().insert(serial);
        layer.mOnEvent = [this](const std::function<void()>& body) { Run(body); };
        host.on_udp = [this](const sim::nwp::UdpDatagram& d) {
            if (d.source_port != 5540 || d.destination_port != kPort) return;
            // Handled in an event of its own, whatever context the air delivered it in.
            std::vector<uint8_t> payload = d.payload;
            Later([this, payload] { Run([&] { manager.OnMessageReceived(payload.data(), payload.size(), Device()); }); });
        };
        // The message layer starts now, before any event of this commissioner exists:
        // starting draws random bytes, which lets the next due event run, and an event of
        // its own run then would find the layer half started and start it again.
        Run([] {});
    }

    // The stack's code of this node, with its log lines kept apart.
    void Run(const std::function<void()>& body) {
        std::vector<std::string>* const outer_lines = g_lines;
        g_lines = &lines;
        const Logging::LogSink outer = Logging::SetLogSink(keep_line);
        if (!started) {
            started = manager.Init(&layer, this, &clock) == CHIP_NO_ERROR;
            if (!started) lines.push_back("E EM the message layer did not start");
        }
        if (started) body();
        (void)Logging::SetLogSink(outer);
        g_lines = outer_lines;
    }

    static Inet::PeerAddress Device() {
        const sim::nwp::Ipv6Address address = sim::nwp::link_local_address(sim::nwp::model().station_mac());
        uint8_t raw[16];
        memcpy(raw, address.data(), sizeof raw);
        Inet::PeerAddress peer;
        peer.address = Inet::IPAddress::FromIPv6Bytes(raw);
        peer.port = 5540;
        return peer;
    }

    CHIP_ERROR SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) override {
        host.send_udp(sim::nwp::link_local_address(sim::nwp::model().station_mac()), kPort, 5540,
                      std::vector<uint8_t>(data, data + size));
        return CHIP_NO_ERROR;
    }

    void OnPaseComplete(CHIP_ERROR result, Transport::SecureSession* established, Pase::Failure failure) override {
        if (established != nullptr) session = established;
        Outcome outcome;
        outcome.ended = true;
        outcome.result = result;
        outcome.failure = failure;
        if (done) {
            auto callback = std::move(done);
            done = nullptr;
            callback(outcome);
        }
    }
};

AirCommissioner::AirCommissioner(size_t access_point, const sim::nwp::Mac& mac) : mImpl(new Impl(access_point, mac)) {}

AirCommissioner::~AirCommissioner() {
    mImpl->Run([this] { mImpl->manager.Shutdown(); });
    Impl::Alive().erase(mImpl->serial);
    delete mImpl;
}

void AirCommissioner::StartPase(uint32_t passcode, std::function<void(const Outcome&)> done) {
    Impl* impl = mImpl;
    impl->Later([impl, passcode, done = std::move(done)]() mutable {
        impl->Run([&] {
            if (impl->client.IsRunning()) {
                if (done) done(Outcome{true, CHIP_ERROR_INCORRECT_STATE, Pase::Failure::kNone});
                return;
            }
            impl->done = std::move(done);
            const CHIP_ERROR err =
                impl->client.Start(impl->manager, Impl::Device(), ReliableMessageProtocolConfig(), passcode, *impl);
            if (err != CHIP_NO_ERROR) impl->OnPaseComplete(err, nullptr, Pase::Failure::kNone);
        });
    });
}

AirCommissioner::Outcome AirCommissioner::EstablishPase(uint32_t passcode, uint32_t timeout_ms) {
    auto* outcome = new Outcome();
    bool* abandoned = new bool(false);
    StartPase(passcode, [outcome, abandoned](const Outcome& o) {
        if (*abandoned) {
            delete outcome;
            delete abandoned;
            return;
        }
        *outcome = o;
    });
    for (uint32_t waited = 0; !outcome->ended && waited < timeout_ms; ++waited) vexo_delay_ms(1);
    Outcome result = *outcome;
    if (result.ended) {
        delete outcome;
        delete abandoned;
    } else {
        *abandoned = true;  // the callback frees them when the attempt ends
    }
    return result;
}

CHIP_ERROR AirCommissioner::RunPase(uint32_t passcode, uint32_t timeout_ms) {
    const Outcome outcome = EstablishPase(passcode, timeout_ms);
    return outcome.ended ? outcome.result : CHIP_ERROR_TIMEOUT;
}

void AirCommissioner::EndSession(std::function<void()> ended) {
    Impl* impl = mImpl;
    impl->Later([impl, ended = std::move(ended)] {
        impl->Run([impl] {
            if (impl->session != nullptr) {
                impl->manager.ExpireSession(const_cast<Transport::SecureSession*>(impl->session));
            }
            impl->session = nullptr;
        });
        if (ended) ended();
    });
}

void AirCommissioner::ReleasePase() {
    bool done = false;
    EndSession([&done] { done = true; });
    while (!done) vexo_delay_ms(1);
}

bool AirCommissioner::IsRunning() const { return mImpl->client.IsRunning(); }

const Transport::SecureSession* AirCommissioner::Session() const { return mImpl->session; }

const std::vector<std::string>& AirCommissioner::LogLines() const { return mImpl->lines; }

}  // namespace matter_testing
