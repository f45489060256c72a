// "aes", "ecdsa", "hmac" and "sha": the crypto engine on the fixed data, with plain and
// wrapped keys.
#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "core/terminal.h"
#include "core/wipe.h"
#include "crypto_test/crypto_test_i.h"
#include "vexo_hal/vexo_hal_crypto.h"

namespace {

namespace data = crypto_test_data;

// This many bytes of the fixed message are encrypted and compared.
constexpr size_t kAesMessageSize = 32;
constexpr size_t kAesBufferSize = 128;
// 64 bytes are printed although only 32 are written, so the encrypted and decrypted lines end in
// 32 bytes of zeros from the buffer.
constexpr size_t kAesShownSize = 64;
// 32 bytes is room for the largest key tried, 256 bits. The same room is used for wrapped AES and
// ECDSA keys.
constexpr size_t kAesKeyRoom = 32;
constexpr size_t kAesIvSize = 16;
constexpr size_t kSignatureRoom = 72;
// 64 bytes fits the longest digest compared, the 64 bytes of SHA-512.
constexpr size_t kDigestRoom = 64;
// This is the room offered for a wrapped HMAC key. The engine writes back the size it actually
// used.
constexpr size_t kHmacWrapRoom = 256;
// Only this many bytes are hashed. The printed message line uses the array's full size, which is
// one byte longer in the tests.
constexpr size_t kShaMessageSize = 112;

// ---- AES

struct AesMode {
    // These are the mode given to the engine, the tag used in the verdict line and the heading
    // printed before the round, for both the plain and the wrapped-key round.
    VexoHalCryptoAesMode mode;
    const char* name;
    const char* heading;
    const char* wrapped_name;
    const char* wrapped_heading;
};

// Each key size runs these three modes in this order, first with plain keys and then with a
// wrapped key.
const AesMode kAesModes[] = {
    {VexoHalCryptoAesModeECB, "VexoHalCryptoAesModeECB", "Crypto AES VexoHalCryptoAesModeECB\r",
     "VexoHalCryptoAesModeECB, Wrap key", "Crypto AES VexoHalCryptoAesModeECB, Wrap key\r"},
    {VexoHalCryptoAesModeCTR, "VexoHalCryptoAesModeCTR", "Crypto AES VexoHalCryptoAesModeCTR\r",
     "VexoHalCryptoAesModeCTR, Wrap key", "Crypto AES VexoHalCryptoAesModeCTR, Wrap key\r"},
    {VexoHalCryptoAesModeCBC, "VexoHalCryptoAesModeCBC", "Crypto AES VexoHalCryptoAesModeCBC\r",
     "VexoHalCryptoAesModeCBC, Wrap key", "Crypto AES VexoHalCryptoAesModeCBC, Wrap key\r"},
};

// The key is printable text, and the initialisation vector counts up; both are made here
// rather than stored.
void make_aes_key(uint8_t key[kAesKeyRoom], uint8_t iv[kAesIvSize]) {
    // The letters 'A' to 'Z' repeat. key[0] is 0x41 and key[26] is 'A' again, so a 16-byte key is
    // "ABCDEFGHIJKLMNOP", which prints as 41 to 50.
    for (size_t i = 0; i < kAesKeyRoom; ++i) key[i] = static_cast<uint8_t>('A' + i % 26);
    // The IV counts up from 0xA0 to 0xAF.
    for (size_t i = 0; i < kAesIvSize; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
}

void crypto_aes_check(const char* tag, const uint8_t* encrypted, const uint8_t* decrypted) {
    crypto_common_print_buffer_char("msg =\t\t", data::aes::message_const, kAesMessageSize);
    crypto_common_print_buffer_hex("msg =\t\t", data::aes::message_const, kAesMessageSize);
    crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted, kAesShownSize);
    crypto_common_print_buffer_hex("msg decrypt= \t", decrypted, kAesShownSize);
    // Only the 32 message bytes decide the verdict. The decrypted text is printed a second time,
    // as characters, only when it matches.
    if (memcmp(decrypted, data::aes::message_const, kAesMessageSize) == 0) {
        crypto_common_print_buffer_char("msg decrypt= \t", decrypted, kAesMessageSize);
        printf(VEXO_TERM_GREEN "%s mode success\r\n" VEXO_TERM_RESET, tag);
    } else {
        printf(VEXO_TERM_RED "%s mode failed\r\n" VEXO_TERM_RESET, tag);
    }
}

// One mode: encrypted with a context on `encrypt_key`, decrypted with one on
// `decrypt_key` (wrapped or not), each call given its own copy of the IV.
void aes_round(const AesMode& mode, bool wrapped, uint8_t* key, uint8_t* wrapped_key, size_t size, const uint8_t* iv,
               uint8_t* encrypted, uint8_t* decrypted) {
    puts(wrapped ? mode.wrapped_heading : mode.heading);
    // ECB takes no IV, so the engine is given nullptr in that mode.
    const bool chained = mode.mode != VexoHalCryptoAesModeECB;
    uint8_t iv_copy[kAesIvSize];
    // Both encryption and decryption start from the same IV, because it is reloaded from `iv`
    // before each call. Anything the engine does to its copy during encryption therefore does not
    // reach decryption.
    memcpy(iv_copy, iv, sizeof iv_copy);
    // Encryption always uses the plain key with wrapping off, whatever `wrapped` says.
    VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(mode.mode, key, size, VexoHalCryptoWrappingModeOff);
    const bool encrypted_ok = vexo_hal_crypto_aes_encrypt(aes, chained ? iv_copy : nullptr, data::aes::message_const,
                                                          kAesMessageSize, encrypted);
    // For the wrapped round the context is rebuilt on the wrapped key with wrapping on. A pass
    // then shows that the wrapped key decrypts what the plain key encrypted.
    if (wrapped) {
        vexo_hal_crypto_aes_deinit(aes);
        aes = vexo_hal_crypto_aes_init(mode.mode, wrapped_key, size, VexoHalCryptoWrappingModeOn);
    }
    memcpy(iv_copy, iv, sizeof iv_copy);
    // Decryption is skipped when encryption failed.
    const bool decrypted_ok =
        encrypted_ok && vexo_hal_crypto_aes_decrypt(aes, chained ? iv_copy : nullptr, encrypted, kAesMessageSize,
                                                    decrypted);
    // On any failure the first 32 bytes are zeroed, so the memcmp in crypto_aes_check does not
    // match the message and the verdict is red.
    if (!decrypted_ok) memset(decrypted, 0, kAesMessageSize);
    vexo_hal_crypto_aes_deinit(aes);
    crypto_aes_check(wrapped ? mode.wrapped_name : mode.name, encrypted, decrypted);
}

void crypto_aes_test_custom_size_key(size_t size) {
    uint8_t key[kAesKeyRoom];
    uint8_t iv[kAesIvSize];
    make_aes_key(key, iv);
    // size is in bytes, so 16, 24 and 32 print as 128, 192 and 256 bits.
    printf("\r\n\r\nCrypto AES %u bit key\r\n", static_cast<unsigned>(size * 8));
    // Both buffers are shared by all six rounds. Bytes 32 to 127 are never written and stay zero.
    uint8_t encrypted[kAesBufferSize] = {};
    uint8_t decrypted[kAesBufferSize] = {};
    for (const AesMode& mode : kAesModes) aes_round(mode, false, key, nullptr, size, iv, encrypted, decrypted);

    puts("Crypto AES Wrap key\r");
    uint8_t wrapped[kAesKeyRoom] = {};
    // If wrapping fails the wrapped key is zeroed, and the three wrapped rounds then run on that
    // zeroed key.
    if (!vexo_hal_crypto_wrap_key(static_cast<uint32_t>(size), key, wrapped)) memset(wrapped, 0, sizeof wrapped);
    crypto_common_print_buffer_hex("Key =\t\t", key, size);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, size);
    for (const AesMode& mode : kAesModes) aes_round(mode, true, key, wrapped, size, iv, encrypted, decrypted);
    // Both the plain and the wrapped key are wiped before the stack frame is left.
    vexo_wipe(key, sizeof key);
    vexo_wipe(wrapped, sizeof wrapped);
}

