// "aes", "ecdsa", "hmac" and "sha" on the simulated crypto engine: every verdict green
// with the fixed data, the exact report of a case, and a wrong expected value turning
// exactly its own case red.
#include <cstring>

#include "crypto_test/crypto_test_i.h"
#include "crypto_test/crypto_test_test_support.h"
#include "nwp/crypto_engine.h"

namespace {

using cryptotestshell::green;
using cryptotestshell::lines;
using cryptotestshell::red;
using cryptotestshell::Shell;

// Upper-case hex with no separators, matching crypto_common_print_buffer_hex.
std::string hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The expected counts are AES 3 sizes × 3 modes × 2 = 18, ECDSA 1 + 4 × 3 = 13, HMAC 4 × 2 = 8 and
// SHA 5.
TEST(CryptoTestEngine, EveryVerdictIsGreenWithTheFixedData) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        const struct {
            const char* command;
            size_t verdicts;
            const char* done;
        } cases[] = {
            {"aes", 18, "Crypto AES Encryption done"},
            {"ecdsa", 13, "Crypto ECDSA done"},
            {"hmac", 8, "Crypto HMAC done"},
            {"sha", 5, "Crypto SHA done"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const std::string output = shell.line(c.command);
            EXPECT_EQ(green(output).size(), c.verdicts) << output;
            EXPECT_EQ(red(output).size(), 0u) << output;
            EXPECT_EQ(cryptotestshell::last_line(output), c.done);
        }
    }));
}

TEST(CryptoTestEngine, TheAesReportOfOneModeAndItsHeadings) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        const std::string output = shell.line("aes");
        for (const char* heading :
             {"\r\n\r\nCrypto AES 128 bit key\r\n", "\r\n\r\nCrypto AES 192 bit key\r\n", "\r\n\r\nCrypto AES 256 bit key\r\n",
              "Crypto AES VexoHalCryptoAesModeCTR\r\n", "Crypto AES Wrap key\r\nKey =\t\t4142434445464748494A4B4C4D4E4F50\r\n",
              "Crypto AES VexoHalCryptoAesModeCBC, Wrap key\r\n",
              "\033[32mVexoHalCryptoAesModeECB, Wrap key mode success\r\n\033[0m"}) {
            EXPECT_NE(output.find(heading), std::string::npos) << heading;
        }
        // These are the 32 characters of the fixed AES message.
        const std::string plain = "Kovalume crypto self-test text!!";
        const std::string check = "msg =\t\t" + plain + "\r\nmsg =\t\t" +
                                  hex(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()) + "\r\nmsg ecrypt =\t";
        EXPECT_NE(output.find("Crypto AES VexoHalCryptoAesModeECB\r\n" + check), std::string::npos);
        EXPECT_NE(output.find("\r\nmsg decrypt= \t" + plain + "\r\n\033[32mVexoHalCryptoAesModeECB mode success\r\n"),
                  std::string::npos);
        // The encrypted buffer is shown over 64 bytes, of which 32 were written.
        const size_t shown = output.find("msg ecrypt =\t");
        ASSERT_NE(shown, std::string::npos);
        // Adding 13 skips "msg ecrypt =\t". The first 64 hex digits are the 32 written bytes, and
        // the next 64 are the untouched zero bytes before CR LF.
        EXPECT_EQ(output.substr(shown + 13 + 64, 64 + 2), std::string(64, '0') + "\r\n");
    }));
}

TEST(CryptoTestEngine, TheReportsOfAnHmacAndAShaCase) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        namespace data = crypto_test_data;
        const std::string hmac = shell.line("hmac");
        // Adding 13 covers "success" (7), the 4-character colour reset and CR LF (2), so the
        // prefix ends with the first case's verdict line.
        EXPECT_EQ(hmac.substr(0, hmac.find("success\033[0m\r\n") + 13),
                  "\033[33mHMAC key wrap off test\033[0m\r\nMessage =\t" + hex(data::hmac::message, 54) +
                      "\r\nDigest =\t" + hex(data::hmac::digest_output_sha1, 20) + "\r\nExpected =\t" +
                      hex(data::hmac::digest_output_sha1, 20) + "\r\n\033[32mHMAC_SHA1 mode success\033[0m\r\n");
        // With the 64-byte HMAC key the simulated engine reports a wrapped size of 80 bytes.
        EXPECT_NE(hmac.find("\033[33mHMAC key wrap on test\033[0m\r\nKey =\t\t" + hex(data::hmac::key_hmac, 64) +
                            "\r\nWrapped key size = 80\r\nWrapped key =\t"),
                  std::string::npos)
            << hmac;

        const std::string sha = shell.line("sha");
        // The message line shows the 113 stored bytes, the terminating zero included.
        const std::string message = "Message =\t\t" + hex(data::sha::message, 113) + "\r\n";
        // The last printed byte is the array's terminating zero, which is not part of the hashed
        // 112 bytes.
        EXPECT_EQ(message.substr(message.size() - 4), "00\r\n");
        EXPECT_EQ(sha.substr(0, sha.find("success\033[0m\r\n") + 13),
                  message + "Digest =\t\t" + hex(data::sha::digest_out_sha1, 20) + "\r\nExpected =\t" +
                      hex(data::sha::digest_out_sha1, 20) + "\r\n\033[32mSHA1 mode success\033[0m\r\n");
        EXPECT_NE(sha.find("\033[32mSHA224 mode success\033[0m\r\nCrypto SHA done"), std::string::npos);
    }));
}

