// PASE on the booted device: the simulation's commissioner on the access point's network
// (a host on the air, acting from the simulation's events) establishes a PASE session with
// the server's responder on the open commissioning window (the device logs the session,
// the main processor hears "commissioning started" on channel 8), a wrong passcode is
// refused and counted, and twenty wrong ones close the window; a commissioner that closes
// its session frees the window at once, one that never comes back holds it (others hear
// BUSY) until the fail-safe armed with the session ends it. The commissioner's own
// lines stay out of the device's log, and no thread of it is among the device's.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "device/booted_device.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/platform/platform_manager.h"
#include "matter/secure_channel/pase_exchange.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "nwp/nwp.h"
#include "task.h"

namespace {

using namespace chip;
using sim::mainproc::MatterType;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWrongPasscode = 20202020;

// The stack's lines that hold `text`.
size_t stack_lines_with(const std::string& text) {
    size_t count = 0;
    for (const std::string& line : booted::log_starting("[")) {
        count += line.find("[Matter] \b[") != std::string::npos && line.find(text) != std::string::npos;
    }
    return count;
}

bool stack_logged(const std::string& text) { return stack_lines_with(text) != 0; }

// The device on KovaHome with its window open.
void open_window_on_home(booted::Device& d) {
    ASSERT_TRUE(booted::join_home_network(d));
    d.matter.commission();
    ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
    ASSERT_TRUE(booted::wait_log("[I][Matter] \b[SVR] Commissioning window open for 900 s", 1000));
}

uint8_t failed_attempts() {
    uint8_t failed = 0;
    matter_testing::RunOnStackThread(
        [&] { failed = Server::GetInstance().GetCommissioningWindowManager().GetFailedCommissioningAttempts(); });
    return failed;
}

// Whether the commissioner logged a line holding `text` (and the device did not).
bool commissioner_alone_logged(const matter_testing::AirCommissioner& commissioner, const std::string& text) {
    bool mine = false;
    for (const std::string& line : commissioner.LogLines()) mine = mine || line.find(text) != std::string::npos;
    return mine && !stack_logged(text);
}

TEST(PaseOnTheDevice, ACommissionerWithThePasscodeStartsCommissioningAndAWrongOneIsCounted) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        const UBaseType_t threads = uxTaskGetNumberOfTasks();
        matter_testing::AirCommissioner commissioner;

        // A wrong passcode: refused (the device's confirmation does not verify for the
        // commissioner) and counted on the window; the main processor hears nothing.
        const matter_testing::AirCommissioner::Outcome wrong = commissioner.EstablishPase(kWrongPasscode);
        EXPECT_TRUE(wrong.ended);
        EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed);
        EXPECT_EQ(failed_attempts(), 1);
        EXPECT_TRUE(stack_logged("PASE attempt failed on the commissioning window (1 of 20)"));
        EXPECT_TRUE(commissioner_alone_logged(commissioner, "key confirmation failed"));
        EXPECT_FALSE(d.matter.commission_status().has_value());

        // The factory's passcode: a session, logged, and channel 8's CommissionStatus 1.
        const matter_testing::AirCommissioner::Outcome right = commissioner.EstablishPase(matter_testing::kFactoryPasscode);
        EXPECT_TRUE(right.ended);
        EXPECT_EQ(right.result, CHIP_NO_ERROR);
        ASSERT_NE(commissioner.Session(), nullptr);
        const auto status = d.matter.wait_type(MatterType::CommissionStatus, 1000);
        ASSERT_TRUE(status.has_value());
        Bytes expected(538, 0);
        expected[0] = 7;
        expected[2] = 1;
        EXPECT_EQ(status->bytes, expected);
        EXPECT_EQ(status->describe(), "commissioning started");
        EXPECT_TRUE(booted::log_has("[D][MatterSrv] PASE established"));
        const std::string session_line = "[SC] PASE session established (local session " +
                                         std::to_string(commissioner.Session()->GetPeerSessionId()) + ", peer session " +
                                         std::to_string(commissioner.Session()->GetLocalSessionId()) + ", responder)";
        EXPECT_EQ(stack_lines_with(session_line), 1u);
        EXPECT_EQ(stack_lines_with("initiator)"), 0u);
        matter_testing::RunOnStackThread([] {
            Server& server = Server::GetInstance();
            EXPECT_TRUE(server.GetCommissioningWindowManager().IsPaseActive());
            EXPECT_EQ(server.GetExchangeManager().GetSessions().SecureSessionCount(), 1u);
            EXPECT_EQ(server.GetPaseResponder().GetCounters().started, 2u);
        });

        // The window is in use now: a further request is answered BUSY, and the main
        // processor heard commissioning start once.
        const matter_testing::AirCommissioner::Outcome busy = commissioner.EstablishPase(matter_testing::kFactoryPasscode, 2000);
        EXPECT_TRUE(busy.ended);
        EXPECT_EQ(busy.failure, Pase::Failure::kPeerStatus);
        EXPECT_TRUE(stack_logged("PASE: request refused (a PASE session is established): answered busy"));
        d.matter.poll();
        size_t started = 0;
        for (const auto& m : d.matter.messages()) started += m.type == static_cast<uint8_t>(MatterType::CommissionStatus);
        EXPECT_EQ(started, 1u);
        // Nothing of the commissioner runs as a thread of the device.
        EXPECT_EQ(uxTaskGetNumberOfTasks(), threads);
    }));
}

// The commissioner's stack starts at its first use, in whichever of its events comes
// first; starting draws random bytes, which lets the next due event run: its own next
// event must not find the stack half started.
TEST(PaseOnTheDevice, ASessionEndedAndAnAttemptStartedAtOnceBeforeAnyAttemptEstablishesIt) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::AirCommissioner commissioner;
        bool ended = false;
        commissioner.EndSession([&ended] { ended = true; });
        matter_testing::AirCommissioner::Outcome outcome;
        commissioner.StartPase(matter_testing::kFactoryPasscode,
                               [&outcome](const matter_testing::AirCommissioner::Outcome& o) { outcome = o; });
        for (uint32_t waited = 0; !outcome.ended && waited < 10000; ++waited) booted::sleep_ms(1);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(outcome.ended);
        EXPECT_EQ(outcome.result, CHIP_NO_ERROR);
        EXPECT_NE(commissioner.Session(), nullptr);
    }));
}

TEST(PaseOnTheDevice, TwentyWrongPasscodesCloseTheWindow) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::AirCommissioner commissioner;
        for (int attempt = 1; attempt <= 20; ++attempt) {
            const matter_testing::AirCommissioner::Outcome wrong = commissioner.EstablishPase(kWrongPasscode);
            EXPECT_EQ(wrong.failure, Pase::Failure::kConfirmationFailed) << "attempt " << attempt;
        }
        EXPECT_TRUE(stack_logged("PASE attempt failed on the commissioning window (20 of 20)"));
        EXPECT_TRUE(booted::log_has("[E][Matter] \b[SVR] Too many failed PASE attempts: closing the commissioning window"));
        EXPECT_TRUE(booted::log_has("[I][Matter] \b[SVR] Commissioning window closed"));
        // The right passcode comes too late: no attempt starts.
        EXPECT_FALSE(commissioner.EstablishPase(matter_testing::kFactoryPasscode, 2000).ended);
        EXPECT_TRUE(stack_logged("PASE: request refused (the window is not open)"));
        EXPECT_FALSE(d.matter.commission_status().has_value());
    }));
}


// The CommissionStatus frames of `status` the main processor got so far.
size_t commission_statuses(booted::Device& d, uint8_t status) {
    d.matter.poll();
    size_t count = 0;
    for (const auto& m : d.matter.messages()) {
        count += m.type == static_cast<uint8_t>(MatterType::CommissionStatus) && m.bytes[2] == status;
    }
    return count;
}

constexpr sim::nwp::Mac kSecondMac{0x02, 0x4B, 0x56, 0xC0, 0x33, 0x02};

bool pase_active() {
    bool active = false;
    matter_testing::RunOnStackThread([&] { active = Server::GetInstance().GetCommissioningWindowManager().IsPaseActive(); });
    return active;
}

