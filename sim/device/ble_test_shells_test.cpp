// The BLE test shells on the booted device, beside the BLE service that the main
// processor has set up: while a shell holds the BLE stack none of the service worker's
// callbacks is registered, a phone that pairs with the serial echo is not stored as the
// device's bond, the main processor's BLE requests are answered as failed and reach
// nothing, each shell gives the worker's callbacks back when it ends, and after a reboot
// on the same flash the owner's bonded phone comes back encrypted, its bond record as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "nvm3_default.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "sdk/ble.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Slots = std::vector<const void*>;
namespace mp = sim::mainproc;

// The bond record's key in the flash object store, and its size.
constexpr uint32_t kBondKey = 0x10001;
constexpr size_t kBondRecordSize = 116;

// The bond record as the object store holds it now (empty when none).
Bytes stored_bond() {
    uint32_t type = 0;
    size_t size = 0;
    if (nvm3_getObjectInfo(nvm3_defaultHandle, kBondKey, &type, &size) != ECODE_NVM3_OK) return {};
    Bytes bytes(size);
    if (nvm3_readData(nvm3_defaultHandle, kBondKey, bytes.data(), size) != ECODE_NVM3_OK) return {};
    return bytes;
}

// A phone that is not the owner's.
sim::nwp::PhoneConfig visitor() {
    sim::nwp::PhoneConfig config;
    config.name = "visitor";
    config.identity = {0x02, 0x00, 0x00, 0xBB, 0x5E, 0xC0};
    config.irk[15] = 0x32;
    return config;
}

// The BLE service set up by the main processor: Init answered (the worker registers its
// callbacks), Enable answered with `status`.
void set_up_ble(booted::Device& d, uint8_t status) {
    ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
    d.ble.init();
    ASSERT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
    d.ble.enable();
    const auto enable = d.ble.wait_reply(mp::kBleEnable, 5000);
    ASSERT_TRUE(enable.has_value());
    EXPECT_EQ(enable->data, Bytes{status});
}

// None of the worker's callbacks is registered now.
void expect_none_of(const Slots& worker, const std::string& shell) {
    const Slots now = sim::sdk::ble_registered_callbacks();
    for (const void* callback : worker) {
        if (callback == nullptr) continue;
        EXPECT_EQ(std::count(now.begin(), now.end(), callback), 0) << shell;
    }
}

// Enters `command`, waits for `started` in its output, and runs `while_open`.
template <typename Body>
void in_shell(booted::Device& d, const std::string& command, const std::string& prompt, const std::string& started,
              Body while_open) {
    const size_t from = d.shell.output().size();
    ASSERT_FALSE(booted::shell_command(command, prompt + ">: ").empty()) << command;
    ASSERT_TRUE(d.shell.wait_output(started, 10000, from)) << command << d.shell.output().substr(from);
    while_open(from);
    EXPECT_FALSE(booted::shell_command("exit").empty()) << command;
}

// The owner's phone bonds (Init and Enable first), leaves, and the bond record and the
// phone's bond are captured for the reboot.
void bond_the_owner(booted::Device& d) {
    sim::nwp::Phone owner;
    ASSERT_TRUE(owner.connect(2000)) << owner.last_failure();
    ASSERT_TRUE(owner.pair());
    ASSERT_TRUE(booted::wait_log("[I][BleWorker] Security keys saved", 2000));
    ASSERT_TRUE(owner.disconnect());
    ASSERT_TRUE(owner.bond().has_value());
    ASSERT_TRUE(d.ble.wait(2000, [&] { return d.ble.status_reports().size() == 2; }));
    const Bytes record = stored_bond();
    ASSERT_EQ(record.size(), kBondRecordSize);
    simtest::capture(record.data(), record.size());
    const sim::nwp::PhoneBond bond = *owner.bond();
    simtest::capture(&bond, sizeof bond);
}

