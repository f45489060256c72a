// The crypto engine layer against mbedTLS computed directly: AES in its three modes, ECDSA
// on both curves, HMAC, SHA, key wrapping with plain and wrapped keys; the engine's
// failures as log lines; the contract stops.
#include "vexo_hal/vexo_hal_crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/log.h"
#include "nwp/crypto_engine.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_i.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"

namespace {

using cryptotest::boot_network_processor;
using cryptotest::Bytes;
using cryptotest::counting;
using cryptotest::hex;
using cryptotest::log_has;
using cryptotest::run_booted;
using sim::nwp::CryptoOperation;

// Shorthand for the simulated network processor's crypto engine, which the tests use to set the
// chip key, make the next call of one operation fail and count the calls that reach it.
sim::nwp::CryptoEngine& engine() { return sim::nwp::crypto_engine(); }

// A repeatable random source for mbedTLS: the static byte carries over between calls and wraps
// past 0xFF, so a first call for 3 bytes gives 5A 5B 5C and the next call starts at 5D. It always
// returns 0, which mbedTLS takes as success.
int test_random(void*, unsigned char* output, size_t length) {
    static uint8_t next = 0x5A;
    for (size_t i = 0; i < length; ++i) output[i] = next++;
    return 0;
}

// ---- mbedTLS, directly

Bytes reference_aes(VexoHalCryptoAesMode mode, const Bytes& key, const Bytes& iv, const Bytes& input, bool encrypt) {
    // Computes the expected result with mbedTLS alone, so each engine output is checked against an
    // independent implementation rather than against itself.
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // Key length in bits from its byte length: 16, 24 and 32 bytes give 128, 192 and 256.
    const unsigned bits = static_cast<unsigned>(key.size() * 8);
    // CTR only ever encrypts counter blocks, so it needs the encryption key schedule in both
    // directions; only ECB and CBC decryption load the decryption schedule.
    const bool enc_key = encrypt || mode == VexoHalCryptoAesModeCTR;
    EXPECT_EQ(enc_key ? mbedtls_aes_setkey_enc(&aes, key.data(), bits) : mbedtls_aes_setkey_dec(&aes, key.data(), bits),
              0);
    Bytes output(input.size());
    const int direction = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // mbedTLS advances the IV it is given in CBC and CTR, so it works on a copy and the caller's
    // IV stays as passed.
    Bytes chain = iv;
    if (mode == VexoHalCryptoAesModeECB) {
        // ECB goes one 16-byte block at a time, so the input length must be a multiple of 16, as
        // every caller's is.
        for (size_t at = 0; at < input.size(); at += 16) mbedtls_aes_crypt_ecb(&aes, direction, &input[at], &output[at]);
    } else if (mode == VexoHalCryptoAesModeCBC) {
        mbedtls_aes_crypt_cbc(&aes, direction, input.size(), chain.data(), input.data(), output.data());
    } else {
        // Fresh CTR state per call: offset 0 and an unused stream block make the keystream start
        // at the first counter block, as the engine's single call does.
        size_t offset = 0;
        uint8_t stream[16];
        mbedtls_aes_crypt_ctr(&aes, input.size(), &offset, chain.data(), stream, input.data(), output.data());
    }
    mbedtls_aes_free(&aes);
    return output;
}

// The digest buffer is sized from the hash itself, e.g. 48 bytes for SHA-384, so callers need not
// know the sizes.
Bytes reference_digest(mbedtls_md_type_t type, const Bytes& message) {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(type);
    Bytes digest(mbedtls_md_get_size(md));
    EXPECT_EQ(mbedtls_md(md, message.data(), message.size(), digest.data()), 0);
    return digest;
}

// Same as reference_digest but keyed; mbedTLS handles keys longer than the hash block by hashing
// them first.
Bytes reference_hmac(mbedtls_md_type_t type, const Bytes& key, const Bytes& message) {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(type);
    Bytes digest(mbedtls_md_get_size(md));
    EXPECT_EQ(mbedtls_md_hmac(md, key.data(), key.size(), message.data(), message.size(), digest.data()), 0);
    return digest;
}

// Takes the 16-byte IV from the HAL, so the reference wrap uses exactly the IV the engine uses.
Bytes wrap_iv() {
    Bytes iv(16);
    vexo_hal_crypto_wrap_iv(iv.data());
    return iv;
}

// AES-256-CBC under the chip's key with the wrap IV, as the engine wraps.
Bytes reference_wrap(const sim::nwp::ChipKey& chip_key, Bytes padded) {
    // The padded input is taken by value and must already be a multiple of 16 bytes long; callers
    // fill it with zeros or with the HMAC padding first.
    Bytes chain = wrap_iv();
    Bytes output(padded.size());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, chip_key.data(), 256);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, padded.size(), chain.data(), padded.data(), output.data());
    mbedtls_aes_free(&aes);
    return output;
}

