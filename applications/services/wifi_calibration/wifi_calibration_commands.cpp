// The calibration shell's sub-commands, the restart of the test transmission after a
// change, and the DPD sweep.
#include <stdio.h>

#include "cli/args.h"
#include "core/kernel.h"
#include "core/terminal.h"
#include "toolbox/strint.h"
#include "wifi_calibration/wifi_calibration_i.h"

namespace {

// Pause after each start or stop in a restart, giving the radio time to settle.
constexpr uint32_t kSettleMs = 200;
// Pause between the steps of the DPD sweep; six channels take 3 pauses each, plus one after the
// write, about 19 s in all.
constexpr uint32_t kDpdStepMs = 1000;
constexpr uint16_t kModeContinuous = 1;
// Accepted set_channel range, checked before the value is narrowed into tx_test_info.
constexpr int32_t kMinChannel = 1;
constexpr int32_t kMaxChannel = 13;
// set_power accepts 2 to 18, or exactly 127 as the maximum-power value.
constexpr int32_t kMinPower = 2;
constexpr int32_t kMaxPower = 18;
constexpr int32_t kPowerMaximum = 127;
// Flags of the calibration write that ends the DPD sweep.
constexpr uint32_t kDpdWriteFlags = 0x100;

// Recovers the CalibApp registered as each sub-command's context.
CalibApp* app_of(void* context) { return static_cast<CalibApp*>(context); }

unsigned long status_arg(sl_status_t status) { return static_cast<unsigned long>(status); }

// Numbers read one after another from the argument text, each where the last stopped;
// a field that does not parse fails the whole reading.
class Fields {
public:
    // Keeps a pointer into args' text, so args must outlive the reader and must not change while
    // it is used.
    explicit Fields(VexoString* args) : at_(vexo_string_get_cstr(args)) {}

    template <typename T>
    Fields& read(StrintParseError (*parse)(const char*, char**, T*, uint8_t), T* out) {
        // Base 10; after the first failure, later reads are skipped and leave their outputs
        // untouched. For "5 x", the first int reads 5, the second fails, and ok() is false.
        char* end = nullptr;
        if (!ok_ || parse(at_, &end, out, 10) != StrintParseNoError) {
            ok_ = false;
        } else {
            at_ = end;
        }
        return *this;
    }
    // Whether anything but blanks follows the fields read so far.
    bool more() const {
        // Blanks are the space and '\t' through '\r', the same set isspace uses in the C locale.
        const char* p = at_;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
        return *p != '\0';
    }
    bool ok() const { return ok_; }

private:
    const char* at_;
    bool ok_ = true;
};

// One transmit-test start or stop; the state follows what succeeded.
sl_status_t start(CalibApp* app) {
    // The state changes only on success, so a failed start or stop leaves it matching the radio's
    // last known state.
    const sl_status_t status = sl_si91x_transmit_test_start(&tx_test_info);
    if (status == SL_STATUS_OK) app->state = CalibStateTx;
    return status;
}

sl_status_t stop(CalibApp* app) {
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK) app->state = CalibStateIdle;
    return status;
}

// Stop, a short continuous burst, stop, then start again in the saved mode, so a changed setting
// takes effect; the first failing step ends the sequence and its status is returned.
sl_status_t restart(CalibApp* app) {
    const uint16_t mode = tx_test_info.mode;
    sl_status_t status = stop(app);
    if (status != SL_STATUS_OK) return status;
    vexo_delay_ms(kSettleMs);
    tx_test_info.mode = kModeContinuous;
    status = start(app);
    if (status != SL_STATUS_OK) return status;
    vexo_delay_ms(kSettleMs);
    status = stop(app);
    if (status != SL_STATUS_OK) return status;
    vexo_delay_ms(kSettleMs);
    // Restores the mode that was saved before the burst overwrote it.
    tx_test_info.mode = mode;
    return start(app);
}

void print_variants(const CalibOption* options) {
    puts("available variants:\r");
    // Walks up to the null-name sentinel, printing each name.
    for (const CalibOption* option = options; option->str_val != nullptr; ++option) printf("  %s", option->str_val);
    puts("\r");
}

}  // namespace

