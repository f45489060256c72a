// Frames from the main processor: the switch state and start-up mode tables, the reset,
// and the bad-input table (wrong sizes, types this side only sends, unknown types), none
// of which stops the service.
#include <string>
#include <vector>

#include "core/kernel.h"
#include "matter/matter_test_support.h"
#include "matter_testing/driver.h"

namespace {

using namespace chip;
using namespace chip::app::Clusters;
using matter_testing::RunOnStackThread;
using mattertest::world;
using sim::mainproc::MatterType;

// Reads endpoint 1's OnOff value on the stack thread. A failed read is caught by the EXPECT, and
// the value then stays false.
bool light_on() {
    bool on = false;
    RunOnStackThread([&] { EXPECT_EQ(OnOffServer::Instance().getOnOffValue(1, &on), Protocols::InteractionModel::Status::Success); });
    return on;
}

TEST(MatterFrames, TheSwitchStateSetsTheLightAndIsEchoed) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        auto& client = *world().client;
        // Each off case is placed between two on cases, so every row changes the light and its
        // echo. State 2 is On; 0, 1, 3 and 255 are all Off.
        const struct {
            uint8_t state;
            bool on;
        } cases[] = {{2, true}, {0, false}, {2, true}, {1, false}, {2, true}, {3, false}, {2, true}, {255, false}};
        for (const auto& c : cases) {
            client.switch_state(c.state);
            // Each frame's echo is awaited before the next frame is sent, so the echo and the
            // light read belong to this row. The echoed value is 2 for on and 1 for off.
            const auto echo = client.wait_type(MatterType::SwitchState, 1000);
            ASSERT_TRUE(echo.has_value()) << "state " << unsigned(c.state);
            EXPECT_EQ(echo->value(), c.on ? 2 : 1) << "state " << unsigned(c.state);
            EXPECT_EQ(light_on(), c.on);
        }
        // One debug line per frame: eight cases give eight lines.
        EXPECT_EQ(mattertest::log_count("[D][MatterSrv] SwitchState frame"), 8u);
    }, mattertest::options()));
}

TEST(MatterFrames, TheStartupModeSetsStartUpOnOffOrNull) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        auto& client = *world().client;
        // A value of -1 marks an expected null attribute. Every mode above 2 should clear
        // StartUpOnOff.
        const struct {
            uint8_t mode;
            int value;  // -1 null
        } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {1, 1}, {200, -1}, {4, -1}};
        for (const auto& c : cases) {
            client.startup_mode(c.mode);
            // The log line is printed on the receive thread before the posted work runs on the
            // Matter thread. The 20-tick delay lets set_startup_mode finish before the attribute
            // is read.
            EXPECT_TRUE(mattertest::wait_log("[D][MatterSrv] SwitchStartupMode frame", 100));
            vexo_delay_tick(20);
            RunOnStackThread([&] {
                app::DataModel::Nullable<OnOff::StartUpOnOffEnum> value;
                ASSERT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, value), Protocols::InteractionModel::Status::Success);
                EXPECT_EQ(value.IsNull(), c.value < 0) << "mode " << unsigned(c.mode);
                if (!value.IsNull()) {
                    EXPECT_EQ(static_cast<int>(value.Value()), c.value) << "mode " << unsigned(c.mode);
                }
            });
        }
    }, mattertest::options()));
}

TEST(MatterFrames, ResetAsksForTheFactoryReset) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        world().client->reset();
        EXPECT_TRUE(mattertest::wait_log("[D][MatterSrv] Reset frame", 100));
        // The reset is only scheduled by the frame handler, so 50 ticks pass before the platform's
        // reset counter is checked.
        vexo_delay_tick(50);
        EXPECT_EQ(world().platform->configuration.factory_resets, 1);
    }, mattertest::options()));
}

// Bad input from the main processor: dropped with a line, and the service goes on (a
// switch state sent after them is served).
TEST(MatterFrames, BadFramesAreDroppedWithALineAndTheServiceGoesOn) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        auto& client = *world().client;
        // The sizes 537 and 539 sit one byte on each side of the 538-byte frame; 1 and 1019 are
        // far off. Each case must produce its own drop line.
        const struct {
            std::vector<uint8_t> payload;
            const char* line;
        } cases[] = {
            {std::vector<uint8_t>(537, 0), "[E][MatterSrv] Dropped frame of 537 bytes, expected 538"},
            {std::vector<uint8_t>(539, 2), "[E][MatterSrv] Dropped frame of 539 bytes, expected 538"},
            {std::vector<uint8_t>(1, 5), "[E][MatterSrv] Dropped frame of 1 bytes, expected 538"},
            {std::vector<uint8_t>(1019, 5), "[E][MatterSrv] Dropped frame of 1019 bytes, expected 538"},
        };
        for (const auto& c : cases) {
            client.send_raw(c.payload);
            EXPECT_TRUE(mattertest::wait_log(c.line, 200)) << c.line;
        }
        const char* kProtocol = "[E][MatterSrv] Other side is using a different Intercom protocol version";
        // Unknown types, or types this side only sends. Each one gives exactly one
        // protocol-mismatch line. sizeof(types) equals the count because the elements are single
        // bytes.
        const uint8_t types[] = {1, 6, 7, 8, 9, 200, 255};
        for (uint8_t type : types) client.send_type(type, 2);
        // No single line marks the end of these frames, so a fixed delay is used before counting.
        vexo_delay_tick(200);
        EXPECT_EQ(mattertest::log_count(kProtocol), sizeof(types));
        // A valid switch state served afterwards shows that the receive path kept running.
        client.switch_state(2);
        const auto echo = client.wait_type(MatterType::SwitchState, 1000);
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->value(), 2);
        // Nothing the bad frames asked for was done.
        EXPECT_EQ(client.commission_status(), std::nullopt);
        for (uint8_t type : client.types()) EXPECT_NE(type, static_cast<uint8_t>(MatterType::PairingCodes));
    }, mattertest::options()));
}

}  // namespace
