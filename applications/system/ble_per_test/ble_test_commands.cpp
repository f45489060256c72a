// The direct test mode shell's sub-commands.
#include <stdio.h>

#include "ble_per_test/ble_test_i.h"
#include "core/terminal.h"

namespace {

// Channel indexes run from 0 to 39, and channel_mhz maps them onto 2402 to 2480 MHz. For example,
// 39 gives 2402 + 2 * 39 = 2480.
constexpr uint8_t kMaxChannel = 39;
// The upper bound that payload_len accepts. The lower bound is 1, so a payload is never empty.
constexpr uint8_t kMaxPayloadLength = 251;

// ble_test_shell_run registers every sub-command with the app as its context, so the cast recovers
// the BLETestApp.
BLETestApp* app_of(void* context) { return static_cast<BLETestApp*>(context); }

// app->phy holds a row's value, not its index, so the lookup matches on value. For example,
// phy_rate 2 stores value 3, and this returns that row's name, "125Kbps". A value in no row yields
// an empty name.
const char* phy_name(uint8_t phy) {
    for (const BleTestOption& row : ble_test_phy_rate) {
        if (row.value == phy) return row.name;
    }
    return "";
}

// For example, the default channel 16 gives 2402 + 32 = 2434 MHz.
int channel_mhz(uint8_t channel) { return 2402 + 2 * channel; }

void invalid_state() { printf(VEXO_TERM_RED "Invalid state" VEXO_TERM_RESET); }

// A test starts only from Idle. The state is set before the radio is asked, so `stop`
// resets a start that failed.
bool enter_test(BLETestApp* app, BLETestState state) {
    // A second tx or rx while a test runs lands here and is refused, as is a start whose radio
    // call failed until stop resets it.
    if (app->state != BLETestStateIdle) {
        invalid_state();
        return false;
    }
    app->state = state;
    return true;
}

}  // namespace

extern "C" {

// Passes the enum as the plain state number, so a refusal prints the state as a number.
bool ble_test_generic_command_guard(BLETestApp* app, VexoString* args, BLETestState expected_state, uint8_t min,
                                    uint8_t max, uint8_t* value) {
    return ble_test_check_number(app->state, args, expected_state, min, max, value);
}

void ble_test_tx_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = app_of(context);
    if (!enter_test(app, BLETestStateTx)) return;
    if (rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type) != 0) {
        printf(VEXO_TERM_RED "Failed to start Tx test mode" VEXO_TERM_RESET);
        return;
    }
    // The guard keeps payload_type within 0..7, so it indexes one of the eight names.
    printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s", channel_mhz(app->channel),
           phy_name(app->phy), app->payload_len, ble_test_payload_type_names[app->payload_type]);
}

void ble_test_rx_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = app_of(context);
    if (!enter_test(app, BLETestStateRx)) return;
    if (rsi_ble_rx_test_mode(app->channel, app->phy, 0) != 0) {
        printf(VEXO_TERM_RED "Failed to start Rx test mode" VEXO_TERM_RESET);
        return;
    }
    printf("Rx test mode started. Channel:%dMhz, Phy:%s", channel_mhz(app->channel), phy_name(app->phy));
}

void ble_test_stop_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLETestApp* app = app_of(context);
    // Only a running test can be stopped; a stop from Idle is refused without touching the radio.
    if (app->state != BLETestStateTx && app->state != BLETestStateRx) {
        invalid_state();
        return;
    }
    // Read before the state returns to Idle, because the report depends on which test was running.
    const bool receiving = app->state == BLETestStateRx;
    uint16_t packets = 0;
    const int32_t status = rsi_ble_end_test_mode(&packets);
    // The state returns to Idle even when ending the test fails, so tx and rx can be tried again.
    app->state = BLETestStateIdle;
    if (status != 0) {
        printf(VEXO_TERM_RED "Failed to stop test mode" VEXO_TERM_RESET);
    } else if (receiving) {
        printf("Rx mode stopped, number of packets: %d", packets);
    } else {
        printf("Tx mode stopped");
    }
}

void ble_test_channel_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLETestApp* app = app_of(context);
    // The guard writes app->channel only when it accepts, so a refused value leaves the previous
    // channel in place.
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, kMaxChannel, &app->channel)) {
        printf(BLE_TEST_USAGE_CHANNEL);
    }
}

void ble_test_phy_rate_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLETestApp* app = app_of(context);
    // The argument is a table index. It goes into a local first, so only the row's value reaches
    // app->phy.
    uint8_t index = 0;
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, BLE_TEST_PHY_COUNT - 1, &index)) {
        printf(BLE_TEST_USAGE_PHY);
        return;
    }
    app->phy = ble_test_phy_rate[index].value;
}

void ble_test_payload_len_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLETestApp* app = app_of(context);
    // The bounds are 1 and 251, so a length of 0 is refused with the usage text.
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 1, kMaxPayloadLength, &app->payload_len)) {
        printf("Usage: payload_len <1..251>\r\n  Payload length");
    }
}

void ble_test_payload_type_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLETestApp* app = app_of(context);
    if (!ble_test_generic_command_guard(app, args, BLETestStateIdle, 0, BLE_TEST_PAYLOAD_TYPE_COUNT - 1,
                                        &app->payload_type)) {
        printf(BLE_TEST_USAGE_PAYLOAD_TYPE);
    }
}

}  // extern "C"
