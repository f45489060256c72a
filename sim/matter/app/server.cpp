// The server's start-up and its own handling of device events.
#include "matter/app/server.h"

#include <stdio.h>

#include "fabric_change_reports_i.h"
#include "group_data_i.h"
#include "group_messages_i.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/event_log.h"
#include "matter/app/node_events.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"

namespace chip {

// The stack's own resources: nothing of them is stored apart from the key-value store,
// so they hold no state here.
namespace Credentials {
// These classes carry no members, so each static default made from one in
// InitializeStaticResourcesBeforeServerInit is an empty object that is told apart only by its
// address.
class GroupDataProvider {};
class OperationalCertificateStore {};
}  // namespace Credentials
namespace Access {
class AccessControlDelegate {};
}  // namespace Access
namespace app {
class AclStorage {};
}  // namespace app
class SessionResumptionStorage {};

namespace app {
// The stack's cluster servers that are not in the device's dispatcher.
void RegisterGeneralCommissioningServer();
// Init calls RegisterClusterAttributeServers after the fabric delegates are in place and before
// the data model starts. Shutdown calls UnregisterClusterAttributeServers after the data model has
// shut down.
void RegisterClusterAttributeServers();
void UnregisterClusterAttributeServers();
}  // namespace app

namespace {
// A removed fabric's access control entries go with it.
class AclFabricDelegate final : public FabricTable::Delegate {
public:
    // The fabric table calls this once the fabric is gone. The deletion's status is dropped, so a
    // fabric without entries, or a failed delete, does not hold up the removal.
    void OnFabricRemoved(const FabricTable&, FabricIndex index) override {
        (void)Access::GetAccessControl().DeleteAllEntriesForFabric(index);
    }
};
// It is kept at namespace scope so the table's pointer to it stays valid between Init, which adds
// it, and Shutdown, which removes it.
AclFabricDelegate gAclFabricDelegate;

// A fabric about to go is told in a Leave event while its sessions still stand.
class LeaveEventDelegate final : public FabricTable::Delegate {
public:
    // The index is passed on as given, so the Leave event names the fabric that the table is about
    // to remove.
    void FabricWillBeRemoved(const FabricTable&, FabricIndex index) override { app::NodeEvents::LogLeave(index); }
};
LeaveEventDelegate gLeaveEventDelegate;
}  // namespace

// Every pointer the caller left null is filled with a function-local static, so repeated calls,
// one for each server start, hand back the same objects. Storage is chosen first because the
// keystore's Init needs it. If the keystore's Init fails, the function returns before the later
// pointers are set, and those stay null. Pointers the caller supplied are kept as given.
CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    static KvsPersistentStorageDelegate sKvsStorage;
    static SessionResumptionStorage sResumption;
    static Crypto::PersistentStorageOperationalKeystore sKeystore;
    static Credentials::OperationalCertificateStore sCertificates;
    static Credentials::GroupDataProvider sGroups;
    static Access::AccessControlDelegate sAccess;
    static app::AclStorage sAcl;
    if (persistentStorageDelegate == nullptr) persistentStorageDelegate = &sKvsStorage;
    if (sessionResumptionStorage == nullptr) sessionResumptionStorage = &sResumption;
    if (operationalKeystore == nullptr) {
        // This runs on every call that finds operationalKeystore null, using the storage chosen
        // just above, which may be the caller's own rather than sKvsStorage.
        ReturnErrorOnFailure(sKeystore.Init(persistentStorageDelegate));
        operationalKeystore = &sKeystore;
    }
    if (opCertStore == nullptr) opCertStore = &sCertificates;
    if (groupDataProvider == nullptr) groupDataProvider = &sGroups;
    if (accessDelegate == nullptr) accessDelegate = &sAccess;
    if (aclStorage == nullptr) aclStorage = &sAcl;
    return CHIP_NO_ERROR;
}

