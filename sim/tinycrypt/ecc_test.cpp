// The P-256 calls against published vectors (RFC 6979 signatures, RFC 5903 key
// agreement) and against the crypto library's own higher-level operations.
#include "tinycrypt/ecc.h"

#include <gtest/gtest.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "matter_testing/bytes.h"
#include "tinycrypt/ecc_dh.h"
#include "tinycrypt/ecc_dsa.h"

namespace {

using matter_testing::from_hex;
using matter_testing::to_hex;

// RFC 6979 A.2.5: the P-256 key, and the SHA-256 signatures of "sample" and "test".
const std::string kRfc6979Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Each public point is X then Y, 32 big-endian bytes apiece with no format byte, which is the
// 64-byte form uECC_verify and uECC_valid_public_key take; load_point adds the 0x04 prefix the
// library's reader needs.
const std::string kRfc6979Public =
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// RFC 5903 8.1: the initiator's and responder's keys and their shared X.
const std::string kRfc5903I = "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433";
const std::string kRfc5903GI =
    "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180"
    "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3";
const std::string kRfc5903R = "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53";
// The responder's public point, R times G.
const std::string kRfc5903GR =
    "D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"
    "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB";
const std::string kRfc5903Z = "D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE";

// The fixed seed makes every run draw the same bytes. test_rng and mbedtls_rng share this engine,
// so what one test draws depends on every draw made before it.
std::mt19937 rng_engine(1234);

// Keeps the low 8 bits of each 32-bit output and returns the count. The header treats a non-zero
// return as success, so a zero-size request would read as a failure.
int test_rng(uint8_t* dest, unsigned size) {
    for (unsigned i = 0; i < size; ++i) dest[i] = static_cast<uint8_t>(rng_engine());
    return static_cast<int>(size);
}

// Always returns 0, which the header's contract reads as failure, so any uECC call that draws must
// fail.
int failing_rng(uint8_t*, unsigned) { return 0; }

// A replayable source that notes the size of every draw: ours and the library's draw
// the same when both note the same sizes from the same seed.
std::mt19937 replay_engine;
// Sizes of the requests, in call order. Both replay adapters append here, and replayed clears it
// before each call.
std::vector<size_t> draws;

// Records the size before filling, so a request still counts even if its bytes go unused.
int replay_rng(uint8_t* dest, unsigned size) {
    draws.push_back(size);
    for (unsigned i = 0; i < size; ++i) dest[i] = static_cast<uint8_t>(replay_engine());
    return static_cast<int>(size);
}

// The library's f_rng convention is 0 for success, so the uECC-style count is turned into 0 or -1.
// Both libraries then feed the one engine and the one draws list.
int replay_mbedtls_rng(void*, unsigned char* out, size_t length) {
    return replay_rng(out, static_cast<unsigned>(length)) == static_cast<int>(length) ? 0 : -1;
}

// Draws from the test engine and records nothing. It serves library calls whose randomness the
// test never compares.
int mbedtls_rng(void*, unsigned char* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(rng_engine());
    return 0;
}

// Each test starts with test_rng installed and a P-256 group loaded into grp. TearDown clears the
// source, so a failing_rng or replay_rng set by one test never reaches the next.
class TinyCrypt : public ::testing::Test {
protected:
    void SetUp() override {
        uECC_set_rng(test_rng);
        mbedtls_ecp_group_init(&grp);
        ASSERT_EQ(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), 0);
    }
    void TearDown() override {
        mbedtls_ecp_group_free(&grp);
        uECC_set_rng(nullptr);
    }

