// The crypto engine's ECDSA commands one after another, against the library's own
// operations on a fresh context each: the same signatures, the same answers, and the
// same random numbers after them (signing draws from the generator behind them), on both
// curves and whatever the commands before were; and with signatures remembered, each
// answer still that of its own curve, key and message.
#include "nwp/crypto_engine.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <vector>

#include "sl_status.h"
#include "test/sim_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::nwp::CryptoEngine;

// The seed both generators start from: the engine through seed() and each Reference from this
// constant's bytes, so their random numbers can only agree if the engine seeds its generator the
// same way.
constexpr uint64_t kSeed = 0x5EED'0917ull;

// Fills `size` bytes with seed + 53·i, modulo 256; pattern(3, 1) is 1, 54, 107. A different seed
// or size gives a different key or message, which the tests use to tell signings apart.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 53 * i);
    return bytes;
}

// The engine's generator, seeded as the engine seeds it, and the library's ECDSA on a
// context of its own for each command.
class Reference {
public:
    // An HMAC-DRBG over SHA-256, seeded with kSeed's eight bytes in the host's memory order, with
    // no other entropy. Everything it later answers follows from that seed and from the order of
    // the calls on it.
    Reference() {
        mbedtls_hmac_drbg_init(&drbg_);
        uint8_t material[sizeof kSeed];
        memcpy(material, &kSeed, sizeof kSeed);
        EXPECT_EQ(mbedtls_hmac_drbg_seed_buf(&drbg_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), material,
                                             sizeof material),
                  0);
    }
    ~Reference() { mbedtls_hmac_drbg_free(&drbg_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // The DER signature of SHA-256(message), or nothing for a key the curve refuses.
    Bytes sign(mbedtls_ecp_group_id group, const Bytes& key, const Bytes& message) {
        // SHA-256 of the whole message (the 0 selects SHA-256, not SHA-224), the digest both
        // curves sign here.
        uint8_t digest[32];
        EXPECT_EQ(mbedtls_sha256_ret(message.data(), message.size(), digest, 0), 0);
        mbedtls_ecdsa_context ecdsa;
        mbedtls_ecdsa_init(&ecdsa);
        Bytes signature(MBEDTLS_ECDSA_MAX_LEN);
        size_t length = 0;
        EXPECT_EQ(mbedtls_ecp_group_load(&ecdsa.grp, group), 0);
        // The key is read as a big-endian integer and must lie in the curve's range; a key of
        // zeros fails the check.
        if (mbedtls_mpi_read_binary(&ecdsa.d, key.data(), key.size()) != 0 ||
            mbedtls_ecp_check_privkey(&ecdsa.grp, &ecdsa.d) != 0) {
            // A refused key draws nothing from drbg_, so a test that also sees the engine refuse
            // it expects the engine's generator untouched.
            length = 0;
        } else {
            // The bytes this draws through `draw` advance the same generator that random() reads.
            // That is why the tests compare random numbers after each signing.
            EXPECT_EQ(mbedtls_ecdsa_write_signature(&ecdsa, MBEDTLS_MD_SHA256, digest, sizeof digest,
                                                    signature.data(), &length, draw, &drbg_),
                      0);
        }
        mbedtls_ecdsa_free(&ecdsa);
        // Trims the buffer to the DER length written, or to empty for a refused key.
        signature.resize(length);
        return signature;
    }

    // The next `size` bytes of the shared generator, compared with what trng_random answers at the
    // same point.
    Bytes random(size_t size) {
        Bytes bytes(size);
        EXPECT_EQ(mbedtls_hmac_drbg_random(&drbg_, bytes.data(), size), 0);
        return bytes;
    }

private:
    // Adapts the library's random callback to drbg_, passed as its opaque state.
    static int draw(void* drbg, unsigned char* out, size_t size) {
        return mbedtls_hmac_drbg_random(static_cast<mbedtls_hmac_drbg_context*>(drbg), out, size);
    }

    // Shared by sign() and random(); their order of calls decides every answer after them.
    mbedtls_hmac_drbg_context drbg_;
};

// Blinding only: a product does not depend on these bytes.
int blinding(void* state, unsigned char* out, size_t size) {
    // A counter owned by the caller, wrapping from 255 to 0. It keeps the reference's public-key
    // computation from drawing on drbg_.
    auto* counter = static_cast<uint8_t*>(state);
    for (size_t i = 0; i < size; ++i) out[i] = (*counter)++;
    return 0;
}

// A value-initialised command with SHA-256 and a transparent key, every other field zero. The
// caller adds the key, signature and lengths for signing or verifying.
sl_si91x_ecdsa_config_t command(uint8_t operation, uint8_t curve, const Bytes& message) {
    sl_si91x_ecdsa_config_t config{};
    config.ecdsa_operation = operation;
    config.curve_id = curve;
    config.sha_mode = SL_SI91X_ECDSA_SHA_256;
    config.msg = message.data();
    config.msg_length = static_cast<uint32_t>(message.size());
    config.key_config.b0.key_type = SL_SI91X_TRANSPARENT_KEY;
    return config;
}

// One engine command of the first test, run in order against the reference.
struct Step {
    const char* what;
    bool sign;  // else a check of the step's own signature under `public_key`
    uint8_t curve;
    Bytes key;
    Bytes message;
};

// The P-224 command between P-256 ones, and the refused zero key, check that neither the curve nor
// an earlier failure leaves state behind. A random draw follows each step.
TEST(CryptoEngineEcdsa, EachCommandSignsAndDrawsAsAFreshContextOfTheLibraryWould) {
    EXPECT_SIM_OK(simtest::run([] {
        CryptoEngine engine;
        engine.seed(kSeed);
        Reference reference;
        const Bytes p256_key = pattern(32, 0x21);
        const Bytes other_p256_key = pattern(32, 0x7A);
        const Bytes p224_key = pattern(28, 0x43);
        const Step steps[] = {
            {"P-256", true, SL_SI91X_ECC_SECP256R1, p256_key, pattern(100, 1)},
            {"P-224", true, SL_SI91X_ECC_SECP224R1, p224_key, pattern(7, 2)},
            {"P-256, another key", true, SL_SI91X_ECC_SECP256R1, other_p256_key, pattern(800, 3)},
            {"P-256, a key of zeros", true, SL_SI91X_ECC_SECP256R1, Bytes(32, 0), pattern(10, 4)},
            {"P-256 checked", false, SL_SI91X_ECC_SECP256R1, other_p256_key, pattern(800, 3)},
            {"P-256, the first again", true, SL_SI91X_ECC_SECP256R1, p256_key, pattern(100, 1)},
            {"P-224 again, another message", true, SL_SI91X_ECC_SECP224R1, p224_key, pattern(1, 5)},
            {"P-224 checked", false, SL_SI91X_ECC_SECP224R1, p224_key, pattern(1, 5)},
        };
        // A check verifies the last accepted signature. The P-256 check gets step three's (another
        // key, 800 bytes), since the zero key's step leaves this alone.
        Bytes last_signature;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Only the two curves appear here, so anything but P-256 maps to P-224.
            const mbedtls_ecp_group_id group =
                step.curve == SL_SI91X_ECC_SECP256R1 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP224R1;
            if (step.sign) {
                sl_si91x_ecdsa_config_t config = command(SL_SI91X_ECDSA_SIGN, step.curve, step.message);
                config.private_key = step.key.data();
                config.private_key_length = static_cast<uint32_t>(step.key.size());
                Bytes signature(MBEDTLS_ECDSA_MAX_LEN);
                // On entry the room in `signature`; on return the engine's signature length.
                config.signature_length = static_cast<uint8_t>(signature.size());
                const uint32_t status = engine.ecdsa(config, signature.data());
                // Each generator is separate, so signing with the engine first and the reference
                // second keeps both in step.
                const Bytes expected = reference.sign(group, step.key, step.message);
                if (expected.empty()) {
                    EXPECT_EQ(status, SL_STATUS_INVALID_PARAMETER);
                } else {
                    EXPECT_EQ(status, SL_STATUS_OK);
                    // Keeps only the bytes the engine reported, so a DER length that differs shows
                    // up as a mismatch.
                    signature.resize(config.signature_length);
                    EXPECT_EQ(signature, expected);
                    last_signature = signature;
                }
            } else {
                // The public key of the step's private key, from the library.
                mbedtls_ecp_group grp;
                mbedtls_ecp_point q;
                mbedtls_mpi d;
                mbedtls_ecp_group_init(&grp);
                mbedtls_ecp_point_init(&q);
                mbedtls_mpi_init(&d);
                // The public key comes from the library alone, so verification does not lean on
                // the engine's own key handling.
                ASSERT_EQ(mbedtls_ecp_group_load(&grp, group), 0);
                ASSERT_EQ(mbedtls_mpi_read_binary(&d, step.key.data(), step.key.size()), 0);
                uint8_t counter = 0;
                // Uses the counter callback, not drbg_, so the reference draws nothing in a check
                // step. The draw that follows then expects the engine's verification to draw
                // nothing either.
                ASSERT_EQ(mbedtls_ecp_mul(&grp, &q, &d, &grp.G, blinding, &counter), 0);
                // Room for an uncompressed P-256 point, 1 + 2·32 = 65 bytes. P-224 writes 1 + 2·28
                // = 57, and the resize trims to that.
                Bytes public_key(1 + 2 * 32);
                size_t public_length = 0;
                ASSERT_EQ(mbedtls_ecp_point_write_binary(&grp, &q, MBEDTLS_ECP_PF_UNCOMPRESSED, &public_length,
                                                         public_key.data(), public_key.size()),
                          0);
                public_key.resize(public_length);
                mbedtls_mpi_free(&d);
                mbedtls_ecp_point_free(&q);
                mbedtls_ecp_group_free(&grp);
                // The signature as made, then with its last DER byte flipped, which changes s. The
                // second must be answered 0 with status OK, not as a failure.
                for (const bool changed : {false, true}) {
                    Bytes signature = last_signature;
                    if (changed) signature[signature.size() - 1] ^= 1;
                    sl_si91x_ecdsa_config_t config = command(SL_SI91X_ECDSA_VERIFY, step.curve, step.message);
                    config.public_key = public_key.data();
                    config.public_key_length = static_cast<uint32_t>(public_key.size());
                    config.signature = signature.data();
                    config.signature_length = static_cast<uint8_t>(signature.size());
                    // 0xFF is neither answer, so the checks below fail if the engine writes no
                    // result byte.
                    uint8_t valid = 0xFF;
                    EXPECT_EQ(engine.ecdsa(config, &valid), SL_STATUS_OK);
                    EXPECT_EQ(valid, changed ? 0 : 1);
                }
            }
            // The generator has moved on as the library's did.
            Bytes random(24);
            // 24 bytes drawn after every step, including refused and verifying ones.
            EXPECT_EQ(engine.trng_random(random.data(), static_cast<uint16_t>(random.size())), SL_STATUS_OK);
            EXPECT_EQ(random, reference.random(random.size()));
        }
    }));
}

