// "mbedtls_edsa" and "csr": the PSA steps on the fixed keys, signing with the wrapped key,
// and the certificate signing request, checked with mbedTLS itself.
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_csr.h>

#include "crypto_test/crypto_test_i.h"
#include "crypto_test/crypto_test_test_support.h"
#include "nwp/crypto_engine.h"

namespace {

using cryptotestshell::green;
using cryptotestshell::lines;
using cryptotestshell::red;
using cryptotestshell::Shell;

// Each byte becomes two upper-case hex digits and a space, matching what the command prints for
// the public and wrapped keys, including the trailing space.
std::string spaced_hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        text += cell;
    }
    return text;
}

TEST(CryptoTestPsa, EveryStepOfTheEcdsaRunIsGreen) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        const std::string output = shell.line("mbedtls_edsa");
        // The wrapped key's bytes vary, so the output is checked only up to "Wrapped Key: " here,
        // and from the signing note onward below.
        const std::string expected =
            "\033[32mPSA crypto library initialization Success\r\n\033[0m"
            "\033[32mImport Key success\r\n\033[0m"
            "\033[32mExport Public Key from Private Key Success\r\n\033[0m"
            "\033[32mDestroy Key Success\r\n\033[0m"
            "Public Key: " +
            spaced_hex(crypto_test_data::psa::public_key_check, 65) +
            "\r\n\033[32mPublic Key generated and Public Key Check match\r\n\033[0m"
            "Wrapped Key: ";
        EXPECT_EQ(output.substr(0, expected.size()), expected) << output;
        // This build's crypto library has no PSA driver for the engine's keys: the engine
        // signs, and a yellow note before the step's line says so.
        const std::string tail =
            "\033[33mNote: no PSA driver in this build's crypto library: the crypto engine signed\033[0m\r\n"
            "\033[32mSign Message with Private Key Success\r\n\033[0m"
            "\033[32mImport Public Key Success\r\n\033[0m"
            "\033[32mSignature Verification with Public Key Success\r\n\033[0m"
            "\033[32mDestroy Key Success\r\n\033[0m"
            "Crypto MbedTLS ECDSA done\r\n";
        ASSERT_GE(output.size(), tail.size());
        EXPECT_EQ(output.substr(output.size() - tail.size()), tail) << output;
        EXPECT_TRUE(red(output).empty());
        // The wrapped key shown is not the plain one.
        EXPECT_EQ(output.find("Wrapped Key: " + spaced_hex(crypto_test_data::psa::private_key_init, 32)),
                  std::string::npos);
    }));
}

TEST(CryptoTestPsa, EveryStepRunsWhenAnEarlierOneFailed) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        // Flipping the last byte's low bit makes the exported key differ from the reference, so
        // the check step turns red.
        crypto_test_data::psa::public_key_check[64] ^= 1;
        // The engine refuses to sign: signing and so verification fail, the rest runs.
        sim::nwp::crypto_engine().fail(sim::nwp::CryptoOperation::Ecdsa, 0x21);
        const std::string output = shell.line("mbedtls_edsa");
        const std::vector<std::string> failed = red(output);
        // Three red lines are expected: the check, the signing and the verification. All other
        // steps, including both imports and both destroys, stay green.
        ASSERT_EQ(failed.size(), 3u) << output;
        EXPECT_EQ(failed[0], "\033[31mPublic Key and Public Key Check do not match");
        EXPECT_EQ(failed[1].rfind("\033[31mSign Message with Private key Failed with error: 0x", 0), 0u);
        // This line follows a green line whose colour reset comes after its "\r\n", so it starts
        // with that reset; rfind at 0 tests for a prefix.
        EXPECT_EQ(failed[2].rfind("\033[0m\033[31mSignature Verification with Public Key failed with error: 0x", 0), 0u);
        EXPECT_EQ(cryptotestshell::last_line(output), "Crypto MbedTLS ECDSA done");
    }));
}

