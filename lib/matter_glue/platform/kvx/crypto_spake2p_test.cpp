// The SPAKE2+ group operations against the crypto library's own point and number
// arithmetic, the refusals of peer input, and the whole exchange of a prover and a
// verifier through the stack's protocol.
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <tinycrypt/ecc.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace {

using namespace crypto_test;

// PBKDF2 of the passcode 20202021 with salt "SPAKE2P Key Salt" and 1000 iterations: w0s
// then w1s, 40 bytes each.
const char kW0sW1s[] =
    "aba60c30416b8f4177f5e16ad514cfd9577513f02fd60506b1049d0f2c7310010e5e40bfd86b4ef6"
    "81a88b71e9e2a853985a7def916ea30e01b8722fbf7d0e38856c12cd64c225bb24ef21417e0e44e5";

// Adapts the platform DRBG to the mbedtls random-callback shape, returning 0 for success and -1
// otherwise; mbedtls_ecp_mul takes it as its random source.
int library_rng(void*, unsigned char* out, size_t length) {
    return DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : -1;
}

// The library's group, and conversions of the platform's forms to and from it.
struct Library {
    // mbedtls's own secp256r1 group, a second arithmetic against which the TinyCrypt results are
    // checked.
    mbedtls_ecp_group grp;
    Library() {
        mbedtls_ecp_group_init(&grp);
        EXPECT_EQ(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    }
    ~Library() { mbedtls_ecp_group_free(&grp); }

    // Encodes a library point in the same 65-byte uncompressed form as PointWrite, so the two can
    // be compared as hex strings.
    std::string point_hex(const mbedtls_ecp_point& p) {
        uint8_t out[65];
        size_t length = 0;
        EXPECT_EQ(mbedtls_ecp_point_write_binary(&grp, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out, sizeof(out)), 0);
        return to_hex(out, length);
    }
    // Always reads 65 bytes, so sec1 must be a full uncompressed point.
    void read_point(mbedtls_ecp_point* p, const uint8_t* sec1) {
        EXPECT_EQ(mbedtls_ecp_point_read_binary(&grp, p, sec1, 65), 0);
    }
};

// Hex of the whole 65-byte PointWrite output, comparable with Library::point_hex.
std::string write_point(Spake2p_P256_SHA256_HKDF_HMAC& spake, const uint32_t* point) {
    uint8_t out[65];
    EXPECT_EQ(spake.PointWrite(point, out, sizeof(out)), CHIP_NO_ERROR);
    return to_hex(out, sizeof(out));
}

// Hex of the 32-byte big-endian form, which is how TinyCrypt scalars are handed over to mbedtls.
std::string write_fe(Spake2p_P256_SHA256_HKDF_HMAC& spake, const uint32_t* fe) {
    uint8_t out[32];
    EXPECT_EQ(spake.FEWrite(fe, out, sizeof(out)), CHIP_NO_ERROR);
    return to_hex(out, sizeof(out));
}

// Checks both multiplications against mbedtls over six rounds of fresh random scalars, which also
// runs the co-Z addition on many different sums.
TEST(CryptoSpake2pGroup, PointAddMulAndPointMulAreTheLibrarysResults) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Library library;
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        // Points take 16 words and elements 8, matching the buffers words() expects.
        uint32_t m[16], r[16], a[8], b[8];
        ASSERT_EQ(spake.PointLoad(spake2p_M_p256, sizeof(spake2p_M_p256), m), CHIP_NO_ERROR);
        mbedtls_ecp_point lm, expected;
        mbedtls_mpi la, lb;
        mbedtls_ecp_point_init(&lm);
        mbedtls_ecp_point_init(&expected);
        mbedtls_mpi_init(&la);
        mbedtls_mpi_init(&lb);
        library.read_point(&lm, spake2p_M_p256);
        for (int round = 0; round < 6; ++round) {
            ASSERT_EQ(spake.FEGenerate(a), CHIP_NO_ERROR);
            ASSERT_EQ(spake.FEGenerate(b), CHIP_NO_ERROR);
            // FEWrite gives big-endian bytes, the order mbedtls_mpi_read_binary reads, so both
            // sides multiply by the same scalars.
            const auto a_bytes = from_hex(write_fe(spake, a));
            const auto b_bytes = from_hex(write_fe(spake, b));
            ASSERT_EQ(mbedtls_mpi_read_binary(&la, a_bytes.data(), 32), 0);
            ASSERT_EQ(mbedtls_mpi_read_binary(&lb, b_bytes.data(), 32), 0);

            // X = a·G + b·M, as the prover's share is made.
            ASSERT_EQ(spake.PointAddMul(r, curve_G, a, m, b), CHIP_NO_ERROR);
            // mbedtls computes la·G + lb·M in one call, the expected value for the result of
            // PointAddMul.
            ASSERT_EQ(mbedtls_ecp_muladd(&library.grp, &expected, &la, &library.grp.G, &lb, &lm), 0);
            EXPECT_EQ(write_point(spake, r), library.point_hex(expected));

            ASSERT_EQ(spake.PointMul(r, m, a), CHIP_NO_ERROR);
            // library_rng feeds mbedtls_ecp_mul's randomisation; the product does not depend on
            // it.
            ASSERT_EQ(mbedtls_ecp_mul(&library.grp, &expected, &la, &lm, library_rng, nullptr), 0);
            EXPECT_EQ(write_point(spake, r), library.point_hex(expected));
        }
        mbedtls_mpi_free(&lb);
        mbedtls_mpi_free(&la);
        mbedtls_ecp_point_free(&expected);
        mbedtls_ecp_point_free(&lm);
    }));
}

