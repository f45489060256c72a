// The BLE service with simulated phones on the air and the main processor on channel 5:
// advertising, pairing and the bond across a restart, values both ways, subscriptions,
// the bonded-only advertising, forgetting the bond, Disable with a phone connected, and
// what a phone may send that is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ble/ble_test_support.h"
#include "ble/worker/ble_worker_i.h"
#include "nwp/ble_phone.h"

namespace bletest {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::nwp::Phone;
using sim::nwp::PhoneConfig;

constexpr uint16_t kDeviceNameValue = 0x03;
constexpr uint16_t kAppearanceValue = 0x05;
constexpr uint16_t kBatteryLevel = 0x13;
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kUartTx = 0x1C;
constexpr uint16_t kUartTxCccd = 0x1D;
constexpr uint16_t kUartCnt = 0x1F;
constexpr uint16_t kHm10Tx = 0x24;
constexpr uint16_t kHm10TxCccd = 0x25;

Bytes advertising(const std::string& name) {
    Bytes out = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF,
                 0x03, 0x02, 0x8A, 0x30, static_cast<uint8_t>(name.size() + 1), 0x09};
    out.reserve(out.size() + name.size());  // g++ 12 at -O2 warns falsely on a growing insert
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

PhoneConfig second_phone() {
    PhoneConfig config;
    config.name = "stranger";
    config.identity = {0x02, 0x00, 0x00, 0xBB, 0x5E, 0xC0};
    config.irk[15] = 0x32;
    return config;
}

// The next status report (a SetStatus request from the device).
std::optional<Ch5Frame> report(uint32_t timeout_ms = 5000) {
    return expect(timeout_ms, [](const Ch5Frame& f) {
        return f.source == BleIntercomFrameSourceSystem && f.frame_type == BleIntercomFrameTypeRequest &&
               f.command == BleCommandSetStatus;
    });
}

std::string address_text(const Ch5Frame& f) {
    return std::string(reinterpret_cast<const char*>(f.data.data() + 1));
}

// A bonded phone: connected, paired, reported.
void pair(Phone& phone) {
    ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
    ASSERT_TRUE(phone.pair());
    auto connected = report();
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->data[0], BleServiceStatusConnected);
    EXPECT_TRUE(wait_log("[I][BleWorker] Security keys saved", 2000));
}

// The main processor accepts the device's next Update Request of `index`.
std::optional<Ch5Frame> accept_update(uint16_t index, uint32_t timeout_ms = 3000) {
    auto update = expect(timeout_ms, [index](const Ch5Frame& f) {
        return f.source == BleIntercomFrameSourceService && f.service_index == index &&
               f.command == BleServiceCommandUpdate && f.frame_type == BleIntercomFrameTypeRequest;
    });
    if (!update) return update;
    std::vector<Entry> acks;
    for (const Entry& e : parse_payload(update->data)) {
        if (e.frame_type != BleIntercomFrameTypeRequest) continue;
        Entry ack;
        ack.index = e.index;
        ack.frame_type = BleIntercomFrameTypeResponse;
        ack.seq_num = e.seq_num;
        acks.push_back(ack);
    }
    send(service_frame(BleServiceCommandUpdate, index, payload(acks)));
    return update;
}

// The main processor pushes a value; the device's Update Response.
std::optional<Ch5Frame> push(uint16_t index, uint16_t char_index, const Bytes& value, uint32_t seq = 1,
                             uint32_t timeout_ms = 5000) {
    Entry e;
    e.index = char_index;
    e.seq_num = seq;
    e.value = value;
    return service(BleServiceCommandUpdate, index, {e}, timeout_ms);
}

