/*
 * Drives an in-process Matter device the way a commissioner would, but without a network for its
 * own commands: it calls the interaction-model entry points directly on the stack's thread, using
 * a session found in the device's own session table as the caller. PASE is run through a carrier
 * (an explicit one, the joined test network's commissioner, or an AirCommissioner the driver
 * owns). CASE is produced by installing a CASE session straight into the device and posting the
 * matching event. Every touch of stack state goes through RunOnStackThread, and an empty piece of
 * work after a handshake lets posted events reach OnEvent, which records them in `events`.
 * mPaseSessionId, mCaseSessionId, mInSession and mFabric are shared by all methods and decide
 * which session CurrentSession returns; an id of 0 means no session.
 */
#include "matter_testing/driver.h"

#include <string.h>

#include "core/check.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/bytes.h"
#include "matter_testing/test_network.h"
#include "nwp/air.h"

namespace matter_testing {

using namespace chip;
using chip::Protocols::InteractionModel::Status;

namespace {

// Every TLV encoding here (command fields, response data, attribute values) gets a buffer of this
// size and is then trimmed to the bytes written. An encoding that does not fit makes the writer
// fail: a vexo_check failure in Invoke and WriteAttribute, an error returned in AddResponseData,
// an error result in ReadAttribute.
constexpr size_t kBufferSize = 2048;
constexpr NodeId kCommissionerNodeId = EdgeDriver::kCommissionerNodeId;

// Tells the device a secure session was established (on the stack's thread).
CHIP_ERROR post_session(DeviceLayer::SecureSessionType type, FabricIndex fabric, uint16_t session_id) {
    // Value-initialised so that the union members not set below are zero. The same id is used as
    // both local and peer session id, matching the session EstablishCase installs. PostEvent only
    // queues the event, so handlers such as OnEvent see it later on the stack thread; that is why
    // callers run an empty piece of work afterwards.
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    event.SecureSessionEstablished.PeerNodeId = kCommissionerNodeId;
    event.SecureSessionEstablished.Fabric = fabric;
    event.SecureSessionEstablished.SessionType = type;
    event.SecureSessionEstablished.LocalSessionId = session_id;
    event.SecureSessionEstablished.PeerSessionId = session_id;
    return DeviceLayer::PlatformMgr().PostEvent(&event);
}

}  // namespace

// The smallest valid command payload: one empty anonymous structure. InvokeRaw needs at least one
// element, because it rejects fields on which reader.Next() fails.
FieldWriter NoFields() {
    return [](TLV::TLVWriter& writer) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
        return writer.EndContainer(outer);
    };
}

// ---- Recording handler

void RecordingCommandHandler::AddStatus(const app::ConcreteCommandPath&, Status status, const char*) {
    // Statuses are kept in arrival order; InvokeRaw looks only at the last one.
    statuses.push_back(status);
}

// Cluster-specific failure codes are kept in order too; InvokeRaw reports the last one as a
// Failure status with has_cluster_status set.
void RecordingCommandHandler::AddClusterSpecificFailure(const app::ConcreteCommandPath&, uint8_t cluster_status) {
    cluster_statuses.push_back(cluster_status);
}

CHIP_ERROR RecordingCommandHandler::AddResponseData(const app::ConcreteCommandPath&, CommandId response,
                                                    const ResponseEncoder& encoder) {
    // Each response is encoded into a fresh buffer and trimmed, so `tlv` holds exactly the one
    // anonymous element the encoder wrote. If encoding fails, nothing is recorded and the error
    // goes back to the code that invoked the command.
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    ReturnErrorOnFailure(encoder.Encode(writer, TLV::AnonymousTag()));
    buffer.resize(writer.GetLengthWritten());
    responses.push_back(Response{response, buffer});
    return CHIP_NO_ERROR;
}

// ---- Driver