// A reboot on the same flash after `first` (whose capture holds the bond): the device
// advertises to its owner only, and the owner's phone encrypts with its bond through the
// BLE service.
void owner_comes_back(const simtest::Outcome& first) {
    ASSERT_EQ(first.capture.size(), kBondRecordSize + sizeof(sim::nwp::PhoneBond));
    const Bytes record(first.capture.begin(), first.capture.begin() + kBondRecordSize);
    sim::nwp::PhoneBond bond;
    std::memcpy(&bond, first.capture.data() + kBondRecordSize, sizeof bond);
    booted::expect_healthy(booted::run([&](booted::Device& d) {
        set_up_ble(d, mp::kBleStatusConnectable);
        EXPECT_EQ(stored_bond(), record);
        sim::nwp::Phone owner;
        owner.set_bond(bond);
        ASSERT_TRUE(owner.connect(2000)) << owner.last_failure();
        ASSERT_TRUE(owner.encrypt());
        const auto connected = d.ble.wait_report(5000);
        ASSERT_TRUE(connected.has_value());
        EXPECT_EQ(connected->status(), mp::kBleStatusConnected);
        EXPECT_TRUE(booted::log_has("[I][BleWorker] Paired device"));
        EXPECT_TRUE(owner.encrypted());
        EXPECT_EQ(stored_bond(), record);
    }));
}

TEST(BleTestShellsOnTheBootedDevice, ShellsTakeEveryCallbackAndGiveTheWorkersBackAndTheBondStays) {
    // First run: the owner's phone bonds; then the shells, after the Wi-Fi service has
    // let the network processor go, as the README says.
    const simtest::Outcome first = booted::run([](booted::Device& d) {
        set_up_ble(d, mp::kBleStatusAdvertising);
        // The worker's set: every slot but plain connection, ping time-out, read request,
        // passkey display and secure-connections passkey.
        const Slots worker = sim::sdk::ble_registered_callbacks();
        ASSERT_EQ(std::count(worker.begin(), worker.end(), nullptr), 5);
        ASSERT_NO_FATAL_FAILURE(bond_the_owner(d));
        const Bytes record = stored_bond();

        ASSERT_TRUE(booted::shell_open());
        ASSERT_FALSE(booted::shell_command("wifi_cli_test wifi_deinit").empty());

        // A phone meets the serial echo: it connects, its pairing goes unanswered, its
        // write is echoed.
        in_shell(d, "ble_usart_echo", "ble_usart", "Start advertising ... Local Name : KVX_Usart_Echo",
                 [&](size_t from) {
                     expect_none_of(worker, "ble_usart_echo");
                     sim::nwp::Phone phone(visitor());
                     ASSERT_TRUE(phone.connect(2000)) << phone.last_failure();
                     EXPECT_FALSE(phone.pair());
                     EXPECT_FALSE(phone.bond().has_value());
                     const auto db = phone.discover();
                     ASSERT_TRUE(db.has_value());
                     const auto* receive =
                         db->characteristic(sim::nwp::Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA9E"));
                     ASSERT_NE(receive, nullptr);
                     EXPECT_TRUE(phone.write(receive->value_handle, {'h', 'i'}).ok());
                     EXPECT_TRUE(phone.wait_received(1, 1000));
                     EXPECT_TRUE(d.shell.wait_output("Received data: hi", 2000, from));
                 });
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), worker) << "after ble_usart_echo";
        EXPECT_EQ(stored_bond(), record);
        // The BLE service heard nothing of the echo's phone.
        EXPECT_EQ(d.ble.status_reports().size(), 2u);

        const struct {
            const char* command;
            const char* prompt;
            const char* started;
        } shells[] = {
            {"ble_ibeacon", "ibeacon", "Set Scan Response Data Success"},
            {"ble_test", "ble_per", "Local device address "},
            {"ble_per_test", "ble_per", "start_app: 1"},
        };
        for (const auto& shell : shells) {
            in_shell(d, shell.command, shell.prompt, shell.started, [&](size_t) { expect_none_of(worker, shell.command); });
            EXPECT_EQ(sim::sdk::ble_registered_callbacks(), worker) << "after " << shell.command;
        }
        EXPECT_EQ(stored_bond(), record);
        EXPECT_EQ(d.ble.status_reports().size(), 2u);
    });
    booted::expect_healthy(first);
    owner_comes_back(first);
}