// A curve for the mbedTLS side: its group, the private scalar size and the uncompressed public
// point size, which is 1 + 2 × coordinate size (65 = 1 + 2 × 32, 57 = 1 + 2 × 28).
struct Curve {
    mbedtls_ecp_group_id group;
    size_t private_size;
    size_t public_size;
};
const Curve kP256{MBEDTLS_ECP_DP_SECP256R1, 32, 65};
const Curve kP224{MBEDTLS_ECP_DP_SECP224R1, 28, 57};

// Derives the public point Q = d·G from the private scalar and writes it uncompressed. The random
// source only feeds mbedTLS's blinding during the multiplication.
Bytes public_key_of(const Curve& curve, const Bytes& private_key) {
    mbedtls_ecp_keypair pair;
    mbedtls_ecp_keypair_init(&pair);
    EXPECT_EQ(mbedtls_ecp_group_load(&pair.grp, curve.group), 0);
    EXPECT_EQ(mbedtls_mpi_read_binary(&pair.d, private_key.data(), private_key.size()), 0);
    EXPECT_EQ(mbedtls_ecp_mul(&pair.grp, &pair.Q, &pair.d, &pair.grp.G, test_random, nullptr), 0);
    Bytes out(curve.public_size);
    size_t length = 0;
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&pair.grp, &pair.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(),
                                             out.size()),
              0);
    mbedtls_ecp_keypair_free(&pair);
    return out;
}

// Hashes the message with the given hash and checks a DER-encoded signature against the public
// point. Any nonzero mbedTLS result counts as invalid, so a malformed signature and a wrong one
// both give false.
bool reference_verify(const Curve& curve, const Bytes& public_key, mbedtls_md_type_t md, const Bytes& message,
                      const Bytes& signature) {
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    EXPECT_EQ(mbedtls_ecp_group_load(&ecdsa.grp, curve.group), 0);
    EXPECT_EQ(mbedtls_ecp_point_read_binary(&ecdsa.grp, &ecdsa.Q, public_key.data(), public_key.size()), 0);
    const Bytes digest = reference_digest(md, message);
    const bool valid =
        mbedtls_ecdsa_read_signature(&ecdsa, digest.data(), digest.size(), signature.data(), signature.size()) == 0;
    mbedtls_ecdsa_free(&ecdsa);
    return valid;
}

// Signs the message's digest and returns the DER signature trimmed from MBEDTLS_ECDSA_MAX_LEN to
// its real length. The nonce randomness comes from test_random.
Bytes reference_sign(const Curve& curve, const Bytes& private_key, mbedtls_md_type_t md, const Bytes& message) {
    mbedtls_ecdsa_context ecdsa;
    mbedtls_ecdsa_init(&ecdsa);
    EXPECT_EQ(mbedtls_ecp_group_load(&ecdsa.grp, curve.group), 0);
    EXPECT_EQ(mbedtls_mpi_read_binary(&ecdsa.d, private_key.data(), private_key.size()), 0);
    const Bytes digest = reference_digest(md, message);
    Bytes signature(MBEDTLS_ECDSA_MAX_LEN);
    size_t length = 0;
    EXPECT_EQ(mbedtls_ecdsa_write_signature(&ecdsa, md, digest.data(), digest.size(), signature.data(), &length,
                                            test_random, nullptr),
              0);
    signature.resize(length);
    mbedtls_ecdsa_free(&ecdsa);
    return signature;
}

// ---- AES

const VexoHalCryptoAesMode kAesModes[] = {VexoHalCryptoAesModeCBC, VexoHalCryptoAesModeECB, VexoHalCryptoAesModeCTR};
// AES-128, AES-192 and AES-256, given in bytes as the HAL takes them.
const size_t kAesKeySizes[] = {16, 24, 32};

// For each length, mode and key size, one handle encrypts and then decrypts. The ciphertext must
// equal mbedTLS's, and the round trip must give back the plaintext.
TEST(CryptoAes, EveryModeAndKeySizeMatchesMbedtlsBothWays) {
    EXPECT_SIM_OK(run_booted([] {
        const Bytes iv = counting(16, 0xA0);
        // The longest message: 1392 bytes, the last multiple of 16 within 1400.
        for (size_t length : {size_t{16}, size_t{48}, size_t{1392}}) {
            const Bytes plain = counting(length, 7);
            for (VexoHalCryptoAesMode mode : kAesModes) {
                for (size_t key_size : kAesKeySizes) {
                    SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(key_size) + "/" + std::to_string(length));
                    Bytes key = counting(key_size, 0x30);
                    // The same copy serves encrypt and decrypt, so the round trip only comes back
                    // to plain if the encrypt call leaves the IV as it found it.
                    Bytes iv_copy = iv;
                    // ECB takes no IV; the contract tests show a null IV is accepted for ECB but
                    // stops the system for CBC.
                    uint8_t* iv_arg = mode == VexoHalCryptoAesModeECB ? nullptr : iv_copy.data();
                    VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(mode, key.data(), key.size(),
                                                                     VexoHalCryptoWrappingModeOff);
                    // The input goes through a non-const pointer, so a copy keeps plain intact for
                    // the final comparison.
                    Bytes input = plain;
                    Bytes cipher(length);
                    ASSERT_TRUE(vexo_hal_crypto_aes_encrypt(aes, iv_arg, input.data(), length, cipher.data()));
                    // The reference gets the untouched iv, not iv_copy, so an engine that changed
                    // the IV before using it would not match.
                    EXPECT_EQ(cipher, reference_aes(mode, key, iv, plain, true));
                    Bytes back(length);
                    ASSERT_TRUE(vexo_hal_crypto_aes_decrypt(aes, iv_arg, cipher.data(), length, back.data()));
                    EXPECT_EQ(back, plain);
                    vexo_hal_crypto_aes_deinit(aes);
                }
            }
        }
    }));
}

