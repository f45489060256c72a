// The simulated phone's own behaviour: a new private address at each connection, its
// queue of attribute requests, its confirmation policies, what a lost link does to what
// it was waiting for, and the waits of a harness that drives it from events.
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "nwp/ble_controller.h"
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

// Three connect and disconnect rounds must each show a resolvable private address that resolves
// with the phone's own IRK, and consecutive rounds must differ. A phone built with privacy off
// shows its configured identity as a public address right after construction, before any
// connection.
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
        // Only neighbouring rounds are compared; the first and third addresses could coincide
        // without failing the test.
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

// A read started while a write waits for the host's answer stays unanswered until that answer is
// sent, because the phone queues attribute requests one behind another.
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
        // Within 100 ms the read cannot finish, since the write ahead of it is still in flight
        // with no response from the host.
        EXPECT_FALSE(phone.wait_result(read, 100));
        // Answering the write lets the queue move on, and the read then completes within the next
        // 100 ms.
        ASSERT_EQ(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
        ASSERT_TRUE(phone.wait_result(read, 100));
        EXPECT_TRUE(phone.result(write).done);
        // Answer times keep queue order: the write's answer time is earlier than the read's.
        EXPECT_LT(phone.result(write).time_us, phone.result(read).time_us);
        EXPECT_EQ(phone.result(read).value, (std::vector<uint8_t>{'S', 'N', '1'}));
    }));
}

// Auto confirms each indication after confirm_delay_us; Never does not confirm at all. Each case
// boots its own simulation.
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
            // A 30 ms delay makes the confirmation's lateness measurable against the time the
            // indication was sent.
            config.confirm_delay_us = 30'000;
            Phone phone(config);
            ASSERT_TRUE(phone.connect());
            ASSERT_TRUE(wait_seen(phone, "connect"));
            const uint8_t value[] = {'x'};
            const uint64_t start = simtest::now_us();
            ASSERT_EQ(rsi_ble_indicate_value(peer(*seen), t.uart.value_handles[1], 1, value), 0);
            // Under Never, the host's "confirm" event must not appear within 500 ms.
            const bool confirmed = wait_seen(phone, "confirm", 500);
            EXPECT_EQ(confirmed, c.expect == Expect::Confirmed);
            if (confirmed) {
                EXPECT_GE(simtest::now_us() - start, 30'000u);
            }
            // In both cases nothing is left for confirm(), so it returns false.
            EXPECT_EQ(phone.unconfirmed(), 0u);
            EXPECT_FALSE(phone.confirm());
        }));
    }
}

// When the host drops the link mid-request, the write in flight is marked timed out rather than
// done. The discovery queued behind it reports no database, and later requests fail at once.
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
        // Starts true so the later check fails unless the callback actually ran and reported no
        // database.
        bool found = true;
        phone.start_discover([&](const std::optional<sim::nwp::GattDatabase>& db) {
            discovered = true;
            found = db.has_value();
        });
        ASSERT_TRUE(wait_seen(phone, "write 2"));
        // The host disconnects while the write still awaits its response.
        ASSERT_EQ(rsi_ble_disconnect(peer(*seen)), 0);
        ASSERT_TRUE(phone.wait_disconnected(100));
        EXPECT_TRUE(phone.result(write).timed_out);
        EXPECT_FALSE(phone.result(write).done);
        EXPECT_TRUE(discovered);
        EXPECT_FALSE(found);
        // No wait is needed: with no link, a new read's result is already timed out when
        // start_read returns.
        EXPECT_TRUE(phone.result(phone.start_read(1)).timed_out);
        // A response after the link ended goes nowhere.
        EXPECT_NE(rsi_ble_gatt_write_response(peer(*seen), 0), 0);
    }));
}

// Advertising begins 300 ms into the run. A connect limited to 100 ms gives up with "not
// advertising", while one allowed 1000 ms succeeds once the advertiser task has started
// advertising.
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

