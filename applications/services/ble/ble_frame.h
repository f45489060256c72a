// The frame of link channel 5, the same in both directions: a 14-byte header and its
// data, all multi-byte fields little-endian. One frame is one link payload of at most
// 1004 bytes. System frames carry the BLE service's commands, replies and status
// reports; service frames carry the values of one mirrored GATT service.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_INTERCOM_FRAME_HEADER_SIZE 14u
#define BLE_INTERCOM_FRAME_MAX_SIZE 1004u
#define BLE_INTERCOM_FRAME_MAX_DATA_SIZE (BLE_INTERCOM_FRAME_MAX_SIZE - BLE_INTERCOM_FRAME_HEADER_SIZE)
// The system frame buffer holds one byte more than the largest data, zero-filled, so
// that text taken from the data is always terminated.
#define BLE_INTERCOM_FRAME_BUFFER_DATA_SIZE 1005u
// The text form of a phone's address: "AA:BB:CC:DD:EE:FF" and zero bytes.
#define BLE_REMOTE_ADDRESS_TEXT_SIZE 18u

typedef uint8_t BleCommandCode;

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef struct __attribute__((packed)) {
    uint8_t result;          // 0 or 1: outcome, set by the answering side
    BleCommandCode command;  // a BleSystemCommand or a BleServiceCommandEnum
    uint16_t service_index;  // service frames: the BleServiceIndex
    uint32_t num;            // service frames: the sender's frame counter
    uint8_t source;          // BleIntercomFrameSource
    uint8_t frame_type;      // BleIntercomFrameType
    uint32_t data_size;      // data bytes that follow
} BleIntercomFrameHeader;

typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_BUFFER_DATA_SIZE];
} BleIntercomFrameGeneric;

typedef enum : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,   // advertising open to any phone
    BleServiceStatusConnectable = 4,   // advertising to the bonded phone only
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
} BleServiceStatus;

// The data of a status reply and of a status report.
typedef struct __attribute__((packed)) {
    uint8_t status;  // BleServiceStatus
    uint8_t remote_device_address[BLE_REMOTE_ADDRESS_TEXT_SIZE];
} BleState;

// Why a received frame is refused, BleFrameCheckOk when it is not.
typedef enum : uint8_t {
    BleFrameCheckOk = 0,
    BleFrameCheckTooLong,
    BleFrameCheckTooShort,
    BleFrameCheckDataSize,
    BleFrameCheckSource,
    BleFrameCheckFrameType,
} BleFrameCheck;

// Checks a received frame of `size` bytes: its length, its `data_size` against the
// bytes received (without overflow), its source and frame type.
[[nodiscard]] BleFrameCheck ble_intercom_frame_check(const void* data, size_t size);
// The warning text of a check result.
const char* ble_intercom_frame_check_text(BleFrameCheck check);

#ifdef __cplusplus
}

static_assert(sizeof(BleIntercomFrameHeader) == 14, "channel-5 frame header");
static_assert(offsetof(BleIntercomFrameHeader, data_size) == 10, "channel-5 frame header");
static_assert(sizeof(BleIntercomFrameGeneric) == 14 + 1005, "system frame buffer");
static_assert(sizeof(BleState) == 19, "status record");
#endif
