// Commissioning on the air, on the booted device: the simulation's commissioner (a host on
// the access point's network) does every step over the network as an outside controller
// does (PASE, the interaction model on the PASE session, CASE on the new fabric,
// commissioning complete over CASE); the fabric it keeps reaches the device by CASE again
// from a commissioner made anew (also after the power went 100 ms after commissioning
// completed), and a fabric of another root does not. A failed attempt names the step it
// ended at, and the device serves on. A factory reset while a fabric is pending leaves
// nothing of it. Controllers that reconnect without closing their sessions, strangers
// flooding the port and five fabrics at load never keep a fabric from the light.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "device/booted_device.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/platform/providers.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/certificate_authority.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "nwp/ipv6_host.h"
#include "nwp/nwp.h"

namespace {

using namespace chip;
using matter_testing::AirCommissioner;
using sim::mainproc::MatterType;
using IMStatus = Protocols::InteractionModel::Status;
namespace Clusters = app::Clusters;

constexpr FabricId kFabricId = 0xFAB1;
constexpr NodeId kDeviceNode = 0x1234;
constexpr uint32_t kWrongPasscode = 20202020;

void open_window_on_home(booted::Device& d) {
    ASSERT_TRUE(booted::join_home_network(d));
    d.matter.commission();
    ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
}

AirCommissioner::CommissionOptions options() {
    AirCommissioner::CommissionOptions o;
    o.fabric_id = kFabricId;
    o.device_node_id = kDeviceNode;
    return o;
}

struct DeviceView {
    size_t fabrics = 0;
    FabricId fabric_id = 0;
    NodeId node_id = 0;
    bool window_open = false;
    NodeId case_peer = 0;  // the peer of the device's CASE session on the fabric
};

DeviceView device_view(FabricIndex index, uint16_t case_session = 0) {
    DeviceView view;
    matter_testing::RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        view.fabrics = server.GetFabricTable().FabricCount();
        if (const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(index)) {
            view.fabric_id = info->GetFabricId();
            view.node_id = info->GetNodeId();
        }
        view.window_open = server.GetCommissioningWindowManager().IsCommissioningWindowOpen();
        const Transport::SecureSession* on_fabric = server.GetExchangeManager().GetSessions().FindSecure(case_session);
        if (on_fabric != nullptr && on_fabric->GetSecureSessionType() == Transport::SecureSessionType::kCASE &&
            on_fabric->GetFabricIndex() == index) {
            view.case_peer = on_fabric->GetPeerNodeId();
        }
    });
    return view;
}

bool commissioner_logged(const AirCommissioner& commissioner, const std::string& text) {
    for (const std::string& line : commissioner.LogLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(AirCommissioning, EveryStepGoesOverTheAirAndTheDeviceEndsWithTheCommissionersFabric) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner commissioner;
        const AirCommissioner::CommissionOutcome outcome = commissioner.Commission(matter_testing::kFactoryPasscode, options());
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
        EXPECT_EQ(outcome.step, "CommissioningComplete");
        EXPECT_EQ(outcome.fabric_index, 1);
        // What it read of the device's Basic Information.
        EXPECT_EQ(outcome.vendor_id, 0xFFF1);
        EXPECT_NE(outcome.product_id, 0);
        // The device: one committed fabric as the commissioner made it, its window closed,
        // a CASE session with the commissioner (its own node id) on the fabric.
        ASSERT_NE(commissioner.OperationalSession(), nullptr);
        const DeviceView view = device_view(outcome.fabric_index, commissioner.OperationalSession()->GetPeerSessionId());
        EXPECT_EQ(view.fabrics, 1u);
        EXPECT_EQ(view.fabric_id, kFabricId);
        EXPECT_EQ(view.node_id, kDeviceNode);
        EXPECT_FALSE(view.window_open);
        EXPECT_EQ(view.case_peer, AirCommissioner::CommissionOptions().node_id);
        ASSERT_NE(commissioner.OperationalSession(), nullptr);
        EXPECT_EQ(commissioner.OperationalSession()->GetSecureSessionType(), Transport::SecureSessionType::kCASE);
        EXPECT_EQ(commissioner.Session(), nullptr);
        // The main processor hears the fabric count on channel 8.
        const auto count = d.matter.wait_type(MatterType::FabricCountUpdate, 1000);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(count->value(), 1);
        // What it keeps names the fabric.
        EXPECT_EQ(outcome.fabric.fabric_id, kFabricId);
        EXPECT_EQ(outcome.fabric.device_node_id, kDeviceNode);
        EXPECT_EQ(outcome.fabric.device_fabric_index, 1);
        EXPECT_EQ(outcome.fabric.root_key[0], 0x04);
        EXPECT_TRUE(commissioner_logged(commissioner, "commissioned: fabric index 1"));

        // As administrator (CaseAdminSubject its node id) it switches the light over CASE.
        const AirCommissioner::InvokeOutcome on =
            commissioner.Invoke(outcome.fabric, 1, Clusters::OnOff::Id, Clusters::OnOff::Commands::On::Id, {});
        EXPECT_EQ(on.result, CHIP_NO_ERROR);
        EXPECT_EQ(on.status, IMStatus::Success);
        const auto state = d.matter.wait_type(MatterType::SwitchState, 1000);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->value(), 2);
    }));
}

