// Group messages through the message layer on a commissioned device: its administrator
// adds a key set, a key map entry, a group on the light's endpoint and a Group ACL entry;
// a member's group On, Off and Toggle then move the light, with nothing answered. A
// message to a group the device is not in, a replayed counter, a key it does not hold,
// a command the ACL does not grant, and one the group may not send change nothing. The
// operational group key and session id against their derivations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_messages_i.h"
#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "matter/app/im_messages.h"
#include "matter/messaging/group_messages.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/group_sender.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::GroupSender;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;
using Status = Protocols::InteractionModel::Status;

constexpr GroupId kGroup = 0x0101;
constexpr GroupId kOtherGroup = 0x0202;
constexpr NodeId kMember = 0x00000000000ABCDEull;
const char* kEpochKey = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

bool light() {
    bool on = false;
    RunOnStackThread([&] { EXPECT_EQ(GetAttributeBool(1, OnOff::Id, 0x0000, on), Status::Success); });
    return on;
}

// The device commissioned and set up for group kGroup (kOtherGroup only in its key map).
struct GroupWorld {
    EdgeDriver driver;
    FabricIndex fabric = kUndefinedFabricIndex;
    GroupSender sender;

    explicit GroupWorld(bool acl_entry = true) {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        fabric = driver.CommissionAndConnect(0x1234, 0x5678);
        vexo_check(fabric != kUndefinedFabricIndex);
        sender = matter_testing::ConfigureGroups(driver, fabric, kGroup, kOtherGroup, acl_entry, kMember);
    }

    void Deliver(const std::vector<uint8_t>& message) {
        RunOnStackThread([&] {
            Inet::PeerAddress from;
            from.port = 5540;
            Server::GetInstance().GetExchangeManager().OnMessageReceived(message.data(), message.size(), from);
        });
    }
    void Send(GroupId group, uint32_t counter, CommandId command) {
        Deliver(sender.Seal(group, counter, GroupSender::Invoke(OnOff::Id, command)));
    }
    Messaging::GroupMessageReceiver::Counters Counters();
};

Messaging::GroupMessageReceiver::Counters GroupWorld::Counters() {
    Messaging::GroupMessageReceiver::Counters counters;
    RunOnStackThread([&] { counters = GroupMessageCounters(); });
    return counters;
}

constexpr CommandId kOff = 0x00;
constexpr CommandId kOn = 0x01;
constexpr CommandId kToggle = 0x02;

TEST(GroupMessagesKeys, TheOperationalKeyAndSessionIdFollowTheirDerivations) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartPlatform();
        RunOnStackThread([] {
            uint8_t epoch[16];
            const std::vector<uint8_t> bytes = from_hex(kEpochKey);
            for (size_t i = 0; i < 16; ++i) epoch[i] = bytes[i];
            const uint64_t compressed = 0x87E1B004E235A130ull;
            uint8_t key[16];
            ASSERT_EQ(Messaging::DeriveOperationalGroupKey(epoch, compressed, key), CHIP_NO_ERROR);
            // HKDF-SHA256(epoch, salt = the compressed id big-endian, "GroupKey v1.0").
            uint8_t expected[16];
            const uint8_t salt[] = {0x87, 0xE1, 0xB0, 0x04, 0xE2, 0x35, 0xA1, 0x30};
            Crypto::HKDF_sha hkdf;
            ASSERT_EQ(hkdf.HKDF_SHA256(epoch, 16, salt, 8, reinterpret_cast<const uint8_t*>("GroupKey v1.0"), 13, expected, 16),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(std::vector<uint8_t>(key, key + 16)), to_hex(std::vector<uint8_t>(expected, expected + 16)));
            uint16_t id = 0;
            ASSERT_EQ(Messaging::DeriveGroupSessionId(key, id), CHIP_NO_ERROR);
            uint8_t hash[2];
            ASSERT_EQ(hkdf.HKDF_SHA256(key, 16, nullptr, 0, reinterpret_cast<const uint8_t*>("GroupKeyHash"), 12, hash, 2),
                      CHIP_NO_ERROR);
            EXPECT_EQ(id, static_cast<uint16_t>(hash[0] << 8 | hash[1]));
        });
    }));
}

TEST(GroupMessagesCommands, AGroupsOnOffAndToggleMoveTheLightWithNothingAnswered) {
    EXPECT_SIM_OK(simtest::run([] {
        GroupWorld world;
        ASSERT_FALSE(light());
        world.Send(kGroup, 100, kOn);
        EXPECT_TRUE(light());
        world.Send(kGroup, 101, kOff);
        EXPECT_FALSE(light());
        world.Send(kGroup, 102, kToggle);
        EXPECT_TRUE(light());
        const Messaging::GroupMessageReceiver::Counters counters = world.Counters();
        EXPECT_EQ(counters.delivered, 3u);
        // Nothing went back to the sender: no message was sent for them.
        EXPECT_EQ(counters.dropped_no_key + counters.dropped_replayed + counters.dropped_malformed, 0u);
    }));
}

