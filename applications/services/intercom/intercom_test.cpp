// The link service against the main processor's stand-in on the far side of USART0,
// in simulated time: the start-up sync, sending, receiving, heartbeats, the end of the
// link and what bad input from the wire does.
#include "intercom/intercom.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom_i.h"
#include "mainproc/main_processor.h"
#include "test/sim_test.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

using sim::mainproc::Frame;
using sim::mainproc::MainProcessor;
using sim::mainproc::MetaType;

// ---- The log, as lines without their tick and colours: "[E][Tag] message". Raw output
// (the dump) stays as it came.

std::string& log_text() {
    // Allocated on the heap and never deleted, so the string is not destroyed at exit.
    static auto* text = new std::string;
    return *text;
}

// This log handler appends every byte it is given, raw dump output included. A size taken from
// log_text() therefore marks where a test's own output begins.
void log_to_text(const uint8_t* data, size_t size, void*) {
    log_text().append(reinterpret_cast<const char*>(data), size);
}

// Splits the text at CR LF, starting from byte offset `from`. A final piece without CR LF still
// counts as a line. `from` should be an earlier log_text().size(), so that it falls on a line
// start.
std::vector<std::string> log_lines(size_t from = 0) {
    std::vector<std::string> lines;
    const std::string& text = log_text();
    size_t at = from;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(simtest::log_line_text(text.substr(at, end - at)));
        // Skips the two bytes of CR LF. At the end this may overshoot the size, which only ends
        // the loop.
        at = end + 2;
    }
    return lines;
}

// Lines that carry a level and tag, from offset `from` of the log text.
std::vector<std::string> tagged_lines(size_t from = 0) {
    std::vector<std::string> tagged;
    for (const std::string& line : log_lines(from)) {
        // A tagged line has a single level letter in brackets, as in "[E]". Dump lines such as
        // "chan : 4" are left out.
        if (line.size() > 3 && line[0] == '[' && line[2] == ']') tagged.push_back(line);
    }
    return tagged;
}

// ---- The board as far as the link needs it, and the link as the boot sequence starts it.

simtest::Options link_options() {
    simtest::Options options;
    // These steps run before the simulated scheduler starts: the clocks and early DMA have to
    // exist before the service opens its serial port.
    options.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    return options;
}

// The simulated main processor of the current run, kept in a global so that capture-less lambdas,
// such as the scheduled peer actions, can reach it.
MainProcessor* peer = nullptr;

// The default hash is this build's own, so the handshake can succeed. Any other string makes it
// fail.
MainProcessor* attach_peer(const std::string& git_hash = version_get_githash(nullptr)) {
    peer = new MainProcessor(git_hash);
    peer->attach();
    return peer;
}

// One status write seen through the state subscription, with the simulated time at which it was
// seen.
struct StatusChange {
    IntercomStatus status;
    uint64_t time_us;
};

std::vector<StatusChange>& status_changes() {
    static auto* changes = new std::vector<StatusChange>;
    return *changes;
}

// The state subscription callback: `item` points at the IntercomStatus just written.
void record_status(const void* item, void*) {
    status_changes().push_back({*static_cast<const IntercomStatus*>(item), simtest::now_us()});
}

// Starts the service the way the boot sequence does. The log handler is added first so the
// service's earliest lines are captured, and the subscription records every status write from then
// on.
Intercom* start_link() {
    (void)vexo_log_add_handler({log_to_text, nullptr});
    vexo_hal_serial_control_init();
    VexoThread* thread = vexo_thread_alloc_service("IntercomSrv", INTERCOM_SRV_STACK_SIZE, intercom_srv, nullptr);
    vexo_thread_set_appid(thread, "intercom");
    vexo_thread_start(thread);
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    vexo_state_subscribe(intercom_get_state(intercom), record_status, nullptr);
    return intercom;
}

IntercomStatus status_of(Intercom* intercom) {
    IntercomStatus status;
    vexo_state_get(intercom_get_state(intercom), &status);
    return status;
}

// Polls once per tick, at most timeout_ms + 1 times, and reports whether the status was seen.
bool wait_status(Intercom* intercom, IntercomStatus status, uint32_t timeout_ms) {
    for (uint32_t i = 0; i <= timeout_ms; ++i) {
        if (status_of(intercom) == status) return true;
        vexo_delay_tick(1);
    }
    return false;
}

// Returns the first recorded change to `status`, or null if none was recorded. The pointer is
// valid only until status_changes() grows again.
const StatusChange* change_to(IntercomStatus status) {
    for (const StatusChange& change : status_changes()) {
        if (change.status == status) return &change;
    }
    return nullptr;
}

