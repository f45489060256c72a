// The command callbacks of Groups, General Diagnostics, Administrator Commissioning and
// Operational Credentials.
#include <inttypes.h>
#include <string.h>

#include <algorithm>

#include "group_data_i.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/node_events.h"
#include "matter/app/server.h"
#include "matter/credentials/chip_cert.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/providers.h"
#include "matter/system/clock.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;

namespace {

// ---- Groups: the fabric's table in storage, one entry a group and endpoint.

namespace GD = chip::app::GroupData;

// Every group load and store goes through the server's persistent storage, so all of the Groups
// callbacks below read and write the same per-fabric table.
PersistentStorageDelegate& storage() { return Server::GetInstance().GetPersistentStorage(); }

// The entry of the group on the endpoint in `groups`, else groups.count.
uint8_t find_group(const GD::GroupList& groups, EndpointId endpoint, GroupId id) {
    // This is a linear scan that returns the first index whose endpoint and id both match. When
    // nothing matches it returns groups.count, which callers use as the not-found value; add_group
    // also uses it as the slot to append into. For example, with 3 entries and no match the result
    // is 3.
    uint8_t at = 0;
    while (at < groups.count && !(groups.items[at].endpoint == endpoint && groups.items[at].id == id)) ++at;
    return at;
}

// This answers whether the fabric's table holds this group on this endpoint and, when `out` is
// given, copies the entry. An undefined fabric has no table, so it returns false without reading
// storage.
bool has_group(FabricIndex fabric, EndpointId endpoint, GroupId id, GD::Group* out = nullptr) {
    if (fabric == kUndefinedFabricIndex) return false;
    GD::GroupList groups;
    (void)GD::LoadGroups(storage(), fabric, groups);
    // The result of LoadGroups is ignored, so the search runs on whatever `groups` holds after the
    // load.
    const uint8_t at = find_group(groups, endpoint, id);
    if (at == groups.count) return false;
    if (out) *out = groups.items[at];
    return true;
}

Status add_group(FabricIndex fabric, EndpointId endpoint, GroupId id, CharSpan name) {
    // Group id 0 and names longer than kMaxGroupNameLength are refused before storage is read, so
    // these two errors never depend on the table's contents.
    if (id == 0) return Status::ConstraintError;
    if (name.size() > GD::kMaxGroupNameLength) return Status::ConstraintError;
    // A fabric that IsFabricKnown does not report gets UnsupportedAccess, not NotFound, and
    // nothing is stored for it.
    if (!IsFabricKnown(fabric)) return Status::UnsupportedAccess;
    GD::GroupList groups;
    (void)GD::LoadGroups(storage(), fabric, groups);
    const uint8_t at = find_group(groups, endpoint, id);
    // Only a new (endpoint, id) pair needs a free slot. An existing pair is rewritten in place
    // even when the table is full, so adding a group again replaces its name. For example, with a
    // full table, re-adding group 7 on endpoint 1 succeeds, while adding group 8 returns
    // ResourceExhausted.
    if (at == groups.count && groups.Full()) return Status::ResourceExhausted;
    // When `at` equals groups.count here, the table is not full, so items[at] is the first unused
    // slot.
    GD::Group& entry = groups.items[at];
    // Resetting the entry clears any longer name left over from earlier, because only the first
    // name_length bytes are rewritten below.
    entry = GD::Group();
    entry.id = id;
    entry.endpoint = endpoint;
    entry.name_length = static_cast<uint8_t>(name.size());
    // An empty name copies nothing. The stored name has no terminator; readers rely on name_length
    // alone.
    if (!name.empty()) memcpy(entry.name, name.data(), name.size());
    // The count grows only when a new entry was appended, not when an existing one was
    // overwritten.
    if (at == groups.count) ++groups.count;
    // The whole list is written back in one store. On failure the group change is not announced
    // and the caller gets Failure.
    const CHIP_ERROR err = GD::StoreGroups(storage(), fabric, groups);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Group 0x%04X of fabric %u not stored: %s", static_cast<unsigned>(id), static_cast<unsigned>(fabric),
                     err.Format());
        return Status::Failure;
    }
    // The GroupTable attribute is reported as changed only after the store has succeeded.
    OnGroupDataChanged(GroupKeyManagement::Attributes::GroupTable::Id);
    return Status::Success;
}

