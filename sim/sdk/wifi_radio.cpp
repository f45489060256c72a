// The Wi-Fi driver's radio settings: the device's operating region and switching the
// WLAN radio off, each one command to the network processor.
#include "sdk/driver.h"
#include "sl_wifi.h"

extern "C" {

sl_status_t sl_si91x_set_device_region(sl_si91x_operation_mode_t operation_mode, sl_wifi_band_mode_t band,
                                       sl_wifi_region_code_t region) {
    sim::nwp::Request request;
    request.command = sim::nwp::Command::SetRegion;
    request.operation_mode = operation_mode;
    request.band = static_cast<uint8_t>(band);
    request.region = region;
    return sim::sdk::driver_request(request).status;
}

sl_status_t sl_si91x_disable_radio(void) {
    sim::nwp::Request request;
    request.command = sim::nwp::Command::DisableRadio;
    return sim::sdk::driver_request(request).status;
}

}  // extern "C"
