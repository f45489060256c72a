// "crypto gen" and "crypto gen_csr": keys made on the device from the network processor's
// random number generator, with their public key and a certificate signing request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/wipe.h"
#include "crypto/crypto_command_i.h"

namespace {

// Trimmed from both ends of the subject name.
const char* const kBlanks = " \t\r\n";
const char* const kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";
// Size in bytes of a P-256 private key.
constexpr uint16_t kP256PrivateSize = 32;

// The size of a key that `gen` makes, 0 for a type it does not make.
uint16_t key_size(uint32_t type) {
    // Sizes for types 0 to 8, in the type order that kTypeNames lists. Example: type 2 gives 32
    // and type 8 gives 32. Type 9 and above give 0, so public keys, requests and the other types
    // are refused.
    static const uint16_t kSizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};
    return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

// Only these two types get a public key derived before they are stored.
bool is_asymmetric(uint32_t type) {
    return type == VexoHalCryptoKeyTypeEcdsaPriv224 || type == VexoHalCryptoKeyTypeEcdsaPriv256;
}

// Fills the key's data with `size` random bytes through a scratch buffer that is wiped
// before it is freed. On failure prints the error and "RET: 1".
bool fill_random(VexoHalCryptoKey* key, uint16_t size) {
    auto* scratch = static_cast<uint8_t*>(malloc(size));
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_gen_random_buf(scratch, size);
    if (status != VexoHalCryptoStatusOk) {
        // Prints the status as a decimal number. The caller prints nothing more after this
        // failure.
        printf("Error: Failed to generate random buffer:: %d\r\n", status);
        puts(CRYPTO_COMMAND_RET_FAIL);
    } else {
        memcpy(key->data, scratch, size);
    }
    // The scratch buffer is wiped on both the success and the failure path.
    vexo_wipe(scratch, size);
    free(scratch);
    return status == VexoHalCryptoStatusOk;
}

// Prints only the outcome line. The caller follows it with the "Key ..." line and the result line.
VexoHalCryptoStatus store_private_key(VexoHalCryptoKey* key) {
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_write(key);
    puts(status == VexoHalCryptoStatusOk ? "Generated private key successfully\r"
                                         : "Error: Failed to generate private key\r");
    return status;
}

}  // namespace

extern "C" {

void crypto_command_gen(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    VexoHalCryptoPartition partition = VexoHalCryptoPartitionMain;
    const bool partition_ok = crypto_command_fields_partition(&fields, &partition);
    const uint32_t type = crypto_command_fields_u32(&fields, 10);
    const uint32_t id = crypto_command_fields_u32(&fields, 16);
    const uint32_t flags = crypto_command_fields_u32(&fields, 16);
    // All four fields are parsed before this one check, so any bad field refuses the whole line.
    if (!partition_ok || fields.failed) {
        crypto_command_refuse("crypto gen",
                              crypto_command_refusal_usage(args, partition_ok, CRYPTO_COMMAND_USAGE_GEN),
                              args);
        return;
    }
    // Allocated only after the arguments are valid, and freed on every return below.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    const uint16_t size = key_size(type);
    if (size == 0) {
        // The type is printed as a signed number. Example: "4294967295" parses as 0xFFFFFFFF and
        // is printed as -1.
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(static_cast<int32_t>(type)));
        puts(CRYPTO_COMMAND_RET_FAIL);
        vexo_hal_crypto_storage_free(key);
        return;
    }
    // The header is filled before the random data, so the public key derivation and the store see
    // the full header.
    key->header.size = size;
    key->header.type = static_cast<VexoHalCryptoKeyType>(type);
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags);
    key->header.id = id;
    if (!fill_random(key, size)) {
        vexo_hal_crypto_storage_free(key);
        return;
    }
    if (is_asymmetric(type)) {
        const VexoHalCryptoStatus status = vexo_hal_crypto_storage_gen_asymmetric_pub_key(key);
        if (status != VexoHalCryptoStatusOk) {
            puts("Error: Failed to generate public key\r");
            // The failure is reported as a "write" of the key, with the status from the
            // derivation.
            crypto_command_show_status(status, key, "write");
            vexo_hal_crypto_storage_free(key);
            return;
        }
        puts("Generated public key successfully\r");
    }
    crypto_command_show_status(store_private_key(key), key, "write");
    vexo_hal_crypto_storage_free(key);
}

void crypto_command_gen_csr(VexoString* args) {
    CryptoCommandFields fields = crypto_command_fields(args);
    VexoHalCryptoPartition partition = VexoHalCryptoPartitionMain;
    const bool partition_ok = crypto_command_fields_partition(&fields, &partition);
    const uint32_t id = crypto_command_fields_u32(&fields, 16);
    const uint32_t flags = crypto_command_fields_u32(&fields, 16);
    if (!partition_ok || fields.failed) {
        crypto_command_refuse("crypto gen_csr",
                              crypto_command_refusal_usage(args, partition_ok, CRYPTO_COMMAND_USAGE_CSR),
                              args);
        return;
    }
    // The subject is whatever text follows the flags field.
    VexoString* subject = vexo_string_alloc_set_str(fields.cursor);
    vexo_string_trim(subject, kBlanks);
    // The public key and the request are made from the plain key, whatever the flags say;
    // the private key is stored wrapped.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    key->header.type = VexoHalCryptoKeyTypeEcdsaPriv256;
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags & ~static_cast<uint32_t>(VexoHalCryptoKeyFlagWrap));
    key->header.id = id;
    key->header.size = kP256PrivateSize;
    // An empty subject only gets a warning; the request is still made, with the default subject.
    if (vexo_string_empty(subject)) {
        puts("Warning: Subject name is required for CSR generation\r");
        vexo_string_set_str(subject, kDefaultSubject);
        printf("Using default subject name: %s\r\n", vexo_string_get_cstr(subject));
    }
    // On failure fill_random has already printed the error and "RET: 1", so no status line
    // follows.
    if (fill_random(key, kP256PrivateSize)) {
        VexoHalCryptoStatus status = vexo_hal_crypto_storage_gen_asymmetric_pub_key(key);
        if (status != VexoHalCryptoStatusOk) {
            puts("Error: Failed to generate public key\r");
        } else {
            puts("Generated public key successfully\r");
            status = vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, vexo_string_get_cstr(subject));
            if (status != VexoHalCryptoStatusOk) {
                puts("Error: Failed to generate CSR\r");
            } else {
                puts("Generated CSR successfully\r");
                // Example: flags 0 are stored as the wrap flag alone.
                key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags | VexoHalCryptoKeyFlagWrap);
                status = store_private_key(key);
            }
        }
        // Reports the status of the last step that ran, whether that was the derivation, the
        // request or the store.
        crypto_command_show_status(status, key, "write");
    }
    // The key and the subject are freed on every path.
    vexo_hal_crypto_storage_free(key);
    vexo_string_free(subject);
}

}  // extern "C"
