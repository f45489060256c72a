// The serial echo demonstration's worker with a phone: the connection and what it asks of
// the phone, the service as the phone discovers it, the echo of a write (every length a
// phone can write, and a record that claims more than it holds), writes elsewhere,
// disconnection and a new connection, and the requests that fail.
#include <algorithm>
#include <cstring>

#include "ble_usart_echo/ble_usart_echo_test_support.h"

namespace {

using namespace echotest;
using sim::nwp::BleOp;

// A shell with a phone connected, its MTU exchanged (247) and the transmit
// characteristic's notifications on; the handles as the phone discovered them.
struct Session {
    explicit Session(sim::nwp::PhoneConfig config = {}) : phone(config) {
        EXPECT_TRUE(phone.connect());
        peer = address_text(phone.address().data());
        connected_notes = shell.next(label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"));
        EXPECT_EQ(phone.exchange_mtu(247), 247);
        mtu_notes = shell.next(label("Buffer configuration done"));
        const auto db = phone.discover();
        EXPECT_TRUE(db.has_value());
        if (db) {
            handles = handles_of(*db);
            service = db->service(kServiceUuid) != nullptr ? *db->service(kServiceUuid) : sim::nwp::GattService{};
        }
        EXPECT_TRUE(phone.subscribe(handles.transmit_cccd, 1).ok());
        // The configuration's write is answered, not echoed.
        EXPECT_EQ(shell.next(label("Received packet type = 2")), label("Received packet type = 2"));
        phone.clear_received();
    }

    // In range before the shell starts, and still there when it ends.
    sim::nwp::Phone phone;
    Shell shell;
    std::string peer;
    std::string connected_notes;
    std::string mtu_notes;
    Handles handles;
    sim::nwp::GattService service;
};

TEST(BleUsartEchoApp, AConnectionAsksForMtuParametersDataLengthAndPhyAndThePhoneFindsTheService) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        EXPECT_EQ(s.connected_notes, connection_notes(s.peer));
        EXPECT_EQ(s.mtu_notes, label("MTU size received from remote device(" + s.peer + ") is 247") +
                                   label("Buffer configuration done for notify and set_att cmds buf mode = 1 , max "
                                         "buff count =1"));
        EXPECT_EQ(controller().buffer_mode(), 1);
        EXPECT_EQ(controller().buffer_count(), 1);
        EXPECT_EQ(controller().link_tx_octets(), 251);
        EXPECT_EQ(controller().link_tx_phy(), 2);
        const std::vector<std::string>& calls = controller().calls();
        for (const char* call : {"rsi_ble_mtu_exchange_event", "rsi_ble_conn_params_update", "rsi_ble_set_data_len",
                                 "rsi_ble_setphy", "rsi_ble_set_wo_resp_notify_buf_info"}) {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
        }

        // The service: receive (read, write) then transmit (read, notify) with its
        // client configuration, at the handles after the service's own.
        const uint16_t h = s.service.start_handle;
        EXPECT_NE(h, 0);
        EXPECT_EQ(s.service.end_handle, h + 5);
        ASSERT_EQ(s.service.characteristics.size(), 2u);
        const sim::nwp::GattCharacteristic& receive = s.service.characteristics[0];
        const sim::nwp::GattCharacteristic& transmit = s.service.characteristics[1];
        EXPECT_EQ(receive.uuid, kReceiveUuid);
        EXPECT_EQ(receive.declaration_handle, h + 1);
        EXPECT_EQ(receive.properties, 0x0A);
        EXPECT_EQ(receive.value_handle, h + 2);
        EXPECT_EQ(receive.cccd_handle, 0);
        EXPECT_EQ(transmit.uuid, kTransmitUuid);
        EXPECT_EQ(transmit.declaration_handle, h + 3);
        EXPECT_EQ(transmit.properties, 0x12);
        EXPECT_EQ(transmit.value_handle, h + 4);
        EXPECT_EQ(transmit.cccd_handle, h + 5);
        std::vector<uint8_t> initial = bytes_of("kvx_ble_sampletest");
        initial.resize(240, 0);
        EXPECT_EQ(s.phone.read(h + 2).value, initial);
        EXPECT_EQ(s.phone.read(h + 4).value, initial);
        EXPECT_EQ(controller().client_configuration(h + 4), 1);
    }));
}

