// The BLE radio test calls: packet-error-rate transmit and receive with their statistics,
// and the direct test mode's transmitter and receiver tests, each one request to the
// network processor's controller.
#include <cstring>
#include <utility>

#include "rsi_ble.h"
#include "sdk/ble.h"
#include "sl_status.h"

namespace nwp = sim::nwp;

namespace {

constexpr int32_t kNullPointer = static_cast<int32_t>(SL_STATUS_NULL_POINTER);

// Sends the caller's record as raw bytes, sizeof *record of them, padding included. The receiving
// side must therefore read the same struct layout.
template <typename Record>
int32_t record_call(nwp::BleOp op, const Record* record) {
    if (record == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = op;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    request.data.assign(bytes, bytes + sizeof *record);
    return sim::sdk::ble_call(std::move(request));
}

}  // namespace

extern "C" {

int32_t rsi_ble_per_transmit(const rsi_ble_per_transmit_t* request) {
    return record_call(nwp::BleOp::PerTransmit, request);
}

int32_t rsi_ble_per_receive(const rsi_ble_per_receive_t* request) {
    return record_call(nwp::BleOp::PerReceive, request);
}

// Fills stats only when the call succeeds and the reply has exactly the record's size.
int32_t rsi_bt_per_stats(uint8_t command, rsi_bt_per_stats_t* stats) {
    if (stats == nullptr) return kNullPointer;
    nwp::BleRequest request;
    request.op = nwp::BleOp::PerStats;
    request.type = command;
    nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(std::move(request), &response);
    if (status != 0) return status;
    // A reply of any other length fails with SL_STATUS_FAIL, and stats is left untouched.
    if (response.data.size() != sizeof *stats) return static_cast<int32_t>(SL_STATUS_FAIL);
    std::memcpy(stats, response.data.data(), sizeof *stats);
    return 0;
}

int32_t rsi_ble_tx_test_mode(uint8_t channel, uint8_t phy, uint8_t payload_length, uint8_t payload_type) {
    nwp::BleRequest request;
    request.op = nwp::BleOp::TxTestMode;
    request.type = channel;
    request.value8 = phy;
    // The payload length and payload type take the first two value16 slots.
    request.value16 = {payload_length, payload_type, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation) {
    nwp::BleRequest request;
    request.op = nwp::BleOp::RxTestMode;
    request.type = channel;
    request.value8 = phy;
    request.value16 = {modulation, 0, 0, 0};
    return sim::sdk::ble_call(std::move(request));
}

int32_t rsi_ble_end_test_mode(uint16_t* packets) {
    nwp::BleRequest request;
    request.op = nwp::BleOp::EndTestMode;
    nwp::BleResponse response;
    const int32_t status = sim::sdk::ble_call(std::move(request), &response);
    // packets is optional. A null pointer still ends the test and only skips the count, which is
    // written only on success.
    if (status == 0 && packets != nullptr) *packets = response.value16;
    return status;
}

}  // extern "C"
