// "crypto wipe" and "crypto dump": the storage's common flash as a whole.
#include <stdio.h>
#include <stdlib.h>

#include "crypto/crypto_command_i.h"
#include "sl_si91x_common_flash.h"

namespace {

// Partition 0 covers 0x0000 to 0x3FFF and partition 1 covers 0x4000 to 0x4FFF. Together they are
// the 0x5000 bytes that dump reads.
constexpr uint32_t kMainStart = 0x0000;
constexpr uint16_t kMainSize = 0x4000;
constexpr uint32_t kUserStart = 0x4000;
constexpr uint16_t kUserSize = 0x1000;
constexpr uint32_t kStorageSize = 0x5000;
// 0x5000 divided by 1024 gives 20 chunks per dump.
constexpr uint16_t kDumpChunk = 1024;

}  // namespace

extern "C" {

void crypto_command_wipe(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    const uint16_t partition = crypto_command_fields_u16(&fields, 10);
    // Only 0 and 1 pass this check. A parse failure is refused here as well, since the parser
    // returns 0 with `failed` set.
    if (fields.failed || partition > VexoHalCryptoPartitionUser) {
        crypto_command_refuse("crypto wipe", CRYPTO_COMMAND_USAGE_PARTITION, args);
        return;
    }
    const bool main = partition == VexoHalCryptoPartitionMain;
    // The erase passes no data, only the start and length of the chosen partition.
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(main ? kMainStart : kUserStart, nullptr, main ? kMainSize : kUserSize,
                                               SL_SI91X_COMMON_FLASH_ERASE);
    if (status != 0) {
        // The status is printed as eight hex digits. Example: 0x21 gives 0x00000021.
        printf(main ? "Error: Failed to wipe NWP flash partition_main: 0x%08lx\r\n"
                    : "Error: Failed to wipe NWP flash partition_user: 0x%08lx\r\n",
               static_cast<unsigned long>(status));
        puts(CRYPTO_COMMAND_RET_FAIL);
        return;
    }
    puts(main ? "Wipe NWP flash partition_main\r" : "Wipe NWP flash partition_user\r");
    puts(CRYPTO_COMMAND_RET_OK);
}

void crypto_command_dump(VexoString* args) {
    (void)args;
    auto* buffer = static_cast<uint8_t*>(malloc(kDumpChunk));
    // The same buffer is reused for every chunk. A failing read stops the dump, but the chunks
    // already printed stay on screen, followed by "RET: 1".
    for (uint32_t address = 0; address < kStorageSize; address += kDumpChunk) {
        const sl_status_t status = sl_si91x_command_to_read_common_flash(address, kDumpChunk, buffer);
        if (status != 0) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            free(buffer);
            puts(CRYPTO_COMMAND_RET_FAIL);
            return;
        }
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(address));
        crypto_command_print_hex_lines(buffer, kDumpChunk, address);
    }
    free(buffer);
    puts(CRYPTO_COMMAND_RET_OK);
}

}  // extern "C"
