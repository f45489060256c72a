// The node's side of group messages: the keys of a group from its fabric's key map and
// key sets, and a group's InvokeRequest carried out on the endpoints of the group.
//
// A message for a group no endpoint of the fabric belongs to, a protocol or message
// other than an InvokeRequest, and a command the group's subject (AuthMode Group, the
// group id) may not invoke by the access control list are dropped with a log line. Only
// On/Off's Off, On and Toggle are taken from a group; nothing is ever answered.
#include "group_messages_i.h"

#include <inttypes.h>
#include <new>
#include <string.h>

#include "group_data_i.h"
#include "im_i.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/app/server.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::MsgType;

constexpr ClusterId kOnOffCluster = 0x0006;

// Only On/Off's commands 0, 1 and 2 pass; anything else is dropped before access control is asked.
bool group_command(ClusterId cluster, CommandId command) {
    return cluster == kOnOffCluster && (command == 0x00 || command == 0x01 || command == 0x02);
}

// A group's command has no one to answer.
class SilentHandler final : public CommandHandler {
public:
    // Keeps only a status for the log line. Response data is accepted and thrown away, and
    // returning CHIP_NO_ERROR keeps a command from failing while encoding a reply.
    explicit SilentHandler(FabricIndex fabric) : mFabric(fabric) {}
    void AddStatus(const ConcreteCommandPath&, Status status, const char*) override { mStatus = status; }
    void AddClusterSpecificFailure(const ConcreteCommandPath&, uint8_t) override { mStatus = Status::Failure; }
    CHIP_ERROR AddResponseData(const ConcreteCommandPath&, CommandId, const ResponseEncoder&) override {
        return CHIP_NO_ERROR;
    }
    // The accessing fabric is the group message's fabric, for any command code that asks.
    FabricIndex GetAccessingFabricIndex() const override { return mFabric; }
    Status GetStatus() const { return mStatus; }

private:
    FabricIndex mFabric;
    // The last status added wins. A command that adds none is logged with this initial Success.
    Status mStatus = Status::Success;
};

// One object serves three roles: the receiver's key source, the receiver's message delegate, and a
// fabric-table delegate that is told when a fabric goes.
class GroupMessages final : public Messaging::GroupKeySource,
                            public Messaging::GroupMessageDelegate,
                            public FabricTable::Delegate {
public:
    size_t FindGroupKeys(GroupId group, uint16_t session_id, Messaging::GroupKeyCandidate* keys, size_t max) override;
    void OnGroupMessage(FabricIndex fabric, GroupId group, NodeId source, const PayloadHeader& header,
                        ByteSpan payload) override;
    void OnFabricRemoved(const FabricTable&, FabricIndex index) override {
        // The receiver forgets the fabric before the server is asked to update its group
        // memberships.
        receiver.ForgetFabric(index);
        Server::GetInstance().UpdateGroupMemberships();
    }
    void Sync(Inet::UdpEndpoint& endpoint);
    void LeaveAll(Inet::UdpEndpoint& endpoint);

    void Invoke(FabricIndex fabric, GroupId group, const GroupData::GroupList& groups, const CommandDataIB& command);

    Messaging::GroupMessageReceiver receiver;

private:
    struct Membership {
        bool joined = false;
        Inet::IPAddress address;
    };
    // There is room for every group of every fabric. Sync never holds more joined addresses than
    // these slots.
    Membership mMemberships[FabricTable::kMaxFabrics * GroupData::kMaxGroupsPerFabric];
};

void GroupMessages::LeaveAll(Inet::UdpEndpoint& endpoint) {
    // Each joined address is left, and every slot is cleared, whether joined or not.
    for (Membership& membership : mMemberships) {
        if (membership.joined) endpoint.LeaveGroup(membership.address);
        membership = Membership();
    }
}

