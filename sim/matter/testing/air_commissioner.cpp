/*
 * Runs a Matter commissioner as a host on the simulated network, with its message layer, timers,
 * clock and PASE client held in Impl. Calls that change the stack go through Run, which directs
 * log lines into this commissioner's own list and starts the message layer on first use. Public
 * calls do not act inline: they queue a simulated-CPU event with Later, and each event first
 * checks that the commissioner's serial is still alive. Blocking calls such as EstablishPase poll
 * in 1 ms delays until a callback reports the outcome or the timeout runs out.
 */
#include "matter_testing/air_commissioner.h"

#include <stdio.h>
#include <string.h>

#include "air_commissioner_i.h"
#include "core/kernel.h"
#include "matter/core/logging.h"
#include "nwp/nwp.h"

namespace matter_testing {

using namespace chip;

namespace {

// The commissioner whose stack code runs now: its lines go to it.
std::vector<std::string>* g_lines = nullptr;

void keep_line(const char* module, uint8_t category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
// Text is cut to 255 characters. The category indexes "-EPDA", so category 1 gives 'E', the letter
// the commissioner's own error lines use, and any category of 5 or more gives '?'.
void keep_line(const char* module, uint8_t category, const char* format, va_list args) {
    // Lines logged while no commissioner is inside Run are dropped.
    if (g_lines == nullptr) return;
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    static const char kCategories[] = "-EPDA";
    const char letter = category < sizeof kCategories - 1 ? kCategories[category] : '?';
    g_lines->push_back(std::string(1, letter) + " " + module + " " + text);
}

}  // namespace

std::set<uint64_t>& AirCommissioner::Impl::Alive() {
    // A function-local static, shared by every commissioner in the process.
    static std::set<uint64_t> alive;
    return alive;
}

namespace {
uint64_t next_serial() {
    // Serials start at 1 and only grow, so a new commissioner built at a freed address is never
    // taken for the old one by its pending events.
    static uint64_t next = 0;
    return ++next;
}
}  // namespace

AirCommissioner::Impl::Impl(size_t access_point, const sim::nwp::Mac& mac) : host(access_point, mac), serial(next_serial()) {
    Alive().insert(serial);
    // Timer and work callbacks fire through mOnEvent, so they also run inside Run, with this
    // commissioner's log sink.
    layer.mOnEvent = [this](const std::function<void()>& body) { Run(body); };
    host.on_udp = [this](const sim::nwp::UdpDatagram& d) {
        // Only datagrams sent from port 5540 to this host's port are taken.
        if (d.source_port != 5540 || d.destination_port != kPort) return;
        // Handled in an event of its own, whatever context the air delivered it in.
        std::vector<uint8_t> payload = d.payload;
        // The payload is copied into the lambda because the event runs after this handler has
        // returned.
        Later([this, payload] { Run([&] { manager.OnMessageReceived(payload.data(), payload.size(), Device()); }); });
    };
    // The message layer starts now, before any event of this commissioner exists:
    // starting draws random bytes, which lets the next due event run, and an event of
    // its own run then would find the layer half started and start it again.
    Run([] {});
}

void AirCommissioner::Impl::Later(std::function<void()> body) {
    (void)sim::cpu::event_at(sim::cpu::cycles(), [serial = serial, body = std::move(body)] {
        if (Alive().count(serial) != 0) body();
    });
}

void AirCommissioner::Impl::Run(const std::function<void()>& body) {
    // The outer line target and sink are saved and restored, so a Run entered from inside another
    // Run hands control back with the outer commissioner's logging intact.
    std::vector<std::string>* const outer_lines = g_lines;
    g_lines = &lines;
    const Logging::LogSink outer = Logging::SetLogSink(keep_line);
    if (!started) {
        // Init is tried on the first Run. If it fails, `body` is skipped and the next Run tries
        // again.
        started = manager.Init(&layer, this, &clock) == CHIP_NO_ERROR;
        if (!started) lines.push_back("E EM the message layer did not start");
    }
    if (started) body();
    (void)Logging::SetLogSink(outer);
    g_lines = outer_lines;
}

Inet::PeerAddress AirCommissioner::Impl::Device() {
    // The device address is recomputed on each call from the network model's station MAC, so it
    // follows whichever station is current.
    const sim::nwp::Ipv6Address address = sim::nwp::link_local_address(sim::nwp::model().station_mac());
    uint8_t raw[16];
    memcpy(raw, address.data(), sizeof raw);
    Inet::PeerAddress peer;
    peer.address = Inet::IPAddress::FromIPv6Bytes(raw);
    peer.port = 5540;
    return peer;
}

void AirCommissioner::SendDatagram(const std::array<uint8_t, 16>& destination, const Bytes& datagram) {
    Impl* impl = mImpl;
    // The destination and datagram are copied into the event, which sends from this commissioner's
    // port to port 5540.
    impl->Later([impl, destination, datagram] { impl->host.send_udp(destination, kPort, 5540, datagram); });
}

CHIP_ERROR AirCommissioner::Impl::SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) {
    // The peer address is ignored: every message goes to the station's link-local address on port
    // 5540.
    host.send_udp(sim::nwp::link_local_address(sim::nwp::model().station_mac()), kPort, 5540,
                  std::vector<uint8_t>(data, data + size));
    return CHIP_NO_ERROR;
}

void AirCommissioner::Impl::OnPaseComplete(CHIP_ERROR result, Transport::SecureSession* established, Pase::Failure failure) {
    // A failed attempt, which passes null, leaves any earlier session in place.
    if (established != nullptr) session = established;
    Outcome outcome;
    outcome.ended = true;
    outcome.result = result;
    outcome.failure = failure;
    if (done) {
        // `done` is moved out and cleared before it is called, so each attempt's callback runs at
        // most once and may itself start a new attempt.
        auto callback = std::move(done);
        done = nullptr;
        callback(outcome);
    }
}

AirCommissioner::AirCommissioner(size_t access_point, const sim::nwp::Mac& mac) : mImpl(new Impl(access_point, mac)) {}

AirCommissioner::~AirCommissioner() {
    // Shutdown runs inside Run so its log lines are kept. The interaction client is dropped before
    // the manager it was built on shuts down.
    mImpl->Run([this] {
        mImpl->im.reset();
        mImpl->manager.Shutdown();
    });
    // The serial is erased before the delete, so events still queued for this commissioner find it
    // gone and do nothing.
    Impl::Alive().erase(mImpl->serial);
    delete mImpl;
}

void AirCommissioner::StartPase(uint32_t passcode, std::function<void(const Outcome&)> done) {
    Impl* impl = mImpl;
    impl->Later([impl, passcode, done = std::move(done)]() mutable {
        impl->Run([&] {
            // A second PASE while one is running is answered at once with INCORRECT_STATE, and the
            // running attempt's callback is left untouched.
            if (impl->client.IsRunning()) {
                if (done) done(Outcome{true, CHIP_ERROR_INCORRECT_STATE, Pase::Failure::kNone});
                return;
            }
            impl->done = std::move(done);
            const CHIP_ERROR err =
                impl->client.Start(impl->manager, Impl::Device(), ReliableMessageProtocolConfig(), passcode, *impl);
            // A failed start is reported through OnPaseComplete, so `done` receives the same
            // Outcome shape either way.
            if (err != CHIP_NO_ERROR) impl->OnPaseComplete(err, nullptr, Pase::Failure::kNone);
        });
    });
}

AirCommissioner::Outcome AirCommissioner::EstablishPase(uint32_t passcode, uint32_t timeout_ms) {
    // Both flags live on the heap because the callback can run after this call has returned on a
    // timeout.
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
    // Each step waits 1 ms of simulated time, so a timeout of 500 allows at most 500 waits.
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
    // An attempt that never ended becomes CHIP_ERROR_TIMEOUT.
    return outcome.ended ? outcome.result : CHIP_ERROR_TIMEOUT;
}

void AirCommissioner::EndSession(std::function<void()> ended) {
    Impl* impl = mImpl;
    impl->Later([impl, ended = std::move(ended)] {
        impl->Run([impl] {
            if (impl->session != nullptr) {
                // ExpireSession takes a non-const pointer, while the session is held as const.
                impl->manager.ExpireSession(const_cast<Transport::SecureSession*>(impl->session));
            }
            impl->session = nullptr;
        });
        // `ended` runs outside Run and runs even when there was no session.
        if (ended) ended();
    });
}

namespace {
// Takes nothing back: the CloseSession goes, its acknowledgement is the layer's.
struct NoAnswer final : Messaging::ExchangeDelegate {
    // Replies on this exchange are accepted and discarded.
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext*, const PayloadHeader&, ByteSpan) override { return CHIP_NO_ERROR; }
    void OnResponseTimeout(Messaging::ExchangeContext*) override {}
};
}  // namespace

