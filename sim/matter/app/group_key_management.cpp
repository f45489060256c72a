// The Group Key Management cluster: the key set commands and the attributes, over the
// fabrics' stored groups and key sets (group_data_i.h). The identity protection key's set
// (id 0) is the fabric's own: it is listed and read (never its key) and cannot be written
// or removed here.
#include <inttypes.h>
#include <string.h>

#include "group_data_i.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
namespace GD = chip::app::GroupData;

namespace {

using GroupKeyManagement::Structs::GroupKeySetStruct::Type;

PersistentStorageDelegate& storage() { return Server::GetInstance().GetPersistentStorage(); }

// The fabric has the identity protection key's set (the one being commissioned too).
bool has_ipk_set(FabricIndex fabric) {
    // Also finds the fabric that is being commissioned, so a new fabric already counts as having
    // its identity protection key set.
    const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndexOrPending(fabric);
    return info != nullptr && info->HasOperationalIpk();
}

// One epoch key of a written set: both null (absent) or both given. `index` counts from 0.
Status take_epoch_key(const DataModel::Nullable<ByteSpan>& key, const DataModel::Nullable<uint64_t>& start, uint8_t index,
                      GD::KeySet& set) {
    // A key without a start time, or a start time without a key, is malformed.
    if (key.IsNull() != start.IsNull()) return Status::InvalidCommand;
    // The first key is required. A null later key stops the set at the keys before it.
    if (key.IsNull()) return index == 0 ? Status::InvalidCommand : Status::Success;
    // A later key follows the one before it.
    if (set.key_count != index) return Status::InvalidCommand;
    if (key.Value().size() != GD::kEpochKeyLength) return Status::ConstraintError;
    // The first start time must not be 0, and each later one must be greater than the one before.
    // For example, after 1000 the next may be 1001 but not 1000.
    if (index == 0 ? start.Value() == 0 : start.Value() <= set.start_times[index - 1]) return Status::InvalidCommand;
    memcpy(set.keys[index], key.Value().data(), GD::kEpochKeyLength);
    set.start_times[index] = start.Value();
    // The count grows by one only after the key is accepted, so the next call's key_count check
    // sees this key.
    set.key_count = static_cast<uint8_t>(index + 1);
    return Status::Success;
}

Status decode_written_set(const Type& written, GD::KeySet& set) {
    if (written.groupKeySetID == GD::kIpkKeySetId) return Status::InvalidCommand;
    // Starts from zero so that no key or start time from an earlier use remains in unused slots.
    set = GD::KeySet();
    set.id = written.groupKeySetID;
    // A braced list is evaluated left to right, so each call sees the key_count set by the one
    // before. All three calls run and the first failure in order is returned. For example, with
    // key 0 given, key 1 null and key 2 given, key 2 sees key_count 1, not 2, and gives
    // InvalidCommand.
    const Status keys[] = {take_epoch_key(written.epochKey0, written.epochStartTime0, 0, set),
                           take_epoch_key(written.epochKey1, written.epochStartTime1, 1, set),
                           take_epoch_key(written.epochKey2, written.epochStartTime2, 2, set)};
    for (Status s : keys) {
        if (s != Status::Success) return s;
    }
    // Cache-and-sync needs the feature this device does not have.
    if (written.groupKeySecurityPolicy != GroupKeyManagement::GroupKeySecurityPolicyEnum::kTrustFirst) {
        return Status::ConstraintError;
    }
    // Policy 0 is trust first, the only policy accepted.
    set.policy = 0;
    return Status::Success;
}

}  // namespace

// Index 0 is the undefined fabric and never has groups or key sets.
bool chip::app::IsFabricKnown(FabricIndex fabric) {
    return fabric != kUndefinedFabricIndex &&
           Server::GetInstance().GetFabricTable().FindFabricWithIndexOrPending(fabric) != nullptr;
}

void chip::app::OnGroupDataChanged(AttributeId attribute) {
    // The cluster is on the root endpoint.
    ReportAttributeChanged(ConcreteAttributePath(0, GroupKeyManagement::Id, attribute));
    // A changed group table also updates the device's group memberships, not just its subscribers.
    if (attribute == GroupKeyManagement::Attributes::GroupTable::Id) Server::GetInstance().UpdateGroupMemberships();
}

