// P-256 key pairs: generation, serialization, ECDSA against RFC 6979 and the crypto
// library's own ECDSA both ways, ECDH against RFC 5903 and on both sides, the point check,
// the certificate signing request, and the signature format conversions.
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_csr.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace {

using namespace crypto_test;

// The RFC 6979 P-256 key, as scalar and uncompressed public point, with the deterministic SHA-256
// signature of "sample" as raw r then s.
const char kRfc6979Private[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
const char kRfc6979Public[] =
    "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
const char kRfc6979SampleSignature[] =
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";
// RFC 5903's P-256 ECDH values: initiator scalar and point, responder scalar and point, and the
// shared x-coordinate Z.
const char kRfc5903I[] = "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433";
const char kRfc5903GI[] =
    "04DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180"
    "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3";
const char kRfc5903R[] = "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53";
const char kRfc5903GR[] =
    "04D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"
    "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB";
const char kRfc5903Z[] = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";

// Adapts the platform DRBG to mbedTLS's random callback, which expects 0 on success and non-zero
// on failure.
int library_rng(void*, unsigned char* out, size_t length) {
    return DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : -1;
}

// A key pair from its published public key and scalar.
void load(P256Keypair& keypair, const char* public_hex, const char* private_hex) {
    P256SerializedKeypair serialized;
    // The public hex (65 bytes) and the scalar hex (32 bytes) join into the 97-byte serialized
    // layout that Deserialize expects.
    auto bytes = from_hex(std::string(public_hex) + private_hex);
    ASSERT_EQ(bytes.size(), kP256_SerializedKeypair_Length);
    memcpy(serialized.Bytes(), bytes.data(), bytes.size());
    ASSERT_EQ(serialized.SetLength(bytes.size()), CHIP_NO_ERROR);
    ASSERT_EQ(keypair.Deserialize(serialized), CHIP_NO_ERROR);
}

// Copies 65 bytes straight into the key, so the hex must be an uncompressed point.
P256PublicKey public_key_of(const char* hex) {
    P256PublicKey key;
    const auto bytes = from_hex(hex);
    memcpy(key.Bytes(), bytes.data(), kP256_PublicKey_Length);
    return key;
}

// The library's view of a key: the group and the point.
struct LibraryKey {
    mbedtls_ecp_group grp;
    mbedtls_ecp_point q;
    // Loads the P-256 group and reads the point from the key's 65 bytes; a failure is reported but
    // construction carries on, and the destructor frees both.
    explicit LibraryKey(const P256PublicKey& key) {
        mbedtls_ecp_group_init(&grp);
        mbedtls_ecp_point_init(&q);
        EXPECT_EQ(mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1), 0);
        EXPECT_EQ(mbedtls_ecp_point_read_binary(&grp, &q, key.ConstBytes(), key.Length()), 0);
    }
    ~LibraryKey() {
        mbedtls_ecp_point_free(&q);
        mbedtls_ecp_group_free(&grp);
    }
};

// Cross-checks against mbedTLS in both directions: the library verifies our signature, and our key
// verifies the library's.
TEST(CryptoP256, AGeneratedPairSignsWhatTheLibraryVerifiesAndVerifiesWhatTheLibrarySigns) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        EXPECT_EQ(keypair.Pubkey().ConstBytes()[0], 0x04);
        LibraryKey library(keypair.Pubkey());
        // The generated point must lie on the curve as mbedTLS judges it.
        EXPECT_EQ(mbedtls_ecp_check_pubkey(&library.grp, &library.q), 0);

        const std::string message = "attestation elements";
        uint8_t digest[32];
        // The final 0 selects SHA-256 rather than SHA-224, giving the same digest ECDSA_sign_msg
        // computes internally.
        ASSERT_EQ(mbedtls_sha256_ret(bytes_of(message), message.size(), digest, 0), 0);

        P256ECDSASignature signature;
        ASSERT_EQ(keypair.ECDSA_sign_msg(bytes_of(message), message.size(), signature), CHIP_NO_ERROR);
        ASSERT_EQ(signature.Length(), kP256_ECDSA_Signature_Length_Raw);
        mbedtls_mpi r, s;
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        // The raw signature splits at byte 32: r is bytes 0–31 and s is bytes 32–63.
        ASSERT_EQ(mbedtls_mpi_read_binary(&r, signature.ConstBytes(), 32), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&s, signature.ConstBytes() + 32, 32), 0);
        EXPECT_EQ(mbedtls_ecdsa_verify(&library.grp, digest, 32, &library.q, &r, &s), 0);
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(bytes_of(message), message.size(), signature),
                  CHIP_NO_ERROR);

        // The library signs with the serialized scalar; the public key verifies.
        P256SerializedKeypair serialized;
        ASSERT_EQ(keypair.Serialize(serialized), CHIP_NO_ERROR);
        mbedtls_mpi d;
        mbedtls_mpi_init(&d);
        // The scalar starts after the 65-byte public key in the serialized pair.
        ASSERT_EQ(mbedtls_mpi_read_binary(&d, serialized.ConstBytes() + kP256_PublicKey_Length, 32), 0);
        // The library signs the same digest with the same scalar, using the DRBG for its random
        // input.
        ASSERT_EQ(mbedtls_ecdsa_sign(&library.grp, &r, &s, &d, digest, 32, library_rng, nullptr), 0);
        P256ECDSASignature theirs;
        ASSERT_EQ(mbedtls_mpi_write_binary(&r, theirs.Bytes(), 32), 0);
        ASSERT_EQ(mbedtls_mpi_write_binary(&s, theirs.Bytes() + 32, 32), 0);
        ASSERT_EQ(theirs.SetLength(64), CHIP_NO_ERROR);
        // Checked on the hash path, since the library signed the digest directly.
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_hash_signature(digest, 32, theirs), CHIP_NO_ERROR);
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&s);
        mbedtls_mpi_free(&r);
    }));
}

