// The service on the device's own platform, whose stores live in the flash object store:
// a commissioning survives a reboot from the flash image, and the factory reset asked
// for on channel 8 drops the fabrics, live and stored.
#include "core/kernel.h"
#include "matter/matter_test_support.h"
#include "matter_testing/driver.h"
#include "matter_testing/test_network.h"

#include "matter/platform/configuration_manager.h"

namespace {

using namespace chip;
using matter_testing::EdgeDriver;
using mattertest::Platform;
using mattertest::world;
using sim::mainproc::MatterType;

// The fabric count the start reports.
uint8_t fabrics_at_start() {
    mattertest::start(true, Platform::kDevice);
    mattertest::initialize_and_wait();
    const auto count = world().client->fabric_count();
    EXPECT_TRUE(count.has_value());
    return count.value_or(0xFF);
}

FabricIndex commission(EdgeDriver& driver) {
    matter_testing::TestNetwork::Join();  // where commissioners reach the device
    world().client->commission();
    EXPECT_TRUE(world().client->wait_type(MatterType::PairingCodes, 1000).has_value());
    const FabricIndex fabric = driver.Commission(0xFAB1, 0x1234);
    EXPECT_NE(fabric, kUndefinedFabricIndex);
    const auto count = world().client->wait_type(MatterType::FabricCountUpdate, 1000);
    EXPECT_TRUE(count.has_value());
    if (count) {
        EXPECT_EQ(count->value(), 1);
    }
    // The key-value store's table is saved in its own time.
    vexo_delay_tick(3000);
    return fabric;
}

// Each run is a process of its own: the fabric is the first index, 1.
constexpr FabricIndex kFirstFabric = 1;

// The boot count grows by one at each start and the factory reset clears it, but not the
// stack's persisted counters.

// General Diagnostics' RebootCount as the fabric's administrator reads it (0xFFFF when
// it cannot be read).
uint16_t reboot_count(EdgeDriver& driver) {
    uint16_t count = 0xFFFF;
    EXPECT_EQ(driver.Read(app::ConcreteAttributePath(0, app::Clusters::GeneralDiagnostics::Id,
                                                     app::Clusters::GeneralDiagnostics::Attributes::RebootCount::Id),
                          count),
              CHIP_NO_ERROR);
    return count;
}

// The stack's persisted counter 2 (configuration counter 0x87402), 0xFFFFFFFF when none
// is stored.
uint32_t persisted_counter() {
    uint32_t value = 0xFFFFFFFF;
    (void)DeviceLayer::ConfigurationMgr().ReadPersistedStorageValue(2, value);
    return value;
}

TEST(MatterDevice, EachStartAddsOneToTheBootCountAFactoryResetClearsItAndTheCountersStay) {
    // The first start on a blank image counts 1; a persisted counter is stored.
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        EXPECT_EQ(commission(driver), kFirstFabric);
        EXPECT_EQ(reboot_count(driver), 1);
        EXPECT_EQ(persisted_counter(), 0xFFFFFFFFu);
        EXPECT_EQ(DeviceLayer::ConfigurationMgr().WritePersistedStorageValue(2, 77), CHIP_NO_ERROR);
    }, mattertest::options()));
    // Each start from the image after it counts one more (read twice, the same); the
    // counter is as the start before left it.
    for (uint16_t start = 2; start <= 3; ++start) {
        EXPECT_SIM_OK(simtest::run([start] {
            EXPECT_EQ(fabrics_at_start(), 1);
            EdgeDriver driver;
            ASSERT_EQ(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
            EXPECT_EQ(reboot_count(driver), start);
            EXPECT_EQ(reboot_count(driver), start);
            EXPECT_EQ(persisted_counter(), 75u + start);
            EXPECT_EQ(DeviceLayer::ConfigurationMgr().WritePersistedStorageValue(2, 76 + start), CHIP_NO_ERROR);
            if (start == 3) {
                world().client->reset();
                const auto count = world().client->wait_type(MatterType::FabricCountUpdate, 1000);
                ASSERT_TRUE(count.has_value());
                EXPECT_EQ(count->value(), 0);
                vexo_delay_tick(3000);
            }
        }, mattertest::options()));
    }
    // After the factory reset the count starts again (the next start counts 1); the
    // counters are not the reset's.
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        EXPECT_NE(commission(driver), kUndefinedFabricIndex);
        EXPECT_EQ(reboot_count(driver), 1);
        EXPECT_EQ(persisted_counter(), 79u);
    }, mattertest::options()));
}

TEST(MatterDevice, ACommissioningSurvivesARebootFromTheFlashImage) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        EXPECT_EQ(commission(driver), kFirstFabric);
    }, mattertest::options()));
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 1);
        EdgeDriver driver;
        EXPECT_EQ(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
        EXPECT_EQ(driver.Invoke(1, app::Clusters::OnOff::Id, app::Clusters::OnOff::Commands::On::Id,
                                matter_testing::NoFields()).status,
                  Protocols::InteractionModel::Status::Success);
        const auto state = world().client->wait_type(MatterType::SwitchState, 1000);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->value(), 2);
    }, mattertest::options()));
}

TEST(MatterDevice, AFactoryResetDropsTheFabricsLiveAndStored) {
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        const FabricIndex fabric = commission(driver);
        world().client->reset();
        const auto count = world().client->wait_type(MatterType::FabricCountUpdate, 1000);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(count->value(), 0);
        driver.CloseSession();
        EXPECT_NE(driver.EstablishCase(fabric), CHIP_NO_ERROR);
        vexo_delay_tick(3000);
    }, mattertest::options()));
    EXPECT_SIM_OK(simtest::run([] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        EXPECT_NE(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
    }, mattertest::options()));
}

}  // namespace
