// The server: its start-up parameters, the fabric table with its delegates, the fail-safe
// of commissioning, the commissioning window, and the device on its network: the
// operational port and the DNS-SD advertising of the commissionable node.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "matter/app/data_model.h"
#include "matter/app/im_engine.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/credentials/chip_cert.h"
#include "matter/crypto/crypto.h"
#include "matter/crypto/operational_keystore.h"
#include "matter/dnssd/advertiser.h"
#include "matter/inet/udp_endpoint.h"
#include "matter/messaging/exchange.h"
#include "matter/platform/device_event.h"
#include "matter/platform/kvs.h"
#include "matter/secure_channel/case_exchange.h"
#include "matter/secure_channel/close_session.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"

namespace chip {

// ---- Fabrics.

class FabricInfo {
public:
    static constexpr size_t kFabricLabelMaxLengthInBytes = 32;
    static constexpr size_t kMaxCertificateLength = 400;
    static constexpr size_t kIpkLength = 16;

    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    FabricId GetFabricId() const { return mFabricId; }
    NodeId GetNodeId() const { return mNodeId; }
    VendorId GetVendorId() const { return mVendorId; }
    CharSpan GetFabricLabel() const { return CharSpan(mFabricLabel, strlen(mFabricLabel)); }
    ByteSpan GetNOC() const { return ByteSpan(mNoc, mNocLength); }
    ByteSpan GetRootCert() const { return ByteSpan(mRoot, mRootLength); }
    // Empty when the NOC was issued by the root itself.
    ByteSpan GetICAC() const { return ByteSpan(mIcac, mIcacLength); }
    const Crypto::P256PublicKey& GetRootPublicKey() const { return mRootPublicKey; }
    uint64_t GetCompressedFabricId() const { return mCompressedFabricId; }
    // The operational identity protection key: the group key derived from the epoch key
    // AddNOC gave (HKDF-SHA256, salt the compressed fabric id big-endian, info
    // "GroupKey v1.0"). CHIP_ERROR_NOT_FOUND for a fabric stored before it was kept.
    bool HasOperationalIpk() const { return mHasIpk; }
    CHIP_ERROR GetOperationalIpk(uint8_t (&out)[kIpkLength]) const {
        VerifyOrReturnError(mHasIpk, CHIP_ERROR_NOT_FOUND);
        memcpy(out, mOperationalIpk, sizeof(out));
        return CHIP_NO_ERROR;
    }
    // The epoch key as AddNOC gave it.
    ByteSpan GetIpkEpochKey() const { return mHasIpk ? ByteSpan(mIpkEpochKey) : ByteSpan(); }
    bool IsInitialized() const { return mFabricIndex != kUndefinedFabricIndex; }

private:
    friend class FabricTable;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    FabricId mFabricId = 0;
    NodeId mNodeId = 0;
    VendorId mVendorId = 0;
    char mFabricLabel[kFabricLabelMaxLengthInBytes + 1] = {};
    uint8_t mNoc[kMaxCertificateLength] = {};
    uint16_t mNocLength = 0;
    uint8_t mIcac[kMaxCertificateLength] = {};
    uint16_t mIcacLength = 0;
    uint8_t mRoot[kMaxCertificateLength] = {};
    uint16_t mRootLength = 0;
    Crypto::P256PublicKey mRootPublicKey;
    uint64_t mCompressedFabricId = 0;
    bool mHasIpk = false;
    uint8_t mIpkEpochKey[kIpkLength] = {};
    uint8_t mOperationalIpk[kIpkLength] = {};
};

// The device's fabrics, kept through the storage delegate: the list of indices under
// "g/fidx" and each fabric's record under "f/<index>/m". A fabric is added in two steps:
// pending while the fail-safe is armed (its chain validated against the pending root),
// committed when commissioning completes.
class FabricTable {
public:
    static constexpr uint8_t kMaxFabrics = 5;