// Removes the groups of `fabric` on `endpoint` that `remove` picks.
template <class Pick>
Status remove_groups(FabricIndex fabric, EndpointId endpoint, Pick remove) {
    // With no fabric there is no table. This returns Success, which RemoveAllGroups passes on;
    // RemoveGroup answers NotFound before calling here.
    if (fabric == kUndefinedFabricIndex) return Status::Success;
    GD::GroupList groups;
    (void)GD::LoadGroups(storage(), fabric, groups);
    // This builds a new list of the entries to keep. Entries on other endpoints are always kept,
    // whatever `remove` would say about them.
    GD::GroupList kept;
    for (uint8_t i = 0; i < groups.count; ++i) {
        // For example, with entries {(ep1, 5), (ep2, 5), (ep1, 9)}, removing id 5 on ep1 keeps
        // (ep2, 5) and (ep1, 9), so kept.count becomes 2.
        if (!(groups.items[i].endpoint == endpoint && remove(groups.items[i]))) kept.items[kept.count++] = groups.items[i];
    }
    // If nothing was dropped, storage is not written and no change is reported; the result is
    // NotFound.
    if (kept.count == groups.count) return Status::NotFound;
    if (GD::StoreGroups(storage(), fabric, kept) != CHIP_NO_ERROR) return Status::Failure;
    OnGroupDataChanged(GroupKeyManagement::Attributes::GroupTable::Id);
    return Status::Success;
}

// This is true only when the endpoint's IdentifyTime attribute can be read and is non-zero. A
// failed read, for example on an endpoint without an Identify server, counts as not identifying.
bool identifying(EndpointId endpoint) {
    uint64_t time = 0;
    return GetAttributeUnsigned(endpoint, Clusters::Identify::Id, Clusters::Identify::Attributes::IdentifyTime::Id, time) == Status::Success &&
           time > 0;
}

// ---- Operational credentials.

constexpr size_t kNonceLength = 32;
// This is the buffer size for one certificate. AttestationRequest allocates two of these, and
// CertificateChainRequest allocates one.
constexpr size_t kMaxCertificate = 600;

// This sends an NOCResponse with the given status. The fabricIndex field is filled only when
// `index` is not kUndefinedFabricIndex; the success paths pass the fabric they acted on.
void noc_response(CommandHandler* handler, const ConcreteCommandPath& path,
                  OperationalCredentials::NodeOperationalCertStatusEnum status, FabricIndex index = 0) {
    OperationalCredentials::Commands::NOCResponse::Type response;
    response.statusCode = status;
    if (index != kUndefinedFabricIndex) response.fabricIndex.SetValue(index);
    handler->AddResponse(path, response);
}

// Signs elements || challenge with the attestation key.
CHIP_ERROR sign_with_attestation_key(ByteSpan elements, ByteSpan challenge, MutableByteSpan& signature) {
    // Signing needs the platform's attestation credentials provider. Without one, this returns
    // CHIP_ERROR_INCORRECT_STATE before any allocation.
    Credentials::DeviceAttestationCredentialsProvider* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    VerifyOrReturnError(provider != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The signed message is the elements followed directly by the challenge. For example, 400
    // bytes of elements and a 16-byte challenge make a 416-byte message.
    const size_t length = elements.size() + challenge.size();
    uint8_t* message = static_cast<uint8_t*>(Platform::MemoryAlloc(length));
    memcpy(message, elements.data(), elements.size());
    // An empty challenge adds nothing, and the message is then just the elements.
    if (!challenge.empty()) memcpy(message + elements.size(), challenge.data(), challenge.size());
    const CHIP_ERROR err = provider->SignWithDeviceAttestationKey(ByteSpan(message, length), signature);
    // The temporary message is freed whether or not signing succeeded, and the signing error is
    // passed back unchanged.
    Platform::MemoryFree(message);
    return err;
}

// Writes the elements { 1: first, 2: nonce [, 3: timestamp 0] } into `buffer` and signs
// them with the session's challenge; `length` receives the elements' size.
CHIP_ERROR signed_elements(ByteSpan first, ByteSpan nonce, bool with_timestamp, ByteSpan challenge, uint8_t* buffer,
                           size_t size, size_t& length, MutableByteSpan& signature) {
    // The elements are written as an anonymous TLV structure starting at the start of `buffer`.
    // Any writer failure, such as running out of `size`, returns before signing, and `length` is
    // then left unset.
    TLV::TLVWriter writer;
    writer.Init(buffer, size);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), first));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), nonce));
    // The timestamp, always 0, is present only when with_timestamp is true. AttestationRequest
    // asks for it and CSRRequest does not.
    if (with_timestamp) ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), uint32_t(0)));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    length = writer.GetLengthWritten();
    // Exactly the bytes written are signed, so the signature covers the same bytes the caller
    // later sends as the elements.
    return sign_with_attestation_key(ByteSpan(buffer, length), challenge, signature);
}

}  // namespace

// ---- Groups

// The server's start on an endpoint: its groups are the table's, which starts empty.
void emberAfGroupsClusterServerInitCallback(EndpointId) {}

