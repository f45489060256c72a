/*
 * Drives the Matter service over the link from a simulated main processor: each input is cut into
 * payloads that a MatterClient sends as raw frames. The first call runs board_up once (clocks,
 * buses, Wi-Fi, factory records, random source, diagnostics, then the link and three services),
 * which leaves peer and client set for later calls. Each call parses the input and sends its
 * frames, with optional 20 ms gaps, and waits until the chip has taken them. It then runs
 * expect_a_working_service, which commissions, checks the stored declaration and the light, and
 * expects the switch state to be echoed.
 */
#include "matter_rx_harness.h"

#include <tinycrypt/ecc.h>

#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom/intercom.h"
#include "mainproc/main_processor.h"
#include "mainproc/matter_client.h"
#include "matter/app/clusters.h"
#include "matter/crypto/crypto.h"
#include "matter/matter.h"
#include "matter/platform/diagnostics.h"
#include "matter_testing/core_platform.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "providers/kvx_providers.h"
#include "sl_wifi.h"
#include "status_lights/status_lights.h"
#include "version/version.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "vexo_hal/vexo_hal_pwm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace fuzz {
namespace {

using sim::mainproc::MatterType;

// Header bits: 7 picks a raw payload of any size and 6 adds a pause; for whole frames the low four
// bits are the type, and bits 4 and 5 are unused.
constexpr uint8_t kWrongSize = 0x80u;
constexpr uint8_t kGap = 0x40u;
constexpr uint8_t kTypeMask = 0x0Fu;
constexpr uint32_t kGapMs = 20;
// Every wait for an answer or for frames to be taken fails the run after 3 s.
constexpr uint32_t kAnswerLimitMs = 3000;
// Each Commission reads the factory's records from key storage again and answers with a
// whole frame; after the first few of an input, more only repeat that path.
constexpr size_t kCommissionsAnInput = 3;

// Both are created once in board_up and kept for the run.
sim::mainproc::MainProcessor* peer = nullptr;
sim::mainproc::MatterClient* client = nullptr;

void start_service(const char* name, uint32_t stack, VexoThreadCallback body, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, body, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

// Lets tinycrypt's ECC draw from the stack's DRBG: nonzero on success, 0 on failure.
int tinycrypt_random(uint8_t* dest, unsigned size) {
    return chip::Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// The waits for the chip's answers wake at its frames, not at every tick.
void expect(MatterType type, const char* failure) {
    const auto of_type = [type](const sim::mainproc::MatterMessage& m) { return m.type == static_cast<uint8_t>(type); };
    vexo_check(client->wait_message_frames(kAnswerLimitMs, of_type).has_value(), failure);
}

void wait_sent() { vexo_check(peer->wait_sent(kAnswerLimitMs), "the chip stopped taking frames"); }

void board_up() {
    vexo_hal_clock_init();
    vexo_hal_bus_enable(VexoHalBusEGPIO_CLK);
    vexo_hal_bus_enable(VexoHalBusUlpEGPIO_CLK_EN);
    vexo_hal_dma_init_early();
    vexo_hal_serial_control_init();
    vexo_hal_pwm_init();
    const sl_wifi_device_configuration_t configuration{};
    vexo_check(sl_wifi_init(&configuration, nullptr, nullptr) == 0, "the network processor did not boot");
    matter_testing::WriteFactoryRecords();
    matter_testing::CorePlatform::Install();
    vexo_hal_random_init();
    uECC_set_rng(tinycrypt_random);
    static chip::DeviceLayer::DiagnosticDataProvider diagnostics;
    chip::DeviceLayer::SetDiagnosticDataProvider(&diagnostics);

    peer = new sim::mainproc::MainProcessor(version_get_githash(nullptr));
    peer->attach();
    peer->connect();
    client = new sim::mainproc::MatterClient(*peer);
    start_service("IntercomSrv", 2048, intercom_srv, "intercom");
    start_service("StatusLightsSrv", 1024, status_lights_srv, "status_lights");
    start_service("MatterSrv", 8192, matter_srv, "matter");
    // The link must be synced before the client announces itself and initialises, and BackendReady
    // confirms that the service accepted the initialisation.
    vexo_check(peer->wait_synced(3000), "the link did not come up");
    client->announce();
    client->initialize(1, "fuzz", matter_testing::FactoryDeclaration());
    expect(MatterType::BackendReady, "the service did not start");
}

// On the stack's thread: the declaration the service holds is one a frame can carry; the
// light's state as the stack has it.
bool light_on_with_a_declaration_that_fits() {
    bool on = false;
    matter_testing::RunOnStackThread([&] {
        // 1024 bytes, twice what a frame carries, so an oversized declaration is still read and is
        // caught by the size check.
        uint8_t held[1024];
        chip::MutableByteSpan span(held);
        const CHIP_ERROR err =
            chip::Credentials::KVX::GetDeviceAttestationCredentialsProvider()->GetCertificationDeclaration(span);
        vexo_check(err == CHIP_NO_ERROR && span.size() <= 512, "the declaration is not one a frame can carry");
        (void)chip::app::Clusters::OnOffServer::Instance().getOnOffValue(1, &on);
    });
    return on;
}

// Whatever the input did, the service still answers.
void expect_a_working_service() {
    // What the input queued runs first.
    matter_testing::RunOnStackThread([] {});
    // A short wait with a predicate that never matches only lets pending frames arrive; its result
    // is ignored.
    client->poll();
    client->wait_message(1, [](const sim::mainproc::MatterMessage&) { return false; });
    // What came so far was the input's; a long run keeps none of it.
    client->forget_received();
    client->commission();
    expect(MatterType::PairingCodes, "a Commission was not answered");
    const bool on = light_on_with_a_declaration_that_fits();
    // The echo must carry the value sent: 1 when the stack reports the light on, 2 otherwise.
    client->switch_state(on ? 1 : 2);
    vexo_check(client->wait_message_frames(kAnswerLimitMs, [on](const sim::mainproc::MatterMessage& m) {
        return m.type == static_cast<uint8_t>(MatterType::SwitchState) && m.value() == (on ? 1 : 2);
    }).has_value(), "a switch state was not echoed");
}

}  // namespace

void matter_rx_feed(const uint8_t* data, size_t size) {
    // A function-local static runs board_up exactly once, on the first call.
    static const bool started = (board_up(), true);
    (void)started;
    size_t at = 0;
    std::vector<uint8_t> payload;  // one buffer for the input's payloads
    size_t commissions = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        bool left_out = false;
        if (header & kWrongSize) {
            // A missing or zero size byte becomes 1, then the length is cut to what remains. For
            // example, a lone 0x80 at the end gives length 0, and the header byte is sent alone.
            size_t length = at < size ? data[at++] : 1;
            if (length == 0) length = 1;
            if (length > size - at) length = size - at;
            payload.assign(data + at, data + at + length);
            at += length;
            if (payload.empty()) payload.push_back(header);
        } else {
            // Whole frames start zeroed, so a short input leaves the remaining fields zero.
            payload.assign(sim::mainproc::kMatterFrameBytes, 0);
            payload[0] = header & kTypeMask;
            if (at < size) payload[2] = data[at++];
            if (payload[0] == static_cast<uint8_t>(MatterType::Initialization)) {
                // Bytes 536 and 537 take the next two input bytes, then bytes 3 to 22 take up to
                // twenty more.
                for (size_t i = 0; i < 2 && at < size; ++i) payload[536 + i] = data[at++];
                for (size_t i = 0; i < 20 && at < size; ++i) payload[3 + i] = data[at++];
            }
            // Only whole Commission frames are counted; the fourth and later are not sent, but
            // their gap bit still applies.
            left_out = payload[0] == static_cast<uint8_t>(MatterType::Commission) && ++commissions > kCommissionsAnInput;
        }
        if (!left_out) client->send_raw(payload);
        if (header & kGap) {
            // Waiting until the chip took the frame makes the 20 ms start after delivery.
            wait_sent();
            vexo_delay_ms(kGapMs);
        }
    }
    wait_sent();
    expect_a_working_service();
}

}  // namespace fuzz
