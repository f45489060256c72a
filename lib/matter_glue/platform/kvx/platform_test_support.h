// What the tests of the platform runtime, the stores and the managers share: the
// services the platform opens (records "wifi" and "network", the object store), the
// Matter thread "MatterSrv" started as the Matter service starts it, and work run on it.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "kvx/configuration_manager_impl.h"
#include "kvx/connectivity_manager_impl.h"
#include "kvx/key_value_store_manager_impl.h"
#include "kvx/platform_manager_impl.h"
#include "kvx/silabs_config.h"
#include "kvx/system_layer_impl.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/printers.h"
#include "matter_testing/stack_thread.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"
#include "wifi/wifi.h"

namespace platform_test {

using namespace chip;
using namespace chip::DeviceLayer;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

struct Services {
    VexoPubSub* wifi = nullptr;
    Nvm* nvm = nullptr;
};

// The services the platform waits for: record "wifi" (its pubsub), the object store
// (record "nvm") and record "network".
inline Services& start_services() {
    static Services services;
    vexo_hal_random_init();
    services.wifi = vexo_pubsub_alloc();
    vexo_record_create(RECORD_WIFI, services.wifi);
    nvm_on_system_start();
    services.nvm = static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
    vexo_record_create(RECORD_NETWORK, nullptr);
    return services;
}

// Starts "MatterSrv" (8192 bytes), which initialises the stack and, when that works,
// runs the event loop for good; returns the initialisation's result.
inline CHIP_ERROR start_matter() {
    static CHIP_ERROR result;
    static VexoSemaphore* ready;
    ready = vexo_semaphore_alloc(1, 0);
    VexoThread* thread = vexo_thread_alloc_ex(
        "MatterSrv", 8192,
        [](void*) -> int32_t {
            result = PlatformMgr().InitChipStack();
            vexo_check(vexo_semaphore_release(ready) == VexoStatusOk);
            if (result == CHIP_NO_ERROR) PlatformMgr().RunEventLoop();
            vexo_thread_suspend(vexo_thread_get_current_id());
            return 0;
        },
        nullptr);
    vexo_thread_start(thread);
    vexo_check(vexo_semaphore_acquire(ready, VexoWaitForever) == VexoStatusOk);
    vexo_semaphore_free(ready);
    return result;
}

// The services and a Matter stack that must start.
inline Services& boot() {
    Services& services = start_services();
    const CHIP_ERROR err = start_matter();
    vexo_check(err == CHIP_NO_ERROR);
    return services;
}

// Runs `body` on the Matter thread under the stack lock and waits for it.
inline void on_stack(const std::function<void()>& body) { matter_testing::RunOnStackThread(body); }

// Publishes a Wi-Fi state on record "wifi", as the Wi-Fi service does.
inline void publish_wifi(Services& services, WifiBackendState state) {
    static uint8_t published;
    published = state;
    vexo_pubsub_publish(services.wifi, &published);
}

// Runs `body` in a fresh device (on the test's flash image) with the log collected.
inline simtest::Outcome run_device(const std::function<void()>& body, simtest::Options options = {}) {
    static std::function<void()> saved;
    saved = body;
    return simtest::run(
        [] {
            vexo_log_set_level(VexoLogLevelDebug);
            simtest::collect_log();
            saved();
        },
        options);
}

// The collected log without its colours.
inline std::string plain_log() {
    const std::string& log = simtest::collected_log();
    std::string plain;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\x1b' && i + 1 < log.size() && log[i + 1] == '[') {
            i += 2;
            while (i < log.size() && log[i] != 'm') ++i;
            continue;
        }
        plain += log[i];
    }
    return plain;
}

// How often the collected log holds `text`.
inline size_t log_count(const std::string& text) {
    const std::string log = plain_log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}

// Reads a 32-bit configuration value (0 when absent).
inline uint32_t config_u32(uint32_t key) {
    uint32_t value = 0;
    if (SilabsConfig::ReadConfigValue(key, value) != CHIP_NO_ERROR) return 0;
    return value;
}

}  // namespace platform_test