EdgeDriver::EdgeDriver() {
    // The back pointer is set before registration, because registration makes the observer
    // reachable from the stack thread. The event handler gets `this` as its intptr_t argument, and
    // OnEvent casts it back, so the driver must outlive the registration.
    mObserver.driver = this;
    RunOnStackThread([this] {
        vexo_check(DeviceLayer::PlatformMgr().AddEventHandler(OnEvent, reinterpret_cast<intptr_t>(this)) == CHIP_NO_ERROR);
        app::AddAttributeChangeObserver(&mObserver);
    });
}

// Order matters here. Sessions are ended first: ReleasePase may call Carrier(), so the owned
// carrier can only be deleted afterwards. Handlers are unregistered last, on the stack thread
// where they were added. Deleting a null mOwnCarrier does nothing.
EdgeDriver::~EdgeDriver() {
    EndDeviceCase();
    ReleasePase();
    delete mOwnCarrier;
    RunOnStackThread([this] {
        DeviceLayer::PlatformMgr().RemoveEventHandler(OnEvent, reinterpret_cast<intptr_t>(this));
        app::RemoveAttributeChangeObserver(&mObserver);
    });
}

// Runs on the stack thread for every platform event. It copies the event, so `events` grows for
// the driver's whole life; PaseEstablished scans it from the mark that BeginPase takes.
void EdgeDriver::OnEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    reinterpret_cast<EdgeDriver*>(self)->events.push_back(*event);
}

// Only the Type field of each recorded event, in the order the events arrived.
std::vector<uint16_t> EdgeDriver::EventTypes() const {
    std::vector<uint16_t> types;
    for (const auto& event : events) types.push_back(event.Type);
    return types;
}

// The carrier is chosen again on each call, in this priority: an explicitly set carrier, then the
// joined test network's commissioner, then an AirCommissioner on the LAN. That last one is created
// lazily, owned by the driver and deleted in its destructor. A network joined later therefore
// takes over from the owned carrier.
PaseCarrier& EdgeDriver::Carrier() {
    if (mCarrier != nullptr) return *mCarrier;
    if (TestNetwork::IsJoined()) return TestNetwork::Join().Commissioner();
    if (mOwnCarrier == nullptr) mOwnCarrier = new AirCommissioner(sim::nwp::Air::kLan);
    return *mOwnCarrier;
}

// Does nothing while there is no PASE session. Otherwise the carrier drops its end first, then the
// device's end is expired.
void EdgeDriver::ReleasePase() {
    if (mPaseSessionId == 0) return;
    Carrier().ReleasePase();
    EndDevicePase();
}

// The id is captured by value, so the lambda does not depend on the member. The device session is
// found by its local id; the member is cleared only after the expiry has run.
void EdgeDriver::EndDevicePase() {
    if (mPaseSessionId == 0) return;
    const uint16_t id = mPaseSessionId;
    RunOnStackThread([id] {
        Messaging::ExchangeManager& layer = Server::GetInstance().GetExchangeManager();
        layer.ExpireSession(layer.GetSessions().FindSecure(id));
    });
    mPaseSessionId = 0;
}

// Builds a comma-separated list of fabric-related state still present on the device; an empty
// string means none was found. For example, an armed fail-safe plus ACL entries give "an armed
// fail-safe, ACL entries". The last check counts every secure session, not just the fabric's.
std::string EdgeDriver::LeftoversOfFabric(FabricIndex index) {
    std::string left;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        const auto note = [&left](bool holds, const char* what) {
            if (holds) left += left.empty() ? what : std::string(", ") + what;
        };
        note(server.GetFailSafeContext().IsFailSafeArmed(), "an armed fail-safe");
        note(server.GetFabricTable().HasPendingFabric(), "a pending fabric");
        note(server.GetFabricTable().HasPendingRootCert(), "a pending root");
        note(server.GetFabricTable().FindFabricWithIndex(index) != nullptr, "the fabric");
        note(Access::GetAccessControl().GetEntryCount(index) != 0, "ACL entries");
        note(server.GetOperationalKeystore().HasPendingOpKeypair(), "a pending operational key");
        note(server.GetOperationalKeystore().HasOpKeypairForFabric(index), "the fabric's operational key");
        note(server.GetExchangeManager().GetSessions().SecureSessionCount() != 0, "secure sessions");
    });
    return left;
}