bool emberAfGroupKeyManagementClusterKeySetWriteCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const GroupKeyManagement::Commands::KeySetWrite::DecodableType& commandData) {
    // The fabric comes from the session that sent the command, so one fabric cannot write another
    // fabric's sets.
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    if (!IsFabricKnown(fabric)) {
        commandObj->AddStatus(commandPath, Status::UnsupportedAccess);
        return true;
    }
    GD::KeySet set;
    Status status = decode_written_set(commandData.groupKeySet, set);
    GD::KeySetList sets;
    if (status == Status::Success) {
        // A damaged record counts as none: the write replaces it.
        (void)GD::LoadKeySets(storage(), fabric, sets);
        // Finds the set with the written id. If none has it, `at` ends at count and the set is
        // appended. For example, with sets 1 and 2 stored, the list is full: writing 3 gives
        // ResourceExhausted, and writing 2 replaces it.
        uint8_t at = 0;
        while (at < sets.count && sets.items[at].id != set.id) ++at;
        if (at == sets.count && sets.Full()) {
            status = Status::ResourceExhausted;
        } else {
            sets.items[at] = set;
            if (at == sets.count) ++sets.count;
            const CHIP_ERROR err = GD::StoreKeySets(storage(), fabric, sets);
            if (err != CHIP_NO_ERROR) {
                ChipLogError(Zcl, "Key set %u of fabric %u not stored: %s", static_cast<unsigned>(set.id),
                             static_cast<unsigned>(fabric), err.Format());
                status = Status::Failure;
            }
        }
    }
    // Both local copies hold epoch keys, so they are cleared on every path before returning,
    // including after a refusal.
    Crypto::ClearSecretData(set);
    Crypto::ClearSecretData(sets);
    commandObj->AddStatus(commandPath, status);
    return true;
}

bool emberAfGroupKeyManagementClusterKeySetReadCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const GroupKeyManagement::Commands::KeySetRead::DecodableType& commandData) {
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    GroupKeyManagement::Commands::KeySetReadResponse::Type response;
    Type& out = response.groupKeySet;
    // The requested id is echoed in the response.
    out.groupKeySetID = commandData.groupKeySetID;
    bool found = false;
    if (commandData.groupKeySetID == GD::kIpkKeySetId) {
        // The identity protection key set is reported with a start time of 0 only. Its key is
        // never given back.
        found = has_ipk_set(fabric);
        if (found) out.epochStartTime0.SetNonNull(0);
    } else if (fabric != kUndefinedFabricIndex) {
        GD::KeySetList sets;
        (void)GD::LoadKeySets(storage(), fabric, sets);
        for (uint8_t i = 0; i < sets.count && !found; ++i) {
            const GD::KeySet& s = sets.items[i];
            if (s.id != commandData.groupKeySetID) continue;
            found = true;
            out.groupKeySecurityPolicy = static_cast<GroupKeyManagement::GroupKeySecurityPolicyEnum>(s.policy);
            // The epoch keys are never given back: only their start times.
            DataModel::Nullable<uint64_t>* times[] = {&out.epochStartTime0, &out.epochStartTime1, &out.epochStartTime2};
            // Start times beyond key_count stay null, which shows how many keys the set has.
            for (uint8_t k = 0; k < s.key_count; ++k) times[k]->SetNonNull(s.start_times[k]);
        }
        Crypto::ClearSecretData(sets);
    }
    if (!found) {
        commandObj->AddStatus(commandPath, Status::NotFound);
        return true;
    }
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupKeyManagementClusterKeySetRemoveCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const GroupKeyManagement::Commands::KeySetRemove::DecodableType& commandData) {
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // The identity protection key set belongs to the fabric itself and cannot be removed here.
    if (commandData.groupKeySetID == GD::kIpkKeySetId) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    GD::KeySetList sets;
    // With no fabric the list stays empty, so the result is NotFound.
    if (fabric != kUndefinedFabricIndex) (void)GD::LoadKeySets(storage(), fabric, sets);
    uint8_t at = 0;
    while (at < sets.count && sets.items[at].id != commandData.groupKeySetID) ++at;
    Status status = Status::NotFound;
    if (at < sets.count) {
        // The last set moves into the freed slot, so the order of the sets is not kept.
        sets.items[at] = sets.items[sets.count - 1];
        --sets.count;
        CHIP_ERROR err = GD::StoreKeySets(storage(), fabric, sets);
        // The groups mapped to the set lose their key.
        GD::KeyMapList map;
        if (err == CHIP_NO_ERROR) err = GD::LoadKeyMap(storage(), fabric, map);
        GD::KeyMapList kept;
        // Keeps every map entry that does not name the removed set.
        for (uint8_t i = 0; i < map.count; ++i) {
            if (map.items[i].key_set != commandData.groupKeySetID) kept.items[kept.count++] = map.items[i];
        }
        // The map is stored again only if an entry was dropped. Only then do subscribers to
        // GroupKeyMap hear of it.
        if (err == CHIP_NO_ERROR && kept.count != map.count) {
            err = GD::StoreKeyMap(storage(), fabric, kept);
            if (err == CHIP_NO_ERROR) OnGroupDataChanged(GroupKeyManagement::Attributes::GroupKeyMap::Id);
        }
        // A storage error in any step, including loading the map, gives Failure.
        status = err == CHIP_NO_ERROR ? Status::Success : Status::Failure;
        if (err != CHIP_NO_ERROR) ChipLogError(Zcl, "Key set not removed: %s", err.Format());
    }
    Crypto::ClearSecretData(sets);
    commandObj->AddStatus(commandPath, status);
    return true;
}

