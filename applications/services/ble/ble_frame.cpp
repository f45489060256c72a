// Checks of the frames that arrive on channel 5.
#include "ble/ble_frame.h"

#include <string.h>

extern "C" {

// The length limit is tested before the null and header checks, so an oversized call reports
// TooLong even with null data. memcpy reads the header whatever the alignment of data.
BleFrameCheck ble_intercom_frame_check(const void* data, size_t size) {
    if (size > BLE_INTERCOM_FRAME_MAX_SIZE) return BleFrameCheckTooLong;
    if (data == nullptr || size < BLE_INTERCOM_FRAME_HEADER_SIZE) return BleFrameCheckTooShort;
    BleIntercomFrameHeader header;
    memcpy(&header, data, sizeof(header));
    // Compared against what is left after the header, so no sum can wrap.
    if (header.data_size > size - BLE_INTERCOM_FRAME_HEADER_SIZE) return BleFrameCheckDataSize;
    if (header.source != BleIntercomFrameSourceSystem && header.source != BleIntercomFrameSourceService) {
        return BleFrameCheckSource;
    }
    if (header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse) {
        return BleFrameCheckFrameType;
    }
    return BleFrameCheckOk;
}

const char* ble_intercom_frame_check_text(BleFrameCheck check) {
    switch (check) {
        case BleFrameCheckOk:
            return "frame ok";
        case BleFrameCheckTooLong:
            return "frame too long";
        case BleFrameCheckTooShort:
            return "frame shorter than its header";
        case BleFrameCheckDataSize:
            return "frame shorter than its data size";
        case BleFrameCheckSource:
            return "frame of unknown source";
        case BleFrameCheckFrameType:
            return "frame of unknown type";
    }
    // Any value outside the enum gets this text.
    return "frame refused";
}

}  // extern "C"