// ---- ECDSA

enum class EcdsaVerdict { Plain, Spaced };

// Each key set is signed and verified once per hash mode, giving three verdicts per set.
const struct {
    VexoHalCryptoEcdsaMode mode;
    const char* heading;
} kEcdsaModes[] = {
    {VexoHalCryptoEcdsaModeSha256, "ECDSA SHA256 mode\r"},
    {VexoHalCryptoEcdsaModeSha384, "ECDSA SHA384 mode\r"},
    {VexoHalCryptoEcdsaModeSha512, "ECDSA SHA512 mode\r"},
};

// A verify context is built on the public key for every check and released before returning. The
// signed data is always the fixed input.
bool ecdsa_verify(VexoHalCryptoEcdsaMode mode, uint8_t* public_key, uint32_t public_size, uint8_t* signature,
                  size_t signature_length) {
    VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_verify_init(mode, public_key, public_size);
    const bool verified = vexo_hal_crypto_ecdsa_verify(ecdsa, data::input_data, sizeof data::input_data, signature,
                                                       static_cast<uint16_t>(signature_length));
    vexo_hal_crypto_ecdsa_deinit(ecdsa);
    return verified;
}

// One sign-and-verify case per mode.
void ecdsa_cases(uint8_t* private_key, uint32_t private_size, VexoHalCryptoWrappingMode wrapping, uint8_t* public_key,
                 uint32_t public_size, EcdsaVerdict verdict) {
    for (const auto& mode : kEcdsaModes) {
        puts(mode.heading);
        uint8_t signature[kSignatureRoom] = {};
        // The length goes in as the room available (72) and comes out as the signature's actual
        // length.
        size_t signature_length = sizeof signature;
        VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_sign_init(mode.mode, private_key, private_size, wrapping);
        const bool signed_ok = vexo_hal_crypto_ecdsa_sign(ecdsa, data::input_data, sizeof data::input_data, signature,
                                                          &signature_length);
        vexo_hal_crypto_ecdsa_deinit(ecdsa);
        // A failed signing prints an empty signature line and skips verification, so the case
        // reports failed.
        if (!signed_ok) signature_length = 0;
        crypto_common_print_buffer_hex("Signature =\t", signature, signature_length);
        const bool verified = signed_ok && ecdsa_verify(mode.mode, public_key, public_size, signature, signature_length);
        // The two success forms differ. Plain has no leading blank and resets the colour after the
        // CR LF. Spaced starts with a blank and resets before the CR LF. The tests count each form
        // separately.
        if (!verified) {
            puts(VEXO_TERM_RED " ECDSA mode failed" VEXO_TERM_RESET "\r");
        } else if (verdict == EcdsaVerdict::Plain) {
            printf(VEXO_TERM_GREEN "ECDSA mode success\r\n" VEXO_TERM_RESET);
        } else {
            puts(VEXO_TERM_GREEN " ECDSA mode success" VEXO_TERM_RESET "\r");
        }
    }
}

