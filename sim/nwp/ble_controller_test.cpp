// The network processor's BLE controller behind the SDK's calls, with simulated phones:
// the attribute table and its handle rule, advertising as phones see it, the filter
// policy with the accept and resolving lists, the connection's MTU, writes, values to the
// phone, pairing, encryption with a stored key and disconnection.
// The test body plays the host: it makes the SDK calls and its callbacks record the
// events, on the driver's event thread.
#include <cstring>
#include <string>
#include <vector>

#include "nwp/ble_phone.h"
#include "nwp/ble_test_host.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"
#include "rsi_bt.h"
#include "sl_wifi.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::AttResult;
using sim::nwp::BleOp;
using sim::nwp::Key;
using sim::nwp::Phone;
using sim::nwp::PhoneConfig;
using sim::nwp::Uuid;

// Goes to the controller inside the simulation model, so tests can check its state (advertising,
// link MTU, stored values, last handle) beside what the SDK calls return.
sim::nwp::BleController& ble() { return sim::nwp::model().ble(); }

using namespace blehost;

// ---- The attribute table

TEST(BleTable, BuiltInTableReadsBackAndHostServicesFollowTheHandleRule) {
    // The built-in table ends at handle 9, so handle 10 exists only once build_table adds the
    // host's services; these then start at 0x0A, 0x11 and 0x18, each right after the previous
    // one's last attribute.
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        rsi_ble_resp_local_att_value_t v{};
        ASSERT_EQ(rsi_ble_get_local_att_value(4, &v), 0);
        // Handle 4 is a characteristic declaration: properties 0x02, value handle 0x0005 least
        // significant byte first, then the 16-bit UUID 0x2A01 as 0x01, 0x2A, matching the value
        // handle the discovery test finds for 0x2A01.
        EXPECT_EQ(std::vector<uint8_t>(v.data, v.data + v.data_len), (std::vector<uint8_t>{0x02, 0x05, 0x00, 0x01, 0x2A}));
        ASSERT_EQ(rsi_ble_get_local_att_value(1, &v), 0);
        EXPECT_EQ(v.data_len, 2);
        // Before build_table nothing sits at handle 10, so this read fails.
        EXPECT_NE(rsi_ble_get_local_att_value(10, &v), 0);
        const Table t = build_table();
        EXPECT_EQ(t.device_info.start, 0x0A);
        EXPECT_EQ(t.battery.start, 0x11);
        EXPECT_EQ(t.uart.start, 0x18);
        // In the UART service, 0x18 is the service, 0x19 and 0x1A belong to the characteristic
        // before Tx, 0x1B to 0x1D are the Tx declaration, value and configuration, and 0x1E and
        // 0x1F the last characteristic, so the Tx configuration is 0x1D and the third value 0x1F.
        EXPECT_EQ(t.uart.cccd_handles[1], 0x1D);
        EXPECT_EQ(t.uart.value_handles[2], 0x1F);
        // A declaration added in the 20-byte form reads back as the 19-byte one.
        ASSERT_EQ(rsi_ble_get_local_att_value(0x1B, &v), 0);
        ASSERT_EQ(v.data_len, 19);
        // 0x22 is read plus indicate, the Tx properties the discovery test also reports; the value
        // handle 0x1C follows, least significant byte first.
        EXPECT_EQ(v.data[0], 0x22);
        EXPECT_EQ(v.data[1] | v.data[2] << 8, 0x1C);
        const uuid_t tx = uuid128(kUartTx);
        // The remaining 16 bytes equal the uuid128_t's bytes as stored in memory, which on a
        // little-endian host is the host byte form: each field least significant byte first, data4
        // unchanged.
        EXPECT_EQ(std::memcmp(v.data + 3, &tx.val.val128, 16), 0);
    }));
}

TEST(BleTable, AttributesOutsideTheirServiceOrTakenAreRefused) {
    // Each refused add shows one rule: a handle already taken, the service declaration's own
    // handle, a handler no add_service returned, a handle inside a later service's range, and a
    // 241-byte value.
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        rsi_ble_resp_add_serv_t first{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180F), &first), 0);
        EXPECT_EQ(add(first.serv_handler, first.start_handle + 1, uuid16(0x2A19), 0x02, 0x10, {1}), 0);
        EXPECT_NE(add(first.serv_handler, first.start_handle + 1, uuid16(0x2A19), 0x02, 0x10, {1}), 0);  // taken
        EXPECT_NE(add(first.serv_handler, first.start_handle, uuid16(0x2A19), 0x02, 0x10, {1}), 0);      // the service's
        EXPECT_NE(add(reinterpret_cast<void*>(0x1234), 0x40, uuid16(0x2A19), 0x02, 0x10, {1}), 0);      // no service
        rsi_ble_resp_add_serv_t second{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180A), &second), 0);
        // The second service starts two handles after the first because the first holds only its
        // declaration and the one attribute added; from then on the first service's range ends
        // where the second begins.
        EXPECT_EQ(second.start_handle, first.start_handle + 2);
        EXPECT_NE(add(first.serv_handler, second.start_handle + 1, uuid16(0x2A19), 0x02, 0x10, {1}), 0);
        EXPECT_NE(add(second.serv_handler, second.start_handle + 1, uuid16(0x2A19), 0x02, 0x10,
                      std::vector<uint8_t>(241, 0)),
                  0);
    }));
}

