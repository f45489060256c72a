// The common flash calls: each one request to the network processor, which must be up.
#include <cstring>

#include "sdk/driver.h"
#include "sl_si91x_common_flash.h"

namespace nwp = sim::nwp;

extern "C" {

// The reader copies response.data.size() bytes, so output_buffer must hold as many bytes as the
// answer carries.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, uint16_t length, uint8_t* output_buffer) {
    if (output_buffer == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request;
    request.command = nwp::Command::CommonFlashRead;
    request.address = read_address;
    request.length = length;
    // The bytes go from the answer straight into the caller's buffer.
    return sim::sdk::driver_request_read(
        request,
        [](const nwp::Response& response, void* buffer) {
            // On a failed status nothing is copied and the buffer keeps its old contents. The
            // status is returned either way.
            if (response.status == SL_STATUS_OK) memcpy(buffer, response.data.data(), response.data.size());
        },
        output_buffer);
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint16_t write_data_length, uint8_t flash_sector_erase_enable) {
    nwp::Request request;
    request.address = write_address;
    // The mode picks the command. An erase reuses write_data_length as the length to erase and
    // never reads write_data, so null is allowed there.
    switch (flash_sector_erase_enable) {
        case SL_SI91X_COMMON_FLASH_WRITE:
            if (write_data == nullptr) return SL_STATUS_NULL_POINTER;
            request.command = nwp::Command::CommonFlashWrite;
            request.data.assign(write_data, write_data + write_data_length);
            break;
        case SL_SI91X_COMMON_FLASH_ERASE:
            request.command = nwp::Command::CommonFlashErase;
            request.length = write_data_length;
            break;
        default:
            // Any other mode is refused before a request is sent.
            return SL_STATUS_INVALID_PARAMETER;
    }
    // Only the status is passed back; a write or erase returns no data.
    return sim::sdk::driver_request(request).status;
}

}  // extern "C"
