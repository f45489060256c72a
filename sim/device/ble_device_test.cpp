// The BLE service on the booted device: an Init that the main processor sends the moment
// the chip announces channel 5, while the network processor still boots, the status
// after Disable or Deinit ends a phone's connection, Enable's answer when the worker
// cannot start (a phone connected, advertising refused), a value indicated in chunks
// while the phone writes, writes whose exchange could not complete, and keys that no
// pairing brought.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/booted_device.h"
#include "nvm3_default.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"
#include "rsi_bt.h"
#include "sl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::mainproc::BleFrame;
namespace mp = sim::mainproc;

// A system frame's 14 header bytes as the device sends its reply: the request's
// service index and num (0), source System, frame type Response.
Bytes reply_header(uint8_t result, uint8_t command, uint32_t data_size) {
    return {result, command, 0, 0, 0, 0, 0, 0, mp::kBleSourceSystem, mp::kBleResponse,
            static_cast<uint8_t>(data_size), 0, 0, 0};
}

// A status: the status byte, then 18 address bytes (all zero: nobody connected).
Bytes status_data(uint8_t status, const std::string& address = "") {
    Bytes data(1 + 18, 0);
    data[0] = status;
    for (size_t i = 0; i < address.size(); ++i) data[1 + i] = static_cast<uint8_t>(address[i]);
    return data;
}

// An Enable reply, whole: its result and the status it carries.
Bytes enable_reply(uint8_t result, uint8_t status) {
    Bytes bytes = reply_header(result, mp::kBleEnable, 1);
    bytes.push_back(status);
    return bytes;
}

// Enable, and its reply.
std::optional<BleFrame> enable(booted::Device& d) {
    d.ble.enable();
    return d.ble.wait_reply(mp::kBleEnable, 5000);
}

// The GetStatus reply, whole.
std::optional<BleFrame> get_status(booted::Device& d) {
    d.ble.get_status();
    return d.ble.wait_reply(mp::kBleGetStatus, 5000);
}

// The network processor takes two seconds to boot here, so the chip announces channel 5
// well before the driver runs; until it does the SDK answers "not initialised" at once. The
// Init waits for the boot (it loads the bond first, which waits for the flash object
// store, made once the boot was tried) and is answered as a worker's: the request echoed,
// its result 1 included. The worker then advertises on Enable.
TEST(BleOnTheBootedDevice, AnInitSentWhileTheNetworkProcessorBootsIsAnsweredWithAWorker) {
    booted::Options options;
    options.before_boot = [] { sim::nwp::model().set_boot_time_us(2'000'000); };
    booted::expect_healthy(booted::run(
        [](booted::Device& d) {
            ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
            ASSERT_NE(sim::nwp::model().state(), sim::nwp::State::Ready);
            uint8_t address[6] = {};
            EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
            d.ble.send_system(mp::kBleInit, {}, mp::kBleRequest, 1);
            const auto init = d.ble.wait_reply(mp::kBleInit, 10000);
            ASSERT_TRUE(init.has_value());
            EXPECT_EQ(init->encode(), reply_header(1, mp::kBleInit, 0));
            EXPECT_EQ(sim::nwp::model().state(), sim::nwp::State::Ready);
            EXPECT_EQ(booted::log_starting("[W][BleWorker] Get local device address failed").size(), 0u);
            EXPECT_EQ(booted::log_starting("[I][BleWorker] Local device address ").size(), 1u);

            const auto enabled = enable(d);
            ASSERT_TRUE(enabled.has_value());
            EXPECT_EQ(enabled->encode(), enable_reply(1, mp::kBleStatusAdvertising));
            sim::nwp::Phone phone;
            EXPECT_TRUE(phone.scan(2000).has_value());
            for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
        },
        options));
}

// Init and Enable; the Enable reply.
std::optional<BleFrame> init_and_enable(booted::Device& d) {
    if (!d.ble.wait(5000, [&] { return d.ble.chip_announced(); })) return std::nullopt;
    d.ble.init();
    if (!d.ble.wait_reply(mp::kBleInit, 5000)) return std::nullopt;
    return enable(d);
}

