// The crypto self-test's insides: its app, the print helpers, the sub-commands and the
// fixed data they run on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_TEST_TAG "CryptoTestApp"

typedef struct {
    VexoString* msg;
    CliShell* shell;
} CryptoTestApp;

// Opens record "wifi" (waiting for the network processor's first start) for the app; the
// stop closes it and frees the app.
CryptoTestApp* crypto_test_app_start(void);
void crypto_test_app_stop(CryptoTestApp* app);

// The tag, every byte as two upper-case hex digits, and the line's end.
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, size_t length);
// The tag, every non-zero byte as a character and every zero byte as "[00]", and the
// line's end.
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, size_t length);

// The sub-commands; they take no arguments and no context.
void crypto_aes_command(PipeSide* pipe, VexoString* args, void* context);
void crypto_ecdsa_command(PipeSide* pipe, VexoString* args, void* context);
void crypto_hmac_command(PipeSide* pipe, VexoString* args, void* context);
void crypto_sha_command(PipeSide* pipe, VexoString* args, void* context);
void crypto_mbedtls_edsa_command(PipeSide* pipe, VexoString* args, void* context);
void crypto_csr_command(PipeSide* pipe, VexoString* args, void* context);

#ifdef __cplusplus
}

// The fixed data, by the sub-command that uses it.
namespace crypto_test_data {
extern uint8_t input_data[32];  // ecdsa, mbedtls_edsa
namespace aes {
extern uint8_t message_const[32];
}
namespace ecdsa {
extern uint8_t private_key[32];
extern uint8_t public_key[65];
extern uint8_t signature_test[72];
extern uint8_t private_key_224[28];
extern uint8_t public_key_224[57];
}  // namespace ecdsa
namespace hmac {
extern uint8_t key_hmac[64];
extern uint8_t message[54];
extern uint8_t digest_output_sha1[20];
extern uint8_t digest_output_sha256[32];
extern uint8_t digest_output_sha384[48];
extern uint8_t digest_output_sha512[64];
}  // namespace hmac
namespace sha {
extern uint8_t message[113];
extern uint8_t digest_out_sha1[20];
extern uint8_t digest_out_sha244[28];
extern uint8_t digest_out_sha256[32];
extern uint8_t digest_out_sha384[48];
extern uint8_t digest_out_sha512[64];
}  // namespace sha
namespace psa {
extern uint8_t private_key_init[32];
extern uint8_t public_key_check[65];
}  // namespace psa
namespace csr {
extern uint8_t private_key[32];
}
}  // namespace crypto_test_data
#endif
