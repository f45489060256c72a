/*
 * Drives the BLE service end to end from the main processor's side of a simulated device. start
 * boots the Wi-Fi device simulation and waits for its link to sync. It then runs the store's start
 * hook on a thread, starts the BleSrv service thread, and waits until the device announces channel
 * 5. Tests build frames with header, system_frame, service_frame and payload, push them through
 * send, and read the device's channel-5 frames back through expect. expect walks those frames with
 * the cursor kept in World, so each frame is handed out once. All helpers share one file-scope
 * World pointer, so start must run before any of them.
 */
#include "ble/ble_test_support.h"

#include <cstring>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "nvm/nvm.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_random.h"
#include "wifi/wifi_sim_device.h"

namespace bletest {

namespace {

// Set by start, which allocates a new World on each call. Every helper below dereferences it
// without a check.
World* the_world = nullptr;
// Both the frame filter and the announce wait use this one channel.
constexpr uint8_t kChannel = 5;

// Little-endian: 0x11223344 is appended as 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
// The caller must keep at+3 in range. The top byte is widened to uint32_t before the 24-bit shift,
// so a byte of 0x80 or more does not shift into int's sign bit.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Layout, 14 bytes: result, command, service index (2), num (4), source, frame type, data size
// (4), then data. A payload shorter than 14 bytes keeps only its raw bytes, and every header field
// stays 0.
Ch5Frame read_frame(const std::vector<uint8_t>& bytes) {
    Ch5Frame frame;
    frame.bytes = bytes;
    if (bytes.size() < 14) return frame;
    frame.result = bytes[0];
    frame.command = bytes[1];
    frame.service_index = get16(bytes, 2);
    frame.num = get32(bytes, 4);
    frame.source = bytes[8];
    frame.frame_type = bytes[9];
    frame.data_size = get32(bytes, 10);
    // Data is everything past the header. data_size is not checked against it.
    frame.data.assign(bytes.begin() + 14, bytes.end());
    return frame;
}

// Keeps the peer's order and drops invalid frames and frames of other channels.
std::vector<const sim::mainproc::Frame*> channel_frames() {
    std::vector<const sim::mainproc::Frame*> out;
    for (const sim::mainproc::Frame& frame : the_world->peer->frames()) {
        if (frame.valid() && frame.channel == kChannel) out.push_back(&frame);
    }
    return out;
}

// Scans the whole frame history, so an announcement made before the call still counts.
bool device_announced(uint8_t channel) {
    for (const sim::mainproc::Frame& frame : the_world->peer->frames()) {
        if (frame.is_meta(sim::mainproc::MetaType::ChannelReady, channel)) return true;
    }
    return false;
}

// The handle is not kept; the thread is started and left to run.
void start_thread(const char* name, uint32_t stack, VexoThreadCallback entry) {
    VexoThread* thread = vexo_thread_alloc_ex(name, stack, entry, nullptr);
    vexo_thread_start(thread);
}

}  // namespace

// Clocks and early DMA init go in the before-scheduler hook. The limit is in simulated
// milliseconds: 36,000,000 is ten hours.
simtest::Options options() {
    simtest::Options o;
    o.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    o.sim_time_limit_ms = 36'000'000;
    return o;
}

// Writes the same field order and byte order that read_frame parses. Example: service_index 0x0102
// lands as bytes 02 01 at offsets 2 and 3.
std::vector<uint8_t> header(uint8_t result, uint8_t command, uint16_t service_index, uint32_t num, uint8_t source,
                            uint8_t frame_type, uint32_t data_size) {
    std::vector<uint8_t> out{result, command};
    put16(out, service_index);
    put32(out, num);
    out.push_back(source);
    out.push_back(frame_type);
    put32(out, data_size);
    return out;
}

// System frames always carry result 0, service index 0 and num 0. data_size is taken from data, so
// it always matches.
std::vector<uint8_t> system_frame(uint8_t command, const std::vector<uint8_t>& data, uint8_t frame_type) {
    std::vector<uint8_t> out = header(0, command, 0, 0, BleIntercomFrameSourceSystem, frame_type,
                                      static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A 4-byte entry count, then per entry a 9-byte head (index 2, size 2, frame type 1, sequence 4)
// and the value. size_given lets a head claim a size that disagrees with the value, e.g. 10 over a
// 3-byte value.
std::vector<uint8_t> payload(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.index);
        put16(out, e.size_given ? e.data_size : static_cast<uint16_t>(e.value.size()));
        out.push_back(e.frame_type);
        put32(out, e.seq_num);
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    return out;
}

// Stops quietly at the first entry whose head or value runs past the data. Example: a count of 2
// but only 4+9+3 bytes with size 3 gives one entry, never an error.
std::vector<Entry> parse_payload(const std::vector<uint8_t>& data) {
    std::vector<Entry> entries;
    if (data.size() < 4) return entries;
    const uint32_t count = get32(data, 0);
    size_t at = 4;
    for (uint32_t i = 0; i < count && at + 9 <= data.size(); ++i) {
        Entry e;
        e.index = get16(data, at);
        e.data_size = get16(data, at + 2);
        e.frame_type = data[at + 4];
        e.seq_num = get32(data, at + 5);
        at += 9;
        if (at + e.data_size > data.size()) break;
        e.value.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + e.data_size));
        at += e.data_size;
        entries.push_back(e);
    }
    return entries;
}