// Wraps each AES key size and then builds a handle from the wrapped bytes. The handle must hold
// the wrapped form, and still encrypt exactly as the plain key does under mbedTLS.
TEST(CryptoAes, AWrappedKeyEncryptsAsItsPlainKeyAndTakesItsWrappedLength) {
    EXPECT_SIM_OK(run_booted([] {
        const Bytes iv = counting(16, 0xA0);
        const Bytes plain = counting(64, 1);
        for (size_t key_size : kAesKeySizes) {
            SCOPED_TRACE(key_size);
            Bytes key = counting(key_size, 0x30);
            // Room for the wrapped length, and a marker behind it that must not be read as key.
            Bytes wrapped(48, 0xEE);
            ASSERT_TRUE(vexo_hal_crypto_wrap_key(static_cast<uint32_t>(key_size), key.data(), wrapped.data()));
            // Wrapping rounds the key up to whole 16-byte blocks: 16 stays 16, while 24 and 32
            // take 32.
            const size_t wrapped_size = key_size == 16 ? 16 : 32;
            // The 0xEE marker beyond the wrapped length must survive, so wrapping writes no more
            // than the rounded length.
            EXPECT_EQ(Bytes(wrapped.begin() + wrapped_size, wrapped.end()), Bytes(48 - wrapped_size, 0xEE));
            EXPECT_NE(Bytes(wrapped.begin(), wrapped.begin() + key_size), key);
            // The handle is given the plain key's size, not the wrapped length, together with
            // WrappingModeOn.
            VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeCBC, wrapped.data(), key_size,
                                                             VexoHalCryptoWrappingModeOn);
            // The handle's key buffer must hold the wrapped length copied and then zeros up to 32
            // bytes. For a 16-byte key that is 16 wrapped bytes and 16 zeros, so the 0xEE marker
            // is never taken as key.
            EXPECT_EQ(Bytes(aes->config.key_config.b0.key_buffer, aes->config.key_config.b0.key_buffer + 32),
                      [&] {
                          Bytes expected(wrapped.begin(), wrapped.begin() + wrapped_size);
                          expected.resize(32, 0);
                          return expected;
                      }());
            EXPECT_EQ(aes->config.key_config.b0.key_type, SL_SI91X_WRAPPED_KEY);
            Bytes iv_copy = iv;
            Bytes input = plain;
            Bytes cipher(plain.size());
            ASSERT_TRUE(vexo_hal_crypto_aes_encrypt(aes, iv_copy.data(), input.data(), 64, cipher.data()));
            // The reference uses the plain key: the engine unwraps the key itself, so a correct
            // wrap gives the same ciphertext as the unwrapped key.
            EXPECT_EQ(cipher, reference_aes(VexoHalCryptoAesModeCBC, key, iv, plain, true));
            vexo_hal_crypto_aes_deinit(aes);
        }
    }));
}

// ---- Key wrapping

TEST(CryptoWrap, PlainWrappingIsAes256CbcUnderTheChipKeyWithZeroFill) {
    // Wrapping must be AES-256-CBC under the chip key with the wrap IV, over the key filled with
    // zeros to whole blocks.
    EXPECT_SIM_OK(run_booted([] {
        sim::nwp::ChipKey chip_key;
        // A chip key whose bytes all differ; the engine and the reference must both use it.
        for (size_t i = 0; i < chip_key.size(); ++i) chip_key[i] = static_cast<uint8_t>(0x80 + i);
        engine().set_chip_key(chip_key);
        // 16 and 32 need no fill, 28 and 33 do, and 1400 is the longest key accepted; the contract
        // test stops at 1401.
        for (uint32_t size : {16u, 28u, 32u, 33u, 1400u}) {
            SCOPED_TRACE(size);
            Bytes key = counting(size, 3);
            // Rounds up to whole blocks: 28 → 32, 33 → 48, 1400 → 1408.
            const uint32_t padded = (size + 15) / 16 * 16;
            Bytes wrapped(padded);
            ASSERT_TRUE(vexo_hal_crypto_wrap_key(size, key.data(), wrapped.data()));
            Bytes filled = key;
            filled.resize(padded, 0);
            EXPECT_EQ(wrapped, reference_wrap(chip_key, filled));
        }
    }));
}