// While the serial echo holds the BLE stack, the main processor pushes a value to
// "Serial Number" (whose attribute handle is the echo's receive value), renames the
// device, forgets the bond, enables, disables, initialises and deinitialises: every
// request is answered as failed (Deinit has no answer), none of them makes a call into
// the stack, the echo's attributes, name and advertising stay as they were, and so does
// the bond; after the shell and a reboot the owner comes back with it.
TEST(BleTestShellsOnTheBootedDevice, WhileTheSerialEchoHoldsTheStackTheMainProcessorsRequestsReachNothing) {
    constexpr uint16_t kDeviceInformation = 0;
    constexpr uint16_t kSerialNumberValue = 12;  // the echo's receive value
    constexpr uint16_t kHardwareRevisionValue = 14;  // the echo's transmit value
    const simtest::Outcome first = booted::run([&](booted::Device& d) {
        ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
        d.ble.init();
        ASSERT_TRUE(d.ble.wait_reply(mp::kBleInit, 5000).has_value());
        d.ble.init_service(kDeviceInformation, {{0, {'s', 'n'}}, {1, {'h', 'w'}}, {2, {'s', 'w'}}});
        const auto service = d.ble.wait_service(kDeviceInformation, 5000);
        ASSERT_TRUE(service.has_value());
        ASSERT_EQ(service->result, 1);
        d.ble.enable();
        ASSERT_TRUE(d.ble.wait_reply(mp::kBleEnable, 5000).has_value());
        ASSERT_NO_FATAL_FAILURE(bond_the_owner(d));
        const Bytes record = stored_bond();

        ASSERT_TRUE(booted::shell_open());
        ASSERT_FALSE(booted::shell_command("wifi_cli_test wifi_deinit").empty());
        in_shell(d, "ble_usart_echo", "ble_usart", "Start advertising ... Local Name : KVX_Usart_Echo", [&](size_t) {
            sim::nwp::BleController& radio = sim::nwp::model().ble();
            ASSERT_TRUE(radio.advertising());
            const Bytes advertising = radio.advertising_data();
            const std::string name = radio.local_name();
            const auto receive = radio.attribute_value(kSerialNumberValue);
            const auto transmit = radio.attribute_value(kHardwareRevisionValue);
            ASSERT_TRUE(receive.has_value());
            ASSERT_TRUE(transmit.has_value());
            radio.clear_history();

            d.ble.push(kDeviceInformation, 0, {'X', 'Y'});
            const auto pushed = d.ble.wait_service(kDeviceInformation, 5000);
            ASSERT_TRUE(pushed.has_value());
            EXPECT_EQ(pushed->command, mp::kBleServiceUpdate);
            EXPECT_EQ(pushed->result, 0);
            const struct {
                uint8_t command;
                Bytes data;
            } requests[] = {
                {mp::kBleSetDeviceName, {'R', 'e', 'n', 'a', 'm', 'e', 'd'}},
                {mp::kBleForgetPairing, {}},
                {mp::kBleEnable, {}},
                {mp::kBleDisable, {}},
                {mp::kBleInit, {}},
            };
            for (const auto& request : requests) {
                d.ble.send_system(request.command, request.data);
                const auto reply = d.ble.wait_reply(request.command, 5000);
                ASSERT_TRUE(reply.has_value()) << int(request.command);
                EXPECT_EQ(reply->result, 0) << int(request.command);
            }
            d.ble.deinit();
            booted::sleep_ms(500);

            EXPECT_EQ(radio.calls(), std::vector<std::string>{});
            EXPECT_TRUE(radio.advertising());
            EXPECT_EQ(radio.advertising_data(), advertising);
            EXPECT_EQ(radio.local_name(), name);
            EXPECT_EQ(radio.attribute_value(kSerialNumberValue), receive);
            EXPECT_EQ(radio.attribute_value(kHardwareRevisionValue), transmit);
            EXPECT_EQ(stored_bond(), record);
            EXPECT_FALSE(booted::log_has("[I][BleWorker] BLE Stopped"));
        });
        EXPECT_EQ(stored_bond(), record);
    });
    booted::expect_healthy(first);
    owner_comes_back(first);
}

}  // namespace