TEST(AirCommissioning, TheKeptFabricReachesTheDeviceByCaseFromACommissionerMadeAnewAndAnotherRootDoesNot) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner::KeptFabric kept;
        {
            AirCommissioner first;
            const AirCommissioner::CommissionOutcome outcome = first.Commission(matter_testing::kFactoryPasscode, options());
            ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
            kept = outcome.fabric;
        }
        AirCommissioner again;
        EXPECT_EQ(again.EstablishCase(kept), CHIP_NO_ERROR);
        const AirCommissioner::InvokeOutcome toggled =
            again.Invoke(kept, 1, Clusters::OnOff::Id, Clusters::OnOff::Commands::Toggle::Id, {});
        EXPECT_EQ(toggled.status, IMStatus::Success);
        ASSERT_TRUE(d.matter.wait_type(MatterType::SwitchState, 1000).has_value());

        // A kept record of another root key: the device refuses the CASE attempt.
        AirCommissioner::KeptFabric stranger = kept;
        {
            matter_testing::CertificateAuthority other;
            ASSERT_EQ(other.SerializeRootKey(stranger.root_key), CHIP_NO_ERROR);
        }
        AirCommissioner outsider(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x33, 0x02});
        EXPECT_NE(outsider.EstablishCase(stranger), CHIP_NO_ERROR);
        EXPECT_EQ(outsider.OperationalSession(), nullptr);
        // The device serves on: the kept fabric still reaches it.
        EXPECT_EQ(again.Invoke(kept, 1, Clusters::OnOff::Id, Clusters::OnOff::Commands::Off::Id, {}).status,
                  IMStatus::Success);
    }));
}

// The power goes 100 ms after the commissioner heard CommissioningComplete's answer (the
// run ends); the device starts again on what its flash holds: it has the fabric, tells
// the main processor so, advertises its operational instance, and the commissioner
// reaches it by CASE with the fabric it kept.
TEST(AirCommissioning, TheFabricStaysWhenThePowerGoes100MsAfterCommissioningCompletes) {
    static constexpr char kKeptMarker[] = "kept fabric:";
    static AirCommissioner::KeptFabric kept;
    const simtest::Outcome first = booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner commissioner;
        const AirCommissioner::CommissionOutcome outcome = commissioner.Commission(matter_testing::kFactoryPasscode, options());
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
        simtest::capture(kKeptMarker);
        simtest::capture(&outcome.fabric, sizeof outcome.fabric);
        booted::sleep_ms(100);
    });
    booted::expect_healthy(first);
    const size_t at = first.capture.find(kKeptMarker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(first.capture.size(), at + strlen(kKeptMarker) + sizeof kept);
    memcpy(&kept, first.capture.data() + at + strlen(kKeptMarker), sizeof kept);

    booted::expect_healthy(booted::run([](booted::Device& d) {
        const auto count = d.matter.wait_type(MatterType::FabricCountUpdate, 10000);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(count->value(), 1);
        ASSERT_TRUE(booted::join_home_network(d));
        AirCommissioner again;
        ASSERT_EQ(again.EstablishCase(kept), CHIP_NO_ERROR);
        EXPECT_EQ(again.Invoke(kept, 1, Clusters::OnOff::Id, Clusters::OnOff::Commands::On::Id, {}).status,
                  IMStatus::Success);
        const auto state = d.matter.wait_type(MatterType::SwitchState, 1000);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->value(), 2);
        EXPECT_EQ(device_view(1).fabrics, 1u);
        // Its operational instance is advertised again.
        std::vector<NodeId> advertised;
        matter_testing::RunOnStackThread([&] {
            Dnssd::Advertiser& advertiser = Server::GetInstance().GetAdvertiser();
            for (size_t i = 0; i < advertiser.OperationalNodeCount(); ++i) {
                advertised.push_back(advertiser.GetOperationalNode(i).node_id);
            }
        });
        EXPECT_EQ(advertised, std::vector<NodeId>{kDeviceNode});
    }));
}