// The exact published signature is expected, so signing this key and message must be
// deterministic.
TEST(CryptoP256, SignaturesOfAKnownKeyAreTheDeterministicOnesOfRfc6979) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair keypair;
        load(keypair, kRfc6979Public, kRfc6979Private);
        P256ECDSASignature signature;
        ASSERT_EQ(keypair.ECDSA_sign_msg(bytes_of("sample"), 6, signature), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(signature.ConstBytes(), signature.Length()), kRfc6979SampleSignature);
    }));
}

TEST(CryptoP256, SerializedPairsAreNinetySevenBytesAndComeBackWhole) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair first;
        ASSERT_EQ(first.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        P256SerializedKeypair serialized;
        ASSERT_EQ(first.Serialize(serialized), CHIP_NO_ERROR);
        // 97 = 65 public-key bytes + 32 scalar bytes.
        ASSERT_EQ(serialized.Length(), 97u);
        EXPECT_EQ(to_hex(serialized.ConstBytes(), 65), to_hex(first.Pubkey().ConstBytes(), 65));

        P256Keypair second;
        ASSERT_EQ(second.Deserialize(serialized), CHIP_NO_ERROR);
        // The restored pair has the same public key, and its signature verifies under the original
        // key, so the scalar came back intact too.
        EXPECT_TRUE(second.Pubkey().Matches(first.Pubkey()));
        P256ECDSASignature signature;
        ASSERT_EQ(second.ECDSA_sign_msg(bytes_of("m"), 1, signature), CHIP_NO_ERROR);
        EXPECT_EQ(first.Pubkey().ECDSA_validate_msg_signature(bytes_of("m"), 1, signature), CHIP_NO_ERROR);

        // A known pair serializes to exactly its published bytes.
        P256Keypair known;
        load(known, kRfc6979Public, kRfc6979Private);
        P256SerializedKeypair again;
        ASSERT_EQ(known.Serialize(again), CHIP_NO_ERROR);
        // Passing the constants through from_hex and to_hex puts both sides in to_hex's letter
        // case before comparing.
        EXPECT_EQ(to_hex(again.ConstBytes(), again.Length()),
                  to_hex(from_hex(std::string(kRfc6979Public) + kRfc6979Private)));
    }));
}

TEST(CryptoP256, WrongSerializationLengthsAreRefusedAndLeaveNoPair) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        P256SerializedKeypair out;
        // A preset length of 96 is neither 0 nor 97, so Serialize refuses it as an internal error.
        ASSERT_EQ(out.SetLength(96), CHIP_NO_ERROR);
        EXPECT_EQ(keypair.Serialize(out), CHIP_ERROR_INTERNAL);

        P256SerializedKeypair in;
        ASSERT_EQ(keypair.Serialize(in), CHIP_NO_ERROR);
        // Cutting the valid 97 bytes to 96 makes Deserialize refuse them.
        ASSERT_EQ(in.SetLength(96), CHIP_NO_ERROR);
        P256Keypair other;
        EXPECT_EQ(other.Deserialize(in), CHIP_ERROR_INVALID_ARGUMENT);
        // Deserialize cleared the pair first and returned before marking it initialized.
        EXPECT_FALSE(other.IsInitialized());
        P256ECDSASignature signature;
        EXPECT_EQ(other.ECDSA_sign_msg(bytes_of("m"), 1, signature), CHIP_ERROR_UNINITIALIZED);
        // Nothing of the refused input reached the record.
        P256SerializedKeypair leftover;
        // Serialize does not check initialization, so it still runs on the refused pair and
        // exposes what the record holds.
        ASSERT_EQ(other.Serialize(leftover), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(leftover.ConstBytes() + 65, 32), std::string(64, '0'));
    }));
}

