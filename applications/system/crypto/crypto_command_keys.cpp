// "crypto read", "crypto write" and "crypto list": single records of the key storage.
#include <stdio.h>

#include "cli/args.h"
#include "core/vexo_string.h"
#include "crypto/crypto_command_i.h"

namespace {

const char* const kBlanks = " \t\r\n";
// The fields of a write that come before its data word.
constexpr int kWriteFieldWords = 5;

// A refused write shows its fields without the data word, which is key material.
void refuse_write(VexoString* args, const char* usage) {
    // Works on a copy, so the caller's args stay whole. Each turn moves cut past one space. With
    // "0 4 A0 0 32 0001…", five turns stop at the data word's first character, and the trailing
    // space is then trimmed. With fewer words, cut reaches the end and everything is shown.
    VexoString* shown = vexo_string_alloc_set(args);
    size_t cut = 0;
    for (int word = 0; word < kWriteFieldWords && cut < vexo_string_size(shown); ++word) {
        const size_t space = vexo_string_search_char(shown, ' ', cut);
        // SIZE_MAX is the search's not-found result, which ends the cut at the string's end.
        cut = space == SIZE_MAX ? vexo_string_size(shown) : space + 1;
    }
    vexo_string_left(shown, cut);
    vexo_string_trim(shown, kBlanks);
    crypto_command_refuse("crypto write", usage, shown);
    vexo_string_free(shown);
}

}  // namespace

extern "C" {

void crypto_command_read(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    VexoHalCryptoPartition partition = VexoHalCryptoPartitionMain;
    const bool partition_ok = crypto_command_fields_partition(&fields, &partition);
    // These fields are read even after a bad partition, so fields.failed judges all three
    // together. The type is decimal and the id hex, so "a0" and "A0" name the same record.
    const uint32_t type = crypto_command_fields_u32(&fields, 10);
    const uint32_t id = crypto_command_fields_u32(&fields, 16);
    if (!partition_ok || fields.failed) {
        // A bad partition, as in "crypto read 3 4 B0", selects the partition usage; any other
        // fault selects read's own.
        crypto_command_refuse("crypto read", crypto_command_refusal_usage(args, partition_ok, CRYPTO_COMMAND_USAGE_READ), args);
        return;
    }
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    // The report names the record asked for, also when it is not there.
    key->header.type = static_cast<VexoHalCryptoKeyType>(type);
    key->header.id = id;
    const VexoHalCryptoStatus status =
        vexo_hal_crypto_storage_read(key, static_cast<VexoHalCryptoKeyType>(type), id);
    // The header and data are printed only on success; the status line below follows in every
    // case.
    if (status == VexoHalCryptoStatusOk) {
        const VexoHalCryptoKeyHeader& header = key->header;
        printf("partition: %d\r\n", partition);
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(header.magic_number));
        printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(header.reserved));
        printf("key_size: %d\r\n", static_cast<int>(header.size));
        // Cast through int32_t, so a type of 0xFFFFFFFF prints as -1.
        printf("key_type: %ld\r\n", static_cast<long>(static_cast<int32_t>(header.type)));
        printf("key_type_name: %s\r\n", crypto_command_show_type(header.type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(header.flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(header.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(header.reserved1));
        printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(header.crc32));
        puts("key_data:\r");
        // The data is printed 32 bytes to a line, so 33 bytes give a full line and a line holding
        // one byte.
        crypto_command_print_hex_lines(key->data, header.size, 0);
        puts("\r");
    }
    crypto_command_show_status(status, key, "read");
    vexo_hal_crypto_storage_free(key);
}

void crypto_command_write(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    VexoHalCryptoPartition partition = VexoHalCryptoPartitionMain;
    const bool partition_ok = crypto_command_fields_partition(&fields, &partition);
    // A bad partition is refused before any other field is read or any buffer is allocated.
    if (!partition_ok) {
        refuse_write(args, crypto_command_refusal_usage(args, partition_ok, CRYPTO_COMMAND_USAGE_WRITE));
        return;
    }
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    // The fields go straight into the header: type decimal, id and flags hex, size decimal and
    // limited to 16 bits.
    key->header.type = static_cast<VexoHalCryptoKeyType>(crypto_command_fields_u32(&fields, 10));
    key->header.id = crypto_command_fields_u32(&fields, 16);
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(crypto_command_fields_u32(&fields, 16));
    key->header.size = crypto_command_fields_u16(&fields, 10);
    // A size that parses but exceeds the buffer's length, such as 997, gets the size usage. A size
    // that fails to parse, such as 70000, sets fields.failed and gets the write usage instead.
    if (!fields.failed && key->header.size > key->length) {
        refuse_write(args, CRYPTO_COMMAND_USAGE_SIZE);
        vexo_hal_crypto_storage_free(key);
        return;
    }
    // The data word is what follows the size field. Nothing is written unless it is
    // exactly the size's hex digits.
    VexoString* data = vexo_string_alloc_set_str(fields.cursor);
    vexo_string_trim(data, kBlanks);
    // With size 0, an empty data word passes and an empty record is written, while "00" is
    // refused.
    if (!fields.failed && args_read_hex_bytes(data, key->data, key->header.size)) {
        crypto_command_show_status(vexo_hal_crypto_storage_write(key), key, "write");
    } else {
        refuse_write(args, CRYPTO_COMMAND_USAGE_WRITE);
    }
    vexo_string_free(data);
    vexo_hal_crypto_storage_free(key);
}

void crypto_command_list(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    VexoHalCryptoPartition partition = VexoHalCryptoPartitionMain;
    if (!crypto_command_fields_partition(&fields, &partition)) {
        // Partition is the only fault checked here. With no arguments refusal_usage still shows
        // list's own usage, and "2" gets the partition usage.
        crypto_command_refuse("crypto list", crypto_command_refusal_usage(args, false, CRYPTO_COMMAND_USAGE_LIST), args);
        return;
    }
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    puts("\t<part>\t<type>\t<id>\r");
    bool ended = false;
    for (;;) {
        // Each call fills key with the next record of the partition.
        const VexoHalCryptoStatus status = vexo_hal_crypto_storage_get_next_key(key);
        if (status == VexoHalCryptoStatusOk) {
            printf("key:\t%d\t%d\t0x%08lX\r\n", key->partition, static_cast<int>(key->header.type),
                   static_cast<unsigned long>(key->header.id));
            continue;
        }
        // NotFound and StorageFull end the walk normally and give RET: 0. Any other status prints
        // its own error report with RET: 1, then the listing adds RET: 1 again.
        ended = status == VexoHalCryptoStatusNotFound || status == VexoHalCryptoStatusStorageFull;
        if (!ended) crypto_command_show_status(status, key, "read");
        break;
    }
    vexo_hal_crypto_storage_free(key);
    puts(ended ? CRYPTO_COMMAND_RET_OK : CRYPTO_COMMAND_RET_FAIL);
}

}  // extern "C"