TEST(CryptoTestPsa, TheRequestInPemAndDerForTheMatterSubjectSignedByTheKey) {
    EXPECT_SIM_OK(cryptotestshell::run([] {
        Shell shell;
        const std::string output = shell.line("csr");
        const std::string head =
            "\033[32mPSA crypto library initialization Success\r\n\033[0m"
            "\033[32mImport Key success\r\n\033[0m"
            "Generating CSR...\r\n"
            "Subject name: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n"
            "\033[32mSubject name set to: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n\033[0m"
            "\033[32mKey context setup successful\r\n\033[0m"
            // The engine signs the request here too: each writing step's note says so.
            "\033[33mNote: no PSA driver in this build's crypto library: the crypto engine signed\033[0m\r\n"
            "\033[32mCSR in PEM format generated successfully\r\n\033[0m"
            "CSR in PEM format:\r\n\r\n-----BEGIN CERTIFICATE REQUEST-----\n";
        EXPECT_EQ(output.substr(0, head.size()), head) << output;
        EXPECT_TRUE(red(output).empty()) << output;

        // The PEM text parses, names the subject, carries the key's public point and
        // verifies with it.
        const size_t pem_start = output.find("-----BEGIN");
        // 34 is the length of "-----END CERTIFICATE REQUEST-----\n", so the cut keeps the whole
        // end marker.
        const size_t pem_end = output.find("-----END CERTIFICATE REQUEST-----\n") + 34;
        const std::string pem = output.substr(pem_start, pem_end - pem_start);
        mbedtls_x509_csr csr;
        mbedtls_x509_csr_init(&csr);
        // The PEM parser needs the terminating null in its length, which c_str supplies.
        ASSERT_EQ(mbedtls_x509_csr_parse(&csr, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1), 0);
        char name[128];
        ASSERT_GT(mbedtls_x509_dn_gets(name, sizeof name, &csr.subject), 0);
        EXPECT_STREQ(name, "CN=Matter Light \\#1 Mvid:1049 Mpid:8005");  // '#' shown escaped
        unsigned char hash[32];
        // The signature covers the request's info part, so that part is hashed with SHA-256 (the
        // final 0 selects SHA-256 over SHA-224) and checked with the public key the request
        // carries.
        ASSERT_EQ(mbedtls_sha256_ret(csr.cri.p, csr.cri.len, hash, 0), 0);
        EXPECT_EQ(mbedtls_pk_verify(&csr.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, csr.sig.p, csr.sig.len), 0);
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        ASSERT_EQ(mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
        mbedtls_ecp_keypair* pair = mbedtls_pk_ec(key);
        ASSERT_EQ(mbedtls_ecp_group_load(&pair->grp, MBEDTLS_ECP_DP_SECP256R1), 0);
        ASSERT_EQ(mbedtls_mpi_read_binary(&pair->d, crypto_test_data::csr::private_key, 32), 0);
        // Q = d·G on P-256 rebuilds the fixed private key's public point, which must equal the
        // point in the request.
        ASSERT_EQ(mbedtls_ecp_mul(&pair->grp, &pair->Q, &pair->d, &pair->grp.G, nullptr, nullptr), 0);
        EXPECT_EQ(mbedtls_ecp_point_cmp(&pair->Q, &mbedtls_pk_ec(csr.pk)->Q), 0);
        mbedtls_pk_free(&key);

        // The DER: its size line, then its bytes 16 to a line, matching the PEM's content.
        const size_t der_line = output.find(
            "\r\n\033[33mNote: no PSA driver in this build's crypto library: the crypto engine signed\033[0m\r\n"
            "\033[32mCSR in DER format generated successfully\r\n\033[0mCSR in DER format, size: ");
        ASSERT_NE(der_line, std::string::npos);
        // atoi starts just after the six characters of "size: ".
        const int size = atoi(output.c_str() + output.find("size: ", der_line) + 6);
        EXPECT_EQ(static_cast<size_t>(size), csr.raw.len);
        std::string der;
        char cell[4];
        for (size_t i = 0; i < csr.raw.len; ++i) {
            snprintf(cell, sizeof cell, "%02X", csr.raw.p[i]);
            der += cell;
            // Mirrors print_der_lines: a space between bytes, a line end after each 16th, and one
            // more line end after the last byte.
            der += (i + 1) % 16 == 0 ? "\r\n" : " ";
        }
        der += "\r\n";
        const std::string ending = " bytes\r\n\r\n" + der + "\033[32mDestroy Key Success\r\n\033[0m";
        ASSERT_GE(output.size(), ending.size());
        EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
        mbedtls_x509_csr_free(&csr);
    }));
}

}  // namespace