// The link up and frame operation begun: the first heartbeat has arrived.
Intercom* link_up() {
    // The peer is connected before the service starts, so presence and the handshake succeed at
    // once. The first heartbeat shows that frame operation has begun.
    attach_peer()->connect();
    Intercom* intercom = start_link();
    EXPECT_TRUE(wait_status(intercom, IntercomStatusOk, 2000));
    EXPECT_TRUE(peer->expect_frame(100, [](const Frame& f) { return f.is_meta(MetaType::Heartbeat); }));
    return intercom;
}

// Deterministic bytes that depend on position. Since 256 × 31 is a multiple of 256, the i >> 8
// term is what makes 256-byte blocks differ. For example, byte 256 is seed + 1 while byte 0 is
// seed, so a misplaced chunk of a long message shows up.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

// A predicate for expect_frame that accepts only one channel's frames and so skips heartbeats and
// announcements.
auto on_channel(uint8_t channel) {
    return [channel](const Frame& f) { return f.channel == channel; };
}

// ---- A receive callback that keeps what it was given.

struct Delivery {
    std::vector<uint8_t> bytes;
    // True when `data` pointed at rx_frame.data, meaning the callback was given the receive buffer
    // itself.
    bool in_receive_buffer;
    void* context;
};

// Must be set before any callback runs, because keep_delivery compares against its rx_frame.
Intercom* delivery_link = nullptr;

std::vector<Delivery>& deliveries() {
    static auto* all = new std::vector<Delivery>;
    return *all;
}

// Copies the bytes out, because the receive buffer is reused for the next frame once the callback
// returns.
void keep_delivery(const void* data, size_t data_size, void* context) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    deliveries().push_back({std::vector<uint8_t>(bytes, bytes + data_size),
                            data == delivery_link->rx_frame.data, context});
}

// Polls once per tick, like wait_status, until at least `count` deliveries have been kept.
bool wait_deliveries(size_t count, uint32_t timeout_ms) {
    for (uint32_t i = 0; i <= timeout_ms; ++i) {
        if (deliveries().size() >= count) return true;
        vexo_delay_tick(1);
    }
    return false;
}

// The lines the service logs after any failed sync, following the line that gives the reason.
const std::vector<std::string> kSyncFailedTail = {
    "[E][Intercom] Failed to sync with the other side",
    "[E][Intercom] Unrecoverable error encountered. Suspending service...",
};

// ---------------------------------------------------------------- Start-up sync

TEST(LinkSync, TheSameHashBringsTheLinkUpWithinTheBudget) {
    // ready_at_ms is when the peer signals presence on our CTS; handshake_at_ms is when it starts
    // echoing.
    struct Case {
        const char* what;
        uint32_t ready_at_ms;
        uint32_t handshake_at_ms;
    };
    const Case cases[] = {
        {"both at once", 0, 0},
        {"the echo starts late but in budget", 0, 1500},
        {"presence late but in budget", 1900, 1900},
    };
    for (const Case& c : cases) {
        static const Case* current;
        // The run lambda cannot capture, so the current case reaches it through this static.
        current = &c;
        EXPECT_SIM_OK(simtest::run(
            [] {
                attach_peer();
                peer->after(current->ready_at_ms, [] { peer->set_ready(true); });
                peer->after(current->handshake_at_ms, [] { peer->start_handshake(); });
                const uint64_t start_us = simtest::now_us();
                Intercom* intercom = start_link();
                ASSERT_TRUE(wait_status(intercom, IntercomStatusOk, 2100)) << current->what;

                // Exactly two writes: Unknown, then Ok, with nothing in between.
                ASSERT_EQ(status_changes().size(), 2u);
                EXPECT_EQ(status_changes()[0].status, IntercomStatusUnknown);
                // Ok must come after the echo starts and inside the budget. With presence at 1900
                // ms, for example, the eight echo rounds must finish in under 100 ms.
                const uint64_t ok_ms = (change_to(IntercomStatusOk)->time_us - start_us) / 1000;
                EXPECT_GE(ok_ms, current->handshake_at_ms) << current->what;
                EXPECT_LT(ok_ms, 2000u) << current->what;
                // The chip sent its hash, one character per echo, and nothing else before
                // frame operation.
                const std::string hash = version_get_githash(nullptr);
                EXPECT_EQ(std::string(peer->sync_bytes().begin(), peer->sync_bytes().end()), hash);
                // This build's hash has 8 characters, so the handshake takes exactly 8 echo
                // rounds.
                EXPECT_EQ(hash.size(), 8u);

                // Frame operation: the first frame is a heartbeat, byte for byte.
                std::optional<Frame> first = peer->expect_frame(100, [](const Frame&) { return true; });
                ASSERT_TRUE(first);
                // The expected image is all zero except the bytes set below, so every unused byte
                // of the first frame must also be zero.
                sim::mainproc::FrameBytes expected{};
                const uint8_t head[] = {0x0B, 0x02, 0x00, 0x01, 0x00};
                memcpy(expected.data(), head, sizeof head);
                expected[1022] = 0xE5;
                expected[1023] = 0x2E;
                EXPECT_EQ(first->raw, expected);
                // A successful sync logs no tagged line at the default level.
                EXPECT_TRUE(tagged_lines().empty());
            },
            link_options()));
    }
}

