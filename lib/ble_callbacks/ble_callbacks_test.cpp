// The BLE stack's callbacks as one set: the owner's registered, a test shell's in place of
// every one of them, security callbacks included, and the owner's again at the give-back,
// also when the owner registered while the shell held the stack.
#include "ble_callbacks/ble_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/ble.h"
#include "test/sim_test.h"

namespace {

using Slots = std::vector<const void*>;

// Whose callback heard an event; each (set, slot type) is a function of its own.
int heard[3];

template <int Who, typename Event>
void hear(uint16_t, const Event*) {
    ++heard[Who];
}

template <int Who>
BleCallbacks every_slot() {
    BleCallbacks c;
    c.adv_report = hear<Who>;
    c.connect = hear<Who>;
    c.disconnect = hear<Who>;
    c.le_ping_timeout = hear<Who>;
    c.phy_update = hear<Who>;
    c.data_length_update = hear<Who>;
    c.enhance_connect = hear<Who>;
    c.directed_adv_report = hear<Who>;
    c.conn_update_complete = hear<Who>;
    c.remote_conn_params_request = hear<Who>;
    c.remote_features = hear<Who>;
    c.more_data_request = hear<Who>;
    c.char_services_response = hear<Who>;
    c.att_desc_response = hear<Who>;
    c.read_request = hear<Who>;
    c.write = hear<Who>;
    c.prepare_write = hear<Who>;
    c.execute_write = hear<Who>;
    c.mtu = hear<Who>;
    c.gatt_error_response = hear<Who>;
    c.indication_confirmation = hear<Who>;
    c.smp_request = hear<Who>;
    c.smp_response = hear<Who>;
    c.smp_passkey = hear<Who>;
    c.smp_failed = hear<Who>;
    c.encrypt_started = hear<Who>;
    c.passkey_display = hear<Who>;
    c.sc_passkey = hear<Who>;
    c.ltk_request = hear<Who>;
    c.security_keys = hear<Who>;
    c.client_smp_response = hear<Who>;
    c.sc_method = hear<Who>;
    return c;
}

// The slots a set registers, in the registrations' order (the set's own order).
Slots slots_of(const BleCallbacks& callbacks) {
    static_assert(sizeof(BleCallbacks) == sim::sdk::kBleCallbackSlots * sizeof(void*), "one pointer a slot");
    Slots slots(sim::sdk::kBleCallbackSlots);
    std::memcpy(slots.data(), &callbacks, sizeof callbacks);
    return slots;
}

const BleCallbacks kOwner = every_slot<0>();
const BleCallbacks kNewOwner = every_slot<1>();
const BleCallbacks kShell = every_slot<2>();

TEST(BleCallbacks, AShellTakesEverySlotAndGivesTheOwnersSetBack) {
    EXPECT_SIM_OK(simtest::run([] {
        ble_callbacks_register(&kOwner);
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kOwner));
        EXPECT_FALSE(ble_callbacks_taken_over());
        ble_callbacks_take_over(&kShell);
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kShell));
        EXPECT_TRUE(ble_callbacks_taken_over());
        ble_callbacks_give_back();
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kOwner));
        EXPECT_FALSE(ble_callbacks_taken_over());
    }));
}

TEST(BleCallbacks, AnOwnerThatRegistersWhileAShellHoldsTheStackWaitsForTheGiveBack) {
    EXPECT_SIM_OK(simtest::run([] {
        ble_callbacks_take_over(&kShell);
        ble_callbacks_register(&kNewOwner);
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kShell));
        ble_callbacks_give_back();
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kNewOwner));
        // Registered anew while nobody holds the stack: at once.
        ble_callbacks_register(&kOwner);
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), slots_of(kOwner));
    }));
}

TEST(BleCallbacks, WithoutAnOwnerTheGiveBackLeavesEverySlotEmpty) {
    EXPECT_SIM_OK(simtest::run([] {
        ble_callbacks_take_over(&kShell);
        ble_callbacks_give_back();
        EXPECT_EQ(sim::sdk::ble_registered_callbacks(), Slots(sim::sdk::kBleCallbackSlots, nullptr));
    }));
}

}  // namespace
