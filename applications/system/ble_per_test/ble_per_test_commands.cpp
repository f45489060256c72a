// The packet error rate test shell's sub-commands: the tests' start and stop, the
// setters of the requests' fields, and the numeric guard they share.
#include <stdio.h>

#include "ble_per_test/ble_test_i.h"
#include "core/terminal.h"

namespace {

// Implements the shell sub-commands that start and stop the packet error rate tests and set the
// fields of the app's two requests, rsi_ble_per_tx and rsi_ble_per_rx. Every setter goes through
// setter_guard, which requires the Idle state and a number within the setter's range, so no field
// changes while a test runs. tx and rx send their request with the enable flag set, move the app
// to Tx or Rx, and start the status thread, which tx does only in burst mode. stop ends that
// thread, sends the request with the flag cleared and returns to Idle, even when the controller
// refuses.
constexpr uint8_t kMaxChannel = 39;
constexpr uint8_t kMaxPayloadLength = 255;
constexpr uint8_t kMaxTxPowerDbm = 10;
// 127 lies outside the 1..10 dBm range and stands for the region's maximum; tx_power also uses it
// as the guard's upper bound.
constexpr uint8_t kTxPowerMax = 127;
// The only transmit_mode value for which tx starts the status thread.
constexpr uint8_t kBurstMode = 0;

#define USAGE_PAYLOAD_LEN "Usage: payload_len <1..255>\r\n  Payload length"
#define USAGE_HOPPING \
    "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: Random Hopping"
#define USAGE_TX_POWER                                       \
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n" \
    "  1..10: 1dBm..10dBm, 127: Max Power Supported by Country region"

// The shell hands each sub-command the app as its opaque context.
BLEPerTestApp* app_of(void* context) { return static_cast<BLEPerTestApp*>(context); }

// Converting through uint32_t first keeps a negative status from being sign-extended when long is
// 64 bits, so -1 prints with %08lX as FFFFFFFF rather than sixteen Fs.
unsigned long status_arg(int32_t status) { return static_cast<unsigned long>(static_cast<uint32_t>(status)); }

// Assembles the four bytes little-endian, bytes[0] lowest: {0x29, 0x41, 0x76, 0x71} gives
// 0x71764129.
unsigned long access_address(const uint8_t (&bytes)[4]) {
    return static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
           static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
}

// The packet length is the two-byte little-endian pkt_len, although the setter writes only its low
// byte.
void print_transmit_report(const rsi_ble_per_transmit_t& r) {
    printf("BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: %d\r\n"
           "phy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\n"
           "le_chnl_type: %d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\n"
           "inter_pkt_gap: %d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
           r.cmd_ix, r.transmit_enable, access_address(r.access_addr), r.pkt_len[0] | r.pkt_len[1] << 8, r.phy_rate,
           r.rx_chnl_num, r.tx_chnl_num, r.scrambler_seed, r.payload_type, r.le_chnl_type, r.tx_power,
           r.transmit_mode, r.freq_hop_en, r.ant_sel, r.inter_pkt_gap, r.pll_mode, r.rf_type, r.rf_chain);
}

void print_receive_report(const rsi_ble_per_receive_t& r) {
    printf("BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\n"
           "ext_data_len_indication: %d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\n"
           "scrambler_seed: %d\r\nle_chnl_type: %d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\n"
           "duty_cycling_en: %d\r\npll_mode: %d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
           r.cmd_ix, r.receive_enable, access_address(r.access_addr), r.ext_data_len_indication, r.phy_rate,
           r.rx_chnl_num, r.tx_chnl_num, r.scrambler_seed, r.le_chnl_type, r.loop_back_mode, r.freq_hop_en,
           r.ant_sel, r.duty_cycling_en, r.pll_mode, r.rf_type, r.rf_chain);
}

// The guard for a setter: Idle, `min` to `max`.
bool setter_guard(BLEPerTestApp* app, VexoString* args, uint8_t min, uint8_t max, uint8_t* value) {
    // Because every setter shares the Idle requirement, no request field changes while the
    // controller runs a test with it.
    return ble_per_test_generic_command_guard(app, args, BLEPerTestStateIdle, min, max, value);
}

}  // namespace

extern "C" {

bool ble_per_test_generic_command_guard(BLEPerTestApp* app, VexoString* args, BLEPerTestState expected_state,
                                        uint8_t min, uint8_t max, uint8_t* value) {
    // ble_test_check_number reads the state itself; the tests show the state is checked before the
    // argument is parsed, so a busy app refuses even a non-numeric argument with the state
    // message.
    return ble_test_check_number(app->state, args, expected_state, min, max, value);
}

void ble_per_test_tx_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = app_of(context);
    if (app->state != BLEPerTestStateIdle) {
        printf(VEXO_TERM_RED "Invalid state\r\n" VEXO_TERM_RESET);
        return;
    }
    // Start and stop send the same request and differ only in transmit_enable, so every field set
    // while Idle reaches the controller here.
    app->rsi_ble_per_tx.transmit_enable = 1;
    const int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
    if (status != 0) {
        printf(VEXO_TERM_RED "Failed to start BLE PER TX test, error code: 0x%08lX" VEXO_TERM_RESET,
               status_arg(status));
        // On failure the state stays Idle, so the test can be started again.
        return;
    }
    // The state must be Tx before the status thread starts, because the thread picks its text from
    // app->state and reports nothing in Idle.
    app->state = BLEPerTestStateTx;
    // Continuous and carrier-wave transmission report nothing.
    if (app->rsi_ble_per_tx.transmit_mode == kBurstMode) ble_per_test_app_show_status_start(app);
    print_transmit_report(app->rsi_ble_per_tx);
}