void GroupMessages::Sync(Inet::UdpEndpoint& endpoint) {
    // On a closed endpoint the slots are only cleared, with no LeaveGroup calls. The next Sync on
    // an open endpoint then joins from nothing.
    if (!endpoint.IsOpen()) {
        for (Membership& membership : mMemberships) membership = Membership();
        return;
    }
    // The wanted addresses come from every initialized fabric's stored groups, without duplicates,
    // and are bounded by the same capacity as the slots.
    Inet::IPAddress wanted[sizeof mMemberships / sizeof mMemberships[0]];
    size_t wanted_count = 0;
    Server& server = Server::GetInstance();
    size_t count = 0;
    const FabricInfo* fabrics = server.GetFabricTable().GetFabrics(count);
    for (size_t f = 0; f < count; ++f) {
        if (!fabrics[f].IsInitialized()) continue;
        GroupData::GroupList groups;
        // A fabric whose groups cannot be loaded adds nothing, so any of its addresses still
        // joined are left below.
        if (GroupData::LoadGroups(server.GetPersistentStorage(), fabrics[f].GetFabricIndex(), groups) != CHIP_NO_ERROR) continue;
        size_t of_fabric = 0;
        // Several endpoints in one group give the same address. Only distinct new addresses count
        // toward the fabric's kMaxGroupsPerFabric.
        for (uint8_t i = 0; i < groups.count && of_fabric < GroupData::kMaxGroupsPerFabric; ++i) {
            const Inet::IPAddress address = GroupMulticastAddress(fabrics[f].GetFabricId(), groups.items[i].id);
            bool known = false;
            for (size_t w = 0; w < wanted_count; ++w) known = known || wanted[w] == address;
            if (known || wanted_count >= sizeof wanted / sizeof wanted[0]) continue;
            wanted[wanted_count++] = address;
            of_fabric++;
        }
    }
    char text[48];
    // Leaving comes before joining, so slots freed by groups that are gone can take the new
    // addresses.
    for (Membership& membership : mMemberships) {
        if (!membership.joined) continue;
        bool still = false;
        for (size_t w = 0; w < wanted_count; ++w) still = still || wanted[w] == membership.address;
        if (still) continue;
        endpoint.LeaveGroup(membership.address);
        ChipLogProgress(Inet, "Left group address %s", membership.address.ToString(text, sizeof text));
        membership = Membership();
    }
    for (size_t w = 0; w < wanted_count; ++w) {
        bool joined = false;
        Membership* free_slot = nullptr;
        for (Membership& membership : mMemberships) {
            joined = joined || (membership.joined && membership.address == wanted[w]);
            if (!membership.joined && free_slot == nullptr) free_slot = &membership;
        }
        // An address already joined is skipped, and so is one for which no slot is free.
        if (joined || free_slot == nullptr) continue;
        const CHIP_ERROR err = endpoint.JoinGroup(wanted[w]);
        // A failed join is logged but not recorded, so the next Sync tries it again.
        if (err != CHIP_NO_ERROR) {
            ChipLogError(Inet, "Group address %s not joined: %s", wanted[w].ToString(text, sizeof text), err.Format());
            continue;
        }
        free_slot->joined = true;
        free_slot->address = wanted[w];
        ChipLogProgress(Inet, "Joined group address %s", wanted[w].ToString(text, sizeof text));
    }
}

// Collects up to max candidate keys for a message. For each initialized fabric, each map entry for
// the group leads to its key set, and each epoch key of that set is derived into an operational
// key. A key is kept only when its session id matches the message's.
size_t GroupMessages::FindGroupKeys(GroupId group, uint16_t session_id, Messaging::GroupKeyCandidate* keys, size_t max) {
    Server& server = Server::GetInstance();
    PersistentStorageDelegate& storage = server.GetPersistentStorage();
    size_t found = 0;
    size_t count = 0;
    const FabricInfo* fabrics = server.GetFabricTable().GetFabrics(count);
    for (size_t f = 0; f < count && found < max; ++f) {
        if (!fabrics[f].IsInitialized()) continue;
        const FabricIndex fabric = fabrics[f].GetFabricIndex();
        GroupData::KeyMapList map;
        GroupData::KeySetList sets;
        // A fabric whose map or key sets cannot be loaded is skipped rather than treated as an
        // error.
        if (GroupData::LoadKeyMap(storage, fabric, map) != CHIP_NO_ERROR ||
            GroupData::LoadKeySets(storage, fabric, sets) != CHIP_NO_ERROR) {
            continue;
        }
        for (uint8_t m = 0; m < map.count && found < max; ++m) {
            if (map.items[m].group != group) continue;
            // Several fabrics can map the same group to keys with the same session id, so one
            // message can yield candidates from more than one fabric.
            for (uint8_t s = 0; s < sets.count && found < max; ++s) {
                const GroupData::KeySet& set = sets.items[s];
                if (set.id != map.items[m].key_set) continue;
                for (uint8_t k = 0; k < set.key_count && k < GroupData::kMaxEpochKeys && found < max; ++k) {
                    Messaging::GroupKeyCandidate& candidate = keys[found];
                    uint16_t id = 0;
                    // The candidate slot is written before it is known to match. If derivation
                    // fails or the session id differs, the slot is zeroed and reused for the next
                    // key, since found does not advance.
                    if (Messaging::DeriveOperationalGroupKey(set.keys[k], fabrics[f].GetCompressedFabricId(), candidate.key) !=
                            CHIP_NO_ERROR ||
                        Messaging::DeriveGroupSessionId(candidate.key, id) != CHIP_NO_ERROR || id != session_id) {
                        memset(candidate.key, 0, sizeof candidate.key);
                        continue;
                    }
                    candidate.fabric = fabric;
                    found++;
                }
            }
            // Key sets hold key material: none is left on the stack.
            volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(&sets);
            for (size_t i = 0; i < sizeof sets; ++i) bytes[i] = 0;
        }
    }
    // This is the number of filled candidates: 0 when no fabric maps the group, and never more
    // than max.
    return found;
}

