#include "link_stand_in.h"

#include "core/check.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/vexo_state.h"

namespace fuzz {
namespace {

constexpr uint32_t kStack = 2048;

ChipSent chip_sent = nullptr;

void link_event(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if ((events & IntercomCustomEventDataAvailable) == 0) return;
    chip_sent(intercom->tx_frame);
    // The frame has left the line.
    vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
}

int32_t link_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    intercom->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(intercom->event_loop, link_event, intercom);
    vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
    vexo_record_create(RECORD_INTERCOM, intercom);
    for (;;) vexo_event_loop_run(intercom->event_loop);
}

}  // namespace

Intercom* link_stand_in_start(std::initializer_list<IntercomChannelId> announced, ChipSent sent) {
    chip_sent = sent;
    Intercom* intercom = new Intercom();
    intercom->state = vexo_state_alloc(sizeof(IntercomStatus));
    intercom->tx_semaphore = vexo_semaphore_alloc(1, 0);
    intercom_init_channels(intercom);
    intercom_set_status(intercom, IntercomStatusOk);
    for (IntercomChannelId channel : announced) intercom_channel_mark_as_ready(&intercom->channels[channel]);
    VexoThread* thread = vexo_thread_alloc_service("IntercomStandIn", kStack, link_thread, intercom);
    vexo_thread_set_appid(thread, "intercom");
    vexo_thread_start(thread);
    vexo_record_open(RECORD_INTERCOM);
    return intercom;
}

}  // namespace fuzz
