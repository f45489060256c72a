// The Wi-Fi driver's radio calls: the operating region, switching the radio off, the
// antenna, the transmit test, the receive statistics report and the calibration commands. Each goes through the driver to the network
// processor's radio (sim/nwp/radio.h); the statistics reports come back as events of
// the statistics group.
#include <cstring>

#include "sdk/driver.h"
#include "sl_wifi.h"

namespace nwp = sim::nwp;

namespace {

// Sends the request through the driver and keeps only the status, dropping any other part of the
// response. Every call here uses it except the calibration read, which needs the response's
// calibration fields.
sl_status_t radio_request(const nwp::Request& request) { return sim::sdk::driver_request(request).status; }

// Only the command is set; every other field keeps the Request's defaults, so each caller fills in
// just the fields its command carries.
nwp::Request request_of(nwp::Command command) {
    nwp::Request request;
    request.command = command;
    return request;
}

}  // namespace

extern "C" {

// An interface mask without the 2.4 GHz bit gets SL_STATUS_NOT_SUPPORTED and never reaches the
// driver.
sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
    if ((interface & SL_WIFI_2_4GHZ_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request = request_of(nwp::Command::Antenna);
    request.antenna = antenna;
    return radio_request(request);
}

// Only the channel number is taken from the channel structure. The returned status covers starting
// the report; the reports themselves arrive later, apart from this call.
sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface, sl_wifi_channel_t channel) {
    if ((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request = request_of(nwp::Command::StatsStart);
    request.channel = channel.channel;
    return radio_request(request);
}

// Same client-interface check as the start, so a stop on another interface fails before the driver
// sees it.
sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
    if ((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    return radio_request(request_of(nwp::Command::StatsStop));
}

// A null info returns SL_STATUS_NULL_POINTER before any request is built. Otherwise its five
// settings are copied one by one into the request's transmit part.
sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info) {
    if (info == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::TransmitStart);
    request.transmit.power = info->power;
    request.transmit.rate = info->rate;
    request.transmit.length = info->length;
    request.transmit.mode = info->mode;
    request.transmit.channel = info->channel;
    return radio_request(request);
}

// Takes no interface and no arguments, so nothing is checked before the request goes out.
sl_status_t sl_si91x_transmit_test_stop(void) { return radio_request(request_of(nwp::Command::TransmitStop)); }

// The offset in kHz travels in the request's general `value` field, which the EVM offset and DPD
// calls also use for their own numbers.
sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* offset) {
    if (offset == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::FrequencyOffset);
    request.value = offset->frequency_offset_in_khz;
    return radio_request(request);
}

// Both the EVM index and its offset are forwarded unchanged.
sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* offset) {
    if (offset == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::EvmOffset);
    request.index = offset->evm_index;
    request.value = offset->evm_offset_val;
    return radio_request(request);
}

// The five offsets go into evm_offset in the order written in the brace list, so that list's order
// decides which offset lands in which slot.
sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* values) {
    if (values == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::EvmWrite);
    request.target = values->target;
    request.flags = values->flags;
    request.evm_offset = {values->evm_offset_11B, values->evm_offset_11G_36M_54M_11N_MCS3_MCS7,
                          values->evm_offset_11G_6M_24M_11N_MCS0_MCS2, values->evm_offset_11N_MCS0,
                          values->evm_offset_11N_MCS7};
    return radio_request(request);
}

// The values arrive by copy rather than by pointer, so there is no null check. Target, flags, the
// three gain offsets, the crystal tune and the channel 14 gain are all forwarded.
sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t values) {
    nwp::Request request = request_of(nwp::Command::CalibrationWrite);
    request.target = values.target;
    request.flags = values.flags;
    request.gain_offset = {values.gain_offset[0], values.gain_offset[1], values.gain_offset[2]};
    request.xo_ctune = values.xo_ctune;
    request.gain_offset_ch14 = values.gain_offset_ch14;
    return radio_request(request);
}

// On any status other than OK, *values is left untouched and that status is returned. On success,
// values->target is set to the target that was asked for, not one taken from the response.
sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target, sl_si91x_calibration_read_t* values) {
    if (values == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::CalibrationRead);
    request.target = target.target;
    const nwp::Response response = sim::sdk::driver_request(request);
    if (response.status != SL_STATUS_OK) return response.status;
    values->target = target.target;
    for (size_t i = 0; i < 3; ++i) values->gain_offset[i] = response.calibration.gain_offset[i];
    values->xo_ctune = response.calibration.xo_ctune;
    values->gain_offset_ch14 = response.calibration.gain_offset_ch14;
    return SL_STATUS_OK;
}

// The DPD power index is sent in the general `value` field.
sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* data) {
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request = request_of(nwp::Command::DpdCalibration);
    request.value = data->dpd_power_index;
    return radio_request(request);
}

// No interface check is made. The band is narrowed to uint8_t for the request.
sl_status_t sl_si91x_set_device_region(sl_si91x_operation_mode_t operation_mode, sl_wifi_band_mode_t band,
                                       sl_wifi_region_code_t region) {
    nwp::Request request = request_of(nwp::Command::SetRegion);
    request.operation_mode = operation_mode;
    request.band = static_cast<uint8_t>(band);
    request.region = region;
    return radio_request(request);
}

// Like the transmit stop, this has no arguments and makes no checks.
sl_status_t sl_si91x_disable_radio(void) { return radio_request(request_of(nwp::Command::DisableRadio)); }

}  // extern "C"