bool emberAfGroupKeyManagementClusterKeySetReadAllIndicesCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const GroupKeyManagement::Commands::KeySetReadAllIndices::DecodableType&) {
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // Has room for every key set a fabric may have: the identity protection key set first, then
    // the stored ones.
    uint16_t ids[GD::kMaxKeySetsPerFabric];
    size_t count = 0;
    if (has_ipk_set(fabric)) ids[count++] = GD::kIpkKeySetId;
    if (fabric != kUndefinedFabricIndex) {
        GD::KeySetList sets;
        (void)GD::LoadKeySets(storage(), fabric, sets);
        // At most two sets are stored, so the bound is reached only if a load gives more.
        for (uint8_t i = 0; i < sets.count && count < GD::kMaxKeySetsPerFabric; ++i) ids[count++] = sets.items[i].id;
        Crypto::ClearSecretData(sets);
    }
    GroupKeyManagement::Commands::KeySetReadAllIndicesResponse::Type response;
    // The response refers to the local array and is encoded before this function returns.
    response.groupKeySetIDs = DataModel::List<const uint16_t>(ids, count);
    commandObj->AddResponse(commandPath, response);
    return true;
}

namespace chip {
namespace app {

namespace {

// The list's fields.
constexpr uint8_t kMapGroupField = 1;
constexpr uint8_t kMapKeySetField = 2;
constexpr uint8_t kTableGroupField = 1;
constexpr uint8_t kTableEndpointsField = 2;
constexpr uint8_t kTableNameField = 3;
// The field number used for the fabric index in both lists.
constexpr uint8_t kFabricIndexField = 0xFE;

// Decodes one GroupKeyMap entry. A malformed structure gives InvalidDataType. An entry that fails
// the stored-data rules gives ConstraintError.
CHIP_ERROR decode_map_entry(TLV::TLVReader& reader, GD::KeyMapEntry& entry) {
    Optional<FabricIndex> fabric_index;
    const CHIP_ERROR err = DataModel::DecodeStruct(reader, DataModel::Required(kMapGroupField, entry.group),
                                                   DataModel::Required(kMapKeySetField, entry.key_set),
                                                   DataModel::Optionally(kFabricIndexField, fabric_index));
    VerifyOrReturnError(err == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
    // The identity protection key is no group's key.
    VerifyOrReturnError(GD::IsValid(entry), CHIP_IM_GLOBAL_STATUS(ConstraintError));
    return CHIP_NO_ERROR;
}

// Appends an entry that maps a group not yet in the map. The duplicate check runs before the
// capacity check, so a duplicate is reported as ConstraintError even when the map is full.
CHIP_ERROR append_map_entry(GD::KeyMapList& map, const GD::KeyMapEntry& entry) {
    for (uint8_t i = 0; i < map.count; ++i) {
        // A group takes one key set.
        VerifyOrReturnError(map.items[i].group != entry.group, CHIP_IM_GLOBAL_STATUS(ConstraintError));
    }
    VerifyOrReturnError(!map.Full(), CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
    map.items[map.count++] = entry;
    return CHIP_NO_ERROR;
}

class GroupKeyManagementServer final : public AttributeAccessInterface {
public:
    // No endpoint is given, so the interface serves the cluster on any endpoint.
    GroupKeyManagementServer() : AttributeAccessInterface(Optional<EndpointId>(), GroupKeyManagement::Id) {}

    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace GroupKeyManagement::Attributes;
        switch (path.mAttributeId) {
        case MaxGroupsPerFabric::Id:
            return writer.Put(tag, uint16_t{GD::kMaxGroupsPerFabric});
        case MaxGroupKeysPerFabric::Id:
            // Reports three sets: the identity protection key set and the two stored ones.
            return writer.Put(tag, uint16_t{GD::kMaxKeySetsPerFabric});
        case GroupKeyMap::Id:
            return ReadFabricScoped(writer, tag, WriteMap);
        case GroupTable::Id:
            return ReadFabricScoped(writer, tag, WriteTable);
        case Globals::Attributes::FeatureMap:
            // No features are set, which matches the refusal of the cache-and-sync policy.
            return writer.Put(tag, uint32_t{0});
        case Globals::Attributes::ClusterRevision:
            return writer.Put(tag, uint16_t{2});
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }

    // A whole list (an array) replaces the accessing fabric's map; one entry (a structure)
    // is appended to it.
    CHIP_ERROR Write(const ConcreteAttributePath& path, TLV::TLVReader& reader) override {
        // GroupKeyMap is the only writable attribute. GroupTable and the limits refuse writes.
        VerifyOrReturnError(path.mAttributeId == GroupKeyManagement::Attributes::GroupKeyMap::Id,
                            CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
        // The map written is always the accessing fabric's own.
        const FabricIndex fabric = CurrentAttributeAccessContext().subject.fabricIndex;
        VerifyOrReturnError(IsFabricKnown(fabric), CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
        PersistentStorageDelegate& store = Server::GetInstance().GetPersistentStorage();
        GD::KeyMapList map;
        // A whole list starts from an empty map, so it replaces what is stored. Any bad entry
        // returns before the store, which leaves the stored map unchanged.
        if (reader.GetType() == TLV::kTLVType_Array) {
            TLV::TLVType outer;
            VerifyOrReturnError(reader.EnterContainer(outer) == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
            CHIP_ERROR err;
            while ((err = reader.Next()) == CHIP_NO_ERROR) {
                GD::KeyMapEntry entry;
                ReturnErrorOnFailure(decode_map_entry(reader, entry));
                ReturnErrorOnFailure(append_map_entry(map, entry));
            }
            // Any reader error other than reaching the end of the list makes the write malformed.
            VerifyOrReturnError(err == CHIP_END_OF_TLV, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
            VerifyOrReturnError(reader.ExitContainer(outer) == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        } else if (reader.GetType() == TLV::kTLVType_Structure) {
            (void)GD::LoadKeyMap(store, fabric, map);
            GD::KeyMapEntry entry;
            ReturnErrorOnFailure(decode_map_entry(reader, entry));
            ReturnErrorOnFailure(append_map_entry(map, entry));
        } else {
            return CHIP_IM_GLOBAL_STATUS(InvalidDataType);
        }
        // An empty list deletes the record.
        const CHIP_ERROR err = GD::StoreKeyMap(store, fabric, map);
        if (err != CHIP_NO_ERROR) {
            ChipLogError(Zcl, "Group key map of fabric %u not stored: %s", static_cast<unsigned>(fabric), err.Format());
            return CHIP_IM_GLOBAL_STATUS(Failure);
        }
        OnGroupDataChanged(GroupKeyManagement::Attributes::GroupKeyMap::Id);
        return CHIP_NO_ERROR;
    }

private:
    using FabricWriter = CHIP_ERROR (*)(PersistentStorageDelegate&, FabricIndex, TLV::TLVWriter&);

    // The accessing fabric's entries when the read is fabric-filtered, every fabric's
    // otherwise (nothing in them is fabric-sensitive).
    static CHIP_ERROR ReadFabricScoped(TLV::TLVWriter& writer, TLV::Tag tag, FabricWriter write_fabric) {
        // Walks the fabric table in order, so each fabric's entries appear grouped together in the
        // array.
        const AttributeAccessContext& context = CurrentAttributeAccessContext();
        PersistentStorageDelegate& store = Server::GetInstance().GetPersistentStorage();
        size_t count = 0;
        const FabricInfo* all = Server::GetInstance().GetFabricTable().GetFabrics(count);
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
        for (size_t i = 0; i < count; ++i) {
            // Unused slots in the fabric table are skipped.
            if (!all[i].IsInitialized()) continue;
            const FabricIndex fabric = all[i].GetFabricIndex();
            // A fabric-filtered read returns only the reader's fabric. Otherwise every fabric's
            // entries are included.
            if (context.fabric_filtered && fabric != context.subject.fabricIndex) continue;
            ReturnErrorOnFailure(write_fabric(store, fabric, writer));
        }
        return writer.EndContainer(outer);
    }

    static CHIP_ERROR WriteMap(PersistentStorageDelegate& store, FabricIndex fabric, TLV::TLVWriter& writer) {
        GD::KeyMapList map;
        (void)GD::LoadKeyMap(store, fabric, map);
        for (uint8_t i = 0; i < map.count; ++i) {
            TLV::TLVType entry;
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kMapGroupField), map.items[i].group));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kMapKeySetField), map.items[i].key_set));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kFabricIndexField), fabric));
            ReturnErrorOnFailure(writer.EndContainer(entry));
        }
        return CHIP_NO_ERROR;
    }