// HMAC key wrapping pads before encrypting, and the pad byte is the count of pad bytes. A 20-byte
// key takes 12 bytes of 0x0C to reach 32, a 1-byte key takes 15 of 0x0F, and a 64-byte key,
// already whole blocks, takes a full block of 16 × 0x10, reaching 80.
TEST(CryptoWrap, HmacWrappingCarriesTheKeyLengthInItsPaddingAndReportsItsLength) {
    EXPECT_SIM_OK(run_booted([] {
        sim::nwp::ChipKey chip_key{};
        engine().set_chip_key(chip_key);
        struct Case {
            uint32_t size;
            size_t wrapped;
        };
        for (const Case& c : {Case{64, 80}, Case{20, 32}, Case{1, 16}}) {
            SCOPED_TRACE(c.size);
            Bytes key = counting(c.size, 9);
            // Plenty of room, zero-filled, so the bytes past the reported length can be checked as
            // untouched.
            Bytes wrapped(256, 0);
            // In and out: the room on entry, the wrapped length on return.
            size_t wrapped_size = wrapped.size();
            ASSERT_TRUE(vexo_hal_crypto_hmac_wrap_key(c.size, key.data(), VexoHalCryptoHmacShaModeSha256,
                                                      wrapped.data(), &wrapped_size));
            EXPECT_EQ(wrapped_size, c.wrapped);
            Bytes padded = key;
            padded.resize(c.wrapped, static_cast<uint8_t>(c.wrapped - c.size));
            EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + c.wrapped), reference_wrap(chip_key, padded));
            // Nothing may be written past the wrapped length.
            EXPECT_EQ(Bytes(wrapped.begin() + c.wrapped, wrapped.end()), Bytes(256 - c.wrapped, 0));
        }
    }));
}

// A 64-byte key needs 80 bytes wrapped, one block more than the 79 offered. The call must fail
// before writing, leave the size as given and log both numbers.
TEST(CryptoWrap, AnHmacWrappingLongerThanTheCallersRoomFailsAndWritesNothing) {
    EXPECT_SIM_OK(run_booted([] {
        Bytes key = counting(64, 9);
        Bytes wrapped(79, 0xEE);
        size_t wrapped_size = wrapped.size();
        EXPECT_FALSE(vexo_hal_crypto_hmac_wrap_key(64, key.data(), VexoHalCryptoHmacShaModeSha1, wrapped.data(),
                                                   &wrapped_size));
        // The 0xEE fill must be intact, so the room is checked before any byte is written.
        EXPECT_EQ(wrapped, Bytes(79, 0xEE));
        EXPECT_EQ(wrapped_size, 79u);
        EXPECT_TRUE(log_has("[E][Crypto] \x1b[0mWrapped key of 80 bytes exceeds 79 bytes\r\n")) << simtest::collected_log();
    }));
}

// ---- ECDSA

struct EcdsaMode {
    VexoHalCryptoEcdsaMode mode;
    mbedtls_md_type_t md;
};
// Pairs each HAL signing mode with the mbedTLS hash that the reference must use on the message.
const EcdsaMode kEcdsaModes[] = {{VexoHalCryptoEcdsaModeSha256, MBEDTLS_MD_SHA256},
                                 {VexoHalCryptoEcdsaModeSha384, MBEDTLS_MD_SHA384},
                                 {VexoHalCryptoEcdsaModeSha512, MBEDTLS_MD_SHA512}};

// Signs with the engine for each curve, key form and hash, then checks with mbedTLS that the
// signature verifies for the message and fails for a different one.
TEST(CryptoEcdsa, SignaturesOfPlainAndWrappedKeysVerifyWithMbedtlsOnBothCurves) {
    EXPECT_SIM_OK(run_booted([] {
        const Bytes message = counting(32, 0x41);
        for (const Curve* curve : {&kP256, &kP224}) {
            Bytes private_key = counting(curve->private_size, 1);
            const Bytes public_key = public_key_of(*curve, private_key);
            // 32 bytes holds either wrapped private key: the 28-byte P-224 key rounds up to 32,
            // and the 32-byte P-256 key stays 32.
            Bytes wrapped(32);
            ASSERT_TRUE(vexo_hal_crypto_wrap_key(static_cast<uint32_t>(private_key.size()), private_key.data(),
                                                 wrapped.data()));
            for (bool wrap : {false, true}) {
                for (const EcdsaMode& m : kEcdsaModes) {
                    SCOPED_TRACE(std::to_string(curve->private_size) + (wrap ? " wrapped " : " plain ") +
                                 std::to_string(m.mode));
                    // The private size passed is always the plain key's, even when the wrapped
                    // buffer is given.
                    VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_sign_init(
                        m.mode, wrap ? wrapped.data() : private_key.data(),
                        static_cast<uint32_t>(curve->private_size),
                        wrap ? VexoHalCryptoWrappingModeOn : VexoHalCryptoWrappingModeOff);
                    // The curve follows the size given; a wrapped key is always 32 bytes long.
                    EXPECT_EQ(ecdsa->config.curve_id,
                              curve == &kP256 ? SL_SI91X_ECC_SECP256R1 : SL_SI91X_ECC_SECP224R1);
                    EXPECT_EQ(ecdsa->config.private_key_length, wrap ? 32u : curve->private_size);
                    // 72 bytes holds the longest DER signature on P-256: 2 header bytes plus two
                    // integers of up to 33 bytes, each with 2 bytes of its own. The length goes in
                    // as the room and comes back as the signature's length.
                    Bytes signature(72, 0);
                    size_t length = signature.size();
                    ASSERT_TRUE(vexo_hal_crypto_ecdsa_sign(ecdsa, message.data(), 32, signature.data(), &length));
                    vexo_hal_crypto_ecdsa_deinit(ecdsa);
                    // Trims to the DER length, since mbedTLS parses the whole buffer as one
                    // signature.
                    signature.resize(length);
                    EXPECT_TRUE(reference_verify(*curve, public_key, m.md, message, signature));
                    // A different message must fail, so the first check cannot pass for any
                    // signature at all.
                    EXPECT_FALSE(reference_verify(*curve, public_key, m.md, counting(32, 0x42), signature));
                }
            }
        }
    }));
}