// Init and Enable (answered 1), then `phone` connects and bonds; its address as the
// Connected report gave it.
void connect_bonded(booted::Device& d, sim::nwp::Phone& phone, std::string* address) {
    const auto enable = init_and_enable(d);
    ASSERT_TRUE(enable.has_value());
    ASSERT_EQ(enable->result, 1);
    ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
    ASSERT_TRUE(phone.pair());
    const auto connected = d.ble.wait_report(5000);
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->status(), mp::kBleStatusConnected);
    *address = connected->address();
    ASSERT_EQ(address->size(), 17u);
}

// Disable, or the main processor's Deinit, while a bonded phone is connected: the phone is
// disconnected, and GetStatus reports Ready (Error after Deinit) with the all-zero address.
void ends_the_connection(uint8_t command, uint8_t status_after) {
    booted::expect_healthy(booted::run([command, status_after](booted::Device& d) {
        sim::nwp::Phone phone;
        std::string address;
        ASSERT_NO_FATAL_FAILURE(connect_bonded(d, phone, &address));
        auto before = get_status(d);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->data, status_data(mp::kBleStatusConnected, address));

        d.ble.send_system(command);
        if (command == mp::kBleDisable) {
            const auto disable = d.ble.wait_reply(mp::kBleDisable, 5000);
            ASSERT_TRUE(disable.has_value());
            EXPECT_EQ(disable->encode(), reply_header(1, mp::kBleDisable, 0));
        }
        EXPECT_TRUE(phone.wait_disconnected(2000));
        EXPECT_TRUE(booted::wait_log("[I][BleWorker] BLE Stopped", 2000));
        auto after = get_status(d);
        ASSERT_TRUE(after.has_value());
        Bytes expected = reply_header(1, mp::kBleGetStatus, 19);
        const Bytes data = status_data(status_after);
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(after->encode(), expected);
        EXPECT_EQ(d.ble.status_reports().size(), 1u);
    }));
}

TEST(BleOnTheBootedDevice, DisableWithAPhoneConnectedThenGetStatusReportsNoAddress) {
    ends_the_connection(mp::kBleDisable, mp::kBleStatusReady);
}

TEST(BleOnTheBootedDevice, DeinitWithAPhoneConnectedThenGetStatusReportsNoAddress) {
    ends_the_connection(mp::kBleDeinit, mp::kBleStatusError);
}

// ---- Enable when the worker starts nothing

// A second Enable while a bonded phone is connected starts nothing: result 0, status
// Connected, and GetStatus keeps the phone's address.
TEST(BleOnTheBootedDevice, EnableWithABondedPhoneConnectedAnswersConnectedAndKeepsItsAddress) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        sim::nwp::Phone phone;
        std::string address;
        ASSERT_NO_FATAL_FAILURE(connect_bonded(d, phone, &address));

        const auto enabled = enable(d);
        ASSERT_TRUE(enabled.has_value());
        EXPECT_EQ(enabled->encode(), enable_reply(0, mp::kBleStatusConnected));
        EXPECT_TRUE(booted::log_has("[W][BleWorker] BLE not in Idle state, skip advertise start"));
        const auto status = get_status(d);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->data, status_data(mp::kBleStatusConnected, address));
        EXPECT_TRUE(phone.connected());
    }));
}

// Advertising that the controller refuses: result 0 and the status as it was (nothing
// advertises); the next Enable starts it and answers 1.
TEST(BleOnTheBootedDevice, AnEnableWhoseAdvertisingFailsAnswersResultZeroAndTheNextOneStarts) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        sim::nwp::model().ble().fail(sim::nwp::BleOp::StartAdvertisingWithValues, RSI_ERROR_BLE_CONTROLLER_BUSY);
        const auto refused = init_and_enable(d);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->encode(), enable_reply(0, mp::kBleStatusReset));
        EXPECT_FALSE(sim::nwp::model().ble().advertising());
        const auto status = get_status(d);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->data, status_data(mp::kBleStatusReset));

        const auto started = enable(d);
        ASSERT_TRUE(started.has_value());
        EXPECT_EQ(started->encode(), enable_reply(1, mp::kBleStatusAdvertising));
        sim::nwp::Phone phone;
        EXPECT_TRUE(phone.scan(2000).has_value());
    }));
}

// ---- Values between the main processor and a phone (the Nordic UART service)