TEST(BlePhone, TheAdvertisingBytesAndAFirstPairing) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        auto init = request(BleCommandInit);
        ASSERT_TRUE(init.has_value());
        for (uint16_t i = 0; i < BleServiceIndexCount; ++i) ASSERT_TRUE(service(BleServiceCommandInit, i, init_entries(i)));
        EXPECT_EQ(status(), BleServiceStatusReady);
        auto enable = request(BleCommandEnable);
        ASSERT_TRUE(enable.has_value());
        EXPECT_EQ(enable->result, 1);
        EXPECT_EQ(enable->data, Bytes{BleServiceStatusAdvertising});

        Phone* phone = new Phone();
        auto seen = phone->scan(2000);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->data, advertising("Kovalume"));
        EXPECT_TRUE(seen->connectable);
        EXPECT_EQ(seen->adv_type, 0x80);
        EXPECT_TRUE(log_has("[I][BleAdvertise] Local name: Kovalume, size: 9"));

        pair(*phone);
        EXPECT_EQ(status(), BleServiceStatusConnected);
        // The built-in attributes: the device name and the appearance 0x00C0.
        EXPECT_EQ(phone->read(kDeviceNameValue).value, (Bytes{'K', 'o', 'v', 'a', 'l', 'u', 'm', 'e'}));
        EXPECT_EQ(phone->read(kAppearanceValue).value, (Bytes{0xC0, 0x00}));
        auto db = phone->discover();
        ASSERT_TRUE(db.has_value());
        const auto* tx = db->characteristic(sim::nwp::Uuid::parse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"));
        ASSERT_NE(tx, nullptr);
        EXPECT_EQ(tx->value_handle, kUartTx);
        EXPECT_EQ(tx->cccd_handle, kUartTxCccd);
        const auto* cnt = db->characteristic(sim::nwp::Uuid::parse("6E400004-B5A3-F393-E0A9-E50E24DCCA9E"));
        ASSERT_NE(cnt, nullptr);
        EXPECT_EQ(cnt->value_handle, kUartCnt);

        ASSERT_TRUE(phone->disconnect());
        auto left = report();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->data[0], BleServiceStatusConnectable);
        Bytes no_one(19, 0);
        no_one[0] = BleServiceStatusConnectable;
        EXPECT_EQ(left->data, no_one);
    }, options()));
}

// What the phone keeps of its bond, carried from one run of the device to the next.
Bytes save_bond(const sim::nwp::PhoneBond& bond) {
    Bytes out(sizeof(bond));
    std::memcpy(out.data(), &bond, sizeof(bond));
    return out;
}

