// The Matter service: the thread "MatterSrv" runs the device's Matter node (an On/Off
// light) and bridges it to the main processor over link channel 8. The main processor
// hands over the certification declaration and hardware version at start, sets and
// follows the light's On/Off state and its start-up behaviour, asks for a factory reset
// and for a commissioning window, which is answered with the pairing codes; the service
// reports the On/Off state, the progress of commissioning and the number of fabrics.
//
// Every message on channel 8, both ways, is one 538-byte MatterIntercomFrame,
// little-endian: byte 0 the type, byte 1 reserved (zero), then the body of the type.
// Frames this side sends are zero-filled before their fields are set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    MatterIntercomFrameTypeInitialization = 0,    // to this side: initialization
    MatterIntercomFrameTypeBackendReady = 1,      // from this side: no body
    MatterIntercomFrameTypeSwitchState = 2,       // both ways: switch_state
    MatterIntercomFrameTypeSwitchStartupMode = 3, // to this side: startup
    MatterIntercomFrameTypeReset = 4,             // to this side: no body
    MatterIntercomFrameTypeCommission = 5,        // to this side: no body
    MatterIntercomFrameTypePairingCodes = 6,      // from this side: codes
    MatterIntercomFrameTypeCommissionStatus = 7,  // from this side: commission_status
    MatterIntercomFrameTypeFabricCountUpdate = 8, // from this side: fabric_count
    MatterIntercomFrameTypeMax = 9,
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
} MatterSwitchState;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,  // the state before power went
    MatterSwitchStartupModeMAX = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
} MatterCommissioningStatus;

#define MATTER_CERTIFICATE_DECLARATION_SIZE 512
#define MATTER_HARDWARE_VERSION_STR_SIZE 20
#define MATTER_QR_CODE_SIZE 256
#define MATTER_MANUAL_CODE_SIZE 27

typedef struct __attribute__((packed)) {
    uint8_t data[MATTER_CERTIFICATE_DECLARATION_SIZE];
    uint16_t length;  // valid bytes of data, 0 to 512
} MatterCertificateDeclaration;

typedef struct __attribute__((packed)) {
    uint8_t hardware_version_num;
    char hardware_version_str[MATTER_HARDWARE_VERSION_STR_SIZE];  // at most 19 characters are used
    uint8_t reserved;
    MatterCertificateDeclaration cd;
} MatterIntercomInitializationFrame;

typedef struct __attribute__((packed)) {
    uint8_t state;  // MatterSwitchState
} MatterIntercomSwitchStateFrame;

typedef struct __attribute__((packed)) {
    uint8_t mode;  // MatterSwitchStartupMode
} MatterIntercomStartupModeFrame;

typedef struct __attribute__((packed)) {
    char qr_code[MATTER_QR_CODE_SIZE];          // NUL-terminated
    char manual_code[MATTER_MANUAL_CODE_SIZE];  // with hyphens, NUL-terminated
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
    uint8_t status;  // MatterCommissioningStatus
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
    uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

typedef struct __attribute__((packed)) {
    uint8_t type;  // MatterIntercomFrameType
    uint8_t reserved;
    union {
        MatterIntercomInitializationFrame initialization;
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup;
        MatterIntercomPairingCodesFrame codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count;
        uint8_t body[536];
    };
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomInitializationFrame) == 536, "the initialization body fills the frame");
static_assert(sizeof(MatterIntercomPairingCodesFrame) == 283, "the codes end at frame byte 285");
static_assert(sizeof(MatterIntercomFrame) == 538, "a Matter frame is 538 bytes on the link");

// The service thread's body: starts the Matter stack, then runs its event loop for good.
int32_t matter_srv(void* arg);

#ifdef __cplusplus
}
#endif
