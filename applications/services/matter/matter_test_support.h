// The Matter service's tests' world: the link with the main processor's stand-in speaking
// channel 8 (and reacting to the switch state on the light's channel 3, as the main
// processor does), the status light service, the network processor with the factory's
// Matter records in its key storage, the stand-in's platform under the stack, and the
// Matter service, all in simulated time.
#pragma once

#include <string>
#include <vector>

#include "mainproc/light_input.h"
#include "mainproc/main_processor.h"
#include "mainproc/matter_client.h"
#include "matter/matter_i.h"
#include "matter_testing/core_platform.h"
#include "matter_testing/factory_records.h"
#include "soc/status_light.h"
#include "test/sim_test.h"

namespace mattertest {

// The factory's setup data.
constexpr uint16_t kDiscriminator = matter_testing::kFactoryDiscriminator;
constexpr uint32_t kPasscode = matter_testing::kFactoryPasscode;
constexpr uint16_t kVendorId = matter_testing::kFactoryVendorId;
constexpr uint16_t kProductId = matter_testing::kFactoryProductId;

simtest::Options options();

struct World {
    sim::mainproc::MainProcessor* peer = nullptr;
    sim::mainproc::MatterClient* client = nullptr;
    sim::mainproc::LightInputPeer* light = nullptr;
    matter_testing::CorePlatform* platform = nullptr;  // the stand-in's, when it runs
    std::vector<sim::light::Rgb> light_changes;
};

// The Matter records of the factory in the key storage (the network processor booted).
void provision();
// Under the stack: the stand-in's small platform (the stores in memory), or the
// device's own (its stores in the flash object store, kept across restarts of the
// device on the test's flash image).
enum class Platform { kStandIn, kDevice };

// Boots everything; the main processor announces channel 8 when `announce` is set.
World& start(bool announce = true, Platform platform = Platform::kStandIn);
World& world();

// The main processor's Initialization (hardware version 2 "rev B" and the certification
// declaration, the factory's unless another is given), then waits for BackendReady.
void initialize_and_wait(const std::vector<uint8_t>& cd = matter_testing::FactoryDeclaration());
std::vector<uint8_t> declaration(size_t size);

bool log_has(const std::string& line);
size_t log_count(const std::string& line);
bool wait_log(const std::string& line, uint32_t timeout_ms);

}  // namespace mattertest