TEST(LinkSync, WithoutTheOtherSideTheSyncFailsAfter2000MsAndTheLinkNeverOpens) {
    struct Case {
        const char* what;
        void (*script)();
        const char* failure;
    };
    const Case cases[] = {
        {"no presence", [] {}, "[E][IntercomSync] No presence signal from the other side"},
        {"CTS alternating every sample", [] { peer->alternate_ready(500, 2000); },
         "[E][IntercomSync] No presence signal from the other side"},
        // Samples are 2 ms apart: 8 low ones, then 8 high ones back to 0, over and over.
        // Presence needs more than 9 low samples net.
        {"CTS low for 8 samples at a time", [] { peer->alternate_ready(500, 16000); },
         "[E][IntercomSync] No presence signal from the other side"},
        {"a different hash",
         [] {
             delete peer;
             attach_peer("zzzzzzzz")->connect();
         },
         "[E][IntercomSync] Handshake failure, possible version mismatch"},
        {"garbage instead of the handshake",
         [] {
             peer->set_ready(true);
             std::vector<uint8_t> garbage;
             for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<uint8_t>(0x80 + (i * 37) % 0x80));
             peer->after(5, [garbage] { peer->send_bytes(garbage); });
         },
         "[E][IntercomSync] Handshake failure, possible version mismatch"},
    };
    // The same pattern as above: each case reaches the capture-less run lambda through the static
    // `current`.
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        EXPECT_SIM_OK(simtest::run(
            [] {
                attach_peer();
                current->script();
                const uint64_t start_us = simtest::now_us();
                Intercom* intercom = start_link();
                ASSERT_TRUE(wait_status(intercom, IntercomStatusErrorSync, 2100)) << current->what;
                // The failure is written between 2000 and 2002 ms after the start, whichever step
                // was waiting when the budget ran out.
                const uint64_t failed_ms = (change_to(IntercomStatusErrorSync)->time_us - start_us) / 1000;
                EXPECT_GE(failed_ms, 2000u) << current->what;
                EXPECT_LE(failed_ms, 2002u) << current->what;
                EXPECT_EQ(change_to(IntercomStatusOk), nullptr);

                // Gives the service time to log the lines that follow the failure reason.
                vexo_delay_ms(10);
                std::vector<std::string> expected = {current->failure};
                expected.insert(expected.end(), kSyncFailedTail.begin(), kSyncFailedTail.end());
                EXPECT_EQ(tagged_lines(), expected) << current->what;

                // The transmit slot never opens: an opener waits for ever, a sender with a
                // limit gets nothing.
                static bool opened;
                opened = false;
                // Opening a channel sends its ChannelReady through the transmit slot with no
                // limit, so the opener blocks for good because the slot never opened.
                simtest::spawn("opener", 16, [intercom] {
                    intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
                    opened = true;
                });
                const uint8_t byte = 1;
                const uint64_t before_us = simtest::now_us();
                // With a limit of 100 the send gives up, returning 0 only after waiting at least
                // 100 ms.
                EXPECT_EQ(intercom_tx(&intercom->channels[IntercomChannelIdCli], &byte, 1, 100), 0u);
                EXPECT_GE(simtest::now_us() - before_us, 100'000u);
                vexo_delay_ms(3000);
                EXPECT_FALSE(opened) << current->what;
                EXPECT_EQ(status_of(intercom), IntercomStatusErrorSync);
                // Nothing at all reached the wire: no whole frames and no partial bytes.
                EXPECT_TRUE(peer->frames().empty()) << current->what;
                EXPECT_EQ(peer->partial_bytes(), 0u);
            },
            link_options()));
    }
}

// ---------------------------------------------------------------- Sending

