// The Wi-Fi event callbacks: the owner's for each group, and a test shell's in its place
// while the shell holds the group.
#include "wifi_callbacks/wifi_callbacks.h"

#include "core/check.h"
#include "core/kernel.h"

namespace {

struct Callback {
    sl_wifi_callback_function_t function;
    void* arg;
};

// The owner's callbacks (none until it registers them), and the groups a test shell holds.
Callback owner_callbacks[SL_WIFI_EVENT_GROUP_COUNT] = {};
bool taken_over[SL_WIFI_EVENT_GROUP_COUNT] = {};

sl_status_t install(sl_wifi_event_group_t group, const Callback& callback) {
    return sli_wifi_set_callback(group, callback.function, nullptr, callback.arg);
}

void check_group(sl_wifi_event_group_t group) {
    vexo_check(group < SL_WIFI_EVENT_GROUP_COUNT);
}

}  // namespace

extern "C" {

// Each change and its registration are one step: an owner that registers meanwhile never
// undoes a take-over, nor a take-over the owner's registration.
sl_status_t wifi_callbacks_register(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg) {
    check_group(group);
    sl_status_t status = SL_STATUS_OK;
    VEXO_CRITICAL_ENTER();
    owner_callbacks[group] = Callback{function, arg};
    if (!taken_over[group]) status = install(group, owner_callbacks[group]);
    VEXO_CRITICAL_EXIT();
    return status;
}

sl_status_t wifi_callbacks_take_over(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* arg) {
    check_group(group);
    VEXO_CRITICAL_ENTER();
    const sl_status_t status = install(group, Callback{function, arg});
    if (status == SL_STATUS_OK) taken_over[group] = true;
    VEXO_CRITICAL_EXIT();
    return status;
}

sl_status_t wifi_callbacks_give_back(sl_wifi_event_group_t group) {
    check_group(group);
    VEXO_CRITICAL_ENTER();
    taken_over[group] = false;
    const sl_status_t status = install(group, owner_callbacks[group]);
    VEXO_CRITICAL_EXIT();
    return status;
}

}  // extern "C"
