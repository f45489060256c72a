// The service on the device's own platform, whose stores live in the flash object store:
// a commissioning survives a reboot from the flash image, the boot count grows by one at
// each start, and the factory reset asked for on channel 8 drops the fabrics, live and
// stored, and clears the boot count; so do a fabric's group key sets and groups.
#include "core/kernel.h"
#include "matter/app/clusters.h"
#include "matter/matter_test_support.h"
#include "matter_testing/bytes.h"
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

// The key set ids the fabric's KeySetReadAllIndices lists and the groups of the light,
// as their responses' TLV in hexadecimal.
std::string key_sets(EdgeDriver& driver) {
    using namespace app::Clusters::GroupKeyManagement;
    return matter_testing::to_hex(
        driver.InvokeRaw(0, Id, Commands::KeySetReadAllIndices::Id, matter_testing::from_hex("15 18")).response);
}
std::string groups(EdgeDriver& driver) {
    using namespace app::Clusters::Groups;
    return matter_testing::to_hex(
        driver.InvokeRaw(1, Id, Commands::GetGroupMembership::Id, matter_testing::from_hex("15 3600 18 18")).response);
}

TEST(MatterDevice, KeySetsAndGroupsSurviveARebootAndGoWithTheFactoryReset) {
    using matter_testing::from_hex;
    using matter_testing::to_hex;
    // [0] and [0, 0x0102]; no group (capacity 4) and group 5 (capacity 3).
    const std::string ipk_only = to_hex(from_hex("15 3600 0400 18 18"));
    const std::string with_set = to_hex(from_hex("15 3600 0400 05020118 18"));
    const std::string no_group = to_hex(from_hex("15 240004 3601 18 18"));
    const std::string group_5 = to_hex(from_hex("15 240003 3601 0405 18 18"));
    EXPECT_SIM_OK(simtest::run([&] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        ASSERT_EQ(commission(driver), kFirstFabric);
        ASSERT_EQ(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
        const std::vector<uint8_t> set = from_hex("15 3500 2500 0201 2401 00 3002 10 000102030405060708090a0b0c0d0e0f"
                                                  " 2403 01 3404 3405 3406 3407 18 18");
        EXPECT_EQ(driver.InvokeRaw(0, app::Clusters::GroupKeyManagement::Id,
                                   app::Clusters::GroupKeyManagement::Commands::KeySetWrite::Id, set)
                      .status,
                  Protocols::InteractionModel::Status::Success);
        EXPECT_TRUE(driver.InvokeRaw(1, app::Clusters::Groups::Id, app::Clusters::Groups::Commands::AddGroup::Id,
                                     from_hex("15 240005 2c0100 18"))
                        .has_response);
        EXPECT_EQ(key_sets(driver), with_set);
        EXPECT_EQ(groups(driver), group_5);
    }, mattertest::options()));
    EXPECT_SIM_OK(simtest::run([&] {
        EXPECT_EQ(fabrics_at_start(), 1);
        EdgeDriver driver;
        ASSERT_EQ(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
        EXPECT_EQ(key_sets(driver), with_set);
        EXPECT_EQ(groups(driver), group_5);
        world().client->reset();
        const auto count = world().client->wait_type(MatterType::FabricCountUpdate, 1000);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(count->value(), 0);
        driver.CloseSession();
        vexo_delay_tick(3000);
    }, mattertest::options()));
    // A fabric of the same index afterwards inherits nothing.
    EXPECT_SIM_OK(simtest::run([&] {
        EXPECT_EQ(fabrics_at_start(), 0);
        EdgeDriver driver;
        ASSERT_EQ(commission(driver), kFirstFabric);
        ASSERT_EQ(driver.EstablishCase(kFirstFabric), CHIP_NO_ERROR);
        EXPECT_EQ(key_sets(driver), ipk_only);
        EXPECT_EQ(groups(driver), no_group);
    }, mattertest::options()));
}

}  // namespace