Server& Server::GetInstance() {
    // The object is built with placement new in Platform::MemoryAlloc memory the first time
    // GetInstance is called. Only the pointer is static, so no destructor runs for the Server, and
    // every later call returns that same object.
    static Server* instance = new (Platform::MemoryAlloc(sizeof(Server))) Server();
    return *instance;
}

// The stack lock must be held and storage must be given. Init starts things in this order: the
// event log, the fabric table, access control, the fabric delegates, clearing of unfinished
// fabrics, the cluster servers, the data model, the exchange manager, PASE, CASE and its close
// handler, the interaction model, group messages, and the event handler. From the PASE responder
// on, a failure shuts down the message layers already started, in reverse order, before it
// returns.
CHIP_ERROR Server::Init(const ServerInitParams& params) {
    // A second Init without a Shutdown in between returns CHIP_ERROR_INCORRECT_STATE, which the
    // start-up test checks.
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(params.persistentStorageDelegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // VerifyOrDie aborts instead of returning an error, so calling Init from a thread without the
    // lock ends the process.
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    mStorage = params.persistentStorageDelegate;
    mOperationalPort = params.operationalServicePort;
    mUdcPort = params.userDirectedCommissioningPort;
    // The counter is reset here, so DnssdRestartCount counts restarts only since this Init.
    mDnssdRestarts = 0;

    mKeystore = params.operationalKeystore;
    // If the caller gave no keystore, the server falls back to mOwnKeystore, which is initialized
    // on the same storage; Shutdown finishes it.
    if (mKeystore == nullptr) {
        ReturnErrorOnFailure(mOwnKeystore.Init(mStorage));
        mKeystore = &mOwnKeystore;
    }
    CHIP_ERROR err = app::EventLog::Instance().Init(mStorage);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Event log not started: %s", err.Format());
        return err;
    }
    // The fabric table loads with the keystore chosen above, so that keystore has to be ready
    // before this call.
    err = mFabrics.Init(mStorage, mKeystore);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Fabric table not loaded: %s", err.Format());
        return err;
    }
    err = Access::GetAccessControl().Init(mStorage);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Access control not started: %s", err.Format());
        return err;
    }
    // The delegates are added before DropDataOfUnfinishedFabric runs and before any session can
    // exist, so a removal from a command reaches all five of them.
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&gLeaveEventDelegate));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&app::FabricChangeReporter()));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&gAclFabricDelegate));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&mFabricCleanup));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&mFabricAdvertising));
    // This needs the fabric table loaded, because it checks whether each marked index is in it,
    // and it needs access control started, because it deletes entries.
    DropDataOfUnfinishedFabric();
    app::RegisterGeneralCommissioningServer();
    app::RegisterClusterAttributeServers();
    err = app::InitDataModel(mStorage);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Data model not started: %s", err.Format());
        return err;
    }
    err = mExchangeManager.Init(&DeviceLayer::SystemLayer(), &mOperationalTransport);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Message layer not started: %s", err.Format());
        return err;
    }
    // The local retransmission intervals come from the same constants that
    // DescribeCommissionableNode advertises, so peers are told the values the exchange layer uses.
    ReliableMessageProtocolConfig local;
    local.idle_retrans_timeout = System::Clock::Milliseconds32(kSessionIdleIntervalMs);
    local.active_retrans_timeout = System::Clock::Milliseconds32(kSessionActiveIntervalMs);
    mExchangeManager.SetLocalMrpConfig(local);
    err = mPaseResponder.Init(mExchangeManager, mCommissioningWindowManager);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "PASE responder not started: %s", err.Format());
        mExchangeManager.Shutdown();
        return err;
    }
    // The CASE credentials read from the fabric table and from the keystore chosen above; both
    // stay in place until Shutdown.
    mCaseCredentials.Init(mFabrics, *mKeystore);
    err = mCaseResponder.Init(mExchangeManager, mCaseCredentials);
    if (err == CHIP_NO_ERROR) {
        // mPaseClosing hears about sessions that peers close. If the close handler fails to start,
        // the CASE responder is shut down here, so the shared error path below only has to undo
        // PASE and the exchange manager.
        err = mCloseSession.Init(mExchangeManager, &mPaseClosing);
        if (err != CHIP_NO_ERROR) mCaseResponder.Shutdown();
    }
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "CASE responder not started: %s", err.Format());
        mPaseResponder.Shutdown();
        mExchangeManager.Shutdown();
        return err;
    }
    // Every request is checked by the device's access control unless a test brings its own.
    err = mInteractionModel.Init(mExchangeManager,
                                 params.accessChecker != nullptr ? params.accessChecker : &Access::GetAccessControl());
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Interaction model not started: %s", err.Format());
        mCloseSession.Shutdown();
        mCaseResponder.Shutdown();
        mPaseResponder.Shutdown();
        mExchangeManager.Shutdown();
        return err;
    }
    ReturnErrorOnFailure(app::StartGroupMessages(mExchangeManager, mFabrics));
    // The server's address is passed as the handler's intptr_t argument. OnDeviceEvent casts it
    // back, and Shutdown removes the handler with the same pair.
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(OnDeviceEvent, reinterpret_cast<intptr_t>(this)));
    // mInitialized is set before the ready event is posted, because FollowNetwork and
    // UpdateAdvertising do nothing while it is false, and the event handler registered just above
    // can run them.
    mInitialized = true;
    app::NodeEvents::LogStartUp();
    // The connectivity manager's events tell when the interface has its address.
    mIpv6Assigned = false;
    ChipLogProgress(AppServer, "Server ready: operational port %u, user-directed commissioning port %u",
                    static_cast<unsigned>(mOperationalPort), static_cast<unsigned>(mUdcPort));
    DeviceLayer::ChipDeviceEvent ready{};
    ready.Type = DeviceLayer::DeviceEventType::kServerReady;
    // The ready event is posted only after everything above runs. A failed post is logged, and
    // Init still returns CHIP_NO_ERROR.
    const CHIP_ERROR posted = DeviceLayer::PlatformMgr().PostEvent(&ready);
    if (posted != CHIP_NO_ERROR) ChipLogError(AppServer, "Server ready not posted: %s", posted.Format());
    return CHIP_NO_ERROR;
}