// Wraps `size` bytes of `key` into `wrapped` (room for 32) and prints both.
void ecdsa_wrap(uint8_t* key, uint32_t size, uint8_t* wrapped) {
    // On failure 32 bytes are zeroed. Both lines print only `size` bytes.
    if (!vexo_hal_crypto_wrap_key(size, key, wrapped)) memset(wrapped, 0, kAesKeyRoom);
    crypto_common_print_buffer_hex("Key =\t\t", key, size);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, size);
}

// ---- HMAC and SHA

struct DigestCase {
    const char* tag;
    // This many bytes of the digest are compared and printed. It is also the length asked of the
    // engine.
    size_t length;
    uint8_t* expected;
};

void print_verdict(const char* tag, bool equal) {
    printf(equal ? VEXO_TERM_GREEN "%s mode success" VEXO_TERM_RESET "\r\n"
                 : VEXO_TERM_RED "%s mode failed" VEXO_TERM_RESET "\r\n",
           tag);
}

// The message is printed whole, while the digest and the expected value are printed over the
// case's length only.
void crypto_hmac_check(const DigestCase& c, const uint8_t* digest) {
    crypto_common_print_buffer_hex("Message =\t", data::hmac::message, sizeof data::hmac::message);
    crypto_common_print_buffer_hex("Digest =\t", digest, c.length);
    crypto_common_print_buffer_hex("Expected =\t", c.expected, c.length);
    print_verdict(c.tag, memcmp(digest, c.expected, c.length) == 0);
}

