/*
 * Encodes and decodes the channel-5 frames and their characteristic entries, and keeps the main
 * processor's side of that exchange on top of the link peer. Outgoing frames are built as a
 * BleFrame, encoded and handed to send_payload. poll walks the peer's frame list from cursor_ and
 * stores each decoded frame in frames_. It passes SetStatus requests to reports_ and service
 * frames to service_frame, which updates the seq_, values_ and pending_ maps that push also
 * writes. The waits run poll through poll_until and read the stored lists, each from its own
 * cursor.
 */
#include "mainproc/ble_client.h"

#include <cstdio>

namespace sim::mainproc {

namespace {

// Little-endian, low byte first: 0x0102 is written as 02 01.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// No bounds are checked here; callers check the length first, as get32's callers do.
uint16_t get16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}

uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{in[at + i]} << (8 * i);
    return value;
}

}  // namespace

// data_size is written as it stands, so it can differ from data.size() when a caller sets it so.
std::vector<uint8_t> BleFrame::encode() const {
    std::vector<uint8_t> out;
    out.push_back(result);
    out.push_back(command);
    put16(out, service_index);
    put32(out, num);
    out.push_back(source);
    out.push_back(frame_type);
    put32(out, data_size);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<BleFrame> BleFrame::decode(const std::vector<uint8_t>& payload) {
    // A 12-byte payload, two short of the header, gives no frame.
    if (payload.size() < kBleHeaderBytes) return std::nullopt;
    BleFrame f;
    f.result = payload[0];
    f.command = payload[1];
    f.service_index = get16(payload, 2);
    f.num = get32(payload, 4);
    f.source = payload[8];
    f.frame_type = payload[9];
    f.data_size = get32(payload, 10);
    // With data_size 0xFFFFFFFF and 16 payload bytes, available and take are both 2, and data_size
    // keeps the value read; bytes past data_size are dropped.
    const size_t available = payload.size() - kBleHeaderBytes;
    const size_t take = f.data_size < available ? f.data_size : available;
    f.data.assign(payload.begin() + kBleHeaderBytes, payload.begin() + static_cast<std::ptrdiff_t>(kBleHeaderBytes + take));
    return f;
}

std::string BleFrame::address() const {
    // The text starts after the status byte and ends at the first zero or after 18 bytes.
    if (data.size() < kBleStateBytes) return {};
    std::string text;
    for (size_t i = 1; i < kBleStateBytes && data[i] != 0; ++i) text += static_cast<char>(data[i]);
    return text;
}

std::string BleFrame::describe() const {
    char text[96];
    snprintf(text, sizeof text, "%s %s command %u result %u index %u data %u", is_system() ? "system" : "service",
             frame_type == kBleRequest ? "request" : "response", command, result, service_index, data_size);
    return text;
}

std::optional<std::vector<BleEntry>> ble_decode_entries(const std::vector<uint8_t>& data) {
    if (data.size() < 4) return std::nullopt;
    const uint32_t count = get32(data, 0);
    std::vector<BleEntry> entries;
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry needs its 9-byte header and then its size field's bytes. A count of
        // 0xFFFFFFFF with one entry fails at the second header. Bytes after the counted entries
        // are ignored.
        if (data.size() - at < kBleEntryHeaderBytes) return std::nullopt;
        BleEntry e;
        e.index = get16(data, at);
        e.size = get16(data, at + 2);
        e.frame_type = data[at + 4];
        e.seq = get32(data, at + 5);
        at += kBleEntryHeaderBytes;
        if (data.size() - at < e.size) return std::nullopt;
        e.value.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + e.size));
        at += e.size;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<uint8_t> ble_encode_entries(const std::vector<BleEntry>& entries) {
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(entries.size()));
    for (const BleEntry& e : entries) {
        const bool request = e.frame_type == kBleRequest;
        put16(out, e.index);
        // A Response entry goes out with size 0 and no value, whatever e.value holds.
        put16(out, request ? static_cast<uint16_t>(e.value.size()) : 0);
        out.push_back(e.frame_type);
        put32(out, e.seq);
        if (request) out.insert(out.end(), e.value.begin(), e.value.end());
    }
    return out;
}

BleClient::BleClient(MainProcessor& peer) : peer_(peer) {}

void BleClient::send_system(uint8_t command, const std::vector<uint8_t>& data, uint8_t frame_type, uint8_t result) {
    BleFrame f;
    f.result = result;
    f.command = command;
    f.source = kBleSourceSystem;
    f.frame_type = frame_type;
    f.data_size = static_cast<uint32_t>(data.size());
    f.data = data;
    send_payload(f.encode());
}

void BleClient::set_device_name(const std::string& name) {
    send_system(kBleSetDeviceName, std::vector<uint8_t>(name.begin(), name.end()));
}

void BleClient::send_service(uint8_t command, uint16_t index, const std::vector<BleEntry>& entries,
                             uint8_t frame_type, uint8_t result) {
    BleFrame f;
    f.result = result;
    f.command = command;
    f.service_index = index;
    // Per-service counter, post-incremented after each send; an index of 5 or more gets num 0 and
    // advances nothing.
    f.num = index < kBleServiceCount ? num_[index]++ : 0;
    f.source = kBleSourceService;
    f.frame_type = frame_type;
    f.data = ble_encode_entries(entries);
    f.data_size = static_cast<uint32_t>(f.data.size());
    send_payload(f.encode());
}