    std::vector<uint8_t> sha256(const std::string& text) {
        std::vector<uint8_t> digest(32);
        // The final 0 selects SHA-256 rather than SHA-224. EXPECT is used because ASSERT cannot
        // return from a function that returns a value.
        EXPECT_EQ(mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data(), 0), 0);
        return digest;
    }

    // A point in native words from 64 bytes.
    static std::vector<uECC_word_t> native_point(const std::vector<uint8_t>& xy) {
        // X fills words 0 to 7 and Y fills words 8 to 15, each read from 32 big-endian bytes.
        std::vector<uECC_word_t> point(16);
        uECC_vli_bytesToNative(point.data(), xy.data(), 32);
        uECC_vli_bytesToNative(point.data() + 8, xy.data() + 32, 32);
        return point;
    }
    // The inverse of native_point: 16 words back to 64 bytes, X then Y.
    static std::vector<uint8_t> point_bytes(const uECC_word_t* point) {
        std::vector<uint8_t> xy(64);
        uECC_vli_nativeToBytes(xy.data(), 32, point);
        uECC_vli_nativeToBytes(xy.data() + 32, 32, point + 8);
        return xy;
    }
    void load_point(mbedtls_ecp_point* p, const std::vector<uint8_t>& xy) {
        // 0x04 marks the uncompressed SEC1 form; 1 prefix byte plus 64 coordinate bytes makes 65.
        std::vector<uint8_t> sec1 = {0x04};
        sec1.insert(sec1.end(), xy.begin(), xy.end());
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&grp, p, sec1.data(), sec1.size()), 0);
    }
    std::vector<uint8_t> write_point(const mbedtls_ecp_point* p) {
        std::vector<uint8_t> sec1(65);
        size_t length = 0;
        EXPECT_EQ(mbedtls_ecp_point_write_binary(&grp, p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, sec1.data(), 65), 0);
        // Drops the 0x04 byte so the 64 bytes match point_bytes and compare directly as hex.
        return std::vector<uint8_t>(sec1.begin() + 1, sec1.end());
    }
    static std::vector<uint8_t> mpi_bytes(const mbedtls_mpi* x, size_t length) {
        std::vector<uint8_t> bytes(length);
        // The number is written big-endian and padded with leading zeros to length, so a value
        // with a zero top byte still lines up with 32-byte native output.
        EXPECT_EQ(mbedtls_mpi_write_binary(x, bytes.data(), length), 0);
        return bytes;
    }
    static std::vector<uint8_t> native_bytes(const uECC_word_t* words, int count) {
        // count words give 4 * count bytes; for example, 8 words give 32.
        std::vector<uint8_t> bytes(4 * count);
        uECC_vli_nativeToBytes(bytes.data(), 4 * count, words);
        return bytes;
    }

    // Loaded fresh in SetUp and freed in TearDown for each test.
    mbedtls_ecp_group grp;
};

TEST_F(TinyCrypt, CurveConstantsAreTheLibrarysP256) {
    // Compared as hex so a mismatch prints both values.
    EXPECT_EQ(to_hex(native_bytes(curve_p, 8)), to_hex(mpi_bytes(&grp.P, 32)));
    EXPECT_EQ(to_hex(native_bytes(curve_n, 8)), to_hex(mpi_bytes(&grp.N, 32)));
    EXPECT_EQ(to_hex(native_bytes(curve_b, 8)), to_hex(mpi_bytes(&grp.B, 32)));
    EXPECT_EQ(to_hex(point_bytes(curve_G)), to_hex(write_point(&grp.G)));
}

