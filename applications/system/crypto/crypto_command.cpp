// The command's entry: the sub-command word, the usage listing, and the report lines the
// sub-commands share.
#include "crypto/crypto_command.h"

#include <stdio.h>

#include "cli/args.h"
#include "cli/cli_command.h"
#include "core/check.h"
#include "core/record.h"
#include "crypto/crypto_command_i.h"
#include "toolbox/strint.h"
#include "wifi/wifi.h"

namespace {

// Each line of a hex listing holds 32 bytes, so a 1024-byte chunk prints as 32 lines.
constexpr uint32_t kHexLineBytes = 32;

// The first word of the arguments is compared with `name`. `run` then gets the same `args` string,
// after that word has been read from it.
struct SubCommand {
    const char* name;
    void (*run)(VexoString* args);
};

const SubCommand kSubCommands[] = {
    {"wipe", crypto_command_wipe}, {"dump", crypto_command_dump},     {"read", crypto_command_read},
    {"write", crypto_command_write}, {"gen", crypto_command_gen},     {"gen_csr", crypto_command_gen_csr},
    {"list", crypto_command_list},
};

// Indexed by the key type's number in crypto_command_show_type, so the entries must stay in the
// order of the type numbers they name. There are 16 names, for types 0 to 15.
const char* const kTypeNames[] = {
    "VexoHalCryptoKeyTypeAes128",          "VexoHalCryptoKeyTypeAes192",
    "VexoHalCryptoKeyTypeAes256",          "VexoHalCryptoKeyTypeHmacSha1",
    "VexoHalCryptoKeyTypeHmacSha256",      "VexoHalCryptoKeyTypeHmacSha384",
    "VexoHalCryptoKeyTypeHmacSha512",      "VexoHalCryptoKeyTypeEcdsaPriv224",
    "VexoHalCryptoKeyTypeEcdsaPriv256",    "VexoHalCryptoKeyTypeEcdsaPub224",
    "VexoHalCryptoKeyTypeEcdsaPub256",     "VexoHalCryptoKeyTypeCsrDerEcdsa256",
    "VexoHalCryptoKeyTypeCrtDerEcdsa256",  "VexoHalCryptoKeyTypeMatterAttestation",
    "VexoHalCryptoKeyTypeMatterSetup",     "VexoHalCryptoKeyTypeMatterDeviceInfo",
};

// Each text ends in "\r" because puts adds "\n", which gives a "\r\n" line. Any status not listed,
// including Ok, falls to "Unknown error", but callers only pass statuses that are not Ok.
const char* status_text(VexoHalCryptoStatus status) {
    switch (status) {
        case VexoHalCryptoStatusFail:
            return "Fail\r";
        case VexoHalCryptoStatusFailWrite:
            return "Write error\r";
        case VexoHalCryptoStatusStorageFull:
            return "Storage full\r";
        case VexoHalCryptoStatusDuplicate:
            return "Duplicate key\r";
        case VexoHalCryptoStatusNotFound:
            return "Key not found\r";
        case VexoHalCryptoStatusErrorCrc:
            return "CRC error\r";
        default:
            return "Unknown error\r";
    }
}

}  // namespace