TEST(CryptoP256, SigningAndVerifyingRefuseBadArguments) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair never;
        P256ECDSASignature signature;
        // Refused as uninitialized before the arguments are looked at.
        EXPECT_EQ(never.ECDSA_sign_msg(bytes_of("m"), 1, signature), CHIP_ERROR_UNINITIALIZED);

        P256Keypair keypair;
        load(keypair, kRfc6979Public, kRfc6979Private);
        EXPECT_EQ(keypair.ECDSA_sign_msg(nullptr, 1, signature), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(keypair.ECDSA_sign_msg(bytes_of("m"), 0, signature), CHIP_ERROR_INVALID_ARGUMENT);

        ASSERT_EQ(keypair.ECDSA_sign_msg(bytes_of("sample"), 6, signature), CHIP_NO_ERROR);
        uint8_t digest[32];
        ASSERT_EQ(Hash_SHA256(bytes_of("sample"), 6, digest), CHIP_NO_ERROR);
        const P256PublicKey& key = keypair.Pubkey();
        EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, 32, signature), CHIP_NO_ERROR);
        // 31 bytes is one short of a SHA-256 digest.
        EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, 31, signature), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(key.ECDSA_validate_hash_signature(nullptr, 32, signature), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(key.ECDSA_validate_msg_signature(bytes_of("sample"), 0, signature), CHIP_ERROR_INVALID_ARGUMENT);
        P256ECDSASignature short_signature;
        memcpy(short_signature.Bytes(), signature.ConstBytes(), 64);
        // 63 bytes is refused on length before any curve arithmetic.
        ASSERT_EQ(short_signature.SetLength(63), CHIP_NO_ERROR);
        EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, 32, short_signature), CHIP_ERROR_INVALID_ARGUMENT);
        // Flips one bit inside r; both validation paths must now report an invalid signature, not
        // an argument error.
        signature.Bytes()[5] ^= 0x10;
        EXPECT_EQ(key.ECDSA_validate_hash_signature(digest, 32, signature), CHIP_ERROR_INVALID_SIGNATURE);
        EXPECT_EQ(key.ECDSA_validate_msg_signature(bytes_of("sample"), 6, signature), CHIP_ERROR_INVALID_SIGNATURE);
    }));
}

TEST(CryptoP256, SharedSecretsAreThoseOfRfc5903AndEqualOnBothSides) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair initiator, responder;
        load(initiator, kRfc5903GI, kRfc5903I);
        load(responder, kRfc5903GR, kRfc5903R);
        P256ECDHDerivedSecret a, b;
        // Each side uses the other's public key, and both results must equal the published Z.
        ASSERT_EQ(initiator.ECDH_derive_secret(responder.Pubkey(), a), CHIP_NO_ERROR);
        ASSERT_EQ(responder.ECDH_derive_secret(initiator.Pubkey(), b), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(a.ConstBytes(), a.Length()), kRfc5903Z);
        EXPECT_EQ(to_hex(b.ConstBytes(), b.Length()), kRfc5903Z);

        P256Keypair x, y;
        ASSERT_EQ(x.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        ASSERT_EQ(y.Initialize(ECPKeyTarget::ECDH), CHIP_NO_ERROR);
        P256ECDHDerivedSecret xy, yx;
        // Empty outputs give full 32-byte secrets, which must be equal on both sides.
        ASSERT_EQ(x.ECDH_derive_secret(y.Pubkey(), xy), CHIP_NO_ERROR);
        ASSERT_EQ(y.ECDH_derive_secret(x.Pubkey(), yx), CHIP_NO_ERROR);
        EXPECT_EQ(xy.Length(), 32u);
        EXPECT_EQ(to_hex(xy.ConstBytes(), 32), to_hex(yx.ConstBytes(), 32));
    }));
}

