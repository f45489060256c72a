#include "remote_shell_board.h"

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "cli_commands_common/cli_commands.h"
#include "cli_intercom/cli_intercom.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom/intercom_i.h"
#include "link_stand_in.h"

namespace fuzz::remote_shell {

void deliver(const uint8_t* payload, size_t size);

namespace {

// The chip counts as done with what it was sent after this long without sending a frame.
// Ending a connection can keep the service silent for a while: the shell may need the
// pipe's check period (100 ms) to notice that its pipe is gone, and the service waits
// for it, with messages from the main processor queueing up meanwhile.
constexpr uint32_t kQuietMs = 200;
// The same after a connection of the harness's own, which leaves nothing half-typed.
constexpr uint32_t kQuietAfterOwnMs = 20;
constexpr uint32_t kStepMs = 10;
constexpr uint32_t kSettleLimitMs = 10000;
constexpr uint32_t kAnswerLimitMs = 1000;
constexpr uint32_t kServiceStack = 2048;

constexpr uint8_t kSpawn[] = {0x00};
constexpr uint8_t kDisconnect[] = {0x40};

constexpr char kPrompt[] = "917>: ";
constexpr char kWarning[] = "[W][" CLI_INTERCOM_LOG_TAG "]";

// Finds a marker of N bytes in a stream however the stream was cut: the length of the
// longest start of the marker that the stream ends with, kept byte by byte (each byte
// costs a few comparisons, not a copy and a compare of the whole window).
template <size_t N>
struct Marker {
    const char* text;
    size_t matched = 0;
    size_t fallback[N] = {};  // for each matched length, the next shorter one that fits

    explicit Marker(const char* marker) : text(marker) {
        for (size_t i = 1, k = 0; i < N; ++i) {
            while (k > 0 && text[i] != text[k]) k = fallback[k - 1];
            if (text[i] == text[k]) ++k;
            fallback[i] = k;
        }
    }
    // Appends `c`; whether the stream now ends with the marker.
    bool push(char c) {
        while (matched > 0 && text[matched] != c) matched = fallback[matched - 1];
        if (text[matched] == c) ++matched;
        if (matched < N) return false;
        matched = fallback[N - 1];
        return true;
    }
};

// The link's stand-in: the channels and the receive buffer of a link that is up, on
// which the main processor has announced channel 4, and its transmit side, which takes
// every frame the chip sends at once and judges it.
struct Link {
    Intercom* intercom = nullptr;
    uint32_t frames = 0;  // frames the chip sent
    uint32_t prompts = 0;
    uint32_t disconnects = 0;
    // Given at each prompt and each Disconnect the chip sends: what the harness waits for.
    VexoSemaphore* answered = nullptr;
    Marker<sizeof kPrompt - 1> output{kPrompt};
};

Link link;

// Warning lines of the service that the feeding thread printed, that is the receive
// callback's.
struct Warnings {
    VexoThreadId feeder = nullptr;
    uint32_t count = 0;
    Marker<sizeof kWarning - 1> text{kWarning};
};

Warnings warnings;

void watch_log(const uint8_t* data, size_t size, void*) {
    if (vexo_kernel_is_isr() || vexo_thread_get_current_id() != warnings.feeder) return;
    for (size_t i = 0; i < size; ++i) {
        if (warnings.text.push(static_cast<char>(data[i]))) ++warnings.count;
    }
}

// One frame from the chip. Channel 4 carries one well-formed Data or Disconnect message
// per frame, and nothing else is sent but the link's own meta frames.
void chip_sent(const IntercomFrame& frame) {
    ++link.frames;
    if (frame.channel_id == IntercomChannelIdMax) return;
    vexo_check(frame.channel_id == IntercomChannelIdCli, "the chip sent on a channel other than 4");
    vexo_check(frame.data_size >= 1, "the chip sent an empty payload");
    const uint8_t status = frame.data[0];
    const uint8_t length = cli_intercom_message_length(status);
    vexo_check(frame.data_size == 1u + length, "the chip sent a message whose size is not its length");
    switch (cli_intercom_message_type(status)) {
        case CliIntercomMessageTypeData:
            vexo_check(length > 0, "the chip sent an empty Data message");
            for (uint8_t i = 0; i < length; ++i) {
                if (link.output.push(static_cast<char>(frame.data[1 + i]))) {
                    ++link.prompts;
                    (void)vexo_semaphore_release(link.answered);
                }
            }
            return;
        case CliIntercomMessageTypeDisconnect:
            vexo_check(length == 0, "the chip sent a Disconnect with a length");
            ++link.disconnects;
            (void)vexo_semaphore_release(link.answered);
            return;
        default:
            vexo_crash("the chip sent a message of a type it never sends");
    }
}

void start_service(const char* name, VexoThreadCallback body, void* context, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, kServiceStack, body, context);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// The shell's registry, the link's stand-in and the service, until it has published
// its record.
void make_board() {
    vexo_check(vexo_log_add_handler({watch_log, nullptr}));
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr);
    vexo_record_create(RECORD_CLI, registry);