// The response echoes the requested id whatever the outcome, and its status is the Status from
// add_group cast to its numeric code. Returning true tells the caller the command was handled.
bool emberAfGroupsClusterAddGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                          const Groups::Commands::AddGroup::DecodableType& commandData) {
    Groups::Commands::AddGroupResponse::Type response;
    response.groupID = commandData.groupID;
    response.status = static_cast<uint8_t>(add_group(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId,
                                                     commandData.groupID, commandData.groupName));
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterViewGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                           const Groups::Commands::ViewGroup::DecodableType& commandData) {
    // The lookup runs even for id 0, but id 0 always answers ConstraintError, whatever the table
    // holds.
    Groups::Commands::ViewGroupResponse::Type response;
    response.groupID = commandData.groupID;
    GD::Group entry;
    const bool found = has_group(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId, commandData.groupID, &entry);
    response.status = static_cast<uint8_t>(commandData.groupID == 0 ? Status::ConstraintError
                                           : found                  ? Status::Success
                                                                    : Status::NotFound);
    // The name span points into the local `entry`, which stays in scope until AddResponse has been
    // called below.
    if (found) response.groupName = CharSpan(entry.name, entry.name_length);
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterGetGroupMembershipCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                    const Groups::Commands::GetGroupMembership::DecodableType& commandData) {
    // An undefined fabric loads nothing, so every requested id misses and an empty request lists
    // nothing.
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    GD::GroupList groups;
    if (fabric != kUndefinedFabricIndex) (void)GD::LoadGroups(storage(), fabric, groups);
    // The answer holds at most kMaxGroupsPerFabric ids.
    GroupId found[GD::kMaxGroupsPerFabric];
    size_t count = 0;
    size_t asked = 0;
    auto it = commandData.groupList.begin();
    while (it.Next()) {
        ++asked;
        // A group asked for more than once is answered once: the answer holds at most the
        // table's groups.
        const GroupId id = it.GetValue();
        const bool listed = std::find(found, found + count, id) != found + count;
        // An id is kept only if it is on this endpoint in the table and not already in the answer.
        // For example, a request of [5, 5, 9] against a table holding 5 yields [5], with asked
        // equal to 3.
        if (!listed && count < GD::kMaxGroupsPerFabric && find_group(groups, commandPath.mEndpointId, id) != groups.count) {
            found[count++] = id;
        }
    }
    // A decode error is known only once iteration stops. The command then gets InvalidCommand
    // instead of a partial list.
    if (it.GetStatus() != CHIP_NO_ERROR) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    // An empty request list asks for every group on this endpoint, in table order.
    if (asked == 0) {
        for (uint8_t i = 0; i < groups.count; ++i) {
            if (groups.items[i].endpoint == commandPath.mEndpointId) found[count++] = groups.items[i].id;
        }
    }
    Groups::Commands::GetGroupMembershipResponse::Type response;
    // The capacity is the number of free slots in the fabric's whole table, not per endpoint. For
    // example, with room for 12 entries and 4 stored across all endpoints, it reports 8.
    response.capacity.SetNonNull(static_cast<uint8_t>(GD::kMaxGroupsPerFabric - groups.count));
    // The list points into the local `found` array, which lives until the response has been added.
    response.groupList = DataModel::List<const GroupId>(found, count);
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterRemoveGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                             const Groups::Commands::RemoveGroup::DecodableType& commandData) {
    Groups::Commands::RemoveGroupResponse::Type response;
    response.groupID = commandData.groupID;
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // The checks run in order: id 0 gives ConstraintError, no fabric gives NotFound, and otherwise
    // entries with this id on this endpoint are removed. If there are none, the result is
    // NotFound.
    const Status status = commandData.groupID == 0 ? Status::ConstraintError
                          : fabric == kUndefinedFabricIndex
                              ? Status::NotFound
                              : remove_groups(fabric, commandPath.mEndpointId,
                                              [&](const GD::Group& g) { return g.id == commandData.groupID; });
    response.status = static_cast<uint8_t>(status);
    commandObj->AddResponse(commandPath, response);
    return true;
}

// This removes every group of the accessing fabric on this endpoint and answers with a plain
// status instead of a response command.
bool emberAfGroupsClusterRemoveAllGroupsCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                 const Groups::Commands::RemoveAllGroups::DecodableType&) {
    const Status status =
        remove_groups(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId, [](const GD::Group&) { return true; });
    // An endpoint with no groups left to remove still answers Success, so repeating the command is
    // not an error.
    commandObj->AddStatus(commandPath, status == Status::NotFound ? Status::Success : status);
    return true;
}