TEST(BleTable, PhoneDiscoversServicesCharacteristicsAndReadsLongValues) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        const std::vector<uint8_t> serial(200, 'x');
        ASSERT_EQ(rsi_ble_set_local_att_value(t.device_info.value_handles[0], 200, serial.data()), 0);
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        const auto db = phone.discover();
        ASSERT_TRUE(db.has_value());
        // Five services: the two built-in ones, 0x1800 first, and the host's three, with the UART
        // service last.
        ASSERT_EQ(db->services.size(), 5u);
        EXPECT_EQ(db->services[0].uuid, Uuid::of16(0x1800));
        EXPECT_EQ(db->services[4].uuid.text(), kUartService);
        const sim::nwp::GattCharacteristic* tx = db->characteristic(Uuid::parse(kUartTx));
        ASSERT_NE(tx, nullptr);
        EXPECT_EQ(tx->value_handle, 0x1C);
        EXPECT_EQ(tx->cccd_handle, 0x1D);
        EXPECT_EQ(tx->properties, 0x22);
        // The built-in 0x2A01 characteristic's value sits at handle 5, as the declaration read in
        // the table test says.
        EXPECT_EQ(db->characteristic(Uuid::of16(0x2A01))->value_handle, 5);
        // 200 bytes at the default MTU: a read and blob reads.
        const AttResult read = phone.read(t.device_info.value_handles[0]);
        EXPECT_TRUE(read.ok());
        EXPECT_EQ(read.value, serial);
        // 0x0300 lies past the table's last handle, and the first UART value has no read
        // permission, so the controller answers both reads with ATT errors.
        EXPECT_EQ(phone.read(0x0300).error, sim::nwp::kAttInvalidHandle);
        EXPECT_EQ(phone.read(t.uart.value_handles[0]).error, sim::nwp::kAttReadNotPermitted);
    }));
}

// ---- Advertising

TEST(BleAdvertising, PhoneSeesTheRawBytesAndTheScanResponseAndStopsSeeingItOnConnection) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        Phone phone;
        // Before advertise_open nothing advertises, so a 50 ms scan finds nothing.
        EXPECT_FALSE(phone.scan(50).has_value());
        // One AD structure: length byte 5 covers the type byte 0x09, complete local name, and the
        // four letters.
        const std::vector<uint8_t> response = {0x05, 0x09, 'N', 'a', 'm', 'e'};
        ASSERT_EQ(rsi_ble_set_scan_response_data(response.data(), 6), 0);
        advertise_open();
        const auto report = phone.scan();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->data, kAdvertising);
        ASSERT_TRUE(report->scan_response.has_value());
        EXPECT_EQ(*report->scan_response, response);
        // The name comes out as "KV", not the scan response's "Name", so here it is taken from the
        // advertising data kAdvertising.
        EXPECT_EQ(report->name(), "KV");
        EXPECT_EQ(report->address, sim::nwp::model().ble_address());
        EXPECT_TRUE(report->connectable);
        rsi_ble_req_adv_t again = open_parameters();
        // A second start while advertising is on is refused with command disallowed and leaves the
        // first advertising running.
        EXPECT_EQ(rsi_ble_start_advertising_with_values(&again), static_cast<int32_t>(sim::nwp::kStatusBleCommandDisallowed));
        ASSERT_TRUE(phone.connect());
        // Connecting stops advertising, so an immediate scan then finds nothing.
        EXPECT_FALSE(ble().advertising());
        EXPECT_FALSE(phone.scan_now().has_value());
    }));
}

