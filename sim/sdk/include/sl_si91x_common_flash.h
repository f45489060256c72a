// The network processor's common flash: the 20 KB key storage region, by byte offset.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_COMMON_FLASH_SIZE 0x5000u

// Modes of a write command.
#define SL_SI91X_COMMON_FLASH_WRITE 0u  // write without erasing
#define SL_SI91X_COMMON_FLASH_ERASE 1u  // erase `write_data_length` bytes; no data

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t read_address, uint16_t length, uint8_t* output_buffer);
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint16_t write_data_length, uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif
