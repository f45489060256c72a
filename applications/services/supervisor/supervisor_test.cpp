// The supervisor on the board, in simulated time: a good device key, a missing one and a
// damaged one; the count of failures, its stop at the eleventh and its cool-down; checks
// that pause while the network processor's driver is shut down.
#include "supervisor/supervisor.h"

#include <string>
#include <vector>

#include "flash/flash.h"
#include "nwp/nwp.h"
#include "sl_wifi.h"
#include "test/device_services_board.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

using devicetest::kSupervisor;

constexpr char kFailed[] = "Health check failed: TlsCrypto";
constexpr char kPaused[] = "[I][Supervisor] \x1b[0mHealth checks paused: network processor down\r\n";
constexpr char kResumed[] = "[I][Supervisor] \x1b[0mHealth checks resumed\r\n";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void provision_device_key(uint32_t flags) {
    devicetest::provision({{VexoHalCryptoKeyTypeEcdsaPriv256, 17, devicetest::device_private_key(), flags}});
}

// Runs the board with the supervisor for `seconds` of simulated time.
simtest::Outcome supervise(uint32_t seconds) {
    return simtest::run_with_scrubber([seconds] {
        simtest::capture_log();
        devicetest::start(kSupervisor, {});
        devicetest::board().services->wait(seconds * 1000, [] { return false; });
    }, devicetest::options());
}

TEST(SupervisorHealth, AGoodKeyWrappedOrPlainNeverCountsAFailure) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(VexoHalCryptoKeyFlagWrap)}) {
        SCOPED_TRACE(flags);
        sim::flash::use_fresh_image();
        provision_device_key(flags);
        const simtest::Outcome outcome = supervise(30);
        devicetest::expect_ok_within_stacks(outcome);
        EXPECT_EQ(count(outcome.capture, kFailed), 0u);
    }
}

TEST(SupervisorHealth, ADeviceWithoutTheKeyNeverCountsAFailure) {
    sim::flash::use_fresh_image();
    devicetest::provision({{VexoHalCryptoKeyTypeEcdsaPriv256, 16, devicetest::intermediate_private_key()}});
    const simtest::Outcome outcome = supervise(30);
    EXPECT_SIM_OK(outcome);
    EXPECT_EQ(count(outcome.capture, kFailed), 0u);
}

TEST(SupervisorHealth, ADamagedKeyRecordStopsTheDeviceAtTheEleventhFailedPoll) {
    sim::flash::use_fresh_image();
    provision_device_key(0);
    // One data byte of the record changed behind its CRC.
    const std::vector<uint8_t> area = sim::flash::area_bytes(sim::flash::Area::Common);
    const uint8_t damaged = static_cast<uint8_t>(area[28 + 5] ^ 0x01);
    sim::flash::factory_write(sim::flash::Area::Common, 28 + 5, &damaged, 1);
    const simtest::Outcome outcome = supervise(60);
    EXPECT_SIM_HALTED(outcome, "Error threshold exceeded");
    EXPECT_EQ(count(outcome.capture, kFailed), 11u);
    EXPECT_EQ(count(outcome.capture, "Resetting error count"), 0u);
    // About 11 s after the first poll: the log's ticks of the first and the last failure.
    std::vector<uint32_t> ticks;
    size_t line_start = 0;
    for (size_t at = outcome.capture.find(kFailed); at != std::string::npos;
         at = outcome.capture.find(kFailed, at + 1)) {
        line_start = outcome.capture.rfind("\r\n", at);
        line_start = line_start == std::string::npos ? 0 : line_start + 2;
        ticks.push_back(static_cast<uint32_t>(std::stoul(outcome.capture.substr(line_start))));
    }
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_EQ(ticks.back() - ticks.front(), 10000u);
}

TEST(SupervisorHealth, TenQuietSecondsResetTheCount) {
    sim::flash::use_fresh_image();
    provision_device_key(VexoHalCryptoKeyFlagWrap);
    const simtest::Outcome outcome = simtest::run_with_scrubber([] {
        simtest::capture_log();
        auto& services = *devicetest::start(kSupervisor, {}).services;
        services.wait(1500, [] { return false; });
        // One failed read of the key, then ten quiet seconds.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21, 1);
        services.wait(12000, [] { return false; });
        // Ten failures in a row now stay at the threshold: the first one was forgotten.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21, 10);
        services.wait(22000, [] { return false; });
    }, devicetest::options());
    EXPECT_SIM_OK(outcome);
    EXPECT_EQ(count(outcome.capture, kFailed), 11u);
    EXPECT_EQ(count(outcome.capture, "Resetting error count"), 2u);
}

// The driver shut down for 30 s (as a test shell leaves it), then booted again. While it
// is down a poll reads nothing, counts nothing and logs nothing but the pause, once; once
// it runs again the key is checked as before, and a key damaged meanwhile still stops the
// device at the eleventh failed poll.
TEST(SupervisorPause, WhileTheDriverIsDownChecksPauseOnceAndResumeWhenItRunsAgain) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        sim::flash::use_fresh_image();
        provision_device_key(0);
        const simtest::Outcome outcome = simtest::run_with_scrubber([damaged] {
            simtest::capture_log();
            auto& services = *devicetest::start(kSupervisor, {}).services;
            services.wait(2500, [] { return false; });
            ASSERT_EQ(sl_wifi_deinit(), 0u);
            services.wait(30000, [] { return false; });
            if (damaged) {
                const uint8_t byte = static_cast<uint8_t>(sim::flash::area_bytes(sim::flash::Area::Common)[28 + 5] ^ 1);
                sim::flash::factory_write(sim::flash::Area::Common, 28 + 5, &byte, 1);
            }
            const sl_wifi_device_configuration_t configuration{};
            ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
            services.wait(20000, [] { return false; });
        }, devicetest::options());
        EXPECT_EQ(count(outcome.capture, kPaused), 1u);
        EXPECT_EQ(count(outcome.capture, kResumed), 1u);
        EXPECT_LT(outcome.capture.find(kPaused), outcome.capture.find(kResumed));
        // Nothing was read while paused, so no failed read was logged.
        EXPECT_EQ(count(outcome.capture, "Failed to read from NWP flash"), 0u);
        if (damaged) {
            EXPECT_SIM_HALTED(outcome, "Error threshold exceeded");
            EXPECT_EQ(count(outcome.capture, kFailed), 11u);
            EXPECT_LT(outcome.capture.find(kResumed), outcome.capture.find(kFailed));
        } else {
            devicetest::expect_ok_within_stacks(outcome);
            EXPECT_EQ(count(outcome.capture, kFailed), 0u);
        }
    }
}

}  // namespace