TEST(LinkSend, ASenderWaitsForTheOtherSidesAnnouncement) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            // Debug level is set so that both ready lines, THIS side and OTHER side, are logged.
            vexo_log_set_level(VexoLogLevelDebug);
            Intercom* intercom = link_up();
            IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdWifiControl, nullptr, nullptr);
            // Opening the channel announces it, so the next frame on the wire is the ChannelReady
            // for that channel.
            std::optional<Frame> ready = peer->expect_frame(50);
            ASSERT_TRUE(ready);
            EXPECT_TRUE(ready->is_meta(MetaType::ChannelReady, IntercomChannelIdWifiControl));

            const std::vector<uint8_t> data = pattern(10, 1);
            uint64_t before_us = simtest::now_us();
            // A timeout of 0 returns at once, because the other side has not yet announced the
            // channel.
            EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 0), 0u);
            EXPECT_EQ(simtest::now_us() - before_us, 0u) << "a timeout of 0 only tests the mark";
            before_us = simtest::now_us();
            // With 300 the sender waits the full 300 ms for the announcement, give or take 2 ms,
            // and then returns 0.
            EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 300), 0u);
            EXPECT_GE(simtest::now_us() - before_us, 300'000u);
            EXPECT_LT(simtest::now_us() - before_us, 302'000u);

            // The announcement arrives while the sender waits: it sends at once.
            peer->after(100, [] { peer->announce(IntercomChannelIdWifiControl); });
            before_us = simtest::now_us();
            EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 1000), data.size());
            // The sender waits about 100 ms for the announcement, then needs only the frame's time
            // on the line.
            EXPECT_LT(simtest::now_us() - before_us, 103'000u);
            std::optional<Frame> sent = peer->expect_frame(50);
            ASSERT_TRUE(sent);
            EXPECT_TRUE(sent->valid());
            EXPECT_EQ(sent->channel, IntercomChannelIdWifiControl);
            EXPECT_EQ(sent->payload, data);
            // Once announced, a timeout of 0 sends when the slot is free.
            EXPECT_EQ(intercom_tx(channel, data.data(), 4, 0), 4u);
            ASSERT_TRUE(peer->expect_frame(50));

            EXPECT_EQ(tagged_lines(), (std::vector<std::string>{"[D][IntercomMeta] THIS side ready: Wifi",
                                                                "[D][IntercomMeta] OTHER side ready: Wifi"}));
            EXPECT_EQ(status_of(intercom), IntercomStatusOk);
        },
        link_options()));
}

TEST(LinkSend, A2500ByteMessageGoesAs1019And1019And462Bytes) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            // Announcing before opening means sends on this channel don't wait for the ready mark.
            peer->announce(IntercomChannelIdTlsCrypto);
            IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, nullptr, nullptr);
            const std::vector<uint8_t> message = pattern(2500, 7);
            // 2500 bytes split as 1019 + 1019 + 462, one frame per chunk, and the call returns the
            // total.
            EXPECT_EQ(intercom_tx(channel, message.data(), message.size(), VexoWaitForever), 2500u);

            std::vector<Frame> frames;
            for (int i = 0; i < 3; ++i) {
                std::optional<Frame> frame = peer->expect_frame(50, on_channel(IntercomChannelIdTlsCrypto));
                ASSERT_TRUE(frame);
                EXPECT_TRUE(frame->valid());
                frames.push_back(*frame);
            }
            EXPECT_EQ(frames[0].size, 1019);
            EXPECT_EQ(frames[1].size, 1019);
            EXPECT_EQ(frames[2].size, 462);
            std::vector<uint8_t> joined;
            for (const Frame& f : frames) joined.insert(joined.end(), f.payload.begin(), f.payload.end());
            EXPECT_EQ(joined, message);
            // The last frame's tail is what the second one left in the transmit buffer.
            for (size_t i = 462; i < 1019; ++i) ASSERT_EQ(frames[2].raw[3 + i], message[1019 + i]) << i;
            // One after the other, each about one line time (0.91 ms) after the previous.
            EXPECT_LT(frames[2].time_us - frames[0].time_us, 2 * 1000u);
            // No fourth frame follows the three.
            EXPECT_FALSE(peer->expect_frame(20, on_channel(IntercomChannelIdTlsCrypto)));
        },
        link_options()));
}