// Uses the device's own setup passcode, read on the stack thread. With no commissionable data
// provider it fails with CHIP_ERROR_INCORRECT_STATE before any PASE is attempted.
CHIP_ERROR EdgeDriver::EstablishPase() {
    uint32_t passcode = 0;
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
        result = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
    });
    ReturnErrorOnFailure(result);
    return EstablishPase(passcode);
}

CHIP_ERROR EdgeDriver::EstablishPase(uint32_t passcode) {
    // Must be read before BeginPase, which calls EndDevicePase and so zeroes mPaseSessionId. The
    // flag then tells whether the carrier still holds a stale end that has to be released.
    const bool had_session = mPaseSessionId != 0;
    ReturnErrorOnFailure(BeginPase());
    if (had_session) Carrier().ReleasePase();
    const CHIP_ERROR result = Carrier().RunPase(passcode, 10000);
    // The session's event is dispatched before this piece of work runs.
    RunOnStackThread([] {});
    ReturnErrorOnFailure(result);
    // Reached only when RunPase succeeded, after the drain, so the PASE event is already in
    // `events`.
    PaseEstablished();
    return CHIP_NO_ERROR;
}

// Three preconditions, checked on the stack thread: the commissioning window is open, no PASE is
// active, and the operational port is bound. If any fails, it returns CHIP_ERROR_INCORRECT_STATE
// and changes nothing. Otherwise it ends the old device session and marks where in `events` the
// new handshake's events will start.
CHIP_ERROR EdgeDriver::BeginPase() {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        if (!window.IsCommissioningWindowOpen() || window.IsPaseActive() || !Server::GetInstance().IsOperationalPortBound()) {
            result = CHIP_ERROR_INCORRECT_STATE;
        }
    });
    ReturnErrorOnFailure(result);
    EndDevicePase();
    mPaseEventsFrom = events.size();
    return CHIP_NO_ERROR;
}

// Drops any CASE session, then scans only the events recorded since BeginPase; if several PASE
// events appear, the last one wins. If none is found, mPaseSessionId stays 0, so CurrentSession
// returns null even though mInSession is set. A PASE session belongs to no fabric, hence
// kUndefinedFabricIndex.
void EdgeDriver::PaseEstablished() {
    EndDeviceCase();
    for (size_t i = mPaseEventsFrom; i < events.size(); ++i) {
        if (events[i].Type == DeviceLayer::DeviceEventType::kSecureSessionEstablished &&
            events[i].SecureSessionEstablished.SessionType == DeviceLayer::SecureSessionType::kPASE) {
            mPaseSessionId = events[i].SecureSessionEstablished.LocalSessionId;
        }
    }
    mInSession = true;
    mFabric = kUndefinedFabricIndex;
}

bool EdgeDriver::DeviceReachable() {
    bool reachable = false;
    RunOnStackThread([&] { reachable = Server::GetInstance().IsOperationalPortBound(); });
    return reachable;
}

