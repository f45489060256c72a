// The fail-safe of commissioning and the commissioning window.
#include "group_data_i.h"
#include "matter/app/clusters.h"
#include "matter/access/access_control.h"
#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"

namespace chip {

using DeviceLayer::SystemLayer;

// ---- Fail-safe

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessing_fabric, System::Clock::Seconds16 expiry) {
    // A zero expiry means disarm, not arm. When armed, Expire runs the full rollback. When not
    // armed, nothing changes and success is still returned.
    if (expiry.count() == 0) {
        if (mArmed) Expire();
        return CHIP_NO_ERROR;
    }
    // Only a first arming records the accessing fabric and clears the three command flags.
    // Re-arming while armed keeps them and only calls StartTimer again with the new expiry, so an
    // extension does not forget a CSR, AddNOC or UpdateNOC already done.
    if (!mArmed) {
        mFabricIndex = accessing_fabric;
        mAddNocInvoked = mUpdateNocInvoked = mCsrInvoked = false;
    }
    // If the timer cannot be started, the error is returned before mArmed is set. A failed first
    // arming therefore leaves the fail-safe unarmed, with its fabric and flags already reset.
    ReturnErrorOnFailure(SystemLayer().StartTimer(std::chrono::duration_cast<System::Clock::Timeout>(expiry), OnExpiry, this));
    mArmed = true;
    return CHIP_NO_ERROR;
}

// The timer is cancelled before the state is cleared, so OnExpiry cannot fire later on a disarmed
// context. Expire ends with this call too, which leaves the fabric at kUndefinedFabricIndex and
// all three flags false.
void FailSafeContext::DisarmFailSafe() {
    SystemLayer().CancelTimer(OnExpiry, this);
    mArmed = false;
    mAddNocInvoked = mUpdateNocInvoked = mCsrInvoked = false;
    mFabricIndex = kUndefinedFabricIndex;
}

// The context given to StartTimer is this object, so the void pointer is cast back to the
// FailSafeContext that armed the timer.
void FailSafeContext::OnExpiry(System::Layer*, void* self) { static_cast<FailSafeContext*>(self)->Expire(); }

// What the fail-safe protected is undone: the pending root and fabric, the pending
// operational key, the access control entries and the sessions of the fabric AddNOC
// added; and the application hears of it.
void FailSafeContext::Expire() {
    // The event is filled before any rollback step because DisarmFailSafe, called further down,
    // clears mFabricIndex and the AddNOC/UpdateNOC flags that the event must report.
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
    event.FailSafeTimerExpired.fabricIndex = mFabricIndex;
    event.FailSafeTimerExpired.addNocCommandHasBeenInvoked = mAddNocInvoked;
    event.FailSafeTimerExpired.updateNocCommandHasBeenInvoked = mUpdateNocInvoked;
    Server& server = Server::GetInstance();
    server.GetFabricTable().RevertPendingFabricData();
    server.GetOperationalKeystore().RevertPendingKeypair();
    // Only AddNOC creates a new fabric, so only then are its access control entries, group data,
    // sessions and pending-fabric mark removed. After UpdateNOC alone, the fabric and key reverts
    // above are the whole rollback.
    if (mAddNocInvoked) {
        // A failure to delete entries is only logged. The rollback continues, so group data and
        // sessions still go.
        const CHIP_ERROR acl = Access::GetAccessControl().DeleteAllEntriesForFabric(mFabricIndex);
        if (acl != CHIP_NO_ERROR) {
            ChipLogError(FabricProvisioning, "Access control entries of fabric %u not removed: %s",
                         static_cast<unsigned>(mFabricIndex), acl.Format());
        }
        app::GroupData::RemoveFabric(server.GetPersistentStorage(), mFabricIndex);
        server.ScheduleSessionsExpiry(mFabricIndex);
        server.ClearPendingFabricMark();
    }
    // The commissioner's PASE session has done its job, whether or not AddNOC came.
    server.SchedulePaseSessionsExpiry();
    // Disarming comes after the rollback and is followed by the breadcrumb reset to 0, whose
    // result is ignored.
    DisarmFailSafe();
    (void)app::SetAttributeUnsigned(kRootEndpointId, app::Clusters::GeneralCommissioning::Id,
                                    app::Clusters::GeneralCommissioning::Attributes::Breadcrumb::Id, 0);
    ChipLogProgress(FabricProvisioning, "Fail-safe timer expired");
    // The rollback has already taken effect, so a failed post is only logged and not returned.
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) ChipLogError(FabricProvisioning, "Fail-safe expiry not posted: %s", err.Format());
}

