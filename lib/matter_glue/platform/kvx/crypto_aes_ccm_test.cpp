// AES-128-CCM against NIST SP 800-38C and RFC 3610, the tag lengths the stack allows,
// and tampering.
#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace {

using namespace crypto_test;

// Inclusive at both ends, so counting(0xc0, 0xcf) gives 16 bytes. The counter is an unsigned int,
// so a last value of 0xff still ends the loop.
std::vector<uint8_t> counting(uint8_t first, uint8_t last) {
    std::vector<uint8_t> bytes;
    for (unsigned b = first; b <= last; ++b) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

// Copies exactly 16 bytes, so raw must hold at least that many.
Aes128KeyHandle key_of(const std::vector<uint8_t>& raw) {
    Aes128KeyHandle key;
    memcpy(key.AsMutable<Symmetric128BitsKeyByteArray>(), raw.data(), 16);
    return key;
}

struct CcmCase {
    const char* name;
    std::vector<uint8_t> key, nonce, aad, plaintext;
    size_t tag_length;
    // The hex of the ciphertext followed directly by the tag.
    std::string ciphertext_and_tag;
};

std::vector<CcmCase> cases() {
    // The RFC inputs are a 13-byte nonce, 8 bytes of additional data and 23 bytes of plaintext
    // (0x08 to 0x1e).
    const auto rfc_key = counting(0xc0, 0xcf);
    const auto rfc_nonce = from_hex("00000003020100a0a1a2a3a4a5");
    const auto rfc_aad = counting(0x00, 0x07);
    const auto rfc_plaintext = counting(0x08, 0x1e);
    // The 12- and 16-byte tag cases reuse packet 1's inputs. Their first 46 hex digits, the
    // 23-byte ciphertext, match packet 1 and only the tag differs. The "no data" expectation is
    // just the 16-byte tag.
    return {
        {"SP 800-38C example 3", counting(0x40, 0x4f), counting(0x10, 0x1b), counting(0x00, 0x13),
         counting(0x20, 0x37), 8, "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951"},
        {"RFC 3610 packet 1", rfc_key, rfc_nonce, rfc_aad, rfc_plaintext, 8,
         "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0"},
        {"12-byte tag", rfc_key, rfc_nonce, rfc_aad, rfc_plaintext, 12,
         "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38448656d11aaaaf12cb8dff99e"},
        {"16-byte tag", rfc_key, rfc_nonce, rfc_aad, rfc_plaintext, 16,
         "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384509da654e32deac369c2dae7133cb08d"},
        {"no data", rfc_key, rfc_nonce, rfc_aad, {}, 16, "f7b967ed442fa8dbf354efe573b846a9"},
    };
}

TEST(CryptoAesCcm, EncryptionGivesThePublishedCiphertextsAndDecryptionTheirPlaintexts) {
    EXPECT_SIM_OK(crypto_test::run([] {
        for (const CcmCase& c : cases()) {
            SCOPED_TRACE(c.name);
            const Aes128KeyHandle key = key_of(c.key);
            // Each buffer is one byte longer than the plaintext, so data() is a real pointer even
            // in the empty case. Only the plaintext's length is compared.
            std::vector<uint8_t> ciphertext(c.plaintext.size() + 1), tag(c.tag_length);
            // An empty plaintext is passed as nullptr with length 0. This is the one case where
            // valid_arguments accepts no data pointer.
            ASSERT_EQ(AES_CCM_encrypt(c.plaintext.empty() ? nullptr : c.plaintext.data(), c.plaintext.size(),
                                      c.aad.data(), c.aad.size(), key, c.nonce.data(), c.nonce.size(),
                                      ciphertext.data(), tag.data(), tag.size()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(ciphertext.data(), c.plaintext.size()) + to_hex(tag), c.ciphertext_and_tag);

            std::vector<uint8_t> plaintext(c.plaintext.size() + 1);
            // Decrypts the test's own output with its own tag, which also shows that the tag it
            // produced verifies.
            ASSERT_EQ(AES_CCM_decrypt(ciphertext.data(), c.plaintext.size(), c.aad.data(), c.aad.size(), tag.data(),
                                      tag.size(), key, c.nonce.data(), c.nonce.size(), plaintext.data()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(plaintext.data(), c.plaintext.size()), to_hex(c.plaintext));
        }
    }));
}

TEST(CryptoAesCcm, AnyTamperedByteFailsDecryption) {
    EXPECT_SIM_OK(crypto_test::run([] {
        // RFC 3610 packet 1, which has an 8-byte tag.
        const CcmCase c = cases()[1];
        const Aes128KeyHandle key = key_of(c.key);
        const auto sealed = from_hex(c.ciphertext_and_tag);
        const size_t n = c.plaintext.size();
        std::vector<uint8_t> plaintext(n);
        // Flip one bit in the tag, the ciphertext or the additional data.
        for (int where = 0; where < 3; ++where) {
            // Fresh copies are made each round, so exactly one bit differs from the sealed
            // message.
            auto ciphertext = std::vector<uint8_t>(sealed.begin(), sealed.begin() + n);
            auto tag = std::vector<uint8_t>(sealed.begin() + n, sealed.end());
            auto aad = c.aad;
            (where == 0 ? tag : where == 1 ? ciphertext : aad)[0] ^= 1;
            // Each tampering must fail the tag check and come back as CHIP_ERROR_INTERNAL, not as
            // success.
            EXPECT_EQ(AES_CCM_decrypt(ciphertext.data(), n, aad.data(), aad.size(), tag.data(), tag.size(), key,
                                      c.nonce.data(), c.nonce.size(), plaintext.data()),
                      CHIP_ERROR_INTERNAL)
                << where;
        }
        // The failed checks must also have gone through the library-error path that the test
        // support records.
        EXPECT_TRUE(crypto_test::logged_library_error());
    }));
}

TEST(CryptoAesCcm, TagLengthsOtherThan8Or12Or16AndMissingBuffersAreRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const CcmCase c = cases()[1];
        const Aes128KeyHandle key = key_of(c.key);
        const size_t n = c.plaintext.size();
        std::vector<uint8_t> out(n), tag(16);
        // 0 and the CCM-legal 4, 6, 10 and 14 must all be refused before the library is called.
        for (size_t tag_length : {0u, 4u, 6u, 10u, 14u}) {
            EXPECT_EQ(AES_CCM_encrypt(c.plaintext.data(), n, c.aad.data(), c.aad.size(), key, c.nonce.data(),
                                      c.nonce.size(), out.data(), tag.data(), tag_length),
                      CHIP_ERROR_INVALID_ARGUMENT)
                << tag_length;
            // out is both the input and the output. The arguments are refused before either buffer
            // is read.
            EXPECT_EQ(AES_CCM_decrypt(out.data(), n, c.aad.data(), c.aad.size(), tag.data(), tag_length, key,
                                      c.nonce.data(), c.nonce.size(), out.data()),
                      CHIP_ERROR_INVALID_ARGUMENT)
                << tag_length;
        }
        const uint8_t* p = c.plaintext.data();
        const uint8_t* a = c.aad.data();
        const uint8_t* nonce = c.nonce.data();
        // Each call here removes one required pointer, or sets the nonce length to 0, while the
        // matching length stays nonzero.
        EXPECT_EQ(AES_CCM_encrypt(nullptr, n, a, 8, key, nonce, 13, out.data(), tag.data(), 8), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(p, n, a, 8, key, nonce, 13, nullptr, tag.data(), 8), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(p, n, nullptr, 8, key, nonce, 13, out.data(), tag.data(), 8),
                  CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(p, n, a, 8, key, nullptr, 13, out.data(), tag.data(), 8), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(p, n, a, 8, key, nonce, 0, out.data(), tag.data(), 8), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(AES_CCM_encrypt(p, n, a, 8, key, nonce, 13, out.data(), nullptr, 8), CHIP_ERROR_INVALID_ARGUMENT);
        // No additional data at all is fine.
        EXPECT_EQ(AES_CCM_encrypt(p, n, nullptr, 0, key, nonce, 13, out.data(), tag.data(), 8), CHIP_NO_ERROR);
        // A nonce length the mode cannot take is the library's refusal.
        EXPECT_EQ(AES_CCM_encrypt(p, n, a, 8, key, nonce, 6, out.data(), tag.data(), 8), CHIP_ERROR_INTERNAL);
    }));
}

}  // namespace