// Unlike system_frame, result is the caller's choice; num is always 0.
std::vector<uint8_t> service_frame(uint8_t command, uint16_t index, const std::vector<uint8_t>& data, uint8_t result,
                                   uint8_t frame_type) {
    std::vector<uint8_t> out = header(result, command, index, 0, BleIntercomFrameSourceService, frame_type,
                                      static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Valid only after start.
World& world() { return *the_world; }

Ble* ble() { return static_cast<Ble*>(vexo_record_open(RECORD_BLE)); }

World& start(bool announce) {
    the_world = new World;
    // Levels below Debug are raised to it; a level at or above Debug stays.
    if (vexo_log_get_level() < VexoLogLevelDebug) vexo_log_set_level(VexoLogLevelDebug);
    simtest::collect_log();
    vexo_hal_random_init();  // as the firmware's start leaves it
    // The link must report synced within 3000 ms before the client announces itself.
    const wifisim::Device device = wifisim::start_device();
    the_world->peer = device.peer;
    EXPECT_TRUE(the_world->peer->wait_synced(3000));
    device.client->announce();
    // A captureless lambda, so it converts to the thread callback type.
    start_thread("Hook thread", 2048, [](void*) -> int32_t {
        nvm_on_system_start();
        return 0;
    });
    // The appid is set before the thread starts.
    VexoThread* service = vexo_thread_alloc_service("BleSrv", 4096, ble_srv, nullptr);
    vexo_thread_set_appid(service, "ble");
    vexo_thread_start(service);
    (void)vexo_record_open(RECORD_BLE);
    (void)vexo_record_open(RECORD_NVM);
    // A timeout here only marks the test failed; start still returns.
    EXPECT_TRUE(sim::mainproc::poll_until(5000, [] {}, [] { return device_announced(kChannel); }));
    // With announce false, the main processor never announces channel 5, while the device still
    // has.
    if (announce) the_world->peer->announce(kChannel);
    return *the_world;
}

void send(const std::vector<uint8_t>& frame) { the_world->peer->send_frame(kChannel, frame); }

std::vector<Ch5Frame> frames() {
    std::vector<Ch5Frame> out;
    for (const sim::mainproc::Frame* frame : channel_frames()) out.push_back(read_frame(frame->payload));
    return out;
}

// Resumes at world().cursor and advances it past every frame it looks at, matched or not, so a
// skipped frame is never offered again. A null match takes the next frame. On timeout it returns
// empty, with the cursor past all frames seen.
std::optional<Ch5Frame> expect(uint32_t timeout_ms, const std::function<bool(const Ch5Frame&)>& match) {
    std::optional<Ch5Frame> found;
    (void)sim::mainproc::poll_until(timeout_ms, [] {}, [&] {
        const auto all = channel_frames();
        while (the_world->cursor < all.size()) {
            Ch5Frame frame = read_frame(all[the_world->cursor++]->payload);
            if (!match || match(frame)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Only a system Response with the same command matches. Frames before it are consumed by the
// cursor and lost to later expects.
std::optional<Ch5Frame> request(uint8_t command, const std::vector<uint8_t>& data, uint32_t timeout_ms) {
    send(system_frame(command, data));
    return expect(timeout_ms, [command](const Ch5Frame& f) {
        return f.source == BleIntercomFrameSourceSystem && f.frame_type == BleIntercomFrameTypeResponse &&
               f.command == command;
    });
}

// Counts all channel-5 frames, not just those past the cursor, and ignores the cursor entirely.
bool quiet(uint32_t ms) {
    const size_t before = channel_frames().size();
    wait_ms(ms);
    return channel_frames().size() == before;
}

// 0xFF also stands for a reply with empty data.
uint8_t status() {
    auto reply = request(BleCommandGetStatus);
    if (!reply || reply->data.size() < 1) return 0xFF;
    return reply->data[0];
}

// Any service-sourced frame for that index counts as the answer, whatever its command or frame
// type.
std::optional<Ch5Frame> service(uint8_t command, uint16_t index, const std::vector<Entry>& entries,
                                uint32_t timeout_ms) {
    send(service_frame(command, index, payload(entries)));
    return expect(timeout_ms, [index](const Ch5Frame& f) {
        return f.source == BleIntercomFrameSourceService && f.service_index == index;
    });
}

// service_config[index] is read without a range check. Each characteristic gets one entry with its
// intercom index and a value filled with 'a' plus its position, so the third gets 'c'. The size is
// initial_data_size, or 8 when that is 0.
std::vector<Entry> init_entries(uint16_t index) {
    std::vector<Entry> entries;
    const BleServiceDescriptor& config = service_config[index];
    for (uint8_t i = 0; i < config.char_count; ++i) {
        const BleCharacteristicDescriptor& c = config.char_descriptors[i];
        Entry e;
        e.index = c.intercom_index;
        const size_t size = c.initial_data_size != 0 ? c.initial_data_size : 8;
        e.value.assign(size, static_cast<uint8_t>('a' + i));
        entries.push_back(e);
    }
    return entries;
}

// A missing reply marks the test failed, but the sequence goes on to the next service and to
// Enable.
void init_all(bool enable) {
    auto init = request(BleCommandInit);
    EXPECT_TRUE(init.has_value());
    for (uint16_t i = 0; i < BleServiceIndexCount; ++i) {
        auto reply = service(BleServiceCommandInit, i, init_entries(i));
        EXPECT_TRUE(reply.has_value()) << "service " << i;
    }
    if (enable) {
        EXPECT_TRUE(request(BleCommandEnable).has_value());
    }
}

// Splits on CRLF. Text without a trailing CRLF still yields its last line, and a trailing CRLF
// adds no empty line.
std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& text = simtest::collected_log();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(simtest::log_line_text(text.substr(at, end - at)));
        // Skips both CRLF bytes; after the last line at passes size and the loop ends.
        at = end + 2;
    }
    return lines;
}

// Counts entire lines that are equal, so a line that only contains `line` does not count.
size_t log_count(const std::string& line) {
    size_t count = 0;
    for (const std::string& l : log_lines()) {
        if (l == line) ++count;
    }
    return count;
}

bool log_has(const std::string& line) { return log_count(line) > 0; }

// Rescans the whole log on each poll, so a line logged before the call also satisfies it.
bool wait_log(const std::string& line, uint32_t timeout_ms) {
    return sim::mainproc::poll_until(timeout_ms, [] {}, [&] { return log_has(line); });
}

void wait_ms(uint32_t ms) { vexo_delay_ms(ms); }

// Matches the tag right after the level's bracket, e.g. "[W][BLE] message" contains "][BLE".
std::string ble_log() {
    std::string out;
    for (const std::string& line : log_lines()) {
        if (line.find("][Ble") != std::string::npos || line.find("][BLE") != std::string::npos) out += line + "\n";
    }
    return out;
}

}  // namespace bletest