extern "C" {

void calibration_app_flow_transmit_tx(CalibApp* app) {
    // Every setter ends here, so any change restarts the transmission with the full tx_test_info.
    const sl_status_t status = restart(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test start failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Transmit test started\r");
}

// Reads one trimmed word and takes the first exact match: "54" yields 0x8C from
// calib_rate_options. On a missing word or no match, *value is untouched, the variants are listed
// and false is returned.
bool calibration_generic_enum_arg_command_guard(CalibApp* app, VexoString* args, const CalibOption* options,
                                                uint16_t* value) {
    (void)app;
    VexoString* word = vexo_string_alloc();
    bool found = false;
    if (!args_read_string_and_trim(args, word)) {
        printf(VEXO_TERM_RED "expected string argument\r\n" VEXO_TERM_RESET);
    } else {
        for (const CalibOption* option = options; option->str_val != nullptr; ++option) {
            if (vexo_string_equal_str(word, option->str_val)) {
                *value = option->int_val;
                found = true;
                break;
            }
        }
        if (!found) printf(VEXO_TERM_RED "unrecognized variant\r\n" VEXO_TERM_RESET);
    }
    vexo_string_free(word);
    if (!found) print_variants(options);
    return found;
}

sl_status_t sl_process_dpd_calibration(CalibApp* app, sl_si91x_get_dpd_calib_data_t* data) {
    // The sweep begins from a stopped transmitter; each error returns at once with its status,
    // leaving the state as the last successful start or stop set it.
    sl_status_t status = stop(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit failed to stop %lx\r\n", status_arg(status));
        return status;
    }
    puts("Transmit command stopped\r");
    // Per channel: transmit for a step, stop, wait, then collect DPD data into the same buffer,
    // which each channel overwrites.
    for (const uint8_t channel : channel_sel) {
        tx_test_info.channel = channel;
        status = start(app);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed with channel num %lx\r\n", status_arg(status));
            return status;
        }
        printf("Transmit command started with channel num %x\r\n", static_cast<unsigned>(channel));
        vexo_delay_ms(kDpdStepMs);
        status = stop(app);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed to stop %lx\r\n", status_arg(status));
            return status;
        }
        puts("Transmit command stopped\r");
        vexo_delay_ms(kDpdStepMs);
        status = sl_si91x_dpd_calibration(data);
        if (status != SL_STATUS_OK) {
            printf("rsi_calibration_dpd_failed %lx\r\n", status_arg(status));
            return status;
        }
        puts("calib val collect\r");
        vexo_delay_ms(kDpdStepMs);
    }
    // One write after the sweep stores the collected results, with target 1 and kDpdWriteFlags.
    const sl_si91x_calibration_write_t result = {1, kDpdWriteFlags, {0, 0, 0}, 0, 0};
    status = sl_si91x_calibration_write(result);
    if (status != SL_STATUS_OK) {
        printf("rsi_calib_write failed with error %lx\r\n", status_arg(status));
        return status;
    }
    printf("calib-write pass");
    vexo_delay_ms(kDpdStepMs);
    // The transmitter stays stopped and tx_test_info.channel stays 13 until a setter restarts it.
    return SL_STATUS_OK;
}

void calibration_freq_offset_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    CalibApp* app = app_of(context);
    int32_t offset = 0;
    // Exactly one base-10 signed number is required; text after it is not checked.
    if (!Fields(args).read(strint_to_int32, &offset).ok()) {
        puts("sl_freq_offset <freq_offset_in_KHz>\r");
        return;
    }
    // Stored in the app packet before sending, so the packet keeps the last offset even if the
    // call fails.
    app->freq_calib_pkt.frequency_offset_in_khz = offset;
    const sl_status_t status = sl_si91x_frequency_offset(&app->freq_calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("Frequency offset correction failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Frequency offset correction successful\r");
}