TEST(BleAdvertising, BadDataAndParametersAreRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        // 31 bytes is the legacy advertising data limit: 32 is refused, 31 accepted.
        const std::vector<uint8_t> long_data(32, 1);
        EXPECT_NE(rsi_ble_set_advertise_data(long_data.data(), 32), 0);
        EXPECT_EQ(rsi_ble_set_advertise_data(long_data.data(), 31), 0);
        struct Case {
            void (*change)(rsi_ble_req_adv_t&);
        };
        // Each case changes one field of otherwise valid parameters: a filter policy and an own
        // address type above 3, a minimum interval of 0x300, an empty channel map and an
        // advertising type the controller does not take.
        const Case cases[] = {
            {[](rsi_ble_req_adv_t& p) { p.filter_type = 4; }},
            {[](rsi_ble_req_adv_t& p) { p.own_addr_type = 4; }},
            {[](rsi_ble_req_adv_t& p) { p.adv_int_min = 0x300; }},
            {[](rsi_ble_req_adv_t& p) { p.adv_channel_map = 0; }},
            {[](rsi_ble_req_adv_t& p) { p.adv_type = 0x10; }},
        };
        for (const Case& c : cases) {
            // A fresh open_parameters per case keeps the other fields valid, so each refusal comes
            // from the one change, and a refusal must leave advertising off.
            rsi_ble_req_adv_t p = open_parameters();
            c.change(p);
            EXPECT_NE(rsi_ble_start_advertising_with_values(&p), 0);
            EXPECT_FALSE(ble().advertising());
        }
    }));
}

// A phone pairs; the host keeps its identity in the accept and resolving lists.
void pair_and_restrict(Phone& phone) {
    // Connecting needs advertising already on, so callers run advertise_open first.
    ASSERT_TRUE(phone.connect());
    phone.start_pairing();
    ASSERT_TRUE(wait_seen(phone, "pairing request"));
    // IO capability 3 is NoInputNoOutput in the Bluetooth standard, which makes this Just Works
    // pairing; the MITM flag is 1.
    ASSERT_EQ(rsi_ble_smp_pair_response(peer(*seen), 3, 1), 0);
    ASSERT_TRUE(phone.wait(1000, [&] { return phone.bond().has_value(); }));
    ASSERT_TRUE(wait_seen(phone, "keys"));
    // The phone disconnects before the lists change; the connection already stopped advertising,
    // and while advertising consults the accept list it cannot be cleared, as the accept-list test
    // shows.
    ASSERT_TRUE(phone.disconnect());
    const Key local = ble().local_irk();
    // The resolving list entry pairs the phone's identity and IRK, both from the "keys" event,
    // with the device's local IRK, so the controller can resolve the phone's private addresses and
    // make its own for this peer.
    ASSERT_EQ(rsi_ble_resolvlist(1, seen->keys.Identity_addr_type, seen->keys.Identity_addr, seen->keys.remote_irk,
                                 local.data()),
              0);
    // Resolution must be on for the entry to be used; the next test turns it off and the phone is
    // refused. 900 is passed as the call's timeout.
    ASSERT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), 0);
    ASSERT_EQ(rsi_ble_clear_acceptlist(), 0);
    // The accept list ends holding only the bonded phone's identity address.
    ASSERT_EQ(rsi_ble_addto_acceptlist(seen->keys.Identity_addr, seen->keys.Identity_addr_type), 0);
}

TEST(BleAdvertising, AcceptListAdmitsTheBondedPhoneThroughItsPrivateAddressAndRefusesAnother) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        // The local IRK is fixed, so the private advertising address comes from a known key.
        const Key local{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(rsi_ble_set_local_irk_value(local.data()), 0);
        advertise_open();
        Phone bonded;
        PhoneConfig other_config;
        other_config.name = "other";
        // The other phone differs in identity and in one flipped IRK byte, so no list entry
        // matches it and it never received the device's IRK.
        other_config.identity = {0x02, 0, 0, 0xBB, 0x5E, 0xC0};
        other_config.irk[0] ^= 0xFF;
        Phone other(other_config);
        pair_and_restrict(bonded);
        rsi_ble_req_adv_t p = open_parameters();
        // Filter policy 3 applies the accept list to both scan and connection requests; own
        // address type 3 advertises with a resolvable private address from the resolving list
        // entry picked by the direct address, here the phone's identity.
        p.filter_type = 3;
        p.own_addr_type = 3;
        p.direct_addr_type = seen->keys.Identity_addr_type;
        std::memcpy(p.direct_addr, seen->keys.Identity_addr, 6);
        ASSERT_EQ(rsi_ble_start_advertising_with_values(&p), 0);
        // The list cannot change while advertising consults it.
        EXPECT_NE(rsi_ble_clear_acceptlist(), 0);
        const auto seen_by_other = other.scan();
        ASSERT_TRUE(seen_by_other.has_value());
        // The other phone still sees the advertisement, but its scan request is filtered, so no
        // scan response arrives, and without the device's IRK it cannot resolve the address.
        EXPECT_FALSE(seen_by_other->scan_response.has_value());
        EXPECT_FALSE(seen_by_other->resolved_identity.has_value());
        const auto seen_by_bonded = bonded.scan();
        ASSERT_TRUE(seen_by_bonded.has_value());
        EXPECT_TRUE(seen_by_bonded->scan_response.has_value());
        ASSERT_TRUE(seen_by_bonded->resolved_identity.has_value());
        // The bonded phone resolves the private address to the device's public address with the
        // IRK it got while pairing, while the address it saw differs from it.
        EXPECT_EQ(*seen_by_bonded->resolved_identity, sim::nwp::model().ble_address());
        EXPECT_NE(seen_by_bonded->address, sim::nwp::model().ble_address());
        // Refusing the other phone leaves advertising running, so the bonded phone can still
        // connect.
        EXPECT_FALSE(other.connect());
        EXPECT_EQ(other.last_failure(), "not admitted");
        EXPECT_TRUE(ble().advertising());
        const auto first_address = bonded.address();
        ASSERT_TRUE(bonded.connect());
        // The phone uses a new private address on each connection; admission works only because
        // the controller resolves it to the identity on the accept list.
        EXPECT_NE(bonded.address(), first_address);  // a new private address
        ASSERT_TRUE(wait_seen(bonded, "connect"));
        // The connection event names the resolved identity.
        EXPECT_EQ(seen->connection.dev_addr_type, sim::nwp::kAddressResolvedPublic);
        EXPECT_EQ(std::memcmp(seen->connection.dev_addr, bonded.config().identity.data(), 6), 0);
    }));
}