// Every length a phone's write can carry comes back whole as a notification of the
// transmit characteristic, and the shell shows the packet type and exactly the bytes.
TEST(BleUsartEchoApp, AWriteComesBackAsANotificationOfTheSameBytes) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        for (const std::string& text : {std::string("abc"), std::string(), std::string("x"), pattern(240),
                                        std::string("two\r\nlines")}) {
            SCOPED_TRACE(text.size());
            s.phone.clear_received();
            const sim::nwp::AttResult written = s.phone.write(s.handles.receive, bytes_of(text));
            EXPECT_TRUE(written.ok()) << int{written.error};
            ASSERT_TRUE(s.phone.wait_received(1, 1000));
            const sim::nwp::Received& echo = s.phone.received()[0];
            EXPECT_EQ(echo.handle, s.handles.transmit);
            EXPECT_FALSE(echo.indication);
            EXPECT_EQ(echo.value, bytes_of(text));
            EXPECT_EQ(s.shell.next(label("Received data: " + text)),
                      label("Received packet type = 2") + label("Received data: " + text));
            EXPECT_EQ(s.shell.during(50), "");
            EXPECT_EQ(s.phone.received().size(), 1u);
        }
        // Zero bytes are shown as they are, and what follows them too; the echo carries
        // every byte.
        for (const std::string& text : {std::string("a\0b", 3), std::string("\0", 1), std::string("x\0\0y\r\nz", 7)}) {
            SCOPED_TRACE(text.size());
            s.phone.clear_received();
            EXPECT_TRUE(s.phone.write(s.handles.receive, bytes_of(text)).ok());
            ASSERT_TRUE(s.phone.wait_received(1, 1000));
            EXPECT_EQ(s.phone.received()[0].value, bytes_of(text));
            EXPECT_EQ(s.shell.next(label("Received data: " + text)),
                      label("Received packet type = 2") + label("Received data: " + text));
        }
        // A write without response comes back too.
        s.phone.clear_received();
        s.phone.write_command(s.handles.receive, bytes_of("cmd"));
        ASSERT_TRUE(s.phone.wait_received(1, 1000));
        EXPECT_EQ(s.phone.received()[0].value, bytes_of("cmd"));
        EXPECT_EQ(s.shell.next(label("Received data: cmd")),
                  label("Received packet type = 1") + label("Received data: cmd"));
        EXPECT_EQ(controller().cut_bytes(), 0u);
    }));
}

// A write longer than the value can hold never reaches the worker: the controller refuses
// it, nothing comes back and the shell shows nothing.
TEST(BleUsartEchoApp, AWriteLongerThanTheValueIsRefusedBeforeTheWorker) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        for (size_t length : {241u, 512u}) {
            SCOPED_TRACE(length);
            const sim::nwp::AttResult written = s.phone.write(s.handles.receive, bytes_of(pattern(length)));
            EXPECT_TRUE(written.done);
            EXPECT_EQ(written.error, sim::nwp::kAttInvalidAttributeValueLength);
            EXPECT_FALSE(s.phone.wait_received(1, 100));
            EXPECT_EQ(s.shell.during(50), "");
        }
    }));
}

// A write record whose length says more than the 240 value bytes it carries: only those
// 240 are shown and sent back.
TEST(BleUsartEchoApp, AWriteRecordClaimingMoreThanItHoldsUsesOnlyItsValueBytes) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        for (uint8_t claimed : {uint8_t{241}, uint8_t{255}}) {
            SCOPED_TRACE(int{claimed});
            s.phone.clear_received();
            rsi_ble_event_write_t event{};
            const sim::nwp::BleAddress peer = s.phone.address();
            std::memcpy(event.dev_addr, peer.data(), sizeof event.dev_addr);
            event.pkt_type = RSI_BLE_WRITE_CMD_EVENT;
            event.handle[0] = static_cast<uint8_t>(s.handles.receive);
            event.handle[1] = static_cast<uint8_t>(s.handles.receive >> 8);
            event.length = claimed;
            const std::string value = pattern(240);
            std::memcpy(event.att_value, value.data(), value.size());
            const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
            ASSERT_TRUE(sim::nwp::model().post_ble_event(static_cast<uint16_t>(sim::nwp::BleEvent::Write), 0,
                                                         std::vector<uint8_t>(bytes, bytes + sizeof event)));
            ASSERT_TRUE(s.phone.wait_received(1, 1000));
            EXPECT_EQ(s.phone.received()[0].value, bytes_of(value));
            EXPECT_EQ(s.shell.next(label("Received data: " + value)),
                      label("Received packet type = 1") + label("Received data: " + value));
            EXPECT_EQ(controller().sent_values().back().length, 240);
        }
    }));
}

