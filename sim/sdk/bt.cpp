// Device-level Bluetooth calls.
#include "rsi_bt.h"
#include "sdk/driver.h"
#include "sl_status.h"

extern "C" {

int32_t rsi_bt_get_local_device_address(uint8_t* address) {
    if (address == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    sim::nwp::Request request;
    request.command = sim::nwp::Command::BleAddress;
    sim::nwp::Response response = sim::sdk::driver_request(request);
    if (response.status != SL_STATUS_OK) return static_cast<int32_t>(response.status);
    for (size_t i = 0; i < response.mac.size(); ++i) address[i] = response.mac[i];
    return 0;
}

uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, const uint8_t* address) {
    static const char digits[] = "0123456789ABCDEF";
    uint8_t* out = text;
    for (int i = RSI_DEV_ADDR_LEN - 1; i >= 0; --i) {
        *out++ = static_cast<uint8_t>(digits[address[i] >> 4]);
        *out++ = static_cast<uint8_t>(digits[address[i] & 0xF]);
        if (i > 0) *out++ = ':';
    }
    *out = '\0';
    return text;
}

}  // extern "C"