TEST(PaseOnTheDevice, ACommissionerThatClosesItsSessionFreesTheWindowAtOnceAndACloseInTheClearIsIgnored) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::AirCommissioner first;
        ASSERT_EQ(first.EstablishPase(matter_testing::kFactoryPasscode).result, CHIP_NO_ERROR);
        // In the clear: dropped, the session stays.
        first.SendCloseSession(/*in_the_clear=*/true);
        booted::sleep_ms(500);
        EXPECT_TRUE(pase_active());
        EXPECT_TRUE(stack_logged("Status report on an unsecured session dropped"));
        // On the session: it ends at once.
        first.SendCloseSession();
        booted::sleep_ms(500);
        EXPECT_FALSE(pase_active());
        EXPECT_TRUE(stack_logged("closed by its peer (PASE)"));
        // Its fail-safe ended with it: the main processor hears that commissioning failed.
        EXPECT_EQ(commission_statuses(d, 3), 1u);
        first.EndSession();
        // A second commissioner gets its session at once.
        matter_testing::AirCommissioner second(0, kSecondMac);
        EXPECT_EQ(second.EstablishPase(matter_testing::kFactoryPasscode).result, CHIP_NO_ERROR);
        EXPECT_TRUE(pase_active());
    }));
}

TEST(PaseOnTheDevice, ASessionNeverClosedMakesASecondCommissionerBusyUntilTheImplicitFailSafeEndsIt) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::AirCommissioner first;
        ASSERT_EQ(first.EstablishPase(matter_testing::kFactoryPasscode).result, CHIP_NO_ERROR);
        matter_testing::AirCommissioner second(0, kSecondMac);
        const matter_testing::AirCommissioner::Outcome busy = second.EstablishPase(matter_testing::kFactoryPasscode, 2000);
        EXPECT_TRUE(busy.ended);
        EXPECT_EQ(busy.failure, Pase::Failure::kPeerStatus);
        EXPECT_TRUE(stack_logged("PASE: request refused (a PASE session is established): answered busy"));
        // The first never comes back: 60 s after its session the fail-safe ends it, and
        // the main processor hears that commissioning failed.
        booted::sleep_ms(60 * 1000);
        EXPECT_FALSE(pase_active());
        EXPECT_EQ(commission_statuses(d, 3), 1u);
        EXPECT_EQ(second.EstablishPase(matter_testing::kFactoryPasscode).result, CHIP_NO_ERROR);
    }));
}


uint32_t dropped_for_unknown_sessions() {
    uint32_t dropped = 0;
    matter_testing::RunOnStackThread(
        [&] { dropped = Server::GetInstance().GetExchangeManager().GetCounters().dropped_unknown_session; });
    return dropped;
}

// An administrator of the device's fabric revokes the window a commissioner holds by PASE:
// the session ends with the fail-safe, and what the commissioner sends on it is dropped.
TEST(PaseOnTheDevice, APaseSessionEndsWhenAnAdministratorRevokesTheWindowAndAMessageOnItIsDropped) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        open_window_on_home(d);
        matter_testing::EdgeDriver admin;
        ASSERT_EQ(admin.Commission(1, 0x1234), 1);
        EXPECT_FALSE(pase_active());  // the commissioner's PASE session ended with commissioning
        d.matter.commission();
        ASSERT_TRUE(d.matter.wait_type(MatterType::PairingCodes, 1000).has_value());
        booted::sleep_ms(100);
        matter_testing::AirCommissioner commissioner(0, kSecondMac);
        ASSERT_EQ(commissioner.EstablishPase(matter_testing::kFactoryPasscode).result, CHIP_NO_ERROR);
        ASSERT_TRUE(pase_active());
        EXPECT_EQ(admin.Invoke(0, app::Clusters::AdministratorCommissioning::Id,
                               app::Clusters::AdministratorCommissioning::Commands::RevokeCommissioning::Id,
                               matter_testing::NoFields())
                      .status,
                  Protocols::InteractionModel::Status::Success);
        booted::sleep_ms(100);
        EXPECT_FALSE(pase_active());
        const uint32_t dropped = dropped_for_unknown_sessions();
        commissioner.SendCloseSession();
        booted::sleep_ms(500);
        EXPECT_EQ(dropped_for_unknown_sessions(), dropped + 1);
        EXPECT_FALSE(stack_logged("closed by its peer (PASE)"));
    }));
}

}  // namespace
