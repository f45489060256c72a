// Device-level Bluetooth calls.
#include <cstring>

#include "rsi_bt.h"
#include "sdk/ble.h"
#include "sdk/driver.h"
#include "sl_status.h"

extern "C" {

// address must hold response.mac.size() bytes. They are copied only when the request succeeds.
int32_t rsi_bt_get_local_device_address(uint8_t* address) {
    if (address == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    sim::nwp::Request request;
    request.command = sim::nwp::Command::BleAddress;
    sim::nwp::Response response = sim::sdk::driver_request(request);
    if (response.status != SL_STATUS_OK) return static_cast<int32_t>(response.status);
    for (size_t i = 0; i < response.mac.size(); ++i) address[i] = response.mac[i];
    return 0;
}

int32_t rsi_bt_set_local_name(const char* name) {
    if (name == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    sim::nwp::BleRequest request;
    request.op = sim::nwp::BleOp::SetLocalName;
    // The name is sent without its terminating NUL, and strlen requires one to be present.
    request.data.assign(name, name + std::strlen(name));
    return sim::sdk::ble_call(request);
}

int32_t rsi_bt_get_local_name(rsi_bt_resp_get_local_name_t* name) {
    if (name == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    sim::nwp::BleRequest request;
    request.op = sim::nwp::BleOp::GetLocalName;
    sim::nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(request, &response);
    if (status != 0) return status;
    *name = {};
    // Names longer than RSI_BT_LOCAL_NAME_MAX are cut to that length, and the record is zeroed
    // first, so unused bytes stay 0.
    const size_t length = response.data.size() < RSI_BT_LOCAL_NAME_MAX ? response.data.size() : RSI_BT_LOCAL_NAME_MAX;
    name->name_len = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(name->name, response.data.data(), length);
    return 0;
}

int32_t rsi_bt_get_rssi(const uint8_t* remote_address, int8_t* rssi) {
    if (remote_address == nullptr || rssi == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    sim::nwp::BleRequest request;
    request.op = sim::nwp::BleOp::GetRssi;
    std::memcpy(request.address.data(), remote_address, request.address.size());
    sim::nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(request, &response);
    // The byte is reinterpreted as signed. For example, 0xC4 becomes -60.
    if (status == 0) *rssi = static_cast<int8_t>(response.value8);
    return status;
}

// Writes the address from the highest index down, as two uppercase hex digits per byte with a
// colon between bytes. text needs room for 3 bytes per address byte. For example, a byte 0x3C
// gives 3 (0x3C >> 4) and C (0x3C & 0xF).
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