    // Observers of the table; every operation has a default that does nothing.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void FabricWillBeRemoved(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricRemoved(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricCommitted(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        virtual void OnFabricUpdated(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        // A fabric became pending (AddNOC), or the pending one was dropped (reverted, or
        // taken into the table as it is committed).
        virtual void OnPendingFabricChanged(const FabricTable& table, FabricIndex index) {
            (void)table;
            (void)index;
        }
        Delegate* next = nullptr;
    };

    // Loads the stored fabrics. With the operational keystore, an update that a restart
    // cut short is completed when the fabric's key is already the update's, and dropped
    // otherwise; without it, dropped.
    CHIP_ERROR Init(PersistentStorageDelegate* storage, Crypto::OperationalKeystore* keystore = nullptr);
    void Shutdown();
    // Delegates are told in the order they were added.
    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);

    // Committed fabrics.
    uint8_t FabricCount() const;
    const FabricInfo* FindFabricWithIndex(FabricIndex index) const;
    const FabricInfo* FindFabric(FabricId fabric_id, NodeId node_id) const;
    // The committed fabrics, in index order; `count` of them.
    const FabricInfo* GetFabrics(size_t& count) const;

    // Commissioning's steps.
    // A valid root (CHIP_ERROR_INCORRECT_STATE when one is pending already).
    CHIP_ERROR AddNewPendingTrustedRootCert(ByteSpan root_cert);
    // Validates NOC (and ICAC) up to the pending root, takes the operational identity
    // (fabric and node id) from the NOC and keeps the identity protection epoch key
    // (16 bytes); the fabric gets NextFabricIndex(). `identity` (when given) receives
    // what the chain names, the NOC's public key included. CHIP_ERROR_CERT_NOT_TRUSTED
    // (or another certificate error) for a chain that is not valid,
    // CHIP_ERROR_FABRIC_EXISTS when the root and fabric id are a committed fabric's.
    CHIP_ERROR AddNewPendingFabric(ByteSpan noc, ByteSpan icac, ByteSpan ipk_epoch_key, VendorId vendor_id,
                                   FabricIndex* out_index, Credentials::OperationalIdentity* identity = nullptr);
    bool HasPendingFabric() const { return mPending.IsInitialized(); }
    bool HasPendingRootCert() const { return mPendingRootLength != 0; }
    ByteSpan GetPendingRootCert() const { return ByteSpan(mPendingRoot, mPendingRootLength); }
    // The fabric being commissioned (CASE is established on it before it is committed).
    const FabricInfo* GetPendingFabric() const { return mPending.IsInitialized() ? &mPending : nullptr; }
    // A committed fabric of that index, else the pending one.
    const FabricInfo* FindFabricWithIndexOrPending(FabricIndex index) const;
    // The index the next fabric added gets (kUndefinedFabricIndex when none is free).
    FabricIndex NextFabricIndex() const { return NextFreeIndex(); }
    // Stores the pending fabric; on a storage failure nothing is committed (the pending
    // fabric stays, for the fail-safe to revert) and the error is returned.
    CHIP_ERROR CommitPendingFabricData();
    // Drops the pending fabric, and the pending root unless `keep_root`.
    void RevertPendingFabricData(bool keep_root = false);

    // UpdateNOC's step: the committed fabric `index` takes a new NOC (and ICAC, empty for
    // none) validated up to the fabric's own root with the fabric's own id; the node id
    // may change. The table shows the fabric so at once (CASE, the attributes, the
    // operational instance: OnFabricUpdated); CommitPendingFabricData() stores it and
    // RevertPendingFabricData() brings the fabric back as it was. `identity` (when given)
    // receives what the chain names. CHIP_ERROR_NOT_FOUND for an index not in use,
    // CHIP_ERROR_INCORRECT_STATE while a fabric or an update is pending,
    // CHIP_ERROR_INVALID_FABRIC_INDEX for a NOC of another fabric id, a certificate
    // error for a chain that is not valid.
    CHIP_ERROR UpdatePendingFabric(FabricIndex index, ByteSpan noc, ByteSpan icac,
                                   Credentials::OperationalIdentity* identity = nullptr);
    bool HasPendingFabricUpdate() const { return mUpdateBackup.IsInitialized(); }

    CHIP_ERROR SetFabricLabel(FabricIndex index, CharSpan label);
    // Removes a committed fabric: FabricWillBeRemoved, the removal (storage included), then
    // OnFabricRemoved. CHIP_ERROR_NOT_FOUND for an index that is not in use; a storage
    // error when storage did not take the removal (the fabric is gone from the table all
    // the same).
    CHIP_ERROR Delete(FabricIndex index);
    void DeleteAllFabrics();
    // Removes the stored records of a fabric the table does not hold (what a commit or a
    // removal that a restart cut short left behind).
    void DropStoredFabric(FabricIndex index);