// What CASE would leave: a secure session of the device with the driver's node on the
// fabric (keys of no use here: commands reach the device in process).
CHIP_ERROR EdgeDriver::EstablishCase(FabricIndex fabric) {
    // Only one CASE session is kept: the previous one is expired before a new one is made.
    EndDeviceCase();
    CHIP_ERROR result = CHIP_NO_ERROR;
    uint16_t id = 0;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        const FabricInfo* committed = server.GetFabricTable().FindFabricWithIndex(fabric);
        // The fabric being commissioned takes CASE sessions before it is committed.
        const FabricInfo* pending = server.GetFabricTable().GetPendingFabric();
        // A committed fabric wins. Otherwise the pending fabric is used only if its index matches.
        // For example, after AddNOC over PASE the new fabric 1 is still pending:
        // FindFabricWithIndex(1) returns null, the pending fabric's index is 1, and it is used.
        const FabricInfo* info = committed ? committed : pending && pending->GetFabricIndex() == fabric ? pending : nullptr;
        if (info == nullptr) {
            result = CHIP_ERROR_NOT_FOUND;
            return;
        }
        Messaging::ExchangeManager& layer = server.GetExchangeManager();
        Transport::SecureSessionParams params;
        params.type = Transport::SecureSessionType::kCASE;
        params.role = Transport::SessionRole::kResponder;
        // From here on, every failure frees the allocated id, so a failed attempt does not keep an
        // id reserved. The keys are random bytes, since nothing here ever encrypts with them.
        result = layer.GetSessions().AllocateSessionId(id);
        if (result != CHIP_NO_ERROR) return;
        params.local_session_id = id;
        params.peer_session_id = id;
        result = Crypto::DRBG_get_bytes(params.i2r_key, sizeof params.i2r_key);
        if (result == CHIP_NO_ERROR) result = Crypto::DRBG_get_bytes(params.r2i_key, sizeof params.r2i_key);
        params.local_node_id = info->GetNodeId();
        params.peer_node_id = kCommissionerNodeId;
        params.fabric_index = fabric;
        Transport::SecureSession* session = nullptr;
        if (result == CHIP_NO_ERROR) result = layer.EstablishSecureSession(params, session);
        if (result != CHIP_NO_ERROR) {
            layer.GetSessions().FreeSessionId(id);
            return;
        }
        result = post_session(DeviceLayer::SecureSessionType::kCASE, fabric, id);
    });
    // Lets the posted kSecureSessionEstablished event reach the registered handlers before this
    // method returns.
    RunOnStackThread([] {});
    // Driver state changes only on success; on failure the earlier CASE session has already been
    // ended and mCaseSessionId stays 0.
    if (result == CHIP_NO_ERROR) {
        mInSession = true;
        mFabric = fabric;
        mCaseSessionId = id;
    }
    return result;
}

// Same shape as EndDevicePase: expire the device's session by its local id, then forget the id.
void EdgeDriver::EndDeviceCase() {
    if (mCaseSessionId == 0) return;
    const uint16_t id = mCaseSessionId;
    RunOnStackThread([id] {
        Messaging::ExchangeManager& layer = Server::GetInstance().GetExchangeManager();
        layer.ExpireSession(layer.GetSessions().FindSecure(id));
    });
    mCaseSessionId = 0;
}

// Ends CASE only; mPaseSessionId is left as it was. Clearing mInSession is enough to make
// CurrentSession return null.
void EdgeDriver::CloseSession() {
    EndDeviceCase();
    mInSession = false;
    mFabric = kUndefinedFabricIndex;
}

// Touches the server's session table, so it is called from inside RunOnStackThread. CASE takes
// precedence over PASE. It returns null when there is no session, or when the stored id is no
// longer in the table.
Transport::SecureSession* EdgeDriver::CurrentSession() const {
    if (!mInSession) return nullptr;
    Transport::SessionTable& sessions = Server::GetInstance().GetExchangeManager().GetSessions();
    if (mCaseSessionId != 0) return sessions.FindSecure(mCaseSessionId);
    return mPaseSessionId != 0 ? sessions.FindSecure(mPaseSessionId) : nullptr;
}

