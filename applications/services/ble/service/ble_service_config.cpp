// The five mirrored GATT services and their characteristics. 16-bit UUIDs are assigned
// numbers; 128-bit ones are written in the order of their text form.
#include "ble/service/ble_service_i.h"
#include "core/log.h"

namespace {

// Short names for the GATT property bits used in the tables below.
constexpr uint8_t kRead = BLE_CHAR_PROPERTY_READ;
constexpr uint8_t kWrite = BLE_CHAR_PROPERTY_WRITE;
constexpr uint8_t kNotify = BLE_CHAR_PROPERTY_NOTIFY;
constexpr uint8_t kIndicate = BLE_CHAR_PROPERTY_INDICATE;

constexpr Char_UUID_t uuid16(uint16_t value) {
    // The union is zeroed first, so for a 16-bit UUID every byte beyond the first two is zero.
    Char_UUID_t uuid{};
    uuid.Char_UUID_16 = value;
    return uuid;
}

// A 128-bit UUID whose bytes 2 and 3 (the "short" part) are `short_part`, on a base.
constexpr Char_UUID_t uuid128(const uint8_t (&base)[16], uint16_t short_part) {
    // For example, uuid128(kNordicBase, 0x0002) copies the base and sets bytes 2 and 3 to 00 02,
    // giving 6E400002-B5A3-F393-E0A9-E50E24DCCA9E.
    Char_UUID_t uuid{.Char_UUID_128 = {}};
    for (int i = 0; i < 16; ++i) uuid.Char_UUID_128[i] = base[i];
    uuid.Char_UUID_128[2] = static_cast<uint8_t>(short_part >> 8);
    uuid.Char_UUID_128[3] = static_cast<uint8_t>(short_part & 0xFF);
    return uuid;
}

// 6E40xxxx-B5A3-F393-E0A9-E50E24DCCA9E
constexpr uint8_t kNordicBase[16] = {0x6E, 0x40, 0x00, 0x00, 0xB5, 0xA3, 0xF3, 0x93,
                                     0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
// 0000xxxx-0000-1000-8000-00805F9B34FB
constexpr uint8_t kSigBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
// AF56xxxx-716A-452D-BE64-66E465766C29
constexpr uint8_t kEventsBase[16] = {0xAF, 0x56, 0x00, 0x00, 0x71, 0x6A, 0x45, 0x2D,
                                     0xBE, 0x64, 0x66, 0xE4, 0x65, 0x76, 0x6C, 0x29};

// The fields in order are intercom_index, uuid, uuid_size (2 or 16), properties, initial value
// capacity, security permissions and name. Each intercom_index must be below the service's
// char_count.
const BleCharacteristicDescriptor device_info_chars[] = {
    {0, uuid16(0x2A25), 2, kRead, 0, 0, "Serial Number"},
    {1, uuid16(0x2A27), 2, kRead, 0, 0, "Hardware Revision"},
    {2, uuid16(0x2A26), 2, kRead, 0, 0, "Software Revision"},
};

const BleCharacteristicDescriptor battery_chars[] = {
    {0, uuid16(0x2A19), 2, kRead | kNotify, 1, 0, "Battery Level"},
    {1, uuid16(0x2BED), 2, kRead | kNotify, 3, 0, "Battery Status"},
};

// Rx and Tx each get a 237-byte value buffer, and the count characteristic gets 4 bytes.
const BleCharacteristicDescriptor nordic_uart_chars[] = {
    {0, uuid128(kNordicBase, 0x0002), 16, kWrite, 237, 0, "Uart Rx"},
    {1, uuid128(kNordicBase, 0x0003), 16, kRead | kIndicate, 237, 0, "Uart Tx"},
    {2, uuid128(kNordicBase, 0x0004), 16, kRead | kWrite, 4, 0, "Uart Cnt"},
};

const BleCharacteristicDescriptor hm10_uart_chars[] = {
    {0, uuid128(kSigBase, 0xFFE2), 16, kRead | kWrite, 237, 0, "HM10 Rx"},
    {1, uuid128(kSigBase, 0xFFE1), 16, kRead | kNotify, 237, 0, "HM10 Tx"},
};

const BleCharacteristicDescriptor device_events_chars[] = {
    {0, uuid128(kEventsBase, 0x9D01), 16, kRead | kIndicate, 4, 0, "Event Flags"},
};

bool device_info_init(void* context) {
    (void)context;
    // Logs a warning and always succeeds.
    vexo_log_print_format(VexoLogLevelWarn, "BleDevInfo", "device_info_init_917");
    return true;
}

bool always_true(void* context) {
    (void)context;
    return true;
}

// Succeeds only when given a non-null context.
bool uart_init(void* context) { return context != nullptr; }

}  // namespace

extern "C" {

// The entries are in BleServiceIndex order, and each index field matches its position. Each
// char_count equals the length of its characteristic array. Battery is the only service
// initialized locally; the others are Remote.
const BleServiceDescriptor service_config[BleServiceIndexCount] = {
    {uuid16(0x180A), 2, BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote, device_info_chars,
     "Device Information", device_info_init, always_true},
    {uuid16(0x180F), 2, BleServiceIndexBattery, 2, BleServiceInitMethodLocal, battery_chars, "Battery Service",
     always_true, always_true},
    {uuid128(kNordicBase, 0x0001), 16, BleServiceIndexNordicUart, 3, BleServiceInitMethodRemote, nordic_uart_chars,
     "Nordic UART", uart_init, always_true},
    {uuid128(kSigBase, 0xFFE0), 16, BleServiceIndexHm10Uart, 2, BleServiceInitMethodRemote, hm10_uart_chars,
     "HM10 UART", uart_init, always_true},
    {uuid128(kEventsBase, 0x9D00), 16, BleServiceIndexDeviceEvents, 1, BleServiceInitMethodRemote,
     device_events_chars, "Device Events", always_true, always_true},
};

}  // extern "C"