private:
    // The fabric's record, or (`pending_update`) the record of its pending update.
    CHIP_ERROR Store(const FabricInfo& fabric, bool pending_update = false);
    CHIP_ERROR StoreIndexList();
    CHIP_ERROR Load(FabricIndex index, FabricInfo& fabric, bool& old_format, bool pending_update = false);
    void DeleteRecord(FabricIndex index, bool pending_update);
    // The pending update the stored fabric `fabric` may have: kept or dropped.
    void FinishStoredUpdate(FabricInfo& fabric);
    // The root's public key, the compressed fabric id and the operational IPK.
    static CHIP_ERROR DeriveFromCertificates(FabricInfo& fabric);
    FabricIndex NextFreeIndex() const;

    PersistentStorageDelegate* mStorage = nullptr;
    Crypto::OperationalKeystore* mKeystore = nullptr;
    FabricInfo mFabrics[kMaxFabrics];
    FabricInfo mPending;
    // The fabric as it was before the pending update (none when not initialized).
    FabricInfo mUpdateBackup;
    uint8_t mPendingRoot[FabricInfo::kMaxCertificateLength] = {};
    uint16_t mPendingRootLength = 0;
    Delegate* mDelegates = nullptr;
    FabricIndex mNextIndex = kMinValidFabricIndex;
};

// Reads the fabric and node ids from the subject of an operational certificate in the
// standard's TLV form (subject list, context tag 6: node id under tag 17, fabric id
// under tag 21).
CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan noc, NodeId* node_id, FabricId* fabric_id);

// CASE's view of the fabric table: the committed fabrics and the pending one (commissioning
// reaches it by CASE before it completes), their operational IPKs, signing with the
// operational keystore, and a peer's chain validated up to the fabric's own root with the
// fabric's id. Fabrics kept without an IPK are left out.
class FabricCaseCredentials final : public Case::CredentialsDelegate {
public:
    void Init(FabricTable& fabrics, Crypto::OperationalKeystore& keystore);
    size_t GetFabricCount() override;
    CHIP_ERROR GetFabric(size_t i, Case::FabricCredentials& out) override;
    CHIP_ERROR SignWithOperationalKey(FabricIndex fabric, ByteSpan message, Crypto::P256ECDSASignature& out) override;
    CHIP_ERROR ValidatePeer(FabricIndex fabric, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& node_id, CATValues& cats,
                            Crypto::P256PublicKey& peer_key) override;

private:
    const FabricInfo* At(size_t i) const;
    FabricTable* mFabrics = nullptr;
    Crypto::OperationalKeystore* mKeystore = nullptr;
};

// ---- The fail-safe of commissioning.