TEST(AirCommissioning, AFailedAttemptNamesItsStepAndLeavesTheDeviceWithoutAFabric) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner commissioner;
        const AirCommissioner::CommissionOutcome wrong = commissioner.Commission(kWrongPasscode, options());
        EXPECT_TRUE(wrong.ended);
        EXPECT_NE(wrong.result, CHIP_NO_ERROR);
        EXPECT_EQ(wrong.step, "PASE");
        EXPECT_EQ(wrong.detail, "the passcode does not match");
        EXPECT_TRUE(commissioner_logged(commissioner, "commissioning failed at PASE"));
        EXPECT_EQ(device_view(1).fabrics, 0u);
        // The window stays open: the right passcode then commissions.
        const AirCommissioner::CommissionOutcome right = commissioner.Commission(matter_testing::kFactoryPasscode, options());
        EXPECT_EQ(right.result, CHIP_NO_ERROR) << right.step << ": " << right.detail;
        EXPECT_EQ(device_view(1).fabrics, 1u);
    }));
}

// The device's attestation as a test alters it: the DAC it hands out may be another
// certificate (its PAI), and its signatures from the n-th on may be changed.
struct AlteredAttestation final : Credentials::DeviceAttestationCredentialsProvider {
    Credentials::DeviceAttestationCredentialsProvider* real = nullptr;
    bool pai_as_dac = false;
    int corrupt_from = 0;  // 0: none
    int signatures = 0;
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out) override { return real->GetCertificationDeclaration(out); }
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out) override { return real->GetFirmwareInformation(out); }
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out) override {
        return pai_as_dac ? real->GetProductAttestationIntermediateCert(out) : real->GetDeviceAttestationCert(out);
    }
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out) override {
        return real->GetProductAttestationIntermediateCert(out);
    }
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message, MutableByteSpan& out) override {
        ReturnErrorOnFailure(real->SignWithDeviceAttestationKey(message, out));
        if (corrupt_from != 0 && ++signatures >= corrupt_from && !out.empty()) out.data()[5] ^= 0x01;
        return CHIP_NO_ERROR;
    }
};

TEST(AirCommissioning, AnAttestationOrCsrNotSignedWithTheDacsKeyEndsTheAttemptBeforeAnyCertificate) {
    const struct {
        const char* what;
        bool pai_as_dac;
        int corrupt_from;
        const char* step;
        const char* detail;
    } cases[] = {
        {"the DAC answered is another certificate", true, 0, "AttestationRequest",
         "the attestation signature does not verify with the DAC"},
        {"the attestation's signature changed", false, 1, "AttestationRequest",
         "the attestation signature does not verify with the DAC"},
        {"the CSR's signature changed", false, 2, "CSRRequest", "the CSR's elements are not signed with the DAC's key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        booted::expect_healthy(booted::run([&c](booted::Device& d) {
            open_window_on_home(d);
            AlteredAttestation altered;
            altered.pai_as_dac = c.pai_as_dac;
            altered.corrupt_from = c.corrupt_from;
            matter_testing::RunOnStackThread([&] {
                altered.real = Credentials::GetDeviceAttestationCredentialsProvider();
                Credentials::SetDeviceAttestationCredentialsProvider(&altered);
            });
            AirCommissioner commissioner;
            const AirCommissioner::CommissionOutcome outcome =
                commissioner.Commission(matter_testing::kFactoryPasscode, options());
            EXPECT_TRUE(outcome.ended);
            EXPECT_NE(outcome.result, CHIP_NO_ERROR);
            EXPECT_EQ(outcome.step, c.step);
            EXPECT_EQ(outcome.detail, c.detail);
            bool has_root = true;
            matter_testing::RunOnStackThread([&] {
                Credentials::SetDeviceAttestationCredentialsProvider(altered.real);
                has_root = Server::GetInstance().GetFabricTable().GetPendingFabric() != nullptr;
            });
            EXPECT_FALSE(has_root);
            EXPECT_EQ(device_view(1).fabrics, 0u);
        }));
    }
}