void hmac_digest(VexoHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size, VexoHalCryptoWrappingMode wrapping,
                 const DigestCase& c) {
    // The buffer is zeroed, and zeroed again after a failed digest. With a wrong length or a
    // failure the comparison sees zeros, not stack leftovers.
    uint8_t digest[kDigestRoom] = {};
    VexoHalCryptoHmac* hmac = vexo_hal_crypto_hmac_init(mode, key, key_size, wrapping);
    if (!vexo_hal_crypto_hmac_digest(hmac, data::hmac::message, sizeof data::hmac::message, digest, c.length)) {
        memset(digest, 0, sizeof digest);
    }
    vexo_hal_crypto_hmac_deinit(hmac);
    crypto_hmac_check(c, digest);
}

}  // namespace

extern "C" {

void crypto_aes_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Three key sizes run three modes twice each, so 18 AES verdicts in all.
    for (size_t size : {size_t{16}, size_t{24}, size_t{32}}) crypto_aes_test_custom_size_key(size);
    puts("Crypto AES Encryption done\r");
}

void crypto_ecdsa_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    crypto_common_print_buffer_hex("message =\t\t", data::input_data, sizeof data::input_data);
    // The stored known signature is checked with SHA-256 before any signing happens, and it gets
    // its own verdict line.
    const bool known = ecdsa_verify(VexoHalCryptoEcdsaModeSha256, data::ecdsa::public_key,
                                    sizeof data::ecdsa::public_key, data::ecdsa::signature_test,
                                    sizeof data::ecdsa::signature_test);
    puts(known ? VEXO_TERM_GREEN " ECDSA signature_test success" VEXO_TERM_RESET "\r"
               : VEXO_TERM_RED " ECDSA signature_test failed" VEXO_TERM_RESET "\r");

    // One wrapped buffer serves both wrapped-key sets. It is zeroed between them and wiped at the
    // end.
    uint8_t wrapped[kAesKeyRoom] = {};
    puts(VEXO_TERM_YELLOW "ECDSA SECP256R1 key wrap off test" VEXO_TERM_RESET "\r");
    ecdsa_cases(data::ecdsa::private_key, sizeof data::ecdsa::private_key, VexoHalCryptoWrappingModeOff,
                data::ecdsa::public_key, sizeof data::ecdsa::public_key, EcdsaVerdict::Plain);
    puts(VEXO_TERM_YELLOW "ECDSA SECP256R1 key wrap on test" VEXO_TERM_RESET "\r");
    // The ECDSA private key is wrapped with the same call used for AES keys.
    ecdsa_wrap(data::ecdsa::private_key, sizeof data::ecdsa::private_key, wrapped);
    // The wrapped key is passed with the plain key's size. Counting the known signature and four
    // sets of three modes gives 13 verdicts.
    ecdsa_cases(wrapped, sizeof data::ecdsa::private_key, VexoHalCryptoWrappingModeOn, data::ecdsa::public_key,
                sizeof data::ecdsa::public_key, EcdsaVerdict::Spaced);

    puts(VEXO_TERM_YELLOW "ECDSA SECP224R1 key wrap off test" VEXO_TERM_RESET "\r");
    ecdsa_cases(data::ecdsa::private_key_224, sizeof data::ecdsa::private_key_224, VexoHalCryptoWrappingModeOff,
                data::ecdsa::public_key_224, sizeof data::ecdsa::public_key_224, EcdsaVerdict::Spaced);
    puts(VEXO_TERM_YELLOW "ECDSA SECP224R1 key wrap on test" VEXO_TERM_RESET "\r");
    memset(wrapped, 0, sizeof wrapped);
    ecdsa_wrap(data::ecdsa::private_key_224, sizeof data::ecdsa::private_key_224, wrapped);
    ecdsa_cases(wrapped, sizeof data::ecdsa::private_key_224, VexoHalCryptoWrappingModeOn, data::ecdsa::public_key_224,
                sizeof data::ecdsa::public_key_224, EcdsaVerdict::Spaced);
    vexo_wipe(wrapped, sizeof wrapped);
    puts("Crypto ECDSA done\r");
}