    link.answered = vexo_semaphore_alloc(1, 0);
    link.intercom = link_stand_in_start({IntercomChannelIdCli}, chip_sent);
    start_service("CliIntercomSrv", cli_intercom_srv, nullptr, "cli_intercom");
    vexo_record_open(RECORD_CLI_INTERCOM);
}

bool malformed(const uint8_t* payload, size_t size) {
    if (size == 0) return true;
    const CliIntercomMessageType type = cli_intercom_message_type(payload[0]);
    const uint8_t length = cli_intercom_message_length(payload[0]);
    return size != 1u + length || type == CliIntercomMessageTypeMAX ||
           (type != CliIntercomMessageTypeData && length != 0);
}

// A Spawn or Disconnect of the harness's own, sent again while the receive callback
// warns that the service's queue is full.
void deliver_until_taken(const uint8_t* payload, size_t size) {
    for (uint32_t waited = 0;; waited += kStepMs) {
        const uint32_t before = warnings.count;
        deliver(payload, size);
        if (warnings.count == before) return;
        vexo_check(waited < kAnswerLimitMs, "the service no longer takes messages");
        vexo_delay_tick(vexo_ms_to_ticks(kStepMs));
    }
}

// Lets the chip run until it has sent nothing for `quiet_ms`.
void settle(uint32_t quiet_ms) { link_stand_in_settle(quiet_ms, kSettleLimitMs, "the remote shell never fell quiet"); }

// Waits until `done()` holds, looking again at each prompt and Disconnect from the chip
// (not at each of its frames); stops the system with `failure` after kAnswerLimitMs.
template <typename Done>
void wait_for(Done done, const char* failure) {
    const uint32_t start = vexo_get_tick();
    const uint32_t limit = vexo_ms_to_ticks(kAnswerLimitMs);
    while (!done()) {
        const uint32_t waited = vexo_get_tick() - start;
        vexo_check(waited <= limit, failure);
        (void)vexo_semaphore_acquire(link.answered, limit - waited + 1);
    }
}

}  // namespace

void deliver(const uint8_t* payload, size_t size) {
    Intercom* intercom = link.intercom;
    intercom_build_frame(&intercom->rx_frame, IntercomChannelIdCli, payload, size);
    const uint32_t before = warnings.count;
    vexo_check(intercom_rx_process_frame(intercom));
    if (malformed(payload, size)) {
        vexo_check(warnings.count == before + 1, "a malformed message was dropped without a warning");
    }
}

void expect_a_working_shell() {
    deliver_until_taken(kDisconnect, sizeof kDisconnect);
    settle(kQuietMs);
    const uint32_t prompts = link.prompts;
    deliver_until_taken(kSpawn, sizeof kSpawn);
    wait_for([&] { return link.prompts > prompts; }, "a Spawn no longer opens a shell");
    const uint32_t disconnects = link.disconnects;
    deliver_until_taken(kDisconnect, sizeof kDisconnect);
    wait_for([&] { return link.disconnects > disconnects; }, "a Disconnect no longer ends the shell");
    settle(kQuietAfterOwnMs);
}


Intercom* board_up() {
    make_board();
    expect_a_working_shell();
    return link.intercom;
}

void set_feeder() { warnings.feeder = vexo_thread_get_current_id(); }

uint32_t frames_sent() { return link.frames; }

}  // namespace fuzz::remote_shell