// The tests' driver on the booted device commissions on the air too, its authority issuing
// the NOC, and its commands then run in the device's end of the CASE session.
TEST(AirCommissioning, TheDriversCommissionGoesOverTheAirWithTheDriversAuthority) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::EdgeDriver driver;
        const FabricIndex index = driver.Commission(kFabricId, kDeviceNode);
        ASSERT_EQ(index, 1) << driver.LastAirCommissioning().step << ": " << driver.LastAirCommissioning().detail;
        EXPECT_EQ(driver.LastAirCommissioning().step, "CommissioningComplete");
        matter_testing::RunOnStackThread([&] {
            const FabricTable& table = Server::GetInstance().GetFabricTable();
            const FabricInfo* info = table.FindFabricWithIndex(index);
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(info->GetRootPublicKey().Matches(driver.Authority().RootPublicKey()));
        });
        EXPECT_EQ(driver.SessionFabric(), index);
        EXPECT_EQ(driver.Invoke(1, Clusters::OnOff::Id, Clusters::OnOff::Commands::On::Id, matter_testing::NoFields()).status,
                  IMStatus::Success);
    }));
}

// ---- Sessions that last: controllers that reconnect without closing their sessions.

// The device's secure sessions: how many, and whether the one a controller holds (by the
// device's own session id) is still there.
size_t device_sessions() {
    size_t count = 0;
    matter_testing::RunOnStackThread([&] { count = Server::GetInstance().GetExchangeManager().GetSessions().SecureSessionCount(); });
    return count;
}

bool device_holds(const AirCommissioner& controller) {
    bool held = false;
    const Transport::SecureSession* mine = controller.OperationalSession();
    if (mine == nullptr) return false;
    const uint16_t id = mine->GetPeerSessionId();
    matter_testing::RunOnStackThread(
        [&] { held = Server::GetInstance().GetExchangeManager().GetSessions().FindSecure(id) != nullptr; });
    return held;
}

bool logged_part(const std::string& text) {
    for (const booted::LogLine& line : booted::log_lines()) {
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// Commissions the device on one more fabric (the window opened by the main processor).
AirCommissioner::KeptFabric commission_fabric(booted::Device& d, AirCommissioner& commissioner, FabricId fabric,
                                              NodeId controller_node) {
    d.matter.commission();
    EXPECT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
    AirCommissioner::CommissionOptions o = options();
    o.fabric_id = fabric;
    o.node_id = controller_node;
    const AirCommissioner::CommissionOutcome outcome = commissioner.Commission(matter_testing::kFactoryPasscode, o);
    EXPECT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
    return outcome.fabric;
}

void expect_switch(booted::Device& d, AirCommissioner& controller, const AirCommissioner::KeptFabric& fabric,
                   CommandId command, int state) {
    const AirCommissioner::InvokeOutcome outcome = controller.Invoke(fabric, 1, Clusters::OnOff::Id, command, {});
    EXPECT_EQ(outcome.result, CHIP_NO_ERROR);
    EXPECT_EQ(outcome.status, IMStatus::Success);
    const auto seen = d.matter.wait_type(MatterType::SwitchState, 1000);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->value(), state);
}

TEST(AirSessions, AControllerThatReconnectsSixteenTimesWithoutClosingStillSwitchesTheLight) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner controller;
        const AirCommissioner::CommissionOutcome outcome = controller.Commission(matter_testing::kFactoryPasscode, options());
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(i);
            // Its old session is forgotten on its side only: the device still holds it.
            ASSERT_EQ(controller.EstablishCase(outcome.fabric), CHIP_NO_ERROR);
            ASSERT_TRUE(device_holds(controller));
        }
        EXPECT_LE(device_sessions(), Transport::SessionTable::kMaxSecureSessions);
        expect_switch(d, controller, outcome.fabric, Clusters::OnOff::Commands::On::Id, 2);
        EXPECT_FALSE(logged_part("no room for the session"));
    }));
}