TEST(CryptoP256, TheWantedSecretLengthIsTheOutputsOwnUpTo32) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair initiator;
        load(initiator, kRfc5903GI, kRfc5903I);
        const P256PublicKey remote = public_key_of(kRfc5903GR);
        P256ECDHDerivedSecret shorter;
        // A preset 16-byte length keeps only the first 16 bytes, which are the first 32 hex digits
        // of Z.
        ASSERT_EQ(shorter.SetLength(16), CHIP_NO_ERROR);
        ASSERT_EQ(initiator.ECDH_derive_secret(remote, shorter), CHIP_NO_ERROR);
        EXPECT_EQ(shorter.Length(), 16u);
        EXPECT_EQ(to_hex(shorter.ConstBytes(), 16), std::string(kRfc5903Z).substr(0, 32));

        P256Keypair never;
        P256ECDHDerivedSecret secret;
        // Refused as uninitialized before the remote point is examined.
        EXPECT_EQ(never.ECDH_derive_secret(remote, secret), CHIP_ERROR_UNINITIALIZED);
    }));
}

TEST(CryptoP256, ARemotePointOffTheCurveIsRefusedAsAnInternalError) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair initiator;
        load(initiator, kRfc5903GI, kRfc5903I);
        P256PublicKey off_curve = public_key_of(kRfc5903GR);
        // Byte 64 is the last byte of Y; flipping its low bit moves the point off the curve.
        off_curve.Bytes()[64] ^= 1;
        P256ECDHDerivedSecret secret;
        EXPECT_EQ(initiator.ECDH_derive_secret(off_curve, secret), CHIP_ERROR_INTERNAL);
        // The refusal comes before SetLength, so the output keeps length 0.
        EXPECT_EQ(secret.Length(), 0u);
        // The point check goes through library_call_succeeded, so the refusal must appear in the
        // log.
        EXPECT_TRUE(crypto_test::logged_library_error()) << simtest::collected_log();
    }));
}

TEST(CryptoP256, TheCertificateSigningRequestParsesAndItsSignatureVerifies) {
    EXPECT_SIM_OK(crypto_test::run([] {
        // Debug level so that the request's hex dump reaches the collected log.
        vexo_log_set_level(VexoLogLevelDebug);
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        uint8_t csr[kMIN_CSR_Buffer_Size];
        size_t length = sizeof(csr);
        ASSERT_EQ(keypair.NewCertificateSigningRequest(csr, length), CHIP_NO_ERROR);
        ASSERT_GT(length, 0u);

        mbedtls_x509_csr parsed;
        mbedtls_x509_csr_init(&parsed);
        // The request must parse as DER, with version, subject, digest and key type as mbedTLS
        // reports them.
        ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr, length), 0);
        EXPECT_EQ(parsed.version, 1);
        char subject[64];
        ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof(subject), &parsed.subject), 0);
        EXPECT_STREQ(subject, "O=CSR");
        EXPECT_EQ(parsed.sig_md, MBEDTLS_MD_SHA256);
        ASSERT_EQ(mbedtls_pk_get_type(&parsed.pk), MBEDTLS_PK_ECKEY);
        uint8_t key[65];
        size_t key_length = 0;
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(parsed.pk);
        ASSERT_EQ(mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &key_length, key,
                                                 sizeof(key)),
                  0);
        // The request must carry this pair's public key, in uncompressed form.
        EXPECT_EQ(to_hex(key, key_length), to_hex(keypair.Pubkey().ConstBytes(), 65));
        uint8_t digest[32];
        // The signature covers the CertificationRequestInfo bytes, hashed with SHA-256 and
        // verified with the request's own key.
        ASSERT_EQ(mbedtls_sha256_ret(parsed.cri.p, parsed.cri.len, digest, 0), 0);
        EXPECT_EQ(mbedtls_pk_verify(&parsed.pk, MBEDTLS_MD_SHA256, digest, 32, parsed.sig.p, parsed.sig.len), 0);
        mbedtls_x509_csr_free(&parsed);

        // The request is logged in hexadecimal at detail level.
        EXPECT_NE(simtest::collected_log().find("[D][Matter]"), std::string::npos);
        // The first four bytes in upper-case hex must follow the [CRY] tag in the log.
        std::string first_bytes = to_hex(csr, 4);
        for (char& c : first_bytes) c = static_cast<char>(toupper(c));
        EXPECT_NE(simtest::collected_log().find("\x08[CRY] " + first_bytes), std::string::npos);
    }));
}

