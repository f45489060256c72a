// "crypto gen" and "crypto gen_csr": keys from the random number generator, their public
// keys, and the signing request with the private key stored wrapped.
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_csr.h>

#include "crypto/crypto_command_test_support.h"
#include "nwp/crypto_engine.h"
#include "nwp/nwp.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

using cryptocmd::Bytes;
using cryptocmd::Shell;

// One stored record as a storage read leaves it: the read's status, the header's flags and
// header.size bytes of data, copied out so they outlive the key buffer.
struct Record {
    VexoHalCryptoStatus status;
    uint32_t flags;
    Bytes data;
};

// Allocates a key buffer for the partition, reads the record of that type and id into it, copies
// status, flags and data, then frees the buffer. Flags and data are copied whatever the status is,
// so callers check the status or the size before relying on them.
Record stored(VexoHalCryptoPartition partition, VexoHalCryptoKeyType type, uint32_t id) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    Record record{vexo_hal_crypto_storage_read(key, type, id), key->header.flags,
                  Bytes(key->data, key->data + key->header.size)};
    vexo_hal_crypto_storage_free(key);
    return record;
}

// The uncompressed public point of a plain P-256 or P-224 private key.
Bytes public_point(const Bytes& secret, mbedtls_ecp_group_id curve) {
    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi d;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&d);
    // 65 bytes is one format byte plus two 32-byte P-256 coordinates. A P-224 point fills only 1 +
    // 2 × 28 = 57 of them, so the vector is cut to the written length below.
    Bytes point(65);
    size_t length = 0;
    // Each step runs only if the one before returned 0. The public point q is the curve generator
    // G multiplied by the secret d, computed here with no random source.
    const bool ok = mbedtls_ecp_group_load(&group, curve) == 0 &&
                    mbedtls_mpi_read_binary(&d, secret.data(), secret.size()) == 0 &&
                    mbedtls_ecp_mul(&group, &q, &d, &group.G, nullptr, nullptr) == 0 &&
                    mbedtls_ecp_point_write_binary(&group, &q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point.data(),
                                                   point.size()) == 0;
    // Any failure leaves an empty vector, which never equals a stored 57- or 65-byte point, so a
    // broken conversion fails the comparison instead of passing it.
    point.resize(ok ? length : 0);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
    return point;
}

// The request's subject, and whether its signature verifies with its own key, which
// must be `point`.
struct Request {
    // Only when the DER parses are the fields after this one filled; otherwise they keep these
    // defaults.
    bool parsed = false;
    std::string subject;
    bool signature_ok = false;
    bool key_is_point = false;
};

// Parses the DER request and renders its subject. It hashes the signed part of the request
// (csr.cri) with SHA-256 and verifies the request's signature over that hash with the request's
// own key. It then writes that key as an uncompressed point and compares it with `point`.
Request parse_request(const Bytes& der, const Bytes& point) {
    Request request;
    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    if (mbedtls_x509_csr_parse_der(&csr, der.data(), der.size()) == 0) {
        request.parsed = true;
        char name[256];
        // A negative return, such as for a too-small buffer, leaves subject empty.
        if (mbedtls_x509_dn_gets(name, sizeof name, &csr.subject) > 0) request.subject = name;
        unsigned char hash[32];
        // The final 0 selects SHA-256 rather than SHA-224. A signature made over anything other
        // than csr.cri does not verify.
        request.signature_ok = mbedtls_sha256_ret(csr.cri.p, csr.cri.len, hash, 0) == 0 &&
                               mbedtls_pk_verify(&csr.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, csr.sig.p, csr.sig.len) == 0;
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(csr.pk);
        Bytes q(65);
        size_t length = 0;
        // key_is_point stays false when no EC keypair is obtained. The written length bounds the
        // comparison, so only the exact point bytes are compared.
        request.key_is_point = ec != nullptr &&
                               mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                                              q.data(), q.size()) == 0 &&
                               Bytes(q.begin(), q.begin() + length) == point;
    }
    // Runs whether or not parsing succeeded, since the structure was initialised either way.
    mbedtls_x509_csr_free(&csr);
    return request;
}

// Each case runs gen on the user partition with flags 0 and id "3<type>". The id field is hex, so
// type 5 gives 0x35, the 0x30 + type looked up below.
TEST(CryptoGen, SymmetricKeysOfEachSizeFromTheGenerator) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        const struct {
            int type;
            size_t size;
        } cases[] = {{0, 16}, {1, 24}, {2, 32}, {3, 20}, {4, 32}, {5, 48}, {6, 64}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.type);
            char line[64];
            snprintf(line, sizeof line, "crypto gen 1 %d 3%d 0", c.type, c.type);
            char report[64];
            snprintf(report, sizeof report, "Key 1:%d:3%d write SUCCESS\r\nRET: 0\r\n", c.type, c.type);
            // For these types only the private key line is printed; no public key is generated.
            EXPECT_EQ(shell.line(line), std::string("Generated private key successfully\r\n") + report);
            const Record record = stored(VexoHalCryptoPartitionUser, static_cast<VexoHalCryptoKeyType>(c.type),
                                         0x30 + static_cast<uint32_t>(c.type));
            EXPECT_EQ(record.status, VexoHalCryptoStatusOk);
            EXPECT_EQ(record.data.size(), c.size);
            // Shows that the stored bytes came from the generator rather than being a zero-filled
            // buffer of the right size.
            EXPECT_NE(record.data, Bytes(c.size, 0));
        }
    }));
}