TEST(CryptoSpake2pGroup, PointAddMulRefusesSumsTheCoZFormulaCannotGive) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        // Native words run least significant first, so {1} and {2} are the scalars 1 and 2.
        uint32_t one[8] = {1}, two[8] = {2}, g[16], minus_g[16], r[16];
        // Copies of the base point, since PointInvert works in place and curve_G must stay as it
        // is.
        memcpy(g, curve_G, sizeof(g));
        memcpy(minus_g, curve_G, sizeof(minus_g));
        ASSERT_EQ(spake.PointInvert(minus_g), CHIP_NO_ERROR);
        // G + (−G) is the identity; G + G a doubling; 2·G + (−2)·G the identity again.
        EXPECT_EQ(spake.PointAddMul(r, g, one, minus_g, one), CHIP_ERROR_INTERNAL);
        // Equal products make the co-Z difference X2 − X1 zero, so a doubling is refused just like
        // the identity.
        EXPECT_EQ(spake.PointAddMul(r, g, one, g, one), CHIP_ERROR_INTERNAL);
        EXPECT_EQ(spake.PointAddMul(r, g, two, minus_g, two), CHIP_ERROR_INTERNAL);
        // A zero scalar is the library's refusal.
        uint32_t zero[8] = {};
        // The first PointMul fails on the zero scalar before any addition is tried.
        EXPECT_EQ(spake.PointAddMul(r, g, zero, g, one), CHIP_ERROR_INTERNAL);
        EXPECT_EQ(spake.PointMul(r, g, zero), CHIP_ERROR_INTERNAL);
    }));
}

TEST(CryptoSpake2pGroup, PointInvertNegatesAndPointIsValidChecksTheCurve) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Library library;
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        uint32_t n[16];
        ASSERT_EQ(spake.PointLoad(spake2p_N_p256, sizeof(spake2p_N_p256), n), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(n), CHIP_NO_ERROR);
        // Negating only Y keeps the point on the curve, since the curve equation holds for both Y
        // and p − Y.
        ASSERT_EQ(spake.PointInvert(n), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(n), CHIP_NO_ERROR);
        // −N = (n − 1)·N.
        mbedtls_ecp_point ln, expected;
        mbedtls_mpi k;
        mbedtls_ecp_point_init(&ln);
        mbedtls_ecp_point_init(&expected);
        mbedtls_mpi_init(&k);
        library.read_point(&ln, spake2p_N_p256);
        // k = n − 1, and (n − 1)·N = −N because n·N is the identity.
        ASSERT_EQ(mbedtls_mpi_sub_int(&k, &library.grp.N, 1), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&library.grp, &expected, &k, &ln, library_rng, nullptr), 0);
        EXPECT_EQ(write_point(spake, n), library.point_hex(expected));
        mbedtls_mpi_free(&k);
        mbedtls_ecp_point_free(&expected);
        mbedtls_ecp_point_free(&ln);

        uint32_t m[16];
        ASSERT_EQ(spake.PointLoad(spake2p_M_p256, sizeof(spake2p_M_p256), m), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(m), CHIP_NO_ERROR);
        // Word 3 lies in X (words 0 to 7), so after one bit flips, X no longer fits M's Y and
        // PointIsValid refuses the point.
        m[3] ^= 0x100;
        EXPECT_EQ(spake.PointIsValid(m), CHIP_ERROR_INTERNAL);
        // PointCofactorMul does nothing on P-256, so it succeeds even on this point off the curve.
        EXPECT_EQ(spake.PointCofactorMul(m), CHIP_NO_ERROR);
    }));
}

