// The network layer's interfaces: each runs the system's hook for its kind and keeps
// whether it is initialised. An interface counts as initialised only while the driver
// run that it was initialised in lasts: a shutdown of the driver ends it too.
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "sdk/driver.h"
#include "sdk/net_hooks.h"
#include "sdk/station.h"
#include "sl_net.h"

// The hooks are the system's; a program without them links, and its interfaces answer
// "not supported".
extern "C" {
// These are declarations only; when the program defines no hook, each weak symbol resolves to a
// null address, which the interface calls below check for before calling.
__attribute__((weak)) sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration,
                                                          void* context, sl_net_event_handler_t event_handler);
__attribute__((weak)) sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
__attribute__((weak)) sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration,
                                                      void* context, sl_net_event_handler_t event_handler);
__attribute__((weak)) sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
__attribute__((weak)) sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
__attribute__((weak)) sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
__attribute__((weak)) sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
__attribute__((weak)) sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);
}

namespace sim::sdk {
namespace {

using InitHook = sl_status_t (*)(sl_net_interface_t, const void*, void*, sl_net_event_handler_t);
using DeinitHook = sl_status_t (*)(sl_net_interface_t);

// The flag alone is not enough: it stays true across a driver shutdown, so the generation decides
// whether it still counts.
struct Interface {
    bool initialised = false;
    uint32_t generation = 0;  // the driver run it was initialised in
};

// The process-wide state of the layer. Profiles are kept only for the client interface and
// credentials only by identifier, both in maps so that setting an existing identifier replaces its
// entry.
struct Net {
    Interface client;
    Interface ap;
    std::optional<StationHooks> station_hooks;
    std::map<uint32_t, sl_net_wifi_client_profile_t> client_profiles;
    std::map<uint32_t, std::string> credentials;
};

// The object is created on first use and never destroyed, so it stays usable during static
// destruction.
Net& net() {
    static Net* instance = new Net();
    return *instance;
}

// Only the exact codes 8 and 16 are accepted; any other value, including both bits set together,
// yields null, which callers turn into SL_STATUS_NOT_SUPPORTED.
Interface* interface_of(sl_net_interface_t interface) {
    if (interface == SL_NET_WIFI_CLIENT_INTERFACE) return &net().client;
    if (interface == SL_NET_WIFI_AP_INTERFACE) return &net().ap;
    return nullptr;
}

// Example: an interface initialised in driver generation 3 keeps its flag true after the driver is
// shut down and booted again as generation 4, yet this returns false, so sl_net_init may run it
// again.
bool initialised(const Interface& state) {
    return state.initialised && driver_up() && state.generation == driver_generation();
}

// For the client interface, installed station hooks take precedence over the weak system hook;
// their init may still be null. Every other value gets the AP hook, since callers have already
// filtered through interface_of.
InitHook init_hook(sl_net_interface_t interface) {
    if (interface == SL_NET_WIFI_CLIENT_INTERFACE) {
        return net().station_hooks ? net().station_hooks->init : sl_net_wifi_client_init;
    }
    return sl_net_wifi_ap_init;
}

DeinitHook deinit_hook(sl_net_interface_t interface) {
    if (interface == SL_NET_WIFI_CLIENT_INTERFACE) {
        return net().station_hooks ? net().station_hooks->deinit : sl_net_wifi_client_deinit;
    }
    return sl_net_wifi_ap_deinit;
}

}  // namespace

// The pointer refers to the element inside the map. Setting the same identifier again reuses that
// element, so the pointer stays valid but sees the new contents.
const std::string* credential(uint32_t id) {
    auto found = net().credentials.find(id);
    return found == net().credentials.end() ? nullptr : &found->second;
}

// The hooks are copied, so the caller's struct need not outlive the call; null removes them and
// restores the weak system hooks.
void set_station_hooks(const StationHooks* hooks) {
    if (hooks != nullptr) {
        net().station_hooks = *hooks;
    } else {
        net().station_hooks.reset();
    }
}

}  // namespace sim::sdk

