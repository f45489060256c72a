// The server's start-up and its own handling of device events.
#include "matter/app/server.h"

#include "matter/app/clusters.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/platform_manager.h"

namespace chip {

// The stack's own resources: nothing of them is stored apart from the key-value store,
// so they hold no state here.
namespace Credentials {
class GroupDataProvider {};
class OperationalCertificateStore {};
}  // namespace Credentials
namespace Crypto {
class OperationalKeystore {};
}  // namespace Crypto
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
void RegisterClusterAttributeServers();
void UnregisterClusterAttributeServers();
}  // namespace app

CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    static KvsPersistentStorageDelegate sKvsStorage;
    static SessionResumptionStorage sResumption;
    static Crypto::OperationalKeystore sKeystore;
    static Credentials::OperationalCertificateStore sCertificates;
    static Credentials::GroupDataProvider sGroups;
    static Access::AccessControlDelegate sAccess;
    static app::AclStorage sAcl;
    if (persistentStorageDelegate == nullptr) persistentStorageDelegate = &sKvsStorage;
    if (sessionResumptionStorage == nullptr) sessionResumptionStorage = &sResumption;
    if (operationalKeystore == nullptr) operationalKeystore = &sKeystore;
    if (opCertStore == nullptr) opCertStore = &sCertificates;
    if (groupDataProvider == nullptr) groupDataProvider = &sGroups;
    if (accessDelegate == nullptr) accessDelegate = &sAccess;
    if (aclStorage == nullptr) aclStorage = &sAcl;
    return CHIP_NO_ERROR;
}

Server& Server::GetInstance() {
    static Server* instance = new (Platform::MemoryAlloc(sizeof(Server))) Server();
    return *instance;
}

CHIP_ERROR Server::Init(const ServerInitParams& params) {
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(params.persistentStorageDelegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread());
    mStorage = params.persistentStorageDelegate;
    mOperationalPort = params.operationalServicePort;
    mUdcPort = params.userDirectedCommissioningPort;
    mDnssdRestarts = 0;

    CHIP_ERROR err = mFabrics.Init(mStorage);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Fabric table not loaded: %s", err.Format());
        return err;
    }
    app::RegisterGeneralCommissioningServer();
    app::RegisterClusterAttributeServers();
    err = app::InitDataModel(mStorage);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Data model not started: %s", err.Format());
        return err;
    }
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(OnDeviceEvent, reinterpret_cast<intptr_t>(this)));
    mInitialized = true;
    ChipLogProgress(AppServer, "Server ready: operational port %u, user-directed commissioning port %u",
                    static_cast<unsigned>(mOperationalPort), static_cast<unsigned>(mUdcPort));
    DeviceLayer::ChipDeviceEvent ready{};
    ready.Type = DeviceLayer::DeviceEventType::kServerReady;
    const CHIP_ERROR posted = DeviceLayer::PlatformMgr().PostEvent(&ready);
    if (posted != CHIP_NO_ERROR) ChipLogError(AppServer, "Server ready not posted: %s", posted.Format());
    return CHIP_NO_ERROR;
}

void Server::Shutdown() {
    if (!mInitialized) return;
    DeviceLayer::PlatformMgr().RemoveEventHandler(OnDeviceEvent, reinterpret_cast<intptr_t>(this));
    mCommissioningWindowManager.CloseCommissioningWindow();
    if (mFailSafe.IsFailSafeArmed()) mFailSafe.DisarmFailSafe();
    app::ShutdownDataModel();
    app::UnregisterClusterAttributeServers();
    mFabrics.Shutdown();
    mStorage = nullptr;
    mInitialized = false;
}

void Server::OnDeviceEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    Server* server = reinterpret_cast<Server*>(self);
    switch (event->Type) {
    case DeviceLayer::DeviceEventType::kDnssdRestartNeeded:
        server->mDnssdRestarts++;
        ChipLogProgress(Discovery, "Restarting DNS-SD advertising");
        break;
    case DeviceLayer::DeviceEventType::kSecureSessionEstablished:
        if (event->SecureSessionEstablished.SessionType == DeviceLayer::SecureSessionType::kPASE) {
            server->mCommissioningWindowManager.OnPaseEstablished();
        }
        break;
    default:
        break;
    }
}

void Server::ScheduleFactoryReset() {
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t) {
        ChipLogProgress(AppServer, "Factory reset");
        DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
    });
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Factory reset not scheduled: %s", err.Format());
}

}  // namespace chip
