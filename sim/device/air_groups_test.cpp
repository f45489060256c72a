// Group messages on the booted device over the air: the simulation's commissioner
// commissions the device, adds a key set, a key map entry, a group on the light's
// endpoint and a Group ACL entry, then sends a group On and Off to the group's multicast
// address: the light follows (the main processor hears each switch). To a group the
// device is not in, with a replayed counter, or once the Group entry is gone: nothing
// happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/booted_device.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/bytes.h"
#include "matter_testing/factory_records.h"
#include "matter_testing/group_sender.h"
#include "matter_testing/stack_thread.h"

namespace {

using namespace chip;
using matter_testing::AirCommissioner;
using matter_testing::from_hex;
using matter_testing::GroupSender;
using sim::mainproc::MatterType;
using IMStatus = Protocols::InteractionModel::Status;
namespace Clusters = app::Clusters;

// The test drives the booted device through one over-the-air commissioner that first commissions
// it and then configures group messaging, while a GroupSender seals multicast frames with the same
// epoch key and the device's compressed fabric ID. Each group send is checked against the
// SwitchState messages the main processor receives. Counters must rise across every send, so each
// negative case differs from an accepted frame in exactly one way.
constexpr FabricId kFabricId = 0xFAB1;
constexpr GroupId kGroup = 0x0101;
constexpr GroupId kOtherGroup = 0x0202;
constexpr int kSwitchedOn = 2;
constexpr int kSwitchedOff = 1;

// The ACL: the commissioner's Administer entry and, with `group_entry`, kGroup's Operate.
std::vector<uint8_t> acl(NodeId admin, bool group_entry) {
    std::string hex = "16 15 240105 240202 3603 07";
    for (int i = 0; i < 8; ++i) {
        char byte[3];
        // Writes the node ID low byte first as two hex digits per byte, so an admin of 0x1122
        // becomes "2211000000000000".
        snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((admin >> (8 * i)) & 0xFF));
        hex += byte;
    }
    hex += " 18 3404 18";
    // The Group entry goes in before the final byte that closes the list, so both entries share
    // one ACL write.
    if (group_entry) hex += " 15 240103 240203 3603 05 0101 18 3404 18";
    return from_hex(hex + " 18");
}

TEST(AirGroups, AGroupOnAndOffMoveTheLightAndWhatTheDeviceMustNotTakeMovesNothing) {
    // The device must be on the home network and have announced its pairing codes before the
    // commissioner can reach it over the air.
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::join_home_network(d));
        d.matter.commission();
        ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
        AirCommissioner controller;
        AirCommissioner::CommissionOptions o;
        o.fabric_id = kFabricId;
        const AirCommissioner::CommissionOutcome outcome = controller.Commission(matter_testing::kFactoryPasscode, o);
        // On failure, outcome.step and outcome.detail show which commissioning stage stopped.
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
        const AirCommissioner::KeptFabric& fabric = outcome.fabric;

        GroupSender member;
        const std::vector<uint8_t> key = from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
        // The sender's key holds the same sixteen bytes that the KeySetWrite below installs, so
        // the device can open frames that the sender seals.
        for (size_t i = 0; i < sizeof member.epoch_key; ++i) member.epoch_key[i] = key[i];
        member.source = fabric.node_id;
        // The compressed fabric ID is read from the server's fabric table inside RunOnStackThread,
        // so the table is accessed from the stack's thread.
        matter_testing::RunOnStackThread([&] {
            member.compressed_fabric_id =
                Server::GetInstance().GetFabricTable().FindFabricWithIndex(fabric.device_fabric_index)->GetCompressedFabricId();
        });
        const AirCommissioner::InvokeOutcome set = controller.Invoke(
            fabric, 0, Clusters::GroupKeyManagement::Id, Clusters::GroupKeyManagement::Commands::KeySetWrite::Id,
            from_hex("15 3500 2500 0100 240100 3002 10 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 240301 3404 3405 3406 3407 18 18"));
        ASSERT_EQ(set.result, CHIP_NO_ERROR);
        EXPECT_EQ(set.status, IMStatus::Success);
        const AirCommissioner::InvokeOutcome map =
            controller.Write(fabric, app::ConcreteAttributePath(0, Clusters::GroupKeyManagement::Id, 0x0000),
                             from_hex("16 15 2501 0101 2502 0100 18 15 2501 0202 2502 0100 18 18"));
        ASSERT_EQ(map.result, CHIP_NO_ERROR);
        EXPECT_EQ(map.status, IMStatus::Success);
        const AirCommissioner::InvokeOutcome group =
            controller.Invoke(fabric, 1, Clusters::Groups::Id, 0x00, from_hex("15 2500 0101 2c01 04 6b697463 18"));
        ASSERT_EQ(group.result, CHIP_NO_ERROR);
        const AirCommissioner::InvokeOutcome entry =
            controller.Write(fabric, app::ConcreteAttributePath(0, Clusters::AccessControl::Id, 0x0000), acl(fabric.node_id, true));
        ASSERT_EQ(entry.result, CHIP_NO_ERROR);
        EXPECT_EQ(entry.status, IMStatus::Success);

        // Each send goes to the multicast address derived from kFabricId and the target group,
        // sealed under the caller's counter.
        auto send = [&](GroupId to, uint32_t counter, CommandId command) {
            controller.SendDatagram(GroupSender::Address(kFabricId, to),
                                    member.Seal(to, counter, GroupSender::Invoke(Clusters::OnOff::Id, command)));
        };
        auto switched = [&](int state) {
            const auto seen = d.matter.wait_type(MatterType::SwitchState, 1000);
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->value(), state);
        };
        // This waits the whole second and passes only if no SwitchState message arrives in that
        // time.
        auto nothing = [&] { EXPECT_FALSE(d.matter.wait_type(MatterType::SwitchState, 1000).has_value()); };

        send(kGroup, 1, Clusters::OnOff::Commands::On::Id);
        switched(kSwitchedOn);
        send(kGroup, 2, Clusters::OnOff::Commands::Off::Id);
        switched(kSwitchedOff);
        {
            SCOPED_TRACE("a group the device is not in");
            // Counter 3 is fresh, so the only reason to drop this frame is the group.
            send(kOtherGroup, 3, Clusters::OnOff::Commands::On::Id);
            nothing();
        }
        {
            SCOPED_TRACE("a replayed counter");
            // Counter 2 was already accepted for the Off above, so the device sees this On as a
            // replay.
            send(kGroup, 2, Clusters::OnOff::Commands::On::Id);
            nothing();
        }
        {
            SCOPED_TRACE("without the Group entry");
            // This write replaces the whole ACL with the Administer entry alone, which drops the
            // Group entry.
            const AirCommissioner::InvokeOutcome admin_only =
                controller.Write(fabric, app::ConcreteAttributePath(0, Clusters::AccessControl::Id, 0x0000),
                                 acl(fabric.node_id, false));
            ASSERT_EQ(admin_only.result, CHIP_NO_ERROR);
            EXPECT_EQ(admin_only.status, IMStatus::Success);
            // Counter 4 is fresh and the group is right, so only the missing ACL entry leaves the
            // light unchanged.
            send(kGroup, 4, Clusters::OnOff::Commands::On::Id);
            nothing();
        }
    }));
}

}  // namespace