void GroupMessages::OnGroupMessage(FabricIndex fabric, GroupId group, NodeId source, const PayloadHeader& header,
                                   ByteSpan payload) {
    // Membership is checked against the fabric's own stored groups, and a load failure counts as
    // not a member.
    GroupData::GroupList groups;
    bool member = false;
    if (GroupData::LoadGroups(Server::GetInstance().GetPersistentStorage(), fabric, groups) == CHIP_NO_ERROR) {
        for (uint8_t i = 0; i < groups.count; ++i) member = member || groups.items[i].id == group;
    }
    if (!member) {
        ChipLogProgress(InteractionModel, "Group message from node 0x%016" PRIx64 " dropped: no endpoint is in group 0x%04x",
                        source, static_cast<unsigned>(group));
        return;
    }
    if (!(header.protocol == Protocols::kInteractionModel) || header.opcode != static_cast<uint8_t>(MsgType::InvokeRequest)) {
        ChipLogProgress(InteractionModel, "Group message 0x%04x/0x%02x for group 0x%04x dropped: only commands are taken",
                        static_cast<unsigned>(header.protocol.protocol_id), static_cast<unsigned>(header.opcode),
                        static_cast<unsigned>(group));
        return;
    }
    ActionRequest request;
    TLV::TLVType outer;
    // The payload must decode as an action request whose request list can be entered; otherwise
    // the whole message is dropped.
    if (DecodeActionRequest(payload, request) != CHIP_NO_ERROR || request.requests.EnterContainer(outer) != CHIP_NO_ERROR) {
        ChipLogProgress(InteractionModel, "Group message for group 0x%04x dropped: malformed InvokeRequest",
                        static_cast<unsigned>(group));
        return;
    }
    // Commands run in order as they decode. A malformed one ends the loop, so commands before it
    // have already run and those after it do not.
    while (request.requests.Next() == CHIP_NO_ERROR) {
        CommandDataIB command;
        if (command.Decode(request.requests) != CHIP_NO_ERROR || !command.path.cluster.HasValue() ||
            !command.path.command.HasValue()) {
            ChipLogProgress(InteractionModel, "Group command for group 0x%04x dropped: malformed", static_cast<unsigned>(group));
            return;
        }
        // The groups loaded for the membership check are passed on, so storage is read once per
        // message.
        Invoke(fabric, group, groups, command);
    }
}