TEST(GroupMessagesDrops, WhatTheDeviceMustNotTakeChangesNothing) {
    const struct {
        const char* name;
        bool acl_entry;
        // Sends the message under test after a group On (counter 100) turned the light on.
        void (*send)(GroupWorld& world);
        uint32_t no_key;
        uint32_t replayed;
    } cases[] = {
        {"a group the device is not in", true, [](GroupWorld& w) { w.Send(kOtherGroup, 101, kOff); }, 0, 0},
        {"a replayed counter", true, [](GroupWorld& w) { w.Send(kGroup, 100, kOff); }, 0, 1},
        {"a counter behind the window", true, [](GroupWorld& w) { w.Send(kGroup, 100 - 40, kOff); }, 0, 1},
        {"another key", true,
         [](GroupWorld& w) {
             GroupSender stranger = w.sender;
             stranger.epoch_key[0] ^= 1;
             w.Deliver(stranger.Seal(kGroup, 101, GroupSender::Invoke(OnOff::Id, kOff)));
         },
         1, 0},
        {"a tampered message", true,
         [](GroupWorld& w) {
             std::vector<uint8_t> message = w.sender.Seal(kGroup, 101, GroupSender::Invoke(OnOff::Id, kOff));
             message[message.size() - 20] ^= 0x01;
             w.Deliver(message);
         },
         1, 0},
        {"a command no group may send", true,
         [](GroupWorld& w) { w.Deliver(w.sender.Seal(kGroup, 101, GroupSender::Invoke(OnOff::Id, 0x42))); }, 0, 0},
        {"a read instead of a command", true,
         [](GroupWorld& w) { w.Deliver(w.sender.Seal(kGroup, 101, from_hex("15 2904 24ff0b 18"), 0x02)); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(simtest::run([&] {
            GroupWorld world(c.acl_entry);
            world.Send(kGroup, 100, kOn);
            ASSERT_TRUE(light());
            c.send(world);
            EXPECT_TRUE(light());
            const Messaging::GroupMessageReceiver::Counters counters = world.Counters();
            EXPECT_EQ(counters.dropped_no_key, c.no_key);
            EXPECT_EQ(counters.dropped_replayed, c.replayed);
        }));
    }
}

TEST(GroupMessagesDrops, WithoutAGroupEntryInTheAclNothingHappens) {
    EXPECT_SIM_OK(simtest::run([] {
        GroupWorld world(false);
        world.Send(kGroup, 100, kOn);
        EXPECT_FALSE(light());
        // It was opened and its counter taken; only the access check refused it.
        EXPECT_EQ(world.Counters().delivered, 1u);
    }));
}

TEST(GroupMessagesCounters, TheFirstCounterOfASenderIsTrustedAndEachSenderHasItsOwn) {
    EXPECT_SIM_OK(simtest::run([] {
        GroupWorld world;
        world.Send(kGroup, 0xFFFFFFF0u, kOn);  // any first counter is taken
        EXPECT_TRUE(light());
        world.Send(kGroup, 0x00000005u, kOff);  // ahead across the wrap
        EXPECT_FALSE(light());
        GroupSender other = world.sender;
        other.source = kMember + 1;
        world.Deliver(other.Seal(kGroup, 0x00000005u, GroupSender::Invoke(OnOff::Id, kOn)));  // same counter, own state
        EXPECT_TRUE(light());
    }));
}

// The message sent to a group's multicast address on the link, as a member sends it.
void send_to_group_address(GroupWorld& world, GroupId group, uint32_t counter, CommandId command) {
    uint8_t bytes[16];
    RunOnStackThread([&] {
        const FabricId fabric_id = Server::GetInstance().GetFabricTable().FindFabricWithIndex(world.fabric)->GetFabricId();
        GroupMulticastAddress(fabric_id, group).ToIPv6Bytes(bytes);
    });
    matter_testing::Ipv6Bytes destination;
    for (size_t i = 0; i < 16; ++i) destination[i] = bytes[i];
    matter_testing::TestNetwork& network = matter_testing::TestNetwork::Join();
    network.SendUdp(destination, 5540, 5540, world.sender.Seal(group, counter, GroupSender::Invoke(OnOff::Id, command)));
}

TEST(GroupMessagesMulticast, TheGroupAddressIsTheStandardsForTheFabricAndGroup) {
    uint8_t bytes[16];
    GroupMulticastAddress(0x1122334455667788ull, 0xABCD).ToIPv6Bytes(bytes);
    EXPECT_EQ(to_hex(std::vector<uint8_t>(bytes, bytes + 16)), "ff350040fd112233445566778800abcd");
}

TEST(GroupMessagesMulticast, TheDeviceHearsTheAddressOfEachOfItsGroupsOnlyAndLeavesOnesItQuits) {
    EXPECT_SIM_OK(simtest::run([] {
        GroupWorld world;
        send_to_group_address(world, kGroup, 100, kOn);
        EXPECT_TRUE(light());
        // kOtherGroup is only in the key map: its address is not joined, and the
        // message never reaches the message layer.
        const uint32_t before = world.Counters().received;
        send_to_group_address(world, kOtherGroup, 101, kOff);
        EXPECT_TRUE(light());
        EXPECT_EQ(world.Counters().received, before);
        // RemoveGroup on the light's endpoint: its address is left too.
        EXPECT_EQ(world.driver.InvokeRaw(1, Groups::Id, 0x03, from_hex("15 2500 0101 18")).status, Status::Success);
        send_to_group_address(world, kGroup, 102, kOff);
        EXPECT_TRUE(light());
        EXPECT_EQ(world.Counters().received, before);
    }));
}

}  // namespace