TEST(AirSessions, ThreeFabricsReconnectingInTurnOneTwentyTimesEachSwitchesAndTheQuietOnesKeepTheirSessions) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::join_home_network(d));
        AirCommissioner busy(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x34, 0x01});
        AirCommissioner second(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x34, 0x02});
        AirCommissioner third(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x34, 0x03});
        const AirCommissioner::KeptFabric fa = commission_fabric(d, busy, 0xFA01, 0x1A01);
        const AirCommissioner::KeptFabric fb = commission_fabric(d, second, 0xFA02, 0x1B01);
        const AirCommissioner::KeptFabric fc = commission_fabric(d, third, 0xFA03, 0x1C01);
        ASSERT_EQ(device_view(1).fabrics, 3u);
        // In turn: each reconnects twice, then the first twenty times more.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(busy.EstablishCase(fa), CHIP_NO_ERROR);
            ASSERT_EQ(second.EstablishCase(fb), CHIP_NO_ERROR);
            ASSERT_EQ(third.EstablishCase(fc), CHIP_NO_ERROR);
        }
        const uint16_t second_session = second.OperationalSession()->GetLocalSessionId();
        const uint16_t third_session = third.OperationalSession()->GetLocalSessionId();
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(busy.EstablishCase(fa), CHIP_NO_ERROR);
            EXPECT_TRUE(device_holds(second));
            EXPECT_TRUE(device_holds(third));
        }
        // Every fabric's switch arrives; the quiet ones over the sessions they had.
        expect_switch(d, second, fb, Clusters::OnOff::Commands::On::Id, 2);
        expect_switch(d, third, fc, Clusters::OnOff::Commands::Off::Id, 1);
        expect_switch(d, busy, fa, Clusters::OnOff::Commands::On::Id, 2);
        EXPECT_EQ(second.OperationalSession()->GetLocalSessionId(), second_session);
        EXPECT_EQ(third.OperationalSession()->GetLocalSessionId(), third_session);
        EXPECT_FALSE(logged_part("no room for the session"));
    }));
}

// ---- Floods that pass: strangers' unauthenticated messages while a fabric works.

// An unsecured initiator's message of the secure channel from the ephemeral node id
// `node`, reliable, with `payload` after the protocol header.
std::vector<uint8_t> stranger_message(uint8_t opcode, uint64_t node, uint32_t counter, uint16_t exchange,
                                      const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m = {0x04, 0x00, 0x00, 0x00};
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(node >> (8 * i)));
    m.insert(m.end(), {0x05, opcode, static_cast<uint8_t>(exchange), static_cast<uint8_t>(exchange >> 8), 0x00, 0x00});
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Sends `count` flood messages from made-up node ids: garbage Sigma1 (14 bytes) and
// PBKDFParamRequest messages in turn.
struct Flood {
    sim::nwp::Ipv6Host host{0, sim::nwp::Mac{0x02, 0x66, 0x00, 0x00, 0x00, 0x66}};
    sim::nwp::Ipv6Address device = sim::nwp::link_local_address(sim::nwp::model().station_mac());
    uint32_t sent = 0;
    void Send(size_t count) {
        for (size_t i = 0; i < count; ++i, ++sent) {
            const uint64_t node = 0x5A5A000000000000ull + sent % 61;
            const uint8_t opcode = sent % 2 == 0 ? 0x30 : 0x20;
            const std::vector<uint8_t> garbage(14, static_cast<uint8_t>(0xA5 ^ sent));
            host.send_udp(device, static_cast<uint16_t>(41000 + sent % 7), 5540,
                          stranger_message(opcode, node, 0x1000 + sent, static_cast<uint16_t>(sent), garbage));
        }
    }
};

