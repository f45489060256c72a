// The chip information report on link channel 9.
#include "sl_info/sl_info.h"

#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "intercom/intercom.h"
#include "vexo_hal/vexo_hal_info.h"

namespace {

constexpr const char* kTag = "SlInfo";

// At most the field's size less one, always terminated.
void copy_text(char (&field)[SL_INFO_TEXT_FIELD_SIZE], const char* text) {
    // strncpy copies at most 128 characters. Text of 128 characters or more is left without a
    // zero, which the next line adds. For example, a 200-character key becomes its first 128
    // characters followed by '\0'.
    strncpy(field, text, sizeof field - 1);
    field[sizeof field - 1] = '\0';
}

}  // namespace

extern "C" {

void sl_info_property_callback(const char* key, const char* value, bool last, void* context) {
    vexo_check(context != nullptr);
    vexo_check(key != nullptr);
    vexo_check(value != nullptr);
    // On the heap: the hook's stack is small.
    SlInfoIntercomFrame* frame = vexo_alloc<SlInfoIntercomFrame>();
    copy_text(frame->key, key);
    copy_text(frame->value, value);
    frame->is_last = last ? 1 : 0;
    // The channel comes from the context and the call waits as long as needed. Anything other than
    // a full 259-byte send halts.
    const size_t sent = intercom_tx(static_cast<IntercomChannel*>(context), frame, sizeof *frame, VexoWaitForever);
    vexo_check(sent == sizeof *frame, "Failed to send data");
    free(frame);
}

void sl_info_send_data(IntercomChannel* info_channel) {
    vexo_check(info_channel != nullptr);
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Sending info ...");
    // Each property comes back through sl_info_property_callback with the channel as context. '_'
    // is passed through unchanged.
    vexo_hal_info_get(sl_info_property_callback, '_', info_channel);
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Info sent");
}

void sl_info_on_system_start(void) {
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
    sl_info_send_data(channel);
    // Only the Intercom record is closed here. The channel handle is not released in this
    // function.
    vexo_record_close(RECORD_INTERCOM);
}

}  // extern "C"