bool emberAfGroupsClusterAddGroupIfIdentifyingCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                       const Groups::Commands::AddGroupIfIdentifying::DecodableType& commandData) {
    // When the endpoint is not identifying, nothing is added and the answer is Success, except for
    // id 0, which still gets ConstraintError. When it is identifying, all of add_group's checks
    // and errors apply.
    Status status = Status::Success;
    if (identifying(commandPath.mEndpointId)) {
        status = add_group(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId, commandData.groupID,
                           commandData.groupName);
    } else if (commandData.groupID == 0) {
        status = Status::ConstraintError;
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}

// ---- General Diagnostics

bool emberAfGeneralDiagnosticsClusterTestEventTriggerCallback(CommandHandler* commandObj,
                                                              const ConcreteCommandPath& commandPath,
                                                              const GeneralDiagnostics::Commands::TestEventTrigger::DecodableType& commandData) {
    // Test event triggers are not enabled on this device.
    (void)commandData;
    // Every trigger request is refused with ConstraintError, whatever key or code it carries.
    commandObj->AddStatus(commandPath, Status::ConstraintError);
    return true;
}

bool emberAfGeneralDiagnosticsClusterTimeSnapshotCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                          const GeneralDiagnostics::Commands::TimeSnapshot::DecodableType&) {
    // systemTimeMs is the monotonic clock in milliseconds.
    GeneralDiagnostics::Commands::TimeSnapshotResponse::Type response;
    response.systemTimeMs = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
    System::Clock::Milliseconds64 posix;
    // posixTimeMs is set only when the real-time clock can be read; otherwise the response leaves
    // it null.
    if (System::Clock::SystemClock().GetClock_RealTimeMS(posix) == CHIP_NO_ERROR) response.posixTimeMs.SetNonNull(posix.count());
    commandObj->AddResponse(commandPath, response);
    return true;
}

// ---- Administrator Commissioning

bool emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const AdministratorCommissioning::Commands::OpenCommissioningWindow::DecodableType& commandData) {
    using AdministratorCommissioning::StatusCode;
    Server& server = Server::GetInstance();
    CommissioningWindowManager& window = server.GetCommissioningWindowManager();
    // An open window or an armed fail-safe both answer Busy, before the command's other fields are
    // looked at.
    if (window.IsCommissioningWindowOpen() || server.GetFailSafeContext().IsFailSafeArmed()) {
        commandObj->AddClusterSpecificFailure(commandPath, static_cast<uint8_t>(StatusCode::kBusy));
        return true;
    }
    // The timeout in seconds must lie within the manager's minimum and maximum, inclusive, or the
    // command gets InvalidCommand.
    const System::Clock::Seconds32 timeout(commandData.commissioningTimeout);
    if (timeout < CommissioningWindowManager::kMinCommissioningTimeout ||
        timeout > CommissioningWindowManager::kMaxCommissioningTimeout) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // The window is opened for the accessing fabric, with that fabric's vendor id, or 0 when the
    // fabric is not found in the table.
    const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(fabric);
    const CHIP_ERROR err = window.OpenEnhancedCommissioningWindow(timeout, commandData.discriminator,
                                                                  commandData.PAKEPasscodeVerifier, commandData.iterations,
                                                                  commandData.salt, fabric, info ? info->GetVendorId() : 0);
    // Only CHIP_ERROR_INVALID_ARGUMENT from the manager maps to PAKEParameterError. Any other
    // failure is a plain Failure.
    if (err == CHIP_ERROR_INVALID_ARGUMENT) {
        commandObj->AddClusterSpecificFailure(commandPath, static_cast<uint8_t>(StatusCode::kPAKEParameterError));
    } else {
        commandObj->AddStatus(commandPath, err == CHIP_NO_ERROR ? Status::Success : Status::Failure);
    }
    return true;
}

bool emberAfAdministratorCommissioningClusterRevokeCommissioningCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const AdministratorCommissioning::Commands::RevokeCommissioning::DecodableType&) {
    Server& server = Server::GetInstance();
    // Revoking when no window is open answers WindowNotOpen and changes nothing.
    if (!server.GetCommissioningWindowManager().IsCommissioningWindowOpen()) {
        commandObj->AddClusterSpecificFailure(commandPath,
                                              static_cast<uint8_t>(AdministratorCommissioning::StatusCode::kWindowNotOpen));
        return true;
    }
    server.GetCommissioningWindowManager().CloseCommissioningWindow();
    // After closing the window, the fail-safe is called again with ArmFailSafe(0, 0 seconds), but
    // only when it is armed.
    if (server.GetFailSafeContext().IsFailSafeArmed()) server.GetFailSafeContext().ArmFailSafe(0, System::Clock::Seconds16(0));
    commandObj->AddStatus(commandPath, Status::Success);
    return true;
}

// ---- Operational Credentials

bool emberAfOperationalCredentialsClusterAttestationRequestCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::AttestationRequest::DecodableType& commandData) {
    // The nonce must be exactly 32 bytes. Any other length gets InvalidCommand before anything is
    // allocated.
    if (commandData.attestationNonce.size() != kNonceLength) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    Credentials::DeviceAttestationCredentialsProvider* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    // One allocation holds two halves. The first kMaxCertificate bytes receive the TLV elements,
    // and the second half holds the certification declaration that those elements copy, so reading
    // and writing never overlap.
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(2 * kMaxCertificate));
    uint8_t* declaration = buffer + kMaxCertificate;
    MutableByteSpan declaration_span(declaration, kMaxCertificate);
    // A missing provider takes the same Failure path as a failed read.
    CHIP_ERROR err = provider ? provider->GetCertificationDeclaration(declaration_span) : CHIP_ERROR_INCORRECT_STATE;
    size_t length = 0;
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    MutableByteSpan signature_span(signature);
    if (err == CHIP_NO_ERROR) {
        // The attestation elements include the zero timestamp and are signed together with the
        // session's attestation challenge.
        err = signed_elements(declaration_span, commandData.attestationNonce, true, commandObj->GetAttestationChallenge(),
                              buffer, kMaxCertificate, length, signature_span);
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Attestation failed: %s", err.Format());
        commandObj->AddStatus(commandPath, Status::Failure);
    } else {
        OperationalCredentials::Commands::AttestationResponse::Type response;
        // Both spans point into `buffer` and the local `signature`. The buffer is freed only after
        // AddResponse has returned.
        response.attestationElements = ByteSpan(buffer, length);
        response.attestationSignature = signature_span;
        commandObj->AddResponse(commandPath, response);
    }
    Platform::MemoryFree(buffer);
    return true;
}