TEST_F(TinyCrypt, NativeWordsAreLittleEndianWordsOfABigEndianNumber) {
    std::vector<uint8_t> bytes(32);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
    uECC_word_t native[8];
    uECC_vli_bytesToNative(native, bytes.data(), 32);
    // Trace for bytes 00 to 1F: the last four bytes, 1C 1D 1E 1F, form word 0, and the first four,
    // 00 01 02 03, form word 7.
    EXPECT_EQ(native[0], 0x1C1D1E1Fu);
    EXPECT_EQ(native[7], 0x00010203u);
    std::vector<uint8_t> back(32);
    uECC_vli_nativeToBytes(back.data(), 32, native);
    EXPECT_EQ(back, bytes);
    // A short number fills the low words and clears the rest of them.
    uECC_word_t two[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    const uint8_t five[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // For 01 02 03 04 05, the low four bytes 02 03 04 05 become word 0 and the remaining 01
    // becomes word 1.
    uECC_vli_bytesToNative(two, five, 5);
    EXPECT_EQ(two[0], 0x02030405u);
    EXPECT_EQ(two[1], 0x00000001u);
}

// uECC_sign needs a random source (see the test further down), yet its output must equal the
// published vector. Whatever it draws therefore cannot change r or s.
TEST_F(TinyCrypt, SignaturesAreTheDeterministicOnesOfRfc6979) {
    struct Case {
        std::string message;
        std::string signature;
    } cases[] = {
        {"sample",
         "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test",
         "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    const auto priv = from_hex(kRfc6979Private);
    const auto pub = from_hex(kRfc6979Public);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto digest = sha256(c.message);
        uint8_t signature[64];
        // ASSERT ends the whole test, not just this case, if signing fails.
        ASSERT_EQ(uECC_sign(priv.data(), digest.data(), 32, signature), UECC_SUCCESS);
        EXPECT_EQ(to_hex(signature, 64), to_hex(from_hex(c.signature)));
        EXPECT_EQ(uECC_verify(pub.data(), digest.data(), 32, signature), UECC_SUCCESS);
        // Any changed bit of the signature, the digest or the key fails.
        signature[63] ^= 1;
        EXPECT_NE(uECC_verify(pub.data(), digest.data(), 32, signature), UECC_SUCCESS);
        // Restores s so the digest check below fails only because of the digest.
        signature[63] ^= 1;
        auto other = digest;
        // Flips the top bit of the digest's first byte.
        other[0] ^= 0x80;
        EXPECT_NE(uECC_verify(pub.data(), other.data(), 32, signature), UECC_SUCCESS);
    }
}

TEST_F(TinyCrypt, SignAndVerifyAgreeWithTheLibrarysEcdsaBothWays) {
    for (int round = 0; round < 4; ++round) {
        uint8_t pub[64], priv[32];
        // A fresh pair from test_rng in each of the four rounds.
        ASSERT_EQ(uECC_make_key(pub, priv), UECC_SUCCESS);
        const auto digest = sha256("round " + std::to_string(round));

        mbedtls_mpi d, r, s;
        mbedtls_ecp_point q;
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        mbedtls_ecp_point_init(&q);
        ASSERT_EQ(mbedtls_mpi_read_binary(&d, priv, 32), 0);
        load_point(&q, std::vector<uint8_t>(pub, pub + 64));
        // The generated pair is a pair: Q = d·G.
        mbedtls_ecp_point dg;
        mbedtls_ecp_point_init(&dg);
        // The library's multiplication takes a random source; mbedtls_rng serves it here.
        ASSERT_EQ(mbedtls_ecp_mul(&grp, &dg, &d, &grp.G, mbedtls_rng, nullptr), 0);
        EXPECT_EQ(mbedtls_ecp_point_cmp(&dg, &q), 0);

        // Ours signs, the library verifies.
        uint8_t signature[64];
        ASSERT_EQ(uECC_sign(priv, digest.data(), 32, signature), UECC_SUCCESS);
        // r is the first 32 bytes and s the last 32, both big-endian.
        ASSERT_EQ(mbedtls_mpi_read_binary(&r, signature, 32), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&s, signature + 32, 32), 0);
        EXPECT_EQ(mbedtls_ecdsa_verify(&grp, digest.data(), 32, &q, &r, &s), 0);

        // The library signs, ours verifies.
        ASSERT_EQ(mbedtls_ecdsa_sign(&grp, &r, &s, &d, digest.data(), 32, mbedtls_rng, nullptr), 0);
        // Rebuilt as r then s, each padded to 32 bytes, which is the layout uECC_verify reads.
        const auto rs = mpi_bytes(&r, 32);
        auto rs_all = rs;
        const auto s_bytes = mpi_bytes(&s, 32);
        rs_all.insert(rs_all.end(), s_bytes.begin(), s_bytes.end());
        EXPECT_EQ(uECC_verify(pub, digest.data(), 32, rs_all.data()), UECC_SUCCESS);

        mbedtls_ecp_point_free(&dg);
        mbedtls_ecp_point_free(&q);
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&d);
    }
}

TEST_F(TinyCrypt, KeyGenerationAndSigningNeedTheRandomSource) {
    // Only the first byte of priv is 1; aggregate initialisation zeroes the other 31.
    uint8_t pub[64], priv[32] = {1};
    uECC_set_rng(failing_rng);
    EXPECT_NE(uECC_make_key(pub, priv), UECC_SUCCESS);
    uECC_set_rng(nullptr);
    // With no source installed at all, key generation fails as well.
    EXPECT_NE(uECC_make_key(pub, priv), UECC_SUCCESS);
    const auto digest = sha256("x");
    uint8_t signature[64];
    // The source is still cleared, so even the RFC 6979 key, whose signature is fixed by key and
    // digest, fails to sign.
    EXPECT_NE(uECC_sign(from_hex(kRfc6979Private).data(), digest.data(), 32, signature), UECC_SUCCESS);
}

TEST_F(TinyCrypt, SharedSecretIsThatOfRfc5903AndTheLibrarysOnBothSides) {
    const auto i = from_hex(kRfc5903I);
    const auto r = from_hex(kRfc5903R);
    const auto gi = from_hex(kRfc5903GI);
    const auto gr = from_hex(kRfc5903GR);
    uint8_t z1[32], z2[32];
    ASSERT_EQ(uECC_shared_secret(gr.data(), i.data(), z1), UECC_SUCCESS);
    // z2 is X of R times GI, seen from the responder's side.
    ASSERT_EQ(uECC_shared_secret(gi.data(), r.data(), z2), UECC_SUCCESS);
    EXPECT_EQ(to_hex(z1, 32), to_hex(from_hex(kRfc5903Z)));
    EXPECT_EQ(to_hex(z2, 32), to_hex(from_hex(kRfc5903Z)));

    // Fresh pairs: the library's ECDH gives what ours gives.
    uint8_t pub_a[64], priv_a[32], pub_b[64], priv_b[32];
    ASSERT_EQ(uECC_make_key(pub_a, priv_a), UECC_SUCCESS);
    ASSERT_EQ(uECC_make_key(pub_b, priv_b), UECC_SUCCESS);
    // Our side is priv_a times pub_b; the library below computes priv_b times pub_a, so a match
    // shows both parties reach one secret.
    ASSERT_EQ(uECC_shared_secret(pub_b, priv_a, z1), UECC_SUCCESS);
    mbedtls_mpi d, z;
    mbedtls_ecp_point q;
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&z);
    mbedtls_ecp_point_init(&q);
    ASSERT_EQ(mbedtls_mpi_read_binary(&d, priv_b, 32), 0);
    load_point(&q, std::vector<uint8_t>(pub_a, pub_a + 64));
    // Writes X of d times Q into z.
    ASSERT_EQ(mbedtls_ecdh_compute_shared(&grp, &z, &q, &d, mbedtls_rng, nullptr), 0);
    EXPECT_EQ(to_hex(z1, 32), to_hex(mpi_bytes(&z, 32)));
    mbedtls_ecp_point_free(&q);
    mbedtls_mpi_free(&z);
    mbedtls_mpi_free(&d);
}