constexpr uint16_t kNordicUart = 2;
constexpr uint16_t kUartRxIndex = 0;
constexpr uint16_t kUartTxIndex = 1;
constexpr uint16_t kUartCntIndex = 2;
constexpr uint16_t kUartRx = 0x1A;
constexpr uint16_t kUartTx = 0x1C;
constexpr uint16_t kUartTxCccd = 0x1D;
constexpr uint16_t kUartCnt = 0x1F;

// Init, every service's Init with first values (in their order, so that the attribute
// handles are the ones above), Enable, and a phone connected.
void serve_uart(booted::Device& d, sim::nwp::Phone& phone) {
    ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
    d.ble.init();
    ASSERT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
    const std::vector<std::vector<std::pair<uint16_t, Bytes>>> first_values = {
        {{0, {'s', 'n'}}, {1, {'h', 'w'}}, {2, {'s', 'w'}}},
        {{0, {100}}, {1, {0, 0, 0}}},
        {{kUartRxIndex, {'r'}}, {kUartTxIndex, {'t'}}, {kUartCntIndex, {0, 0, 0, 0}}},
        {{0, {'r'}}, {1, {'t'}}},
        {{0, {0, 0, 0, 0}}},
    };
    for (uint16_t index = 0; index < first_values.size(); ++index) {
        d.ble.init_service(index, first_values[index]);
        const auto init = d.ble.wait_service(index, 5000);
        ASSERT_TRUE(init.has_value()) << index;
        ASSERT_EQ(init->result, 1) << index;
    }
    ASSERT_TRUE(enable(d).has_value());
    ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
}

// The device's Update Response number `nth` (from 0) to the main processor's pushes to
// the Nordic UART service.
std::optional<BleFrame> update_response(booted::Device& d, uint32_t timeout_ms, size_t nth = 0) {
    std::optional<BleFrame> found;
    d.ble.wait(timeout_ms, [&] {
        size_t seen = 0;
        for (const BleFrame& f : d.ble.frames()) {
            if (f.is_service() && f.service_index == kNordicUart && f.command == mp::kBleServiceUpdate &&
                f.frame_type == mp::kBleResponse && seen++ == nth) {
                found = f;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A 237-byte push to "Uart Tx", indicated in twelve chunks of at most 20 bytes to a
// phone with the smallest MTU, while the phone writes to "Uart Rx" once the first chunk
// is in: the write waits for the service the push holds, yet every chunk is confirmed,
// the phone has the whole value, and the push and the write both complete.
TEST(BleOnTheBootedDevice, AValueIndicatedInChunksSurvivesAPhonesWriteMeanwhile) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        sim::nwp::Phone phone;
        serve_uart(d, phone);
        ASSERT_NE(phone.exchange_mtu(23), 0);
        ASSERT_TRUE(booted::wait_log("[I][BleWorker] Max payload size: 20", 2000));
        ASSERT_TRUE(phone.subscribe(kUartTxCccd, 2).ok());
        uint32_t write = 0;
        phone.on_received = [&](const sim::nwp::Received& r) {
            if (write == 0 && r.handle == kUartTx) write = phone.start_write(kUartRx, {'h', 'e', 'y'});
        };
        Bytes value(237);
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>('A' + i % 26);
        d.ble.push(kNordicUart, kUartTxIndex, value);
        const auto response = update_response(d, 10000);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->result, 1);
        EXPECT_FALSE(d.ble.push_pending(kNordicUart, kUartTxIndex));
        ASSERT_TRUE(phone.wait_received(12, 2000));
        Bytes received;
        for (const sim::nwp::Received& r : phone.received()) {
            EXPECT_TRUE(r.indication);
            EXPECT_LE(r.value.size(), 20u);
            received.insert(received.end(), r.value.begin(), r.value.end());
        }
        EXPECT_EQ(received, value);
        EXPECT_EQ(phone.unconfirmed(), 0u);
        EXPECT_EQ(booted::log_count("[W][BleWorker] Indicate timeout expired"), 0u);
        EXPECT_EQ(booted::log_count("[W][BleWorker] Tx terminated!"), 0u);
        // The write waited for the push and then went its way.
        ASSERT_NE(write, 0u);
        ASSERT_TRUE(phone.wait_result(write, 5000));
        EXPECT_TRUE(phone.result(write).ok());
        ASSERT_FALSE(d.ble.writes().empty());
        EXPECT_EQ(d.ble.writes().back().value, (Bytes{'h', 'e', 'y'}));
        phone.on_received = nullptr;
    }));
}

