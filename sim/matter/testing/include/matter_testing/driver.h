// The test driver at the stand-in's edge: it plays the commissioners and controllers that
// would reach the device over the network. PASE is real: a commissioner on the device's
// network runs it with the device's responder over UDP (the simulation's commissioner on
// the air, or a loopback peer when the test network is joined). With the commissioner on
// the air, Commission() goes over the network all the way (the interaction model, CASE);
// otherwise, and for the single steps, what the rest of a stack on the air would do is
// stood in here by its outcomes: sessions, device events, invoked commands and read
// attributes, all run on the stack's thread. It reaches only a device on its network.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "matter/app/data_model.h"
#include "matter/app/server.h"
#include "matter/platform/device_event.h"
#include "matter/transport/session.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/certificate_authority.h"
#include "matter_testing/pase_carrier.h"
#include "matter_testing/stack_thread.h"

namespace matter_testing {

// Records what a command handler is given.
class RecordingCommandHandler final : public chip::app::CommandHandler {
public:
    struct Response {
        chip::CommandId command;
        std::vector<uint8_t> tlv;  // the response's fields, one anonymous structure
    };

    explicit RecordingCommandHandler(chip::FabricIndex fabric = chip::kUndefinedFabricIndex) : mFabric(fabric) {}
    // The session the commands come on: its fabric is the accessing one.
    void SetSession(chip::Transport::SecureSession* session) { mSession = session; }

    void AddStatus(const chip::app::ConcreteCommandPath& path, chip::Protocols::InteractionModel::Status status,
                   const char* context = nullptr) override;
    void AddClusterSpecificFailure(const chip::app::ConcreteCommandPath& path, uint8_t cluster_status) override;
    CHIP_ERROR AddResponseData(const chip::app::ConcreteCommandPath& path, chip::CommandId response,
                               const ResponseEncoder& encoder) override;
    chip::FabricIndex GetAccessingFabricIndex() const override { return mSession ? mSession->GetFabricIndex() : mFabric; }
    chip::ByteSpan GetAttestationChallenge() const override { return chip::ByteSpan(mChallenge); }
    chip::Transport::SecureSession* GetSecureSession() const override { return mSession; }

    std::vector<chip::Protocols::InteractionModel::Status> statuses;
    std::vector<uint8_t> cluster_statuses;
    std::vector<Response> responses;

private:
    chip::FabricIndex mFabric;
    chip::Transport::SecureSession* mSession = nullptr;
    uint8_t mChallenge[16] = {};
};

// A command's outcome as the commissioner sees it.
struct InvokeResult {
    // The status (Success with a response, Failure for a cluster-specific status).
    chip::Protocols::InteractionModel::Status status = chip::Protocols::InteractionModel::Status::Failure;
    bool has_response = false;
    chip::CommandId response_command = 0;
    std::vector<uint8_t> response;  // TLV of the response's fields
    bool has_cluster_status = false;
    uint8_t cluster_status = 0;

    // Decodes the response's fields.
    template <class T>
    CHIP_ERROR Decode(T& value) const {
        return chip::app::DataModel::DecodeValue(chip::ByteSpan(response.data(), response.size()), value);
    }
};

// Writes a command's fields (the writer holds one anonymous structure when it returns).
using FieldWriter = std::function<CHIP_ERROR(chip::TLV::TLVWriter& writer)>;
FieldWriter NoFields();

// Writes an attribute (its value one TLV element, in hexadecimal) as an administrator of
// `fabric` over CASE (node `admin`), on the stack's thread; returns the write's status.
chip::Protocols::InteractionModel::Status WriteAsAdministrator(chip::FabricIndex fabric, chip::NodeId admin,
                                                               const chip::app::ConcreteAttributePath& path,
                                                               const std::string& hex);

class EdgeDriver {
public:
    // Watches the device's public events and attribute changes from now on.
    EdgeDriver();
    ~EdgeDriver();