TEST_F(TinyCrypt, PointsOffTheCurveAreRefused) {
    auto off_curve = from_hex(kRfc5903GR);
    // Flips the lowest bit of Y, moving Y by one. The test expects that to take the point off the
    // curve.
    off_curve[63] ^= 1;
    uint8_t z[32];
    EXPECT_NE(uECC_shared_secret(off_curve.data(), from_hex(kRfc5903I).data(), z), UECC_SUCCESS);
    // Unlike the calls that return UECC_SUCCESS, this one returns 0 for a valid key, so failure
    // here is any non-zero value.
    EXPECT_NE(uECC_valid_public_key(off_curve.data()), 0);
    const auto digest = sha256("sample");
    const auto sig = from_hex(
        "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
        "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    auto bad_key = from_hex(kRfc6979Public);
    // Byte 10 lies inside X, the first 32 bytes, so the key no longer matches the one that signed.
    bad_key[10] ^= 4;
    EXPECT_NE(uECC_verify(bad_key.data(), digest.data(), 32, sig.data()), UECC_SUCCESS);
}

TEST_F(TinyCrypt, ValidPointTellsInfinityRangeAndCurve) {
    std::vector<uECC_word_t> g(curve_G, curve_G + 16);
    // The call returns codes in order: 0 for G. The all-zero point gives -1. X set to p, which is
    // not below p, gives -2. Flipping the low bit of word 8 (Y's least significant word) gives -3.
    EXPECT_EQ(uECC_valid_point(g.data()), 0);
    std::vector<uECC_word_t> zero(16, 0);
    EXPECT_EQ(uECC_valid_point(zero.data()), -1);
    auto big_x = g;
    std::copy(curve_p, curve_p + 8, big_x.begin());
    EXPECT_EQ(uECC_valid_point(big_x.data()), -2);
    auto off = g;
    off[8] ^= 1;
    EXPECT_EQ(uECC_valid_point(off.data()), -3);
    EXPECT_EQ(uECC_valid_public_key(from_hex(kRfc5903GI).data()), 0);
}

TEST_F(TinyCrypt, ScalarMultiplicationOfTheBasePointGivesThePublicKeys) {
    struct Case {
        std::string scalar;
        std::string point;
    } cases[] = {{kRfc5903I, kRfc5903GI}, {kRfc5903R, kRfc5903GR}, {kRfc6979Private, kRfc6979Public}};
    for (const Case& c : cases) {
        uECC_word_t k[8], result[16];
        // The 32 big-endian scalar bytes become 8 little-endian words.
        uECC_vli_bytesToNative(k, from_hex(c.scalar).data(), 32);
        ASSERT_EQ(EccPoint_mult_safer(result, curve_G, k), UECC_SUCCESS);
        EXPECT_EQ(to_hex(point_bytes(result)), to_hex(from_hex(c.point)));
    }
    // Scalars outside 1 to n - 1 and points off the curve fail.
    uECC_word_t k[8] = {}, result[16];
    // A zero scalar lies below the range 1 to n - 1.
    EXPECT_NE(EccPoint_mult_safer(result, curve_G, k), UECC_SUCCESS);
    // n itself lies above the range, since the top is n - 1.
    EXPECT_NE(EccPoint_mult_safer(result, curve_G, curve_n), UECC_SUCCESS);
    std::vector<uECC_word_t> off(curve_G, curve_G + 16);
    off[8] ^= 1;
    // 2 is a valid scalar, so the failure below comes only from the off-curve point.
    k[0] = 2;
    EXPECT_NE(EccPoint_mult_safer(result, off.data(), k), UECC_SUCCESS);
}

// What a call gives and draws, from a replayed seed.
struct Outcome {
    std::string result;
    std::vector<size_t> draws;
    // Two outcomes match only if the results and the full sequences of draw sizes both match.
    bool operator==(const Outcome& other) const { return result == other.result && draws == other.draws; }
};

template <typename Call>
Outcome replayed(uint32_t seed, Call call) {
    // Reseeding and clearing draws make two calls with one seed start from identical states. The
    // returned draws then hold this call's requests alone.
    replay_engine.seed(seed);
    draws.clear();
    std::string result = call();
    return Outcome{result, draws};
}

// The library's objects, freed at the end of their scope.
struct LibraryMpi {
    mbedtls_mpi v;
    LibraryMpi() { mbedtls_mpi_init(&v); }
    ~LibraryMpi() { mbedtls_mpi_free(&v); }
};
struct LibraryPoint {
    mbedtls_ecp_point v;
    LibraryPoint() { mbedtls_ecp_point_init(&v); }
    ~LibraryPoint() { mbedtls_ecp_point_free(&v); }
};
// A freshly loaded group.
struct LibraryGroup {
    mbedtls_ecp_group v;
    // EXPECT, because ASSERT cannot be used in a constructor.
    LibraryGroup() {
        mbedtls_ecp_group_init(&v);
        EXPECT_EQ(mbedtls_ecp_group_load(&v, MBEDTLS_ECP_DP_SECP256R1), 0);
    }
    ~LibraryGroup() { mbedtls_ecp_group_free(&v); }
};

TEST_F(TinyCrypt, EachCallGivesAndDrawsWhatTheLibraryDoesOnAFreshGroup) {
    // Every uECC draw in this test is recorded; TearDown removes the source afterwards.
    uECC_set_rng(replay_rng);
    // Twelve points, more than are kept with groups of their own, and G, each multiplied
    // and used as a peer's key three times over: first seen, given its group, used in it.
    std::vector<std::vector<uint8_t>> points, scalars;
    // These key pairs also draw through replay_rng, but replayed clears those records before any
    // comparison.
    for (int i = 0; i < 12; ++i) {
        uint8_t pub[64], priv[32];
        ASSERT_EQ(uECC_make_key(pub, priv), UECC_SUCCESS);
        points.emplace_back(pub, pub + 64);
        scalars.emplace_back(priv, priv + 32);
    }
    // G becomes the thirteenth point, paired with the RFC 6979 key as the thirteenth scalar.
    points.push_back(point_bytes(curve_G));
    scalars.push_back(from_hex(kRfc6979Private));

    struct Call {
        const char* what;
        std::function<std::string()> ours;
        std::function<std::string()> library;
    };
    std::vector<Call> calls;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& xy = points[i];
            // Each point is multiplied by the next pair's scalar, never its own. For example,
            // point 3 uses scalar 4, and G, at index 12, uses scalar 0.
            const auto& k = scalars[(i + 1) % scalars.size()];
            // [=] copies the vectors that xy and k refer to, so each closure keeps its own data
            // after the loop ends.
            calls.push_back({"multiplication",
                             [=] {
                                 uECC_word_t scalar[8], result[16];
                                 uECC_vli_bytesToNative(scalar, k.data(), 32);
                                 EXPECT_EQ(EccPoint_mult_safer(result, native_point(xy).data(), scalar), UECC_SUCCESS);
                                 return to_hex(point_bytes(result));
                             },
                             [=, this] {
                                 LibraryGroup group;
                                 LibraryPoint p, r;
                                 LibraryMpi m;
                                 load_point(&p.v, xy);
                                 EXPECT_EQ(mbedtls_mpi_read_binary(&m.v, k.data(), 32), 0);
                                 // The library's multiplication draws through replay_mbedtls_rng,
                                 // so its request sizes land in the same draws list as ours.
                                 EXPECT_EQ(mbedtls_ecp_mul(&group.v, &r.v, &m.v, &p.v, replay_mbedtls_rng, nullptr), 0);
                                 return to_hex(write_point(&r.v));
                             }});
            calls.push_back({"shared secret",
                             [=] {
                                 uint8_t z[32];
                                 EXPECT_EQ(uECC_shared_secret(xy.data(), k.data(), z), UECC_SUCCESS);
                                 return to_hex(z, 32);
                             },
                             [=, this] {
                                 LibraryGroup group;
                                 LibraryPoint q;
                                 LibraryMpi d, z;
                                 load_point(&q.v, xy);
                                 EXPECT_EQ(mbedtls_mpi_read_binary(&d.v, k.data(), 32), 0);
                                 EXPECT_EQ(mbedtls_ecdh_compute_shared(&group.v, &z.v, &q.v, &d.v, replay_mbedtls_rng,
                                                                       nullptr),
                                           0);
                                 // z is padded to 32 bytes, like our z.
                                 return to_hex(mpi_bytes(&z.v, 32));
                             }});
        }
    }
    // Key pairs and signatures, which multiply G.
    const auto digest = sha256("sample");
    // A reference to the first generated scalar; the lambdas copy it.
    const auto& priv = scalars[0];
    for (int round = 0; round < 3; ++round) {
        calls.push_back({"key pair",
                         [] {
                             uint8_t pub[64], priv[32];
                             EXPECT_EQ(uECC_make_key(pub, priv), UECC_SUCCESS);
                             return to_hex(pub, 64) + to_hex(priv, 32);
                         },
                         [=, this] {
                             LibraryGroup group;
                             LibraryMpi d;
                             LibraryPoint q;
                             // The library draws its private scalar from the replayed source. A
                             // match means uECC_make_key draws, and turns the bytes into a key, as
                             // the library does.
                             EXPECT_EQ(mbedtls_ecp_gen_keypair(&group.v, &d.v, &q.v, replay_mbedtls_rng, nullptr), 0);
                             return to_hex(write_point(&q.v)) + to_hex(mpi_bytes(&d.v, 32));
                         }});
        calls.push_back({"signature",
                         [=] {
                             uint8_t rs[64];
                             EXPECT_EQ(uECC_sign(priv.data(), digest.data(), 32, rs), UECC_SUCCESS);
                             return to_hex(rs, 64);
                         },
                         [=] {
                             LibraryGroup group;
                             LibraryMpi d, r, s;
                             EXPECT_EQ(mbedtls_mpi_read_binary(&d.v, priv.data(), 32), 0);
                             // The deterministic RFC 6979 signature, given the replayed source as
                             // its extra random input.
                             EXPECT_EQ(mbedtls_ecdsa_sign_det_ext(&group.v, &r.v, &s.v, &d.v, digest.data(), 32,
                                                                  MBEDTLS_MD_SHA256, replay_mbedtls_rng, nullptr),
                                       0);
                             return to_hex(mpi_bytes(&r.v, 32)) + to_hex(mpi_bytes(&s.v, 32));
                         }});
    }

    // Each call gets its own seed, 1, 2, 3 and so on, and the trace names both the call and the
    // seed.
    uint32_t seed = 1;
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.what) + " " + std::to_string(seed));
        // The two sides are evaluated in an unspecified order, but each reseeds and clears first,
        // so neither affects the other.
        EXPECT_EQ(replayed(seed, call.ours), replayed(seed, call.library));
        ++seed;
    }
}

