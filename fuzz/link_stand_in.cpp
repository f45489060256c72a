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
// Counted by link_event; settle compares it with its value at the call to tell whether any frame
// came since.
uint32_t frames = 0;
uint32_t last_frame_tick = 0;
// Given at each frame; the harness's thread waits on it.
VexoSemaphore* frame_sent = nullptr;

void link_event(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if ((events & IntercomCustomEventDataAvailable) == 0) return;
    chip_sent(intercom->tx_frame);
    ++frames;
    last_frame_tick = vexo_get_tick();
    // The frame has left the line.
    vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
    // Already given when nobody waited since the last frame.
    (void)vexo_semaphore_release(frame_sent);
}

int32_t link_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    intercom->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(intercom->event_loop, link_event, intercom);
    // The transmit semaphore was made empty; giving it here lets the chip queue its first frame.
    vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
    vexo_record_create(RECORD_INTERCOM, intercom);
    for (;;) vexo_event_loop_run(intercom->event_loop);
}

}  // namespace

Intercom* link_stand_in_start(std::initializer_list<IntercomChannelId> announced, ChipSent sent) {
    chip_sent = sent;
    frame_sent = vexo_semaphore_alloc(1, 0);
    Intercom* intercom = new Intercom();
    intercom->state = vexo_state_alloc(sizeof(IntercomStatus));
    intercom->tx_semaphore = vexo_semaphore_alloc(1, 0);
    intercom_init_channels(intercom);
    intercom_set_status(intercom, IntercomStatusOk);
    for (IntercomChannelId channel : announced) intercom_channel_mark_as_ready(&intercom->channels[channel]);
    VexoThread* thread = vexo_thread_alloc_service("IntercomStandIn", kStack, link_thread, intercom);
    vexo_thread_set_appid(thread, "intercom");
    vexo_thread_start(thread);
    // This open is what makes the call return only once the thread has created the record.
    vexo_record_open(RECORD_INTERCOM);
    return intercom;
}

void link_stand_in_settle(uint32_t quiet_ms, uint32_t limit_ms, const char* failure) {
    const uint32_t quiet = vexo_ms_to_ticks(quiet_ms);
    const uint32_t limit = vexo_ms_to_ticks(limit_ms);
    const uint32_t start = vexo_get_tick();
    const uint32_t frames_before = frames;
    for (;;) {
        const uint32_t now = vexo_get_tick();
        // Quiet is counted from the call when no frame came since, otherwise from the last frame.
        // With quiet 10 ticks, a last frame at tick 104 and now 107, since is 3 and the thread
        // sleeps 7 ticks.
        const uint32_t since = now - (frames == frames_before ? start : last_frame_tick);
        if (since >= quiet) return;
        vexo_check(now - start < limit, failure);
        vexo_delay_tick(quiet - since);
    }
}

void link_stand_in_wait_frame(uint32_t ticks) { (void)vexo_semaphore_acquire(frame_sent, ticks); }

}  // namespace fuzz
