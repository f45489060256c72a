// A commissioner on the simulated air: a host on an access point's network (beside the
// device's station) with a message layer of its own that speaks the operational protocol
// over UDP to the device's port 5540 and runs PASE's initiator against the device's
// responder. It is part of the simulation, not of the device: it acts only from the
// simulated CPU's event queue (its timers are events, its datagrams are handled in
// events), keeps its own clock on simulated time, and its stack's log lines are its own
// (LogLines), so the device's threads, log and time budget see nothing of it but the
// datagrams on its network.
//
// After PASE it commissions the device on the air as an outside controller does, with an
// interaction-model client of its own on the PASE session: it reads the device's vendor
// and product ids, arms the fail-safe, sets the regulatory configuration, fetches the DAC
// and PAI, asks for attestation (the signature over the elements and the session's
// attestation challenge checked with the DAC's key) and for a CSR (its signature checked
// the same way, the CSR's own by the certificate module), issues the NOC from its
// certificate authority, adds its root and the NOC (itself the administrator: its node id
// the CaseAdminSubject), opens CASE to the device on the new fabric with a NOC of its own,
// and completes commissioning over CASE. The fabric it keeps (KeptFabric) lets it reach
// the device by CASE again, in this run or, through its owner's memory, in a later one.
//
// Make it after the device's Matter stack started (its timers and clock must not be the
// first the stack's installers see). Calls come from a task or from an event; the
// waiting one from a task only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "matter/app/data_model.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter_testing/pase_carrier.h"
#include "nwp/air.h"

namespace matter_testing {

class CertificateAuthority;

class AirCommissioner final : public PaseCarrier {
public:
    using Bytes = std::vector<uint8_t>;
    // What the commissioner keeps of a fabric it commissioned the device on: enough to
    // reach the device by CASE again (its root key issues its own NOC anew).
    struct KeptFabric {
        uint8_t root_key[chip::Crypto::kP256_SerializedKeypair_Length] = {};
        chip::FabricId fabric_id = 0;
        chip::NodeId node_id = 0;  // the commissioner's own
        uint8_t node_key[chip::Crypto::kP256_SerializedKeypair_Length] = {};
        chip::NodeId device_node_id = 0;
        uint8_t ipk_epoch_key[16] = {};
        chip::FabricIndex device_fabric_index = chip::kUndefinedFabricIndex;  // the fabric's index on the device
        chip::VendorId vendor_id = 0;
    };
    struct CommissionOptions {
        chip::FabricId fabric_id = 1;
        chip::NodeId device_node_id = 0x1001;
        chip::NodeId node_id = 0x000000000001B669ull;  // its own: the administrator
        chip::VendorId vendor_id = 0xFFF1;
        uint16_t fail_safe_seconds = 60;
        uint8_t ipk_epoch_key[16] = {0x4a, 0x71, 0xcd, 0xd7, 0xb2, 0xa3, 0xca, 0x90,
                                     0x24, 0xf9, 0x6f, 0x3c, 0x96, 0xa1, 0x9d, 0xee};
        // Issues the NOCs (it must outlive the attempt); null: a new root of its own,
        // whose key the kept fabric holds.
        const CertificateAuthority* authority = nullptr;
    };
    struct CommissionOutcome {
        bool ended = false;
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        // The step it ended at ("PASE", "ArmFailSafe", ..., "CommissioningComplete"), and
        // for a command answered with an error, the status or error code it gave.
        std::string step;
        std::string detail;
        chip::VendorId vendor_id = 0;   // as the device's Basic Information reads
        uint16_t product_id = 0;
        chip::FabricIndex fabric_index = chip::kUndefinedFabricIndex;
        KeptFabric fabric;  // valid when result is CHIP_NO_ERROR (its root key only for an own root)
    };
    // A command's answer over the operational session.
    struct InvokeOutcome {
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;  // of the transport, CASE or the answer's form
        chip::Protocols::InteractionModel::Status status = chip::Protocols::InteractionModel::Status::Failure;
        bool has_cluster_status = false;
        uint8_t cluster_status = 0;
        Bytes fields;  // a response's fields (one anonymous structure), empty for a status
    };

    // How an attempt ended.
    struct Outcome {
        bool ended = false;
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        chip::Pase::Failure failure = chip::Pase::Failure::kNone;
    };
    static constexpr uint16_t kPort = 40560;
    static constexpr sim::nwp::Mac kDefaultMac{0x02, 0x4B, 0x56, 0xC0, 0x33, 0x01};

    explicit AirCommissioner(size_t access_point = 0, const sim::nwp::Mac& mac = kDefaultMac);
    ~AirCommissioner() override;
    AirCommissioner(const AirCommissioner&) = delete;
    AirCommissioner& operator=(const AirCommissioner&) = delete;

