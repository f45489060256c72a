// What the Matter side does, as the test driver plays commissioners and controllers: a
// commissioning adds a fabric and reports its progress and the count; an expired
// fail-safe is reported; a CASE session is not; removing a fabric reports the count;
// On/Off from the Matter side reaches the main processor and the light, and back;
// Identify blinks the light orange.
#include <algorithm>

#include "core/kernel.h"
#include "matter/matter_test_support.h"
#include "matter_testing/driver.h"
#include "matter_testing/test_network.h"

namespace {

using namespace chip;
using namespace chip::app::Clusters;
using matter_testing::EdgeDriver;
using matter_testing::RunOnStackThread;
using mattertest::world;
using sim::light::Rgb;
using sim::mainproc::MatterType;

// Converts a MatterType to the byte stored in a received message's type field.
constexpr uint8_t T(MatterType type) { return static_cast<uint8_t>(type); }

// The messages of `type` since `from`.
std::vector<uint8_t> values_since(size_t from, MatterType type) {
    // Polls first so that frames arriving since the last wait are counted. `from` is a size of
    // messages() taken before an action, so only that action's frames count. Example: with mark 5
    // and CommissionStatus frames 1 and 2 at indices 5 and 6, the result is {1, 2}.
    world().client->poll();
    std::vector<uint8_t> values;
    const auto& all = world().client->messages();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].type == T(type)) values.push_back(all[i].value());
    }
    return values;
}

// The main processor opens the window; commissioners reach the device on its network.
void open_window() {
    // The device joins the test network before the window opens so the driver can reach it. The
    // PairingCodes frame shows the window is open; a failed ASSERT here leaves only this helper.
    matter_testing::TestNetwork::Join();
    world().client->commission();
    ASSERT_TRUE(world().client->wait_type(MatterType::PairingCodes, 1000).has_value());
}

TEST(MatterEvents, ACommissioningAddsAFabricAndReportsItsProgress) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        open_window();
        EdgeDriver driver;
        // The mark is taken after open_window, so its PairingCodes frame is not counted.
        const size_t mark = world().client->messages().size();
        const FabricIndex fabric = driver.Commission(0xFAB1, 0x1234);
        EXPECT_NE(fabric, kUndefinedFabricIndex);
        vexo_delay_tick(50);
        // 1 is the status sent on PASE and 2 the one sent on completion, in that order.
        EXPECT_EQ(values_since(mark, MatterType::CommissionStatus), (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(values_since(mark, MatterType::FabricCountUpdate), (std::vector<uint8_t>{1}));
        EXPECT_TRUE(mattertest::log_has("[D][MatterSrv] PASE established"));
        EXPECT_TRUE(mattertest::log_has("[D][MatterSrv] Commissioning complete"));
        // The completion restarted DNS-SD (the stack counts the requests).
        RunOnStackThread([] { EXPECT_GE(Server::GetInstance().DnssdRestartCount(), 1u); });
        // A CASE session of the new fabric reports nothing; removing the fabric reports
        // the new count.
        const size_t before_case = world().client->messages().size();
        ASSERT_EQ(driver.EstablishCase(fabric), CHIP_NO_ERROR);
        // The delay gives any frame the CASE session might cause time to arrive, so its absence is
        // meaningful.
        vexo_delay_tick(20);
        EXPECT_TRUE(values_since(before_case, MatterType::CommissionStatus).empty());
        EXPECT_EQ(driver.RemoveFabric(fabric).status, Protocols::InteractionModel::Status::Success);
        vexo_delay_tick(50);
        // The mark from before CASE also covers the removal: exactly one count update, 0, from the
        // fabric-removed delegate.
        EXPECT_EQ(values_since(before_case, MatterType::FabricCountUpdate), (std::vector<uint8_t>{0}));
    }, mattertest::options()));
}

TEST(MatterEvents, AnExpiredFailSafeIsReportedAsFailed) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        open_window();
        EdgeDriver driver;
        const size_t mark = world().client->messages().size();
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        // Arms a two-second fail-safe and never completes. Waiting 3000 ticks lets it expire,
        // which reports 3 after the PASE 1. No NOC was added, so no fabric count is sent.
        EXPECT_TRUE(driver.ArmFailSafe(2).has_response);
        vexo_delay_tick(3000);
        EXPECT_EQ(values_since(mark, MatterType::CommissionStatus), (std::vector<uint8_t>{1, 3}));
        EXPECT_TRUE(mattertest::log_has("[D][MatterSrv] Fail-safe expired"));
        EXPECT_TRUE(values_since(mark, MatterType::FabricCountUpdate).empty());
    }, mattertest::options()));
}