// Type 8 stores two records under one id, the 32-byte P-256 secret and its public point. Type 7
// does the same with a 28-byte P-224 secret.
TEST(CryptoGen, AnEcdsaKeyIsStoredWithItsPublicKey) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        EXPECT_EQ(shell.line("crypto gen 0 8 21 40"),
                  "Generated public key successfully\r\nGenerated private key successfully\r\n"
                  "Key 0:8:21 write SUCCESS\r\nRET: 0\r\n");
        const Record secret = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 0x21);
        const Record point = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPub256, 0x21);
        ASSERT_EQ(secret.data.size(), 32u);
        // Both records carry the requested flags 0x40 unchanged.
        EXPECT_EQ(secret.flags, 0x40u);
        EXPECT_EQ(point.flags, 0x40u);
        // Recomputing the point from the stored secret proves that the two records belong
        // together.
        EXPECT_EQ(point.data, public_point(secret.data, MBEDTLS_ECP_DP_SECP256R1));

        EXPECT_EQ(shell.line("crypto gen 0 7 22 0"),
                  "Generated public key successfully\r\nGenerated private key successfully\r\n"
                  "Key 0:7:22 write SUCCESS\r\nRET: 0\r\n");
        const Record secret224 = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv224, 0x22);
        const Record point224 = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPub224, 0x22);
        ASSERT_EQ(secret224.data.size(), 28u);
        EXPECT_EQ(point224.data, public_point(secret224.data, MBEDTLS_ECP_DP_SECP224R1));

        // Again under the same id: the public key is a duplicate, and nothing more is stored.
        EXPECT_EQ(shell.line("crypto gen 0 8 21 0"),
                  "Error: Failed to generate public key\r\nKey 0:8:21 write ERROR: Duplicate key\r\nRET: 1\r\n");
        // The secret read back is still the first one, so the refused second gen overwrote
        // nothing.
        EXPECT_EQ(stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 0x21).data, secret.data);
    }));
}

TEST(CryptoGen, UnsupportedTypesRandomFailuresAndRefusals) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // 4294967295 is all 32 bits set; the error prints it signed as -1, while the other types
        // are echoed as typed.
        for (const char* type : {"9", "12", "15", "4294967295"}) {
            EXPECT_EQ(shell.line(std::string("crypto gen 0 ") + type + " 1 0"),
                      std::string("Error: Unsupported key type: ") + (std::string(type) == "4294967295" ? "-1" : type) +
                          "\r\nRET: 1\r\n");
        }
        // The simulated TRNG request fails with 0x1F; gen reports the failure as 1 and stops.
        sim::nwp::crypto_engine().fail(sim::nwp::CryptoOperation::TrngRandom, 0x1F);
        EXPECT_EQ(shell.line("crypto gen 0 2 1 0"), "Error: Failed to generate random buffer:: 1\r\nRET: 1\r\n");
        const std::string gen_usage =
            "usage: crypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\nRET: 1\r\n";
        // With fields missing, or with the non-hex id G, gen's own usage follows the echoed
        // argument text.
        EXPECT_EQ(shell.line("crypto gen"), "crypto gen: illegal option -- \r\n" + gen_usage);
        EXPECT_EQ(shell.line("crypto gen 0 2 1"), "crypto gen: illegal option -- 0 2 1\r\n" + gen_usage);
        EXPECT_EQ(shell.line("crypto gen 0 2 G 0"), "crypto gen: illegal option -- 0 2 G 0\r\n" + gen_usage);
        // The low byte of 258 is 2, which names no partition, so the partition usage is shown
        // instead of gen's own.
        EXPECT_EQ(shell.line("crypto gen 258 2 1 0"),
                  "crypto gen: illegal option -- 258 2 1 0\r\nusage: crypto gen <partition> 0-partition_main, "
                  "1-partition_user\r\nRET: 1\r\n");
        // The empty listing shows that none of the refused or failed commands stored anything.
        EXPECT_EQ(shell.line("crypto list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    }));
}

// With no subject, a warning is printed and the default subject is used. Three records are stored
// under id 0x10, and the report names the private key's type 8.
TEST(CryptoGenCsr, TheDefaultSubjectAndThreeRecordsWithThePrivateKeyWrapped) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        EXPECT_EQ(shell.line("crypto gen_csr 1 10 0"),
                  "Warning: Subject name is required for CSR generation\r\n"
                  "Using default subject name: CN=Default Subject, O=Default Org, C=Default Country\r\n"
                  "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                  "Generated private key successfully\r\nKey 1:8:10 write SUCCESS\r\nRET: 0\r\n");
        const Record point = stored(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeEcdsaPub256, 0x10);
        const Record request = stored(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeCsrDerEcdsa256, 0x10);
        const Record secret = stored(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeEcdsaPriv256, 0x10);
        EXPECT_EQ(point.flags, 0u);
        EXPECT_EQ(request.flags, 0u);
        // Only the private key gets flag bit 0, although the flags field was 0.
        EXPECT_EQ(secret.flags, 1u);
        EXPECT_EQ(secret.data.size(), 32u);
        // The signature verifies with the request's own key, and that key equals the stored public
        // point, so the request was signed by the secret whose public half is stored.
        const Request parsed = parse_request(request.data, point.data);
        EXPECT_TRUE(parsed.parsed);
        EXPECT_EQ(parsed.subject, "CN=Default Subject, O=Default Org, C=Default Country");
        EXPECT_TRUE(parsed.signature_ok);
        EXPECT_TRUE(parsed.key_is_point);
        // Types 10 and 11, the public key and the request, are listed before the private key, as
        // the report lines generate it last.
        EXPECT_EQ(shell.line("crypto list 1"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t1\t10\t0x00000010\r\nkey:\t1\t11\t0x00000010\r\n"
                  "key:\t1\t8\t0x00000010\r\nRET: 0\r\n");
    }));
}

