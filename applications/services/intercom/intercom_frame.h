// The inter-chip link frame: one fixed 1024-byte layout in both directions, its 16-bit
// check, the channel identifiers, the payload of the link's own meta channel and the
// link status values.
//
// A frame carries no start marker, sequence number or continuation flag: both sides
// count 1024 bytes from the start of frame operation, and a message longer than one
// payload travels as consecutive frames on the same channel.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
// Payload bytes one frame can carry.
#define INTERCOM_FRAME_DATA_SIZE_MAX 1019u

// Channels sharing the link; the value is the channel byte on the wire.
typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    // The link's meta channel; also the count of service channels.
    IntercomChannelIdMax = 11,
} IntercomChannelId;

// Names of the service channels, indexed by id, for log lines.
extern const char* const intercom_channel_names[IntercomChannelIdMax];

// The link status.
typedef enum : uint8_t {
    IntercomStatusOk = 0,            // synchronised; frames flow
    IntercomStatusUnknown = 1,       // initial value
    IntercomStatusErrorSync = 2,     // no presence or handshake failure
    IntercomStatusErrorFraming = 3,  // a received frame failed validation
    IntercomStatusErrorTimeout = 4,  // a frame's transmission did not complete in time
} IntercomStatus;

// The frame as it travels, little-endian. The payload bytes after `data_size` carry no
// meaning and are not covered by the check.
typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE_MAX];
    uint16_t check;
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a link frame is 1024 bytes");
static_assert(offsetof(IntercomFrame, data) == 3, "the payload follows the 3-byte header");
static_assert(offsetof(IntercomFrame, check) == 1022, "the check closes the frame");

typedef enum : uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
} IntercomMetaFrameType;

typedef struct __attribute__((packed)) {
    uint8_t channel_id;  // the channel the sender has just opened; 0 in a heartbeat
} IntercomMetaFrameChannelReady;

// The payload of a meta frame: channel 11, `data_size` exactly 2.
typedef struct __attribute__((packed)) {
    uint8_t type;  // IntercomMetaFrameType
    IntercomMetaFrameChannelReady channel_ready;
} IntercomMetaFrame;

static_assert(sizeof(IntercomMetaFrame) == 2, "a meta payload is 2 bytes");

// Fills `frame` for `channel_id` with up to 1019 bytes of `data` (the payload bytes after
// them stay as they were), stores the size and the check, and returns how many it took.
size_t intercom_build_frame(IntercomFrame* frame, IntercomChannelId channel_id, const void* data, size_t data_size);

// The check over the channel byte, the size and `data_size` payload bytes as they are now.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);

// A frame is valid when its size is at most 1019 and its stored check matches.
bool intercom_frame_is_valid(const IntercomFrame* frame);

// Writes a rejected frame to the log as raw text: its channel, its size and its stored
// check. The payload is never written: it may hold secrets of this or earlier frames.
void intercom_dump_frame(const IntercomFrame* frame);

// The channel's name; an id above 10 stops the system.
const char* intercom_channel_get_name(IntercomChannelId channel_id);

#ifdef __cplusplus
}
#endif