// A phone that confirms each indication only when told: a chunk left unconfirmed stops
// its push, whose Update Response says it failed; the confirmation that comes after its
// chunk gave up stands for nothing, so each chunk of the next push waits for its own.
TEST(BleOnTheBootedDevice, AnUnconfirmedIndicationFailsItsPushAndItsLateConfirmationStandsForNothing) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        sim::nwp::PhoneConfig config;
        config.confirm = sim::nwp::ConfirmPolicy::Manual;
        sim::nwp::Phone phone(config);
        serve_uart(d, phone);
        ASSERT_NE(phone.exchange_mtu(23), 0);
        ASSERT_TRUE(booted::wait_log("[I][BleWorker] Max payload size: 20", 2000));
        ASSERT_TRUE(phone.subscribe(kUartTxCccd, 2).ok());
        d.ble.push(kNordicUart, kUartTxIndex, {'n', 'o'});
        ASSERT_TRUE(phone.wait_received(1, 2000));
        const auto failed = update_response(d, 5000);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->result, 0);
        EXPECT_TRUE(booted::log_has("[W][BleWorker] Indicate timeout expired"));
        EXPECT_TRUE(phone.confirm());
        booted::sleep_ms(100);
        phone.clear_received();

        Bytes value(30);
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>('a' + i);
        d.ble.push(kNordicUart, kUartTxIndex, value);
        ASSERT_TRUE(phone.wait_received(1, 2000));
        // Longer than the device tries a refused indication again, shorter than a chunk
        // waits for its confirmation.
        booted::sleep_ms(600);
        EXPECT_EQ(phone.received().size(), 1u);
        EXPECT_FALSE(update_response(d, 0, 1).has_value());
        EXPECT_TRUE(phone.confirm());
        ASSERT_TRUE(phone.wait_received(2, 2000));
        EXPECT_TRUE(phone.confirm());
        const auto done = update_response(d, 5000, 1);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->result, 1);
        Bytes received;
        for (const sim::nwp::Received& r : phone.received()) received.insert(received.end(), r.value.begin(), r.value.end());
        EXPECT_EQ(received, value);
        EXPECT_EQ(booted::log_count("[W][BleWorker] Tx terminated!"), 1u);
    }));
}

// Writes whose exchange could not complete before the phone wrote again: the new value is
// stored, reaches the main processor as it is, and its write completes; no characteristic
// stays locked.
// - the phone left while its write waited for the main processor, and wrote again before
//   the main processor's late acceptance;
// - the main processor's Update was refused at a later entry after its first entry had
//   taken "Uart Cnt".
TEST(BleOnTheBootedDevice, AWriteAfterAnExchangeThatCouldNotCompleteIsStoredAndForwarded) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        sim::nwp::Phone phone;
        serve_uart(d, phone);

        // The phone leaves while its write waits; it comes back and writes again.
        d.ble.auto_acknowledge = false;
        const uint32_t first = phone.start_write(kUartCnt, {1});
        ASSERT_TRUE(d.ble.wait_write(kNordicUart, kUartCntIndex, 3000));
        const uint32_t first_seq = d.ble.sequence(kNordicUart, kUartCntIndex) - 1;
        ASSERT_TRUE(phone.disconnect());
        EXPECT_TRUE(booted::wait_log("[W][BleWorker] Rx confirm not sent!", 2000));
        EXPECT_FALSE(phone.result(first).ok());
        ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
        const uint32_t second = phone.start_write(kUartCnt, {2});
        ASSERT_TRUE(d.ble.wait_write(kNordicUart, kUartCntIndex, 3000));
        EXPECT_EQ(d.ble.writes().back().value, Bytes{2});
        const uint32_t second_seq = d.ble.sequence(kNordicUart, kUartCntIndex) - 1;
        EXPECT_EQ(second_seq, first_seq + 1);
        // The late acceptance of the first, then the acceptance of the second.
        d.ble.send_service(mp::kBleServiceUpdate, kNordicUart, {mp::BleEntry{kUartCntIndex, mp::kBleResponse, first_seq, {}, 0}},
                           mp::kBleResponse);
        booted::sleep_ms(200);
        EXPECT_FALSE(phone.result(second).done);
        d.ble.send_service(mp::kBleServiceUpdate, kNordicUart,
                           {mp::BleEntry{kUartCntIndex, mp::kBleResponse, second_seq, {}, 0}}, mp::kBleResponse);
        ASSERT_TRUE(phone.wait_result(second, 3000));
        EXPECT_TRUE(phone.result(second).ok());
        d.ble.auto_acknowledge = true;

        // An Update whose first entry takes "Uart Cnt" and whose second names index 3 of
        // a three-characteristic service: refused, no answer; then the phone writes.
        const uint32_t seq = d.ble.sequence(kNordicUart, kUartCntIndex);
        d.ble.send_service(mp::kBleServiceUpdate, kNordicUart,
                           {mp::BleEntry{kUartCntIndex, mp::kBleRequest, seq, {5, 5, 5, 5}, 4},
                            mp::BleEntry{3, mp::kBleRequest, 0, {1}, 1}});
        ASSERT_TRUE(booted::wait_log("[W][BleService917] Nordic UART - update decode error", 2000));
        const size_t writes = d.ble.writes().size();
        EXPECT_TRUE(phone.write(kUartCnt, {7}, 5000).ok());
        ASSERT_EQ(d.ble.writes().size(), writes + 1);
        EXPECT_EQ(d.ble.writes().back().value, Bytes{7});

        EXPECT_EQ(booted::log_count("[W][BleChar] Uart Cnt - Unable to set, char is locked!"), 0u);
    }));
}

