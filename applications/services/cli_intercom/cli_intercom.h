// The remote shell: on the main processor's request a shell on this chip, with the
// global command registry, bridged to link channel 4 in both directions until either
// side disconnects or the link fails. At most one connection exists at a time.
//
// Every link frame of channel 4 carries one message: a status byte (bits 7-6 the
// message type, bits 5-0 the payload length) and, for Data, that many terminal bytes.
// So Spawn is 0x00, Disconnect 0x40 and Data 0x80 plus the length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

#define CLI_INTERCOM_LOG_TAG "CliIntercom"
// Terminal bytes one message carries at most.
#define CLI_INTERCOM_DATA_MAX 63u

typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,       // main processor to this chip: open a remote shell
    CliIntercomMessageTypeDisconnect = 1,  // both ways: the connection ends
    CliIntercomMessageTypeData = 2,        // both ways: terminal bytes
    CliIntercomMessageTypeMAX = 3,         // not a valid type
} CliIntercomMessageType;

// One message as it travels in a link frame's payload; it is 1 + length bytes long.
typedef struct __attribute__((packed)) {
    uint8_t status;
    uint8_t data[CLI_INTERCOM_DATA_MAX];
} CliIntercomMessage;

#ifdef __cplusplus
static_assert(sizeof(CliIntercomMessage) == 64, "status byte and 63 data bytes");
#endif

static inline uint8_t cli_intercom_message_status(CliIntercomMessageType type, uint8_t length) {
    return (uint8_t)(((uint8_t)type << 6) | (length & 0x3Fu));
}
static inline CliIntercomMessageType cli_intercom_message_type(uint8_t status) {
    return (CliIntercomMessageType)(status >> 6);
}
static inline uint8_t cli_intercom_message_length(uint8_t status) { return (uint8_t)(status & 0x3Fu); }

// The service thread's body: sets the service up, publishes record "cli_intercom" and
// runs its event loop for ever.
int32_t cli_intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