// A write to any other attribute of the device is answered but not echoed.
TEST(BleUsartEchoApp, AWriteElsewhereIsAnsweredButNotEchoed) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        const sim::nwp::AttResult written = s.phone.write(s.handles.transmit_cccd, {0x00, 0x00});
        EXPECT_TRUE(written.ok());
        EXPECT_EQ(s.shell.next(label("Received packet type = 2")), label("Received packet type = 2"));
        EXPECT_EQ(s.shell.during(50), "");
        EXPECT_FALSE(s.phone.wait_received(1, 100));
        // The transmit value only notifies: a phone's write to it is refused.
        EXPECT_EQ(s.phone.write(s.handles.transmit, bytes_of("no")).error, sim::nwp::kAttWriteNotPermitted);
        EXPECT_EQ(s.shell.during(50), "");
    }));
}

// A disconnection is reported and advertising starts again; the next phone gets the same
// welcome and its writes are echoed to it.
TEST(BleUsartEchoApp, ADisconnectionAdvertisesAgainAndTheNextPhoneIsServed) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Session s;
        ASSERT_TRUE(s.phone.disconnect());
        EXPECT_EQ(s.shell.next(label(kAdvertising)),
                  label("Disconnected, str_remote_address : " + s.peer) + label(kAdvertising));
        EXPECT_TRUE(controller().advertising());

        sim::nwp::PhoneConfig other;
        other.identity = {0x02, 0x00, 0x00, 0xBB, 0x5E, 0xC0};
        other.irk[15] = 0x02;
        sim::nwp::Phone second(other);
        ASSERT_TRUE(second.connect());
        const std::string peer = address_text(second.address().data());
        EXPECT_NE(peer, s.peer);
        EXPECT_EQ(s.shell.next(label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2")), connection_notes(peer));
        EXPECT_EQ(second.exchange_mtu(247), 247);
        s.shell.next(label("Buffer configuration done"));
        EXPECT_TRUE(second.write(s.handles.receive, bytes_of("again")).ok());
        ASSERT_TRUE(second.wait_received(1, 1000));
        EXPECT_EQ(second.received()[0].value, bytes_of("again"));
        EXPECT_EQ(s.shell.next(label("Received data: again")),
                  label("Received packet type = 2") + label("Received data: again"));
        EXPECT_TRUE(s.phone.received().empty());
        s.shell.exit();
    }));
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A request the worker makes of a connected phone fails: its failure is shown (a busy
// controller's PHY refusal without asking again, any other PHY failure asked again), and
// the echo works all the same.
TEST(BleUsartEchoApp, AFailedRequestIsReportedAndTheEchoWorksAllTheSame) {
    const std::string max_tx = label("Max_tx_octets: 251\r\nMax_tx_time: 17040\r\nMax_rx_octets: 251\r\nMax_rx_time: 17040");
    const std::string phy = label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2");
    const struct {
        BleOp op;
        int32_t status;
        std::string shown;  // once
        std::string absent;
    } cases[] = {
        {BleOp::MtuExchange, 0x4E01, red("MTU request cmd failed with error code = 0x00004e01"), ""},
        {BleOp::ConnParamsUpdate, 0x4E01, red("Failed to update connection parameters, error code : 0x00004e01"),
         label("Connection parameters update completed ")},
        {BleOp::SetBufferInfo, 0x4E01, red("Failed to set the buffer configuration mode, error: 0x00004e01"),
         label("Buffer configuration done")},
        {BleOp::SetPhy, 0x4E0C, red("Failed to set phy, error code : 0x00004e0c"), phy},
        {BleOp::SetPhy, 0x4E01, max_tx + max_tx + phy, red("Failed to set phy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_SIM_OK(simtest::run_with_scrubber([&c] {
            controller().fail(c.op, c.status);
            sim::nwp::Phone phone;
            Shell shell;
            ASSERT_TRUE(phone.connect());
            EXPECT_EQ(phone.exchange_mtu(247), 247);
            std::string notes = shell.during(1500);
            EXPECT_EQ(count_of(notes, c.shown), 1u) << notes;
            if (!c.absent.empty()) {
                EXPECT_EQ(notes.find(c.absent), std::string::npos) << notes;
            }
            const auto db = phone.discover();
            ASSERT_TRUE(db.has_value());
            const Handles h = handles_of(*db);
            EXPECT_TRUE(phone.write(h.receive, bytes_of("still")).ok());
            ASSERT_TRUE(phone.wait_received(1, 1000));
            EXPECT_EQ(phone.received()[0].value, bytes_of("still"));
            EXPECT_NE(shell.next(label("Received data: still")).find(label("Received data: still")), std::string::npos);
            shell.exit();
        }));
    }
}