TEST(CryptoP256, ACertificateSigningRequestThatDoesNotFitGivesNoLength) {
    EXPECT_SIM_OK(crypto_test::run([] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        // 100 bytes is too small to hold a request.
        uint8_t csr[100];
        size_t length = sizeof(csr);
        EXPECT_EQ(keypair.NewCertificateSigningRequest(csr, length), CHIP_ERROR_BUFFER_TOO_SMALL);
        // The length is zeroed on failure.
        EXPECT_EQ(length, 0u);
        P256Keypair never;
        length = sizeof(csr);
        // An uninitialized pair fails during request generation, and the length is still zeroed.
        EXPECT_EQ(never.NewCertificateSigningRequest(csr, length), CHIP_ERROR_UNINITIALIZED);
        EXPECT_EQ(length, 0u);
    }));
}

// Each DER form must convert to 64 raw bytes with a field length of 32, and back to the very same
// DER.
TEST(CryptoSignatureFormat, DerAndRawFormsConvertBothWays) {
    struct Case {
        const char* der;
        const char* raw;
    } cases[] = {
        // Both numbers with the top bit set: each INTEGER carries a leading zero.
        {"3046022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367022100c7b4dfa5e97bb7ecc0e0e4e16a"
         "e5e7d1db2ae5a9d6fe93c5a58fc1ff3d00b7cb",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367c7b4dfa5e97bb7ecc0e0e4e16ae5e7d1db2ae5a9d6fe93"
         "c5a58fc1ff3d00b7cb"},
        // Short numbers: right-aligned and zero-filled in the raw form.
        {"3006020101020102",
         "00000000000000000000000000000000000000000000000000000000000000010000000000000000000000000000000000000000000000"
         "000000000000000002"},
        // s = 0x019f...: one byte shorter, no padding byte.
        {"3045022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d383670220019f4113742a2b14bd25926b49c649"
         "155f267e60d3814b4c0cc84250e46f0083",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367019f4113742a2b14bd25926b49c649155f267e60d381"
         "4b4c0cc84250e46f0083"},
    };
    // Sequence lengths: 0x46 = 2 × (2 + 33) when both numbers need a zero byte, 0x45 = (2 + 33) +
    // (2 + 32) when only r does, and 0x06 for the one-byte r = 1 and s = 2.
    for (const Case& c : cases) {
        const auto der = from_hex(c.der);
        uint8_t raw[64];
        // A 64-byte output whose size becomes the converted length.
        MutableByteSpan raw_span(raw);
        ASSERT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), raw_span), CHIP_NO_ERROR) << c.der;
        EXPECT_EQ(to_hex(raw, raw_span.size()), c.raw);
        // 72 bytes is the largest DER form: 2 + 2 × (2 + 33).
        uint8_t back[72];
        MutableByteSpan back_span(back);
        ASSERT_EQ(EcdsaRawSignatureToAsn1(32, ByteSpan(raw, 64), back_span), CHIP_NO_ERROR);
        // The exact original bytes must come back, so the encoder adds a zero byte only when the
        // top bit is set and drops the leading zeros of short numbers.
        EXPECT_EQ(to_hex(back, back_span.size()), c.der);
    }
}

// Each input breaks one DER rule or a size limit and must be refused without touching the output
// span.
TEST(CryptoSignatureFormat, MalformedDerSignaturesAreRefused) {
    const char* cases[] = {
        "",                                  // nothing
        "3106020101020102",                  // not a SEQUENCE
        "3007020101020102",                  // length beyond the data
        "300602010102010200",                // trailing byte
        "3006020101030102",                  // second element not an INTEGER
        "30060201ff020102",                  // negative r
        "3007020200010201 02",               // needless leading zero
        "3026022101" "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20" "020101",  // r of 33 bytes
        "3003020101",                        // s missing
    };
    for (const char* hex : cases) {
        const auto der = from_hex(hex);
        uint8_t raw[64];
        MutableByteSpan raw_span(raw);
        EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), raw_span), CHIP_ERROR_INVALID_ARGUMENT)
            << hex;
        // A refused conversion leaves the span at its full 64-byte capacity.
        EXPECT_EQ(raw_span.size(), 64u);
    }
    const auto der = from_hex("3006020101020102");
    // 63 bytes cannot hold two 32-byte numbers, so even valid DER is refused as too small.
    uint8_t small[63];
    MutableByteSpan small_span(small);
    EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
}

}  // namespace