TEST(BleAdvertising, WithoutAddressResolutionTheBondedPhoneIsNotAdmitted) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone bonded;
        pair_and_restrict(bonded);
        // With resolution off the controller cannot map the phone's private address to the
        // identity on the accept list, so filter policy 3 refuses the connection.
        ASSERT_EQ(rsi_ble_set_addr_resolution_enable(0, 900), 0);
        rsi_ble_req_adv_t p = open_parameters();
        p.filter_type = 3;
        ASSERT_EQ(rsi_ble_start_advertising_with_values(&p), 0);
        EXPECT_FALSE(bonded.connect());
        EXPECT_EQ(bonded.last_failure(), "not admitted");
    }));
}

// ---- The connection

TEST(BleConnection, ConnectionEventsReachTheCallbacksOnTheEventThread) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_seen(phone, "features"));
        // Without resolution the connection event carries the phone's current private address,
        // typed random.
        EXPECT_EQ(seen->connection.dev_addr_type, sim::nwp::kAddressRandom);
        EXPECT_EQ(std::memcmp(seen->connection.dev_addr, phone.address().data(), 6), 0);
        // The data length and PHY requests each produce an event; waiting for the PHY one and then
        // checking that the length one is there covers both.
        EXPECT_EQ(rsi_ble_set_data_len(peer(*seen), 251, 17040), 0);
        EXPECT_EQ(rsi_ble_setphy(peer(*seen), 2, 2, 0), 0);
        ASSERT_TRUE(wait_seen(phone, "phy 0 2"));
        EXPECT_TRUE(saw("length 251"));
        // An address with no connection gets unknown connection instead of reaching a link.
        const uint8_t stranger[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(rsi_ble_setphy(stranger, 2, 2, 0), static_cast<int32_t>(sim::nwp::kStatusUnknownConnection));
        // fail injects the given status into the SetPhy operation, and the following setphy
        // returns it unchanged.
        ble().fail(BleOp::SetPhy, RSI_ERROR_BLE_CONTROLLER_BUSY);
        EXPECT_EQ(rsi_ble_setphy(peer(*seen), 2, 2, 0), RSI_ERROR_BLE_CONTROLLER_BUSY);
        ASSERT_TRUE(phone.disconnect());
        ASSERT_TRUE(wait_seen(phone, "disconnect"));
        EXPECT_EQ(seen->disconnect_reason, sim::nwp::kReasonRemoteUserTerminated);
        // on_event_thread is recorded by the host's callback, so this checks that the disconnect
        // callback ran on the driver's event thread.
        EXPECT_TRUE(seen->on_event_thread);
    }));
}

TEST(BleConnection, HostDisconnectEndsThePhonesLink) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_seen(phone, "connect"));
        ASSERT_EQ(rsi_ble_disconnect(peer(*seen)), 0);
        ASSERT_TRUE(phone.wait_disconnected(100));
        EXPECT_EQ(phone.disconnect_reason(), sim::nwp::kReasonLocalHostTerminated);
        // After the host's disconnect the peer address has no connection left, so a second
        // disconnect gets unknown connection.
        EXPECT_EQ(rsi_ble_disconnect(peer(*seen)), static_cast<int32_t>(sim::nwp::kStatusUnknownConnection));
    }));
}