TEST(LinkSend, OneFrameIsInFlightAtATime) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            peer->announce(IntercomChannelIdMatter);
            IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdMatter, nullptr, nullptr);
            ASSERT_TRUE(peer->expect_frame(50));
            // Lets the ChannelReady finish leaving the line first.
            vexo_delay_ms(5);

            // The other side holds the line: the first frame is handed over but cannot leave,
            // and the next sender finds the slot taken.
            peer->set_reading(false);
            const std::vector<uint8_t> first = pattern(100, 1);
            const std::vector<uint8_t> second = pattern(50, 2);
            // The call returns 100 as soon as the frame is handed over, not when it leaves the
            // line.
            EXPECT_EQ(intercom_tx(channel, first.data(), first.size(), 100), 100u);
            const uint64_t before_us = simtest::now_us();
            // The slot stays taken until the first frame leaves, so the second send gets 0 after
            // its 200 ms.
            EXPECT_EQ(intercom_tx(channel, second.data(), second.size(), 200), 0u);
            EXPECT_GE(simtest::now_us() - before_us, 200'000u);
            EXPECT_FALSE(peer->expect_frame(10, on_channel(IntercomChannelIdMatter)));

            // Released before the frame's 1000 ms: it completes and the slot opens again.
            peer->set_reading(true);
            std::optional<Frame> frame = peer->expect_frame(20, on_channel(IntercomChannelIdMatter));
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->payload, first);
            EXPECT_EQ(intercom_tx(channel, second.data(), second.size(), 200), 50u);
            frame = peer->expect_frame(20, on_channel(IntercomChannelIdMatter));
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->payload, second);
            EXPECT_EQ(status_of(intercom), IntercomStatusOk);
        },
        link_options()));
}

TEST(LinkSend, FramesOfTwoSendersInterleaveInTheOrderTheyTakeTheSlot) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            // Static so the spawned sender lambdas, which capture only `seed`, can reach them.
            static Intercom* intercom;
            static IntercomChannel* channel;
            intercom = link_up();
            peer->announce(IntercomChannelIdWifiData);
            channel = intercom_channel_open(intercom, IntercomChannelIdWifiData, nullptr, nullptr);
            ASSERT_TRUE(peer->expect_frame(50));
            vexo_delay_ms(5);

            // A frame held on the line keeps the slot while both senders line up for it,
            // the first started first.
            peer->set_reading(false);
            const uint8_t held = 0x11;
            EXPECT_EQ(intercom_tx(channel, &held, 1, 100), 1u);
            static int done;
            done = 0;
            // senderA is spawned 1 ms before senderB, so it queues for the slot first.
            for (uint8_t seed : {0xA0, 0xB0}) {
                simtest::spawn(seed == 0xA0 ? "senderA" : "senderB", 16, [seed] {
                    const std::vector<uint8_t> message = pattern(2038, seed);
                    EXPECT_EQ(intercom_tx(channel, message.data(), message.size(), VexoWaitForever), 2038u);
                    ++done;
                });
                vexo_delay_ms(1);
            }
            peer->set_reading(true);
            std::optional<Frame> first = peer->expect_frame(50, on_channel(IntercomChannelIdWifiData));
            ASSERT_TRUE(first);
            // The held one-byte frame leaves first, then the slot goes to the queued senders.
            EXPECT_EQ(first->payload, std::vector<uint8_t>{held});
            std::vector<std::vector<uint8_t>> payloads;
            for (int i = 0; i < 4; ++i) {
                std::optional<Frame> frame = peer->expect_frame(50, on_channel(IntercomChannelIdWifiData));
                ASSERT_TRUE(frame);
                payloads.push_back(frame->payload);
            }
            const std::vector<uint8_t> a = pattern(2038, 0xA0);
            const std::vector<uint8_t> b = pattern(2038, 0xB0);
            // Each sender takes the slot once per frame, so the halves alternate: A's first half,
            // B's first half, A's second half, B's second half.
            EXPECT_EQ(payloads[0], std::vector<uint8_t>(a.begin(), a.begin() + 1019));
            EXPECT_EQ(payloads[1], std::vector<uint8_t>(b.begin(), b.begin() + 1019));
            EXPECT_EQ(payloads[2], std::vector<uint8_t>(a.begin() + 1019, a.end()));
            EXPECT_EQ(payloads[3], std::vector<uint8_t>(b.begin() + 1019, b.end()));
            vexo_delay_ms(5);
            // Both senders returned after sending all 2038 bytes.
            EXPECT_EQ(done, 2);
        },
        link_options()));
}

// ---------------------------------------------------------------- Heartbeat and time-out

TEST(LinkHeartbeat, OneEveryFiveSecondsFromTheStartOfFrameOperation) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            // 16 s of frame operation covers heartbeats at about 0, 5, 10 and 15 s, which makes 4.
            vexo_delay_ms(16'000);
            std::vector<uint64_t> times;
            for (const Frame& frame : peer->frames()) {
                EXPECT_TRUE(frame.is_meta(MetaType::Heartbeat)) << frame.describe();
                times.push_back(frame.time_us);
            }
            ASSERT_EQ(times.size(), 4u);
            // The first heartbeat leaves within 2 ms of the Ok status.
            EXPECT_LT((times[0] - change_to(IntercomStatusOk)->time_us), 2'000u);
            for (size_t i = 1; i < times.size(); ++i) {
                // Consecutive heartbeats are between 5.000 and 5.003 s apart.
                EXPECT_GE(times[i] - times[i - 1], 5'000'000u);
                EXPECT_LE(times[i] - times[i - 1], 5'003'000u);
            }
            EXPECT_EQ(status_of(intercom), IntercomStatusOk);
        },
        link_options()));
}

