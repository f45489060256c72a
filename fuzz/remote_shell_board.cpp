#include "remote_shell_board.h"

#include <cstring>

#include "cli/cli_command.h"
#include "cli/cli_registry.h"
#include "cli_commands_common/cli_commands.h"
#include "cli_intercom/cli_intercom.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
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

// The last N bytes of a stream, to find a marker of N bytes however the stream was cut.
template <size_t N>
struct Tail {
    char bytes[N] = {};
    size_t count = 0;
    // Appends `c`; whether the stream now ends with `marker`.
    bool push(char c, const char* marker) {
        memmove(bytes, bytes + 1, N - 1);
        bytes[N - 1] = c;
        if (count < N) ++count;
        return count == N && memcmp(bytes, marker, N) == 0;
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
    Tail<sizeof kPrompt - 1> output;
};

Link link;

// Warning lines of the service that the feeding thread printed, that is the receive
// callback's.
struct Warnings {
    VexoThreadId feeder = nullptr;
    uint32_t count = 0;
    Tail<sizeof kWarning - 1> text;
};

Warnings warnings;

void watch_log(const uint8_t* data, size_t size, void*) {
    if (vexo_kernel_is_isr() || vexo_thread_get_current_id() != warnings.feeder) return;
    for (size_t i = 0; i < size; ++i) {
        if (warnings.text.push(static_cast<char>(data[i]), kWarning)) ++warnings.count;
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
                if (link.output.push(static_cast<char>(frame.data[1 + i]), kPrompt)) ++link.prompts;
            }
            return;
        case CliIntercomMessageTypeDisconnect:
            vexo_check(length == 0, "the chip sent a Disconnect with a length");
            ++link.disconnects;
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

template <typename Done>
void wait_for(Done done, const char* failure) {
    vexo_check(link_stand_in_wait_for(done, kAnswerLimitMs), failure);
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
