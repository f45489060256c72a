// Sending to the main processor: the responses of channel 1 and the frames of channel 2.
//
// A link error ends the link for good, and a send that waited for it without limit would
// wait for ever: the service thread would answer nothing more, and the SDK's threads,
// which hand it events and frames, would stall behind it. So a send waits only while the
// link is up, in bounded steps, and once the link is down whatever would go to the main
// processor is dropped; the caller counts it, and the failure is logged once.
#include "core/kernel.h"
#include "core/log.h"
#include "core/vexo_state.h"
#include "wifi/wifi_i.h"

extern "C" {

void wifi_count(uint32_t* counter) {
    VEXO_CRITICAL_ENTER();
    ++*counter;
    VEXO_CRITICAL_EXIT();
}

bool wifi_link_is_up(Wifi* wifi) {
    IntercomStatus status = IntercomStatusUnknown;
    vexo_state_get(intercom_get_state(wifi->intercom), &status);
    return status == IntercomStatusOk;
}

bool wifi_link_send(Wifi* wifi, IntercomChannel* channel, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < size) {
        if (!wifi_link_is_up(wifi)) {
            VEXO_CRITICAL_ENTER();
            const bool first = !wifi->link_down_logged;
            wifi->link_down_logged = true;
            VEXO_CRITICAL_EXIT();
            if (first) {
                vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG,
                                      "Link to the main processor is down: dropping what Wifi sends it from now on");
            }
            return false;
        }
        sent += intercom_tx(channel, bytes + sent, size - sent, WIFI_LINK_SEND_STEP_MS);
    }
    return true;
}

}  // extern "C"