TEST(CryptoTestEngine, TheEcdsaVerdictsInTheirTwoFormsAndTheKnownSignature) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        const std::string output = shell.line("ecdsa");
        // Finding this at position 0 shows the output starts with the message, the known-signature
        // verdict and the first signing case.
        EXPECT_EQ(output.find("message =\t\t" + hex(crypto_test_data::input_data, 32) +
                              "\r\n\033[32m ECDSA signature_test success\033[0m\r\n\033[33mECDSA SECP256R1 key wrap off "
                              "test\033[0m\r\nECDSA SHA256 mode\r\nSignature =\t30"),
                  0u)
            << output;
        size_t plain = 0;
        size_t spaced = 0;
        // Moving one past each match counts every occurrence without counting the same one twice.
        for (size_t at = 0; (at = output.find("\033[32mECDSA mode success\r\n\033[0m", at)) != std::string::npos; ++at) {
            ++plain;
        }
        for (size_t at = 0; (at = output.find("\033[32m ECDSA mode success\033[0m\r\n", at)) != std::string::npos; ++at) {
            ++spaced;
        }
        // The three plain successes come only from SECP256R1 with wrapping off. The other three
        // sets of three modes give nine spaced successes.
        EXPECT_EQ(plain, 3u);
        EXPECT_EQ(spaced, 9u);
        for (const char* heading : {"\033[33mECDSA SECP256R1 key wrap on test\033[0m\r\nKey =\t\t",
                                    "\033[33mECDSA SECP224R1 key wrap off test\033[0m\r\nECDSA SHA256 mode\r\n",
                                    "\033[33mECDSA SECP224R1 key wrap on test\033[0m\r\nKey =\t\t",
                                    "ECDSA SHA512 mode\r\n"}) {
            EXPECT_NE(output.find(heading), std::string::npos) << heading;
        }
    }));
}

// A wrong expected value, a damaged known signature or a failing engine: exactly the
// cases concerned turn red, and every case still runs.
TEST(CryptoTestEngine, AWrongExpectedValueTurnsExactlyItsCaseRed) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        // Flipping one bit of the expected SHA-256 digest reddens only that case. The other four
        // stay green.
        crypto_test_data::sha::digest_out_sha256[5] ^= 0x01;
        std::string output = shell.line("sha");
        EXPECT_EQ(red(output), std::vector<std::string>{"\033[31mSHA256 mode failed\033[0m"});
        EXPECT_EQ(green(output).size(), 4u);

        // The HMAC_SHA512 expected digest is checked by both the unwrapped and wrapped passes, so
        // it turns red twice and six cases remain green.
        crypto_test_data::hmac::digest_output_sha512[63] ^= 0x80;
        output = shell.line("hmac");
        EXPECT_EQ(red(output), (std::vector<std::string>{"\033[31mHMAC_SHA512 mode failed\033[0m",
                                                         "\033[31mHMAC_SHA512 mode failed\033[0m"}));
        EXPECT_EQ(green(output).size(), 6u);

        // Only the stored known signature is damaged. The 12 signing cases verify their own fresh
        // signatures and stay green.
        crypto_test_data::ecdsa::signature_test[10] ^= 0x01;
        output = shell.line("ecdsa");
        EXPECT_EQ(red(output), std::vector<std::string>{"\033[31m ECDSA signature_test failed\033[0m"});
        EXPECT_EQ(green(output).size(), 12u);

        // The engine refuses the next AES command: that mode's case alone fails.
        sim::nwp::crypto_engine().fail(sim::nwp::CryptoOperation::Aes, 0x21);
        output = shell.line("aes");
        EXPECT_EQ(red(output), std::vector<std::string>{"\033[31mVexoHalCryptoAesModeECB mode failed"});
        EXPECT_EQ(green(output).size(), 17u);
    }));
}

}  // namespace