// The teardown goes roughly in the reverse order of Init. On a server that is not initialized it
// returns at once, so a second Shutdown does nothing.
void Server::Shutdown() {
    if (!mInitialized) return;
    app::NodeEvents::LogShutDown();
    DeviceLayer::PlatformMgr().RemoveEventHandler(OnDeviceEvent, reinterpret_cast<intptr_t>(this));
    // With the window closed and the flag cleared, FollowNetwork picks the null interface. It then
    // closes the advertiser, leaves the group memberships and closes the operational endpoint
    // while the exchange manager still runs.
    mCommissioningWindowManager.CloseCommissioningWindow();
    mIpv6Assigned = false;
    FollowNetwork();
    // The fail-safe is disarmed before the keystore drops any pending keypair and before the
    // session layers go.
    if (mFailSafe.IsFailSafeArmed()) mFailSafe.DisarmFailSafe();
    mKeystore->RevertPendingKeypair();
    app::StopGroupMessages(mExchangeManager, mFabrics);
    mInteractionModel.Shutdown();
    mCloseSession.Shutdown();
    mCaseResponder.Shutdown();
    mPaseResponder.Shutdown();
    mExchangeManager.Shutdown();
    app::ShutdownDataModel();
    app::UnregisterClusterAttributeServers();
    mFabrics.RemoveFabricDelegate(&gAclFabricDelegate);
    mFabrics.RemoveFabricDelegate(&gLeaveEventDelegate);
    mFabrics.RemoveFabricDelegate(&app::FabricChangeReporter());
    Access::GetAccessControl().Shutdown();
    mFabrics.Shutdown();
    // Finish is called on mOwnKeystore whether or not it was the keystore in use.
    mOwnKeystore.Finish();
    mKeystore = nullptr;
    app::EventLog::Instance().Shutdown();
    // The storage pointer is cleared only after the event log, the fabric table and access
    // control, which were all initialized with it, have shut down.
    mStorage = nullptr;
    mInitialized = false;
}

