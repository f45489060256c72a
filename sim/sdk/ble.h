// Inside the SDK: the BLE calls' path to the network processor's controller
// (sim/nwp/ble_controller.h) and the delivery of its events to the callbacks the
// firmware registered, shared by the BLE call families (ble_gap.cpp, ble_gatt.cpp,
// ble_smp.cpp, ble_test_mode.cpp, bt.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nwp/ble_controller.h"

namespace sim::sdk {

// One call through the driver's mailbox; returns its status (SL_STATUS_NOT_INITIALIZED
// while the driver is down). Blocks the calling task until the answer arrives.
int32_t ble_call(nwp::BleRequest request, nwp::BleResponse* response = nullptr);

// On the driver's event thread: hands one controller event to its callback.
void ble_deliver_event(uint16_t event, uint16_t status, const std::vector<uint8_t>& record);

// Whether the firmware holds any of the GAP, extended GAP and GATT callback slots (tests:
// a command that took them over gives them back).
bool ble_gap_gatt_callbacks_registered();
// Every callback slot as it is registered now, in the order of the four registrations'
// arguments (GAP, extended GAP, GATT, security), an empty slot as null (tests: whose
// callbacks hear the stack).
constexpr size_t kBleCallbackSlots = 32;
std::vector<const void*> ble_registered_callbacks();

}  // namespace sim::sdk