TEST(LinkTimeout, WhenTheOtherSideStopsReadingTheNextFrameEndsTheLinkAfter1000Ms) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            // The time of the first heartbeat, which anchors when the next one falls due.
            const uint64_t heartbeat_us = peer->frames().back().time_us;
            delivery_link = intercom;
            IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdCli, keep_delivery, nullptr);
            peer->announce(IntercomChannelIdCli);
            ASSERT_TRUE(peer->expect_frame(50));
            // From here the line stops moving, so the next frame handed over cannot leave.
            peer->set_reading(false);

            // The next heartbeat, due about 5 s after the first, cannot leave the line.
            ASSERT_TRUE(wait_status(intercom, IntercomStatusErrorTimeout, 7000));
            // The next heartbeat falls due about 5000 ms after the first, plus the 1000 ms
            // transmit limit, which gives about 6000 ms; the window allows up to 4 ms more.
            const uint64_t after_ms = (change_to(IntercomStatusErrorTimeout)->time_us - heartbeat_us) / 1000;
            EXPECT_GE(after_ms, 6000u);
            EXPECT_LE(after_ms, 6004u);
            vexo_delay_ms(10);
            EXPECT_EQ(tagged_lines(), (std::vector<std::string>{
                                          "[E][Intercom] Other side is not responding",
                                          "[E][Intercom] Unrecoverable error encountered. Suspending service...",
                                      }));

            // The link is over: nothing is received, and the slot stays taken even when the
            // line moves again.
            peer->set_reading(true);
            // The receive thread is suspended, so this frame is never delivered.
            peer->send_frame(IntercomChannelIdCli, {1, 2, 3});
            vexo_delay_ms(100);
            EXPECT_TRUE(deliveries().empty());
            const uint8_t byte = 9;
            // The slot stays taken by the stuck heartbeat, so a send still returns 0.
            EXPECT_EQ(intercom_tx(channel, &byte, 1, 100), 0u);
            EXPECT_EQ(status_of(intercom), IntercomStatusErrorTimeout);
        },
        link_options()));
}

// ---------------------------------------------------------------- Receiving

TEST(LinkReceive, EachFrameReachesItsChannelsCallbackInTheReceiveBuffer) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            delivery_link = intercom;
            // Distinct addresses used as contexts, so each delivery shows which channel's
            // registration it came through.
            static int cli_context, ble_context, other_context;
            intercom_channel_open(intercom, IntercomChannelIdCli, keep_delivery, &cli_context);
            intercom_channel_open(intercom, IntercomChannelIdBle, keep_delivery, &ble_context);
            // The ChannelReady frames arrive in the order the channels were opened.
            for (uint8_t id : {IntercomChannelIdCli, IntercomChannelIdBle}) {
                std::optional<Frame> ready = peer->expect_frame(50);
                ASSERT_TRUE(ready && ready->is_meta(MetaType::ChannelReady, id));
            }

            // A short payload containing a byte above 0x7F, a full 1019-byte payload, and, below,
            // an empty one.
            const std::vector<uint8_t> typed = {0x85, 'h', 'e', 'l', 'p', '\r'};
            const std::vector<uint8_t> full = pattern(1019, 3);
            peer->send_frame(IntercomChannelIdCli, typed);
            peer->send_frame(IntercomChannelIdBle, full);
            peer->send_frame(IntercomChannelIdCli, {});
            ASSERT_TRUE(wait_deliveries(3, 50));
            EXPECT_EQ(deliveries()[0].bytes, typed);
            EXPECT_EQ(deliveries()[0].context, &cli_context);
            EXPECT_EQ(deliveries()[1].bytes, full);
            EXPECT_EQ(deliveries()[1].context, &ble_context);
            EXPECT_TRUE(deliveries()[2].bytes.empty());
            // Every callback was given rx_frame.data itself, not a copy.
            for (const Delivery& d : deliveries()) EXPECT_TRUE(d.in_receive_buffer);

            // Opening again replaces the callback's context and announces the channel again.
            intercom_channel_open(intercom, IntercomChannelIdCli, keep_delivery, &other_context);
            std::optional<Frame> again = peer->expect_frame(50);
            ASSERT_TRUE(again);
            EXPECT_TRUE(again->is_meta(MetaType::ChannelReady, IntercomChannelIdCli));
            peer->send_frame(IntercomChannelIdCli, {'x'});
            ASSERT_TRUE(wait_deliveries(4, 50));
            EXPECT_EQ(deliveries()[3].context, &other_context);
            EXPECT_TRUE(tagged_lines().empty());
        },
        link_options()));
}