void AirCommissioner::SendCloseSession(bool in_the_clear) {
    // The delegate is static so it outlives this call for as long as the exchange refers to it.
    static NoAnswer no_answer;
    Impl* impl = mImpl;
    bool sent = false;
    // `sent` is captured by reference; the wait loop below keeps it alive until the event sets it.
    impl->Later([impl, in_the_clear, &sent] {
        impl->Run([impl, in_the_clear] {
            // With `in_the_clear`, a fresh unsecured session to the device is used. Otherwise the
            // current PASE session is used, which may be null.
            Transport::Session* on = in_the_clear
                                         ? static_cast<Transport::Session*>(
                                               impl->manager.NewUnsecuredSession(Impl::Device(), ReliableMessageProtocolConfig()))
                                         : const_cast<Transport::SecureSession*>(impl->session);
            Messaging::ExchangeContext* ec = on != nullptr ? impl->manager.NewContext(on, &no_answer) : nullptr;
            if (ec == nullptr) {
                impl->lines.push_back("E SC no session to send CloseSession on");
                return;
            }
            (void)ec->SendStatusReport(Protocols::StatusReport::SecureChannel(Protocols::GeneralStatusCode::kSuccess,
                                                                              Protocols::SecureChannel::StatusCode::kCloseSession));
            // The exchange closes right after the send, and no reply is awaited.
            ec->Close();
        });
        // `sent` is set even when no session was found, so the caller's loop ends either way.
        sent = true;
    });
    while (!sent) vexo_delay_ms(1);
}

void AirCommissioner::ReleasePase() {
    bool done = false;
    // Blocks the calling task until the queued EndSession event has run.
    EndSession([&done] { done = true; });
    while (!done) vexo_delay_ms(1);
}

bool AirCommissioner::IsRunning() const { return mImpl->client.IsRunning(); }

const Transport::SecureSession* AirCommissioner::Session() const { return mImpl->session; }

// Holds the lines of every Run so far, from construction onward.
const std::vector<std::string>& AirCommissioner::LogLines() const { return mImpl->lines; }

}  // namespace matter_testing