TEST(BlePhone, ABondedPhoneComesBackAfterARestart) {
    // First run: the phone pairs; its bond goes to the capture.
    simtest::Outcome first = simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        pair(*phone);
        ASSERT_TRUE(phone->bond().has_value());
        const Bytes bond = save_bond(*phone->bond());
        simtest::capture(bond.data(), bond.size());
        ASSERT_TRUE(phone->disconnect());
        ASSERT_TRUE(report().has_value());
    }, options());
    EXPECT_SIM_OK(first);
    ASSERT_EQ(first.capture.size(), sizeof(sim::nwp::PhoneBond));
    static sim::nwp::PhoneBond bond;
    std::memcpy(&bond, first.capture.data(), sizeof(bond));

    // Second run, on the same flash: the bond is read back and the phone encrypts with it.
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        auto init = request(BleCommandInit);
        ASSERT_TRUE(init.has_value());
        EXPECT_FALSE(log_has("[W][BleSecurity] Security data missing"));
        EXPECT_TRUE(log_has("[I][BleSecurity] RPA init done")) << ble_log();
        for (uint16_t i = 0; i < BleServiceIndexCount; ++i) ASSERT_TRUE(service(BleServiceCommandInit, i, init_entries(i)));
        auto enable = request(BleCommandEnable);
        ASSERT_TRUE(enable.has_value());
        EXPECT_EQ(enable->data, Bytes{BleServiceStatusConnectable});

        Phone* phone = new Phone();
        phone->set_bond(bond);
        ASSERT_TRUE(phone->connect(2000)) << phone->last_failure();
        ASSERT_TRUE(phone->encrypt());
        auto connected = report();
        ASSERT_TRUE(connected.has_value());
        EXPECT_EQ(connected->data[0], BleServiceStatusConnected);
        EXPECT_EQ(address_text(*connected).size(), 17u);
        EXPECT_TRUE(log_has("[I][BleWorker] Paired device"));
        EXPECT_TRUE(phone->encrypted());
        const uint16_t mtu = phone->exchange_mtu(23);
        EXPECT_EQ(mtu, 23);
        EXPECT_TRUE(wait_log("[I][BleWorker] Max payload size: 20", 2000));

        // A value the main processor pushes (notifications off): the phone reads it.
        auto pushed = push(BleServiceIndexBattery, 0, {87});
        ASSERT_TRUE(pushed.has_value());
        EXPECT_EQ(pushed->command, BleServiceCommandUpdate);
        EXPECT_EQ(pushed->frame_type, BleIntercomFrameTypeResponse);
        auto acks = parse_payload(pushed->data);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].frame_type, BleIntercomFrameTypeResponse);
        EXPECT_EQ(phone->read(kBatteryLevel).value, Bytes{87});
        // Longer than one chunk with nobody subscribed: set whole, read whole.
        Bytes long_value(100);
        for (size_t i = 0; i < long_value.size(); ++i) long_value[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(push(BleServiceIndexHm10Uart, 1, long_value).has_value());
        EXPECT_EQ(phone->read(kHm10Tx).value, long_value);

        // A value the phone writes: the main processor gets it, and only its answer
        // completes the phone's write.
        const uint32_t id = phone->start_write(kUartRx, {'h', 'e', 'l', 'l', 'o'});
        auto update = accept_update(BleServiceIndexNordicUart);
        ASSERT_TRUE(update.has_value());
        auto entries = parse_payload(update->data);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].index, 0);
        EXPECT_EQ(entries[0].value, (Bytes{'h', 'e', 'l', 'l', 'o'}));
        ASSERT_TRUE(phone->wait_result(id, 3000));
        EXPECT_TRUE(phone->result(id).ok());

        // Notifications in chunks of the MTU.
        ASSERT_TRUE(phone->subscribe(kHm10TxCccd, 1).ok());
        phone->clear_received();
        ASSERT_TRUE(push(BleServiceIndexHm10Uart, 1, Bytes(45, 'n'), 2).has_value());
        ASSERT_TRUE(phone->wait_received(3, 2000));
        ASSERT_EQ(phone->received().size(), 3u);
        EXPECT_EQ(phone->received()[0].value.size(), 20u);
        EXPECT_EQ(phone->received()[2].value.size(), 5u);
        EXPECT_FALSE(phone->received()[0].indication);

        // Indications: each chunk waits for the phone's confirmation.
        ASSERT_TRUE(phone->subscribe(kUartTxCccd, 2).ok());
        EXPECT_TRUE(log_has("[W][BleWorker] Subscribed!"));
        phone->clear_received();
        ASSERT_TRUE(push(BleServiceIndexNordicUart, 1, Bytes(237, 'i'), 1, 20000).has_value());
        ASSERT_TRUE(phone->wait_received(12, 5000));
        ASSERT_EQ(phone->received().size(), 12u);
        for (size_t i = 0; i < 11; ++i) EXPECT_EQ(phone->received()[i].value.size(), 20u);
        EXPECT_EQ(phone->received()[11].value.size(), 17u);
        EXPECT_TRUE(phone->received()[11].indication);
        EXPECT_FALSE(log_has("[W][BleWorker] Tx terminated!"));
    }, options()));
}

TEST(BlePhone, OnlyTheBondedPhoneWhileABondIsStoredUntilARename) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* owner = new Phone();
        pair(*owner);
        ASSERT_TRUE(owner->disconnect());
        ASSERT_TRUE(report().has_value());

        Phone* stranger = new Phone(second_phone());
        EXPECT_FALSE(stranger->connect(1000));
        EXPECT_EQ(status(), BleServiceStatusConnectable);

        auto rename = request(BleCommandSetDeviceName, {'L', 'a', 'm', 'p'});
        ASSERT_TRUE(rename.has_value());
        EXPECT_EQ(rename->result, 1);
        EXPECT_EQ(rename->data, (Bytes{'L', 'a', 'm', 'p'}));
        auto seen = stranger->scan(2000);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->data, advertising("Lamp"));
        ASSERT_TRUE(stranger->connect(2000)) << stranger->last_failure();
        EXPECT_EQ(stranger->read(kDeviceNameValue).value, (Bytes{'L', 'a', 'm', 'p'}));
    }, options()));
}

