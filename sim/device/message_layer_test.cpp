// The message layer on the booted device's operational port, as a host on the access
// point's network sees it: a reliable message nothing handles is acknowledged (and again
// when it comes twice), malformed datagrams and unknown sessions are dropped with a log
// line, and a secure session (its keys given on the Matter thread, as session
// establishment will) answers in AES-CCM that the host reads with the stand-in's own
// codecs; the device stays healthy.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "matter/app/server.h"
#include "matter/transport/session.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"

namespace {

using sim::mainproc::MatterType;
using sim::mainproc::WifiReply;
using sim::nwp::Mac;
using Bytes = std::vector<uint8_t>;

constexpr size_t kHome = 0;
constexpr uint8_t kWpa2 = 2;
constexpr Mac kHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x42};
constexpr uint16_t kHostPort = 40540;

bool wait_until(uint32_t timeout_ms, const std::function<bool()>& done) {
    for (uint32_t waited = 0; !done(); ++waited) {
        if (waited >= timeout_ms) return false;
        booted::sleep_ms(1);
    }
    return true;
}

using sim::nwp::address_text;

using matter_testing::cat;
using matter_testing::le;

// A line of the message layer's ending with `text`.
bool layer_logged(const std::string& text) {
    for (const std::string& line : booted::log_starting("[I][Matter] \b[EM] ")) {
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

// What the host got from the device's operational port.
std::vector<Bytes> from_device(const sim::nwp::Ipv6Host& host) {
    std::vector<Bytes> found;
    for (const sim::nwp::UdpDatagram& d : host.datagrams()) {
        if (d.source_port == 5540 && d.destination_port == kHostPort) found.push_back(d.payload);
    }
    return found;
}

TEST(MessageLayerOnTheDevice, AHostsMessagesAreAcknowledgedDroppedOrAnsweredInItsSecureSession) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.matter.wait_type(MatterType::BackendReady, 10000).has_value());
        sim::nwp::Ipv6Host host(kHome, kHostMac);
        d.wifi.init();
        ASSERT_TRUE(d.wifi.wait_reply(5000, [](const WifiReply& r) { return r.type == 0; }).has_value());
        d.wifi.connect("KovaHome", "kovalume-demo", kWpa2);
        const auto reply = d.wifi.wait_reply(30000, [](const WifiReply& r) { return r.type == 2; });
        ASSERT_TRUE(reply && reply->status == 0);
        ASSERT_TRUE(booted::wait_log("[I][Matter] \b[IN] Operational port 5540 bound on WL0", 5000));
        const sim::nwp::Ipv6Address device = sim::nwp::link_local_address(sim::nwp::model().station_mac());

        // Unsecured, from an initiator (ephemeral id 0x0102030405060708), reliable, for a
        // protocol nothing handles: acknowledged standalone to that id.
        const Bytes request = cat({{0x04, 0x00, 0x00, 0x00}, le(0x2000, 4), le(0x0102030405060708ull, 8),
                                   {0x15, 0x01}, le(0x0777, 2), {0xF1, 0xFF, 0x01, 0x00}});
        host.send_udp(device, kHostPort, 5540, request);
        ASSERT_TRUE(wait_until(1000, [&] { return from_device(host).size() == 1; }));
        Bytes ack = from_device(host)[0];
        ASSERT_EQ(ack.size(), 26u);
        const Bytes counter(ack.begin() + 4, ack.begin() + 8);
        EXPECT_EQ(ack, cat({{0x01, 0x00, 0x00, 0x00}, counter, le(0x0102030405060708ull, 8), {0x02, 0x10}, le(0x0777, 2),
                            {0x00, 0x00}, le(0x2000, 4)}));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[EM] Message 8192 (protocol 0x0001 opcode 0x01 exchange 1911) dropped: "
                                    "no exchange takes it"));
        // Twice: a duplicate, acknowledged again.
        host.send_udp(device, kHostPort, 5540, request);
        ASSERT_TRUE(wait_until(1000, [&] { return from_device(host).size() == 2; }));
        EXPECT_TRUE(layer_logged("Unsecured message 8192 from [" + address_text(host.address()) + "]:40540 dropped: duplicate"));

        // Malformed and an unknown session: dropped with a line, nothing sent.
        host.send_udp(device, kHostPort, 5540, {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        host.send_udp(device, kHostPort, 5540, cat({{0x00, 0x44, 0x44, 0x00}, le(1, 4), Bytes(20, 0xEE)}));
        ASSERT_TRUE(wait_until(1000, [&] { return layer_logged("]:40540 dropped: unknown session 17476"); }));
        EXPECT_TRUE(layer_logged("Message from [" + address_text(host.address()) + "]:40540 dropped: malformed message header"));
        EXPECT_EQ(from_device(host).size(), 2u);

        // A secure session the device is given on its Matter thread; the host encrypts a
        // reliable message on it and reads the device's acknowledgement.
        chip::Transport::SecureSessionParams params;
        params.role = chip::Transport::SessionRole::kResponder;
        params.peer_session_id = 0x5151;
        memset(params.i2r_key, 0x3C, sizeof params.i2r_key);
        memset(params.r2i_key, 0xC3, sizeof params.r2i_key);
        matter_testing::RunOnStackThread([&] {
            chip::Messaging::ExchangeManager& layer = chip::Server::GetInstance().GetExchangeManager();
            ASSERT_EQ(layer.GetSessions().AllocateSessionId(params.local_session_id), CHIP_NO_ERROR);
            chip::Transport::SecureSession* session = nullptr;
            ASSERT_EQ(layer.EstablishSecureSession(params, session), CHIP_NO_ERROR);
        });
        chip::Transport::SecureSessionParams mine = params;
        mine.role = chip::Transport::SessionRole::kInitiator;
        mine.local_session_id = params.peer_session_id;
        mine.peer_session_id = params.local_session_id;
        chip::Transport::SecureSession host_session;
        ASSERT_EQ(host_session.Init(mine), CHIP_NO_ERROR);
        chip::PacketHeader header;
        header.session_id = params.local_session_id;
        header.message_counter = 0x77;
        uint8_t message[64];
        size_t length = 0;
        ASSERT_EQ(header.Encode(chip::MutableByteSpan(message, sizeof message), length), CHIP_NO_ERROR);
        const size_t header_length = length;
        const Bytes plain = {0x15, 0x01, 0x22, 0x00, 0xF1, 0xFF, 0x01, 0x00};
        memcpy(message + length, plain.data(), plain.size());
        length += plain.size();
        ASSERT_EQ(host_session.Encrypt(header, message, header_length, length, sizeof message), CHIP_NO_ERROR);
        host.send_udp(device, kHostPort, 5540, Bytes(message, message + length));
        ASSERT_TRUE(wait_until(1000, [&] { return from_device(host).size() == 3; }));
        Bytes secured = from_device(host)[2];
        chip::PacketHeader answer;
        size_t answer_length = 0;
        ASSERT_EQ(answer.Decode(chip::ByteSpan(secured.data(), secured.size()), answer_length), CHIP_NO_ERROR);
        EXPECT_EQ(answer.session_id, 0x5151u);
        chip::MutableByteSpan payload;
        ASSERT_EQ(host_session.Decrypt(answer, secured.data(), answer_length, secured.size(), payload), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(payload.begin(), payload.end()), cat({{0x02, 0x10, 0x22, 0x00, 0x00, 0x00}, le(0x77, 4)}));
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

}  // namespace