// This is the static callback registered in Init, and self is that Server. An IPv6 address being
// assigned or lost updates the flag; then, for any address change, the endpoint is re-evaluated. A
// DNS-SD restart request is counted, then the network is re-evaluated and both kinds of
// advertising are forced to announce again.
void Server::OnDeviceEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    Server* server = reinterpret_cast<Server*>(self);
    switch (event->Type) {
    case DeviceLayer::DeviceEventType::kInterfaceIpAddressChanged:
        if (event->InterfaceIpAddressChanged.Type == DeviceLayer::InterfaceIpChangeType::kIpV6_Assigned) {
            server->mIpv6Assigned = true;
        } else if (event->InterfaceIpAddressChanged.Type == DeviceLayer::InterfaceIpChangeType::kIpV6_Lost) {
            server->mIpv6Assigned = false;
        }
        // FollowNetwork runs for every kind of address change, not only the two above, so a change
        // in which interface FindNetworkInterface returns is followed even when the flag stays the
        // same.
        server->FollowNetwork();
        break;
    case DeviceLayer::DeviceEventType::kDnssdRestartNeeded:
        server->mDnssdRestarts++;
        ChipLogProgress(Discovery, "Restarting DNS-SD advertising");
        server->FollowNetwork();
        // Passing true makes the advertising announce again even when it is already advertising.
        server->UpdateAdvertising(true);
        server->UpdateOperationalAdvertising(true);
        break;
    default:
        break;
    }
}

namespace {

// Marks of a fabric whose records are being added or removed, each
//   offset 0: format version (1), offset 1: the fabric index
// "g/fsm": the fabric AddNOC added, until commissioning completes or the fail-safe ends;
// "g/frm": the fabric being removed, until all of it is gone. A start that finds a mark
// of a fabric the table does not hold removes what is left of it.
constexpr char kPendingFabricMarkKey[] = "g/fsm";
constexpr char kRemovedFabricMarkKey[] = "g/frm";
// The struct is written and read as raw bytes, and the static_assert fixes its size at 2.
// DropDataOfUnfinishedFabric treats a stored value of any other size, or any other version, as
// unreadable.
struct __attribute__((packed)) FabricMark {
    uint8_t version;
    uint8_t fabric_index;
};
static_assert(sizeof(FabricMark) == 2, "the mark's layout");

}  // namespace

// The write is synchronous, so the mark is stored before the caller goes on. A new mark under the
// same key replaces the old one, so at most one pending fabric and one removed fabric are tracked
// at a time.
CHIP_ERROR Server::MarkFabric(const char* key, FabricIndex fabric) {
    const FabricMark mark{1, fabric};
    return mStorage->SyncSetKeyValue(key, &mark, sizeof mark);
}

// A missing key counts as success, so clearing a mark twice, or clearing one that was never set,
// logs nothing.
void Server::ClearFabricMark(const char* key) {
    const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key);
    if (err != CHIP_NO_ERROR && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        ChipLogError(AppServer, "Fabric mark %s not removed: %s", key, err.Format());
    }
}

// Any storage error goes back to the caller; ClearPendingFabricMark is its counterpart.
CHIP_ERROR Server::MarkPendingFabric(FabricIndex fabric) { return MarkFabric(kPendingFabricMarkKey, fabric); }

void Server::ClearPendingFabricMark() { ClearFabricMark(kPendingFabricMarkKey); }