TEST(BlePhone, ForgetPairingOpensTheDevice) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* owner = new Phone();
        pair(*owner);
        ASSERT_TRUE(owner->disconnect());
        ASSERT_TRUE(report().has_value());

        auto forget = request(BleCommandForgetPairing);
        ASSERT_TRUE(forget.has_value());
        EXPECT_EQ(forget->result, 1);
        EXPECT_TRUE(log_has("[I][BleSecurity] Security data removed"));
        EXPECT_TRUE(log_has("[I][BleSecurity] RPA disabled"));
        auto again = request(BleCommandForgetPairing);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->result, 0);
        auto enable = request(BleCommandEnable);
        ASSERT_TRUE(enable.has_value());
        EXPECT_EQ(enable->data, Bytes{BleServiceStatusAdvertising});

        Phone* stranger = new Phone(second_phone());
        ASSERT_TRUE(stranger->connect(2000)) << stranger->last_failure();
    }, options()));
}

TEST(BlePhone, DisableWhileAPhoneIsConnected) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        pair(*phone);
        auto disable = request(BleCommandDisable, {}, 5000);
        ASSERT_TRUE(disable.has_value());
        EXPECT_EQ(disable->result, 1);
        EXPECT_EQ(disable->data_size, 0u);
        EXPECT_TRUE(phone->wait_disconnected(2000));
        EXPECT_TRUE(log_has("[I][BleWorker] Stop advertising..."));
        EXPECT_TRUE(log_has("[I][BleWorker] BLE Stopped"));
        EXPECT_FALSE(report(500).has_value());
        EXPECT_EQ(status(), BleServiceStatusReady);
        EXPECT_FALSE(phone->scan(500).has_value());
        // Enabled again, it advertises to the bonded phone, which comes back.
        auto enable = request(BleCommandEnable);
        ASSERT_TRUE(enable.has_value());
        EXPECT_EQ(enable->data, Bytes{BleServiceStatusConnectable});
        ASSERT_TRUE(phone->connect(2000)) << phone->last_failure();
        ASSERT_TRUE(phone->encrypt());
        EXPECT_TRUE(report().has_value());
    }, options()));
}

// The worker reports a phone's leaving while Disable is stopping it (here: held up on a
// service's lock while it clears the phone's subscriptions, as a processing step would hold
// it). The report tells of a connection Disable has ended: it is neither sent nor turns
// Ready back into Advertising.
TEST(BlePhone, AReportQueuedWhileDisableRunsLeavesReady) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        BleServiceObject* battery = ble()->services[BleServiceIndexBattery];
        ASSERT_TRUE(ble_service_lock(battery));
        phone->start_disconnect();
        ASSERT_TRUE(phone->wait_disconnected(1000));
        wait_ms(50);
        send(system_frame(BleCommandDisable));
        wait_ms(50);
        ble_service_unlock(battery);
        auto disable = expect(3000, [](const Ch5Frame& f) {
            return f.source == BleIntercomFrameSourceSystem && f.command == BleCommandDisable;
        });
        ASSERT_TRUE(disable.has_value());
        EXPECT_TRUE(log_has("[I][BleWorker] BLE Stopped"));
        EXPECT_FALSE(report(500).has_value());
        auto get = request(BleCommandGetStatus);
        ASSERT_TRUE(get.has_value());
        Bytes ready(19, 0);
        ready[0] = BleServiceStatusReady;
        EXPECT_EQ(get->data, ready);
    }, options()));
}