extern "C" {

// The cursor points into the text of `args`, so `args` must stay unchanged while the fields are
// read.
CryptoCommandFields crypto_command_fields(VexoString* args) { return {vexo_string_get_cstr(args), false}; }

// A parse error sets `failed`, returns 0 and leaves the cursor where it was. Later fields are
// still parsed, and callers check `failed` once after all of them, so one bad field refuses the
// whole line.
uint32_t crypto_command_fields_u32(CryptoCommandFields* fields, uint8_t base) {
    uint32_t value = 0;
    char* end = nullptr;
    if (strint_to_uint32(fields->cursor, &end, &value, base) != StrintParseNoError) {
        fields->failed = true;
        return 0;
    }
    fields->cursor = end;
    return value;
}

// The same as the 32-bit reader, with the value range of a uint16. The wipe tests expect "65536"
// to be refused.
uint16_t crypto_command_fields_u16(CryptoCommandFields* fields, uint8_t base) {
    uint16_t value = 0;
    char* end = nullptr;
    if (strint_to_uint16(fields->cursor, &end, &value, base) != StrintParseNoError) {
        fields->failed = true;
        return 0;
    }
    fields->cursor = end;
    return value;
}

// `parsed` is false if an earlier field had already failed or if this one fails. On any false
// return `*partition` is left untouched.
bool crypto_command_fields_partition(CryptoCommandFields* fields, VexoHalCryptoPartition* partition) {
    bool parsed = !fields->failed;
    const uint32_t value = crypto_command_fields_u32(fields, 10);
    parsed = parsed && !fields->failed;
    // Only the low byte names the partition.
    const uint8_t low = static_cast<uint8_t>(value & 0xFFu);
    if (!parsed || low >= VexoHalCryptoPartitionMax) return false;
    *partition = static_cast<VexoHalCryptoPartition>(low);
    return true;
}

// cli_print_usage gets the raw arguments, which show up in the "illegal option" line. The "RET: 1"
// result line follows it.
void crypto_command_refuse(const char* name, const char* usage, VexoString* args) {
    cli_print_usage(name, usage, vexo_string_get_cstr(args));
    puts(CRYPTO_COMMAND_RET_FAIL);
}

// An empty argument line, or a good partition with bad later fields, gets the sub-command's own
// usage. A bad partition gets the partition usage. Example: "crypto gen 9 0 1 0" gets the
// partition usage.
const char* crypto_command_refusal_usage(VexoString* args, bool partition_ok, const char* own_usage) {
    return vexo_string_empty(args) || partition_ok ? own_usage : CRYPTO_COMMAND_USAGE_PARTITION;
}

// The id is printed in hex and the type as a number. Example: "Key 1:0:1 write SUCCESS" followed
// by "RET: 0". A failure prints the status text and then "RET: 1".
void crypto_command_show_status(VexoHalCryptoStatus status, const VexoHalCryptoKey* key, const char* operation) {
    vexo_check(key != nullptr && operation != nullptr);
    const int partition = key->partition;
    const int type = static_cast<int>(key->header.type);
    const unsigned long id = key->header.id;
    if (status == VexoHalCryptoStatusOk) {
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", partition, type, id, operation);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", partition, type, id, operation);
    puts(status_text(status));
    puts(CRYPTO_COMMAND_RET_FAIL);
}

// The bounds check uses the table's own length, so type 16 and higher give "Unknown type".
const char* crypto_command_show_type(uint32_t type) {
    if (type < sizeof kTypeNames / sizeof kTypeNames[0]) return kTypeNames[type];
    return "Unknown type";
}

void crypto_command_print_hex_lines(const uint8_t* data, uint32_t size, uint32_t offset) {
    for (uint32_t line = 0; line < size; line += kHexLineBytes) {
        printf("%08lx: ", static_cast<unsigned long>(offset + line));
        for (uint32_t i = line; i < size && i < line + kHexLineBytes; ++i) printf("%02x ", data[i]);
        puts("\r");
    }
}

// Printed for an empty or unknown sub-command word, with no result line after it.
void crypto_command_print_usage(void) {
    puts("Usage:\r");
    puts("crypto <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tcrypto wipe <partition> Clear crypto storage.\r");
    puts("\tcrypto dump Dump crypto storage.\r");
    puts("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    puts("\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
         "flash\r");
    puts("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r");
    puts("\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r");
    puts("\tcrypto list <partition> List keys from NWP flash\r");
    puts("\t\t<partition> 0-partition_main, 1-partition_user.\r");
}

// All output goes through stdio; the pipe and the context are not used.
void crypto_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    // The network processor holds the storage: wait for its first start.
    vexo_record_open(RECORD_WIFI);
    VexoString* word = vexo_string_alloc();
    const SubCommand* found = nullptr;
    // If no word can be read, `found` stays null and only the usage is printed.
    if (args_read_string_and_trim(args, word)) {
        // There is no break, but the names are distinct, so at most one entry matches.
        for (const SubCommand& sub : kSubCommands) {
            if (vexo_string_equal_str(word, sub.name)) found = &sub;
        }
    }
    if (found != nullptr) {
        found->run(args);
    } else {
        crypto_command_print_usage();
    }
    vexo_string_free(word);
    // Closed only after the sub-command has finished, matching the open at the start.
    vexo_record_close(RECORD_WIFI);
}

}  // extern "C"