TEST_F(TinyCrypt, CoZAdditionThenApplyZIsTheLibrarysPointSum) {
    mbedtls_mpi a, b, one;
    mbedtls_ecp_point pa, pb, sum;
    mbedtls_mpi_init(&a);
    mbedtls_mpi_init(&b);
    mbedtls_mpi_init(&one);
    mbedtls_ecp_point_init(&pa);
    mbedtls_ecp_point_init(&pb);
    mbedtls_ecp_point_init(&sum);
    // Both coefficients are 1, so muladd yields pa plus pb.
    ASSERT_EQ(mbedtls_mpi_lset(&one, 1), 0);
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(mbedtls_ecp_gen_privkey(&grp, &a, mbedtls_rng, nullptr), 0);
        ASSERT_EQ(mbedtls_ecp_gen_privkey(&grp, &b, mbedtls_rng, nullptr), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&grp, &pa, &a, &grp.G, mbedtls_rng, nullptr), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&grp, &pb, &b, &grp.G, mbedtls_rng, nullptr), 0);
        ASSERT_EQ(mbedtls_ecp_muladd(&grp, &sum, &one, &pa, &one, &pb), 0);

        // Affine points count as Jacobian points with Z = 1, so the two share a Z as XYcZ_add
        // requires.
        auto p1 = native_point(write_point(&pa));
        auto p2 = native_point(write_point(&pb));
        uECC_word_t z[8];
        // X2 - X1 is taken before the addition overwrites both X values. It is the new shared Z,
        // because the old Z is 1.
        uECC_vli_modSub(z, p2.data(), p1.data(), curve_p);
        XYcZ_add(p1.data(), p1.data() + 8, p2.data(), p2.data() + 8);
        // With z inverted, apply_z multiplies X by z to the minus 2 and Y by z to the minus 3.
        // That turns the sum in (X2, Y2) back into affine coordinates.
        uECC_vli_modInv(z, z, curve_p);
        apply_z(p2.data(), p2.data() + 8, z);
        EXPECT_EQ(to_hex(point_bytes(p2.data())), to_hex(write_point(&sum)));
    }
    mbedtls_ecp_point_free(&sum);
    mbedtls_ecp_point_free(&pb);
    mbedtls_ecp_point_free(&pa);
    mbedtls_mpi_free(&one);
    mbedtls_mpi_free(&b);
    mbedtls_mpi_free(&a);
}