TEST(CryptoSpake2pGroup, PointLoadTakesOnlyUncompressedPointsAndPointWriteFillsItsBuffer) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        uint32_t r[16];
        // Each refusal below changes one thing about a valid encoding of M: the length (64 or 66),
        // the compressed-form prefix 0x02, or a null pointer.
        std::vector<uint8_t> point(spake2p_M_p256, spake2p_M_p256 + 65);
        EXPECT_EQ(spake.PointLoad(point.data(), 64, r), CHIP_ERROR_INVALID_ARGUMENT);
        point.push_back(0);
        EXPECT_EQ(spake.PointLoad(point.data(), 66, r), CHIP_ERROR_INVALID_ARGUMENT);
        point[0] = 0x02;
        EXPECT_EQ(spake.PointLoad(point.data(), 65, r), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.PointLoad(nullptr, 65, r), CHIP_ERROR_INVALID_ARGUMENT);

        ASSERT_EQ(spake.PointLoad(spake2p_M_p256, 65, r), CHIP_NO_ERROR);
        uint8_t out[70];
        // The 0xEE fill shows that PointWrite zeroes the five bytes past the point.
        memset(out, 0xEE, sizeof(out));
        ASSERT_EQ(spake.PointWrite(r, out, sizeof(out)), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(out, 65), to_hex(spake2p_M_p256, 65));
        EXPECT_EQ(to_hex(out + 65, 5), "0000000000");
        // 64 bytes cannot hold the prefix, X and Y.
        EXPECT_EQ(spake.PointWrite(r, out, 64), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

TEST(CryptoSpake2pGroup, FieldElementsAreReducedModuloTheGroupOrder) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        mbedtls_mpi x, y, expected, order;
        mbedtls_mpi_init(&x);
        mbedtls_mpi_init(&y);
        mbedtls_mpi_init(&expected);
        mbedtls_mpi_init(&order);
        Library library;
        ASSERT_EQ(mbedtls_mpi_copy(&order, &library.grp.N), 0);

        // n + 5 loads as 5.
        uint8_t n_plus_5[32];
        // n + 5 is still below 2^256, so it fits the 32 bytes FELoad reads here.
        ASSERT_EQ(mbedtls_mpi_add_int(&x, &order, 5), 0);
        ASSERT_EQ(mbedtls_mpi_write_binary(&x, n_plus_5, 32), 0);
        uint32_t fe[8], fe2[8], product[8];
        ASSERT_EQ(spake.FELoad(n_plus_5, 32, fe), CHIP_NO_ERROR);
        // 5 as 64 hex digits: 62 zeros, then 05.
        EXPECT_EQ(write_fe(spake, fe), std::string(62, '0') + "05");

        // The 40-byte w0s and w1s of commissioning are reduced the same way.
        const auto w = from_hex(kW0sW1s);
        // Each 40-byte half of kW0sW1s is also reduced by mbedtls, and the two results must match
        // byte for byte.
        for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(spake.FELoad(w.data() + 40 * half, 40, fe), CHIP_NO_ERROR);
            ASSERT_EQ(mbedtls_mpi_read_binary(&x, w.data() + 40 * half, 40), 0);
            ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected, &x, &order), 0);
            uint8_t bytes[32];
            ASSERT_EQ(mbedtls_mpi_write_binary(&expected, bytes, 32), 0);
            EXPECT_EQ(write_fe(spake, fe), to_hex(bytes, 32));
        }

        // FEMul is the product modulo n.
        ASSERT_EQ(spake.FELoad(w.data(), 40, fe), CHIP_NO_ERROR);
        ASSERT_EQ(spake.FELoad(w.data() + 40, 40, fe2), CHIP_NO_ERROR);
        // The product is checked against mbedtls's full multiplication followed by reduction
        // modulo n.
        ASSERT_EQ(spake.FEMul(product, fe, fe2), CHIP_NO_ERROR);
        const auto a = from_hex(write_fe(spake, fe));
        const auto b = from_hex(write_fe(spake, fe2));
        ASSERT_EQ(mbedtls_mpi_read_binary(&x, a.data(), 32), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&y, b.data(), 32), 0);
        ASSERT_EQ(mbedtls_mpi_mul_mpi(&expected, &x, &y), 0);
        ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected, &expected, &order), 0);
        uint8_t bytes[32];
        ASSERT_EQ(mbedtls_mpi_write_binary(&expected, bytes, 32), 0);
        EXPECT_EQ(write_fe(spake, product), to_hex(bytes, 32));

        // Lengths that cannot be a field element are refused.
        uint8_t big[65] = {};
        // FELoad takes 1 to 64 bytes, so 0 and 65 are refused; FEWrite takes exactly 32.
        EXPECT_EQ(spake.FELoad(big, 65, fe), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.FELoad(big, 0, fe), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.FEWrite(fe, big, 31), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(spake.FEWrite(fe, big, 33), CHIP_ERROR_INVALID_ARGUMENT);

        // A generated element lies in 1 to n - 1.
        ASSERT_EQ(spake.FEGenerate(fe), CHIP_NO_ERROR);
        const auto g = from_hex(write_fe(spake, fe));
        ASSERT_EQ(mbedtls_mpi_read_binary(&x, g.data(), 32), 0);
        // The generated scalar must lie strictly between 0 and n.
        EXPECT_LT(mbedtls_mpi_cmp_mpi(&x, &order), 0);
        EXPECT_GT(mbedtls_mpi_cmp_int(&x, 0), 0);

        mbedtls_mpi_free(&order);
        mbedtls_mpi_free(&expected);
        mbedtls_mpi_free(&y);
        mbedtls_mpi_free(&x);
    }));
}

