// Public keys and certificate signing requests derived from stored private keys, checked
// by mbedTLS: the public point matches an independent derivation, the request parses and
// its signature verifies against it.
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/log.h"
#include "flash/flash.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"

namespace {

using cryptotest::Bytes;
using cryptotest::counting;
using cryptotest::hex;
using cryptotest::log_has;
using cryptotest::run_storage;

// Every private key in these tests is made for the Main partition, and flags are passed as a plain
// value so cases can set bits beside Wrap.
VexoHalCryptoKey* private_key(VexoHalCryptoKeyType type, uint32_t id, const Bytes& data, uint32_t flags) {
    return cryptotest::make_key(VexoHalCryptoPartitionMain, type, id, data, flags);
}

// This is a repeatable random source for the point multiplication, whose result Q does not depend
// on it. Byte i is i*7+1 truncated to 8 bits, so bytes 0, 1 and 2 read 1, 8 and 15.
int test_random(void*, unsigned char* output, size_t length) {
    for (size_t i = 0; i < length; ++i) output[i] = static_cast<uint8_t>(i * 7 + 1);
    return 0;
}

// Derives Q = d·G with mbedTLS alone, apart from the PSA path under test, and writes it
// uncompressed into size bytes: 65 for P-256, 57 for P-224.
Bytes public_key_of(mbedtls_ecp_group_id group, const Bytes& private_key, size_t size) {
    mbedtls_ecp_keypair pair;
    mbedtls_ecp_keypair_init(&pair);
    EXPECT_EQ(mbedtls_ecp_group_load(&pair.grp, group), 0);
    EXPECT_EQ(mbedtls_mpi_read_binary(&pair.d, private_key.data(), private_key.size()), 0);
    EXPECT_EQ(mbedtls_ecp_mul(&pair.grp, &pair.Q, &pair.d, &pair.grp.G, test_random, nullptr), 0);
    Bytes out(size);
    size_t length = 0;
    EXPECT_EQ(mbedtls_ecp_point_write_binary(&pair.grp, &pair.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out.data(), size), 0);
    mbedtls_ecp_keypair_free(&pair);
    return out;
}

struct Stored {
    VexoHalCryptoStatus status;
    VexoHalCryptoKeyHeader header;
    Bytes data;
};

// Reads the record back through a fresh buffer and keeps only header.size data bytes, so data
// compares equal to exactly what was stored.
Stored stored(VexoHalCryptoPartition partition, VexoHalCryptoKeyType type, uint32_t id) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    Stored s{vexo_hal_crypto_storage_read(key, type, id), key->header, Bytes(key->data, key->data + key->header.size)};
    vexo_hal_crypto_storage_free(key);
    return s;
}

// ---- Public keys

TEST(KeyDerivePublic, ThePublicKeyOfEachCurveIsStoredBesideItsPrivateKey) {
    struct Case {
        VexoHalCryptoKeyType type;
        size_t size;
        mbedtls_ecp_group_id group;
        VexoHalCryptoKeyType public_type;
        size_t public_size;
    };
    // For each curve the table gives the private key size and group, and the public type and size
    // the derivation must store.
    const Case cases[] = {
        {VexoHalCryptoKeyTypeEcdsaPriv256, 32, MBEDTLS_ECP_DP_SECP256R1, VexoHalCryptoKeyTypeEcdsaPub256, 65},
        {VexoHalCryptoKeyTypeEcdsaPriv224, 28, MBEDTLS_ECP_DP_SECP224R1, VexoHalCryptoKeyTypeEcdsaPub224, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_SIM_OK(run_storage([&c] {
            const Bytes secret = counting(c.size, 0x21);
            // The Wrap flag stays with the private key only; other flag bits are kept.
            VexoHalCryptoKey* key = private_key(c.type, 0x17, secret, 0x80000005u);
            EXPECT_EQ(vexo_hal_crypto_storage_gen_asymmetric_pub_key(key), VexoHalCryptoStatusOk);
            vexo_hal_crypto_storage_free(key);
            const Stored s = stored(VexoHalCryptoPartitionMain, c.public_type, 0x17);
            EXPECT_EQ(s.status, VexoHalCryptoStatusOk);
            EXPECT_EQ(s.header.size, c.public_size);
            // 0x80000005 loses bit 0, the Wrap bit, and keeps the rest, giving 0x80000004.
            EXPECT_EQ(s.header.flags, 0x80000004u);
            EXPECT_EQ(s.data, public_key_of(c.group, secret, c.public_size));
            // Each step of a successful derivation logs one debug line, and all four must appear.
            for (const char* line : {"[D][VexoHalCryptoStorage] \x1b[0mPSA crypto library initialization Success\r\n",
                                     "[D][VexoHalCryptoStorage] \x1b[0mImport Key success\r\n",
                                     "[D][VexoHalCryptoStorage] \x1b[0mExport Public Key from Private Key Success\r\n",
                                     "[D][VexoHalCryptoStorage] \x1b[0mDestroy Key Success\r\n"}) {
                EXPECT_TRUE(log_has(line)) << line;
            }
        }));
    }
}

TEST(KeyDerivePublic, AKeyThePsaLayerRefusesGivesFailAndNoRecord) {
    EXPECT_SIM_OK(run_storage([] {
        // The PSA layer refuses this key at import, so the call fails before any record is built,
        // and a lookup afterwards finds no public key.
        VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 1, Bytes(32, 0), 0);
        EXPECT_EQ(vexo_hal_crypto_storage_gen_asymmetric_pub_key(key), VexoHalCryptoStatusFail);
        vexo_hal_crypto_storage_free(key);
        EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mImport Key failed with error: status -135\r\n"))
            << simtest::collected_log();
        EXPECT_EQ(stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPub256, 1).status,
                  VexoHalCryptoStatusNotFound);
    }));
}

