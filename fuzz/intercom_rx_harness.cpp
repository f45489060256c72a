#include "intercom_rx_harness.h"

#include <cstring>

#include "core/check.h"
#include "core/event_flag.h"
#include "core/vexo_state.h"
#include "intercom/intercom_i.h"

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

void on_frame(const void* data, size_t data_size, void* context) {
    Sink* s = static_cast<Sink*>(context);
    vexo_check(data == s->intercom->rx_frame.data);
    vexo_check(data_size <= INTERCOM_FRAME_DATA_SIZE_MAX);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < data_size; ++i) s->sum += bytes[i];
    ++s->frames;
}

// The receive side of a link that is up: its status and its channels, with receive
// callbacks on the channels that have them in this system (not Input, SlInfo, Debug).
Intercom* link_up() {
    static Intercom* intercom = nullptr;
    if (!intercom) {
        intercom = new Intercom();
        intercom->state = vexo_state_alloc(sizeof(IntercomStatus));
        intercom_init_channels(intercom);
        sink.intercom = intercom;
        for (uint8_t id = IntercomChannelIdWifiControl; id <= IntercomChannelIdMatter; ++id) {
            intercom_channel_set_callback(&intercom->channels[id], on_frame, &sink);
        }
    }
    intercom_set_status(intercom, IntercomStatusOk);
    for (IntercomChannel& channel : intercom->channels) vexo_event_flag_clear(channel.flags, IntercomChannelFlagReady);
    return intercom;
}

}  // namespace

void intercom_rx_feed(const uint8_t* data, size_t size) {
    Intercom* intercom = link_up();
    for (size_t at = 0; at + sizeof(IntercomFrame) <= size; at += sizeof(IntercomFrame)) {
        memcpy(&intercom->rx_frame, data + at, sizeof(IntercomFrame));
        if (!intercom_rx_process_frame(intercom)) {
            vexo_check(intercom_get_status(intercom) == IntercomStatusErrorFraming);
            return;
        }
        vexo_check(intercom_get_status(intercom) == IntercomStatusOk);
    }
}

}  // namespace fuzz
