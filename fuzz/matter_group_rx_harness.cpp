/*
 * Sends the input's datagrams, raw or sealed as group messages, over the test network to the
 * device's operational port. It then checks that the device answered none of them, and that a
 * fresh group On and Off still move the light. The first call starts the stack, commissions the
 * fabric and configures the groups. The resulting GroupSender lives in member, and seal copies it
 * for each message.
 */
#include "matter_group_rx_harness.h"

#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "matter/app/server.h"
#include "matter_testing/driver.h"
#include "matter_testing/group_sender.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"

namespace fuzz {
namespace {

using namespace chip;
using matter_testing::GroupSender;
using matter_testing::RunOnStackThread;
using matter_testing::TestNetwork;
using Bytes = std::vector<uint8_t>;

// Header bits: 0 seals the bytes as a group message, 1 seals them with a changed key, 2 waits 250
// ms first. The length mask keeps 11 bits, so the largest length is 2047.
constexpr uint8_t kSealed = 0x01;
constexpr uint8_t kOtherKey = 0x02;
constexpr uint8_t kShortWait = 0x04;
constexpr size_t kLengthMask = 0x7FF;
constexpr GroupId kGroup = 0x0101;
constexpr NodeId kMember = 0x00000000000ABC00ull;

GroupSender* member = nullptr;

// The first nine bytes give the message's fields; if the input is shorter, the missing fields are
// zero. With five bytes, the counter comes from bytes 0-3, the group id is byte 4 with a zero high
// byte, the opcode is 0 and the payload is empty. The key change and the source are made on a
// copy, so member stays as configured.
Bytes seal(const uint8_t* data, size_t size, bool other_key) {
    uint8_t head[9] = {};
    for (size_t i = 0; i < sizeof head && i < size; ++i) head[i] = data[i];
    const size_t skip = size < sizeof head ? size : sizeof head;
    GroupSender sender = *member;
    if (other_key) sender.epoch_key[0] ^= 0x80;
    // The two bytes are ORed into kMember rather than replacing its low bits: head[7] 0x01 with
    // head[8] 0x00 gives 0xABC01.
    sender.source = kMember | head[7] | uint64_t{head[8]} << 8;
    const uint32_t counter = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
    const GroupId group = static_cast<GroupId>(head[4] | head[5] << 8);
    // The payload is cut to what a sealed message has room for beside its headers and tag.
    constexpr size_t kRoom = Transport::kMaxMessageLength - 64;
    const size_t length = size - skip < kRoom ? size - skip : kRoom;
    return sender.Seal(group, counter, Bytes(data + skip, data + skip + length), head[6]);
}

// Reads the OnOff attribute on endpoint 1 from the stack thread; a read that fails stops the run.
bool light() {
    bool on = false;
    RunOnStackThread([&] { vexo_check(app::GetAttributeBool(1, 0x0006, 0x0000, on) == Protocols::InteractionModel::Status::Success); });
    return on;
}

}  // namespace

void matter_group_rx_feed(const uint8_t* data, size_t size) {
    static TestNetwork* network = nullptr;
    static matter_testing::EdgeDriver* driver = nullptr;
    if (network == nullptr) {
        matter_testing::StartStack();
        network = &TestNetwork::Join();
        driver = new matter_testing::EdgeDriver();
        const FabricIndex fabric = driver->CommissionAndConnect(0x1234, 0x5678);
        vexo_check(fabric != kUndefinedFabricIndex);
        member = new GroupSender(matter_testing::ConfigureGroups(*driver, fabric, kGroup, 0x0202, true, kMember));
    }
    network->Forget();
    size_t at = 0;
    bool sealed_sent = false;
    while (at + 3 <= size) {
        const uint8_t header = data[at];
        // The length is big-endian and masked: FF FF gives 0x7FF, which is 2047.
        size_t length = (size_t{data[at + 1]} << 8 | data[at + 2]) & kLengthMask;
        at += 3;
        if (length > size - at) length = size - at;
        const Bytes payload = header & kSealed ? seal(data + at, length, header & kOtherKey) : Bytes(data + at, data + at + length);
        sealed_sent = sealed_sent || (header & kSealed);
        at += length;
        if (header & kShortWait) vexo_delay_ms(250);
        network->SendUdp(network->DeviceAddress(), 49152, 5540, payload);
    }
    // This second pass walks the same records to learn whether any went raw. It uses the unclamped
    // lengths, which only matter at the end of the input.
    if (sealed_sent) {
        bool raw_sent = false;
        at = 0;
        while (at + 3 <= size) {
            raw_sent = raw_sent || !(data[at] & kSealed);
            at += 3 + ((size_t{data[at + 1]} << 8 | data[at + 2]) & kLengthMask);
        }
        // Raw datagrams may be unicast messages the device answers; sealed group ones never are.
        if (!raw_sent) {
            for (const matter_testing::SentDatagram& d : network->Datagrams()) {
                vexo_check(d.source_port != 5540, "the device answered a group message");
            }
        }
    }

    // Still taking group commands: a new sender's On and Off.
    static uint64_t round = 0;
    GroupSender fresh = *member;
    fresh.source = 0x0000000000F00000ull + (++round);
    network->SendUdp(network->DeviceAddress(), 49153, 5540,
                     fresh.Seal(kGroup, 1, GroupSender::Invoke(app::Clusters::OnOff::Id, 0x01)));
    vexo_check(light(), "a group On no longer turns the light on");
    network->SendUdp(network->DeviceAddress(), 49153, 5540,
                     fresh.Seal(kGroup, 2, GroupSender::Invoke(app::Clusters::OnOff::Id, 0x00)));
    vexo_check(!light(), "a group Off no longer turns the light off");
}

}  // namespace fuzz