bool emberAfOperationalCredentialsClusterCertificateChainRequestCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::CertificateChainRequest::DecodableType& commandData) {
    using OperationalCredentials::CertificateChainTypeEnum;
    Credentials::DeviceAttestationCredentialsProvider* provider = Credentials::GetDeviceAttestationCredentialsProvider();
    // A DAC or PAI is read into one kMaxCertificate-byte buffer.
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kMaxCertificate));
    MutableByteSpan certificate(buffer, kMaxCertificate);
    // `err` keeps CHIP_ERROR_INCORRECT_STATE when there is no provider, so a valid type without a
    // provider answers Failure.
    CHIP_ERROR err = CHIP_ERROR_INCORRECT_STATE;
    if (commandData.certificateType == CertificateChainTypeEnum::kDACCertificate) {
        if (provider) err = provider->GetDeviceAttestationCert(certificate);
    } else if (commandData.certificateType == CertificateChainTypeEnum::kPAICertificate) {
        if (provider) err = provider->GetProductAttestationIntermediateCert(certificate);
    } else {
        // An unknown certificate type answers InvalidCommand, and the buffer is freed on this
        // early return as well.
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        Platform::MemoryFree(buffer);
        return true;
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "Certificate not read: %s", err.Format());
        commandObj->AddStatus(commandPath, Status::Failure);
    } else {
        OperationalCredentials::Commands::CertificateChainResponse::Type response;
        response.certificate = certificate;
        commandObj->AddResponse(commandPath, response);
    }
    Platform::MemoryFree(buffer);
    return true;
}

bool emberAfOperationalCredentialsClusterCSRRequestCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::CSRRequest::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    FailSafeContext& failsafe = server.GetFailSafeContext();
    // The checks run in this order: the fail-safe must be armed, the nonce must be 32 bytes, and
    // neither AddNOC nor UpdateNOC may already have run under this fail-safe.
    if (!failsafe.IsFailSafeArmed()) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    if (commandData.CSRNonce.size() != kNonceLength) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    if (failsafe.AddNocCommandHasBeenInvoked() || failsafe.UpdateNocCommandHasBeenInvoked()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    // The key is made for the fabric that AddNOC will add (or, for UpdateNOC, the
    // accessing one).
    FabricTable& fabrics = server.GetFabricTable();
    const bool for_update = commandData.isForUpdateNOC.ValueOr(false);
    // For an add, the key is made for NextFabricIndex(), the same index AddNOC later checks with
    // HasOpKeypairForFabric. For an update, it is made for the accessing fabric.
    const FabricIndex fabric = for_update ? commandObj->GetAccessingFabricIndex() : fabrics.NextFabricIndex();
    // An update needs the accessing fabric to be in the table; otherwise the command gets
    // InvalidCommand and no key is made.
    if (for_update && fabrics.FindFabricWithIndex(fabric) == nullptr) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    // The elements region is the CSR's size plus 64 bytes, which hold the TLV structure, tags and
    // the 32-byte nonce around the copied CSR.
    constexpr size_t kElementsSize = Crypto::kMIN_CSR_Buffer_Size + 64;
    // One allocation holds both regions: the elements first, then the CSR region that
    // NewOpKeypairForFabric fills and that the elements copy.
    uint8_t* buffer = static_cast<uint8_t*>(Platform::MemoryAlloc(kElementsSize + Crypto::kMIN_CSR_Buffer_Size));
    MutableByteSpan csr(buffer + kElementsSize, Crypto::kMIN_CSR_Buffer_Size);
    size_t length = 0;
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    MutableByteSpan signature_span(signature);
    // This makes a pending keypair for `fabric` and writes its CSR into `csr`, shrinking the span
    // to the CSR's length.
    CHIP_ERROR err = server.GetOperationalKeystore().NewOpKeypairForFabric(fabric, csr);
    if (err == CHIP_NO_ERROR) {
        err = signed_elements(csr, commandData.CSRNonce, false, commandObj->GetAttestationChallenge(), buffer, kElementsSize,
                              length, signature_span);
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "CSR request failed: %s", err.Format());
        // On any failure the pending keypair is reverted, and the CSR flag is not set, so AddNOC
        // or UpdateNOC would answer MissingCsr.
        server.GetOperationalKeystore().RevertPendingKeypair();
        commandObj->AddStatus(commandPath, Status::Failure);
    } else {
        // This flag is what AddNOC and UpdateNOC check with CsrRequestHasBeenInvoked before
        // accepting a NOC.
        failsafe.SetCsrRequestInvoked();
        OperationalCredentials::Commands::CSRResponse::Type response;
        response.NOCSRElements = ByteSpan(buffer, length);
        response.attestationSignature = signature_span;
        commandObj->AddResponse(commandPath, response);
    }
    Platform::MemoryFree(buffer);
    return true;
}