// The reverse of the signing test: mbedTLS signs, and the engine must accept the signature and
// refuse it for a one-bit change of the message.
TEST(CryptoEcdsa, VerifiesMbedtlsSignaturesAndRefusesAChangedMessage) {
    EXPECT_SIM_OK(run_booted([] {
        Bytes message = counting(32, 0x41);
        for (const Curve* curve : {&kP256, &kP224}) {
            const Bytes private_key = counting(curve->private_size, 1);
            Bytes public_key = public_key_of(*curve, private_key);
            for (const EcdsaMode& m : kEcdsaModes) {
                SCOPED_TRACE(std::to_string(curve->public_size) + " " + std::to_string(m.mode));
                // A DER signature, often shorter than 72 bytes, especially on P-224.
                Bytes signature = reference_sign(*curve, private_key, m.md, message);
                // Padded with zeros, as callers keep signatures in fixed buffers.
                signature.resize(72 + 8, 0);
                VexoHalCryptoEcdsa* ecdsa =
                    vexo_hal_crypto_ecdsa_verify_init(m.mode, public_key.data(), static_cast<uint32_t>(curve->public_size));
                // 72 is passed whatever the DER length, so the engine must accept the zeros after
                // the signature.
                EXPECT_TRUE(vexo_hal_crypto_ecdsa_verify(ecdsa, message.data(), 32, signature.data(), 72));
                EXPECT_FALSE(log_has("Failed to verify data"));
                Bytes changed = message;
                // Flips the lowest bit of byte 5.
                changed[5] ^= 1;
                EXPECT_FALSE(vexo_hal_crypto_ecdsa_verify(ecdsa, changed.data(), 32, signature.data(), 72));
                // A mismatch logs at debug level with no status, unlike an engine failure, which
                // logs an error with its code.
                EXPECT_TRUE(log_has("[D][Crypto] \x1b[0mFailed to verify data\r\n"));
                // Clears the log so the next mode's check for no failure line sees only its own
                // call.
                simtest::collected_log().clear();
                vexo_hal_crypto_ecdsa_deinit(ecdsa);
            }
        }
    }));
}

// The engine gets only the low byte of the caller's room. For 256 that is 0, so signing fails with
// status 0x21 and the length is left as given; for 336, 336 & 0xFF = 80, which is enough.
TEST(CryptoEcdsa, TheSignatureRoomIsTheLowByteOfTheBufferSize) {
    EXPECT_SIM_OK(run_booted([] {
        Bytes private_key = counting(32, 1);
        Bytes message = counting(32, 0x41);
        VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, private_key.data(),
                                                                    32, VexoHalCryptoWrappingModeOff);
        Bytes signature(512, 0);
        size_t length = 256;  // a room of 0 for the engine
        EXPECT_FALSE(vexo_hal_crypto_ecdsa_sign(ecdsa, message.data(), 32, signature.data(), &length));
        // On failure the length is not changed.
        EXPECT_EQ(length, 256u);
        EXPECT_TRUE(log_has("[E][Crypto] \x1b[0mFailed to sign data, Error Code : 0x00000021\r\n"));
        length = 256 + 80;
        EXPECT_TRUE(vexo_hal_crypto_ecdsa_sign(ecdsa, message.data(), 32, signature.data(), &length));
        // The length written back is the signature's, at most 72, not the room given.
        EXPECT_LE(length, 72u);
        vexo_hal_crypto_ecdsa_deinit(ecdsa);
    }));
}

// ---- HMAC and SHA

struct HmacMode {
    VexoHalCryptoHmacShaMode mode;
    mbedtls_md_type_t md;
};
// Pairs each HAL HMAC mode with the mbedTLS hash used for the expected digest.
const HmacMode kHmacModes[] = {{VexoHalCryptoHmacShaModeSha1, MBEDTLS_MD_SHA1},
                               {VexoHalCryptoHmacShaModeSha256, MBEDTLS_MD_SHA256},
                               {VexoHalCryptoHmacShaModeSha384, MBEDTLS_MD_SHA384},
                               {VexoHalCryptoHmacShaModeSha512, MBEDTLS_MD_SHA512}};

