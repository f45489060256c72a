// The Access Control cluster (0x001F): the ACL, fabric-scoped, read from and written to the
// stack's access control; the empty Extension list; the limits of entries, subjects and
// targets.
#include <new>

#include "access_control_server_i.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/node_events.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

namespace {

using Access::AccessControl;
using Access::AccessControlEntry;
using Access::AuthMode;
using Access::Privilege;

namespace Attributes {
// Attribute ids within the cluster. Read and Write dispatch on path.mAttributeId against these,
// and Write accepts only Acl.
constexpr AttributeId Acl = 0x0000;
constexpr AttributeId Extension = 0x0001;
constexpr AttributeId SubjectsPerAccessControlEntry = 0x0002;
constexpr AttributeId TargetsPerAccessControlEntry = 0x0003;
constexpr AttributeId AccessControlEntriesPerFabric = 0x0004;
}  // namespace Attributes

// Read returns this for the global ClusterRevision attribute.
constexpr uint16_t kClusterRevision = 1;

// AccessControlEntryStruct's and AccessControlTargetStruct's fields.
constexpr uint8_t kEntryPrivilege = 1;
// These are the context tags of AccessControlEntryStruct fields, shared by encode_entry and
// decode_entry. kFabricIndexField is written on every entry, whether or not its sensitive fields
// are shown.
constexpr uint8_t kEntryAuthMode = 2;
constexpr uint8_t kEntrySubjects = 3;
constexpr uint8_t kEntryTargets = 4;
constexpr uint8_t kFabricIndexField = 0xFE;
// These are the context tags of AccessControlTargetStruct fields, used by encode_entry through
// put_nullable and by WrittenTarget::Decode.
constexpr uint8_t kTargetCluster = 0;
constexpr uint8_t kTargetEndpoint = 1;
constexpr uint8_t kTargetDeviceType = 2;

// Writes a null under the context tag when the value is absent, and the value itself otherwise. A
// Target keeps presence in its has_* flags, so each of cluster, endpoint and device type becomes
// either null or a number.
template <class T>
CHIP_ERROR put_nullable(TLV::TLVWriter& writer, uint8_t tag, bool present, T value) {
    if (!present) return writer.PutNull(TLV::ContextTag(tag));
    return writer.Put(TLV::ContextTag(tag), value);
}

// One entry: all its fields for the accessing fabric's own, only the fabric index for
// another fabric's (the others are fabric-sensitive).
CHIP_ERROR encode_entry(TLV::TLVWriter& writer, const AccessControlEntry& entry, bool sensitive_fields,
                        TLV::Tag tag = TLV::AnonymousTag()) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    if (sensitive_fields) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kEntryPrivilege), static_cast<uint8_t>(entry.privilege)));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kEntryAuthMode), static_cast<uint8_t>(entry.authMode)));
        TLV::TLVType list;
        // An empty subject list is encoded as null, not as an empty array. decode_entry turns both
        // null and an empty array into subject_count 0, so a written empty array reads back as
        // null.
        if (entry.subject_count == 0) {
            ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(kEntrySubjects)));
        } else {
            ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kEntrySubjects), TLV::kTLVType_Array, list));
            for (uint8_t i = 0; i < entry.subject_count; ++i) {
                ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), uint64_t{entry.subjects[i]}));
            }
            ReturnErrorOnFailure(writer.EndContainer(list));
        }
        // Targets follow the same rule as subjects: when there are none, they are encoded as null.
        if (entry.target_count == 0) {
            ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(kEntryTargets)));
        } else {
            ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kEntryTargets), TLV::kTLVType_Array, list));
            for (uint8_t i = 0; i < entry.target_count; ++i) {
                const AccessControlEntry::Target& target = entry.targets[i];
                TLV::TLVType item;
                ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item));
                ReturnErrorOnFailure(put_nullable(writer, kTargetCluster, target.has_cluster, target.cluster));
                ReturnErrorOnFailure(put_nullable(writer, kTargetEndpoint, target.has_endpoint, target.endpoint));
                ReturnErrorOnFailure(put_nullable(writer, kTargetDeviceType, target.has_device_type, target.device_type));
                ReturnErrorOnFailure(writer.EndContainer(item));
            }
            ReturnErrorOnFailure(writer.EndContainer(list));
        }
    }
    // Written last and in both cases, so another fabric's entry appears as a structure holding
    // only this field.
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kFabricIndexField), entry.fabricIndex));
    return writer.EndContainer(outer);
}