// ---- Keys that no pairing brought

// The bond record's key in the flash object store.
constexpr uint32_t kBondKey = 0x10001;

bool bond_stored() {
    uint32_t type = 0;
    size_t size = 0;
    return nvm3_getObjectInfo(nvm3_defaultHandle, kBondKey, &type, &size) == ECODE_NVM3_OK;
}

// A security-keys event on a connection that started no pairing stores nothing and
// reports nobody; a pairing afterwards still makes the bond.
TEST(BleOnTheBootedDevice, SecurityKeysWithoutAPairingAreNotStored) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        const auto enable = init_and_enable(d);
        ASSERT_TRUE(enable.has_value());
        ASSERT_EQ(enable->data, Bytes{mp::kBleStatusAdvertising});
        sim::nwp::Phone phone;
        ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
        rsi_bt_event_le_security_keys_t keys;
        std::memset(&keys, 0, sizeof keys);
        for (size_t i = 0; i < sizeof keys.local_irk; ++i) {
            keys.local_irk[i] = static_cast<uint8_t>(0x10 + i);
            keys.remote_irk[i] = static_cast<uint8_t>(0x20 + i);
            keys.remote_ltk[i] = static_cast<uint8_t>(0x30 + i);
        }
        const uint8_t identity[6] = {0x06, 0x05, 0x04, 0x03, 0x02, 0xC1};
        std::memcpy(keys.Identity_addr, identity, sizeof identity);
        std::vector<uint8_t> record(sizeof keys);
        std::memcpy(record.data(), &keys, sizeof keys);
        ASSERT_TRUE(sim::nwp::model().post_ble_event(static_cast<uint16_t>(sim::nwp::BleEvent::SecurityKeys), 0,
                                                     record));
        ASSERT_TRUE(booted::wait_log("[I][BleWorker] BLEWorkerSmpSecurityKeys", 2000));
        booted::sleep_ms(500);
        EXPECT_EQ(booted::log_count("[I][BleWorker] Security keys saved"), 0u);
        EXPECT_FALSE(bond_stored());
        EXPECT_TRUE(sim::nwp::model().ble().resolving_list().empty());
        EXPECT_TRUE(d.ble.status_reports().empty());
        const auto status = get_status(d);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->data, status_data(mp::kBleStatusAdvertising));

        ASSERT_TRUE(phone.pair());
        EXPECT_TRUE(booted::wait_log("[I][BleWorker] Security keys saved", 2000));
        EXPECT_TRUE(bond_stored());
    }));
}

}  // namespace