TEST(LinkReceive, BadFramesAreDroppedWithTheirLogLineAndTheLinkStaysOk) {
    EXPECT_SIM_OK(simtest::run(
        [] {
            Intercom* intercom = link_up();
            delivery_link = intercom;
            // Input is opened without a callback, so its frames only cause the warning.
            intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
            intercom_channel_open(intercom, IntercomChannelIdCli, keep_delivery, nullptr);
            peer->announce(IntercomChannelIdBle);
            // Lets the BLE announcement arrive before the cases run.
            vexo_delay_ms(5);

            const std::string no_callback =
                "[W][IntercomChannel] Receive callback is NOT set, but other side is sending data";
            struct Case {
                const char* what;
                sim::mainproc::FrameBytes bytes;
                const char* line;  // null: nothing logged
            };
            using sim::mainproc::frame_check;
            using sim::mainproc::raw_frame;
            // Builds a frame image with a matching check, so it passes validation and tests
            // routing only.
            auto valid = [](uint8_t channel, std::vector<uint8_t> payload) {
                return raw_frame(channel, static_cast<uint16_t>(payload.size()), payload,
                                 frame_check(channel, payload));
            };
            const Case cases[] = {
                {"all zero bytes: channel 0, opened without a callback", sim::mainproc::FrameBytes{},
                 no_callback.c_str()},
                {"a channel nobody opened", valid(IntercomChannelIdCryptoBackup, {1, 2}), no_callback.c_str()},
                {"the debug channel", valid(IntercomChannelIdDebug, {}), no_callback.c_str()},
                {"channel 12", valid(12, {1}), "[E][IntercomMeta] Frame for invalid channel id 12 dropped"},
                {"channel 255", valid(255, {}), "[E][IntercomMeta] Frame for invalid channel id 255 dropped"},
                {"a meta frame of 3 bytes", valid(11, {0, 4, 0}),
                 "[E][IntercomMeta] Meta frame of invalid size 3 dropped"},
                {"an empty meta frame", valid(11, {}), "[E][IntercomMeta] Meta frame of invalid size 0 dropped"},
                {"ChannelReady for channel 11", valid(11, {0, 11}),
                 "[E][IntercomMeta] ChannelReady for invalid channel id 11 dropped"},
                {"ChannelReady for channel 200", valid(11, {0, 200}),
                 "[E][IntercomMeta] ChannelReady for invalid channel id 200 dropped"},
                {"meta type 2", valid(11, {2, 0}), "[E][IntercomMeta] Invalid IntercomMetaFrameType"},
                {"meta type 255", valid(11, {255, 3}), "[E][IntercomMeta] Invalid IntercomMetaFrameType"},
                {"a heartbeat", valid(11, {1, 0}), nullptr},
            };
            // Each bad frame is followed by a Cli frame carrying the running count; its delivery
            // shows the bad frame was handled and the link kept going.
            size_t delivered = 0;
            for (const Case& c : cases) {
                // The log offset is taken before the case, so only that case's lines are compared.
                const size_t log_from = log_text().size();
                peer->send_bytes(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
                const std::vector<uint8_t> after = {static_cast<uint8_t>(delivered)};
                peer->send_frame(IntercomChannelIdCli, after);
                ASSERT_TRUE(wait_deliveries(++delivered, 50)) << c.what;
                EXPECT_EQ(deliveries().back().bytes, after) << c.what;
                const std::vector<std::string> expected =
                    c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
                EXPECT_EQ(tagged_lines(log_from), expected) << c.what;
                EXPECT_EQ(status_of(intercom), IntercomStatusOk) << c.what;
            }
            // No channel was marked ready by the frames refused, and the one announced
            // still sends.
            const uint8_t byte = 5;
            // Only BLE, announced by the peer, sends with a timeout of 0. The others were never
            // marked ready, including by the ChannelReady frames refused above.
            for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
                const size_t expected = id == IntercomChannelIdBle ? 1 : 0;
                EXPECT_EQ(intercom_tx(&intercom->channels[id], &byte, 1, 0), expected) << int{id};
            }
            EXPECT_TRUE(peer->expect_frame(50, on_channel(IntercomChannelIdBle)));
        },
        link_options()));
}