    // ---- Sessions.
    // A commissioner that knows the setup code (the device's own passcode) completes PASE
    // over the network on the open window: the device's event kSecureSessionEstablished
    // (PASE). Commands then run in that session (no fabric yet). A session it made before
    // is ended first on both sides. CHIP_ERROR_INCORRECT_STATE when no window takes a
    // session, and when the device is on no network (its operational port is not bound):
    // a commissioner reaches it only there.
    CHIP_ERROR EstablishPase();
    // The same with any passcode; a wrong one fails (and counts on the window).
    CHIP_ERROR EstablishPase(uint32_t passcode);
    // ---- PASE that the caller carries itself (asynchronously, from the simulation's
    // events): these wait for nothing on the stack's thread, so they may run there too.
    // The window takes a session and the device is reachable (else
    // CHIP_ERROR_INCORRECT_STATE); the device's end of the driver's previous PASE session
    // goes (the carrier's own end is the caller's to end).
    CHIP_ERROR BeginPase();
    // Once the caller's attempt after BeginPase() established the session and its event
    // was dispatched: commands run in it (no fabric yet).
    void PaseEstablished();
    // The device's end of the driver's PASE session goes (the carrier's own is the caller's).
    void EndDevicePase();
    // Who carries PASE (null: the test network's loopback peer when it is joined, else a
    // commissioner of the driver's own on the air's LAN, made at the first attempt).
    void SetPaseCarrier(PaseCarrier* carrier) { mCarrier = carrier; }
    // Whether the device is on a network a commissioner reaches it on.
    static bool DeviceReachable();
    // What the device still holds of commissioning fabric `index` (empty when nothing):
    // an armed fail-safe, a pending fabric or root, the fabric, its ACL entries, an
    // operational key pending or of the fabric, secure sessions. Called from a task.
    static std::string LeftoversOfFabric(chip::FabricIndex index);
    // An administrator of a fabric opens a CASE session: a CASE session of the device on
    // that fabric (committed, or the one being commissioned) and the same event (CASE);
    // commands then run in it. A CASE session the driver made before ends.
    CHIP_ERROR EstablishCase(chip::FabricIndex fabric);
    // The session ends (a CASE session on the device too); commands then run outside any
    // session.
    void CloseSession();
    chip::FabricIndex SessionFabric() const { return mFabric; }

    // ---- The interaction model.
    InvokeResult Invoke(chip::EndpointId endpoint, chip::ClusterId cluster, chip::CommandId command,
                        const FieldWriter& fields);
    // The same with the command's fields given as raw TLV (malformed input included).
    InvokeResult InvokeRaw(chip::EndpointId endpoint, chip::ClusterId cluster, chip::CommandId command,
                           const std::vector<uint8_t>& fields);
    // Reads one attribute as the session's subject (fabric-filtered or not); `value`
    // receives its TLV element (anonymous).
    CHIP_ERROR ReadAttribute(const chip::app::ConcreteAttributePath& path, std::vector<uint8_t>& value,
                             bool fabric_filtered = false);
    template <class T>
    CHIP_ERROR Read(const chip::app::ConcreteAttributePath& path, T& value, bool fabric_filtered = false) {
        std::vector<uint8_t> tlv;
        ReturnErrorOnFailure(ReadAttribute(path, tlv, fabric_filtered));
        return chip::app::DataModel::DecodeValue(chip::ByteSpan(tlv.data(), tlv.size()), value);
    }
    CHIP_ERROR WriteAttribute(const chip::app::ConcreteAttributePath& path, const FieldWriter& value);