TEST(KeyDerivePublic, AStoredWrappedKeyIsNoPlainKeyAndGivesFail) {
    EXPECT_SIM_OK(run_storage([] {
        VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 2, counting(32, 1), VexoHalCryptoKeyFlagWrap);
        // After this write the buffer holds the wrapped data and a flash address, which is the
        // case the derivation refuses.
        ASSERT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
        EXPECT_EQ(vexo_hal_crypto_storage_gen_asymmetric_pub_key(key), VexoHalCryptoStatusFail);
        vexo_hal_crypto_storage_free(key);
        EXPECT_EQ(stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPub256, 2).status,
                  VexoHalCryptoStatusNotFound);
    }));
}

// ---- Signing requests

struct ParsedCsr {
    bool parsed = false;
    std::string subject;
    Bytes public_key;
    bool signature_valid = false;
};

// Each field is set only when its own step succeeds, so a broken request shows up as false or
// empty fields.
ParsedCsr parse_csr(const Bytes& der) {
    ParsedCsr result;
    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    if (mbedtls_x509_csr_parse_der(&csr, der.data(), der.size()) == 0) {
        result.parsed = true;
        char subject[512];
        if (mbedtls_x509_dn_gets(subject, sizeof subject, &csr.subject) > 0) result.subject = subject;
        // The point is taken only from a P-256 EC key and written uncompressed, for comparison
        // with public_key_of.
        if (mbedtls_pk_get_type(&csr.pk) == MBEDTLS_PK_ECKEY) {
            const mbedtls_ecp_keypair* pair = mbedtls_pk_ec(csr.pk);
            Bytes point(65);
            size_t length = 0;
            if (pair->grp.id == MBEDTLS_ECP_DP_SECP256R1 &&
                mbedtls_ecp_point_write_binary(&pair->grp, &pair->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, point.data(),
                                               point.size()) == 0) {
                result.public_key = point;
            }
        }
        uint8_t hash[32];
        // The signature is checked over the request info, csr.cri, hashed with SHA-256, the digest
        // the writer was set to use.
        if (csr.sig_md == MBEDTLS_MD_SHA256 &&
            mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), csr.cri.p, csr.cri.len, hash) == 0) {
            result.signature_valid =
                mbedtls_pk_verify(&csr.pk, MBEDTLS_MD_SHA256, hash, sizeof hash, csr.sig.p, csr.sig.len) == 0;
        }
    }
    mbedtls_x509_csr_free(&csr);
    return result;
}

TEST(KeyDeriveCsr, TheRequestParsesNamesItsSubjectAndVerifiesWithTheKeysPublicPoint) {
    EXPECT_SIM_OK(run_storage([] {
        const Bytes secret = counting(32, 0x61);
        // Flags 0x4 leave Wrap clear, so the plain key can sign.
        VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 0x11, secret, 0x4);
        EXPECT_EQ(vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Matter Light #1 Mvid:1049 Mpid:8005"),
                  VexoHalCryptoStatusOk);
        // The key buffer stays plain for the write that follows.
        EXPECT_EQ(Bytes(key->data, key->data + 32), secret);
        vexo_hal_crypto_storage_free(key);
        const Stored s = stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCsrDerEcdsa256, 0x11);
        ASSERT_EQ(s.status, VexoHalCryptoStatusOk);
        // The request is stored with flags 0, whatever bits the private key carried.
        EXPECT_EQ(s.header.flags, 0u);
        const ParsedCsr csr = parse_csr(s.data);
        EXPECT_TRUE(csr.parsed);
        EXPECT_EQ(csr.subject, "CN=Matter Light \\#1 Mvid:1049 Mpid:8005");  // as mbedTLS prints it
        // The request's subject key must equal the separate derivation, and the signature must
        // verify against it. Together these tie the signature to this private key.
        EXPECT_EQ(csr.public_key, public_key_of(MBEDTLS_ECP_DP_SECP256R1, secret, 65));
        EXPECT_TRUE(csr.signature_valid);
        for (const char* line : {"[D][VexoHalCryptoStorage] \x1b[0mSubject name set for CSR: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n",
                                 "[D][VexoHalCryptoStorage] \x1b[0mKey context setup for CSR\r\n",
                                 "[D][VexoHalCryptoStorage] \x1b[0mCSR DER generated successfully\r\n",
                                 "[D][VexoHalCryptoStorage] \x1b[0mDestroy Key Success\r\n"}) {
            EXPECT_TRUE(log_has(line)) << line;
        }
    }));
}