// The wrap flag does not keep the request from being made: the same three records.
TEST(CryptoGenCsr, WithTheWrapFlagTheSameThreeRecordsAndTheSubjectGiven) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        // Everything after the flags field is the subject, spaces included.
        EXPECT_EQ(shell.line("crypto gen_csr 0 5 101 CN=Kova Lamp 7, O=Kovalume"),
                  "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                  "Generated private key successfully\r\nKey 0:8:5 write SUCCESS\r\nRET: 0\r\n");
        const Record point = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPub256, 5);
        const Record request = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCsrDerEcdsa256, 5);
        const Record secret = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 5);
        // The flags field 101 is hex 0x101. The public key keeps it with bit 0 cleared, and the
        // private key keeps bit 0.
        EXPECT_EQ(point.flags, 0x100u);
        EXPECT_EQ(secret.flags, 0x101u);
        const Request parsed = parse_request(request.data, point.data);
        EXPECT_EQ(parsed.subject, "CN=Kova Lamp 7, O=Kovalume");
        EXPECT_TRUE(parsed.signature_ok);
        EXPECT_TRUE(parsed.key_is_point);
    }));
}

TEST(CryptoGenCsr, FailuresAndRefusals) {
    EXPECT_SIM_OK(cryptocmd::run([] {
        Shell shell;
        const std::string usage =
            "usage: crypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP "
            "flash.\r\nRET: 1\r\n";
        EXPECT_EQ(shell.line("crypto gen_csr"), "crypto gen_csr: illegal option -- \r\n" + usage);
        EXPECT_EQ(shell.line("crypto gen_csr 0 5"), "crypto gen_csr: illegal option -- 0 5\r\n" + usage);
        // Partition 9 names no partition, so the partition usage replaces gen_csr's own.
        EXPECT_EQ(shell.line("crypto gen_csr 9 5 0 CN=x"),
                  "crypto gen_csr: illegal option -- 9 5 0 CN=x\r\nusage: crypto gen_csr <partition> "
                  "0-partition_main, 1-partition_user\r\nRET: 1\r\n");
        // A subject the request writer refuses: the public key stays, nothing else.
        EXPECT_EQ(shell.line("crypto gen_csr 0 6 0 FOO=bar"),
                  "Generated public key successfully\r\nError: Failed to generate CSR\r\n"
                  "Key 0:8:6 write ERROR: Fail\r\nRET: 1\r\n");
        // Type 10 is the public key, written before the request failed and left in place.
        EXPECT_EQ(shell.line("crypto list 0"), "\t<part>\t<type>\t<id>\r\nkey:\t0\t10\t0x00000006\r\nRET: 0\r\n");
        sim::nwp::crypto_engine().fail(sim::nwp::CryptoOperation::TrngRandom, 0x1F);
        // A TRNG failure is reported the same way as for gen.
        EXPECT_EQ(shell.line("crypto gen_csr 0 7 0 CN=x"), "Error: Failed to generate random buffer:: 1\r\nRET: 1\r\n");
    }));
}

}  // namespace