// The connection's RSSI is the connected phone's signal at the board: its setting, -58
// dBm unless it says otherwise, and what it is now once it moved.
TEST(BleConnection, TheRssiIsTheConnectedPhonesSignal) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        int8_t rssi = 0;
        const uint8_t stranger[6] = {9, 9, 9, 9, 9, 9};
        // Before any connection a stranger's address gets unknown connection.
        EXPECT_EQ(rsi_bt_get_rssi(stranger, &rssi), static_cast<int32_t>(sim::nwp::kStatusUnknownConnection));
        PhoneConfig far;
        far.rssi_dbm = -81;
        // Both configurations share one simulation: advertising is restarted because the previous
        // connection stopped it, and events are cleared at the end so the next round's waits match
        // only its own connect and disconnect.
        for (const PhoneConfig& config : {PhoneConfig{}, far}) {
            advertise_open();
            Phone phone(config);
            ASSERT_TRUE(phone.connect());
            ASSERT_TRUE(wait_seen(phone, "connect"));
            ASSERT_EQ(rsi_bt_get_rssi(peer(*seen), &rssi), 0);
            EXPECT_EQ(rssi, config.rssi_dbm);
            // Moving the phone changes the RSSI the next call reports, without reconnecting.
            phone.set_rssi_dbm(-33);
            ASSERT_EQ(rsi_bt_get_rssi(peer(*seen), &rssi), 0);
            EXPECT_EQ(rssi, -33);
            ASSERT_TRUE(phone.disconnect());
            ASSERT_TRUE(wait_seen(phone, "disconnect"));
            seen->events.clear();
        }
        // The first round used the default configuration, so this pins the figure it was checked
        // against.
        EXPECT_EQ(PhoneConfig{}.rssi_dbm, -58);
    }));
}

TEST(BleConnection, MtuEventCarriesThePhonesFigureWhilePdusUseAtLeastTheDefault) {
    // offered is what the phone proposes, event what the host's MTU event reports, agreed what the
    // link then uses.
    struct Case {
        uint16_t offered;
        uint16_t event;
        uint16_t agreed;
    };
    // Traced: 517 is cut to 247 in both the event and the link; 10 and 0 reach the event as they
    // are, but the link uses the default 23, so a 10-byte offer still yields 20-byte
    // notifications.
    const Case cases[] = {{247, 247, 247}, {517, 247, 247}, {23, 23, 23}, {10, 10, 23}, {0, 0, 23}};
    for (const Case& c : cases) {
        // Each case runs in its own simulation and captures its case by value.
        EXPECT_SIM_OK(simtest::run([c] {
            host_up();
            const Table t = build_table();
            advertise_open();
            Phone phone;
            ASSERT_TRUE(phone.connect());
            EXPECT_EQ(phone.exchange_mtu(c.offered), c.agreed);
            ASSERT_TRUE(wait_seen(phone, "mtu"));
            EXPECT_EQ(seen->mtu, c.event);
            EXPECT_EQ(ble().link_mtu(), c.agreed);
            // A notification carries at most MTU - 3 bytes.
            ASSERT_TRUE(subscribe(phone, t.battery.cccd_handles[0], 1));
            const std::vector<uint8_t> value(100, 7);
            ASSERT_EQ(rsi_ble_set_local_att_value(t.battery.value_handles[0], 100, value.data()), 0);
            ASSERT_TRUE(phone.wait_received(1, 100));
            EXPECT_EQ(phone.received()[0].value.size(), std::min<size_t>(100, c.agreed - 3));
        }));
    }
}

// ---- Writes

TEST(BleWrites, WriteRequestIsAnsweredOnlyByTheHostsWriteResponse) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        const uint32_t id = phone.start_write(t.uart.value_handles[0], {'a', 'b', 'c'});
        // "write 2" is the host's event for a write request; the commands test shows "write 1" for
        // a write command.
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        EXPECT_EQ(seen->write.handle[0] | seen->write.handle[1] << 8, t.uart.value_handles[0]);
        EXPECT_EQ(seen->write.length, 3);
        EXPECT_EQ(std::memcmp(seen->write.att_value, "abc", 3), 0);
        // Until the host answers, the phone's request stays pending, so no result arrives within
        // 500 ms.
        EXPECT_FALSE(phone.wait_result(id, 500));
        // The response with status 0 completes the phone's write successfully.
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        EXPECT_TRUE(phone.wait_result(id, 100));
        EXPECT_TRUE(phone.result(id).ok());
        // Nothing waits for a response any more.
        EXPECT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), static_cast<int32_t>(sim::nwp::kStatusBleCommandDisallowed));
        // The host keeps the value it owns: the write did not change it.
        EXPECT_EQ(ble().attribute_value(t.uart.value_handles[0])->size(), 20u);
    }));
}