// The handler carries mFabric and the current session, so the command runs as that session's peer.
// `fields` must hold one TLV element; if reader.Next() fails on it, the result is InvalidCommand
// and the command is never dispatched.
InvokeResult EdgeDriver::InvokeRaw(EndpointId endpoint, ClusterId cluster, CommandId command,
                                   const std::vector<uint8_t>& fields) {
    InvokeResult result;
    RecordingCommandHandler handler(mFabric);
    RunOnStackThread([&] {
        handler.SetSession(CurrentSession());
        TLV::TLVReader reader;
        reader.Init(fields.data(), fields.size());
        const app::ConcreteCommandPath path(endpoint, cluster, command);
        if (reader.Next() != CHIP_NO_ERROR) {
            handler.AddStatus(path, Status::InvalidCommand);
            return;
        }
        app::InvokeCommand(path, reader, &handler);
    });
    // Outcome precedence: the last response (reported as Success), then the last cluster-specific
    // failure (reported as Failure plus its code), then the last plain status. If nothing was
    // recorded, the result keeps InvokeResult's default status.
    if (!handler.responses.empty()) {
        result.status = Status::Success;
        result.has_response = true;
        result.response_command = handler.responses.back().command;
        result.response = handler.responses.back().tlv;
    } else if (!handler.cluster_statuses.empty()) {
        result.status = Status::Failure;
        result.has_cluster_status = true;
        result.cluster_status = handler.cluster_statuses.back();
    } else if (!handler.statuses.empty()) {
        result.status = handler.statuses.back();
    }
    return result;
}

// An encoder that fails is fatal through vexo_check rather than a returned error. The trimmed
// buffer is then passed to InvokeRaw.
InvokeResult EdgeDriver::Invoke(EndpointId endpoint, ClusterId cluster, CommandId command, const FieldWriter& fields) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    vexo_check(fields(writer) == CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return InvokeRaw(endpoint, cluster, command, buffer);
}

// The read's subject comes from the current session when there is one; otherwise the context keeps
// its default subject. The scope object keeps the context in force only while the read runs.
CHIP_ERROR EdgeDriver::ReadAttribute(const app::ConcreteAttributePath& path, std::vector<uint8_t>& value,
                                     bool fabric_filtered) {
    CHIP_ERROR result = CHIP_NO_ERROR;
    std::vector<uint8_t> buffer(kBufferSize);
    RunOnStackThread([&] {
        app::AttributeAccessContext context;
        const Transport::SecureSession* session = CurrentSession();
        if (session != nullptr) context.subject = session->GetSubjectDescriptor();
        context.fabric_filtered = fabric_filtered;
        const app::ScopedAttributeAccessContext scope(context);
        TLV::TLVWriter writer;
        writer.Init(buffer.data(), buffer.size());
        result = app::ReadAttribute(path, writer, TLV::AnonymousTag());
        // On failure the value comes back empty, so callers never see a partly written encoding.
        buffer.resize(result == CHIP_NO_ERROR ? writer.GetLengthWritten() : 0);
    });
    value = buffer;
    return result;
}

// Writes as a CASE administrator made up from `fabric` and `admin`, with no session at all. The
// hex is decoded into one TLV element, and any CHIP error is mapped to an interaction-model
// status.
Protocols::InteractionModel::Status WriteAsAdministrator(FabricIndex fabric, NodeId admin,
                                                         const app::ConcreteAttributePath& path, const std::string& hex) {
    Protocols::InteractionModel::Status status = Protocols::InteractionModel::Status::Failure;
    const std::vector<uint8_t> bytes = from_hex(hex);
    RunOnStackThread([&] {
        app::AttributeAccessContext context;
        context.subject.fabricIndex = fabric;
        context.subject.authMode = Access::AuthMode::kCase;
        context.subject.subject = admin;
        app::ScopedAttributeAccessContext scope(context);
        TLV::TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        CHIP_ERROR err = reader.Next();
        if (err == CHIP_NO_ERROR) err = app::WriteAttribute(path, reader);
        status = StatusFromChipError(err);
    });
    return status;
}

// Unlike ReadAttribute and WriteAsAdministrator, it sets up no access context of its own before
// writing. A failing encoder is fatal through vexo_check.
CHIP_ERROR EdgeDriver::WriteAttribute(const app::ConcreteAttributePath& path, const FieldWriter& value) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    vexo_check(value(writer) == CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        TLV::TLVReader reader;
        reader.Init(buffer.data(), buffer.size());
        result = reader.Next();
        if (result == CHIP_NO_ERROR) result = app::WriteAttribute(path, reader);
    });
    return result;
}