// For each key size and mode, the plain key and its HMAC wrapping must both give mbedTLS's HMAC.
TEST(CryptoHmac, PlainAndWrappedKeysGiveMbedtlsDigestsInEveryMode) {
    EXPECT_SIM_OK(run_booted([] {
        Bytes message = counting(54, 0x20);
        // 64 equals the SHA-1 and SHA-256 block size, and 131 is longer than the 64- and 128-byte
        // blocks of every mode here, so HMAC must hash that key first.
        for (size_t key_size : {size_t{20}, size_t{64}, size_t{131}}) {
            Bytes key = counting(key_size, 0x55);
            for (const HmacMode& m : kHmacModes) {
                SCOPED_TRACE(std::to_string(key_size) + " " + std::to_string(m.mode));
                const Bytes expected = reference_hmac(m.md, key, message);
                VexoHalCryptoHmac* hmac = vexo_hal_crypto_hmac_init(m.mode, key.data(), key.size(),
                                                                    VexoHalCryptoWrappingModeOff);
                // The room is exactly the digest size; the contract test shows a different room
                // stops the system.
                Bytes digest(expected.size());
                ASSERT_TRUE(vexo_hal_crypto_hmac_digest(hmac, message.data(), 54, digest.data(), digest.size()));
                EXPECT_EQ(digest, expected);
                vexo_hal_crypto_hmac_deinit(hmac);

                // 256 bytes holds the largest wrapping here, 131 bytes padded to 144.
                Bytes wrapped(256);
                size_t wrapped_size = wrapped.size();
                ASSERT_TRUE(vexo_hal_crypto_hmac_wrap_key(static_cast<uint32_t>(key.size()), key.data(), m.mode,
                                                          wrapped.data(), &wrapped_size));
                // Unlike AES, an HMAC handle takes the wrapped length as the key size, not the
                // plain key's.
                hmac = vexo_hal_crypto_hmac_init(m.mode, wrapped.data(), wrapped_size, VexoHalCryptoWrappingModeOn);
                Bytes wrapped_digest(expected.size());
                ASSERT_TRUE(
                    vexo_hal_crypto_hmac_digest(hmac, message.data(), 54, wrapped_digest.data(), wrapped_digest.size()));
                EXPECT_EQ(wrapped_digest, expected);
                vexo_hal_crypto_hmac_deinit(hmac);
            }
        }
    }));
}

// Hashes one 112-byte message in every SHA mode, with a room equal to each digest size, and
// compares each digest with mbedTLS's.
TEST(CryptoSha, EveryModeMatchesMbedtlsWithItsDigestSize) {
    EXPECT_SIM_OK(run_booted([] {
        struct Case {
            VexoHalCryptoShaMode mode;
            mbedtls_md_type_t md;
            size_t size;
        };
        // The HAL's Sha244 mode is checked against mbedTLS SHA-224 with a 28-byte digest.
        const Case cases[] = {{VexoHalCryptoShaModeSha1, MBEDTLS_MD_SHA1, 20},
                              {VexoHalCryptoShaModeSha256, MBEDTLS_MD_SHA256, 32},
                              {VexoHalCryptoShaModeSha384, MBEDTLS_MD_SHA384, 48},
                              {VexoHalCryptoShaModeSha512, MBEDTLS_MD_SHA512, 64},
                              {VexoHalCryptoShaModeSha244, MBEDTLS_MD_SHA224, 28}};
        const std::string text = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
        // The text is 112 bytes long, which is the length passed to each call below.
        Bytes message(text.begin(), text.end());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            Bytes digest(c.size);
            ASSERT_TRUE(vexo_hal_crypto_sha(c.mode, message.data(), 112, digest.data(), c.size));
            EXPECT_EQ(digest, reference_digest(c.md, message));
        }
        // The FIPS 180-2 two-block example's SHA-256.
        Bytes digest(32);
        // A fixed known answer as well, so a fault shared by the engine and mbedTLS would still
        // show.
        ASSERT_TRUE(vexo_hal_crypto_sha(VexoHalCryptoShaModeSha256, message.data(), 112, digest.data(), 32));
        EXPECT_EQ(hex(digest), "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1");
    }));
}

// ---- Engine failures