class FailSafeContext {
public:
    // Arms (or re-arms) the fail-safe for `expiry`; zero disarms it at once as an expiry.
    CHIP_ERROR ArmFailSafe(FabricIndex accessing_fabric, System::Clock::Seconds16 expiry);
    void DisarmFailSafe();
    bool IsFailSafeArmed() const { return mArmed; }
    bool IsFailSafeArmed(FabricIndex accessing_fabric) const { return mArmed && mFabricIndex == accessing_fabric; }
    bool AddNocCommandHasBeenInvoked() const { return mAddNocInvoked; }
    void SetAddNocCommandInvoked(FabricIndex new_fabric) {
        mAddNocInvoked = true;
        mFabricIndex = new_fabric;
    }
    bool UpdateNocCommandHasBeenInvoked() const { return mUpdateNocInvoked; }
    void SetUpdateNocCommandInvoked() { mUpdateNocInvoked = true; }
    bool CsrRequestHasBeenInvoked() const { return mCsrInvoked; }
    void SetCsrRequestInvoked() { mCsrInvoked = true; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }

private:
    static void OnExpiry(System::Layer* layer, void* self);
    void Expire();

    bool mArmed = false;
    bool mAddNocInvoked = false;
    bool mUpdateNocInvoked = false;
    bool mCsrInvoked = false;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
};

// ---- The commissioning window.

namespace Dnssd {
class CommissioningWindowAdvertisementHolder;
}

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported = 0,
    kDnssdOnly = 1,
};

// The window is also the delegate of the server's PASE responder: it lets an attempt
// start while it is open and not in use, gives the verifier of its opening, and hears of
// the sessions and the failed attempts.
class CommissioningWindowManager final : public Pase::ResponderDelegate {
public:
    static constexpr System::Clock::Seconds32 kDefaultCommissioningTimeout{15 * 60};
    static constexpr System::Clock::Seconds32 kMinCommissioningTimeout{3 * 60};
    static constexpr System::Clock::Seconds32 kMaxCommissioningTimeout{15 * 60};
    // Failed passcode attempts after which an open window closes (brute force on the
    // passcode ends there).
    static constexpr uint8_t kMaxFailedCommissioningAttempts = 20;

    // Opens the window with the device's own setup data (the commissionable-data
    // provider's), for a timeout of 3 to 15 minutes; it closes when the time is up.
    CHIP_ERROR OpenBasicCommissioningWindow(System::Clock::Seconds32 commissioningTimeout = kDefaultCommissioningTimeout,
                                            CommissioningWindowAdvertisement advertisementMode =
                                                CommissioningWindowAdvertisement::kAllSupported);
    // Opens it with a verifier an administrator gave (Administrator Commissioning).
    CHIP_ERROR OpenEnhancedCommissioningWindow(System::Clock::Seconds32 commissioningTimeout, uint16_t discriminator,
                                               ByteSpan verifier, uint32_t iterations, ByteSpan salt,
                                               FabricIndex fabricIndex, VendorId vendorId);
    void CloseCommissioningWindow();
    bool IsCommissioningWindowOpen() const { return mStatus != 0; }
    // 0 not open, 1 enhanced, 2 basic (the cluster's WindowStatus).
    uint8_t CommissioningWindowStatusForCluster() const { return mStatus; }
    CommissioningWindowAdvertisement GetAdvertisementMode() const { return mAdvertisement; }
    System::Clock::Seconds32 GetTimeout() const { return mTimeout; }
    // The administrator that opened an enhanced window.
    const Optional<FabricIndex>& GetOpenerFabricIndex() const { return mOpenerFabric; }
    const Optional<VendorId>& GetOpenerVendorId() const { return mOpenerVendor; }
    // What the PASE responder asks and tells. An established session arms the fail-safe
    // for kPaseFailSafeTimeout unless it is armed already, and becomes the device event
    // kSecureSessionEstablished (PASE).
    bool CanStartPase() override;
    CHIP_ERROR GetVerifier(Pase::Responder::Verifier& out) override;
    void OnPaseEstablished(Transport::SecureSession& session) override;
    // A PASE session is live: the window is in use until it ends (the fail-safe's end,
    // CommissioningComplete, the peer's CloseSession, the window's time-out without an
    // armed fail-safe).
    bool IsPaseActive() const;
    static constexpr System::Clock::Seconds16 kPaseFailSafeTimeout{60};
    // A PASE attempt on the open window failed on its key confirmation (a wrong
    // passcode); at the limit the window closes. Counted afresh each time it opens.
    void OnPaseFailedAttempt() override;
    uint8_t GetFailedCommissioningAttempts() const { return mFailedAttempts; }
    // The discriminator an administrator gave for an enhanced window.
    uint16_t GetEnhancedDiscriminator() const { return mEnhancedDiscriminator; }

private:
    static void OnTimeout(System::Layer* layer, void* self);
    CHIP_ERROR Open(System::Clock::Seconds32 timeout, uint8_t status);