void ble_per_test_rx_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = app_of(context);
    if (app->state != BLEPerTestStateIdle) {
        printf(VEXO_TERM_RED "Invalid state\r\n" VEXO_TERM_RESET);
        return;
    }
    app->rsi_ble_per_rx.receive_enable = 1;
    const int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
    if (status != 0) {
        printf(VEXO_TERM_RED "Failed to start BLE PER RX test, error code: 0x%08lX\r\n" VEXO_TERM_RESET,
               status_arg(status));
        return;
    }
    app->state = BLEPerTestStateRx;
    // Receive always starts the status thread, whatever the transmit mode.
    ble_per_test_app_show_status_start(app);
    print_receive_report(app->rsi_ble_per_rx);
}

void ble_per_test_stop_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    BLEPerTestApp* app = app_of(context);
    if (app->state == BLEPerTestStateTx) {
        // The status thread is ended first, whatever the controller then answers.
        ble_per_test_app_show_status_stop(app);
        app->rsi_ble_per_tx.transmit_enable = 0;
        const int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
        if (status == 0) {
            puts("BLE PER test Tx stopped\r");
        } else {
            printf(VEXO_TERM_RED "Failed to stop BLE PER TX test, error code: 0x%08lX\r\n" VEXO_TERM_RESET,
                   status_arg(status));
        }
    } else if (app->state == BLEPerTestStateRx) {
        ble_per_test_app_show_status_stop(app);
        app->rsi_ble_per_rx.receive_enable = 0;
        const int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
        if (status == 0) {
            puts("BLE PER test Rx stopped\r");
        } else {
            printf(VEXO_TERM_RED "Failed to stop BLE PER RX test, error code: 0x%08lX\r\n" VEXO_TERM_RESET,
                   status_arg(status));
        }
    } else {
        // puts appends a newline, so the output is Invalid state followed by \r\n, without the red
        // the start commands use.
        puts("Invalid state\r");
        return;
    }
    // Reached after a refused stop too, so the shell returns to Idle even if the controller's test
    // runs on.
    app->state = BLEPerTestStateIdle;
}

void ble_per_test_channel_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t channel = 0;
    if (!setter_guard(app, args, 0, kMaxChannel, &channel)) {
        printf(BLE_TEST_USAGE_CHANNEL);
        return;
    }
    // One number serves both directions of both requests, so both reports show it as rx_chnl_num
    // and tx_chnl_num.
    app->rsi_ble_per_tx.rx_chnl_num = channel;
    app->rsi_ble_per_tx.tx_chnl_num = channel;
    app->rsi_ble_per_rx.rx_chnl_num = channel;
    app->rsi_ble_per_rx.tx_chnl_num = channel;
    printf("BLE channel set to %d", channel);
}

void ble_per_test_phy_rate_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t index = 0;
    if (!setter_guard(app, args, 0, BLE_TEST_PHY_COUNT - 1, &index)) {
        printf(BLE_TEST_USAGE_PHY);
        return;
    }
    // The argument is a row of ble_per_test_phy_rate, not the stored value: according to the
    // tests, row 2 stores 4 and row 3 stores 8, while the message echoes the row.
    app->rsi_ble_per_tx.phy_rate = ble_per_test_phy_rate[index].value;
    app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[index].value;
    printf("PHY rate set to %d", index);
}

void ble_per_test_payload_len_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t length = 0;
    if (!setter_guard(app, args, 1, kMaxPayloadLength, &length)) {
        printf(USAGE_PAYLOAD_LEN);
        return;
    }
    // 1..255 fits in the low byte; pkt_len[1] keeps what it held, which the tests expect to be 0.
    app->rsi_ble_per_tx.pkt_len[0] = length;
    printf("Payload length set to %d", length);
}

void ble_per_test_payload_type_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t index = 0;
    if (!setter_guard(app, args, 0, BLE_TEST_PAYLOAD_TYPE_COUNT - 1, &index)) {
        printf(BLE_TEST_USAGE_PAYLOAD_TYPE);
        return;
    }
    // Payload type, mode, hopping and power are written only to the transmit request.
    app->rsi_ble_per_tx.payload_type = ble_per_test_payload_type[index].value;
    printf("Payload type set to %d", index);
}

void ble_per_test_mode_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t index = 0;
    // A refused mode prints only the guard's own message, with no usage text.
    if (!setter_guard(app, args, 0, BLE_PER_TEST_TRANSMIT_MODE_COUNT - 1, &index)) return;
    app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[index].value;
    printf("Transmit mode set to %d", index);
}

void ble_per_test_hopping_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t index = 0;
    if (!setter_guard(app, args, 0, BLE_PER_TEST_HOPPING_MODE_COUNT - 1, &index)) {
        printf(USAGE_HOPPING);
        return;
    }
    app->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[index].value;
    printf("Hopping set to %d\r\n", index);
}

void ble_per_test_tx_power_cmd(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    BLEPerTestApp* app = app_of(context);
    uint8_t power = 0;
    // The guard takes 1..127; of those only 1..10 (dBm) and 127 (the region's maximum) are
    // powers.
    if (!setter_guard(app, args, 1, kTxPowerMax, &power) || (power > kMaxTxPowerDbm && power < kTxPowerMax)) {
        printf(USAGE_TX_POWER);
        return;
    }
    app->rsi_ble_per_tx.tx_power = power;
    printf("Tx power set to %d", power);
}

}  // extern "C"