    // ---- Commissioning's steps, as a commissioner sends them.
    InvokeResult ArmFailSafe(uint16_t seconds, uint64_t breadcrumb = 0);
    // A CSR request (for UpdateNOC's key with `for_update_noc`); the public key of the
    // CSR answered is kept for the next AddNoc.
    InvokeResult RequestCsr(bool for_update_noc = false);
    // UpdateNOC with the fields as given (no ICAC field when `icac` is empty).
    InvokeResult UpdateNoc(const std::vector<uint8_t>& noc, const std::vector<uint8_t>& icac);
    // The root of the driver's certificate authority (or the one given).
    InvokeResult AddTrustedRoot();
    InvokeResult AddTrustedRoot(const std::vector<uint8_t>& root);
    // Adds a NOC for (fabric id, node id) that the driver's authority issues over the last
    // CSR's key; the driver is its administrator (CaseAdminSubject its node id).
    InvokeResult AddNoc(chip::FabricId fabric_id, chip::NodeId node_id, chip::VendorId vendor = 0xFFF1);
    // AddNOC with the fields as given.
    InvokeResult AddNoc(const std::vector<uint8_t>& noc, const std::vector<uint8_t>& icac, const std::vector<uint8_t>& ipk,
                        uint64_t admin_subject, chip::VendorId vendor = 0xFFF1);
    InvokeResult CompleteCommissioning();
    InvokeResult RemoveFabric(chip::FabricIndex fabric);
    // The whole of it on an open window: PASE, fail-safe, CSR, root, NOC, CASE on the new
    // fabric, commissioning complete. Returns the new fabric's index (0 on a failed step).
    // With the commissioner on the air (the device on the air's network, no test network
    // joined) every step goes over the network, as an outside controller's do
    // (AirCommissioner::Commission, the driver's authority issuing the NOC); the driver's
    // commands then run in the device's end of its CASE session.
    chip::FabricIndex Commission(chip::FabricId fabric_id, chip::NodeId node_id);
    // The same after opening the device's own window, the driver then in a CASE session
    // of the new fabric (a stop when a step fails).
    chip::FabricIndex CommissionAndConnect(chip::FabricId fabric_id, chip::NodeId node_id);
    // How the last commissioning on the air went (which step it ended at).
    const AirCommissioner::CommissionOutcome& LastAirCommissioning() const { return mLastAirOutcome; }
    // Its steps after PASE, in the PASE session: fail-safe, CSR, root, NOC, CASE on the
    // new fabric, commissioning complete. Returns the new fabric's index (0 on a failed
    // step); the PASE session stays.
    chip::FabricIndex CommissionOnPase(chip::FabricId fabric_id, chip::NodeId node_id);

    // ---- What the device did.
    std::vector<chip::DeviceLayer::ChipDeviceEvent> events;
    std::vector<chip::app::ConcreteAttributePath> attribute_changes;
    // The types of the recorded events, in order.
    std::vector<uint16_t> EventTypes() const;

    // The driver's certificate authority (made at first use; with an intermediate when
    // `with_icac` was set before).
    CertificateAuthority& Authority();
    void UseIntermediate(bool with_icac) { mWithIcac = with_icac; }
    // The public key of the last CSR the device answered (valid once RequestCsr answered).
    const chip::Crypto::P256PublicKey& CsrPublicKey() const { return mCsrPublicKey; }
    // The IPK epoch key the driver's AddNoc gives, and its node id (the administrator).
    static const std::vector<uint8_t>& IpkEpochKey();
    static constexpr chip::NodeId kCommissionerNodeId = 0x000000000001B669ull;

private:
    static void OnEvent(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t self);
    struct Observer : chip::app::AttributeChangeObserver {
        EdgeDriver* driver = nullptr;
        void OnAttributeChanged(const chip::app::ConcreteAttributePath& path) override {
            driver->attribute_changes.push_back(path);
        }
    } mObserver;
    PaseCarrier& Carrier();
    chip::FabricIndex CommissionOnAir(AirCommissioner& air, chip::FabricId fabric_id, chip::NodeId node_id);
    AirCommissioner::CommissionOutcome mLastAirOutcome;
    // Ends the PASE session the driver made, on both sides.
    void ReleasePase();
    // The device's end of the driver's CASE session goes.
    void EndDeviceCase();
    // The session commands run in now (on the stack's thread); null outside one.
    chip::Transport::SecureSession* CurrentSession() const;

    bool mInSession = false;
    chip::FabricIndex mFabric = chip::kUndefinedFabricIndex;
    PaseCarrier* mCarrier = nullptr;
    PaseCarrier* mOwnCarrier = nullptr;
    // The device's end of the driver's PASE session (0: none).
    uint16_t mPaseSessionId = 0;
    // The device's end of the driver's CASE session (0: none).
    uint16_t mCaseSessionId = 0;
    std::unique_ptr<CertificateAuthority> mAuthority;
    bool mWithIcac = false;
    chip::Crypto::P256PublicKey mCsrPublicKey;
    // The first of the recorded events that the attempt under way may have made.
    size_t mPaseEventsFrom = 0;
};

}  // namespace matter_testing