bool emberAfOperationalCredentialsClusterAddTrustedRootCertificateCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::AddTrustedRootCertificate::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    // The root certificate is kept pending, and only while a fail-safe is armed.
    if (!server.GetFailSafeContext().IsFailSafeArmed()) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    const CHIP_ERROR err = server.GetFabricTable().AddNewPendingTrustedRootCert(commandData.rootCACertificate);
    // CHIP_ERROR_INCORRECT_STATE is answered as ConstraintError without a log line. Any other
    // failure is logged and answered as InvalidCommand.
    if (err != CHIP_NO_ERROR && err != CHIP_ERROR_INCORRECT_STATE) {
        ChipLogError(Zcl, "Root certificate refused: %s", err.Format());
    }
    commandObj->AddStatus(commandPath, err == CHIP_NO_ERROR              ? Status::Success
                                       : err == CHIP_ERROR_INCORRECT_STATE ? Status::ConstraintError
                                                                           : Status::InvalidCommand);
    return true;
}

namespace {

// Who may administer the new fabric: an operational node, or a CASE Authenticated Tag
// with a version.
bool valid_admin_subject(uint64_t subject) {
    // For a CASE Authenticated Tag, the low 16 bits are its version, and version 0 is refused. For
    // example, a tag whose low 16 bits are 0x0000 fails, while 0x0001 passes.
    return IsOperationalNodeId(subject) || (IsCASEAuthTag(subject) && (subject & 0xFFFF) != 0);
}

// The administrator's entry: Administer over CASE for the subject, on every target.
CHIP_ERROR add_administrator_entry(CommandHandler* commandObj, FabricIndex fabric, uint64_t subject) {
    // The entry holds one subject and no targets. Per the comment above, no targets means the
    // entry applies to every target on the fabric.
    Access::AccessControlEntry entry;
    entry.fabricIndex = fabric;
    entry.privilege = Access::Privilege::kAdminister;
    entry.authMode = Access::AuthMode::kCase;
    entry.subjects[0] = subject;
    entry.subject_count = 1;
    entry.target_count = 0;
    // If creating the entry fails, the error returns at once and no change event is logged.
    ReturnErrorOnFailure(Access::GetAccessControl().CreateEntry(fabric, entry));
    Transport::SecureSession* session = commandObj->GetSecureSession();
    // The change event names the calling session's subject, or a default descriptor when there is
    // no secure session.
    const Access::SubjectDescriptor admin = session != nullptr ? session->GetSubjectDescriptor() : Access::SubjectDescriptor();
    NodeEvents::LogAccessControlEntryChanged(admin, NodeEvents::ChangeType::kAdded, entry, fabric);
    return CHIP_NO_ERROR;
}

}  // namespace

