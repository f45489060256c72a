// HMAC-SHA256 (RFC 4231), HKDF-SHA256 (RFC 5869) and PBKDF2-HMAC-SHA256 against
// published results, and the argument rules of each.
#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace {

using namespace crypto_test;

// n copies of one byte, e.g. repeat(0x0b, 20) is the 20-byte key of the first HMAC case.
std::vector<uint8_t> repeat(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }
// The string's bytes without a terminator, so text("Jefe") is 4 bytes.
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Inclusive range, e.g. counting(0x01, 0x19) gives the 25 bytes 0x01 through 0x19.
std::vector<uint8_t> counting(uint8_t first, uint8_t last) {
    std::vector<uint8_t> bytes;
    // The counter is unsigned rather than uint8_t so that a last of 0xff, as in counting(0xb0,
    // 0xff), ends the loop at 0x100 instead of wrapping to 0 forever.
    for (unsigned b = first; b <= last; ++b) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

// Keys range from 4 to 131 bytes; the 131-byte keys exceed SHA-256's 64-byte block and so exercise
// the path where the key is hashed before use.
TEST(CryptoHmac, DigestsAreThoseOfRfc4231) {
    EXPECT_SIM_OK(crypto_test::run([] {
        struct Case {
            std::vector<uint8_t> key;
            std::vector<uint8_t> data;
            std::string mac;
        } cases[] = {
            {repeat(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
            {text("Jefe"), text("what do ya want for nothing?"),
             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
            {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
            {counting(0x01, 0x19), repeat(0xcd, 50),
             "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
            {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
            {repeat(0xaa, 131),
             text("This is a test using a larger than block-size key and a larger than block-size data. The key "
                  "needs to be hashed before being used by the HMAC algorithm."),
             "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        };
        HMAC_sha hmac;
        for (const Case& c : cases) {
            // Eight bytes longer than a digest and zero-filled, so the tail check below shows
            // whether anything was written past byte 32.
            uint8_t out[40] = {};
            ASSERT_EQ(hmac.HMAC_SHA256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, sizeof(out)),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(out, 32), c.mac);
            // Only the first 32 bytes are written.
            EXPECT_EQ(to_hex(out + 32, 8), "0000000000000000");
        }
    }));
}

// A handle built from bytes 0x00..0x0f must give the same MAC as those bytes passed directly,
// which shows the handle overload uses exactly the 16 raw bytes.
TEST(CryptoHmac, AKeyHandleMacsWithItsSixteenRawBytes) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const auto key = counting(0x00, 0x0f);
        Symmetric128BitsKeyByteArray raw;
        memcpy(raw, key.data(), sizeof(raw));
        Hmac128KeyHandle handle;
        RawKeySessionKeystore keystore;
        ASSERT_EQ(keystore.CreateKey(raw, handle), CHIP_NO_ERROR);
        HMAC_sha hmac;
        uint8_t by_handle[32], by_bytes[32];
        // 7 is the length of "message" without its terminator.
        ASSERT_EQ(hmac.HMAC_SHA256(handle, bytes_of("message"), 7, by_handle, 32), CHIP_NO_ERROR);
        ASSERT_EQ(hmac.HMAC_SHA256(key.data(), key.size(), bytes_of("message"), 7, by_bytes, 32), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(by_handle, 32), to_hex(by_bytes, 32));
    }));
}

TEST(CryptoHmac, EmptyOrMissingArgumentsAndShortOutputsAreRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        HMAC_sha hmac;
        const uint8_t key[4] = {1, 2, 3, 4};
        uint8_t out[32];
        // Each row breaks exactly one rule: null key, empty key, null message, empty message, null
        // output, and a 31-byte output, one short of a digest.
        struct Case {
            const uint8_t* key;
            size_t key_length;
            const uint8_t* message;
            size_t message_length;
            uint8_t* out;
            size_t out_length;
        } cases[] = {
            {nullptr, 4, key, 4, out, 32}, {key, 0, key, 4, out, 32}, {key, 4, nullptr, 4, out, 32},
            {key, 4, key, 0, out, 32},     {key, 4, key, 4, nullptr, 32}, {key, 4, key, 4, out, 31},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(hmac.HMAC_SHA256(c.key, c.key_length, c.message, c.message_length, c.out, c.out_length),
                      CHIP_ERROR_INVALID_ARGUMENT);
        }
    }));
}

// Two published vectors, plus an empty-salt case on the first case's secret and info; an empty
// salt makes HKDF use 32 zero bytes, so its output differs from case 1's.
TEST(CryptoHkdf, OutputsAreThoseOfRfc5869) {
    EXPECT_SIM_OK(crypto_test::run([] {
        struct Case {
            std::vector<uint8_t> secret, salt, info;
            std::string okm;
        } cases[] = {
            // RFC 5869 test cases 1 and 2.
            {repeat(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
             "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
            {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
             "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2"
             "f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
            // An empty salt is the standard's zero salt (case 1's secret and info).
            {repeat(0x0b, 22), {}, counting(0xf0, 0xf9),
             "abbafb13f5c1bc489d4203135817956dd521b39e3bd61d1cc85cef884d1f8e2e2ca9c19f23df620dd394"},
        };
        HKDF_sha hkdf;
        for (const Case& c : cases) {
            // The output size comes from the expected hex, e.g. 84 hex digits give 42 bytes.
            std::vector<uint8_t> out(c.okm.size() / 2);
            // An empty salt is passed as nullptr with length 0, the only null salt the method
            // accepts.
            EXPECT_EQ(hkdf.HKDF_SHA256(c.secret.data(), c.secret.size(), c.salt.empty() ? nullptr : c.salt.data(),
                                       c.salt.size(), c.info.data(), c.info.size(), out.data(), out.size()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(out), c.okm);
        }
    }));
}

TEST(CryptoHkdf, AnEmptyInfoAndOtherMissingArgumentsAreRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        HKDF_sha hkdf;
        const uint8_t in[4] = {1, 2, 3, 4};
        uint8_t out[42];
        // RFC 5869 case 3 has an empty info: refused here.
        const auto secret = repeat(0x0b, 22);
        // The salt here is null with length 0, which is allowed, so the refusal comes from the
        // zero-length info alone, even though its pointer is valid.
        EXPECT_EQ(hkdf.HKDF_SHA256(secret.data(), secret.size(), nullptr, 0, in, 0, out, 42),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(secret.data(), secret.size(), nullptr, 0, nullptr, 4, out, 42),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(nullptr, 4, in, 4, in, 4, out, 42), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(in, 0, in, 4, in, 4, out, 42), CHIP_ERROR_INVALID_ARGUMENT);
        // A null salt is allowed only with length 0; length 4 makes it a missing argument.
        EXPECT_EQ(hkdf.HKDF_SHA256(in, 4, nullptr, 4, in, 4, out, 42), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(in, 4, in, 4, in, 4, nullptr, 42), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(hkdf.HKDF_SHA256(in, 4, in, 4, in, 4, out, 0), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

TEST(CryptoHkdf, ALibraryRefusalIsAnInternalErrorWithTheLibrarysText) {
    EXPECT_SIM_OK(crypto_test::run([] {
        HKDF_sha hkdf;
        const uint8_t in[4] = {1, 2, 3, 4};
        // More than 255 blocks of output is beyond HKDF.
        std::vector<uint8_t> out(255 * 32 + 1);
        // 8161 bytes is one more than 255 blocks of 32, so the argument checks pass and the
        // library itself refuses, which surfaces as CHIP_ERROR_INTERNAL.
        EXPECT_EQ(hkdf.HKDF_SHA256(in, 4, in, 4, in, 4, out.data(), out.size()), CHIP_ERROR_INTERNAL);
        // The refusal must also be logged with the library's text; the collected log is printed if
        // it is not.
        EXPECT_TRUE(crypto_test::logged_library_error()) << simtest::collected_log();
    }));
}

// Salts of 16 bytes ("SPAKE2P Key Salt") and 32 bytes ("saltSALT" four times) sit at the two ends
// of the accepted range; the passcode 20202021 is 0x01344225, hence the bytes 25 42 34 01.
TEST(CryptoPbkdf2, KeysAreThePkcs5OnesForSaltsOf16To32Bytes) {
    EXPECT_SIM_OK(crypto_test::run([] {
        struct Case {
            std::vector<uint8_t> password, salt;
            unsigned iterations;
            std::string key;
        } cases[] = {
            {text("password"), text("SPAKE2P Key Salt"), 1000,
             "eea6bce152690a949f9f013c5e32c6a653b510642cfecad3dcddbc813ecd6c59e82d22242f7dfe2e64b6a8948da9c013de08d9eb39d"
             "837924c92901b38b3bd69e791f379be1fc93c39b86745a53be2a2"},
            {text("passwordPASSWORDpassword"), text("saltSALTsaltSALTsaltSALTsaltSALT"), 4096,
             "1c17fbba0726de612cd5b679961ff5bc64472d112e7c604faabd94c20919773ed20ad8af9313d302"},
            // The setup passcode 20202021 as 4 bytes little-endian, as commissioning uses it.
            {{0x25, 0x42, 0x34, 0x01}, text("SPAKE2P Key Salt"), 1000,
             "aba60c30416b8f4177f5e16ad514cfd9577513f02fd60506b1049d0f2c7310010e5e40bfd86b4ef681a88b71e9e2a853985a7def916"
             "ea30e01b8722fbf7d0e38856c12cd64c225bb24ef21417e0e44e5"},
        };
        PBKDF2_sha256 pbkdf2;
        for (const Case& c : cases) {
            // Sized from the expected hex, so each case derives exactly as many bytes as its
            // published key.
            std::vector<uint8_t> out(c.key.size() / 2);
            EXPECT_EQ(pbkdf2.pbkdf2_sha256(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                                           c.iterations, static_cast<uint32_t>(out.size()), out.data()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(out), c.key);
        }
    }));
}

TEST(CryptoPbkdf2, SaltsOutsideSixteenToThirtyTwoBytesAndMissingArgumentsAreRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        PBKDF2_sha256 pbkdf2;
        // 33 bytes long so that every length tried, up to 33, stays inside the buffer.
        const auto salt = repeat(0x5a, 33);
        const uint8_t password[] = {'p', 'w'};
        uint8_t out[32];
        // 0 and 15 fall below the 16-byte minimum and 33 lies above the 32-byte maximum; the
        // length is printed if a case fails.
        for (size_t length : {0u, 15u, 33u}) {
            EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 2, salt.data(), length, 10, 32, out), CHIP_ERROR_INVALID_ARGUMENT)
                << length;
        }
        // The bounds themselves are accepted; 10 iterations keeps the test fast, and the method
        // sets no lower limit on iterations.
        for (size_t length : {16u, 32u}) {
            EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 2, salt.data(), length, 10, 32, out), CHIP_NO_ERROR) << length;
        }
        // Each remaining call breaks one rule with a valid 16-byte salt: null password, empty
        // password, null salt, zero key length, null output.
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(nullptr, 2, salt.data(), 16, 10, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 0, salt.data(), 16, 10, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 2, nullptr, 16, 10, 32, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 2, salt.data(), 16, 10, 0, out), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pbkdf2.pbkdf2_sha256(password, 2, salt.data(), 16, 10, 32, nullptr), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

}  // namespace
