// Inside the BLE controller: the conversions between the SDK's uuid_t, the byte form in
// which the host puts a UUID into an attribute value, and the phones' Uuid, shared by the
// host's side (ble_controller.cpp) and the air's (ble_air.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "nwp/ble_types.h"
#include "rsi_ble.h"

namespace sim::nwp::ble_detail {

inline uuid_t uuid16(uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

// The bytes of a uuid_t's value as the host lays them out in attribute values (its
// fields least significant byte first, data4 as it stands).
inline std::vector<uint8_t> host_bytes(const uuid_t& uuid) {
    std::vector<uint8_t> out;
    if (uuid.size == 2) {
        out = {static_cast<uint8_t>(uuid.val.val16), static_cast<uint8_t>(uuid.val.val16 >> 8)};
    } else if (uuid.size == 4) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(uuid.val.val32 >> (8 * i)));
    } else if (uuid.size == 16) {
        const uuid128_t& v = uuid.val.val128;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v.data1 >> (8 * i)));
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v.data2 >> (8 * i)));
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v.data3 >> (8 * i)));
        out.insert(out.end(), v.data4, v.data4 + 8);
    }
    return out;
}

// A 128-bit uuid_t as the phones see it: data1, data2 and data3 most significant first,
// then data4 in the order 1, 0, 3, 2, 7, 6, 5, 4.
inline Uuid from_uuid128(const uuid128_t& v) {
    Uuid uuid;
    uuid.size = 16;
    for (int i = 0; i < 4; ++i) uuid.bytes[i] = static_cast<uint8_t>(v.data1 >> (24 - 8 * i));
    uuid.bytes[4] = static_cast<uint8_t>(v.data2 >> 8);
    uuid.bytes[5] = static_cast<uint8_t>(v.data2);
    uuid.bytes[6] = static_cast<uint8_t>(v.data3 >> 8);
    uuid.bytes[7] = static_cast<uint8_t>(v.data3);
    static const int order[8] = {1, 0, 3, 2, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i) uuid.bytes[8 + i] = v.data4[order[i]];
    return uuid;
}

// The Bluetooth base UUID around a 32-bit value.
inline Uuid from_uuid32(uint32_t value) {
    Uuid uuid = Uuid::parse("00000000-0000-1000-8000-00805F9B34FB");
    for (int i = 0; i < 4; ++i) uuid.bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return uuid;
}

inline Uuid to_uuid(const uuid_t& uuid) {
    if (uuid.size == 2) return Uuid::of16(uuid.val.val16);
    if (uuid.size == 4) return from_uuid32(uuid.val.val32);
    if (uuid.size == 16) return from_uuid128(uuid.val.val128);
    return Uuid{};
}

// The UUID in host byte form (2, 4 or 16 bytes) as the phones see it.
inline Uuid from_host_bytes(const uint8_t* data, size_t size) {
    if (size == 2) return Uuid::of16(static_cast<uint16_t>(data[0] | data[1] << 8));
    if (size == 4) {
        return from_uuid32(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    }
    if (size == 16) {
        uuid128_t v{};
        v.data1 = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        v.data2 = static_cast<uint16_t>(data[4] | data[5] << 8);
        v.data3 = static_cast<uint16_t>(data[6] | data[7] << 8);
        std::memcpy(v.data4, data + 8, 8);
        return from_uuid128(v);
    }
    return Uuid{};
}

// Advertising types that take connection requests: undirected and directed.
inline bool connectable_type(uint8_t adv_type) { return adv_type == 0x80 || adv_type == 0x81 || adv_type == 0x84; }

inline bool is_type(const uuid_t& uuid, uint16_t value) { return uuid.size == 2 && uuid.val.val16 == value; }

}  // namespace sim::nwp::ble_detail