bool emberAfOperationalCredentialsClusterAddNOCCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::AddNOC::DecodableType& commandData) {
    using OperationalCredentials::NodeOperationalCertStatusEnum;
    Server& server = Server::GetInstance();
    FailSafeContext& failsafe = server.GetFailSafeContext();
    FabricTable& fabrics = server.GetFabricTable();
    Crypto::OperationalKeystore& keystore = server.GetOperationalKeystore();
    if (!failsafe.IsFailSafeArmed()) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    // AddNOC is accepted only once per fail-safe, and never after an UpdateNOC.
    if (failsafe.AddNocCommandHasBeenInvoked() || failsafe.UpdateNocCommandHasBeenInvoked()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    // The IPK must be exactly FabricInfo::kIpkLength bytes.
    if (commandData.IPKValue.size() != FabricInfo::kIpkLength) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    // This is the index CSRRequest made the add-time key for. AddNOC must land the fabric at
    // exactly this index.
    const FabricIndex index = fabrics.NextFabricIndex();
    // A CSR must have run, a keypair must be pending, and that keypair must belong to this index.
    // A CSR made for UpdateNOC fails the last check.
    if (!failsafe.CsrRequestHasBeenInvoked() || !keystore.HasPendingOpKeypair() || !keystore.HasOpKeypairForFabric(index)) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kMissingCsr);
        return true;
    }
    // A full table answers TableFull before the certificates are examined.
    if (fabrics.FabricCount() >= FabricTable::kMaxFabrics) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kTableFull);
        return true;
    }
    // Without a root from AddTrustedRootCertificate there is nothing to validate the chain
    // against, so the answer is InvalidNOC.
    if (!fabrics.HasPendingRootCert()) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    // The ICAC is optional; an absent one is passed as an empty span.
    const ByteSpan icac = commandData.ICACValue.ValueOr(ByteSpan());
    Credentials::OperationalIdentity identity;
    // The NOC, the optional ICAC and the pending root are checked as one chain, and `identity` is
    // filled with the node id, fabric id and NOC key.
    CHIP_ERROR err = Credentials::ValidateOperationalChain(commandData.NOCValue, icac, fabrics.GetPendingRootCert(), identity);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "AddNOC: chain not valid: %s", err.Format());
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    if (!IsOperationalNodeId(identity.node_id)) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNodeOpId);
        return true;
    }
    if (!valid_admin_subject(commandData.caseAdminSubject)) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidAdminSubject);
        return true;
    }
    // This succeeds only if the NOC's public key matches the pending keypair for this index, which
    // binds the NOC to the earlier CSR.
    err = keystore.ActivateOpKeypairForFabric(index, identity.noc_public_key);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "AddNOC: the NOC is not of the requested key: %s", err.Format());
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidPublicKey);
        return true;
    }
    FabricIndex added = kUndefinedFabricIndex;
    // AddNewPendingFabric reports, in `added`, the index it actually used.
    err = fabrics.AddNewPendingFabric(commandData.NOCValue, icac, commandData.IPKValue, commandData.adminVendorId, &added);
    if (err == CHIP_ERROR_FABRIC_EXISTS) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kFabricConflict);
        return true;
    }
    if (err == CHIP_ERROR_NO_MEMORY) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kTableFull);
        return true;
    }
    // Any other failure, or a fabric landing at a different index than the key's, rolls back the
    // pending fabric data.
    if (err != CHIP_NO_ERROR || added != index) {
        ChipLogError(Zcl, "AddNOC: fabric not added: %s", err.Format());
        fabrics.RevertPendingFabricData(true);
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    // The pending mark and the administrator entry are both needed. If either fails, the fabric
    // data and the mark are rolled back, and the command gets a plain Failure.
    err = server.MarkPendingFabric(index);
    if (err == CHIP_NO_ERROR) err = add_administrator_entry(commandObj, index, commandData.caseAdminSubject);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "AddNOC: administrator entry not stored: %s", err.Format());
        fabrics.RevertPendingFabricData(true);
        server.ClearPendingFabricMark();
        commandObj->AddStatus(commandPath, Status::Failure);
        return true;
    }
    Transport::SecureSession* session = commandObj->GetSecureSession();
    // A PASE session takes the new fabric's index, so later commands on the same session act for
    // this fabric.
    if (session != nullptr && session->GetSecureSessionType() == Transport::SecureSessionType::kPASE) {
        session->SetFabricIndex(index);
    }
    // After this, CSRRequest, AddNOC and UpdateNOC under the same fail-safe answer
    // ConstraintError.
    failsafe.SetAddNocCommandInvoked(index);
    // The 64-bit fabric and node ids are printed as two 32-bit halves, high half first.
    ChipLogProgress(Zcl, "AddNOC: fabric %u pending (fabric id 0x%08" PRIX32 "%08" PRIX32 ", node id 0x%08" PRIX32 "%08" PRIX32 ")",
                    static_cast<unsigned>(index), static_cast<uint32_t>(identity.fabric_id >> 32),
                    static_cast<uint32_t>(identity.fabric_id), static_cast<uint32_t>(identity.node_id >> 32),
                    static_cast<uint32_t>(identity.node_id));
    // The success response carries the new fabric's index.
    noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, index);
    return true;
}