// ---- Commissioning window

CHIP_ERROR CommissioningWindowManager::Open(System::Clock::Seconds32 timeout, uint8_t status) {
    // Both bounds are inclusive. A timeout outside them leaves the window and its timer untouched.
    VerifyOrReturnError(timeout >= kMinCommissioningTimeout && timeout <= kMaxCommissioningTimeout,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // A window cannot open while any fail-safe is armed. This is reported as
    // CHIP_ERROR_INCORRECT_STATE.
    VerifyOrReturnError(!Server::GetInstance().GetFailSafeContext().IsFailSafeArmed(), CHIP_ERROR_INCORRECT_STATE);
    // The timer is started before any member is set, so a failure here returns with the window
    // still in its previous state.
    ReturnErrorOnFailure(
        SystemLayer().StartTimer(std::chrono::duration_cast<System::Clock::Timeout>(timeout), OnTimeout, this));
    // mStatus reads 0 for closed, 1 for enhanced and 2 for basic, as CloseCommissioningWindow,
    // OnPaseFailedAttempt and GetVerifier read it. The failed-attempt counter restarts at each
    // opening.
    mStatus = status;
    mTimeout = timeout;
    mFailedAttempts = 0;
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kCommissioningWindowOpened;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Window opening not posted: %s", err.Format());
    ChipLogProgress(AppServer, "Commissioning window open for %lu s", static_cast<unsigned long>(timeout.count()));
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(System::Clock::Seconds32 commissioningTimeout,
                                                                    CommissioningWindowAdvertisement advertisementMode) {
    // Status 2 makes GetVerifier load the device's own setup data. No administrator opened this
    // window, so the opener fabric and vendor are cleared.
    ReturnErrorOnFailure(Open(commissioningTimeout, 2));
    mAdvertisement = advertisementMode;
    mOpenerFabric.ClearValue();
    mOpenerVendor.ClearValue();
    Server::GetInstance().OnCommissioningWindowOpened();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissioningWindowManager::OpenEnhancedCommissioningWindow(System::Clock::Seconds32 commissioningTimeout,
                                                                       uint16_t discriminator, ByteSpan verifier,
                                                                       uint32_t iterations, ByteSpan salt,
                                                                       FabricIndex fabricIndex, VendorId vendorId) {
    // The discriminator has 12 bits, so 0xFFF (4095) passes and 0x1000 is refused. All argument
    // checks run before Open, so a bad argument never opens the window.
    VerifyOrReturnError(discriminator <= 0xFFF, CHIP_ERROR_INVALID_ARGUMENT);
    // The serialized verifier has exactly this length and holds w0 followed by L, which the two
    // copies below split out.
    VerifyOrReturnError(verifier.size() == Crypto::kSpake2p_VerifierSerialized_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations && iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt.size() >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                            salt.size() <= Crypto::kSpake2p_Max_PBKDF_Salt_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Status 1 makes GetVerifier hand out the verifier stored below instead of the device's setup
    // data.
    ReturnErrorOnFailure(Open(commissioningTimeout, 1));
    memcpy(mEnhancedVerifier.w0, verifier.data(), sizeof(mEnhancedVerifier.w0));
    memcpy(mEnhancedVerifier.L, verifier.data() + sizeof(mEnhancedVerifier.w0), sizeof(mEnhancedVerifier.L));
    // The salt length is stored with the salt, so GetVerifier's copy of pbkdf carries only the
    // bytes checked above.
    memcpy(mEnhancedVerifier.pbkdf.salt, salt.data(), salt.size());
    mEnhancedVerifier.pbkdf.salt_length = salt.size();
    mEnhancedVerifier.pbkdf.iterations = iterations;
    // An enhanced window advertises only over DNS-SD, whatever an earlier basic window used.
    mAdvertisement = CommissioningWindowAdvertisement::kDnssdOnly;
    mEnhancedDiscriminator = discriminator;
    // Unlike a basic window, an enhanced one remembers which fabric and vendor opened it.
    mOpenerFabric.SetValue(fabricIndex);
    mOpenerVendor.SetValue(vendorId);
    Server::GetInstance().OnCommissioningWindowOpened();
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    // Closing a closed window does nothing: no event is posted and the server is not told.
    if (mStatus == 0) return;
    // Cancelling matters when the window closes early (by call or after failed attempts), so that
    // OnTimeout does not close it a second time later.
    SystemLayer().CancelTimer(OnTimeout, this);
    mStatus = 0;
    mOpenerFabric.ClearValue();
    mOpenerVendor.ClearValue();
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kCommissioningWindowClosed;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) ChipLogError(AppServer, "Window closing not posted: %s", err.Format());
    ChipLogProgress(AppServer, "Commissioning window closed");
    Server::GetInstance().OnCommissioningWindowClosed();
}

// One PASE session at a time, and only while a window of either kind is open.
bool CommissioningWindowManager::CanStartPase() { return IsCommissioningWindowOpen() && !IsPaseActive(); }

// Before server initialization this reports no PASE session. Any secure session of type PASE
// counts, whatever window it came from.
bool CommissioningWindowManager::IsPaseActive() const {
    Server& server = Server::GetInstance();
    return server.IsInitialized() &&
           server.GetExchangeManager().GetSessions().FindSecureOfType(Transport::SecureSessionType::kPASE) != nullptr;
}

// A basic window takes the device's own setup data, an enhanced one the administrator's.
CHIP_ERROR CommissioningWindowManager::GetVerifier(Pase::Responder::Verifier& out) {
    // A closed window has no verifier, so PASE cannot be answered.
    VerifyOrReturnError(mStatus != 0, CHIP_ERROR_INCORRECT_STATE);
    if (mStatus == 1) {
        memcpy(out.w0, mEnhancedVerifier.w0, sizeof(out.w0));
        memcpy(out.L, mEnhancedVerifier.L, sizeof(out.L));
        out.pbkdf = mEnhancedVerifier.pbkdf;
        return CHIP_NO_ERROR;
    }
    // For a basic window, a missing provider is an incorrect state rather than a crash.
    DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
    VerifyOrReturnError(setup != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return Pase::Responder::LoadVerifier(*setup, out);
}

void CommissioningWindowManager::OnPaseEstablished(Transport::SecureSession& session) {
    // The commissioner has the fail-safe's time to commission, unless it armed it itself.
    FailSafeContext& failsafe = Server::GetInstance().GetFailSafeContext();
    if (!failsafe.IsFailSafeArmed()) {
        // The fail-safe is armed for no fabric, since PASE has none. If arming fails, the PASE
        // sessions are scheduled to end because no fail-safe would bound them. The event is still
        // posted.
        const CHIP_ERROR armed = failsafe.ArmFailSafe(kUndefinedFabricIndex, kPaseFailSafeTimeout);
        if (armed != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "Fail-safe not armed for the PASE session (%s): it ends", armed.Format());
            Server::GetInstance().SchedulePaseSessionsExpiry();
        }
    }
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    // A PASE session has no operational identity, so the node and fabric are undefined and only
    // the two session ids identify it.
    event.SecureSessionEstablished.PeerNodeId = kUndefinedNodeId;
    event.SecureSessionEstablished.Fabric = kUndefinedFabricIndex;
    event.SecureSessionEstablished.SessionType = DeviceLayer::SecureSessionType::kPASE;
    event.SecureSessionEstablished.LocalSessionId = session.GetLocalSessionId();
    event.SecureSessionEstablished.PeerSessionId = session.GetPeerSessionId();
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().PostEvent(&event);
    if (err != CHIP_NO_ERROR) ChipLogError(SecureChannel, "PASE session not posted: %s", err.Format());
}

void CommissioningWindowManager::OnPaseFailedAttempt() {
    // Failures are counted only while a window is open, and Open resets the count. The
    // kMaxFailedCommissioningAttempts-th failure closes the window.
    if (mStatus == 0) return;
    ++mFailedAttempts;
    ChipLogError(AppServer, "PASE attempt failed on the commissioning window (%u of %u)",
                 static_cast<unsigned>(mFailedAttempts), static_cast<unsigned>(kMaxFailedCommissioningAttempts));
    if (mFailedAttempts >= kMaxFailedCommissioningAttempts) {
        ChipLogError(AppServer, "Too many failed PASE attempts: closing the commissioning window");
        CloseCommissioningWindow();
    }
}

void CommissioningWindowManager::OnTimeout(System::Layer*, void* self) {
    auto* manager = static_cast<CommissioningWindowManager*>(self);
    ChipLogProgress(AppServer, "Commissioning window timed out");
    // The window closes first, so its event is posted before the PASE sessions are scheduled to
    // end.
    manager->CloseCommissioningWindow();
    // A PASE session without an armed fail-safe ends with the window; an armed fail-safe
    // governs the rest.
    if (!Server::GetInstance().GetFailSafeContext().IsFailSafeArmed()) Server::GetInstance().SchedulePaseSessionsExpiry();
}

}  // namespace chip