TEST(CryptoFailures, EachEngineFailureIsLoggedWithItsStatusAndReturnsFalse) {
    // One engine operation to fail, a call that reports success, and the exact log line that
    // failure must give.
    struct Case {
        CryptoOperation operation;
        std::function<bool()> call;
        const char* line;
    };
    // Static, so the lambdas can use them without captures.
    static Bytes key = counting(32, 1);
    static Bytes data = counting(32, 2);
    // Room for every output below; the longest is the 72-byte signature.
    static Bytes out(256);
    const Case cases[] = {
        {CryptoOperation::Aes,
         [] {
             VexoHalCryptoAes* aes =
                 vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, key.data(), 16, VexoHalCryptoWrappingModeOff);
             // Each call builds and frees its own handle, so running it twice in one boot leaves
             // nothing behind.
             const bool ok = vexo_hal_crypto_aes_encrypt(aes, nullptr, data.data(), 16, out.data());
             vexo_hal_crypto_aes_deinit(aes);
             return ok;
         },
         "[E][Crypto] \x1b[0mAES encryption failed, Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Aes,
         [] {
             VexoHalCryptoAes* aes =
                 vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, key.data(), 16, VexoHalCryptoWrappingModeOff);
             const bool ok = vexo_hal_crypto_aes_decrypt(aes, nullptr, data.data(), 16, out.data());
             vexo_hal_crypto_aes_deinit(aes);
             return ok;
         },
         "[E][Crypto] \x1b[0mAES decryption failed, Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Ecdsa,
         [] {
             VexoHalCryptoEcdsa* ecdsa = vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, key.data(), 32,
                                                                         VexoHalCryptoWrappingModeOff);
             size_t length = 72;
             const bool ok = vexo_hal_crypto_ecdsa_sign(ecdsa, data.data(), 32, out.data(), &length);
             vexo_hal_crypto_ecdsa_deinit(ecdsa);
             return ok;
         },
         "[E][Crypto] \x1b[0mFailed to sign data, Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Ecdsa,
         [] {
             // Static, so the public key and signature are computed on first use and reused by the
             // second run of this call.
             static Bytes public_key = public_key_of(kP256, key);
             static Bytes signature = reference_sign(kP256, key, MBEDTLS_MD_SHA256, data);
             VexoHalCryptoEcdsa* ecdsa =
                 vexo_hal_crypto_ecdsa_verify_init(VexoHalCryptoEcdsaModeSha256, public_key.data(), 65);
             // The signature length goes to the HAL as 16 bits; a P-256 DER signature is at most
             // 72 bytes.
             const bool ok = vexo_hal_crypto_ecdsa_verify(ecdsa, data.data(), 32, signature.data(),
                                                          static_cast<uint16_t>(signature.size()));
             vexo_hal_crypto_ecdsa_deinit(ecdsa);
             return ok;
         },
         "[E][Crypto] \x1b[0mFailed to verify data, Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Hmac,
         [] {
             VexoHalCryptoHmac* hmac = vexo_hal_crypto_hmac_init(VexoHalCryptoHmacShaModeSha1, key.data(), 32,
                                                                 VexoHalCryptoWrappingModeOff);
             // 20 bytes is the SHA-1 digest size, which the HAL requires the room to equal.
             const bool ok = vexo_hal_crypto_hmac_digest(hmac, data.data(), 32, out.data(), 20);
             vexo_hal_crypto_hmac_deinit(hmac);
             return ok;
         },
         "[E][Crypto] \x1b[0mFailed to compute HMAC, , Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Sha,
         [] { return vexo_hal_crypto_sha(VexoHalCryptoShaModeSha1, data.data(), 32, out.data(), 20); },
         "[E][Crypto] \x1b[0mFailed, Error Code : 0x0000ABCD\r\n"},
        {CryptoOperation::Wrap, [] { return vexo_hal_crypto_wrap_key(32, key.data(), out.data()); },
         "[E][Crypto] \x1b[0mFailed to wrap key: 0x0000ABCD\r\n"},
        {CryptoOperation::Wrap,
         [] {
             size_t size = out.size();
             // size is in and out, so it is set to the full room before each call.
             return vexo_hal_crypto_hmac_wrap_key(32, key.data(), VexoHalCryptoHmacShaModeSha1, out.data(), &size);
         },
         "[E][Crypto] \x1b[0mFailed to wrap key: 0x0000ABCD\r\n"},
    };
    // Each case runs in its own booted system, so an injected failure or its log cannot reach
    // another case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_SIM_OK(run_booted([&c] {
            // Makes the next call of this operation return 0xABCD as its status.
            engine().fail(c.operation, 0xABCD);
            // Status 0xABCD must turn into false and the case's log line.
            EXPECT_FALSE(c.call());
            EXPECT_TRUE(log_has(c.line)) << simtest::collected_log();
            // Clears the log so the check below sees only the second call's lines.
            simtest::collected_log().clear();
            EXPECT_TRUE(c.call());  // the failure was one call's
            // The second call must log no error at all.
            EXPECT_EQ(simtest::collected_log().find("[E]"), std::string::npos) << simtest::collected_log();
        }));
    }
}

// Without booting, the HAL must refuse with status 0x11 before the engine sees the call; after
// booting, the same call must work.
TEST(CryptoFailures, TheEngineAnswersOnlyWhileTheNetworkProcessorRuns) {
    EXPECT_SIM_OK(simtest::run([] {
        // Collects log lines so the refusal message can be checked.
        simtest::collect_log();
        Bytes data = counting(32, 2);
        Bytes digest(32);
        EXPECT_FALSE(vexo_hal_crypto_sha(VexoHalCryptoShaModeSha256, data.data(), 32, digest.data(), 32));
        EXPECT_TRUE(log_has("[E][Crypto] \x1b[0mFailed, Error Code : 0x00000011\r\n"));
        // Zero calls shows the refusal came from the HAL side, not from the engine.
        EXPECT_EQ(engine().calls(CryptoOperation::Sha), 0u);
        boot_network_processor();
        EXPECT_TRUE(vexo_hal_crypto_sha(VexoHalCryptoShaModeSha256, data.data(), 32, digest.data(), 32));
    }));
}