// A restart while a fabric was pending leaves its access control entries (and, when the
// commit was cut short, its operational key and records) behind, as does a removal cut
// short: a later fabric of that index must not inherit them.
void Server::DropDataOfUnfinishedFabric() {
    // Both keys are checked at every start-up, the pending mark first.
    for (const char* key : {kPendingFabricMarkKey, kRemovedFabricMarkKey}) {
        FabricMark mark{};
        // size goes in as the buffer's capacity and comes back as the length read; the checks
        // below compare it with sizeof mark.
        uint16_t size = sizeof mark;
        const CHIP_ERROR err = mStorage->SyncGetKeyValue(key, &mark, size);
        if (err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) continue;
        // A mark of {1, 3} while the table holds no fabric 3 deletes fabric 3's access control
        // entries, its operational key, its group data and its stored record. With fabric 3
        // present, for example after its commit, only the mark goes. kUndefinedFabricIndex is
        // never cleaned.
        if (err == CHIP_NO_ERROR && size == sizeof mark && mark.version == 1 && mark.fabric_index != kUndefinedFabricIndex &&
            mFabrics.FindFabricWithIndex(mark.fabric_index) == nullptr) {
            ChipLogProgress(AppServer, "Fabric %u is not in the table: its entries, key and records go",
                            static_cast<unsigned>(mark.fabric_index));
            (void)Access::GetAccessControl().DeleteAllEntriesForFabric(mark.fabric_index);
            (void)mKeystore->RemoveOpKeypairForFabric(mark.fabric_index);
            app::GroupData::RemoveFabric(*mStorage, mark.fabric_index);
            mFabrics.DropStoredFabric(mark.fabric_index);
        } else if (err != CHIP_NO_ERROR || size != sizeof mark || mark.version != 1) {
            ChipLogError(AppServer, "Fabric mark %s not read: it goes", key);
        }
        // Every branch reaches this line, so a mark is read at most once and an unreadable mark
        // does not come back at the next start.
        ClearFabricMark(key);
    }
}

// Secure sessions on the fabric are expired one at a time until FindSecureOnFabric finds none. The
// loop relies on ExpireSession taking each one out of the table. An undefined index, or a server
// that is not initialized, does nothing.
void Server::ExpireSessionsOnFabric(FabricIndex fabric) {
    if (fabric == kUndefinedFabricIndex || !mInitialized) return;
    Transport::SecureSession* session;
    while ((session = mExchangeManager.GetSessions().FindSecureOnFabric(fabric)) != nullptr) {
        ChipLogProgress(AppServer, "Session %u on fabric %u ends", static_cast<unsigned>(session->GetLocalSessionId()),
                        static_cast<unsigned>(fabric));
        mExchangeManager.ExpireSession(session);
    }
}

// Only a PASE session closed while the fail-safe is armed counts. Arming for zero seconds with the
// fail-safe's own fabric index ends the fail-safe, the same way the test's ArmFailSafe(0) does.
void Server::PaseClosing::OnSessionClosedByPeer(const Transport::SecureSession& session) {
    FailSafeContext& failsafe = mServer.GetFailSafeContext();
    if (session.GetSecureSessionType() != Transport::SecureSessionType::kPASE || !failsafe.IsFailSafeArmed()) return;
    ChipLogProgress(AppServer, "The commissioner closed its PASE session: the fail-safe ends");
    (void)failsafe.ArmFailSafe(failsafe.GetFabricIndex(), System::Clock::Seconds16(0));
}

// This is the same loop as ExpireSessionsOnFabric, but it selects sessions by type. Any PASE
// sessions are cleared, whichever fabric the fail-safe was for.
void Server::ExpirePaseSessions() {
    if (!mInitialized) return;
    Transport::SecureSession* session;
    while ((session = mExchangeManager.GetSessions().FindSecureOfType(Transport::SecureSessionType::kPASE)) != nullptr) {
        ChipLogProgress(AppServer, "PASE session %u ends", static_cast<unsigned>(session->GetLocalSessionId()));
        mExchangeManager.ExpireSession(session);
    }
}

// After the work under way: ArmFailSafe(0) on the PASE session still answers on it.
void Server::SchedulePaseSessionsExpiry() {
    // The work item carries no pointer, so it reaches the server through GetInstance. If
    // scheduling fails, the sessions are expired at once instead.
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t) { GetInstance().ExpirePaseSessions(); });
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "PASE sessions not scheduled to end (%s): they end now", err.Format());
        ExpirePaseSessions();
    }
}

