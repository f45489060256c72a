// The simulated phone's own behaviour: a new private address at each connection, its
// queue of attribute requests, its confirmation policies, and what a lost link does to
// what it was waiting for.
#include <string>
#include <vector>

#include "nwp/ble_phone.h"
#include "nwp/ble_test_host.h"
#include "FreeRTOS.h"
#include "nwp/nwp.h"
#include "rsi_ble.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using namespace blehost;
using sim::nwp::Phone;
using sim::nwp::PhoneConfig;

TEST(BlePhone, PrivateAddressChangesAtEachConnectionAndResolvesWithItsKey) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        Phone phone;
        std::vector<sim::nwp::BleAddress> seen_addresses;
        for (int i = 0; i < 3; ++i) {
            advertise_open();
            ASSERT_TRUE(phone.connect());
            EXPECT_TRUE(sim::nwp::is_resolvable(phone.address(), phone.address_type()));
            EXPECT_TRUE(sim::nwp::resolves(phone.config().irk, phone.address()));
            seen_addresses.push_back(phone.address());
            ASSERT_TRUE(phone.disconnect());
        }
        EXPECT_NE(seen_addresses[0], seen_addresses[1]);
        EXPECT_NE(seen_addresses[1], seen_addresses[2]);
        EXPECT_EQ(phone.connections(), 3u);
        PhoneConfig plain;
        plain.privacy = false;
        Phone identity(plain);
        EXPECT_EQ(identity.address(), plain.identity);
        EXPECT_EQ(identity.address_type(), sim::nwp::kAddressPublic);
    }));
}

TEST(BlePhone, RequestsGoOneAtATimeInOrder) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        // The write waits for the host; the read queued behind it waits too.
        const uint32_t write = phone.start_write(t.uart.value_handles[2], {1, 2, 3, 4});
        const uint32_t read = phone.start_read(t.device_info.value_handles[0]);
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        EXPECT_FALSE(phone.wait_result(read, 100));
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        ASSERT_TRUE(phone.wait_result(read, 100));
        EXPECT_TRUE(phone.result(write).done);
        EXPECT_LT(phone.result(write).time_us, phone.result(read).time_us);
        EXPECT_EQ(phone.result(read).value, (std::vector<uint8_t>{'S', 'N', '1'}));
    }));
}

TEST(BlePhone, ConfirmationPolicies) {
    enum class Expect { Confirmed, NotConfirmed };
    struct Case {
        sim::nwp::ConfirmPolicy policy;
        Expect expect;
    };
    for (const Case c : {Case{sim::nwp::ConfirmPolicy::Auto, Expect::Confirmed},
                         Case{sim::nwp::ConfirmPolicy::Never, Expect::NotConfirmed}}) {
        EXPECT_SIM_OK(simtest::run([c] {
            host_up();
            const Table t = build_table();
            advertise_open();
            PhoneConfig config;
            config.confirm = c.policy;
            config.confirm_delay_us = 30'000;
            Phone phone(config);
            ASSERT_TRUE(phone.connect());
            ASSERT_TRUE(wait_seen(phone, "connect"));
            const uint8_t value[] = {'x'};
            const uint64_t start = simtest::now_us();
            ASSERT_EQ(rsi_ble_indicate_value(peer(*seen), t.uart.value_handles[1], 1, value), 0);
            const bool confirmed = wait_seen(phone, "confirm", 500);
            EXPECT_EQ(confirmed, c.expect == Expect::Confirmed);
            if (confirmed) {
                EXPECT_GE(simtest::now_us() - start, 30'000u);
            }
            EXPECT_EQ(phone.unconfirmed(), 0u);
            EXPECT_FALSE(phone.confirm());
        }));
    }
}

TEST(BlePhone, LostLinkEndsWhatWaitedAndRefusesNewRequests) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        const Table t = build_table();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_seen(phone, "connect"));
        const uint32_t write = phone.start_write(t.uart.value_handles[0], {'a'});
        bool discovered = false;
        bool found = true;
        phone.start_discover([&](const std::optional<sim::nwp::GattDatabase>& db) {
            discovered = true;
            found = db.has_value();
        });
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        ASSERT_EQ(rsi_ble_disconnect(peer(*seen)), 0);
        ASSERT_TRUE(phone.wait_disconnected(100));
        EXPECT_TRUE(phone.result(write).timed_out);
        EXPECT_FALSE(phone.result(write).done);
        EXPECT_TRUE(discovered);
        EXPECT_FALSE(found);
        EXPECT_TRUE(phone.result(phone.start_read(1)).timed_out);
        // A response after the link ended goes nowhere.
        EXPECT_NE(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
    }));
}

TEST(BlePhone, ConnectWaitsForAdvertisingWithinItsTime) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        Phone phone;
        simtest::spawn("advertiser", 16, [] {
            vTaskDelay(300);
            advertise_open();
        }, 4096);
        EXPECT_FALSE(phone.connect(100));
        EXPECT_EQ(phone.last_failure(), "not advertising");
        EXPECT_TRUE(phone.connect(1000));
    }));
}

}  // namespace