// A failing data length request is asked again at once, pass after pass, until it is
// granted; a phone that has gone is asked no more.
TEST(BleUsartEchoApp, AFailingDataLengthRequestIsRepeatedWhileThePhoneIsConnected) {
    const std::string failed = red("Failed to set data length, error code : 0x00004e01");
    EXPECT_SIM_OK(simtest::run_with_scrubber([&failed] {
        controller().fail(BleOp::SetDataLength, 0x4E01, 3);
        sim::nwp::Phone phone;
        Shell shell;
        ASSERT_TRUE(phone.connect());
        const std::string notes = shell.next(label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"));
        const std::string feature = label("Feature received is 0x20");
        EXPECT_EQ(count_of(notes, feature + failed), 3u) << notes;
        EXPECT_EQ(count_of(notes, failed), 3u);
        EXPECT_EQ(count_of(notes, feature), 4u);
        EXPECT_LT(notes.rfind(failed), notes.find("Max_tx_octets"));
        EXPECT_EQ(controller().link_tx_octets(), 251);
        shell.exit();
    }));
    EXPECT_SIM_OK(simtest::run_with_scrubber([&failed] {
        controller().fail(BleOp::SetDataLength, 0x4E01, 1'000'000);
        sim::nwp::Phone phone;
        Shell shell;
        ASSERT_TRUE(phone.connect());
        const std::string peer = address_text(phone.address().data());
        EXPECT_GE(count_of(shell.during(200), failed), 10u);
        ASSERT_TRUE(phone.disconnect());
        const std::string until = label("Disconnected, str_remote_address : " + peer) + label(kAdvertising);
        const std::string notes = shell.next(until);
        EXPECT_NE(notes.find(until), std::string::npos) << notes;
        EXPECT_EQ(shell.during(500), "");
        EXPECT_TRUE(controller().advertising());
        shell.exit();
    }));
}

// A phone without data length extension is asked for the 2M PHY at once.
TEST(BleUsartEchoApp, APhoneWithoutDataLengthExtensionIsAskedForThe2mPhyAtOnce) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        sim::nwp::PhoneConfig config;
        config.features = sim::nwp::kFeature2mPhy;
        sim::nwp::Phone phone(config);
        Shell shell;
        ASSERT_TRUE(phone.connect());
        const std::string peer = address_text(phone.address().data());
        const std::string notes = shell.next(label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"));
        EXPECT_EQ(notes.find(label("Connected, str_remote_address : " + peer) + label("Feature received is 0x0")), 0u)
            << notes;
        EXPECT_EQ(notes.find("Max_tx_octets"), std::string::npos);
        const std::vector<std::string>& calls = controller().calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rsi_ble_set_data_len"), 0);
        shell.exit();
    }));
}

}  // namespace