// (Its access control entries go with the access control's own delegate.) Its groups and
// group key sets go too.
void Server::FabricCleanup::OnFabricRemoved(const FabricTable&, FabricIndex index) {
    // Group data is removed first and then the operational key; CHIP_ERROR_INVALID_FABRIC_INDEX
    // from the keystore is treated like success. The removal mark set in FabricWillBeRemoved is
    // cleared only after both, so a restart before that point still finds the mark, and
    // DropDataOfUnfinishedFabric deletes what is left.
    app::GroupData::RemoveFabric(mServer.GetPersistentStorage(), index);
    const CHIP_ERROR key = mServer.GetOperationalKeystore().RemoveOpKeypairForFabric(index);
    if (key != CHIP_NO_ERROR && key != CHIP_ERROR_INVALID_FABRIC_INDEX) {
        ChipLogError(AppServer, "Operational key of fabric %u not removed: %s", static_cast<unsigned>(index), key.Format());
    }
    // All of it is gone (its entries first, by the delegate told before this one).
    mServer.ClearFabricMark(kRemovedFabricMarkKey);
    // The fabric's sessions end through scheduled work, not here, because the command that removed
    // the fabric may still have to answer on one of them.
    mServer.ScheduleSessionsExpiry(index);
}

// Marked before the table lets go of it: a restart before its data are all gone removes
// the rest.
void Server::FabricCleanup::FabricWillBeRemoved(const FabricTable&, FabricIndex index) {
    // A failed write is only logged; the removal goes on without a mark, so a restart partway
    // through would leave its data in place.
    const CHIP_ERROR err = mServer.MarkFabric(kRemovedFabricMarkKey, index);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Fabric %u: removal not marked: %s", static_cast<unsigned>(index), err.Format());
    }
}

// After the work under way: a command that removed its own session's fabric (or disarmed
// the fail-safe from the session bound to it) still answers on that session.
void Server::ScheduleSessionsExpiry(FabricIndex fabric) {
    // The fabric index rides in the work item's intptr_t argument and is cast back to FabricIndex.
    // If scheduling fails, the sessions end at once.
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork(
        [](intptr_t index) { GetInstance().ExpireSessionsOnFabric(static_cast<FabricIndex>(index)); },
        static_cast<intptr_t>(fabric));
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Sessions of fabric %u not scheduled to end (%s): they end now", static_cast<unsigned>(fabric),
                     err.Format());
        ExpireSessionsOnFabric(fabric);
    }
}

// ---- The device on its network

void Server::FollowNetwork() {
    // The interface to serve is the one FindNetworkInterface returns while the server is
    // initialized and has an IPv6 address; otherwise it is the null interface. For example, after
    // kIpV6_Lost it is null: an open endpoint is closed, and the function returns.
    const Inet::InterfaceId wanted = mInitialized && mIpv6Assigned ? Inet::FindNetworkInterface() : Inet::InterfaceId::Null();
    // An endpoint bound to a different interface is closed together with the advertiser and the
    // group memberships. Moving from one interface to another therefore closes everything and
    // reopens it below.
    if (mOperationalEndpoint.IsOpen() && !(mOperationalEndpoint.GetInterface() == wanted)) {
        mAdvertiser.Close();
        app::LeaveGroupMemberships(mOperationalEndpoint);
        mOperationalEndpoint.Close();
        ChipLogProgress(Inet, "Operational port %u closed", static_cast<unsigned>(mOperationalPort));
    }
    if (!wanted.IsPresent()) {
        // This is logged only when an IPv6 address was reported but no interface was found;
        // Shutdown and a lost address return without logging.
        if (mIpv6Assigned) ChipLogProgress(Inet, "No interface has a usable IPv6 address: the operational port stays closed");
        return;
    }
    // The name buffer is zero-filled, so if GetInterfaceName fails the log lines below print an
    // empty name.
    char name[16] = {};
    (void)wanted.GetInterfaceName(name, sizeof name);
    // The endpoint is opened only when it is closed. A bind failure returns before the advertiser
    // is touched, so mDNS is not started without the operational port.
    if (!mOperationalEndpoint.IsOpen()) {
        const CHIP_ERROR err = mOperationalEndpoint.Open(wanted, mOperationalPort, nullptr, Inet::kDefaultHopLimit,
                                                         OnOperationalDatagram, this);
        if (err != CHIP_NO_ERROR) {
            ChipLogError(Inet, "Operational port %u not bound on %s: %s", static_cast<unsigned>(mOperationalPort), name,
                         err.Format());
            return;
        }
        // Messages on secure sessions have places of their own on the way to this thread.
        mOperationalEndpoint.SetFirstClass(PacketHeader::ClaimsSecureSession);
        ChipLogProgress(Inet, "Operational port %u bound on %s", static_cast<unsigned>(mOperationalPort), name);
        // Group memberships are joined only right after a fresh bind; an endpoint that stayed open
        // keeps the ones it already has.
        UpdateGroupMemberships();
    }
    // The advertiser is reopened whenever it is closed, including when the endpoint was already
    // open, so an mDNS start that failed earlier is tried again on the next call.
    if (!mAdvertiser.IsOpen()) {
        const CHIP_ERROR err = mAdvertiser.Open(wanted);
        if (err != CHIP_NO_ERROR) ChipLogError(Discovery, "mDNS responder not started on %s: %s", name, err.Format());
    }
}

