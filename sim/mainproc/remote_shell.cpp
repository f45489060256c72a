/*
 * Drives the main processor's end of the channel-4 shell. WatchedMainProcessor raises on_frame
 * whenever a byte completes a frame. type() cuts keystrokes into Data messages, and poll() walks
 * the peer's frame list from a saved cursor. poll() sorts each frame into the chip's announcement,
 * a Data or Disconnect message, or a bad frame. The waits hand poll() to poll_until as the step to
 * repeat and test their condition against the state it builds, so output, counters and handlers
 * change only while poll() runs.
 */
#include "mainproc/remote_shell.h"

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "task.h"

namespace sim::mainproc {

// Compares the frame count before and after the base class takes the byte, so on_frame runs only
// when this byte ended a frame. The new frame is already in frames() when the handler runs.
void WatchedMainProcessor::received(uint8_t byte, uint64_t cycle) {
    const size_t before = frames().size();
    MainProcessor::received(byte, cycle);
    if (frames().size() != before && on_frame) on_frame();
}

void RemoteShell::type(std::string_view keys) {
    while (!keys.empty()) {
        // The length lives in the status byte's six low bits, so one message carries at most 63
        // keys; 150 keys go out as 63, 63 and 24.
        const size_t length = keys.size() < kShellDataMax ? keys.size() : kShellDataMax;
        std::vector<uint8_t> payload;
        payload.reserve(1 + length);
        // The type bits and the length share the status byte: 24 keys give 0x80 | 24 = 0x98.
        payload.push_back(static_cast<uint8_t>(kShellData | length));
        payload.insert(payload.end(), keys.begin(), keys.begin() + static_cast<ptrdiff_t>(length));
        send_payload(payload);
        keys.remove_prefix(length);
    }
}

void RemoteShell::poll() {
    // cursor_ persists across calls, so each frame in the peer's list is read once, and frames
    // already handled are never looked at again.
    const FrameList& frames = peer_.frames();
    while (cursor_ < frames.size()) {
        const Frame& frame = frames[cursor_++];
        if (!frame.valid()) {
            ++bad_frames_;
            continue;
        }
        // Only the first ChannelReady(4) fires on_announced; later ones are passed over.
        if (frame.is_meta(MetaType::ChannelReady, kShellChannel)) {
            if (!chip_announced_) {
                chip_announced_ = true;
                if (on_announced) on_announced();
            }
            continue;
        }
        if (frame.channel != kShellChannel) continue;
        const FramePayload& payload = frame.payload;
        // The payload must be exactly the status byte plus the length in its low six bits: status
        // 0x83 needs 1 + 3 = 4 bytes, and 3 or 5 bytes count as bad.
        if (payload.empty() || payload.size() != 1u + (payload[0] & 0x3F)) {
            ++bad_frames_;
            continue;
        }
        ShellMessage message{payload[0], std::vector<uint8_t>(payload.begin() + 1, payload.end()), frame.time_us};
        if (keep_received_) messages_.push_back(message);
        if (message.is_data()) {
            // The view points into this message's own buffer, so a handler must copy the bytes if
            // it keeps them past the call.
            const std::string_view bytes(reinterpret_cast<const char*>(message.data.data()), message.data.size());
            if (keep_received_) output_.append(bytes);
            if (on_output) on_output(bytes);
        } else if (message.is_disconnect()) {
            ++disconnects_;
            if (on_disconnect) on_disconnect();
        } else {
            ++bad_frames_;
        }
    }
}

bool RemoteShell::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    return poll_until(timeout_ms, [this] { poll(); }, done);
}

bool RemoteShell::wait_output(std::string_view text, uint32_t timeout_ms, size_t from) {
    // The size test keeps find from starting past the end. The search covers everything from
    // `from` onward, so earlier output still matches unless `from` skips it. With keep_received
    // off, output_ stays empty and this only times out.
    return wait(timeout_ms, [&] { return output_.size() >= from && output_.find(text, from) != std::string::npos; });
}

bool RemoteShell::wait_disconnects(size_t count, uint32_t timeout_ms) {
    // disconnects_ counts from construction, so waiting for the second Disconnect of a run takes
    // count 2.
    return wait(timeout_ms, [&] { return disconnects_ >= count; });
}

}  // namespace sim::mainproc
