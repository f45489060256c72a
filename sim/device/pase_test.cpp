// PASE on the booted device: a commissioner on the access point's network establishes a
// PASE session with the server's responder on the open commissioning window (the device
// logs the session, the main processor hears "commissioning started" on channel 8), a
// wrong passcode is refused and counted, and twenty wrong ones close the window.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "matter/app/server.h"
#include "matter/platform/platform_manager.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"

namespace {

using namespace chip;
using sim::mainproc::MatterType;
using sim::mainproc::WifiReply;
using Bytes = std::vector<uint8_t>;

constexpr size_t kHome = 0;
constexpr uint8_t kWpa2 = 2;
constexpr sim::nwp::Mac kCommissionerMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x50};
constexpr uint16_t kCommissionerPort = 40541;
constexpr uint32_t kWrongPasscode = 20202020;

// The stack's lines that hold `text`.
size_t stack_lines_with(const std::string& text) {
    size_t count = 0;
    for (const std::string& line : booted::log_starting("[")) {
        count += line.find("[Matter] \b[") != std::string::npos && line.find(text) != std::string::npos;
    }
    return count;
}

bool stack_logged(const std::string& text) { return stack_lines_with(text) != 0; }

// A commissioner on KovaHome's network: a host on the air with a message layer of its own
// whose datagrams this test carries between the host and the layer.
class Commissioner : public Pase::InitiatorClient::Callback {
public:
    struct Outcome {
        int calls = 0;
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        Pase::Failure failure = Pase::Failure::kNone;
    };

    Commissioner() : mHost(kHome, kCommissionerMac) {
        matter_testing::RunOnStackThread([&] {
            mManager = new Messaging::ExchangeManager();
            EXPECT_EQ(mManager->Init(&DeviceLayer::SystemLayer(), &mTransport), CHIP_NO_ERROR);
        });
    }
    ~Commissioner() {
        matter_testing::RunOnStackThread([&] {
            mManager->Shutdown();
            delete mManager;
        });
    }

    // One PASE attempt with `passcode`, carried until it ends.
    Outcome Pase(uint32_t passcode) {
        mOutcome = Outcome();
        const sim::nwp::Ipv6Address device = sim::nwp::link_local_address(sim::nwp::model().station_mac());
        Inet::PeerAddress peer;
        uint8_t raw[16];
        memcpy(raw, device.data(), sizeof raw);
        peer.address = Inet::IPAddress::FromIPv6Bytes(raw);
        peer.port = 5540;
        matter_testing::RunOnStackThread([&] {
            EXPECT_EQ(mClient.Start(*mManager, peer, ReliableMessageProtocolConfig(), passcode, *this), CHIP_NO_ERROR);
        });
        // Until the attempt ended and neither side said anything for a while.
        uint32_t quiet = 0;
        while (quiet < 600) {
            std::deque<Bytes> outgoing;
            matter_testing::RunOnStackThread([&] { outgoing.swap(mTransport.outbox); });
            for (const Bytes& datagram : outgoing) mHost.send_udp(device, kCommissionerPort, 5540, datagram);
            std::vector<Bytes> incoming;
            for (const sim::nwp::UdpDatagram& d : mHost.datagrams()) {
                if (d.source_port == 5540 && d.destination_port == kCommissionerPort) incoming.push_back(d.payload);
            }
            for (size_t i = mSeen; i < incoming.size(); ++i) {
                matter_testing::RunOnStackThread(
                    [&] { mManager->OnMessageReceived(incoming[i].data(), incoming[i].size(), peer); });
            }
            const bool quiet_now = outgoing.empty() && incoming.size() == mSeen;
            mSeen = incoming.size();
            if (quiet_now) {
                booted::sleep_ms(50);
                quiet += 50;
            } else {
                quiet = 0;
            }
        }
        return mOutcome;
    }

    void OnPaseComplete(CHIP_ERROR result, Transport::SecureSession* session, Pase::Failure failure) override {
        (void)session;
        ++mOutcome.calls;
        mOutcome.result = result;
        mOutcome.failure = failure;
    }

private:
    struct Outbox : Messaging::MessageTransport {
        std::deque<Bytes> outbox;
        CHIP_ERROR SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) override {
            outbox.emplace_back(data, data + size);
            return CHIP_NO_ERROR;
        }
    };

    sim::nwp::Ipv6Host mHost;
    Outbox mTransport;
    Messaging::ExchangeManager* mManager = nullptr;
    Pase::InitiatorClient mClient;
    Outcome mOutcome;
    size_t mSeen = 0;
};