void Server::UpdateGroupMemberships() { app::SyncGroupMemberships(mOperationalEndpoint); }

// Every datagram is counted before it is handed to the exchange manager; self is the Server given
// to Open in FollowNetwork.
void Server::OnOperationalDatagram(void* self, const uint8_t* data, size_t size, const Inet::PeerAddress& source, bool) {
    auto* server = static_cast<Server*>(self);
    server->mOperationalDatagrams++;
    server->mExchangeManager.OnMessageReceived(data, size, source);
}

// For example, 8 random bytes become 16 uppercase hex digits. If the random source fails, the
// previous name stays, and if there is none yet, DescribeCommissionableNode refuses to describe
// the node.
void Server::OnCommissioningWindowOpened() {
    // A new instance name at each opening.
    uint8_t random[8] = {};
    if (Crypto::DRBG_get_bytes(random, sizeof random) != CHIP_NO_ERROR) {
        ChipLogError(Discovery, "No random instance name: the advertised one stays");
    } else {
        // Each snprintf writes two digits and a terminator at offset 2*i, and the next digits
        // overwrite that terminator; the last one lands at index 16.
        for (size_t i = 0; i < sizeof random; ++i) snprintf(mInstanceName + 2 * i, 3, "%02X", random[i]);
    }
    UpdateAdvertising(true);
}

void Server::OnCommissioningWindowClosed() { UpdateAdvertising(false); }

// Advertising is withdrawn unless the server is initialized, the window is open and the advertiser
// is open. Without restart, an advertisement already running is kept; with restart, it is rebuilt,
// which is how a new instance name gets out.
void Server::UpdateAdvertising(bool restart) {
    const bool wanted = mInitialized && mCommissioningWindowManager.IsCommissioningWindowOpen() && mAdvertiser.IsOpen();
    if (!wanted) {
        mAdvertiser.Withdraw();
        return;
    }
    // If the description fails, the advertisement is withdrawn rather than left with stale fields.
    // The result of Advertise is dropped.
    if (mAdvertiser.IsAdvertising() && !restart) return;
    Dnssd::CommissionableNode node;
    const CHIP_ERROR err = DescribeCommissionableNode(node);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(Discovery, "Commissionable node not advertised: %s", err.Format());
        mAdvertiser.Withdraw();
        return;
    }
    (void)mAdvertiser.Advertise(node);
}