InvokeResult EdgeDriver::ArmFailSafe(uint16_t seconds, uint64_t breadcrumb) {
    return Invoke(0, app::Clusters::GeneralCommissioning::Id, app::Clusters::GeneralCommissioning::Commands::ArmFailSafe::Id,
                  [=](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), seconds));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), breadcrumb));
                      return w.EndContainer(outer);
                  });
}

InvokeResult EdgeDriver::RequestCsr(bool for_update_noc) {
    InvokeResult result = Invoke(0, app::Clusters::OperationalCredentials::Id,
                                 app::Clusters::OperationalCredentials::Commands::CSRRequest::Id, [=](TLV::TLVWriter& w) {
                                     // The nonce is the fixed sequence 0, 1, …, 31, so runs repeat
                                     // exactly. Tag 1 is written only when the CSR is meant for
                                     // UpdateNOC.
                                     uint8_t nonce[32];
                                     for (size_t i = 0; i < sizeof(nonce); ++i) nonce[i] = static_cast<uint8_t>(i);
                                     TLV::TLVType outer;
                                     ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                                     ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(nonce)));
                                     if (for_update_noc) ReturnErrorOnFailure(w.PutBoolean(TLV::ContextTag(1), true));
                                     return w.EndContainer(outer);
                                 });
    // The key is reset before parsing, so a failed request or an unparsable response leaves a
    // default key rather than the key from the previous CSR. AddNoc issues its certificate on
    // whatever key is stored here.
    mCsrPublicKey = Crypto::P256PublicKey();
    if (result.has_response) {
        CHIP_ERROR err = CHIP_NO_ERROR;
        RunOnStackThread(
            [&] { err = PublicKeyOfCsrResponse(ByteSpan(result.response.data(), result.response.size()), mCsrPublicKey); });
        if (err != CHIP_NO_ERROR) mCsrPublicKey = Crypto::P256PublicKey();
    }
    return result;
}

CertificateAuthority& EdgeDriver::Authority() {
    // Created lazily on the stack thread, with or without an ICAC depending on mWithIcac. The same
    // authority then serves both the PASE path and the air path.
    if (mAuthority == nullptr) RunOnStackThread([this] { mAuthority.reset(new CertificateAuthority(1, mWithIcac)); });
    return *mAuthority;
}

const std::vector<uint8_t>& EdgeDriver::IpkEpochKey() {
    // A fixed epoch key shared by the PASE path (through AddNoc) and the air path (copied into
    // CommissionOptions), so both give the device the same IPK.
    static const std::vector<uint8_t> kEpochKey = {0x4a, 0x71, 0xcd, 0xd7, 0xb2, 0xa3, 0xca, 0x90,
                                                   0x24, 0xf9, 0x6f, 0x3c, 0x96, 0xa1, 0x9d, 0xee};
    return kEpochKey;
}

InvokeResult EdgeDriver::AddTrustedRoot() { return AddTrustedRoot(Authority().Root()); }

InvokeResult EdgeDriver::AddTrustedRoot(const std::vector<uint8_t>& root) {
    return Invoke(0, app::Clusters::OperationalCredentials::Id,
                  app::Clusters::OperationalCredentials::Commands::AddTrustedRootCertificate::Id, [&root](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(root.data(), root.size())));
                      return w.EndContainer(outer);
                  });
}

// Must follow a RequestCsr that got a response, because the NOC is issued for mCsrPublicKey. The
// admin subject is kCommissionerNodeId, the same node id used as peer in the CASE sessions that
// EstablishCase installs.
InvokeResult EdgeDriver::AddNoc(FabricId fabric_id, NodeId node_id, VendorId vendor) {
    CertificateAuthority& authority = Authority();
    std::vector<uint8_t> noc;
    RunOnStackThread([&] { noc = authority.IssueNoc(fabric_id, node_id, mCsrPublicKey); });
    return AddNoc(noc, authority.Icac(), IpkEpochKey(), kCommissionerNodeId, vendor);
}