void crypto_hmac_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const struct {
        VexoHalCryptoHmacShaMode mode;
        DigestCase digest;
    } cases[] = {
        {VexoHalCryptoHmacShaModeSha1, {"HMAC_SHA1", 20, data::hmac::digest_output_sha1}},
        {VexoHalCryptoHmacShaModeSha256, {"HMAC_SHA256", 32, data::hmac::digest_output_sha256}},
        {VexoHalCryptoHmacShaModeSha384, {"HMAC_SHA384", 48, data::hmac::digest_output_sha384}},
        {VexoHalCryptoHmacShaModeSha512, {"HMAC_SHA512", 64, data::hmac::digest_output_sha512}},
    };
    puts(VEXO_TERM_YELLOW "HMAC key wrap off test" VEXO_TERM_RESET "\r");
    for (const auto& c : cases) {
        hmac_digest(c.mode, data::hmac::key_hmac, sizeof data::hmac::key_hmac, VexoHalCryptoWrappingModeOff, c.digest);
    }
    puts(VEXO_TERM_YELLOW "HMAC key wrap on test" VEXO_TERM_RESET "\r");
    for (const auto& c : cases) {
        // Each case wraps the key again, because the wrap call takes the case's hash mode. The
        // size goes in as 256 and comes back as the wrapped size.
        uint8_t wrapped[kHmacWrapRoom] = {};
        size_t wrapped_size = sizeof wrapped;
        if (!vexo_hal_crypto_hmac_wrap_key(sizeof data::hmac::key_hmac, data::hmac::key_hmac, c.mode, wrapped,
                                           &wrapped_size)) {
            // If wrapping fails the size is 0. The wrapped line prints empty and the digest is
            // asked of a zero-length key.
            wrapped_size = 0;
        }
        crypto_common_print_buffer_hex("Key =\t\t", data::hmac::key_hmac, sizeof data::hmac::key_hmac);
        printf("Wrapped key size = %d\r\n", static_cast<int>(wrapped_size));
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, wrapped_size);
        // The digest is computed on the wrapped bytes with wrapping on, and must equal the same
        // expected value as the plain-key digest. Four modes in two passes give 8 verdicts.
        hmac_digest(c.mode, wrapped, wrapped_size, VexoHalCryptoWrappingModeOn, c.digest);
        vexo_wipe(wrapped, sizeof wrapped);
    }
    puts("Crypto HMAC done\r");
}

void crypto_sha_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const struct {
        VexoHalCryptoShaMode mode;
        DigestCase digest;
    } cases[] = {
        {VexoHalCryptoShaModeSha1, {"SHA1", 20, data::sha::digest_out_sha1}},
        {VexoHalCryptoShaModeSha256, {"SHA256", 32, data::sha::digest_out_sha256}},
        {VexoHalCryptoShaModeSha384, {"SHA384", 48, data::sha::digest_out_sha384}},
        {VexoHalCryptoShaModeSha512, {"SHA512", 64, data::sha::digest_out_sha512}},
        {VexoHalCryptoShaModeSha244, {"SHA224", 28, data::sha::digest_out_sha244}},
    };
    for (const auto& c : cases) {
        uint8_t digest[kDigestRoom] = {};
        // The hash covers kShaMessageSize bytes, not the whole array.
        if (!vexo_hal_crypto_sha(c.mode, data::sha::message, kShaMessageSize, digest, c.digest.length)) {
            memset(digest, 0, sizeof digest);
        }
        // The printed message is the whole stored array, one byte more than was hashed.
        crypto_common_print_buffer_hex("Message =\t\t", data::sha::message, sizeof data::sha::message);
        crypto_common_print_buffer_hex("Digest =\t\t", digest, c.digest.length);
        crypto_common_print_buffer_hex("Expected =\t", c.digest.expected, c.digest.length);
        print_verdict(c.digest.tag, memcmp(digest, c.digest.expected, c.digest.length) == 0);
    }
    puts("Crypto SHA done\r");
}

}  // extern "C"