// The first chunk sent after a connection is logged with the value's whole text. The
// connection's reset of that diagnostic runs on the worker thread and can come while the
// service thread is still sending a value; here the test resets it between two indicated
// chunks, so the first chunk logged after the reset is the second one. Its line reads the
// value, not the bytes past its end (the characteristic's buffer holds 237).
TEST(BlePhone, TheFirstChunkLoggedReadsOnlyTheValue) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        EXPECT_EQ(phone->exchange_mtu(23), 23);
        ASSERT_TRUE(wait_log("[I][BleWorker] Max payload size: 20", 2000));
        ASSERT_TRUE(phone->subscribe(kUartTxCccd, 2).ok());
        phone->set_confirm_policy(sim::nwp::ConfirmPolicy::Manual);
        phone->clear_received();
        std::string text;
        for (int i = 0; i < 45; ++i) text.push_back(static_cast<char>('A' + i % 26));
        Entry e;
        e.index = 1;
        e.seq_num = 1;
        e.value = Bytes(text.begin(), text.end());
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, payload({e})));
        ASSERT_TRUE(phone->wait_received(1, 2000));
        EXPECT_TRUE(log_has("[I][BleUtil] H[001C] C[0] S[45]: " + text)) << ble_log();
        ble_debug_canary_reset(ble_worker_get_instance()->first_tx_pack_canary);
        ASSERT_TRUE(phone->confirm());
        ASSERT_TRUE(phone->wait_received(2, 2000));
        EXPECT_TRUE(log_has("[I][BleUtil] H[001C] C[1] S[45]: " + text)) << ble_log();
        ASSERT_TRUE(phone->confirm());
        ASSERT_TRUE(phone->wait_received(3, 2000));
        ASSERT_TRUE(phone->confirm());
        EXPECT_EQ(phone->received()[2].value.size(), 5u);
    }, options()));
}

TEST(BlePhone, WritesThatAreNotForwarded) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        // A value longer than "Uart Cnt" holds: answered, not forwarded.
        EXPECT_TRUE(phone->write(kUartCnt, {1, 2, 3, 4, 5}, 3000).done) << ble_log();
        EXPECT_TRUE(quiet(300));
        // A write command is not forwarded either.
        phone->write_command(kUartRx, {'x'});
        EXPECT_TRUE(quiet(300));
        // An MTU below 23 counts as 23.
        EXPECT_NE(phone->exchange_mtu(10), 0);
        EXPECT_TRUE(wait_log("[I][BleWorker] Max payload size: 20", 2000));
        // The phone leaves while its write waits for the main processor: the late answer
        // is taken quietly and sends nothing.
        (void)phone->start_write(kUartCnt, {9});
        auto update = expect(3000, [](const Ch5Frame& f) {
            return f.service_index == BleServiceIndexNordicUart && f.command == BleServiceCommandUpdate;
        });
        ASSERT_TRUE(update.has_value());
        ASSERT_TRUE(phone->disconnect());
        EXPECT_TRUE(wait_log("[W][BleWorker] Rx confirm not sent!", 2000));
        auto entries = parse_payload(update->data);
        ASSERT_EQ(entries.size(), 1u);
        Entry ack;
        ack.index = entries[0].index;
        ack.frame_type = BleIntercomFrameTypeResponse;
        ack.seq_num = entries[0].seq_num;
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, payload({ack})));
        EXPECT_TRUE(wait_log("[I][BleChar] Uart Cnt - late acceptance of " + std::to_string(ack.seq_num), 2000));
        EXPECT_FALSE(log_has("[W][BleWorker] No write pending for 001F"));
        // And the next phone's write goes through.
        ASSERT_TRUE(phone->connect(2000));
        const uint32_t id = phone->start_write(kUartCnt, {7});
        ASSERT_TRUE(accept_update(BleServiceIndexNordicUart).has_value());
        ASSERT_TRUE(phone->wait_result(id, 3000));
        EXPECT_TRUE(phone->result(id).ok());
    }, options()));
}