TEST(BlePhone, AWaitWithoutStepsWakesOnlyForWhatThePhoneHears) {
    // What the wait looks for comes true 5 ms on without a word on the air: a wait in
    // steps sees it at its first step, one without steps only once the phone hears
    // something, here its connection (asked for at 305 ms, up two air times later).
    struct Case {
        uint32_t poll_ms;
        uint64_t seen_at_us;
    };
    // With steps, ready (set at 5 ms) is first seen at the 10 ms step, giving kPhonePollMs * 1000
    // µs. Without steps, it is seen only at the connection, near 309 ms.
    for (const Case c : {Case{sim::nwp::kPhonePollMs, sim::nwp::kPhonePollMs * 1000}, Case{0, 309'000}}) {
        EXPECT_SIM_OK(simtest::run([c] {
            host_up();
            advertise_open();
            Phone phone;
            // Static so the setter task reaches it without a capture; it is reset each case
            // because a static outlives the first run.
            static bool ready;
            ready = false;
            simtest::spawn("setter", 16, [] {
                vTaskDelay(5);
                ready = true;
            });
            simtest::spawn("connector", 16, [&phone] {
                vTaskDelay(305);
                phone.start_connect(100);
            });
            uint32_t looks = 0;
            const uint64_t start = simtest::now_us();
            ASSERT_TRUE(phone.wait(1000, [&] {
                ++looks;
                return ready;
            }, c.poll_ms));
            // Within the tick the wait began in.
            const uint64_t waited = simtest::now_us() - start;
            EXPECT_GT(waited + 1000, c.seen_at_us);
            EXPECT_LT(waited, c.seen_at_us + 1000);
            // Two looks are expected in both cases: the one as the wait begins and the one that
            // finds ready set.
            EXPECT_EQ(looks, 2u);
        }));
    }
}

// The phone connects and calls on_change early, but wait_for_waker does not look then; only
// wake_waiter from the event 50 ms later ends the wait.
TEST(BlePhone, AWaitForTheWakerSleepsThroughWhatThePhoneHears) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone phone;
        uint32_t changes = 0;
        phone.on_change = [&] { ++changes; };
        bool woken = false;
        // The phone connects at once; the waker comes 50 ms on, from an event.
        phone.start_connect(1000);
        // Fifty milliseconds from now, converted to CPU cycles.
        sim::cpu::event_at(sim::cpu::cycles() + 50'000 * sim::kCyclesPerUs, [&] {
            woken = true;
            phone.wake_waiter();
        });
        uint32_t looks = 0;
        const uint64_t start = simtest::now_us();
        ASSERT_TRUE(phone.wait_for_waker(1000, [&] {
            ++looks;
            return woken;
        }));
        const uint64_t waited = simtest::now_us() - start;
        // Woken within the millisecond after the event, not at the connection.
        EXPECT_GE(waited, 50'000u);
        EXPECT_LT(waited, 51'000u);
        EXPECT_EQ(looks, 2u);
        EXPECT_TRUE(phone.connected());
        // on_change still fired for the connection even though the waiting task did not look.
        EXPECT_GE(changes, 1u);
    }));
}

// set_link_mtu changes the phone's and the controller's MTU together, and raises a figure below
// the default to kAttDefaultMtu (asked 5, agreed the default). It produces no host event.
// clear_results then restarts the ids.
TEST(BlePhone, ASetLinkMtuIsBothEndsAndNoWordToTheHost) {
    EXPECT_SIM_OK(simtest::run([] {
        host_up();
        advertise_open();
        Phone phone;
        ASSERT_TRUE(phone.connect());
        ASSERT_TRUE(wait_seen(phone, "connect"));
        ASSERT_EQ(phone.exchange_mtu(200), 200u);
        ASSERT_TRUE(wait_seen(phone, "mtu"));
        // The host's event count after the real exchange, to show that set_link_mtu adds none.
        const size_t events = seen->events.size();
        struct Case {
            uint16_t asked;
            uint16_t agreed;
        };
        for (const Case c : {Case{100, 100}, Case{5, sim::nwp::kAttDefaultMtu}}) {
            phone.set_link_mtu(c.asked);
            EXPECT_EQ(phone.mtu(), c.agreed);
            // The controller's side of the link holds the same value.
            EXPECT_EQ(sim::nwp::model().ble().link_mtu(), c.agreed);
        }
        vTaskDelay(20);
        EXPECT_EQ(seen->events.size(), events);
        // The results kept so far are forgotten; ids count from 1 again.
        const uint32_t read = phone.start_read(1);
        ASSERT_TRUE(phone.wait_result(read, 100));
        // The earlier MTU exchange took id 1, so this read's id is higher.
        EXPECT_GT(read, 1u);
        phone.clear_results();
        // After clear_results, the old id no longer reads as done, and the next request gets id 1.
        EXPECT_FALSE(phone.result(read).done);
        EXPECT_EQ(phone.start_read(1), 1u);
    }));
}

}  // namespace
