/*
 * Brings up the device's side of Wi-Fi on the simulated board. It initialises serial control, then
 * creates, attaches and connects the main processor peer and wraps it in a Wi-Fi client. Only
 * after that does it start the link service, a one-shot thread that runs the network start-up
 * hook, and the Wi-Fi service, in that order.
 */
#include "wifi/wifi_sim_device.h"

#include "core/thread.h"
#include "intercom/intercom.h"
#include "network/network.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_serial_control.h"
#include "wifi/wifi.h"

namespace wifisim {

namespace {

// Allocates a service thread with no context argument, tags it with the app id before starting it,
// and leaves it running; the handle is not kept.
void start_service(const char* name, uint32_t stack, VexoThreadCallback entry, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, entry, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

}  // namespace

Device start_device() {
    Device device;
    vexo_hal_serial_control_init();
    device.peer = new sim::mainproc::MainProcessor(version_get_githash(nullptr));
    device.peer->attach();
    device.peer->connect();
    device.client = new sim::mainproc::WifiClient(*device.peer);
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    // A plain thread rather than a service, so it gets no app id; it runs the start-up hook once
    // and returns 0.
    VexoThread* hook = vexo_thread_alloc_ex("Hook thread", 512, [](void*) -> int32_t {
        network_on_system_start();
        return 0;
    }, nullptr);
    vexo_thread_start(hook);
    start_service("WifiSrv", 4096, wifi_srv, "wifi");
    return device;
}

}  // namespace wifisim