// Over a CASE session of the fabric, under the fail-safe that fabric armed, after a CSR
// request for the update: the fabric takes the new NOC (and ICAC), of its own root and
// fabric id and of the key the request made. Pending until CommissioningComplete; the
// fail-safe's end brings the old one back.
bool emberAfOperationalCredentialsClusterUpdateNOCCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::UpdateNOC::DecodableType& commandData) {
    using OperationalCredentials::NodeOperationalCertStatusEnum;
    Server& server = Server::GetInstance();
    FailSafeContext& failsafe = server.GetFailSafeContext();
    FabricTable& fabrics = server.GetFabricTable();
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    const Transport::SecureSession* session = commandObj->GetSecureSession();
    // Only a CASE session may update a NOC; PASE or no session gets UnsupportedAccess.
    if (session == nullptr || session->GetSecureSessionType() != Transport::SecureSessionType::kCASE) {
        commandObj->AddStatus(commandPath, Status::UnsupportedAccess);
        return true;
    }
    // The fail-safe must be armed, and armed for this very fabric, not just armed by any fabric.
    if (!failsafe.IsFailSafeArmed(fabric)) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    if (failsafe.AddNocCommandHasBeenInvoked() || failsafe.UpdateNocCommandHasBeenInvoked()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    if (fabrics.FindFabricWithIndex(fabric) == nullptr) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        return true;
    }
    Crypto::OperationalKeystore& keystore = server.GetOperationalKeystore();
    // Unlike AddNOC, this does not check which fabric the pending key belongs to.
    // ActivateOpKeypairForFabric reports a mismatch below.
    if (!failsafe.CsrRequestHasBeenInvoked() || !keystore.HasPendingOpKeypair()) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kMissingCsr);
        return true;
    }
    const ByteSpan icac = commandData.ICACValue.ValueOr(ByteSpan());
    const FabricInfo* current = fabrics.FindFabricWithIndex(fabric);
    Credentials::OperationalIdentity identity;
    // The new chain must lead to the fabric's existing root, and its fabric id must equal the
    // fabric's. A NOC from another root or fabric answers InvalidNOC.
    CHIP_ERROR err = Credentials::ValidateOperationalChain(commandData.NOCValue, icac, current->GetRootCert(), identity);
    if (err != CHIP_NO_ERROR || identity.fabric_id != current->GetFabricId()) {
        ChipLogError(Zcl, "UpdateNOC: not a NOC of the fabric: %s", err.Format());
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    if (!IsOperationalNodeId(identity.node_id)) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNodeOpId);
        return true;
    }
    err = keystore.ActivateOpKeypairForFabric(fabric, identity.noc_public_key);
    if (err == CHIP_ERROR_INVALID_FABRIC_INDEX) {
        // The pending key was made for AddNOC's new fabric, not for this update.
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kMissingCsr);
        return true;
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "UpdateNOC: the NOC is not of the requested key: %s", err.Format());
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidPublicKey);
        return true;
    }
    // The new NOC and ICAC are stored as pending for this fabric.
    err = fabrics.UpdatePendingFabric(fabric, commandData.NOCValue, icac);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Zcl, "UpdateNOC: fabric %u not updated: %s", static_cast<unsigned>(fabric), err.Format());
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    // This marks the update as done under this fail-safe; CSRRequest, AddNOC and UpdateNOC then
    // answer ConstraintError.
    failsafe.SetUpdateNocCommandInvoked();
    ChipLogProgress(Zcl, "UpdateNOC: fabric %u pending with node id 0x%08" PRIX32 "%08" PRIX32, static_cast<unsigned>(fabric),
                    static_cast<uint32_t>(identity.node_id >> 32), static_cast<uint32_t>(identity.node_id));
    noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, fabric);
    return true;
}

bool emberAfOperationalCredentialsClusterUpdateFabricLabelCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::UpdateFabricLabel::DecodableType& commandData) {
    using OperationalCredentials::NodeOperationalCertStatusEnum;
    // An over-long label answers ConstraintError before the fabric is looked up.
    if (commandData.label.size() > FabricInfo::kFabricLabelMaxLengthInBytes) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    const FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // The accessing fabric must exist; otherwise the answer is InvalidFabricIndex.
    if (fabrics.FindFabricWithIndex(fabric) == nullptr) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        return true;
    }
    size_t count = 0;
    const FabricInfo* all = fabrics.GetFabrics(count);
    for (size_t i = 0; i < count; ++i) {
        // A label matching another initialized fabric's label conflicts, but the fabric's own
        // label and an empty label never do. For example, fabric 2 asking for "Kitchen" while
        // fabric 1 holds "Kitchen" gets LabelConflict, while fabric 1 asking for it again is fine.
        if (all[i].IsInitialized() && all[i].GetFabricIndex() != fabric && !commandData.label.empty() &&
            all[i].GetFabricLabel().data_equal(commandData.label)) {
            noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kLabelConflict);
            return true;
        }
    }
    // A failed store answers with a plain Failure instead of an NOCResponse.
    const CHIP_ERROR err = fabrics.SetFabricLabel(fabric, commandData.label);
    if (err != CHIP_NO_ERROR) {
        commandObj->AddStatus(commandPath, Status::Failure);
        return true;
    }
    noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, fabric);
    return true;
}

bool emberAfOperationalCredentialsClusterRemoveFabricCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const OperationalCredentials::Commands::RemoveFabric::DecodableType& commandData) {
    using OperationalCredentials::NodeOperationalCertStatusEnum;
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    // The fabric to remove is named by the command's fabricIndex, not by the accessing fabric, and
    // an unknown index answers InvalidFabricIndex.
    if (fabrics.FindFabricWithIndex(commandData.fabricIndex) == nullptr) {
        noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        return true;
    }
    // A failed delete answers with a plain Failure status.
    const CHIP_ERROR err = fabrics.Delete(commandData.fabricIndex);
    if (err != CHIP_NO_ERROR) {
        commandObj->AddStatus(commandPath, Status::Failure);
        return true;
    }
    // The success response carries the removed fabric's index.
    noc_response(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, commandData.fabricIndex);
    return true;
}