    uint8_t mStatus = 0;
    uint16_t mEnhancedDiscriminator = 0;
    // The verifier an administrator gave for an enhanced window.
    Pase::Responder::Verifier mEnhancedVerifier;
    uint8_t mFailedAttempts = 0;
    CommissioningWindowAdvertisement mAdvertisement = CommissioningWindowAdvertisement::kAllSupported;
    System::Clock::Seconds32 mTimeout{0};
    Optional<FabricIndex> mOpenerFabric;
    Optional<VendorId> mOpenerVendor;
};

// ---- Server start-up.

namespace Credentials {
class GroupDataProvider;
class OperationalCertificateStore;
}  // namespace Credentials
namespace Access {
class AccessControlDelegate;
}
namespace app {
class AclStorage;
}
class SessionResumptionStorage;

struct ServerInitParams {
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
    SessionResumptionStorage* sessionResumptionStorage = nullptr;
    Crypto::OperationalKeystore* operationalKeystore = nullptr;
    Credentials::OperationalCertificateStore* opCertStore = nullptr;
    Credentials::GroupDataProvider* groupDataProvider = nullptr;
    Access::AccessControlDelegate* accessDelegate = nullptr;
    app::AclStorage* aclStorage = nullptr;
    // What the interaction model asks before every read, write and invoke; without one,
    // the device's access control (its fabrics' ACL entries).
    Access::AccessChecker* accessChecker = nullptr;
    uint16_t operationalServicePort = 5540;
    uint16_t userDirectedCommissioningPort = 5550;
};

// The parameters of an ordinary device: the stack's own implementations of every
// resource, kept in the key-value store.
struct CommonCaseDeviceServerInitParams : public ServerInitParams {
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

class Server {
public:
    static Server& GetInstance();

    // Starts the server: the fabric table from storage, the data model (defaults, stored
    // values, the clusters' start-up), the commissioning handlers. The storage delegate is
    // required; 0 on success.
    CHIP_ERROR Init(const ServerInitParams& params);
    void Shutdown();
    bool IsInitialized() const { return mInitialized; }

    FabricTable& GetFabricTable() { return mFabrics; }
    // The start-up parameters' keystore, else the server's own over its storage.
    Crypto::OperationalKeystore& GetOperationalKeystore() {
        VerifyOrDie(mKeystore != nullptr);
        return *mKeystore;
    }
    // Ends the secure sessions bound to `fabric` (their exchanges aborted).
    void ExpireSessionsOnFabric(FabricIndex fabric);
    // Ends every PASE session (their exchanges aborted, the subscriptions on them gone).
    void ExpirePaseSessions();
    // The same as work on the stack's thread after the work under way.
    void SchedulePaseSessionsExpiry();
    // The same as work on the stack's thread after the work under way (at once when it
    // cannot be scheduled).
    void ScheduleSessionsExpiry(FabricIndex fabric);
    // The fabric AddNOC adds is marked in storage until commissioning completes or the
    // fail-safe ends, so what it stored is removed at the next start if neither came.
    CHIP_ERROR MarkPendingFabric(FabricIndex fabric);
    void ClearPendingFabricMark();
    CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindowManager; }
    FailSafeContext& GetFailSafeContext() { return mFailSafe; }
    PersistentStorageDelegate& GetPersistentStorage() {
        VerifyOrDie(mStorage != nullptr);
        return *mStorage;
    }
    uint16_t GetSecuredPort() const { return mOperationalPort; }
    uint16_t GetUserDirectedCommissioningPort() const { return mUdcPort; }
    // DNS-SD restarts asked for since the server started (kDnssdRestartNeeded events).
    uint32_t DnssdRestartCount() const { return mDnssdRestarts; }