// Checks the light once per tick, timeout_ms + 1 times, and returns as soon as it matches. With
// 500 this means up to 501 checks.
bool wait_light(const Rgb& rgb, uint32_t timeout_ms) {
    for (uint32_t i = 0; i <= timeout_ms; ++i) {
        if (sim::light::now() == rgb) return true;
        vexo_delay_tick(1);
    }
    return false;
}

TEST(MatterEvents, OnOffFromTheMatterSideReachesTheMainProcessorAndTheLightAndBack) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        EdgeDriver driver;
        auto& client = *world().client;
        const Rgb off{0, 0, 0};
        for (CommandId command : {OnOff::Commands::On::Id, OnOff::Commands::Toggle::Id, OnOff::Commands::Toggle::Id,
                                  OnOff::Commands::Off::Id}) {
            // A switch state of 2 means on. The commands On, Toggle, Toggle, Off give 2, 1, 2, 1
            // in turn.
            const bool was_on = client.switch_state() == 2;
            const bool on = command == OnOff::Commands::On::Id || (command == OnOff::Commands::Toggle::Id && !was_on);
            EXPECT_EQ(driver.Invoke(1, OnOff::Id, command, matter_testing::NoFields()).status,
                      Protocols::InteractionModel::Status::Success);
            const auto state = client.wait_type(MatterType::SwitchState, 1000);
            ASSERT_TRUE(state.has_value());
            EXPECT_EQ(state->value(), on ? 2 : 1);
            if (on) {
                // On shows full white and off shows black.
                EXPECT_TRUE(wait_light(Rgb{255, 255, 255}, 500));
            } else {
                EXPECT_TRUE(wait_light(off, 500));
            }
        }
        // And back: the main processor's switch reaches the Matter side.
        client.switch_state(2);
        ASSERT_TRUE(client.wait_type(MatterType::SwitchState, 1000).has_value());
        bool on = false;
        EXPECT_EQ(driver.Read(app::ConcreteAttributePath(1, OnOff::Id, OnOff::Attributes::OnOff::Id), on), CHIP_NO_ERROR);
        EXPECT_TRUE(on);
        EXPECT_TRUE(std::find(driver.attribute_changes.begin(), driver.attribute_changes.end(),
                              app::ConcreteAttributePath(1, OnOff::Id, OnOff::Attributes::OnOff::Id)) !=
                    driver.attribute_changes.end());
    }, mattertest::options()));
}

TEST(MatterEvents, IdentifyBlinksTheLightOrangeThenSwitchesItOff) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        EdgeDriver driver;
        world().light_changes.clear();
        // The Identify command carries an IdentifyTime of 3 seconds under context tag 0.
        const auto result = driver.Invoke(1, app::Clusters::Identify::Id, app::Clusters::Identify::Commands::Identify::Id, [](TLV::TLVWriter& w) {
            TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), uint16_t{3}));
            return w.EndContainer(outer);
        });
        EXPECT_EQ(result.status, Protocols::InteractionModel::Status::Success);
        // At 2 seconds the 3-second identify period is still running, so several blink colours
        // have been recorded.
        vexo_delay_tick(2000);
        // Orange: full red, two thirds green, no blue; on and off in turn.
        const auto& changes = world().light_changes;
        const size_t orange = std::count_if(changes.begin(), changes.end(), [](const Rgb& c) {
            return c.r > 0 && c.b == 0 && c.g > 0 && c.g < c.r;
        });
        const size_t dark = std::count(changes.begin(), changes.end(), Rgb{0, 0, 0});
        EXPECT_GE(orange, 2u);
        EXPECT_GE(dark, 1u);
        // At 4 seconds identify has ended and the light is dark. Two more seconds without changes
        // show the blink stopped rather than merely paused.
        vexo_delay_tick(2000);
        EXPECT_EQ(sim::light::now(), (Rgb{0, 0, 0}));
        const size_t after = world().light_changes.size();
        vexo_delay_tick(2000);
        EXPECT_EQ(world().light_changes.size(), after);
    }, mattertest::options()));
}

}  // namespace