// ---- Contract stops

TEST(CryptoContract, WrongSizesModesAndArgumentsStopTheSystem) {
    // A name for the trace, a call that must stop the system, and the text the halt must carry.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // Room for every buffer below, the longest being 1408 bytes.
    static Bytes buffer(2048);
    const Case cases[] = {
        {"aes key 15", [] { vexo_hal_crypto_aes_init(VexoHalCryptoAesModeCBC, buffer.data(), 15, VexoHalCryptoWrappingModeOff); },
         "Invalid key size"},
        {"ecdsa private 31",
         [] { vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, buffer.data(), 31, VexoHalCryptoWrappingModeOff); },
         "Invalid key size"},
        {"ecdsa public 64", [] { vexo_hal_crypto_ecdsa_verify_init(VexoHalCryptoEcdsaModeSha256, buffer.data(), 64); },
         "Invalid key size"},
        {"sha mode 5",
         [] { (void)vexo_hal_crypto_sha(VexoHalCryptoShaModeMAX, buffer.data(), 16, buffer.data(), 32); },
         "Invalid SHA mode"},
        {"sha-224 into 32", [] { (void)vexo_hal_crypto_sha(VexoHalCryptoShaModeSha244, buffer.data(), 16, buffer.data() + 64, 32); },
         "vexo_check failed"},
        {"aes 1400 bytes, no multiple of 16",
         [] {
             // 1400 = 87 × 16 + 8, so it is not whole blocks and must stop, though it is within
             // the length cap.
             VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, buffer.data(), 16, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_aes_encrypt(aes, nullptr, buffer.data(), 1400, buffer.data());
         },
         "vexo_check failed"},
        {"aes 1401 bytes",
         [] {
             // Longer than the 1400-byte cap, and not whole blocks either.
             VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, buffer.data(), 16, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_aes_encrypt(aes, nullptr, buffer.data(), 1401, buffer.data());
         },
         "vexo_check failed"},
        {"aes 1408 bytes",
         [] {
             // Whole blocks, 88 × 16, but longer than 1400, so the cap alone must stop it.
             VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, buffer.data(), 16, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_aes_encrypt(aes, nullptr, buffer.data(), 1408, buffer.data());
         },
         "vexo_check failed"},
        {"aes 15 bytes",
         [] {
             // Less than one block.
             VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, buffer.data(), 16, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_aes_encrypt(aes, nullptr, buffer.data(), 15, buffer.data());
         },
         "vexo_check failed"},
        {"cbc without iv",
         [] {
             // CBC without an IV must stop, where ECB without one runs.
             VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeCBC, buffer.data(), 16, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_aes_decrypt(aes, nullptr, buffer.data(), 16, buffer.data());
         },
         "vexo_check failed"},
        {"hmac digest size",
         [] {
             // SHA-256 HMAC gives 32 bytes, so a 20-byte room must stop.
             VexoHalCryptoHmac* hmac = vexo_hal_crypto_hmac_init(VexoHalCryptoHmacShaModeSha256, buffer.data(), 32, VexoHalCryptoWrappingModeOff);
             (void)vexo_hal_crypto_hmac_digest(hmac, buffer.data(), 16, buffer.data(), 20);
         },
         "vexo_check failed"},
        {"wrap 1401", [] { (void)vexo_hal_crypto_wrap_key(1401, buffer.data(), buffer.data()); }, "vexo_check failed"},
        {"ecdsa deinit null", [] { vexo_hal_crypto_ecdsa_deinit(nullptr); }, "vexo_check failed"},
        {"hmac deinit null", [] { vexo_hal_crypto_hmac_deinit(nullptr); }, "vexo_check failed"},
    };
    // Each case boots first, so the halt comes from the argument check, not from the network
    // processor being down.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(simtest::run([&c] {
                              boot_network_processor();
                              c.call();
                          }),
                          c.message);
    }
}

// ECB with a null IV must work, and freeing a null AES handle must be accepted, while the ECDSA
// and HMAC deinits stop on null.
TEST(CryptoContract, EcbWithoutIvAndAesDeinitOfNullAreFine) {
    EXPECT_SIM_OK(run_booted([] {
        Bytes key = counting(16);
        Bytes data(16);
        VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, key.data(), 16, VexoHalCryptoWrappingModeOff);
        // Encrypts in place, with the same buffer as input and output.
        EXPECT_TRUE(vexo_hal_crypto_aes_encrypt(aes, nullptr, data.data(), 16, data.data()));
        vexo_hal_crypto_aes_deinit(aes);
        vexo_hal_crypto_aes_deinit(nullptr);
    }));
}

}  // namespace