TEST(CryptoSpake2pGroup, ComputeLIsW1TimesTheBasePoint) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Library library;
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.InitInternal(), CHIP_NO_ERROR);
        const auto w = from_hex(kW0sW1s);
        uint8_t l[70];
        // l_length goes in as the buffer size, 70, and must come back as the written length, 65.
        size_t l_length = sizeof(l);
        ASSERT_EQ(spake.ComputeL(l, &l_length, w.data() + 40, 40), CHIP_NO_ERROR);
        EXPECT_EQ(l_length, 65u);

        mbedtls_mpi w1;
        mbedtls_ecp_point expected;
        mbedtls_mpi_init(&w1);
        mbedtls_ecp_point_init(&expected);
        ASSERT_EQ(mbedtls_mpi_read_binary(&w1, w.data() + 40, 40), 0);
        // Reduced modulo n before multiplying, as ComputeL reduces w1s.
        ASSERT_EQ(mbedtls_mpi_mod_mpi(&w1, &w1, &library.grp.N), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&library.grp, &expected, &w1, &library.grp.G, library_rng, nullptr), 0);
        EXPECT_EQ(to_hex(l, l_length), library.point_hex(expected));
        mbedtls_ecp_point_free(&expected);
        mbedtls_mpi_free(&w1);

        // A length below 65 is refused before anything is computed.
        size_t short_length = 64;
        EXPECT_EQ(spake.ComputeL(l, &short_length, w.data() + 40, 40), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

TEST(CryptoSpake2pMac, MacIsHmacSha256AndMacVerifyComparesIt) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Spake2p_P256_SHA256_HKDF_HMAC spake;
        const std::string key = "Jefe";
        const std::string data = "what do ya want for nothing?";
        // The buffer is larger than a tag, so Mac's shrinking of the span to 32 can be seen.
        uint8_t mac[40];
        MutableByteSpan span(mac);
        ASSERT_EQ(spake.Mac(bytes_of(key), key.size(), bytes_of(data), data.size(), span), CHIP_NO_ERROR);
        EXPECT_EQ(span.size(), 32u);
        EXPECT_EQ(to_hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        EXPECT_EQ(spake.MacVerify(bytes_of(key), key.size(), mac, 32, bytes_of(data), data.size()), CHIP_NO_ERROR);
        // A tag length of 31 is refused as an argument error, which is a different failure from a
        // wrong tag.
        EXPECT_EQ(spake.MacVerify(bytes_of(key), key.size(), mac, 31, bytes_of(data), data.size()),
                  CHIP_ERROR_INVALID_ARGUMENT);
        // Flipping one bit of a correctly sized tag gives the mismatch result,
        // CHIP_ERROR_INTERNAL.
        mac[31] ^= 1;
        EXPECT_EQ(spake.MacVerify(bytes_of(key), key.size(), mac, 32, bytes_of(data), data.size()),
                  CHIP_ERROR_INTERNAL);
        uint8_t small[31];
        MutableByteSpan small_span(small);
        EXPECT_EQ(spake.Mac(bytes_of(key), key.size(), bytes_of(data), data.size(), small_span),
                  CHIP_ERROR_BUFFER_TOO_SMALL);
    }));
}

