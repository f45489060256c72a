// The key storage command's insides: the sub-commands, the argument reader they share and
// the report lines they print.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/vexo_string.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result lines.
#define CRYPTO_COMMAND_RET_OK "RET: 0\r"
#define CRYPTO_COMMAND_RET_FAIL "RET: 1\r"

// Usage texts of refused arguments.
#define CRYPTO_COMMAND_USAGE_PARTITION "<partition> 0-partition_main, 1-partition_user\r\n"
#define CRYPTO_COMMAND_USAGE_WRITE "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n"
#define CRYPTO_COMMAND_USAGE_READ "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
#define CRYPTO_COMMAND_USAGE_GEN "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n"
#define CRYPTO_COMMAND_USAGE_CSR "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n"
#define CRYPTO_COMMAND_USAGE_LIST "<partition> List keys from NWP flash.\r\n"
#define CRYPTO_COMMAND_USAGE_SIZE "<size> of range\r\n"

// Numbers read one after another from an argument text, each starting where the
// previous one stopped; the errors of all fields are judged together at the end.
typedef struct {
    const char* cursor;
    bool failed;
} CryptoCommandFields;

CryptoCommandFields crypto_command_fields(VexoString* args);
// The next field; on a parse error the field is 0 and the reader stays where it was.
uint32_t crypto_command_fields_u32(CryptoCommandFields* fields, uint8_t base);
uint16_t crypto_command_fields_u16(CryptoCommandFields* fields, uint8_t base);

// A partition field of `list`, `read`, `write`, `gen` and `gen_csr`: an unsigned 32-bit
// number whose low byte is the partition. False when it does not parse or names no
// partition.
[[nodiscard]] bool crypto_command_fields_partition(CryptoCommandFields* fields, VexoHalCryptoPartition* partition);

// Prints the usage of a refused argument and "RET: 1". `name` is the sub-command's.
void crypto_command_refuse(const char* name, const char* usage, VexoString* args);
// The usage a refused sub-command shows: its own with no arguments or with a good
// partition, the partition's when the partition is the fault.
const char* crypto_command_refusal_usage(VexoString* args, bool partition_ok, const char* own_usage);

// "Key p:t:id <operation> SUCCESS" and "RET: 0", or the error with the status's text and
// "RET: 1".
void crypto_command_show_status(VexoHalCryptoStatus status, const VexoHalCryptoKey* key, const char* operation);
// The name of a key type, "Unknown type" for any other value.
const char* crypto_command_show_type(uint32_t type);
// `size` bytes as hex, 32 to a line, each line led by its offset counted from `offset`.
void crypto_command_print_hex_lines(const uint8_t* data, uint32_t size, uint32_t offset);

void crypto_command_print_usage(void);

// The sub-commands, on the argument text after the sub-command's name.
void crypto_command_wipe(VexoString* args);
void crypto_command_dump(VexoString* args);
void crypto_command_read(VexoString* args);
void crypto_command_write(VexoString* args);
void crypto_command_list(VexoString* args);
void crypto_command_gen(VexoString* args);
void crypto_command_gen_csr(VexoString* args);

#ifdef __cplusplus
}
#endif