InvokeResult EdgeDriver::AddNoc(const std::vector<uint8_t>& noc, const std::vector<uint8_t>& icac,
                                const std::vector<uint8_t>& ipk, uint64_t admin_subject, VendorId vendor) {
    return Invoke(0, app::Clusters::OperationalCredentials::Id, app::Clusters::OperationalCredentials::Commands::AddNOC::Id,
                  [&](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(noc.data(), noc.size())));
                      // The ICAC field is left out when the chain has no intermediate, so an
                      // authority without an ICAC gives a NOC signed by the root alone.
                      if (!icac.empty()) ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), ByteSpan(icac.data(), icac.size())));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), ByteSpan(ipk.data(), ipk.size())));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(3), admin_subject));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(4), vendor));
                      return w.EndContainer(outer);
                  });
}

// Same layout as AddNOC's first two fields, without the IPK, admin subject or vendor.
InvokeResult EdgeDriver::UpdateNoc(const std::vector<uint8_t>& noc, const std::vector<uint8_t>& icac) {
    return Invoke(0, app::Clusters::OperationalCredentials::Id, app::Clusters::OperationalCredentials::Commands::UpdateNOC::Id,
                  [&](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(noc.data(), noc.size())));
                      if (!icac.empty()) ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), ByteSpan(icac.data(), icac.size())));
                      return w.EndContainer(outer);
                  });
}

// CommissioningComplete carries no fields, only an empty structure.
InvokeResult EdgeDriver::CompleteCommissioning() {
    return Invoke(0, app::Clusters::GeneralCommissioning::Id,
                  app::Clusters::GeneralCommissioning::Commands::CommissioningComplete::Id, NoFields());
}

InvokeResult EdgeDriver::RemoveFabric(FabricIndex fabric) {
    // The fabric index to remove goes in context tag 0.
    return Invoke(0, app::Clusters::OperationalCredentials::Id,
                  app::Clusters::OperationalCredentials::Commands::RemoveFabric::Id, [fabric](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), fabric));
                      return w.EndContainer(outer);
                  });
}

// The air path is taken when the carrier has an air commissioner. Otherwise PASE is established
// and the steps run in process. Either way, success leaves a CASE session on the new fabric as the
// current session; on the PASE path the PASE session is also released.
FabricIndex EdgeDriver::Commission(FabricId fabric_id, NodeId node_id) {
    AirCommissioner* const air = Carrier().OnAir();
    if (air != nullptr) return CommissionOnAir(*air, fabric_id, node_id);
    if (EstablishPase() != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    const FabricIndex index = CommissionOnPase(fabric_id, node_id);
    if (index == kUndefinedFabricIndex) return index;
    // The completion's event is dispatched before this returns; the PASE session has done
    // its part.
    RunOnStackThread([] {});
    // Only the PASE session is released; the CASE session that CommissionOnPase made stays
    // current.
    ReleasePase();
    return index;
}

// Every failure here is fatal through vexo_check. It ends with a freshly made CASE session, which
// replaces the one left by commissioning.
FabricIndex EdgeDriver::CommissionAndConnect(FabricId fabric_id, NodeId node_id) {
    CHIP_ERROR opened = CHIP_NO_ERROR;
    RunOnStackThread([&] { opened = Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(); });
    vexo_check(opened == CHIP_NO_ERROR, "the window does not open");
    const FabricIndex fabric = Commission(fabric_id, node_id);
    vexo_check(fabric != kUndefinedFabricIndex, "no commissioning");
    vexo_check(EstablishCase(fabric) == CHIP_NO_ERROR, "no CASE");
    return fabric;
}

// The commissioner on the air does all of it over the network (the driver's authority
// issuing the NOC); the driver's commands then run in the device's end of its CASE session.
FabricIndex EdgeDriver::CommissionOnAir(AirCommissioner& air, FabricId fabric_id, NodeId node_id) {
    // Same passcode lookup as EstablishPase, but failure is reported as kUndefinedFabricIndex.
    uint32_t passcode = 0;
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
        result = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
    });
    if (result != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    // Both device sessions are dropped before BeginPase checks its preconditions and marks
    // `events`.
    EndDeviceCase();
    ReleasePase();
    if (BeginPase() != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    AirCommissioner::CommissionOptions options;
    options.fabric_id = fabric_id;
    options.device_node_id = node_id;
    options.node_id = kCommissionerNodeId;
    options.authority = &Authority();
    memcpy(options.ipk_epoch_key, IpkEpochKey().data(), sizeof options.ipk_epoch_key);
    const AirCommissioner::CommissionOutcome outcome = air.Commission(passcode, options);
    // Drains events posted during the air commissioning before the outcome is looked at.
    RunOnStackThread([] {});
    // Stored even when commissioning failed, so the outcome stays available afterwards.
    mLastAirOutcome = outcome;
    if (!outcome.ended || outcome.result != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    const FabricIndex index = outcome.fabric_index;
    // The device's end of the commissioner's CASE session: its local id is the peer's.
    uint16_t id = 0;
    const Transport::SecureSession* own_end = air.OperationalSession();
    // Without an operational session the lookup uses id 0. If no CASE session matches the fabric
    // and commissioner node, mCaseSessionId stays 0. Since BeginPase cleared the PASE id,
    // CurrentSession would then return null.
    const uint16_t device_id = own_end != nullptr ? own_end->GetPeerSessionId() : 0;
    RunOnStackThread([&] {
        const Transport::SecureSession* session = Server::GetInstance().GetExchangeManager().GetSessions().FindSecure(device_id);
        if (session != nullptr && session->GetSecureSessionType() == Transport::SecureSessionType::kCASE &&
            session->GetFabricIndex() == index && session->GetPeerNodeId() == kCommissionerNodeId) {
            id = session->GetLocalSessionId();
        }
    });
    mInSession = true;
    mFabric = index;
    mCaseSessionId = id;
    return index;
}

// The steps run in the order the device requires: arm a 60-second fail-safe, CSR, trusted root,
// NOC, CASE on the still-pending fabric, then CommissioningComplete over that CASE session. The
// first failing step returns kUndefinedFabricIndex, and the earlier steps are not undone.
FabricIndex EdgeDriver::CommissionOnPase(FabricId fabric_id, NodeId node_id) {
    using namespace app::Clusters;
    GeneralCommissioning::Commands::ArmFailSafeResponse::Type armed;
    InvokeResult step = ArmFailSafe(60);
    if (!step.has_response || step.Decode(armed) != CHIP_NO_ERROR ||
        armed.errorCode != GeneralCommissioning::CommissioningErrorEnum::kOk) {
        return kUndefinedFabricIndex;
    }
    if (!RequestCsr().has_response) return kUndefinedFabricIndex;
    if (AddTrustedRoot().status != Status::Success) return kUndefinedFabricIndex;
    step = AddNoc(fabric_id, node_id);
    OperationalCredentials::Commands::NOCResponse::Type noc;
    if (!step.has_response || step.Decode(noc) != CHIP_NO_ERROR ||
        noc.statusCode != OperationalCredentials::NodeOperationalCertStatusEnum::kOk || !noc.fabricIndex.HasValue()) {
        return kUndefinedFabricIndex;
    }
    const FabricIndex index = noc.fabricIndex.Value();
    // CommissioningComplete has to run in a CASE session on the new fabric, so CASE is made here
    // while the fabric is still pending; EstablishCase accepts a pending fabric whose index
    // matches.
    if (EstablishCase(index) != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    step = CompleteCommissioning();
    GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
    if (!step.has_response || step.Decode(done) != CHIP_NO_ERROR ||
        done.errorCode != GeneralCommissioning::CommissioningErrorEnum::kOk) {
        return kUndefinedFabricIndex;
    }
    return index;
}

}  // namespace matter_testing