extern "C" {

// The interface is marked initialised, with the current generation, only after its hook returns
// OK; a failing hook leaves the state as it was, so the call can be retried.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    sim::sdk::Interface* state = sim::sdk::interface_of(interface);
    if (state == nullptr) return SL_STATUS_NOT_SUPPORTED;
    if (sim::sdk::initialised(*state)) return SL_STATUS_ALREADY_INITIALIZED;
    sim::sdk::InitHook hook = sim::sdk::init_hook(interface);
    if (hook == nullptr) return SL_STATUS_NOT_SUPPORTED;
    sl_status_t status = hook(interface, configuration, context, event_handler);
    if (status != SL_STATUS_OK) return status;
    state->initialised = true;
    state->generation = sim::sdk::driver_generation();
    return SL_STATUS_OK;
}

// The flag is cleared only when the hook succeeds; after a failure the interface still counts as
// initialised.
sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    sim::sdk::Interface* state = sim::sdk::interface_of(interface);
    if (state == nullptr) return SL_STATUS_NOT_SUPPORTED;
    if (!sim::sdk::initialised(*state)) return SL_STATUS_NOT_INITIALIZED;
    sim::sdk::DeinitHook hook = sim::sdk::deinit_hook(interface);
    if (hook == nullptr) return SL_STATUS_NOT_SUPPORTED;
    sl_status_t status = hook(interface);
    if (status == SL_STATUS_OK) state->initialised = false;
    return status;
}

using UpHook = sl_status_t (*)(sl_net_interface_t, sl_net_profile_id_t);
using DownHook = sl_status_t (*)(sl_net_interface_t);

// Unlike init and deinit, this does not require an initialised interface and always uses the weak
// system hooks, never the station hooks.
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sim::sdk::Interface* state = sim::sdk::interface_of(interface);
    if (state == nullptr) return SL_STATUS_NOT_SUPPORTED;
    const UpHook hook = interface == SL_NET_WIFI_CLIENT_INTERFACE ? sl_net_wifi_client_up : sl_net_wifi_ap_up;
    if (hook == nullptr) return SL_STATUS_NOT_SUPPORTED;
    return hook(interface, profile_id);
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    sim::sdk::Interface* state = sim::sdk::interface_of(interface);
    if (state == nullptr) return SL_STATUS_NOT_SUPPORTED;
    const DownHook hook = interface == SL_NET_WIFI_CLIENT_INTERFACE ? sl_net_wifi_client_down : sl_net_wifi_ap_down;
    if (hook == nullptr) return SL_STATUS_NOT_SUPPORTED;
    return hook(interface);
}

// The whole profile is copied by value, replacing any profile already stored under `id`.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id, const sl_net_profile_t* profile) {
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    sim::sdk::net().client_profiles[id] = *profile;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id, sl_net_profile_t* profile) {
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_NET_WIFI_CLIENT_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    auto found = sim::sdk::net().client_profiles.find(id);
    if (found == sim::sdk::net().client_profiles.end()) return SL_STATUS_NOT_FOUND;
    *profile = found->second;
    return SL_STATUS_OK;
}

// A null credential is allowed only with length 0, which stores an empty key. The type is checked
// before the length, so an unsupported type with an oversized length reports
// SL_STATUS_NOT_SUPPORTED.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length) {
    if (credential == nullptr && credential_length != 0) return SL_STATUS_NULL_POINTER;
    if (type != SL_NET_WIFI_PSK) return SL_STATUS_NOT_SUPPORTED;
    if (credential_length > 64) return SL_STATUS_INVALID_PARAMETER;
    std::string& stored = sim::sdk::net().credentials[id];
    // The previous key's bytes are overwritten with zeros in place before the new value is
    // assigned.
    std::fill(stored.begin(), stored.end(), '\0');
    stored.assign(static_cast<const char*>(credential), credential_length);
    return SL_STATUS_OK;
}

}  // extern "C"