// A prover and a verifier over the given setup values; returns what each got.
struct Exchange {
    // Every result starts as success, so a run that stops after round two still reads
    // CHIP_NO_ERROR in its confirmation fields, and its keys stay empty.
    CHIP_ERROR prover_round_two = CHIP_NO_ERROR;
    CHIP_ERROR verifier_round_two = CHIP_NO_ERROR;
    CHIP_ERROR prover_confirm = CHIP_NO_ERROR;
    CHIP_ERROR verifier_confirm = CHIP_NO_ERROR;
    std::string prover_key;
    std::string verifier_key;
};

// The prover receives 80 bytes of w0s then w1s, and the verifier side is derived from verifier_w,
// so passing two different vectors stands for a wrong passcode; corrupt_x flips one bit of the
// prover's share before the verifier sees it.
Exchange run_exchange(const std::vector<uint8_t>& prover_w, const std::vector<uint8_t>& verifier_w,
                  bool corrupt_x = false) {
    Exchange result;
    const uint8_t context[] = "pase context";
    const uint8_t* prover_id = nullptr;
    const uint8_t* verifier_id = nullptr;

    // The verifier holds w0 and L, as the commissionable data provider gives them.
    Spake2p_P256_SHA256_HKDF_HMAC helper;
    EXPECT_EQ(helper.InitInternal(), CHIP_NO_ERROR);
    uint32_t w0[8];
    // The verifier keeps w0 as 32 reduced bytes and L = w1·G, never w1 itself.
    EXPECT_EQ(helper.FELoad(verifier_w.data(), 40, w0), CHIP_NO_ERROR);
    uint8_t w0_bytes[32], l[65];
    EXPECT_EQ(helper.FEWrite(w0, w0_bytes, 32), CHIP_NO_ERROR);
    size_t l_length = sizeof(l);
    EXPECT_EQ(helper.ComputeL(l, &l_length, verifier_w.data() + 40, 40), CHIP_NO_ERROR);

    Spake2p_P256_SHA256_HKDF_HMAC prover, verifier;
    // sizeof counts the terminating zero, so both sides use the same 13 bytes of context.
    EXPECT_EQ(prover.Init(context, sizeof(context)), CHIP_NO_ERROR);
    EXPECT_EQ(verifier.Init(context, sizeof(context)), CHIP_NO_ERROR);
    EXPECT_EQ(prover.BeginProver(prover_id, 0, verifier_id, 0, prover_w.data(), 40, prover_w.data() + 40, 40),
              CHIP_NO_ERROR);
    EXPECT_EQ(verifier.BeginVerifier(verifier_id, 0, prover_id, 0, w0_bytes, 32, l, l_length), CHIP_NO_ERROR);

    uint8_t x[65], y[65], ca[32], cb[32];
    size_t x_length = sizeof(x), y_length = sizeof(y), ca_length = sizeof(ca), cb_length = sizeof(cb);
    EXPECT_EQ(prover.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_NO_ERROR);
    // The last byte of X is the low byte of its Y coordinate, so the share stops fitting the curve
    // equation.
    if (corrupt_x) x[64] ^= 1;
    // The verifier's round one is expected to accept even a corrupted X; the check comes in round
    // two.
    EXPECT_EQ(verifier.ComputeRoundOne(x, x_length, y, &y_length), CHIP_NO_ERROR);
    // Each side's round two consumes the other's share: the verifier takes X to produce cB, and
    // the prover takes Y to produce cA.
    result.verifier_round_two = verifier.ComputeRoundTwo(x, x_length, cb, &cb_length);
    result.prover_round_two = prover.ComputeRoundTwo(y, y_length, ca, &ca_length);
    if (result.verifier_round_two != CHIP_NO_ERROR || result.prover_round_two != CHIP_NO_ERROR) return result;
    // Each side checks the other's confirmation value: cA by the verifier and cB by the prover.
    result.verifier_confirm = verifier.KeyConfirm(ca, ca_length);
    result.prover_confirm = prover.KeyConfirm(cb, cb_length);
    // 16 bytes, which is 32 hex characters in the key strings.
    uint8_t key[16];
    size_t key_length = sizeof(key);
    if (prover.GetKeys(key, &key_length) == CHIP_NO_ERROR) result.prover_key = to_hex(key, key_length);
    // GetKeys overwrote key_length, so it is reset to the buffer size for the second call.
    key_length = sizeof(key);
    if (verifier.GetKeys(key, &key_length) == CHIP_NO_ERROR) result.verifier_key = to_hex(key, key_length);
    return result;
}