void calibration_calib_write_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    CalibApp* app = app_of(context);
    // Works on a copy of the last packet, so a parse failure leaves app->calib_pkt unchanged.
    sl_si91x_calibration_write_t values = app->calib_pkt;
    Fields fields(args);
    fields.read(strint_to_uint8, &values.target)
        .read(strint_to_uint32, &values.flags)
        .read(strint_to_int8, &values.gain_offset[0])
        .read(strint_to_int8, &values.gain_offset[1])
        .read(strint_to_int8, &values.gain_offset[2]);
    // XO tune and the channel-14 offset come as a pair, or keep their values.
    if (fields.ok() && fields.more()) {
        fields.read(strint_to_int8, &values.xo_ctune).read(strint_to_int8, &values.gain_offset_ch14);
    }
    if (!fields.ok()) {
        puts("sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> <xo_ctune> "
             "<gain_offset_ch14>\r");
        return;
    }
    app->calib_pkt = values;
    sl_status_t status = sl_si91x_calibration_write(app->calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data write failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Calibration data write successful\r");
    // Reads back the same target that was written, so the printed values confirm what was stored.
    app->target.target = app->calib_pkt.target;
    status = sl_si91x_calibration_read(app->target, &app->calib_read_pkt);
    if (status != SL_STATUS_OK) {
        printf("Calibration data read failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Calibration data read successful\r");
    const sl_si91x_calibration_read_t& read = app->calib_read_pkt;
    printf("target %d, gain_offset_low:%d, gain_offset_2:%d, gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
           static_cast<int>(read.target), static_cast<int>(read.gain_offset[0]), static_cast<int>(read.gain_offset[1]),
           static_cast<int>(read.gain_offset[2]), static_cast<int>(read.xo_ctune),
           static_cast<int>(read.gain_offset_ch14));
}

void calibration_evm_offset_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    CalibApp* app = app_of(context);
    // The index and value are required; on a parse failure the stored packet is left unchanged.
    sl_si91x_evm_offset_t offset = app->evm_offset_pkt;
    if (!Fields(args).read(strint_to_uint8, &offset.evm_index).read(strint_to_int8, &offset.evm_offset_val).ok()) {
        puts("sl_evm_offset <index> <evm_offset>\r");
        return;
    }
    app->evm_offset_pkt = offset;
    // The offset is applied with the transmitter stopped, then the test is restarted; a failed
    // step leaves it stopped.
    sl_status_t status = stop(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test stop failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Transmit test stopped\r");
    status = sl_si91x_evm_offset(&app->evm_offset_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("EVM offset correction successful\r");
    status = start(app);
    if (status != SL_STATUS_OK) {
        printf("Transmit test start failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("Transmit test started\r");
}

void calibration_evm_write_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    CalibApp* app = app_of(context);
    // All seven fields are required; unlike sl_evm_offset, this write does not touch the running
    // transmission.
    sl_si91x_evm_write_t values = app->evm_write_pkt;
    Fields fields(args);
    fields.read(strint_to_uint8, &values.target)
        .read(strint_to_uint32, &values.flags)
        .read(strint_to_uint8, &values.evm_offset_11B)
        .read(strint_to_uint8, &values.evm_offset_11G_36M_54M_11N_MCS3_MCS7)
        .read(strint_to_uint8, &values.evm_offset_11G_6M_24M_11N_MCS0_MCS2)
        .read(strint_to_uint8, &values.evm_offset_11N_MCS0)
        .read(strint_to_uint8, &values.evm_offset_11N_MCS7);
    if (!fields.ok()) {
        puts("sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
             "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0> <evm_offset_11N_MCS7>\r");
        return;
    }
    app->evm_write_pkt = values;
    const sl_status_t status = sl_si91x_evm_write(&app->evm_write_pkt);
    if (status != SL_STATUS_OK) {
        printf("EVM offset correction failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("EVM offset correction successful\r");
}

void calibration_dpd_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    CalibApp* app = app_of(context);
    // Uses the packet initialised in calibration_app_start; after success the transmitter is left
    // stopped.
    const sl_status_t status = sl_process_dpd_calibration(app, &app->dpd_calib_pkt);
    if (status != SL_STATUS_OK) {
        printf("DPD calibration failed: 0x%lx\r\n", status_arg(status));
        return;
    }
    puts("DPD calibration successful\r");
}

void calibration_set_mode_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    uint16_t mode = 0;
    // Any value that parses as a uint16 is taken as the mode; the help text lists 0 to 4.
    if (!Fields(args).read(strint_to_uint16, &mode).ok()) {
        printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
        return;
    }
    tx_test_info.mode = mode;
    calibration_app_flow_transmit_tx(app_of(context));
}

void calibration_set_channel_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    int32_t channel = 0;
    // Parsed as int32 so an out-of-range value can be rejected before it is narrowed to uint16.
    if (!Fields(args).read(strint_to_int32, &channel).ok()) {
        puts("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r");
        return;
    }
    if (channel < kMinChannel || channel > kMaxChannel) {
        puts("Invalid channel number\r");
        return;
    }
    tx_test_info.channel = static_cast<uint16_t>(channel);
    calibration_app_flow_transmit_tx(app_of(context));
}

void calibration_set_power_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    int32_t power = 0;
    if (!Fields(args).read(strint_to_int32, &power).ok()) {
        printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", static_cast<int>(tx_test_info.power));
        return;
    }
    // 20 is rejected; 2, 18 and 127 are accepted.
    if ((power < kMinPower || power > kMaxPower) && power != kPowerMaximum) {
        puts("Invalid power value\r");
        return;
    }
    tx_test_info.power = static_cast<uint16_t>(power);
    calibration_app_flow_transmit_tx(app_of(context));
}

void calibration_set_rate_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    CalibApp* app = app_of(context);
    uint16_t rate = 0;
    // On failure the guard has already printed the reason and the variants, and tx_test_info.rate
    // stays unchanged.
    if (!calibration_generic_enum_arg_command_guard(app, args, calib_rate_options, &rate)) return;
    tx_test_info.rate = rate;
    calibration_app_flow_transmit_tx(app);
    puts("Rate set\r");
}

}  // extern "C"