void BleClient::init_service(uint16_t index, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& values) {
    std::vector<BleEntry> entries;
    for (const auto& [characteristic, value] : values) {
        // Recorded as this side's values, but nothing is marked pending and seq_ is left as it is.
        entries.push_back(BleEntry{characteristic, kBleRequest, 0, value, static_cast<uint16_t>(value.size())});
        values_[{index, characteristic}] = value;
    }
    send_service(kBleServiceInit, index, entries, kBleRequest);
}

void BleClient::push(uint16_t service, uint16_t index, const std::vector<uint8_t>& value) {
    const Key key{service, index};
    values_[key] = value;
    pending_[key] = true;
    // operator[] inserts 0 for a key never seen, so a first push goes out at sequence 0.
    send_service(kBleServiceUpdate, service, {BleEntry{index, kBleRequest, seq_[key], value, 0}}, kBleRequest);
}

bool BleClient::push_pending(uint16_t service, uint16_t index) const {
    const auto it = pending_.find({service, index});
    return it != pending_.end() && it->second;
}

std::optional<std::vector<uint8_t>> BleClient::value(uint16_t service, uint16_t index) const {
    const auto it = values_.find({service, index});
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

uint32_t BleClient::sequence(uint16_t service, uint16_t index) const {
    const auto it = seq_.find({service, index});
    return it == seq_.end() ? 0 : it->second;
}

void BleClient::poll() {
    const FrameList& all = peer_.frames();
    // cursor_ ensures each link frame is handled once across calls.
    while (cursor_ < all.size()) {
        const Frame& link_frame = all[cursor_++];
        if (!link_frame.valid()) continue;
        // Checked before the channel filter; it only sets announced_.
        if (link_frame.is_meta(MetaType::ChannelReady, kBleChannel)) {
            announced_ = true;
            continue;
        }
        if (link_frame.channel != kBleChannel) continue;
        std::optional<BleFrame> frame = BleFrame::decode(link_frame.payload);
        // A payload that is too short is counted. A frame whose entries fail to decode still
        // reaches frames_ and is dropped later, in service_frame.
        if (!frame) {
            ++bad_frames_;
            continue;
        }
        frame->time_us = link_frame.time_us;
        frames_.push_back(*frame);
        if (on_frame) on_frame(*frame);
        // Only the device's SetStatus requests are reports; replies such as GetStatus stay in
        // frames_ for wait_reply.
        if (frame->is_system() && frame->command == kBleSetStatus && frame->frame_type == kBleRequest) {
            reports_.push_back(*frame);
            if (on_status) on_status(*frame);
        } else if (frame->is_service()) {
            service_frame(*frame);
        }
    }
}

void BleClient::service_frame(const BleFrame& frame) {
    const std::optional<std::vector<BleEntry>> entries = ble_decode_entries(frame.data);
    // Dropped whole, with nothing counted and no answer.
    if (!entries) return;
    std::vector<BleEntry> answers;
    for (const BleEntry& e : *entries) {
        const Key key{frame.service_index, e.index};
        if (e.frame_type == kBleResponse) {
            // The device completed an exchange: its Init, or its acceptance of a push.
            seq_[key] = e.seq + 1;
            pending_[key] = false;
            continue;
        }
        if (e.frame_type != kBleRequest) continue;
        // A value from the device: a phone wrote it.
        values_[key] = e.value;
        // A phone's write also clears a push still pending for the key.
        pending_[key] = false;
        writes_.push_back(BleWrite{frame.service_index, e.index, e.value, frame.time_us});
        seq_[key] = e.seq + 1;
        // Echoes the device's sequence with no value; all answers of one frame go back in one
        // Update, after on_write has run.
        answers.push_back(BleEntry{e.index, kBleResponse, e.seq, {}, 0});
        if (on_write) on_write(writes_.back());
    }
    if (auto_acknowledge && !answers.empty()) {
        send_service(kBleServiceUpdate, frame.service_index, answers, kBleResponse);
    }
}

bool BleClient::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    return poll_until(timeout_ms, [this] { poll(); }, done);
}

std::optional<BleFrame> BleClient::wait_reply(uint8_t command, uint32_t timeout_ms) {
    std::optional<BleFrame> found;
    wait(timeout_ms, [&] {
        // Frames passed over, including replies to other commands, are never offered to a later
        // wait_reply.
        while (reply_cursor_ < frames_.size()) {
            const BleFrame& f = frames_[reply_cursor_++];
            if (f.is_system() && f.frame_type == kBleResponse && f.command == command) {
                found = f;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<BleFrame> BleClient::wait_report(uint32_t timeout_ms) {
    std::optional<BleFrame> found;
    wait(timeout_ms, [&] {
        if (report_cursor_ < reports_.size()) {
            found = reports_[report_cursor_++];
            return true;
        }
        return false;
    });
    return found;
}

std::optional<BleFrame> BleClient::wait_service(uint16_t index, uint32_t timeout_ms) {
    std::optional<BleFrame> found;
    wait(timeout_ms, [&] {
        while (service_cursor_ < frames_.size()) {
            const BleFrame& f = frames_[service_cursor_++];
            if (f.is_service() && f.service_index == index) {
                found = f;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool BleClient::wait_write(uint16_t service, uint16_t index, uint32_t timeout_ms) {
    return wait(timeout_ms, [&] {
        // Writes to other characteristics are passed over for good as well.
        while (write_cursor_ < writes_.size()) {
            const BleWrite& w = writes_[write_cursor_++];
            if (w.service == service && w.index == index) return true;
        }
        return false;
    });
}

}  // namespace sim::mainproc