TEST(AirFlood, StrangersFloodingWithSigma1AndPbkdfRequestsNeverKeepTheFabricsSwitchFromTheLight) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        AirCommissioner controller;
        const AirCommissioner::CommissionOutcome outcome = controller.Commission(matter_testing::kFactoryPasscode, options());
        ASSERT_EQ(outcome.result, CHIP_NO_ERROR) << outcome.step << ": " << outcome.detail;
        const uint16_t session = controller.OperationalSession()->GetLocalSessionId();
        Flood flood;
        // A few a second for ten seconds, then as fast as the network takes them for ten:
        // a switch each second over the controller's session, each one answered before the
        // controller's first retransmission would be due (the device's active interval):
        // no message on the session waited for a place behind the strangers'.
        const struct {
            const char* what;
            uint32_t seconds;
            uint32_t every_ms;  // one burst of `burst` messages every so often
            size_t burst;
        } phases[] = {{"a few a second", 10, 250, 1}, {"as fast as the network takes them", 10, 1, 5}};
        const uint32_t first_retransmission_ms = 300;
        int switches = 0;
        for (const auto& phase : phases) {
            SCOPED_TRACE(phase.what);
            for (uint32_t second = 0; second < phase.seconds; ++second) {
                bool done = false;
                uint32_t answered_after = 0;
                AirCommissioner::InvokeOutcome answer;
                const CommandId command = switches % 2 == 0 ? Clusters::OnOff::Commands::On::Id : Clusters::OnOff::Commands::Off::Id;
                controller.StartInvoke(outcome.fabric, 1, Clusters::OnOff::Id, command, {},
                                       [&](const AirCommissioner::InvokeOutcome& o) {
                                           answer = o;
                                           done = true;
                                       });
                for (uint32_t ms = 0; ms < 1000; ++ms) {
                    if (ms % phase.every_ms == 0) flood.Send(phase.burst);
                    booted::sleep_ms(1);
                    if (done && answered_after == 0) answered_after = ms + 1;
                }
                ASSERT_TRUE(done) << "switch " << switches;
                EXPECT_EQ(answer.result, CHIP_NO_ERROR) << "switch " << switches;
                EXPECT_EQ(answer.status, IMStatus::Success) << "switch " << switches;
                EXPECT_LT(answered_after, first_retransmission_ms) << "switch " << switches;
                const auto seen = d.matter.wait_type(MatterType::SwitchState, 1000);
                ASSERT_TRUE(seen.has_value()) << "switch " << switches;
                EXPECT_EQ(seen->value(), switches % 2 == 0 ? 2 : 1);
                ++switches;
            }
        }
        // Every switch went over the session the controller had.
        ASSERT_NE(controller.OperationalSession(), nullptr);
        EXPECT_EQ(controller.OperationalSession()->GetLocalSessionId(), session);
        // After the flood a new commissioner commissions.
        AirCommissioner newcomer(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x35, 0x01});
        const AirCommissioner::KeptFabric second = commission_fabric(d, newcomer, 0xFA77, 0x7701);
        EXPECT_EQ(device_view(second.device_fabric_index).fabrics, 2u);
        expect_switch(d, newcomer, second, Clusters::OnOff::Commands::Toggle::Id, 2);
        // The strangers' messages that found no place were dropped, not the fabric's.
        Inet::UdpEndpoint::Counters port;
        matter_testing::RunOnStackThread([&] { port = Server::GetInstance().GetOperationalPortCounters(); });
        EXPECT_GT(port.dropped_busy, 0u);
    }));
}

// ---- The device at load: five fabrics, three CASE sessions on each, subscriptions.

// Five controllers, each of its own fabric, each with three CASE sessions on the device.
struct FiveFabrics {
    std::vector<std::unique_ptr<AirCommissioner>> controllers;
    std::vector<AirCommissioner::KeptFabric> fabrics;
    explicit FiveFabrics(booted::Device& d) {
        for (uint8_t i = 0; i < 5; ++i) {
            controllers.push_back(std::make_unique<AirCommissioner>(0, sim::nwp::Mac{0x02, 0x4B, 0x56, 0xC0, 0x36, uint8_t(i + 1)}));
            fabrics.push_back(commission_fabric(d, *controllers.back(), 0xFB00 + i, 0x1D00 + i));
            for (int more = 0; more < 2; ++more) EXPECT_EQ(controllers.back()->EstablishCase(fabrics.back()), CHIP_NO_ERROR);
        }
    }
};

const app::ConcreteAttributePath kOnOffPath{1, Clusters::OnOff::Id, Clusters::OnOff::Attributes::OnOff::Id};

