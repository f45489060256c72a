// The host's side of the BLE controller's tests: the test body plays the firmware. It
// boots the network processor, registers callbacks that record each event (on the
// driver's event thread), and builds an attribute table the way the device's firmware
// builds it (Device Information, Battery, the Nordic UART service).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nwp/ble_phone.h"
#include "rsi_ble.h"

namespace blehost {

struct Seen {
    std::vector<std::string> events;
    rsi_ble_event_enhance_conn_status_t connection{};
    rsi_ble_event_write_t write{};
    rsi_bt_event_encryption_enabled_t encryption{};
    rsi_bt_event_le_security_keys_t keys{};
    rsi_bt_event_le_ltk_request_t ltk_request{};
    uint16_t mtu = 0;
    uint16_t disconnect_reason = 0;
    bool on_event_thread = true;
};
extern Seen* seen;

bool saw(const std::string& text);
// Boots the network processor and registers the callbacks.
void host_up();

uuid_t uuid128(const char* text);
uuid_t uuid16(uint16_t value);

struct Characteristic {
    uuid_t uuid;
    uint8_t properties;
    std::vector<uint8_t> value;
};

struct Built {
    uint16_t start = 0;
    std::vector<uint16_t> value_handles;
    std::vector<uint16_t> cccd_handles;  // 0 when none
};

int32_t add(void* service, uint16_t handle, const uuid_t& type, uint8_t property, uint16_t bitmap,
            const std::vector<uint8_t>& data);
Built add_service(const uuid_t& uuid, const std::vector<Characteristic>& characteristics);

constexpr const char* kUartService = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
constexpr const char* kUartRx = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
constexpr const char* kUartTx = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";
constexpr const char* kUartCnt = "6E400004-B5A3-F393-E0A9-E50E24DCCA9E";

struct Table {
    Built device_info, battery, uart;
};
Table build_table();

extern const std::vector<uint8_t> kAdvertising;
rsi_ble_req_adv_t open_parameters();
void advertise_open();

// Waits (on the phone's clock) until the host saw `event`.
bool wait_seen(sim::nwp::Phone& phone, const std::string& event, uint32_t timeout_ms = 1000);
const uint8_t* peer(const Seen& s);
// The phone writes a client configuration; the host answers it as the firmware does.
bool subscribe(sim::nwp::Phone& phone, uint16_t cccd, uint16_t value);

}  // namespace blehost