TEST_F(TinyCrypt, ModularArithmeticAgreesWithTheLibrarysBigNumbers) {
    mbedtls_mpi x, y, m, expected;
    mbedtls_mpi_init(&x);
    mbedtls_mpi_init(&y);
    mbedtls_mpi_init(&m);
    mbedtls_mpi_init(&expected);
    for (const uECC_word_t* mod : {curve_p, curve_n}) {
        // The modulus is read into the library from the same words the uECC side uses.
        ASSERT_EQ(mbedtls_mpi_read_binary(&m, native_bytes(mod, 8).data(), 32), 0);
        for (int round = 0; round < 16; ++round) {
            uint8_t left_bytes[32], right_bytes[32], wide_bytes[64];
            mbedtls_rng(nullptr, left_bytes, 32);
            mbedtls_rng(nullptr, right_bytes, 32);
            // The 64-byte value is not masked, because mmod reduces any 16-word number.
            mbedtls_rng(nullptr, wide_bytes, 64);
            // A top byte of at most 0x7F keeps the value below 2 to the 255; both moduli have top
            // byte 0xFF.
            left_bytes[0] &= 0x7F;  // below both moduli
            right_bytes[0] &= 0x7F;
            uECC_word_t left[8], right[8], result[8], wide[16];
            uECC_vli_bytesToNative(left, left_bytes, 32);
            uECC_vli_bytesToNative(right, right_bytes, 32);
            uECC_vli_bytesToNative(wide, wide_bytes, 64);
            ASSERT_EQ(mbedtls_mpi_read_binary(&x, left_bytes, 32), 0);
            ASSERT_EQ(mbedtls_mpi_read_binary(&y, right_bytes, 32), 0);

            uECC_vli_modMult(result, left, right, mod);
            ASSERT_EQ(mbedtls_mpi_mul_mpi(&expected, &x, &y), 0);
            ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected, &expected, &m), 0);
            EXPECT_EQ(to_hex(native_bytes(result, 8)), to_hex(mpi_bytes(&expected, 32))) << "modMult";

            uECC_vli_modSub(result, left, right, mod);
            // The library's mod_mpi returns a value from 0 to m - 1 even when x - y is negative,
            // which matches modSub wrapping by adding mod.
            ASSERT_EQ(mbedtls_mpi_sub_mpi(&expected, &x, &y), 0);
            ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected, &expected, &m), 0);
            EXPECT_EQ(to_hex(native_bytes(result, 8)), to_hex(mpi_bytes(&expected, 32))) << "modSub";

            uECC_vli_modInv(result, left, mod);
            ASSERT_EQ(mbedtls_mpi_inv_mod(&expected, &x, &m), 0);
            EXPECT_EQ(to_hex(native_bytes(result, 8)), to_hex(mpi_bytes(&expected, 32))) << "modInv";

            uECC_vli_mmod(result, wide, mod);
            ASSERT_EQ(mbedtls_mpi_read_binary(&expected, wide_bytes, 64), 0);
            ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected, &expected, &m), 0);
            EXPECT_EQ(to_hex(native_bytes(result, 8)), to_hex(mpi_bytes(&expected, 32))) << "mmod";
        }
    }
    // Subtraction wraps and reports the borrow.
    uECC_word_t one[8] = {1}, two[8] = {2}, diff[8];
    EXPECT_EQ(uECC_vli_sub(diff, two, one), 0u);
    EXPECT_EQ(diff[0], 1u);
    // 1 - 2 wraps to 2 to the 256 minus 1: every word is 0xFFFFFFFF and the borrow is 1.
    EXPECT_EQ(uECC_vli_sub(diff, one, two), 1u);
    for (uECC_word_t w : diff) EXPECT_EQ(w, 0xFFFFFFFFu);
    mbedtls_mpi_free(&expected);
    mbedtls_mpi_free(&m);
    mbedtls_mpi_free(&y);
    mbedtls_mpi_free(&x);
}

}  // namespace