TEST(BleWrites, WritesTheControllerRefusesNeverReachTheHost) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        struct Case {
            uint16_t handle;
            size_t length;
            uint8_t error;
        };
        // Handles 0x0300 and 0 are invalid, Tx has only read and indicate, a declaration is never
        // writable, and 21 bytes exceed the 20 that MTU 23 leaves.
        const Case cases[] = {
            {0x0300, 1, sim::nwp::kAttInvalidHandle},
            {0, 1, sim::nwp::kAttInvalidHandle},
            {t.uart.value_handles[1], 1, sim::nwp::kAttWriteNotPermitted},  // Tx: read and indicate
            {0x1B, 1, sim::nwp::kAttWriteNotPermitted},                       // a declaration
            {t.uart.value_handles[0], 21, sim::nwp::kAttInvalidAttributeValueLength},  // past MTU - 3
        };
        for (const Case& c : cases) {
            const AttResult r = phone.write(c.handle, std::vector<uint8_t>(c.length, 1), 1000);
            // done means the phone got an ATT answer within 1000 ms; it came from the controller,
            // since the host saw no write.
            EXPECT_TRUE(r.done);
            EXPECT_EQ(r.error, c.error) << c.handle;
        }
        // None of the refused writes produced a host write event.
        EXPECT_TRUE(seen->events.empty() || !saw("write 2"));
        // Longer than the default MTU but within the agreed one reaches the host, also
        // when it is past what the host's value holds.
        ASSERT_EQ(phone.exchange_mtu(247), 247);
        // 30 bytes exceeds the default 20 but fits the 244 that MTU 247 leaves.
        phone.start_write(t.uart.value_handles[2], std::vector<uint8_t>(30, 5));
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        EXPECT_EQ(seen->write.length, 30);
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        // 241 bytes fits 244 (247 - 3) yet is refused with invalid length, the same size that add
        // refuses for a value in the table test.
        EXPECT_EQ(phone.write(t.uart.value_handles[2], std::vector<uint8_t>(241, 5), 1000).error,
                  sim::nwp::kAttInvalidAttributeValueLength);
    }));
}

TEST(BleWrites, CommandsAndClientConfigurationsReachTheHost) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        // A write command gets no response, so the host sees "write 1" and answers nothing.
        phone.write_command(t.uart.value_handles[0], {'z'});
        ASSERT_TRUE(wait_seen(phone, "write 1"));
        // An empty value reaches the host as such.
        const uint32_t empty = phone.start_write(t.uart.value_handles[2], {});
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        EXPECT_EQ(seen->write.length, 0);
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        EXPECT_TRUE(phone.wait_result(empty, 100));
        seen->events.clear();
        // {2, 0} is configuration 0x0002 least significant byte first, indications on; the
        // controller stores it before the host has answered the write.
        const uint32_t id = phone.start_write(t.uart.cccd_handles[1], {2, 0});
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        // client_configuration is looked up by the value handle, not by the configuration's own
        // handle.
        EXPECT_EQ(ble().client_configuration(t.uart.value_handles[1]), 2);
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        EXPECT_TRUE(phone.wait_result(id, 100));
        // The built-in Service Changed configuration is the controller's own.
        seen->events.clear();
        // The controller answers the write at handle 9 itself; the subscription succeeds with no
        // host write event.
        EXPECT_TRUE(phone.subscribe(9, 2).ok());
        EXPECT_FALSE(saw("write 2"));
    }));
}

// ---- Values to the phone

TEST(BleValues, IndicationsWaitForTheConfirmationAndNotificationsFollowTheConfiguration) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        PhoneConfig config;
        // Manual confirmation keeps the phone from confirming indications until the test calls
        // confirm.
        config.confirm = sim::nwp::ConfirmPolicy::Manual;
        Phone phone(config);
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_seen(phone, "connect"));
        const uint8_t value[] = {'o', 'k'};
        // Without a configuration a set value is not sent.
        ASSERT_EQ(rsi_ble_set_local_att_value(t.battery.value_handles[0], 1, value), 0);
        EXPECT_FALSE(phone.wait_received(1, 50));
        // rsi_ble_indicate_value reaches the phone although it never wrote the Tx configuration.
        ASSERT_EQ(rsi_ble_indicate_value(peer(*seen), t.uart.value_handles[1], 2, value), 0);
        // Only one indication may be outstanding: a second one before the confirmation gets ATT
        // command in progress.
        EXPECT_EQ(rsi_ble_indicate_value(peer(*seen), t.uart.value_handles[1], 2, value), RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);
        ASSERT_TRUE(phone.wait_received(1, 100));
        EXPECT_TRUE(phone.received()[0].indication);
        // The host's "confirm" event comes only after the phone confirms; 50 ms of waiting shows
        // none before.
        EXPECT_FALSE(wait_seen(phone, "confirm", 50));
        EXPECT_TRUE(phone.confirm());
        ASSERT_TRUE(wait_seen(phone, "confirm"));
        // Once confirmed, the next indication is accepted.
        EXPECT_EQ(rsi_ble_indicate_value(peer(*seen), t.uart.value_handles[1], 2, value), 0);
        EXPECT_EQ(rsi_ble_indicate_value(peer(*seen), 0x0300, 2, value), static_cast<int32_t>(sim::nwp::kStatusAttributeNotFound));
        ASSERT_EQ(phone.received().size() >= 1, true);
    }));
}

