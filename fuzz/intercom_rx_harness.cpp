#include "intercom_rx_harness.h"

#include <cstring>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "core/vexo_state.h"
#include "intercom/intercom_i.h"
#include "remote_shell_board.h"

namespace fuzz {
namespace {

// What a receive callback may rely on: a pointer into the receive buffer and a size
// within the payload. Every byte is read, so an overread shows.
struct Sink {
    Intercom* intercom = nullptr;
    uint32_t frames = 0;
    uint32_t sum = 0;
};

Sink sink;

// Long enough for the remote shell to end a connection on a dead link.
constexpr uint32_t kLinkEndSettleMs = 1000;

void on_frame(const void* data, size_t data_size, void* context) {
    Sink* s = static_cast<Sink*>(context);
    vexo_check(data == s->intercom->rx_frame.data);
    vexo_check(data_size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < data_size; ++i) s->sum += bytes[i];
    ++s->frames;
}

// The receive side of a link that is up, with the remote shell service behind channel 4
// and checking receive callbacks on the other channels that have them in this system
// (not Input, SlInfo, Debug); the heap as the board left it.
size_t board_up() {
    Intercom* intercom = remote_shell::board_up();
    sink.intercom = intercom;
    for (uint8_t id = IntercomChannelIdWifiControl; id <= IntercomChannelIdMatter; ++id) {
        if (id != IntercomChannelIdCli) intercom_channel_set_callback(&intercom->channels[id], on_frame, &sink);
    }
    return memmgr_get_free_heap();
}

// Every call starts from a link that is up on which the main processor has announced
// only channel 4.
void link_up(Intercom* intercom) {
    intercom_set_status(intercom, IntercomStatusOk);
    for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
        if (id != IntercomChannelIdCli) vexo_event_flag_clear(intercom->channels[id].flags, IntercomChannelFlagReady);
    }
    intercom_channel_mark_as_ready(&intercom->channels[IntercomChannelIdCli]);
}

}  // namespace

void intercom_rx_feed(const uint8_t* data, size_t size) {
    remote_shell::set_feeder();
    static const size_t heap_free = board_up();
    auto check_heap = [] { vexo_check(memmgr_get_free_heap() == heap_free, "the link's receive path leaked"); };
    Intercom* intercom = sink.intercom;
    link_up(intercom);
    const uint32_t frames_before = remote_shell::frames_sent();
    bool reached_the_shell = false;
    for (size_t at = 0; at + sizeof(IntercomFrame) <= size; at += sizeof(IntercomFrame)) {
        memcpy(&intercom->rx_frame, data + at, sizeof(IntercomFrame));
        if (!intercom_rx_process_frame(intercom)) {
            vexo_check(intercom_get_status(intercom) == IntercomStatusErrorFraming);
            break;
        }
        vexo_check(intercom_get_status(intercom) == IntercomStatusOk);
        reached_the_shell = reached_the_shell || intercom->rx_frame.channel_id == IntercomChannelIdCli;
    }
    // Only an input that reached the remote shell (or made the chip send) can have left it
    // anything to end.
    if (!reached_the_shell && remote_shell::frames_sent() == frames_before) return check_heap();
    if (intercom_get_status(intercom) != IntercomStatusOk) {
        // The link's end ends the connection. Its sends fail: the first at once, taking
        // the transmit slot for good as on a dead link, the next after its limit.
        vexo_delay_ms(kLinkEndSettleMs);
        if (vexo_semaphore_get_count(intercom->tx_semaphore) == 0) {
            vexo_check(vexo_semaphore_release(intercom->tx_semaphore) == VexoStatusOk);
        }
    }
    // The remote shell answers on a link that is up again.
    link_up(intercom);
    remote_shell::expect_a_working_shell();
    check_heap();
}

}  // namespace fuzz