TEST(LinkReceive, ACorruptFrameEndsTheLinkWithItsDumpAndNothingElseStops) {
    using sim::mainproc::frame_check;
    // Payload bytes that must not appear anywhere in the log, dump included.
    const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 't'};
    const uint16_t good_check = frame_check(IntercomChannelIdCli, secret);
    struct Case {
        const char* what;
        uint16_t size;
        uint16_t check;
    };
    // The first case flips one bit of a correct check. The other two keep the correct check but
    // give a size above 1019.
    const Case cases[] = {
        {"a wrong check", 5, static_cast<uint16_t>(good_check ^ 0x0100)},
        {"a size of 1020", 1020, good_check},
        {"a size of 65535", 0xFFFF, good_check},
    };
    for (const Case& c : cases) {
        static const Case* current;
        // Static so the capture-less run lambda can reach the case and its payload.
        static std::vector<uint8_t> payload;
        current = &c;
        payload = secret;
        simtest::Outcome outcome = simtest::run(
            [] {
                Intercom* intercom = link_up();
                delivery_link = intercom;
                IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdCli, keep_delivery, nullptr);
                peer->announce(IntercomChannelIdCli);
                ASSERT_TRUE(peer->expect_frame(50));
                vexo_delay_ms(5);
                static uint32_t beats;
                beats = 0;
                // Counts every 10 ticks, showing that the rest of the system keeps running after
                // the link ends.
                simtest::spawn("bystander", 16, [] {
                    for (;;) {
                        ++beats;
                        vexo_delay_tick(10);
                    }
                });

                const size_t log_from = log_text().size();
                peer->send_raw_frame(IntercomChannelIdCli, current->size, payload, current->check);
                // This valid frame after the corrupt one must not be delivered either.
                peer->send_frame(IntercomChannelIdCli, {1});
                ASSERT_TRUE(wait_status(intercom, IntercomStatusErrorFraming, 50)) << current->what;
                vexo_delay_ms(10);
                char dump[96];
                // The dump must open the case's log and show the size and check as received, with
                // an empty data line whatever the size.
                snprintf(dump, sizeof dump, "chan : 4\r\nsize : %u\r\ndata : \r\n\r\ncheck: 0x%04X\r\n",
                         unsigned{current->size}, unsigned{current->check});
                const std::string text = log_text().substr(log_from);
                EXPECT_EQ(text.find(dump), 0u) << current->what << "\n" << text;
                EXPECT_EQ(text.find("secrt"), std::string::npos);
                EXPECT_EQ(tagged_lines(log_from),
                          (std::vector<std::string>{
                              "[E][Intercom] Corrupt frame received",
                              "[E][Intercom] Unrecoverable error encountered. Suspending service...",
                          }))
                    << current->what;

                // The link is over for good; the rest of the system runs on.
                const uint32_t beats_before = beats;
                vexo_delay_ms(1000);
                // At least 90 beats in 1000 ms shows the bystander was not held up.
                EXPECT_GE(beats - beats_before, 90u);
                EXPECT_TRUE(deliveries().empty()) << current->what;
                const uint8_t byte = 7;
                // After the end, the slot never opens, so both sends give up with 0.
                EXPECT_EQ(intercom_tx(channel, &byte, 1, 100), 0u) << "the first send after the end";
                EXPECT_EQ(intercom_tx(channel, &byte, 1, 100), 0u);
                // 6 s covers the next heartbeat's due time, and still nothing reaches the wire.
                vexo_delay_ms(6000);
                EXPECT_FALSE(peer->expect_frame(10, [](const Frame&) { return true; })) << current->what;
                EXPECT_EQ(status_of(intercom), IntercomStatusErrorFraming);
            },
            link_options());
        EXPECT_SIM_OK(outcome);
    }
}

// ---------------------------------------------------------------- Contract

TEST(LinkContract, MisuseByTheProgramStopsTheSystem) {
    // Each call breaks a checked precondition: a null channel, null data, a size of 0, a null
    // intercom, the meta id passed as a channel, or a null intercom for the state.
    void (*const misuses[])(Intercom*) = {
        [](Intercom*) { intercom_tx(nullptr, "x", 1, 0); },
        [](Intercom* i) { intercom_tx(&i->channels[1], nullptr, 1, 0); },
        [](Intercom* i) { intercom_tx(&i->channels[1], "x", 0, 0); },
        [](Intercom*) { intercom_channel_open(nullptr, IntercomChannelIdCli, nullptr, nullptr); },
        [](Intercom* i) { intercom_channel_open(i, IntercomChannelIdMax, nullptr, nullptr); },
        [](Intercom*) { intercom_get_state(nullptr); },
    };
    for (auto misuse : misuses) {
        // The run lambda cannot capture, so the current misuse reaches it through this static.
        static void (*current)(Intercom*);
        current = misuse;
        EXPECT_SIM_HALTED(simtest::run(
                              [] {
                                  attach_peer();
                                  // Each misuse must halt the simulation with "vexo_check failed".
                                  current(start_link());
                              },
                              link_options()),
                          "vexo_check failed");
    }
}

}  // namespace