TEST(BleMirror, TheBatteryServicesInitExchange) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        ASSERT_TRUE(request(BleCommandInit).has_value());
        Bytes init = {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x1A, 0x00, 0x00, 0x00,
                      0x02, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55,
                      0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
        ASSERT_EQ(init.size(), 40u);
        send(init);
        auto reply = expect(3000);
        ASSERT_TRUE(reply.has_value());
        Bytes expected = {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x1A, 0x00, 0x00, 0x00,
                          0x02, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(reply->bytes, expected);
        BleServiceObject* battery = ble()->services[BleServiceIndexBattery];
        for (uint8_t i = 0; i < 2; ++i) {
            EXPECT_EQ(battery->chars[i]->state, BleCharacteristicStateIdle);
            EXPECT_EQ(battery->chars[i]->sequence_num, 1u);
        }
        EXPECT_TRUE(ble_service_is_ready(battery));
        // A second Init is refused before its payload is read, without a reply.
        send(init);
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(std::string(ble_service_get_error(battery)), "Failed to register service");
        EXPECT_EQ(battery->chars[0]->sequence_num, 1u);
        // The first values are the attributes' values.
        ASSERT_TRUE(request(BleCommandEnable).has_value());
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        // Battery is the only registered service here: its handles come first.
        auto db = phone->discover();
        ASSERT_TRUE(db.has_value());
        const auto* level = db->characteristic(sim::nwp::Uuid::of16(0x2A19));
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(phone->read(level->value_handle).value, Bytes{0x55});
    }, options()));
}

TEST(BleMirror, UpdatesThatAreRefusedOrWarned) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        // Index 3 of a service of three characteristics.
        Entry past;
        past.index = 3;
        past.value = {1};
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, payload({past})));
        EXPECT_TRUE(quiet(300));
        EXPECT_TRUE(log_has("[W][BleService917] Nordic UART - update decode error"));
        // An entry that runs past the frame, and a count far above the entries.
        Bytes truncated = payload({Entry{0, 1, 1, {1, 2, 3}}});
        truncated.resize(truncated.size() - 1);
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, truncated));
        Bytes huge = payload({});
        huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, huge));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(log_count("[W][BleService917] Nordic UART - update decode error"), 3u);
        // A sequence number that differs: a warning, and the value is taken.
        auto mismatch = push(BleServiceIndexNordicUart, 2, {1, 2, 3, 4}, 5);
        ASSERT_TRUE(mismatch.has_value());
        EXPECT_TRUE(log_has("[W][BleChar] Uart Cnt - sequence mismatch 5 != 1"));
        // Run with nothing modified sends nothing.
        send(service_frame(BleServiceCommandRun, BleServiceIndexNordicUart, {}));
        EXPECT_TRUE(quiet(300));
    }, options()));
}

TEST(BleMirror, APhoneWriteAndAPushOfTheSameValueCollide) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        const uint32_t id = phone->start_write(kUartCnt, {4, 3, 2, 1});
        auto update = expect(3000, [](const Ch5Frame& f) {
            return f.service_index == BleServiceIndexNordicUart && f.command == BleServiceCommandUpdate &&
                   f.frame_type == BleIntercomFrameTypeRequest;
        });
        ASSERT_TRUE(update.has_value());
        // The main processor's push of the same value meanwhile is refused.
        Entry e;
        e.index = 2;
        e.seq_num = 1;
        e.value = {9, 9, 9, 9};
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, payload({e})));
        EXPECT_TRUE(quiet(300));
        EXPECT_TRUE(log_has("[W][BleChar] Uart Cnt - DECODE_ERROR!"));
        EXPECT_FALSE(phone->result(id).done);
        // It accepts the phone's value: the write completes.
        auto entries = parse_payload(update->data);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].value, (Bytes{4, 3, 2, 1}));
        Entry ack;
        ack.index = 2;
        ack.frame_type = BleIntercomFrameTypeResponse;
        ack.seq_num = entries[0].seq_num;
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexNordicUart, payload({ack})));
        ASSERT_TRUE(phone->wait_result(id, 3000));
        EXPECT_TRUE(phone->result(id).ok());
        // A rename with a zero byte inside uses the letters before it.
        auto rename = request(BleCommandSetDeviceName, {'a', 'b', 0, 'c', 'd'});
        ASSERT_TRUE(rename.has_value());
        ASSERT_TRUE(phone->disconnect());
        auto seen = phone->scan(2000);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->data, advertising("ab"));
    }, options()));
}

TEST(BlePhone, AnEmptyWriteIsAnsweredAndNotForwarded) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        init_all();
        Phone* phone = new Phone();
        ASSERT_TRUE(phone->connect(2000));
        EXPECT_TRUE(phone->write(kUartCnt, {}, 3000).done) << ble_log();
        EXPECT_TRUE(quiet(300));
    }, options()));
}

}  // namespace
}  // namespace bletest
