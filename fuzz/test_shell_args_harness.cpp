/*
 * Feeds one fuzz input to a Wi-Fi test shell command or to a simulated scan. The first byte picks
 * the target and the rest is the command's argument text, cut at its first zero byte, or the
 * scan-result event's bytes. The calibration and RF test app states are allocated on first use and
 * kept for the whole run, so what one input's commands change is still there for the next.
 * Calibration commands need the network processor booted in the calibration configuration, while a
 * scan always reboots it fresh in client mode.
 */
#include "test_shell_args_harness.h"

#include <string>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/thread.h"
#include "nwp/nwp.h"
#include "sdk/wifi_events.h"
#include "sl_wifi.h"
#include "wifi_calibration/wifi_calibration_i.h"
#include "wifi_cli_test/wifi_cli_test.h"
#include "wifi_cli_test/wifi_cli_test_i.h"
#include "wifi_rf_test/wifi_rf_test_i.h"
#include "wifi_callbacks/wifi_callbacks.h"

namespace fuzz {
namespace {

using Command = void (*)(PipeSide* pipe, VexoString* args, void* context);

const Command kCalibrationCommands[] = {
    calibration_freq_offset_command, calibration_calib_write_command, calibration_evm_offset_command,
    calibration_evm_write_command,   calibration_set_mode_command,    calibration_set_channel_command,
    calibration_set_power_command,   calibration_set_rate_command,
};
const Command kRfTestCommands[] = {
    wifi_rf_test_set_power_command,
    wifi_rf_test_set_channel_command,
    wifi_rf_test_set_mode_command,
    wifi_rf_test_set_rate_command,
};
// With these tables the counts are 8 and 4, so kScan is 13.
constexpr size_t kCalibrationCount = sizeof kCalibrationCommands / sizeof kCalibrationCommands[0];
constexpr size_t kRfTestCount = sizeof kRfTestCommands / sizeof kRfTestCommands[0];
// 0: wifi_cli_test; then the calibration sub-commands, the RF test's setters, the scan.
constexpr size_t kScan = 1 + kCalibrationCount + kRfTestCount;

sim::nwp::Model& model() { return sim::nwp::model(); }

// The network processor running in `configuration`'s mode (booted again when it runs in
// another, or `fresh` asks for a new boot).
void boot(const sl_wifi_device_configuration_t* configuration, bool fresh) {
    // A processor that is Ready in the same operation mode is kept, which spares a boot on every
    // calibration input.
    if (!fresh && model().state() == sim::nwp::State::Ready &&
        model().boot_configuration().oper_mode == configuration->boot_config.oper_mode) {
        return;
    }
    (void)sl_wifi_deinit();
    vexo_check(sl_wifi_init(configuration, nullptr, sl_wifi_default_event_handler) == SL_STATUS_OK);
}

CalibApp* calibration_app() {
    // Created once and never freed. It starts with fixed default packets, which later inputs do
    // not reset.
    static CalibApp* app = nullptr;
    if (app == nullptr) {
        app = vexo_alloc<CalibApp>();
        app->msg = vexo_string_alloc();
        app->target = {1, {0, 0, 0}, 0, 0};
        app->calib_pkt = {1, 6, {0, 0, 0}, 80, 0};
        app->freq_calib_pkt = {30};
        app->evm_offset_pkt = {1, 12};
        app->evm_write_pkt = {1, 2, 0, 0, 10, 0, 0};
        app->dpd_calib_pkt = {127};
        app->state = CalibStateIdle;
    }
    return app;
}

WifiRfTestApp* rf_test_app() {
    static WifiRfTestApp* app = nullptr;
    if (app == nullptr) {
        app = vexo_alloc<WifiRfTestApp>();
        app->msg = vexo_string_alloc();
        app->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        app->max_receive_stats_count = WIFI_RF_TEST_DEFAULT_STATS_COUNT;
        app->tx_test_info = tx_test_info_default;
    }
    return app;
}

// Only its address matters: it is the registration's context, compared after the scan.
int owner;
sl_status_t owner_callback(sl_wifi_event_t, void*, uint32_t, void*) { return SL_STATUS_OK; }

std::vector<uint8_t>& scan_event() {
    static auto* event = new std::vector<uint8_t>();
    return *event;
}

// A scan whose result event carries `data`.
void scan(const uint8_t* data, size_t size, bool failed) {
    boot(wifi_cli_test_configuration(WIFI_CLI_TEST_MODE_CLIENT), true);
    model().station().set_scan_time_us(60'000'000);  // the air's own result comes too late
    // Registered before the scan so that the check at the end can see the scan handler restored
    // this exact callback and context.
    vexo_check(wifi_callbacks_register(SL_WIFI_SCAN_RESULT_EVENTS, owner_callback, &owner) == SL_STATUS_OK);
    // Kept in a static vector so the event's bytes stay valid while the model posts them.
    scan_event().assign(data, data + size);
    VexoThread* scanner = vexo_thread_alloc_ex("scanner", 2048,
                                               [](void*) -> int32_t {
                                                   (void)wifi_scan_command_handler();
                                                   return 0;
                                               },
                                               nullptr);
    vexo_thread_start(scanner);
    // Gives the scanner thread time to begin the scan before the result event is posted.
    vexo_delay_ms(5);
    const uint64_t event = SL_WIFI_SCAN_RESULT_EVENT | (failed ? SL_WIFI_EVENT_FAIL_INDICATION : 0);
    vexo_check(model().post_wifi_event(event, scan_event()));
    (void)vexo_thread_join(scanner);
    vexo_thread_free(scanner);
    // The callback taken over is back with its owner.
    vexo_check(sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS) ==
               (sim::sdk::WifiCallback{owner_callback, &owner}));
}

}  // namespace

void test_shell_args_feed(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // Low six bits modulo 14. For example, 0x0D gives 13 (the scan), 0x4D also gives the scan but
    // marked failed, 0x09 gives 9 (the first RF test setter), and 0x3F gives 63 % 14 = 7 (a
    // calibration sub-command).
    const size_t selector = (data[0] & 0x3F) % (kScan + 1);
    if (selector == kScan) {
        scan(data + 1, size - 1, (data[0] & 0x40) != 0);
        return;
    }
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Only the text before the first zero byte reaches the command, as its C string would end
    // there anyway.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    VexoString* args = vexo_string_alloc_set_str(text.c_str());
    if (selector == 0) {
        wifi_cli_test_command(nullptr, args, nullptr);
    } else if (selector <= kCalibrationCount) {
        boot(&calibration_configuration, false);
        kCalibrationCommands[selector - 1](nullptr, args, calibration_app());
    } else {
        WifiRfTestApp* app = rf_test_app();
        // Bits 7-6 modulo 3 pick the test state, so 0xC0 gives 3 % 3 = 0.
        app->state = static_cast<WifiTestState>((data[0] >> 6) % 3);
        kRfTestCommands[selector - 1 - kCalibrationCount](nullptr, args, app);
        // Whatever the argument text, a setter must leave power within 2..127 and channel within
        // 1..14.
        vexo_check(app->tx_test_info.power >= 2 && app->tx_test_info.power <= 127);
        vexo_check(app->tx_test_info.channel >= 1 && app->tx_test_info.channel <= 14);
    }
    // The harness owns the argument string and frees it after every command.
    vexo_string_free(args);
}

}  // namespace fuzz