// With memory on, a repeated signing must not draw, and a signing that differs in curve, key or
// message must not be answered from memory.
TEST(CryptoEngineEcdsa, ARememberedSignatureIsThatOfItsOwnCurveKeyAndMessage) {
    EXPECT_SIM_OK(simtest::run([] {
        CryptoEngine engine;
        engine.seed(kSeed);
        engine.remember_signatures(true);
        Reference reference;
        const Bytes key = pattern(32, 0x21);
        // The first 28 bytes of the P-256 key, so a memory keyed without the curve, or on a key
        // prefix, would wrongly answer the P-224 signing.
        const Bytes p224_key(key.begin(), key.begin() + 28);
        struct Signing {
            const char* what;
            uint8_t curve;
            Bytes key;
            Bytes message;
            // True where the engine is expected to really sign and so advance its generator.
            bool draws;  // not answered from memory
        };
        const Signing signings[] = {
            {"first", SL_SI91X_ECC_SECP256R1, key, pattern(100, 1), true},
            {"the same again", SL_SI91X_ECC_SECP256R1, key, pattern(100, 1), false},
            {"another key", SL_SI91X_ECC_SECP256R1, pattern(32, 0x7A), pattern(100, 1), true},
            {"another message", SL_SI91X_ECC_SECP256R1, key, pattern(100, 2), true},
            {"a message one byte longer", SL_SI91X_ECC_SECP256R1, key, pattern(101, 1), true},
            {"the other curve, the key's first bytes", SL_SI91X_ECC_SECP224R1, p224_key, pattern(100, 1), true},
            {"the first once more", SL_SI91X_ECC_SECP256R1, key, pattern(100, 1), false},
            {"the other curve again", SL_SI91X_ECC_SECP224R1, p224_key, pattern(100, 1), false},
        };
        for (const Signing& signing : signings) {
            SCOPED_TRACE(signing.what);
            const mbedtls_ecp_group_id group =
                signing.curve == SL_SI91X_ECC_SECP256R1 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP224R1;
            sl_si91x_ecdsa_config_t config = command(SL_SI91X_ECDSA_SIGN, signing.curve, signing.message);
            config.private_key = signing.key.data();
            config.private_key_length = static_cast<uint32_t>(signing.key.size());
            Bytes signature(MBEDTLS_ECDSA_MAX_LEN);
            config.signature_length = static_cast<uint8_t>(signature.size());
            ASSERT_EQ(engine.ecdsa(config, signature.data()), SL_STATUS_OK);
            signature.resize(config.signature_length);
            // The reference signs each time; its generator is kept in step with the
            // engine's only where the engine signed too.
            Reference fresh;
            EXPECT_EQ(signature, fresh.sign(group, signing.key, signing.message));
            // Advances the shared reference only where the engine really signs, so the draw below
            // also proves whether the engine signed or answered from memory.
            if (signing.draws) (void)reference.sign(group, signing.key, signing.message);
            Bytes random(24);
            EXPECT_EQ(engine.trng_random(random.data(), static_cast<uint16_t>(random.size())), SL_STATUS_OK);
            EXPECT_EQ(random, reference.random(random.size()));
        }
    }));
}

}  // namespace