void GroupMessages::Invoke(FabricIndex fabric, GroupId group, const GroupData::GroupList& groups,
                           const CommandDataIB& command) {
    // OnGroupMessage has already checked that both values are present.
    const ClusterId cluster = command.path.cluster.Value();
    const CommandId id = command.path.command.Value();
    if (!group_command(cluster, id)) {
        ChipLogProgress(InteractionModel, "Group command 0x%08" PRIx32 "/0x%08" PRIx32 " for group 0x%04x dropped: not taken from groups",
                        cluster, id, static_cast<unsigned>(group));
        return;
    }
    // Access control sees the group itself as the subject, in Group auth mode, on the message's
    // fabric.
    Access::SubjectDescriptor subject;
    subject.fabricIndex = fabric;
    subject.authMode = Access::AuthMode::kGroup;
    subject.subject = group;
    // Each stored entry for the group names one endpoint, and the command runs once for every
    // endpoint that passes the checks below.
    for (uint8_t i = 0; i < groups.count; ++i) {
        const GroupData::Group& member = groups.items[i];
        if (member.id != group) continue;
        // A command that names an endpoint runs only there, and only if that endpoint is in the
        // group.
        if (command.path.endpoint.HasValue() && command.path.endpoint.Value() != member.endpoint) continue;
        const ConcreteCommandPath path(member.endpoint, cluster, id);
        // Endpoints of the group that lack the cluster are passed over without a log line.
        if (emberAfFindServerCluster(member.endpoint, cluster) == nullptr) continue;
        Access::RequestPath access;
        access.cluster = cluster;
        access.endpoint = member.endpoint;
        access.requestType = Access::RequestType::kCommandInvokeRequest;
        access.entityId = id;
        // Access denied on one endpoint does not stop the command on the others.
        if (Access::GetAccessControl().Check(subject, access, RequiredInvokePrivilege(cluster, id)) != CHIP_NO_ERROR) {
            ChipLogProgress(InteractionModel, "Group command 0x%08" PRIx32 " of group 0x%04x on endpoint %u dropped: access denied",
                            id, static_cast<unsigned>(group), static_cast<unsigned>(member.endpoint));
            continue;
        }
        TLV::TLVReader fields;
        static const uint8_t kEmptyFields[] = {0x15, 0x18};
        // Without fields, the reader is set over an empty structure and moved onto it by Next, so
        // InvokeCommand gets a structure in either case.
        if (command.has_fields) {
            fields = command.fields;
        } else {
            fields.Init(kEmptyFields, sizeof kEmptyFields);
            (void)fields.Next();
        }
        // Each endpoint gets a fresh handler, so each logged status is that endpoint's own.
        SilentHandler handler(fabric);
        InvokeCommand(path, fields, &handler);
        ChipLogProgress(InteractionModel, "Group command 0x%08" PRIx32 "/0x%08" PRIx32 " of group 0x%04x on endpoint %u: status 0x%02x",
                        cluster, id, static_cast<unsigned>(group), static_cast<unsigned>(member.endpoint),
                        static_cast<unsigned>(handler.GetStatus()));
    }
}

GroupMessages& Instance() {
    // Placement new into static storage builds the object on the first call and never runs its
    // destructor.
    alignas(GroupMessages) static uint8_t storage[sizeof(GroupMessages)];
    static GroupMessages* messages = new (storage) GroupMessages();
    return *messages;
}

}  // namespace

// For example, fabric 0x1234 and group 5 give bytes 5 to 12 as 00 00 00 00 00 00 12 34 (high byte
// first), byte 13 as 00, and bytes 14 and 15 as 00 05.
Inet::IPAddress GroupMulticastAddress(FabricId fabric, GroupId group) {
    uint8_t bytes[16] = {0xFF, 0x35, 0x00, 0x40, 0xFD};
    for (size_t i = 0; i < 8; ++i) bytes[5 + i] = static_cast<uint8_t>(fabric >> (8 * (7 - i)));
    bytes[13] = 0x00;
    bytes[14] = static_cast<uint8_t>(group >> 8);
    bytes[15] = static_cast<uint8_t>(group);
    return Inet::IPAddress::FromIPv6Bytes(bytes);
}

void SyncGroupMemberships(Inet::UdpEndpoint& endpoint) { Instance().Sync(endpoint); }
void LeaveGroupMemberships(Inet::UdpEndpoint& endpoint) { Instance().LeaveAll(endpoint); }

CHIP_ERROR StartGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics) {
    GroupMessages& messages = Instance();
    // The receiver is initialized with this object as both key source and message delegate, and
    // only then handed to the exchanges.
    messages.receiver.Init(&messages, &messages);
    exchanges.SetGroupMessageReceiver(&messages.receiver);
    // The fabric delegate is added last, and its error is the result.
    return fabrics.AddFabricDelegate(&messages);
}

void StopGroupMessages(Messaging::ExchangeManager& exchanges, FabricTable& fabrics) {
    GroupMessages& messages = Instance();
    // Stopping undoes StartGroupMessages in reverse order: the exchanges drop the receiver, the
    // fabric delegate is removed, then the receiver shuts down.
    exchanges.SetGroupMessageReceiver(nullptr);
    fabrics.RemoveFabricDelegate(&messages);
    messages.receiver.Shutdown();
}

// The counters come from the one receiver inside Instance().
Messaging::GroupMessageReceiver::Counters GroupMessageCounters() { return Instance().receiver.GetCounters(); }

}  // namespace app
}  // namespace chip