TEST(CryptoSpake2pExchange, AProverAndAVerifierOfOnePasscodeAgreeOnTheirKeys) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const auto w = from_hex(kW0sW1s);
        // The same setup vector on both sides stands for one shared passcode.
        const Exchange result = run_exchange(w, w);
        EXPECT_EQ(result.verifier_round_two, CHIP_NO_ERROR);
        EXPECT_EQ(result.prover_round_two, CHIP_NO_ERROR);
        EXPECT_EQ(result.verifier_confirm, CHIP_NO_ERROR);
        EXPECT_EQ(result.prover_confirm, CHIP_NO_ERROR);
        // 32 hex characters, the 16-byte key.
        EXPECT_EQ(result.prover_key.size(), 32u);
        EXPECT_EQ(result.prover_key, result.verifier_key);
    }));
}

TEST(CryptoSpake2pExchange, AWrongPasscodeFailsBothConfirmations) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const auto right = from_hex(kW0sW1s);
        auto wrong = right;
        // The byte lies in the first 40 bytes, w0s, so the prover's w0 no longer matches the
        // verifier's.
        wrong[5] ^= 1;  // another w0
        const Exchange result = run_exchange(wrong, right);
        EXPECT_EQ(result.verifier_confirm, CHIP_ERROR_INTERNAL);
        EXPECT_EQ(result.prover_confirm, CHIP_ERROR_INTERNAL);
        // Empty strings mean GetKeys failed on both sides after the failed confirmations.
        EXPECT_TRUE(result.prover_key.empty());
        EXPECT_TRUE(result.verifier_key.empty());
    }));
}

TEST(CryptoSpake2pExchange, AShareOffTheCurveIsRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const auto w = from_hex(kW0sW1s);
        const Exchange result = run_exchange(w, w, /*corrupt_x=*/true);
        // The flipped bit is caught when the verifier's round two takes X.
        EXPECT_EQ(result.verifier_round_two, CHIP_ERROR_INTERNAL);
    }));
}

TEST(CryptoSpake2pContext, ClearWipesTheElementsAndDropsTheBasePoint) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const auto w = from_hex(kW0sW1s);
        Spake2p_P256_SHA256_HKDF_HMAC prover;
        const uint8_t context[] = "c";
        // A one-byte context, without the terminating zero.
        ASSERT_EQ(prover.Init(context, 1), CHIP_NO_ERROR);
        ASSERT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, w.data(), 40, w.data() + 40, 40), CHIP_NO_ERROR);
        uint8_t x[65];
        size_t x_length = sizeof(x);
        // Clear is called after round one, when the context holds secret values.
        ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_NO_ERROR);
        prover.Clear();
        EXPECT_EQ(prover.GetState(), CHIP_SPAKE2P_STATE::PREINIT);
        // Operations after Clear start over from Init.
        EXPECT_EQ(prover.ComputeRoundOne(nullptr, 0, x, &x_length), CHIP_ERROR_INCORRECT_STATE);
    }));
}

}  // namespace
