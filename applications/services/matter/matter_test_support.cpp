#include "matter/matter_test_support.h"

#include <tinycrypt/ecc.h>

#include <cstring>

#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "wifi/wifi.h"
#include "core/log.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/diagnostics.h"
#include "matter_testing/factory_records.h"
#include "sl_wifi.h"
#include "status_lights/status_lights.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace mattertest {

namespace {

// Set by each start. world() dereferences it, so world() must not be called before start.
World* the_world = nullptr;

// The app id is set before the thread starts, so the service runs with it from its first
// instruction.
void start_service(const char* name, uint32_t stack, VexoThreadCallback entry, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, entry, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// Feeds tinycrypt's curve code from the stack's DRBG. It returns the requested size on success and
// 0 on failure.
int tinycrypt_random(uint8_t* dest, unsigned size) {
    return chip::Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// Splits the collected log at each CRLF; a final piece without a terminator still counts as a
// line. For example, "a\r\nb" gives two lines, and an empty log gives none.
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& all = simtest::collected_log();
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        lines.push_back(simtest::log_line_text(all.substr(at, end - at)));
        at = end + 2;
    }
    return lines;
}

}  // namespace

// Clocks and early DMA are set up before the scheduler runs. The simulated time limit is
// 36,000,000 ms, which is ten hours.
simtest::Options options() {
    simtest::Options o;
    o.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    o.sim_time_limit_ms = 36'000'000;
    return o;
}

World& world() { return *the_world; }

void provision() { matter_testing::WriteFactoryRecords(); }

// Debug level is set first, so the "[D]" lines the tests look for are printed and collected. The
// network processor is booted before the factory records are written into its key storage.
World& start(bool announce, Platform platform) {
    the_world = new World;
    World& w = *the_world;
    vexo_log_set_level(VexoLogLevelDebug);
    simtest::collect_log();
    const sl_wifi_device_configuration_t configuration{};
    EXPECT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
    provision();
    vexo_hal_random_init();
    if (platform == Platform::kStandIn) {
        w.platform = &matter_testing::CorePlatform::Install();
        uECC_set_rng(tinycrypt_random);
        static chip::DeviceLayer::DiagnosticDataProvider diagnostics;
        chip::DeviceLayer::SetDiagnosticDataProvider(&diagnostics);
    } else {
        // What the device's platform waits for: record "wifi" (no Wi-Fi service here: the
        // network processor is booted above), the object store and record "network".
        vexo_record_create(RECORD_WIFI, vexo_pubsub_alloc());
        nvm_on_system_start();
        (void)vexo_record_open(RECORD_NVM);
        vexo_record_create(RECORD_NETWORK, nullptr);
    }
    vexo_hal_pwm_init();
    // Every colour the simulated light shows is appended to the World in order.
    sim::light::watch([](sim::light::Rgb rgb) { the_world->light_changes.push_back(rgb); });
    w.peer = new sim::mainproc::MainProcessor(version_get_githash(nullptr));
    w.peer->attach();
    w.peer->connect();
    w.client = new sim::mainproc::MatterClient(*w.peer);
    w.light = new sim::mainproc::LightInputPeer(*w.peer);
    // The main processor shows the switch state on the light: white when on.
    w.client->on_message = [](const sim::mainproc::MatterMessage& message) {
        if (message.type != static_cast<uint8_t>(sim::mainproc::MatterType::SwitchState)) return;
        // Switch state 2 selects preset 1 and any other value selects preset 0.
        the_world->light->run_preset(message.value() == 2 ? 1 : 0, 0xFFFFFFFF);
    };
    vexo_hal_serial_control_init();
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    start_service("StatusLightsSrv", 1024, status_lights_srv, "status_lights");
    start_service("MatterSrv", 8192, matter_srv, "matter");
    // Waits up to 3000 for the link to sync before the main processor announces its channel.
    EXPECT_TRUE(w.peer->wait_synced(3000));
    if (announce) w.client->announce();
    return w;
}

// Byte i is 0xC0 + i wrapped to 8 bits, so index 64 becomes 0x00. Declarations of different sizes
// therefore share a prefix but differ in length.
std::vector<uint8_t> declaration(size_t size) {
    std::vector<uint8_t> cd(size);
    for (size_t i = 0; i < size; ++i) cd[i] = static_cast<uint8_t>(0xC0 + i);
    return cd;
}

void initialize_and_wait(const std::vector<uint8_t>& cd) {
    World& w = world();
    w.client->initialize(2, "rev B", cd);
    EXPECT_TRUE(w.client->wait_type(sim::mainproc::MatterType::BackendReady, 3000).has_value());
}

bool log_has(const std::string& line) { return log_count(line) > 0; }

// Only whole lines that match exactly are counted; a prefix does not match.
size_t log_count(const std::string& line) {
    size_t count = 0;
    for (const std::string& l : log_lines()) {
        if (l == line) ++count;
    }
    return count;
}

// Checks up to timeout_ms + 1 times, one tick apart. Each check re-splits the whole log.
bool wait_log(const std::string& line, uint32_t timeout_ms) {
    for (uint32_t i = 0; i <= timeout_ms; ++i) {
        if (log_has(line)) return true;
        vexo_delay_tick(1);
    }
    return false;
}

}  // namespace mattertest