CHIP_ERROR Server::DescribeCommissionableNode(Dnssd::CommissionableNode& node) const {
    const CommissioningWindowManager& window = mCommissioningWindowManager;
    // A window status of 1 takes the window's enhanced discriminator and commissioning mode 2. Any
    // other status takes the setup discriminator from the provider and mode 1.
    const bool enhanced = window.CommissioningWindowStatusForCluster() == 1;
    if (enhanced) {
        node.long_discriminator = window.GetEnhancedDiscriminator();
    } else {
        DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
        VerifyOrReturnError(setup != nullptr, CHIP_ERROR_INCORRECT_STATE);
        ReturnErrorOnFailure(setup->GetSetupDiscriminator(node.long_discriminator));
    }
    node.commissioning_mode = enhanced ? 2 : 1;
    DeviceLayer::DeviceInstanceInfoProvider* identity = DeviceLayer::GetDeviceInstanceInfoProvider();
    VerifyOrReturnError(identity != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(identity->GetVendorId(node.vendor_id));
    ReturnErrorOnFailure(identity->GetProductId(node.product_id));
    // A node with no instance name yet is refused rather than advertised with an empty name.
    VerifyOrReturnError(mInstanceName[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    // Exactly sizeof node.instance_name bytes are copied from mInstanceName.
    memcpy(node.instance_name, mInstanceName, sizeof node.instance_name);
    node.port = mOperationalPort;
    node.session_idle_interval_ms = kSessionIdleIntervalMs;
    node.session_active_interval_ms = kSessionActiveIntervalMs;

    // The host comes last, and its failure fails the whole description, so UpdateAdvertising
    // withdraws.
    return DescribeHost(node.host_name, node.addresses, node.address_count);
}

// The host name takes 13 characters: the 12 hex digits of a 6-byte MAC address and a terminator.
// Only the advertiser's interface is used, and a hardware address that is not 6 bytes long is
// refused.
CHIP_ERROR Server::DescribeHost(char (&host_name)[13], Inet::IPAddress (&addresses)[Dnssd::kMaxHostAddresses],
                                size_t& address_count) const {
    // The host: named after the interface's MAC address, with its IPv6 addresses.
    const Inet::InterfaceId interface = mAdvertiser.GetInterface();
    // Starting from an empty name lets the check below tell whether any interface matched.
    host_name[0] = '\0';
    for (Inet::InterfaceIterator it; it.HasCurrent(); it.Next()) {
        if (!(it.GetInterfaceId() == interface)) continue;
        uint8_t mac[8] = {};
        uint8_t mac_size = 0;
        ReturnErrorOnFailure(it.GetHardwareAddress(mac, mac_size, sizeof mac));
        VerifyOrReturnError(mac_size == 6, CHIP_ERROR_INCORRECT_STATE);
        for (size_t i = 0; i < 6; ++i) snprintf(host_name + 2 * i, 3, "%02X", mac[i]);
    }
    // If no interface matched the advertiser's, the name is still empty and the host is refused.
    VerifyOrReturnError(host_name[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    address_count = 0;
    // Up to kMaxHostAddresses IPv6 addresses of that interface are collected, in the iterator's
    // order. IPv4 addresses, addresses of other interfaces and addresses that fail to read are
    // skipped.
    for (Inet::InterfaceAddressIterator it; it.HasCurrent() && address_count < Dnssd::kMaxHostAddresses; it.Next()) {
        Inet::IPAddress address;
        if (!(it.GetInterfaceId() == interface) || it.GetAddress(address) != CHIP_NO_ERROR || !address.IsIPv6()) continue;
        addresses[address_count++] = address;
    }
    // An interface with no IPv6 address makes the description fail, and UpdateAdvertising
    // withdraws.
    VerifyOrReturnError(address_count > 0, CHIP_ERROR_INCORRECT_STATE);
    return CHIP_NO_ERROR;
}

// This is static and only queues the work: the reset runs later on the stack thread. If scheduling
// fails, the failure is logged and no reset happens.
void Server::ScheduleFactoryReset() {
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t) {
        ChipLogProgress(AppServer, "Factory reset");
        DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
    });
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Factory reset not scheduled: %s", err.Format());
}

}  // namespace chip