    // ---- The device on its network. The connectivity manager's events tell when the
    // interface has its IPv6 address and when it lost it: from the first to the second
    // the operational port is bound on that interface (UDP, IPv6) and the mDNS responder
    // listens there; a DNS-SD restart starts the advertising again. The commissionable
    // node is advertised while the commissioning window is open and the interface is up;
    // every committed fabric's operational instance while the interface is up, withdrawn
    // when its fabric is removed.
    bool IsOperationalPortBound() const { return mOperationalEndpoint.IsOpen(); }
    Inet::InterfaceId GetNetworkInterface() const { return mOperationalEndpoint.GetInterface(); }
    // Datagrams that reached the operational port; each goes to the message layer.
    uint32_t OperationalDatagramCount() const { return mOperationalDatagrams; }
    // The message layer on the operational port: its sessions, exchanges and the
    // handlers of the protocols that arrive unsolicited.
    Messaging::ExchangeManager& GetExchangeManager() { return mExchangeManager; }
    Inet::UdpEndpoint::Counters GetOperationalPortCounters() const { return mOperationalEndpoint.GetCounters(); }
    // The operational port joins the multicast address of each group an endpoint of a
    // fabric is in (up to MaxGroupsPerFabric a fabric) and leaves the others; run again
    // whenever the groups or the fabrics change.
    void UpdateGroupMemberships();
    // PASE behind the secure channel's unsolicited messages, on the commissioning window.
    Pase::ResponderServer& GetPaseResponder() { return mPaseResponder; }
    // CASE behind the secure channel's Sigma1, on the device's fabrics.
    Case::ResponderServer& GetCaseResponder() { return mCaseResponder; }
    // The peer's CloseSession on a PASE or CASE session.
    SecureChannel::CloseSessionHandler& GetCloseSessionHandler() { return mCloseSession; }
    app::InteractionModelEngine& GetInteractionModelEngine() { return mInteractionModel; }
    Dnssd::Advertiser& GetAdvertiser() { return mAdvertiser; }
    // The session intervals the device asks its peers to use (the TXT keys SII and SAI):
    // the standard's defaults of an always-on device.
    static constexpr uint32_t kSessionIdleIntervalMs = 500;
    static constexpr uint32_t kSessionActiveIntervalMs = 300;

    // The commissioning window's manager tells of an opening and a closing.
    void OnCommissioningWindowOpened();
    void OnCommissioningWindowClosed();

    // Advertises the operational instance of each committed fabric and of the one being
    // commissioned (again with `restart`) and withdraws those of fabrics that are gone
    // (operational_advertising.cpp): as the fabric table changes, and on a DNS-SD restart.
    void UpdateOperationalAdvertising(bool restart);