TEST(KeyDeriveCsr, RequestsThatCannotBeMadeOrStoredGiveFailAndStoreNothing) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::string subject;
        const char* line;
    };
    std::string long_subject;
    // This gives four attributes of 240 characters each, about 976 characters of subject. With the
    // key and signature, the DER passes the 996-byte record limit yet fits the 2048-byte work
    // buffer, so the size check refuses it, not the encoder.
    for (const char* attribute : {"CN=", ",O=", ",OU=", ",L="}) long_subject += attribute + std::string(240, 'x');
    const Case cases[] = {
        {"wrap flag", VexoHalCryptoKeyFlagWrap, "CN=x",
         "[E][VexoHalCryptoStorage] \x1b[0mA signing request needs the plain key: the Wrap flag is set\r\n"},
        {"unknown attribute", 0, "XX=abc", "[E][VexoHalCryptoStorage] \x1b[0mFailed to set subject name for CSR: -8448\r\n"},
        {"longer than a record", 0, long_subject, "exceeds 996 bytes\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(run_storage([&c] {
            // A snapshot of the whole common flash area; equality after the call shows the failing
            // case wrote nothing.
            const Bytes before = sim::flash::area_bytes(sim::flash::Area::Common);
            VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 3, counting(32, 1), c.flags);
            EXPECT_EQ(vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, c.subject.c_str()), VexoHalCryptoStatusFail);
            vexo_hal_crypto_storage_free(key);
            EXPECT_TRUE(log_has(c.line)) << simtest::collected_log();
            EXPECT_EQ(sim::flash::area_bytes(sim::flash::Area::Common), before);
        }));
    }
}

// A failed vexo_check stops the simulation, which EXPECT_SIM_HALTED observes with its message.
TEST(KeyDerive, WrongKeyTypesAndSizesStopTheSystem) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"public key of a public key",
         [] {
             // A public type fails the private-type check and halts before any PSA call.
             VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPub256, 1, counting(65), 0);
             (void)vexo_hal_crypto_storage_gen_asymmetric_pub_key(key);
         }},
        {"request of a P-224 key",
         [] {
             // The request path takes only P-256 keys.
             VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv224, 1, counting(28, 1), 0);
             (void)vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=x");
         }},
        {"request of 31 bytes",
         [] {
             // 31 bytes fails the exact 32-byte size check, even with the right type.
             VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 1, counting(31, 1), 0);
             (void)vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_HALTED(run_storage([&c] { c.call(); }), "vexo_check failed");
    }
}

TEST(KeyDerive, NoKeyByteReachesTheLog) {
    EXPECT_SIM_OK(run_storage([] {
        // Trace level lets every message through, so a key byte in any message would be caught.
        vexo_log_set_level(VexoLogLevelTrace);
        const Bytes secret = counting(32, 0xB1);
        VexoHalCryptoKey* key = private_key(VexoHalCryptoKeyTypeEcdsaPriv256, 9, secret, 0);
        EXPECT_EQ(vexo_hal_crypto_storage_gen_asymmetric_pub_key(key), VexoHalCryptoStatusOk);
        EXPECT_EQ(vexo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=x"), VexoHalCryptoStatusOk);
        // Setting Wrap after both derivations makes this write store the key wrapped. Writing the
        // same type and id a second time gives Duplicate.
        key->header.flags = VexoHalCryptoKeyFlagWrap;
        EXPECT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
        EXPECT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusDuplicate);
        vexo_hal_crypto_storage_free(key);
        EXPECT_EQ(stored(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 9).status, VexoHalCryptoStatusOk);
        const std::string& log = simtest::collected_log();
        EXPECT_FALSE(log.empty());
        std::string lower = hex(secret);
        for (char& ch : lower) ch = static_cast<char>(tolower(ch));
        // The 64 hex characters of the 32-byte secret are checked as eight windows of 8, at
        // offsets 0 to 56, both as hex() gives them and lowercased.
        for (size_t at = 0; at + 8 <= 64; at += 8) {
            EXPECT_EQ(log.find(hex(secret).substr(at, 8)), std::string::npos);
            EXPECT_EQ(log.find(lower.substr(at, 8)), std::string::npos);
        }
        // The first 4 secret bytes must not appear in raw form either.
        EXPECT_EQ(log.find(std::string(secret.begin(), secret.begin() + 4)), std::string::npos);
    }));
}

}  // namespace