// The heap's low-water mark over the whole run (start, five commissionings, the sessions,
// the subscriptions and their reports) leaves at least a quarter of it free.
TEST(AirLoad, FiveFabricsWithThreeCaseSessionsEachAndThreeSubscriptionsOnOneKeepAQuarterOfTheHeapFree) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::join_home_network(d));
        FiveFabrics load(d);
        ASSERT_EQ(device_view(1).fabrics, 5u);
        EXPECT_EQ(device_sessions(), 15u);
        for (int i = 0; i < 3; ++i) {
            const AirCommissioner::SubscribeOutcome sub = load.controllers[0]->Subscribe(load.fabrics[0], kOnOffPath, 0, 60);
            EXPECT_EQ(sub.result, CHIP_NO_ERROR);
            EXPECT_NE(sub.subscription_id, 0u);
        }
        // The other fabrics switch the light; the subscriber hears each change.
        bool on = false;
        for (size_t f : {1, 2, 3, 4}) {
            SCOPED_TRACE(f);
            on = !on;
            expect_switch(d, *load.controllers[f], load.fabrics[f],
                          on ? Clusters::OnOff::Commands::On::Id : Clusters::OnOff::Commands::Off::Id, on ? 2 : 1);
            booted::sleep_ms(2000);
        }
        EXPECT_EQ(device_sessions(), 15u);
        EXPECT_EQ(load.controllers[0]->SubscriptionReports(), 3u * 4u);
        const size_t total = booted::total_heap();
        const size_t lowest = booted::lowest_free_heap();
        EXPECT_GE(lowest * 4, total) << "lowest free " << lowest << " of " << total;
    }));
}

TEST(AirLoad, EachOfFiveFabricsHoldsThreeSubscriptionsAndEveryOneReportsAChange) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(booted::join_home_network(d));
        FiveFabrics load(d);
        for (size_t f = 0; f < 5; ++f) {
            for (int i = 0; i < 3; ++i) {
                const AirCommissioner::SubscribeOutcome sub = load.controllers[f]->Subscribe(load.fabrics[f], kOnOffPath, 0, 60);
                EXPECT_EQ(sub.result, CHIP_NO_ERROR) << "fabric " << f << " subscription " << i;
                EXPECT_NE(sub.subscription_id, 0u) << "fabric " << f << " subscription " << i;
            }
        }
        size_t held = 0;
        matter_testing::RunOnStackThread([&] { held = Server::GetInstance().GetInteractionModelEngine().SubscriptionCount(); });
        EXPECT_EQ(held, 15u);
        expect_switch(d, *load.controllers[2], load.fabrics[2], Clusters::OnOff::Commands::On::Id, 2);
        booted::sleep_ms(5000);
        for (size_t f = 0; f < 5; ++f) EXPECT_EQ(load.controllers[f]->SubscriptionReports(), 3u) << "fabric " << f;
    }));
}

// The main processor's factory reset while a commissioner's fabric is pending: the fabric
// is undone as at the fail-safe's expiry (channel 8 hears that commissioning failed), then
// the reset runs; nothing of the fabric remains.
TEST(AirCommissioning, AFactoryResetWhileAFabricIsPendingLeavesNothingOfIt) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::EdgeDriver driver;
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr().has_response);
        ASSERT_EQ(driver.AddTrustedRoot().status, IMStatus::Success);
        Clusters::OperationalCredentials::Commands::NOCResponse::Type noc;
        ASSERT_EQ(driver.AddNoc(kFabricId, kDeviceNode).Decode(noc), CHIP_NO_ERROR);
        ASSERT_EQ(noc.statusCode, Clusters::OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        const FabricIndex pending = noc.fabricIndex.Value();
        d.matter.reset();
        ASSERT_TRUE(booted::wait_log("[I][Matter] \b[DL] Performing factory reset", 2000));
        booted::sleep_ms(100);
        d.matter.poll();
        size_t failed = 0;
        for (const auto& m : d.matter.messages()) {
            failed += m.type == static_cast<uint8_t>(MatterType::CommissionStatus) && m.bytes[2] == 3;
        }
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(matter_testing::EdgeDriver::LeftoversOfFabric(pending), "");
        matter_testing::RunOnStackThread([] { EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0u); });
    }));
}

}  // namespace