// ---- Pairing and encryption

TEST(BleSecurity, JustWorksPairingDeliversEncryptionAndKeysAndThePhoneKeepsTheBond) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        // A fixed local IRK lets the keys event and the phone's bond be checked against it.
        const Key local{0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(rsi_ble_set_local_irk_value(local.data()), 0);
        advertise_open();
        Phone phone;
        int bond_changes = 0;
        // Counts how often the phone reports a bond change.
        phone.on_bond_changed = [&bond_changes] { ++bond_changes; };
        ASSERT_TRUE(phone.connect());
        phone.start_pairing();
        ASSERT_TRUE(wait_seen(phone, "pairing request"));
        // No LTK request is pending during pairing, so an LTK reply is refused with command
        // disallowed.
        EXPECT_EQ(rsi_ble_ltk_req_reply(peer(*seen), 1, local.data()), static_cast<int32_t>(sim::nwp::kStatusBleCommandDisallowed));
        ASSERT_EQ(rsi_ble_smp_pair_response(peer(*seen), 3, 1), 0);
        ASSERT_TRUE(phone.wait(1000, [&] { return phone.bond().has_value(); }));
        ASSERT_TRUE(wait_seen(phone, "keys"));
        EXPECT_TRUE(phone.encrypted());
        EXPECT_EQ(seen->encryption.enabled, 1);
        // sc_enable 1 marks LE Secure Connections; localltk is the key the phone stored in its
        // bond.
        EXPECT_EQ(seen->encryption.sc_enable, 1);
        EXPECT_EQ(std::memcmp(seen->encryption.localltk, phone.bond()->ltk.data(), 16), 0);
        EXPECT_EQ(std::memcmp(seen->keys.local_irk, local.data(), 16), 0);
        EXPECT_EQ(std::memcmp(seen->keys.remote_irk, phone.config().irk.data(), 16), 0);
        EXPECT_EQ(std::memcmp(seen->keys.Identity_addr, phone.config().identity.data(), 6), 0);
        // dev_addr is the phone's current private address, Identity_addr its configured identity.
        EXPECT_EQ(std::memcmp(seen->keys.dev_addr, phone.address().data(), 6), 0);
        EXPECT_EQ(phone.bond()->device_irk, local);
        EXPECT_EQ(phone.bond()->device_identity, sim::nwp::model().ble_address());
        EXPECT_EQ(bond_changes, 1);  // told once, with the bond in place
        // Saw the encryption before the keys.
        size_t enc = 0, keys = 0;
        // The loop keeps the last index of each event; encryption must come before key
        // distribution.
        for (size_t i = 0; i < seen->events.size(); ++i) {
            if (seen->events[i] == "encrypted") enc = i;
            if (seen->events[i] == "keys") keys = i;
        }
        EXPECT_LT(enc, keys);
    }));
}

TEST(BleSecurity, PairingFailsWithoutTheHostsAnswerOrWithInputOnBothSides) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        // The host never answers this pairing request; after 31 000 ms the phone has failed with
        // unspecified and the host has seen the failure event.
        EXPECT_FALSE(phone.pair(31'000));
        EXPECT_EQ(phone.pairing_failure(), sim::nwp::kSmpUnspecified);
        EXPECT_TRUE(saw("pairing failed 8"));
        phone.start_pairing();
        // Counting pairing requests waits for the phone's second one, so the first, still in the
        // events, cannot satisfy the wait.
        ASSERT_TRUE(phone.wait(1000, [&] {
            int n = 0;
            for (const auto& e : seen->events) n += e == "pairing request";
            return n == 2;
        }));
        ASSERT_EQ(rsi_ble_smp_pair_response(peer(*seen), 1, 1), 0);  // display and yes/no, as the phone
        // The pairing fails on authentication requirements, and no bond is kept.
        ASSERT_TRUE(phone.wait(1000, [&] { return phone.pairing_failure() != 0; }));
        EXPECT_EQ(phone.pairing_failure(), sim::nwp::kSmpAuthenticationRequirements);
        EXPECT_FALSE(phone.bond().has_value());
    }));
}