    // Starts PASE with `passcode` to the device's link-local address (in the next event);
    // `done` is called from an event when it ended. An attempt already running is not
    // disturbed: the new one gives CHIP_ERROR_INCORRECT_STATE at once.
    void StartPase(uint32_t passcode, std::function<void(const Outcome&)> done = nullptr);
    // Task only: starts and waits up to `timeout_ms` of simulated time for the end (an
    // outcome not `ended` when the time ran out).
    Outcome EstablishPase(uint32_t passcode, uint32_t timeout_ms = 10000);
    bool IsRunning() const;
    CHIP_ERROR RunPase(uint32_t passcode, uint32_t timeout_ms) override;
    // This end of the last session established goes (in the next event), then `ended` is
    // called there; it waits for nothing.
    void EndSession(std::function<void()> ended = nullptr);
    void ReleasePase() override;
    // Task only: the secure channel's CloseSession on the last session established (its
    // own end stays until EndSession), or with `in_the_clear` on an unsecured session of
    // its own; returns once it went out.
    void SendCloseSession(bool in_the_clear = false);
    // The PASE session of the last established attempt, as this side holds it (null when
    // none). Its ids pair with the device's.
    const chip::Transport::SecureSession* Session() const;

    // ---- Commissioning on the air.
    // PASE with `passcode`, then the steps above; `done` from an event when it ended. The
    // PASE session ends with it. CHIP_ERROR_INCORRECT_STATE at once while another attempt
    // or commissioning runs.
    void StartCommissioning(uint32_t passcode, const CommissionOptions& options,
                            std::function<void(const CommissionOutcome&)> done);
    // Task only: the same, waited for up to `timeout_ms` of simulated time.
    CommissionOutcome Commission(uint32_t passcode, const CommissionOptions& options, uint32_t timeout_ms = 60000);
    // CASE to the device on a kept fabric (an operational session it holds already ends
    // first); `done` from an event.
    void StartCase(const KeptFabric& fabric, std::function<void(CHIP_ERROR)> done);
    // One command on the operational session (by CASE on `fabric` first when it has
    // none); `done` from an event.
    void StartInvoke(const KeptFabric& fabric, chip::EndpointId endpoint, chip::ClusterId cluster,
                     chip::CommandId command, const Bytes& fields, std::function<void(const InvokeOutcome&)> done);
    // Task only: waits for the CASE attempt or the command.
    CHIP_ERROR EstablishCase(const KeptFabric& fabric, uint32_t timeout_ms = 10000);
    InvokeOutcome Invoke(const KeptFabric& fabric, chip::EndpointId endpoint, chip::ClusterId cluster,
                         chip::CommandId command, const Bytes& fields, uint32_t timeout_ms = 10000);
    // One attribute written (its value one TLV element) on the operational session (by
    // CASE on `fabric` first when it has none); the outcome's status is the path's.
    void StartWrite(const KeptFabric& fabric, const chip::app::ConcreteAttributePath& path, const Bytes& value,
                    std::function<void(const InvokeOutcome&)> done);
    InvokeOutcome Write(const KeptFabric& fabric, const chip::app::ConcreteAttributePath& path, const Bytes& value,
                        uint32_t timeout_ms = 10000);
    // A datagram from its port to the device's operational port at `destination` (a
    // group's multicast address goes to the group's MAC address), as it is.
    void SendDatagram(const std::array<uint8_t, 16>& destination, const Bytes& datagram);
    // A subscription (keeping its others) to one attribute on the operational session (by
    // CASE on `fabric` first when it has none); its client stays on that session and
    // answers the reports. `done` from an event: the subscription's id, or why not.
    struct SubscribeOutcome {
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        uint32_t subscription_id = 0;
    };
    void StartSubscribe(const KeptFabric& fabric, const chip::app::ConcreteAttributePath& path, uint16_t min_interval_floor,
                        uint16_t max_interval_ceiling, std::function<void(const SubscribeOutcome&)> done);
    // Task only: the same, waited for.
    SubscribeOutcome Subscribe(const KeptFabric& fabric, const chip::app::ConcreteAttributePath& path,
                               uint16_t min_interval_floor, uint16_t max_interval_ceiling, uint32_t timeout_ms = 10000);
    // The reports its subscriptions got after their primings.
    size_t SubscriptionReports() const;
    // The operational session it holds (null when none).
    const chip::Transport::SecureSession* OperationalSession() const;
    AirCommissioner* OnAir() override { return this; }

    // What its own stack logged ("E SC PASE: ..."), oldest first.
    const std::vector<std::string>& LogLines() const;

private:
    struct Impl;
    Impl* mImpl;
};

}  // namespace matter_testing