// AccessControlTargetStruct as written.
struct WrittenTarget {
    DataModel::Nullable<ClusterId> cluster;
    DataModel::Nullable<EndpointId> endpoint;
    DataModel::Nullable<DeviceTypeId> device_type;

    // All three fields are optional. A missing field keeps the Nullable's default and a null one
    // stays null; decode_entry treats both as not given.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Optionally(kTargetCluster, cluster),
                                       DataModel::Optionally(kTargetEndpoint, endpoint),
                                       DataModel::Optionally(kTargetDeviceType, device_type));
    }
};

// A written value that is not of the attribute's type.
CHIP_ERROR as_data_type_error(CHIP_ERROR err) {
    // Every failure, whatever its cause, becomes InvalidDataType. CHIP_NO_ERROR passes through, so
    // ReturnErrorOnFailure can wrap any call with this.
    return err == CHIP_NO_ERROR ? err : CHIP_IM_GLOBAL_STATUS(InvalidDataType);
}

// Reads one written AccessControlEntryStruct (the reader is on it). Its fabric index, if
// any, is not taken: entries belong to the fabric that writes them.
// (GCC 12 at -O2 takes the list reader inside an engaged std::optional for uninitialized.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
CHIP_ERROR decode_entry(TLV::TLVReader& reader, AccessControlEntry& entry) {
    uint8_t privilege = 0;
    uint8_t auth_mode = 0;
    // Both are required, so the decoding sets them; the empty lists they start with keep
    // an optimising compiler from taking their values for uninitialised.
    DataModel::Nullable<DataModel::DecodableList<uint64_t>> subjects{DataModel::DecodableList<uint64_t>()};
    DataModel::Nullable<DataModel::DecodableList<WrittenTarget>> targets{DataModel::DecodableList<WrittenTarget>()};
    uint8_t fabric_index = 0;
    // Privilege, auth mode, subjects and targets must all be present, or the struct decode fails
    // as InvalidDataType. The fabric index is only accepted, so that a struct carrying it still
    // decodes.
    ReturnErrorOnFailure(as_data_type_error(DataModel::DecodeStruct(
        reader, DataModel::Required(kEntryPrivilege, privilege), DataModel::Required(kEntryAuthMode, auth_mode),
        DataModel::Required(kEntrySubjects, subjects), DataModel::Required(kEntryTargets, targets),
        DataModel::Optionally(kFabricIndexField, fabric_index))));
    (void)fabric_index;
    // Resetting first zeroes subject_count and target_count. The loops below use these counts as
    // their fill index, and callers may pass an entry that already holds data.
    entry = AccessControlEntry();
    // The cast does no range check. An out-of-range privilege or auth mode is left for IsValid to
    // reject with ConstraintError.
    entry.privilege = static_cast<Privilege>(privilege);
    entry.authMode = static_cast<AuthMode>(auth_mode);
    if (!subjects.IsNull()) {
        auto it = subjects.Value().begin();
        while (it.Next()) {
            // The count is checked before the store, so the fixed subjects array is never written
            // past its end. A list one longer than kMaxSubjects fails on its last item with
            // ResourceExhausted.
            VerifyOrReturnError(entry.subject_count < AccessControlEntry::kMaxSubjects, CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
            entry.subjects[entry.subject_count++] = it.GetValue();
        }
        // Next() returns false both at the end of the list and on a bad element, and GetStatus
        // tells the two apart. For example, a text subject ends the loop and fails here as
        // InvalidDataType.
        ReturnErrorOnFailure(as_data_type_error(it.GetStatus()));
    }
    if (!targets.IsNull()) {
        auto it = targets.Value().begin();
        while (it.Next()) {
            // The same bound guards the fixed targets array.
            VerifyOrReturnError(entry.target_count < AccessControlEntry::kMaxTargets, CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
            const WrittenTarget& written = it.GetValue();
            AccessControlEntry::Target& target = entry.targets[entry.target_count++];
            target.has_cluster = !written.cluster.IsNull();
            // A null field is stored as its flag cleared and a value of 0.
            target.cluster = target.has_cluster ? written.cluster.Value() : 0;
            target.has_endpoint = !written.endpoint.IsNull();
            target.endpoint = target.has_endpoint ? written.endpoint.Value() : 0;
            target.has_device_type = !written.device_type.IsNull();
            target.device_type = target.has_device_type ? written.device_type.Value() : 0;
        }
        ReturnErrorOnFailure(as_data_type_error(it.GetStatus()));
    }
    // The semantic rules of an entry are left to IsValid. Breaking any of them is reported as
    // ConstraintError, which keeps it distinct from the type errors above.
    VerifyOrReturnError(entry.IsValid(), CHIP_IM_GLOBAL_STATUS(ConstraintError));
    return CHIP_NO_ERROR;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The access control's answer as the write's status.
CHIP_ERROR as_write_status(CHIP_ERROR err) {
    // Maps the store's generic errors to interaction-model statuses: a rejected argument becomes
    // ConstraintError and running out of room becomes ResourceExhausted. Any other error passes
    // through unchanged.
    if (err == CHIP_ERROR_INVALID_ARGUMENT) return CHIP_IM_GLOBAL_STATUS(ConstraintError);
    if (err == CHIP_ERROR_NO_MEMORY) return CHIP_IM_GLOBAL_STATUS(ResourceExhausted);
    return err;
}

// Registered for the cluster id with an empty endpoint Optional, so this one object serves the
// cluster wherever it is dispatched.
class AccessControlServer final : public AttributeAccessInterface {
public:
    AccessControlServer() : AttributeAccessInterface(Optional<EndpointId>(), Clusters::AccessControl::Id) {}

    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        switch (path.mAttributeId) {
        case Attributes::Acl:
            return ReadAcl(writer, tag);
        // Extension is always an empty array; nothing is stored for it.
        case Attributes::Extension: {
            TLV::TLVType outer;
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
            return writer.EndContainer(outer);
        }
        case Attributes::SubjectsPerAccessControlEntry:
            // The three limits come from the compile-time constants that Write and the store
            // enforce, so what is reported matches what is accepted.
            return writer.Put(tag, uint16_t{AccessControlEntry::kMaxSubjects});
        case Attributes::TargetsPerAccessControlEntry:
            return writer.Put(tag, uint16_t{AccessControlEntry::kMaxTargets});
        case Attributes::AccessControlEntriesPerFabric:
            return writer.Put(tag, uint16_t{AccessControl::kMaxEntriesPerFabric});
        case Globals::Attributes::ClusterRevision:
            return writer.Put(tag, kClusterRevision);
        // NOT_FOUND tells the caller this server does not answer the attribute.
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }

    // A whole list (an array) replaces the accessing fabric's entries; one entry (a
    // structure: a list item written with a null list index) is appended to them.
    CHIP_ERROR Write(const ConcreteAttributePath& path, TLV::TLVReader& reader) override {
        // Only Acl is writable; the others are fixed limits, the empty Extension list or the
        // revision.
        VerifyOrReturnError(path.mAttributeId == Attributes::Acl, CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
        const FabricIndex fabric = CurrentAttributeAccessContext().subject.fabricIndex;
        // Entries are owned by the writing fabric, so a writer with no fabric cannot hold any.
        VerifyOrReturnError(fabric != kUndefinedFabricIndex, CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
        AccessControl& access = Access::GetAccessControl();
        CHIP_ERROR err;
        // The reader must already be on the written value. An array replaces the whole list, a
        // structure appends one item, and any other type is refused.
        if (reader.GetType() == TLV::kTLVType_Array) {
            // Every entry is decoded into this local buffer before the store is touched. A bad or
            // excess entry anywhere in the list therefore fails the write and leaves the fabric's
            // list unchanged.
            AccessControlEntry entries[AccessControl::kMaxEntriesPerFabric];
            size_t count = 0;
            TLV::TLVType outer;
            ReturnErrorOnFailure(as_data_type_error(reader.EnterContainer(outer)));
            while ((err = reader.Next()) == CHIP_NO_ERROR) {
                // The limit is checked before each decode. With a limit of 4, the fifth element
                // returns ResourceExhausted before it is read.
                VerifyOrReturnError(count < AccessControl::kMaxEntriesPerFabric, CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
                ReturnErrorOnFailure(decode_entry(reader, entries[count]));
                ++count;
            }
            // The loop stops on any error from Next. Only CHIP_END_OF_TLV means the whole list was
            // read; every other error is reported as InvalidDataType.
            VerifyOrReturnError(err == CHIP_END_OF_TLV, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
            ReturnErrorOnFailure(as_data_type_error(reader.ExitContainer(outer)));
            // The old entries are copied out before the replacement so that each can be logged as
            // removed afterwards. An entry that fails to read is logged as a default entry rather
            // than stopping the write.
            AccessControlEntry before[AccessControl::kMaxEntriesPerFabric];
            const size_t before_count = access.GetEntryCount(fabric);
            for (size_t i = 0; i < before_count && i < AccessControl::kMaxEntriesPerFabric; ++i) {
                if (access.ReadEntry(fabric, i, before[i]) != CHIP_NO_ERROR) before[i] = AccessControlEntry();
            }
            // decode_entry dropped any written fabric index, so the accessing fabric is stamped
            // here. For example, an entry written with index 7 by fabric 1 is stored and read back
            // with 1.
            for (size_t i = 0; i < count; ++i) entries[i].fabricIndex = fabric;
            err = access.ReplaceEntries(fabric, entries, count);
            // On failure nothing is logged or reported, so the events below follow only a
            // successful replacement.
            ReturnErrorOnFailure(as_write_status(err));
            // The old list went whole and the new one came.
            const Access::SubjectDescriptor& admin = CurrentAttributeAccessContext().subject;
            for (size_t i = 0; i < before_count && i < AccessControl::kMaxEntriesPerFabric; ++i) {
                NodeEvents::LogAccessControlEntryChanged(admin, NodeEvents::ChangeType::kRemoved, before[i], fabric);
            }
            for (size_t i = 0; i < count; ++i) {
                NodeEvents::LogAccessControlEntryChanged(admin, NodeEvents::ChangeType::kAdded, entries[i], fabric);
            }
        } else if (reader.GetType() == TLV::kTLVType_Structure) {
            // Appending goes through CreateEntry, which refuses a fabric already at its limit. The
            // tests see this as ResourceExhausted.
            AccessControlEntry entry;
            ReturnErrorOnFailure(decode_entry(reader, entry));
            entry.fabricIndex = fabric;
            err = access.CreateEntry(fabric, entry);
            ReturnErrorOnFailure(as_write_status(err));
            NodeEvents::LogAccessControlEntryChanged(CurrentAttributeAccessContext().subject, NodeEvents::ChangeType::kAdded,
                                                     entry, fabric);
        } else {
            return CHIP_IM_GLOBAL_STATUS(InvalidDataType);
        }
        // Reported after either kind of successful write, so readers see the change and the
        // attribute's data version advances.
        ReportAttributeChanged(path);
        ChipLogProgress(DataManagement, "Access control list of fabric %u: %u entries", static_cast<unsigned>(fabric),
                        static_cast<unsigned>(access.GetEntryCount(fabric)));
        return CHIP_NO_ERROR;
    }

private:
    // Walks every valid fabric index in ascending order. Entries therefore come grouped by fabric
    // and, within a fabric, in the store's index order.
    static CHIP_ERROR ReadAcl(TLV::TLVWriter& writer, TLV::Tag tag) {
        const AttributeAccessContext& context = CurrentAttributeAccessContext();
        const FabricIndex accessing = context.subject.fabricIndex;
        const AccessControl& access = Access::GetAccessControl();
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
        for (unsigned index = kMinValidFabricIndex; index <= kMaxValidFabricIndex; ++index) {
            const FabricIndex fabric = static_cast<FabricIndex>(index);
            // With filtering, only the accessing fabric is listed, and an accessor with no fabric
            // matches none, giving an empty array. Without filtering, every fabric is listed, but
            // only the accessing fabric's entries carry their sensitive fields.
            if (context.fabric_filtered && fabric != accessing) continue;
            const size_t count = access.GetEntryCount(fabric);
            for (size_t i = 0; i < count; ++i) {
                AccessControlEntry entry;
                // A failed read stops the listing and returns its error, leaving the array
                // unclosed.
                ReturnErrorOnFailure(access.ReadEntry(fabric, i, entry));
                ReturnErrorOnFailure(encode_entry(writer, entry, fabric == accessing));
            }
        }
        return writer.EndContainer(outer);
    }
};

}  // namespace

CHIP_ERROR EncodeAccessControlEntry(TLV::TLVWriter& writer, TLV::Tag tag, const Access::AccessControlEntry& entry) {
    // Always writes every field, whatever the accessing fabric, under the caller's tag.
    return encode_entry(writer, entry, true, tag);
}

AttributeAccessInterface& AccessControlAttributeServer() {
    // The server is placement-constructed in static byte storage on the first call. Its destructor
    // never runs, even at exit.
    alignas(AccessControlServer) static uint8_t storage[sizeof(AccessControlServer)];
    static AccessControlServer* server = new (storage) AccessControlServer();
    return *server;
}

}  // namespace app
}  // namespace chip