    // Schedules the factory reset of the configuration manager on the stack's thread.
    static void ScheduleFactoryReset();

private:
    static void OnDeviceEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self);
    static void OnOperationalDatagram(void* self, const uint8_t* data, size_t size, const Inet::PeerAddress& source,
                                      bool to_group);
    // Binds or unbinds the operational port and the responder as the network stands.
    void FollowNetwork();
    // Advertises or withdraws the commissionable node as the window and the network
    // stand; `restart` starts its announcements again.
    void UpdateAdvertising(bool restart);
    CHIP_ERROR DescribeCommissionableNode(Dnssd::CommissionableNode& node) const;
    // Removes what is left of a fabric that a restart left uncommitted (AddNOC's) or half
    // removed.
    void DropDataOfUnfinishedFabric();
    CHIP_ERROR MarkFabric(const char* key, FabricIndex fabric);
    void ClearFabricMark(const char* key);
    // The host's name (the interface's MAC address) and its IPv6 addresses.
    CHIP_ERROR DescribeHost(char (&host_name)[13], Inet::IPAddress (&addresses)[Dnssd::kMaxHostAddresses],
                            size_t& address_count) const;
    CHIP_ERROR DescribeOperationalNode(const FabricInfo& fabric, Dnssd::OperationalNode& node) const;

    bool mInitialized = false;
    PersistentStorageDelegate* mStorage = nullptr;
    uint16_t mOperationalPort = 0;
    uint16_t mUdcPort = 0;
    uint32_t mDnssdRestarts = 0;
    FabricTable mFabrics;
    Crypto::OperationalKeystore* mKeystore = nullptr;
    Crypto::PersistentStorageOperationalKeystore mOwnKeystore;
    // A removed fabric's operational key and access control entries go with it.
    class FabricCleanup final : public FabricTable::Delegate {
    public:
        explicit FabricCleanup(Server& server) : mServer(server) {}
        void FabricWillBeRemoved(const FabricTable& table, FabricIndex index) override;
        void OnFabricRemoved(const FabricTable& table, FabricIndex index) override;

    private:
        Server& mServer;
    };
    FabricCleanup mFabricCleanup{*this};
    CommissioningWindowManager mCommissioningWindowManager;
    FailSafeContext mFailSafe;
    // The connectivity manager said the interface has its address (and not since that it
    // lost it).
    bool mIpv6Assigned = false;
    Inet::UdpEndpoint mOperationalEndpoint;
    uint32_t mOperationalDatagrams = 0;
    // What the message layer sends goes out of the operational port.
    class OperationalTransport : public Messaging::MessageTransport {
    public:
        explicit OperationalTransport(Inet::UdpEndpoint& endpoint) : mEndpoint(endpoint) {}
        CHIP_ERROR SendMessage(const Inet::PeerAddress& destination, const uint8_t* data, size_t size) override {
            return mEndpoint.SendTo(destination, data, size);
        }

    private:
        Inet::UdpEndpoint& mEndpoint;
    };
    OperationalTransport mOperationalTransport{mOperationalEndpoint};
    Messaging::ExchangeManager mExchangeManager;
    Pase::ResponderServer mPaseResponder;
    FabricCaseCredentials mCaseCredentials;
    Case::ResponderServer mCaseResponder;
    SecureChannel::CloseSessionHandler mCloseSession;
    // A commissioner that closes its PASE session ends the fail-safe with it (as its expiry).
    class PaseClosing final : public SecureChannel::CloseSessionHandler::Delegate {
    public:
        explicit PaseClosing(Server& server) : mServer(server) {}
        void OnSessionClosedByPeer(const Transport::SecureSession& session) override;

    private:
        Server& mServer;
    };
    PaseClosing mPaseClosing{*this};
    app::InteractionModelEngine mInteractionModel;
    Dnssd::Advertiser mAdvertiser;
    // The fabric table tells of committed, updated and removed fabrics.
    class FabricAdvertising : public FabricTable::Delegate {
    public:
        explicit FabricAdvertising(Server& server) : mServer(server) {}
        void OnFabricCommitted(const FabricTable& table, FabricIndex index) override;
        void OnFabricUpdated(const FabricTable& table, FabricIndex index) override;
        void OnFabricRemoved(const FabricTable& table, FabricIndex index) override;
        void OnPendingFabricChanged(const FabricTable& table, FabricIndex index) override;

    private:
        Server& mServer;
    };
    FabricAdvertising mFabricAdvertising{*this};
    // The commissionable node's instance name, new at each opening of the window.
    char mInstanceName[17] = {};
};

}  // namespace chip
