/*
 * Builds, checks and logs link frames. intercom_build_frame fills the header and payload and
 * stores a check that covers the 3 header bytes and data_size payload bytes.
 * intercom_frame_is_valid refuses an oversized size before it compares the stored check with one
 * recomputed by intercom_frame_get_checksum. The dump writes only header fields and the stored
 * check.
 */
#include "intercom/intercom_frame.h"

#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/vexo_string.h"
#include "intercom/intercom_crc_i.h"

const char* const intercom_channel_names[IntercomChannelIdMax] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

namespace {

// Bytes covered by the check: the channel byte, the two size bytes and the payload.
constexpr size_t kHeaderSize = offsetof(IntercomFrame, data);

}  // namespace

size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data, size_t data_size) {
    vexo_check(frame);
    // Input is cut to one payload, so 1500 bytes give taken = 1019; the caller sends the rest in
    // later frames.
    const size_t taken = data_size < INTERCOM_FRAME_DATA_SIZE_MAX ? data_size : INTERCOM_FRAME_DATA_SIZE_MAX;
    // With nothing to copy, `data` may be null.
    if (taken > 0) {
        vexo_check(data);
        memcpy(frame->data, data, taken);
    }
    frame->data_size = static_cast<uint16_t>(taken);
    frame->channel_id = channel_id;
    // Last, because the check covers the channel and size bytes just written.
    frame->check = intercom_frame_get_checksum(frame);
    return taken;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    vexo_check(frame);
    // A size above the payload area is cut to it; such a frame is never valid anyway.
    size_t size = frame->data_size;
    // With data_size 5 the check runs over 3 + 5 = 8 bytes.
    if (size > INTERCOM_FRAME_DATA_SIZE_MAX) size = INTERCOM_FRAME_DATA_SIZE_MAX;
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame), kHeaderSize + size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    vexo_check(frame);
    // Tested first: a frame claiming 1020 bytes could still match a check taken over the clamped
    // 1019.
    if (frame->data_size > INTERCOM_FRAME_DATA_SIZE_MAX) return false;
    return intercom_frame_get_checksum(frame) == frame->check;
}

void intercom_dump_frame(const IntercomFrame* frame) {
    vexo_check(frame);
    const uint8_t channel_id = frame->channel_id;
    const uint16_t data_size = frame->data_size;
    const uint16_t check = frame->check;
    VexoString* text = vexo_string_alloc();
    // The data line stays empty on purpose; no payload byte reaches the log.
    vexo_string_printf(text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel_id, data_size);
    vexo_string_cat_printf(text, "\r\ncheck: 0x%04X\r\n", static_cast<unsigned int>(check));
    vexo_log_puts(vexo_string_get_cstr(text));
    vexo_string_free(text);
}

const char* intercom_channel_get_name(IntercomChannelId channel_id) {
    // An id of 11 or more stops the system rather than reading past the table.
    vexo_assert(channel_id < IntercomChannelIdMax);
    return intercom_channel_names[channel_id];
}