// The device on KovaHome with its window open.
void open_window_on_home(booted::Device& d) {
    ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
    d.wifi.init();
    ASSERT_TRUE(d.wifi.wait_reply(5000, [](const WifiReply& r) { return r.type == 0; }).has_value());
    d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
    const auto reply = d.wifi.wait_reply(30000, [](const WifiReply& r) { return r.type == 2; });
    ASSERT_TRUE(reply && reply->status == 0);
    ASSERT_TRUE(booted::wait_log("[I][Matter] \b[IN] Operational port 5540 bound on WL0", 5000));
    d.matter.commission();
    ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
    ASSERT_TRUE(booted::wait_log("[I][Matter] \b[SVR] Commissioning window open for 900 s", 1000));
}

uint8_t failed_attempts() {
    uint8_t failed = 0;
    matter_testing::RunOnStackThread(
        [&] { failed = Server::GetInstance().GetCommissioningWindowManager().GetFailedCommissioningAttempts(); });
    return failed;
}

TEST(PaseOnTheDevice, ACommissionerWithThePasscodeStartsCommissioningAndAWrongOneIsCounted) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        Commissioner commissioner;

        // A wrong passcode: refused (the device's confirmation does not verify for the
        // commissioner) and counted on the window; the main processor hears nothing.
        const Commissioner::Outcome wrong = commissioner.Pase(kWrongPasscode);
        EXPECT_EQ(wrong.calls, 1);
        EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed);
        EXPECT_EQ(failed_attempts(), 1);
        EXPECT_TRUE(stack_logged("PASE attempt failed on the commissioning window (1 of 20)"));
        EXPECT_FALSE(d.matter.commission_status().has_value());

        // The factory's passcode: a session, logged, and channel 8's CommissionStatus 1.
        const Commissioner::Outcome right = commissioner.Pase(matter_testing::kFactoryPasscode);
        EXPECT_EQ(right.calls, 1);
        EXPECT_EQ(right.result, CHIP_NO_ERROR);
        const auto status = d.matter.wait_type(MatterType::CommissionStatus, 1000);
        ASSERT_TRUE(status.has_value());
        Bytes expected(538, 0);
        expected[0] = 7;
        expected[2] = 1;
        EXPECT_EQ(status->bytes, expected);
        EXPECT_EQ(status->describe(), "commissioning started");
        EXPECT_TRUE(booted::log_has("[D][MatterSrv] PASE established"));
        EXPECT_EQ(stack_lines_with("[SC] PASE session established (local session "), 2u);  // both ends
        EXPECT_EQ(stack_lines_with(", responder)"), 1u);
        matter_testing::RunOnStackThread([] {
            Server& server = Server::GetInstance();
            EXPECT_TRUE(server.GetCommissioningWindowManager().IsPaseActive());
            EXPECT_EQ(server.GetExchangeManager().GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(server.GetPaseResponder().GetCounters().started, 2u);
        });

        // The window is in use now: a further request is refused.
        (void)commissioner.Pase(matter_testing::kFactoryPasscode);
        EXPECT_TRUE(stack_logged("PASE: request refused (the window is not open)"));
        d.matter.poll();
        size_t started = 0;
        for (const auto& m : d.matter.messages()) started += m.type == static_cast<uint8_t>(MatterType::CommissionStatus);
        EXPECT_EQ(started, 1u);
    }));
}

TEST(PaseOnTheDevice, TwentyWrongPasscodesCloseTheWindow) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        Commissioner commissioner;
        for (int attempt = 1; attempt <= 20; ++attempt) {
            const Commissioner::Outcome wrong = commissioner.Pase(kWrongPasscode);
            EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed) << "attempt " << attempt;
        }
        EXPECT_TRUE(stack_logged("PASE attempt failed on the commissioning window (20 of 20)"));
        EXPECT_TRUE(booted::log_has("[E][Matter] \b[SVR] Too many failed PASE attempts: closing the commissioning window"));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[SVR] Commissioning window closed"));
        // The right passcode comes too late: no attempt starts.
        const Commissioner::Outcome late = commissioner.Pase(matter_testing::kFactoryPasscode);
        EXPECT_EQ(late.calls, 0);
        EXPECT_TRUE(stack_logged("PASE: request refused (the window is not open)"));
        EXPECT_FALSE(d.matter.commission_status().has_value());
    }));
}

}  // namespace