TEST(BleSecurity, StoredKeyEncryptsTheLinkAWrongOneEndsItARefusalLeavesItOpen) {
    // Three runs: the stored key, the key with one bit flipped, and a refusal.
    enum class Reply { Right, Wrong, Refuse };
    for (Reply reply : {Reply::Right, Reply::Wrong, Reply::Refuse}) {
        EXPECT_SIM_OK(simtest::run([reply] {
            host_up();
            advertise_open();
            Phone phone;
            ASSERT_TRUE(phone.connect());
            ASSERT_TRUE(wait_seen(phone, "connect"));
            phone.start_pairing();
            ASSERT_TRUE(wait_seen(phone, "pairing request"));
            ASSERT_EQ(rsi_ble_smp_pair_response(peer(*seen), 3, 1), 0);
            ASSERT_TRUE(wait_seen(phone, "keys"));
            // The first pairing's encryption event stores the ediv, the key and the Secure
            // Connections flag for the reconnection.
            const rsi_bt_event_encryption_enabled_t stored = seen->encryption;
            ASSERT_TRUE(phone.disconnect());
            advertise_open();
            ASSERT_TRUE(phone.connect());
            // Cleared after reconnecting, so the waits below match only events of the second
            // connection.
            seen->events.clear();
            phone.start_encryption();
            ASSERT_TRUE(wait_seen(phone, "ltk request"));
            // The LTK request carries the ediv handed out at pairing.
            EXPECT_EQ(seen->ltk_request.localediv, stored.localediv);
            if (reply == Reply::Right) {
                // The reply flag is 1 with sc_enable in bit 7: with sc_enable 1 that is 1 | 1 << 7
                // = 0x81.
                ASSERT_EQ(rsi_ble_ltk_req_reply(seen->connection.dev_addr, static_cast<uint8_t>(1 | stored.sc_enable << 7),
                                                stored.localltk),
                          0);
                ASSERT_TRUE(wait_seen(phone, "encrypted"));
                EXPECT_TRUE(phone.encrypted());
                EXPECT_TRUE(ble().link_encrypted());
            } else if (reply == Reply::Wrong) {
                uint8_t wrong[16];
                std::memcpy(wrong, stored.localltk, 16);
                // One flipped bit leaves the two sides with different keys, and the link ends with
                // a MIC failure on both sides.
                wrong[0] ^= 1;
                ASSERT_EQ(rsi_ble_ltk_req_reply(seen->connection.dev_addr, 1, wrong), 0);
                ASSERT_TRUE(phone.wait_disconnected(100));
                EXPECT_EQ(phone.disconnect_reason(), sim::nwp::kReasonMicFailure);
                ASSERT_TRUE(wait_seen(phone, "disconnect"));
                EXPECT_EQ(seen->disconnect_reason, sim::nwp::kReasonMicFailure);
            } else {
                // A reply of 0 with no key refuses; the phone reports the key missing but stays
                // connected without encryption.
                ASSERT_EQ(rsi_ble_ltk_req_reply(seen->connection.dev_addr, 0, nullptr), 0);
                ASSERT_TRUE(phone.wait(100, [&] { return phone.encryption_failure() != 0; }));
                EXPECT_EQ(phone.encryption_failure(), sim::nwp::kEncryptionKeyMissing);
                EXPECT_TRUE(phone.connected());
                EXPECT_FALSE(phone.encrypted());
            }
        }));
    }
}

// ---- The network processor going away

TEST(BleLifecycle, ShutdownEndsTheLinkAndClearsTheTable) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        // Deinitializing the network processor ends the link, and the phone sees it as a
        // supervision timeout.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        ASSERT_TRUE(phone.wait_disconnected(100));
        EXPECT_EQ(phone.disconnect_reason(), sim::nwp::kReasonSupervisionTimeout);
        // last_handle back at 9 means the host's services are gone and only the built-in table
        // remains.
        EXPECT_EQ(ble().last_handle(), 9);
        EXPECT_FALSE(ble().advertising());
        uint8_t address[6];
        // After shutdown the SDK calls return not initialized.
        EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
        EXPECT_EQ(rsi_ble_stop_advertising(), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
    }));
}

TEST(BleLifecycle, LocalNameIsCutTo49AndIsTheDeviceNameAttribute) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        // A 60-character name is cut to 49, both in what get_local_name returns and in the device
        // name value at handle 3 of the built-in table.
        const std::string name(60, 'n');
        ASSERT_EQ(rsi_bt_set_local_name(name.c_str()), 0);
        rsi_bt_resp_get_local_name_t read{};
        ASSERT_EQ(rsi_bt_get_local_name(&read), 0);
        EXPECT_EQ(read.name_len, 49);
        EXPECT_EQ(ble().attribute_value(3)->size(), 49u);
    }));
}

// The radio test modes are tested in ble_test_mode_test.cpp.

}  // namespace