    // One entry a group, with the endpoints it is on and the name it was given first.
    static CHIP_ERROR WriteTable(PersistentStorageDelegate& store, FabricIndex fabric, TLV::TLVWriter& writer) {
        // For example, the stored groups (5, endpoint 1, "kitchen"), (5, endpoint 2, "") and (7,
        // endpoint 1) produce group 5 with endpoints [1, 2] and the name "kitchen", then group 7
        // with endpoint [1].
        GD::GroupList groups;
        (void)GD::LoadGroups(store, fabric, groups);
        for (uint8_t i = 0; i < groups.count; ++i) {
            const GD::Group& group = groups.items[i];
            bool listed = false;
            // Skips a group already written for an earlier entry. At most four entries are
            // scanned.
            for (uint8_t j = 0; j < i; ++j) listed = listed || groups.items[j].id == group.id;
            if (listed) continue;
            TLV::TLVType entry, endpoints;
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTableGroupField), group.id));
            ReturnErrorOnFailure(
                writer.StartContainer(TLV::ContextTag(kTableEndpointsField), TLV::kTLVType_Array, endpoints));
            // Collects the endpoints from this entry onward. Earlier entries cannot hold this
            // group, because the first entry for it was already written.
            for (uint8_t j = i; j < groups.count; ++j) {
                if (groups.items[j].id != group.id) continue;
                ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), groups.items[j].endpoint));
            }
            ReturnErrorOnFailure(writer.EndContainer(endpoints));
            // The name field is left out when the first entry has an empty name.
            if (group.name_length > 0) {
                const CharSpan name(group.name, group.name_length);
                ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(kTableNameField), name));
            }
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kFabricIndexField), fabric));
            ReturnErrorOnFailure(writer.EndContainer(entry));
        }
        return CHIP_NO_ERROR;
    }
};

}  // namespace

AttributeAccessInterface& GroupKeyManagementAttributeServer() {
    // The server is built once, in memory from the platform allocator, on the first call. Every
    // caller gets the same instance, and it is never destroyed.
    static GroupKeyManagementServer* server =
        new (Platform::MemoryAlloc(sizeof(GroupKeyManagementServer))) GroupKeyManagementServer();
    return *server;
}

}  // namespace app
}  // namespace chip
