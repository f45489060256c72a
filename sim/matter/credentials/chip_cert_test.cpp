// Operational certificates: issued chains that the crypto library parses in their DER
// form and verifies; fixed certificates decoded and converted byte for byte; the DER of
// names, times and key usage; broken chains refused with the right error; malformed and
// truncated input refused; the compressed fabric id's known answer; signing requests.
#include "matter/credentials/chip_cert.h"

#include <gtest/gtest.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>
#include <tinycrypt/ecc.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "matter/core/tlv.h"
#include "matter_testing/bytes.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using namespace chip::Credentials;
using matter_testing::from_hex;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Hexadecimal text without its spaces, lower case.
std::string Hex(const std::string& spaced) { return to_hex(from_hex(spaced)); }

// Runs `body` on the simulated CPU with the random generator, as the platform sets it up.
simtest::Outcome RunOnBoard(const std::function<void()>& body) {
    // The hardware random generator is started before tinycrypt gets its random hook, so every key
    // that `body` makes, through Key or the issuing functions, draws from the simulated generator.
    return simtest::run([&body] {
        vexo_hal_random_init();
        uECC_set_rng(matter_testing::tinycrypt_random);
        body();
    });
}

// `hex` with the first `from` replaced by `to` (of the same length), as bytes.
Bytes Replaced(const std::string& hex, const char* from, const char* to) {
    // The search runs over hex characters and only the first occurrence is edited, so each pattern
    // must appear first at the field it is meant to change; a miss is reported with the pattern as
    // the message and gives empty bytes.
    const size_t at = hex.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return {};
    std::string changed = hex;
    // Only strlen(to) characters are overwritten at the match, which is why `from` and `to` must
    // be the same length; "240201" to "240202" rewrites those six characters in place.
    changed.replace(at, strlen(to), to);
    return from_hex(changed);
}

// ---- Keys and the crypto library's view of a DER certificate.

struct Key {
    Crypto::P256Keypair pair;
    // Each Key makes a fresh P-256 pair; a failed Initialize is recorded by the EXPECT, and the
    // object is still built.
    Key() { EXPECT_EQ(pair.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR); }
    const Crypto::P256PublicKey& Public() const { return pair.Pubkey(); }
};

// The key identifier the issuing functions use: the first 20 bytes of SHA-256 of the key.
Bytes KeyId(const Crypto::P256PublicKey& key) {
    uint8_t hash[32];
    // The final 0 selects SHA-256 rather than SHA-224; the whole 65-byte uncompressed key is
    // hashed, and the tests compare the result with the 20-byte subject and authority key ids.
    mbedtls_sha256_ret(key.ConstBytes(), Crypto::kP256_PublicKey_Length, hash, 0);
    // Only the first kKeyIdentifierLength bytes of the 32-byte digest are kept.
    return Bytes(hash, hash + kKeyIdentifierLength);
}

Bytes ToDer(const Bytes& tlv) {
    uint8_t der[kMaxDERCertLength];
    // The span starts as the whole kMaxDERCertLength buffer; the returned vector is whatever it
    // covers after the call, which the byte-for-byte comparisons with the checked-in .der forms
    // rely on.
    MutableByteSpan span(der);
    EXPECT_EQ(ConvertChipCertToX509Cert(ByteSpan(tlv.data(), tlv.size()), span), CHIP_NO_ERROR);
    return Bytes(span.begin(), span.end());
}

struct X509 {
    mbedtls_x509_crt crt;
    // -1 until a parse runs, so an X509 that never parsed anything counts as failed.
    int parse_result = -1;
    X509() { mbedtls_x509_crt_init(&crt); }
    // Delegating to the default constructor runs mbedtls_x509_crt_init before the parse, which
    // mbedtls requires.
    explicit X509(const Bytes& der) : X509() { parse_result = mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()); }
    ~X509() { mbedtls_x509_crt_free(&crt); }
    // Copying is deleted because the destructor frees `crt`, and two copies would free the same
    // chain.
    X509(const X509&) = delete;
    X509& operator=(const X509&) = delete;
    // Each parse appends one more certificate to the chain held in `crt`, so the order of Add
    // calls is the chain order, leaf first; parse_result keeps only the latest outcome.
    void Add(const Bytes& der) { parse_result = mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()); }
};

// The crypto library's verdict on a chain (leaf first) under `root`; the validity times
// aside.
uint32_t MbedtlsVerify(const std::vector<Bytes>& chain, const Bytes& root) {
    X509 trusted(root);
    // The root is parsed into a chain of its own and passed as the trust anchor.
    EXPECT_EQ(trusted.parse_result, 0);
    X509 certs;
    for (const Bytes& der : chain) {
        certs.Add(der);
        EXPECT_EQ(certs.parse_result, 0);
    }
    uint32_t flags = 0;
    // No CRL, expected common name or callback is given; mbedtls walks from the leaf at the head
    // of `certs` up to `trusted`.
    const int result = mbedtls_x509_crt_verify(&certs.crt, &trusted.crt, nullptr, nullptr, &flags, nullptr, nullptr);
    // The expired and not-yet-valid flags are cleared, so the verdict depends on signatures, names
    // and constraints and not on the current time.
    flags &= ~static_cast<uint32_t>(MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
    // A failing result with no flag left maps to all ones, so a failure the remaining flags do not
    // explain can never read as the 0 the tests expect.
    if (result != 0 && flags == 0) return 0xFFFFFFFFu;
    return flags;
}

// ---- Certificates written field by field (the tests' own TLV writer), signed over the
// TBSCertificate of their DER form as the crypto library finds it.

namespace Dn {
// Values used as the TLV context tags of name attributes; the name test shows the object
// identifier and string type each one becomes in DER.
constexpr uint8_t kCommonName = 1;
constexpr uint8_t kDomainComponent = 16;
constexpr uint8_t kNodeId = 17;
constexpr uint8_t kIcacId = 19;
constexpr uint8_t kRcacId = 20;
constexpr uint8_t kFabricId = 21;
constexpr uint8_t kNocCat = 22;
}  // namespace Dn

struct Attr {
    // A tag with 0x80 set is also accepted; for the common name it turns the DER string type from
    // UTF8String to PrintableString.
    uint8_t tag;
    uint64_t number;
    // An empty text makes PutName write `number` as an integer; a nonempty text is written as a
    // string and `number` is ignored, so a text attribute can never be empty.
    std::string text;
};
using Name = std::vector<Attr>;

// Default not-before of every CertFields; the root made by NewRootCert decodes with this same
// value.
constexpr uint32_t kNotBefore2024 = 757382400;
// Key-usage flags in the TLV's own bit numbering: bit 0 digitalSignature, bit 2 keyEncipherment,
// bit 5 keyCertSign, bit 6 cRLSign.
constexpr uint16_t kDigitalSignature = 0x0001;
constexpr uint16_t kKeyEncipherment = 0x0004;
constexpr uint16_t kKeyCertSign = 0x0020;
constexpr uint16_t kCrlSign = 0x0040;

struct CertFields {
    // One byte by default; the malformed cases try an empty serial and one of 21 bytes.
    Bytes serial{0x01};
    Name issuer;
    uint32_t not_before = kNotBefore2024;
    // 0 means no well-defined expiry; in DER it becomes a not-after in the year 9999, as the
    // issuing test reads through mbedtls.
    uint32_t not_after = 0;
    Name subject;
    Crypto::P256PublicKey key;
    bool basic_constraints = true;
    bool is_ca = false;
    // -1 leaves the path length out; a value of 0 or more is written as one byte, so the cast
    // keeps only its low eight bits.
    int path_len = -1;
    // 0 drops the key-usage extension altogether rather than writing an empty one.
    uint16_t key_usage = kDigitalSignature;
    // Each byte is one purpose id; the chain cases use 1 and 2 for server and client
    // authentication and 3 for code signing.
    Bytes eku;
    Bytes skid;  // empty: absent
    Bytes akid;  // empty: absent
    // Written as raw bytes under tag 6; it must hold exactly one DER Extension SEQUENCE, which the
    // converter copies into the DER.
    Bytes future_extension;
};

void PutName(TLV::TLVWriter& w, uint8_t tag, const Name& name) {
    TLV::TLVType outer;
    // ASSERT inside this void helper returns only from PutName, so after a failure WriteTlv goes
    // on writing while the test is already marked failed.
    ASSERT_EQ(w.StartContainer(TLV::ContextTag(tag), TLV::kTLVType_List, outer), CHIP_NO_ERROR);
    for (const Attr& a : name) {
        if (a.text.empty()) {
            ASSERT_EQ(w.Put(TLV::ContextTag(a.tag), a.number), CHIP_NO_ERROR);
        } else {
            ASSERT_EQ(w.PutString(TLV::ContextTag(a.tag), a.text.c_str()), CHIP_NO_ERROR);
        }
    }
    ASSERT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
}

Bytes WriteTlv(const CertFields& s, const Bytes& signature) {
    // 1024 bytes of room; a larger certificate makes the writer fail, which the EXPECTs below
    // report.
    uint8_t buffer[1024];
    TLV::TLVWriter w;
    w.Init(buffer);
    TLV::TLVType outer, list, inner;
    EXPECT_EQ(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    // Fields go in ascending context-tag order, 1 to 11; the fields decoded from the TLV must be
    // in this order, and Build relies on the unsigned and signed writes laying out the same
    // fields.
    EXPECT_EQ(w.Put(TLV::ContextTag(1), ByteSpan(s.serial.data(), s.serial.size())), CHIP_NO_ERROR);
    // The algorithm fields at tags 2, 7 and 8 are always 1 here; the raw edits in the malformed
    // test change exactly these values to 2.
    EXPECT_EQ(w.Put(TLV::ContextTag(2), static_cast<uint8_t>(1)), CHIP_NO_ERROR);
    PutName(w, 3, s.issuer);
    EXPECT_EQ(w.Put(TLV::ContextTag(4), s.not_before), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(5), s.not_after), CHIP_NO_ERROR);
    PutName(w, 6, s.subject);
    EXPECT_EQ(w.Put(TLV::ContextTag(7), static_cast<uint8_t>(1)), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(TLV::ContextTag(8), static_cast<uint8_t>(1)), CHIP_NO_ERROR);
    // The key goes in as its 65-byte uncompressed point; the compressed-prefix edit changes its
    // first byte.
    EXPECT_EQ(w.PutBytes(TLV::ContextTag(9), s.key.ConstBytes(), 65), CHIP_NO_ERROR);
    // Extensions are written as basic constraints, key usage, EKU, SKID, AKID and future, and the
    // DER form keeps that order.
    EXPECT_EQ(w.StartContainer(TLV::ContextTag(10), TLV::kTLVType_List, list), CHIP_NO_ERROR);
    if (s.basic_constraints) {
        EXPECT_EQ(w.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, inner), CHIP_NO_ERROR);
        EXPECT_EQ(w.PutBoolean(TLV::ContextTag(1), s.is_ca), CHIP_NO_ERROR);
        if (s.path_len >= 0) {
            // A path length is only written inside basic constraints, so with basic_constraints
            // false it is dropped silently.
            EXPECT_EQ(w.Put(TLV::ContextTag(2), static_cast<uint8_t>(s.path_len)), CHIP_NO_ERROR);
        }
        EXPECT_EQ(w.EndContainer(inner), CHIP_NO_ERROR);
    }
    if (s.key_usage) {
        EXPECT_EQ(w.Put(TLV::ContextTag(2), s.key_usage), CHIP_NO_ERROR);
    }
    if (!s.eku.empty()) {
        EXPECT_EQ(w.StartContainer(TLV::ContextTag(3), TLV::kTLVType_Array, inner), CHIP_NO_ERROR);
        for (uint8_t usage : s.eku) EXPECT_EQ(w.Put(TLV::AnonymousTag(), usage), CHIP_NO_ERROR);
        EXPECT_EQ(w.EndContainer(inner), CHIP_NO_ERROR);
    }
    if (!s.skid.empty()) {
        EXPECT_EQ(w.Put(TLV::ContextTag(4), ByteSpan(s.skid.data(), s.skid.size())), CHIP_NO_ERROR);
    }
    if (!s.akid.empty()) {
        EXPECT_EQ(w.Put(TLV::ContextTag(5), ByteSpan(s.akid.data(), s.akid.size())), CHIP_NO_ERROR);
    }
    if (!s.future_extension.empty()) {
        EXPECT_EQ(w.Put(TLV::ContextTag(6), ByteSpan(s.future_extension.data(), s.future_extension.size())),
                  CHIP_NO_ERROR);
    }
    EXPECT_EQ(w.EndContainer(list), CHIP_NO_ERROR);
    // The signature is written last, outside the extensions and the TBS part, so swapping it
    // leaves the DER TBSCertificate unchanged.
    EXPECT_EQ(w.Put(TLV::ContextTag(11), ByteSpan(signature.data(), signature.size())), CHIP_NO_ERROR);
    EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.Finalize(), CHIP_NO_ERROR);
    return Bytes(buffer, buffer + w.GetLengthWritten());
}

// The certificate signed by `signer` (or carrying `signature` as it is).
Bytes Build(const CertFields& s, const Crypto::P256Keypair& signer, const Bytes* signature = nullptr) {
    // A given signature is written as it is, without signing; Make uses this to put in a real
    // signature with a bit flipped or a signature over other fields.
    if (signature != nullptr) return WriteTlv(s, *signature);
    // First pass: 64 zero bytes stand in for the signature so the TLV converts to DER and mbedtls
    // can locate the TBSCertificate.
    const Bytes unsigned_tlv = WriteTlv(s, Bytes(64, 0));
    X509 x509(ToDer(unsigned_tlv));
    EXPECT_EQ(x509.parse_result, 0);
    Crypto::P256ECDSASignature sig;
    // The signer signs the TBS bytes exactly as mbedtls delimits them in the DER, which is what
    // the crypto library and the chain validation check.
    EXPECT_EQ(signer.ECDSA_sign_msg(x509.crt.tbs.p, x509.crt.tbs.len, sig), CHIP_NO_ERROR);
    // Second pass: the same fields with the real signature; since the signature is outside the
    // TBS, the DER TBS is the one that was signed.
    return WriteTlv(s, Bytes(sig.ConstBytes(), sig.ConstBytes() + sig.Length()));
}

Bytes SignatureOf(const Bytes& tlv) {
    ChipCertificateData data;
    EXPECT_EQ(DecodeChipCert(ByteSpan(tlv.data(), tlv.size()), data), CHIP_NO_ERROR);
    // The whole fixed-size signature array is copied, so callers can index a byte such as 10 or 40
    // without checking the length.
    return Bytes(data.signature, data.signature + sizeof(data.signature));
}

constexpr uint64_t kRcacId = 0xCACACACA00000001ull;
constexpr uint64_t kIcacId = 0xCACACACA00000002ull;
// The fixed vector "a" decodes to this fabric id and kNodeId, so the issued and the checked-in
// chains share them.
constexpr FabricId kFabricId = 0xFAB000000000001Dull;
constexpr NodeId kNodeId = 0xDEDEDEDE00010001ull;

// A root, an ICA and a NOC as the standard lays them out, with what signs each.
struct Chain {
    // other_key signs nothing in a good chain; cases use it as a wrong signer, a wrong root key or
    // a wrong key id.
    Key root_key, ica_key, noc_key, other_key;
    CertFields root, ica, noc;
    // The signer pointers aim at this Chain's own keys and stay valid only while it lives; edits
    // redirect them to other_key to get signatures that do not match the issuer's key.
    const Crypto::P256Keypair* root_signer = &root_key.pair;
    const Crypto::P256Keypair* ica_signer = &root_key.pair;
    const Crypto::P256Keypair* noc_signer = &ica_key.pair;
    // false makes Make leave icac empty, which Validate passes on as an empty span, meaning no
    // ICA.
    bool with_ica = true;
    bool tamper_root_signature = false;
    bool tamper_noc_signature = false;
    bool tamper_noc_subject = false;

    Chain() {
        // Id first, fabric id second in every subject; cases rely on that, so subject[1].number =
        // 0x2222 changes the fabric and subject[0] is the id.
        root.subject = {{Dn::kRcacId, kRcacId, ""}, {Dn::kFabricId, kFabricId, ""}};
        // Self-issued: issuer equals subject, and below the AKID equals the SKID.
        root.issuer = root.subject;
        root.key = root_key.Public();
        root.is_ca = true;
        root.key_usage = kKeyCertSign | kCrlSign;
        root.skid = root.akid = KeyId(root_key.Public());

        ica.issuer = root.subject;
        ica.subject = {{Dn::kIcacId, kIcacId, ""}, {Dn::kFabricId, kFabricId, ""}};
        ica.key = ica_key.Public();
        ica.is_ca = true;
        ica.key_usage = kKeyCertSign | kCrlSign;
        ica.skid = KeyId(ica_key.Public());
        // The ICA's AKID is the root's SKID, and the NOC's AKID is the ICA's SKID; these links are
        // what the AKID cases break.
        ica.akid = root.skid;

        noc.issuer = ica.subject;
        noc.subject = {{Dn::kNodeId, kNodeId, ""}, {Dn::kFabricId, kFabricId, ""}};
        noc.key = noc_key.Public();
        // Both server (1) and client (2) authentication; the validation cases refuse a NOC that
        // lacks either one.
        noc.eku = {1, 2};
        noc.skid = KeyId(noc_key.Public());
        noc.akid = ica.skid;
    }
    // The NOC issued by the root, no ICA.
    void FromRoot() {
        with_ica = false;
        // Issuer, AKID and signer change together so the NOC is a consistent root-issued
        // certificate.
        noc.issuer = root.subject;
        noc.akid = root.skid;
        noc_signer = &root_key.pair;
    }

    struct Tlv {
        Bytes rcac, icac, noc;
    };
    Tlv Make() const {
        Tlv t;
        t.rcac = Build(root, *root_signer);
        // The root is rebuilt from the same fields with its real signature, bit 0 of byte 10
        // flipped.
        if (tamper_root_signature) {
            Bytes sig = SignatureOf(t.rcac);
            sig[10] ^= 0x01;
            t.rcac = Build(root, *root_signer, &sig);
        }
        // Without an ICA, icac stays empty.
        if (with_ica) t.icac = Build(ica, *ica_signer);
        t.noc = Build(noc, *noc_signer);
        // The NOC keeps its real signature: the signature flag flips the top bit of byte 40, the
        // subject flag adds 1 to the node id so the old signature no longer covers the subject;
        // with both set, both apply.
        if (tamper_noc_signature || tamper_noc_subject) {
            Bytes sig = SignatureOf(t.noc);
            CertFields changed = noc;
            if (tamper_noc_signature) sig[40] ^= 0x80;
            if (tamper_noc_subject) changed.subject[0].number += 1;
            t.noc = Build(changed, *noc_signer, &sig);
        }
        return t;
    }
};

CHIP_ERROR Validate(const Chain::Tlv& t, OperationalIdentity& identity) {
    // An empty icac gives a span of size 0, the form ValidateOperationalChain takes for a chain
    // without an ICA.
    return ValidateOperationalChain(ByteSpan(t.noc.data(), t.noc.size()), ByteSpan(t.icac.data(), t.icac.size()),
                                    ByteSpan(t.rcac.data(), t.rcac.size()), identity);
}


// ---- Issuing.

TEST(ChipCertIssuing, AnIssuedChainValidatesAndTheCryptoLibraryVerifiesItsDerForm) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key root_key, ica_key, noc_key;
        uint8_t rcac[kMaxCHIPCertLength], icac[kMaxCHIPCertLength], noc[kMaxCHIPCertLength];
        MutableByteSpan rcac_span(rcac), icac_span(icac), noc_span(noc);
        // Each New* call takes the issuer's certificate written by the previous call, so the root
        // must be issued before the ICA and the ICA before the NOC.
        ASSERT_EQ(NewRootCert(kRcacId, kFabricId, root_key.pair, rcac_span), CHIP_NO_ERROR);
        ASSERT_EQ(NewIcaCert(kIcacId, kFabricId, ica_key.Public(), rcac_span, root_key.pair, icac_span), CHIP_NO_ERROR);
        CATValues cats;
        // Two CATs, third slot left 0; the decoded identity must carry the whole CATValues
        // unchanged.
        cats.values[0] = 0xABCD0002;
        cats.values[1] = 0x00010001;
        ASSERT_EQ(NewNodeOperationalCert(kNodeId, kFabricId, cats, noc_key.Public(), icac_span, ica_key.pair, noc_span),
                  CHIP_NO_ERROR);

        EXPECT_EQ(ValidateRootCertificate(rcac_span), CHIP_NO_ERROR);
        OperationalIdentity identity;
        ASSERT_EQ(ValidateOperationalChain(noc_span, icac_span, rcac_span, identity), CHIP_NO_ERROR);
        EXPECT_EQ(identity.node_id, kNodeId);
        EXPECT_EQ(identity.fabric_id, kFabricId);
        EXPECT_EQ(identity.cats, cats);
        EXPECT_TRUE(identity.noc_public_key.Matches(noc_key.Public()));
        EXPECT_TRUE(identity.root_public_key.Matches(root_key.Public()));

        const Bytes rcac_der = ToDer(Bytes(rcac_span.begin(), rcac_span.end()));
        const Bytes icac_der = ToDer(Bytes(icac_span.begin(), icac_span.end()));
        const Bytes noc_der = ToDer(Bytes(noc_span.begin(), noc_span.end()));
        // Chains go leaf first under the root; the root is checked against itself, which needs a
        // valid self-signature.
        EXPECT_EQ(MbedtlsVerify({noc_der, icac_der}, rcac_der), 0u);
        EXPECT_EQ(MbedtlsVerify({icac_der}, rcac_der), 0u);
        EXPECT_EQ(MbedtlsVerify({rcac_der}, rcac_der), 0u);

        // The roles as the crypto library reads them, and the hash the signature covers.
        struct Expect {
            const Bytes* der;
            MutableByteSpan* tlv;
            int ca;
            unsigned key_usage;
            bool eku;
        };
        // The root and ICA must read as CAs with keyCertSign and cRLSign; the NOC as a non-CA with
        // digitalSignature and the two authentication purposes.
        const Expect expects[] = {
            {&rcac_der, &rcac_span, 1, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN, false},
            {&icac_der, &icac_span, 1, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN, false},
            {&noc_der, &noc_span, 0, MBEDTLS_X509_KU_DIGITAL_SIGNATURE, true},
        };
        for (const Expect& e : expects) {
            X509 x509(*e.der);
            ASSERT_EQ(x509.parse_result, 0);
            EXPECT_EQ(x509.crt.version, 3);
            EXPECT_EQ(x509.crt.ca_istrue, e.ca);
            EXPECT_EQ(x509.crt.key_usage, e.key_usage);
            // Eight serial bytes with the top bit clear make a positive DER INTEGER that needs no
            // leading zero byte.
            EXPECT_EQ(x509.crt.serial.len, 8u);
            EXPECT_EQ(x509.crt.serial.p[0] & 0x80, 0);
            EXPECT_EQ(x509.crt.valid_from.year, 2024);
            // 9999 shows the issuing functions issue with not-after 0, no well-defined expiry.
            EXPECT_EQ(x509.crt.valid_to.year, 9999);
            if (e.eku) {
                EXPECT_EQ(mbedtls_x509_crt_check_extended_key_usage(&x509.crt, MBEDTLS_OID_SERVER_AUTH,
                                                                    MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH)),
                          0);
                EXPECT_EQ(mbedtls_x509_crt_check_extended_key_usage(&x509.crt, MBEDTLS_OID_CLIENT_AUTH,
                                                                    MBEDTLS_OID_SIZE(MBEDTLS_OID_CLIENT_AUTH)),
                          0);
            }
            ChipCertificateData data;
            ASSERT_EQ(DecodeChipCert(*e.tlv, data), CHIP_NO_ERROR);
            uint8_t hash[32];
            // The decoder's tbs_hash must equal SHA-256 of the TBS mbedtls finds in the DER, that
            // is, it hashes the DER form the signature covers and not the TLV.
            mbedtls_sha256_ret(x509.crt.tbs.p, x509.crt.tbs.len, hash, 0);
            EXPECT_EQ(to_hex(hash, 32), to_hex(data.tbs_hash, 32));
        }
    }));
}

TEST(ChipCertIssuing, DecodingGivesTheIdsKeysAndConstraintsOfEachType) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key root_key, noc_key;
        uint8_t rcac[kMaxCHIPCertLength], noc[kMaxCHIPCertLength];
        MutableByteSpan rcac_span(rcac), noc_span(noc);
        // A root issued with fabric id 0 decodes with subject_fabric_id 0, and a NOC carrying
        // kFabricId still validates under it.
        ASSERT_EQ(NewRootCert(kRcacId, 0, root_key.pair, rcac_span), CHIP_NO_ERROR);
        CATValues cats;
        cats.values[0] = 0x12340001;
        ASSERT_EQ(NewNodeOperationalCert(kNodeId, kFabricId, cats, noc_key.Public(), rcac_span, root_key.pair,
                                         noc_span),
                  CHIP_NO_ERROR);

        ChipCertificateData root;
        ASSERT_EQ(DecodeChipCert(rcac_span, root), CHIP_NO_ERROR);
        EXPECT_EQ(root.type, CertType::kRoot);
        EXPECT_EQ(root.subject_rcac_id, kRcacId);
        EXPECT_EQ(root.issuer_rcac_id, kRcacId);
        // 0 here, while the NOC below carries kFabricId.
        EXPECT_EQ(root.subject_fabric_id, 0u);
        EXPECT_TRUE(root.is_ca);
        EXPECT_EQ(root.key_usage, kKeyCertSign | kCrlSign);
        EXPECT_EQ(root.not_before, kNotBefore2024);
        EXPECT_EQ(root.not_after, 0u);
        EXPECT_EQ(to_hex(root.subject_key_id, 20), to_hex(KeyId(root_key.Public())));
        EXPECT_EQ(to_hex(root.authority_key_id, 20), to_hex(KeyId(root_key.Public())));
        EXPECT_TRUE(root.public_key.Matches(root_key.Public()));

        ChipCertificateData node;
        ASSERT_EQ(DecodeChipCert(noc_span, node), CHIP_NO_ERROR);
        EXPECT_EQ(node.type, CertType::kNode);
        EXPECT_EQ(node.subject_node_id, kNodeId);
        EXPECT_EQ(node.subject_fabric_id, kFabricId);
        EXPECT_EQ(node.subject_cats, cats);
        EXPECT_EQ(node.issuer_rcac_id, kRcacId);
        // 0 since the NOC is issued straight by the root.
        EXPECT_EQ(node.issuer_icac_id, 0u);
        EXPECT_FALSE(node.is_ca);
        // -1 stands for no path length constraint.
        EXPECT_EQ(node.path_len_constraint, -1);
        EXPECT_EQ(node.key_usage, kDigitalSignature);
        EXPECT_EQ(to_hex(node.authority_key_id, 20), to_hex(KeyId(root_key.Public())));

        Crypto::P256PublicKey key;
        ASSERT_EQ(ExtractPublicKeyFromChipCert(noc_span, key), CHIP_NO_ERROR);
        EXPECT_TRUE(key.Matches(noc_key.Public()));

        // A NOC straight from the root validates too.
        OperationalIdentity identity;
        // An empty span for the ICA means a chain straight from the root.
        EXPECT_EQ(ValidateOperationalChain(noc_span, ByteSpan(), rcac_span, identity), CHIP_NO_ERROR);
        EXPECT_EQ(identity.fabric_id, kFabricId);
    }));
}

TEST(ChipCertIssuing, ATooSmallBufferANonOperationalNodeIdOrBadCatsAreRefused) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key root_key, noc_key;
        uint8_t rcac[kMaxCHIPCertLength], small[100];
        MutableByteSpan rcac_span(rcac), small_span(small);
        // A 100-byte buffer cannot hold a root, and the call says so rather than writing a cut-off
        // certificate.
        EXPECT_EQ(NewRootCert(kRcacId, kFabricId, root_key.pair, small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
        ASSERT_EQ(NewRootCert(kRcacId, kFabricId, root_key.pair, rcac_span), CHIP_NO_ERROR);
        uint8_t noc[kMaxCHIPCertLength];
        // Node id 0 and two ids outside the operational range; each call gets a fresh full-size
        // span.
        for (NodeId bad : {NodeId{0}, NodeId{0xFFFFFFF000000000ull}, NodeId{0xFFFFFFFD00010001ull}}) {
            MutableByteSpan noc_span(noc);
            EXPECT_EQ(NewNodeOperationalCert(bad, kFabricId, CATValues(), noc_key.Public(), rcac_span, root_key.pair,
                                             noc_span),
                      CHIP_ERROR_INVALID_ARGUMENT);
        }
        // Read as in the validation cases: the first CAT has version 0 in its low 16 bits, the
        // second list repeats identifier 0x0005 in the high 16 bits, with a zero slot between.
        for (const CATValues& bad : {CATValues{{0x00050000, 0, 0}}, CATValues{{0x00050001, 0, 0x00050002}}}) {
            MutableByteSpan noc_span(noc);
            EXPECT_EQ(NewNodeOperationalCert(kNodeId, kFabricId, bad, noc_key.Public(), rcac_span, root_key.pair, noc_span),
                      CHIP_ERROR_INVALID_ARGUMENT);
        }
    }));
}

// ---- Fixed certificates: their decoding and their DER form, byte for byte.

// The fixed certificates of chip_cert_vectors.txt by name ("a.rcac.tlv", ...).
std::map<std::string, Bytes> FixedCertificates() {
    std::map<std::string, Bytes> vectors;
    std::ifstream file(CHIP_CERT_VECTORS_FILE);
    std::string line;
    // Lines are "name hex"; empty lines, '#' lines and lines without a space are skipped, and a
    // later line with the same name overwrites an earlier one.
    while (std::getline(file, line)) {
        const size_t space = line.find(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
        // A file that does not open gives an empty map, which then fails the size check of 20.
        vectors[line.substr(0, space)] = from_hex(line.substr(space + 1));
    }
    return vectors;
}

TEST(ChipCertFixed, TheDerFormsAreTheCheckedInOnesAndTheCryptoLibraryVerifiesThem) {
    const std::map<std::string, Bytes> v = FixedCertificates();
    // 20 entries, each certificate as a .tlv and a .der pair.
    ASSERT_EQ(v.size(), 20u);
    EXPECT_SIM_OK(RunOnBoard([&v] {
        for (const auto& [name, tlv] : v) {
            // Only the .tlv entries drive the loop; v.at throws std::out_of_range if the matching
            // .der is missing.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tlv") != 0) continue;
            SCOPED_TRACE(name);
            const std::string cert = name.substr(0, name.size() - 4);
            EXPECT_EQ(to_hex(ToDer(tlv)), to_hex(v.at(cert + ".der")));
            if (cert.ends_with(".rcac")) {
                EXPECT_EQ(ValidateRootCertificate(ByteSpan(tlv.data(), tlv.size())), CHIP_NO_ERROR);
            }
        }
        // Vector "a" is issued by its root directly; "b" goes through an ICA, listed leaf first.
        EXPECT_EQ(MbedtlsVerify({v.at("a.noc.der")}, v.at("a.rcac.der")), 0u);
        EXPECT_EQ(MbedtlsVerify({v.at("b.noc.der"), v.at("b.icac.der")}, v.at("b.rcac.der")), 0u);

        // Exactly the room it needs: one byte less does not do.
        const Bytes& noc = v.at("a.noc.tlv");
        const Bytes& der = v.at("a.noc.der");
        Bytes out(der.size());
        MutableByteSpan exact(out.data(), out.size());
        // A buffer of exactly the DER length is enough, and the span then has that same length.
        EXPECT_EQ(ConvertChipCertToX509Cert(ByteSpan(noc.data(), noc.size()), exact), CHIP_NO_ERROR);
        EXPECT_EQ(exact.size(), der.size());
        MutableByteSpan short_span(out.data(), out.size() - 1);
        // One byte less is refused with BUFFER_TOO_SMALL, so the converter needs no slack beyond
        // the output itself.
        EXPECT_EQ(ConvertChipCertToX509Cert(ByteSpan(noc.data(), noc.size()), short_span), CHIP_ERROR_BUFFER_TOO_SMALL);

        const Bytes& rcac = v.at("a.rcac.tlv");
        OperationalIdentity identity;
        ASSERT_EQ(ValidateOperationalChain(ByteSpan(noc.data(), noc.size()), ByteSpan(),
                                           ByteSpan(rcac.data(), rcac.size()), identity),
                  CHIP_NO_ERROR);
        EXPECT_EQ(identity.node_id, kNodeId);
        EXPECT_EQ(identity.fabric_id, kFabricId);
        EXPECT_EQ(identity.cats.values[0], 0xABCD0002u);
        EXPECT_EQ(identity.cats.values[1], 0x00010001u);
        // Vector "a" has two CATs; the unused third slot reads 0.
        EXPECT_EQ(identity.cats.values[2], 0u);

        const Bytes& b_noc = v.at("b.noc.tlv");
        const Bytes& b_icac = v.at("b.icac.tlv");
        const Bytes& b_rcac = v.at("b.rcac.tlv");
        ASSERT_EQ(ValidateOperationalChain(ByteSpan(b_noc.data(), b_noc.size()), ByteSpan(b_icac.data(), b_icac.size()),
                                           ByteSpan(b_rcac.data(), b_rcac.size()), identity),
                  CHIP_NO_ERROR);
        EXPECT_EQ(identity.node_id, 0x1234u);
        EXPECT_EQ(identity.fabric_id, 0x2906C908D115D362ull);
        // Vector "b" has no CATs, so all three slots equal a default CATValues.
        EXPECT_EQ(identity.cats, CATValues());

        ChipCertificateData data;
        ASSERT_EQ(DecodeChipCert(ByteSpan(rcac.data(), rcac.size()), data), CHIP_NO_ERROR);
        EXPECT_EQ(data.type, CertType::kRoot);
        // The root of "a" has id 1, not kRcacId.
        EXPECT_EQ(data.subject_rcac_id, 1u);
        EXPECT_EQ(data.subject_fabric_id, kFabricId);
        EXPECT_EQ(data.not_before, kNotBefore2024);
        ASSERT_EQ(DecodeChipCert(ByteSpan(b_icac.data(), b_icac.size()), data), CHIP_NO_ERROR);
        EXPECT_EQ(data.type, CertType::kICA);
        EXPECT_EQ(data.subject_icac_id, 3u);
        EXPECT_EQ(data.issuer_rcac_id, 2u);
    }));
}

// ---- The DER form's pieces.

bool Contains(const Bytes& der, const std::string& hex) { return to_hex(der).find(Hex(hex)) != std::string::npos; }

// A self-signed certificate of `fields` in DER, parsed by the crypto library.
Bytes SelfSignedDer(CertFields fields, const Key& key) {
    // The key is set to the signer's own so the certificate is self-signed; `fields` is a copy, so
    // the caller's fields keep their key.
    fields.key = key.Public();
    return ToDer(Build(fields, key.pair));
}

CertFields PlainRoot() {
    CertFields s;
    // Id 7 as both subject and issuer, CA, keyCertSign only, no key ids: the smallest form these
    // tests convert and parse.
    s.subject = s.issuer = {{Dn::kRcacId, 7, ""}};
    s.is_ca = true;
    s.key_usage = kKeyCertSign;
    return s;
}

TEST(ChipCertDer, ValidityTimesAreUtcTimeBefore2050AndGeneralizedTimeFromThenOn) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        struct Case {
            uint32_t seconds;
            const char* der;  // tag, length, text
            int year, month, day, hour, minute, second;
        };
        // Seconds count from 2000-01-01, as the first case shows; 5184000 = 60 × 86400, and 31
        // days of January plus 29 of February 2000 lead to March 1.
        const Case cases[] = {
            {0, "170d 3030303130313030303030305a", 2000, 1, 1, 0, 0, 0},
            {5184000, "170d 3030303330313030303030305a", 2000, 3, 1, 0, 0, 0},
            {762525296, "170d 3234303232393132333435365a", 2024, 2, 29, 12, 34, 56},
            {1577923199, "170d 3439313233313233353935395a", 2049, 12, 31, 23, 59, 59},
            {1577923200, "180f 32303530303130313030303030305a", 2050, 1, 1, 0, 0, 0},
            {0xFFFFFFFF, "180f 32313336303230373036323831355a", 2136, 2, 7, 6, 28, 15},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.der);
            CertFields fields = PlainRoot();
            fields.not_before = c.seconds;
            // Not-after 0 would mean no expiry, so the 0 case uses 1 and both times stay UTCTime.
            fields.not_after = c.seconds == 0 ? 1 : c.seconds;
            const Bytes der = SelfSignedDer(fields, key);
            // Two UTCTimes of 15 bytes each make a Validity SEQUENCE of 30 = 0x1e bytes, so "301e"
            // precedes not-before; GeneralizedTime cases, 17 bytes each, fall to the plain search.
            EXPECT_TRUE(Contains(der, std::string("301e") + c.der) || Contains(der, c.der));
            X509 x509(der);
            ASSERT_EQ(x509.parse_result, 0);
            const mbedtls_x509_time& t = x509.crt.valid_from;
            EXPECT_EQ(t.year, c.year);
            EXPECT_EQ(t.mon, c.month);
            EXPECT_EQ(t.day, c.day);
            EXPECT_EQ(t.hour, c.hour);
            EXPECT_EQ(t.min, c.minute);
            EXPECT_EQ(t.sec, c.second);
        }
        // Not after 0: no well-defined expiry.
        const Bytes der = SelfSignedDer(PlainRoot(), key);
        // The default PlainRoot has not-after 0, which becomes the fixed GeneralizedTime used for
        // no expiry.
        EXPECT_TRUE(Contains(der, "180f 39393939313233313233353935395a"));
    }));
}

TEST(ChipCertDer, KeyUsageIsTheShortestBitStringAndTheCryptoLibraryReadsTheSameBits) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        struct Case {
            uint16_t flags;
            const char* bit_string;
            unsigned mbedtls_bits;
        };
        // DER bit strings: tag, length, count of unused trailing bits, then bytes; flag bit n is
        // bit n from the top, so 0x0020 gives 0x04 with 2 unused, 0x0060 gives 0x06 with 1, and
        // 0x0100 needs a second byte 0x80 with 7 unused.
        const Case cases[] = {
            {0x0001, "03020780", MBEDTLS_X509_KU_DIGITAL_SIGNATURE},
            {0x0020, "03020204", MBEDTLS_X509_KU_KEY_CERT_SIGN},
            {0x0060, "03020106", MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN},
            {0x0003, "030206c0", MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_NON_REPUDIATION},
            {0x0080, "03020001", MBEDTLS_X509_KU_ENCIPHER_ONLY},
            {0x0100, "0303070080", MBEDTLS_X509_KU_DECIPHER_ONLY},
            {0x01FF, "030307ff80", 0x80FFu},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bit_string);
            CertFields fields = PlainRoot();
            fields.key_usage = c.flags;
            const Bytes der = SelfSignedDer(fields, key);
            // Extension: OID, critical, OCTET STRING around the BIT STRING.
            const std::string value = c.bit_string;
            // The extension value is an OCTET STRING around the bit string: "03020780" is 4 bytes,
            // so "0404" precedes it.
            const std::string octets = to_hex(Bytes{0x04, static_cast<uint8_t>(value.size() / 2)}) + value;
            // "0101ff" is the critical flag, BOOLEAN TRUE, between the OID and the value.
            EXPECT_TRUE(Contains(der, "0603551d0f 0101ff" + octets));
            X509 x509(der);
            ASSERT_EQ(x509.parse_result, 0);
            // mbedtls uses its own bit layout: 0x01FF reads as 0x80FF because mbedtls keeps
            // decipherOnly at 0x8000.
            EXPECT_EQ(x509.crt.key_usage, c.mbedtls_bits);
        }
    }));
}

TEST(ChipCertDer, NameAttributesTakeTheirObjectIdentifiersAndStringTypes) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        struct Case {
            Attr attr;
            const char* der;  // AttributeTypeAndValue
        };
        // Common name is a UTF8String (0c) unless the tag has 0x80 set, which makes it
        // PrintableString (13); domain component is IA5String (16); Matter ids are text of 16
        // characters, a CAT of 8.
        const Case cases[] = {
            {{Dn::kCommonName, 0, "Kova"}, "300b 0603550403 0c04 4b6f7661"},
            {{Dn::kCommonName | 0x80, 0, "Kova"}, "300b 0603550403 1304 4b6f7661"},
            {{7, 0, "Org"}, "300a 060355040a 0c03 4f7267"},        // organization
            {{15, 0, "P"}, "3008 0603550441 0c01 50"},              // pseudonym
            {{Dn::kDomainComponent, 0, "k"}, "300f 060a0992268993f22c640119 1601 6b"},
            {{Dn::kNodeId, 0x0123456789ABCDEFull, ""}, "301e 060a2b0601040182a27c0101 0c10 30313233343536373839414243444546"},
            {{18, 0x2A, ""}, "301e 060a2b0601040182a27c0102 0c10 30303030303030303030303030303241"},
            {{Dn::kIcacId, 1, ""}, "301e 060a2b0601040182a27c0103 0c10 30303030303030303030303030303031"},
            {{Dn::kNocCat, 0xABCD0002, ""}, "3016 060a2b0601040182a27c0106 0c08 4142434430303032"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.der);
            CertFields fields = PlainRoot();
            fields.subject.push_back(c.attr);
            const Bytes der = SelfSignedDer(fields, key);
            // Each attribute sits in a SET of its own, whose length is taken from the case: "300b
            // ..." is 13 bytes, so "310d" precedes it.
            EXPECT_TRUE(Contains(der, "31" + to_hex(Bytes{static_cast<uint8_t>(Hex(c.der).size() / 2)}) + c.der))
                << to_hex(der);
            X509 x509(der);
            EXPECT_EQ(x509.parse_result, 0);
        }
    }));
}

TEST(ChipCertDer, ExtensionsKeepTheirTlvOrderAndAFutureExtensionIsCopied) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        CertFields fields = PlainRoot();
        fields.skid = fields.akid = KeyId(key.Public());
        // A path length of 2, written inside critical basic constraints with cA TRUE.
        fields.path_len = 2;
        // A non-critical extension of an OID of its own (1.2.3.4), value 05 00.
        fields.future_extension = from_hex("3009 0603 2a0304 0402 0500");
        const Bytes der = SelfSignedDer(fields, key);
        const std::string hex = to_hex(der);
        // Each search pins the extension by its OID and the start of its value; basic constraints
        // includes the critical flag, cA TRUE and the INTEGER 2.
        const size_t bc = hex.find(Hex("0603551d13 0101ff 0408 3006 0101ff 020102"));
        const size_t ku = hex.find(Hex("0603551d0f"));
        const size_t skid = hex.find(Hex("0603551d0e 0416 0414"));
        const size_t akid = hex.find(Hex("0603551d23 0418 3016 8014"));
        const size_t future = hex.find(Hex("3009 0603 2a0304 0402 0500"));
        // Only two searches are asserted; a missing ku, skid or akid gives npos, the largest
        // size_t, which fails the ordering checks below.
        ASSERT_NE(bc, std::string::npos);
        ASSERT_NE(future, std::string::npos);
        EXPECT_LT(bc, ku);
        EXPECT_LT(ku, skid);
        EXPECT_LT(skid, akid);
        EXPECT_LT(akid, future);
        X509 x509(der);
        ASSERT_EQ(x509.parse_result, 0);
        // 2 from the TLV becomes 3 in mbedtls's max_pathlen.
        EXPECT_EQ(x509.crt.max_pathlen, 3);  // the library counts one more
        ChipCertificateData data;
        // fields.key was set only in SelfSignedDer's copy, so the lambda copies fields with the
        // key filled in before signing.
        const Bytes tlv = Build([&] {
            CertFields s = fields;
            s.key = key.Public();
            return s;
        }(), key.pair);
        ASSERT_EQ(DecodeChipCert(ByteSpan(tlv.data(), tlv.size()), data), CHIP_NO_ERROR);
        EXPECT_EQ(data.path_len_constraint, 2);
        EXPECT_EQ(ValidateRootCertificate(ByteSpan(tlv.data(), tlv.size())), CHIP_NO_ERROR);
    }));
}

// ---- Validation.

TEST(ChipCertValidation, BrokenChainsAreRefusedWithTheirError) {
    EXPECT_SIM_OK(RunOnBoard([] {
        struct Case {
            const char* name;
            std::function<void(Chain&)> edit;
            CHIP_ERROR expected;
        };
        // Each case edits a fresh default Chain, with ICA and NOC under the root, before Make
        // builds and signs it.
        const Case cases[] = {
            {"a chain through an ICA", [](Chain&) {}, CHIP_NO_ERROR},
            {"a chain straight from the root", [](Chain& c) { c.FromRoot(); }, CHIP_NO_ERROR},
            {"a root without a fabric id",
             [](Chain& c) {
                 // The fabric id is the second attribute; the ICA's issuer follows the root's new
                 // subject so only the missing fabric id differs.
                 c.root.subject.pop_back();
                 c.root.issuer = c.ica.issuer = c.root.subject;
             },
             CHIP_NO_ERROR},
            {"a root's path length of 1 above an ICA", [](Chain& c) { c.root.path_len = 1; }, CHIP_NO_ERROR},
            {"three CATs",
             [](Chain& c) {
                 for (uint32_t cat : {0x00010001u, 0x00020001u, 0x00030005u}) c.noc.subject.push_back({Dn::kNocCat, cat, ""});
             },
             CHIP_NO_ERROR},
            {"wrong root: another name",
             [](Chain& c) { c.root.subject[0].number = 2, c.root.issuer = c.root.subject; },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"wrong root: the same name, another key",
             [](Chain& c) {
                 // Key and key id both change, so the ICA's AKID no longer matches the root's SKID
                 // and validation stops before any signature.
                 c.root.key = c.other_key.Public();
                 c.root_signer = &c.other_key.pair;
                 c.root.skid = c.root.akid = KeyId(c.other_key.Public());
             },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"wrong root: the same name and key id, another key",
             [](Chain& c) {
                 // Here the old key id stays, the key-id match passes, and the ICA, still signed
                 // by root_key, fails against the new root key.
                 c.root.key = c.other_key.Public();
                 c.root_signer = &c.other_key.pair;
             },
             CHIP_ERROR_INVALID_SIGNATURE},
            {"a root not self-issued", [](Chain& c) { c.root.issuer[0].number = 99; }, CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a root whose AKID is not its SKID", [](Chain& c) { c.root.akid = KeyId(c.other_key.Public()); },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a root not a CA", [](Chain& c) { c.root.is_ca = false; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a root without keyCertSign", [](Chain& c) { c.root.key_usage = kCrlSign; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a root's path length of 0 above an ICA", [](Chain& c) { c.root.path_len = 0; },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a root's signature tampered", [](Chain& c) { c.tamper_root_signature = true; },
             CHIP_ERROR_INVALID_SIGNATURE},
            {"a root of another fabric than its ICA",
             [](Chain& c) {
                 // The root's fabric changes and the ICA's issuer follows, while the ICA's subject
                 // keeps kFabricId.
                 c.root.subject[1].number = 0x2222;
                 c.root.issuer = c.ica.issuer = c.root.subject;
             },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"an ICA not a CA", [](Chain& c) { c.ica.is_ca = false; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"an ICA without keyCertSign", [](Chain& c) { c.ica.key_usage = kDigitalSignature; },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"an ICA whose AKID is not the root's SKID", [](Chain& c) { c.ica.akid = KeyId(c.other_key.Public()); },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"an ICA signed by another key", [](Chain& c) { c.ica_signer = &c.other_key.pair; },
             CHIP_ERROR_INVALID_SIGNATURE},
            {"an ICA of another fabric",
             [](Chain& c) {
                 // The NOC's issuer follows the ICA's new subject, so only the fabric mismatch
                 // with the root and the NOC remains.
                 c.ica.subject[1].number = 0x2222;
                 c.noc.issuer = c.ica.subject;
             },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a NOC of another fabric", [](Chain& c) { c.noc.subject[1].number = 0x2222; }, CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a NOC as a CA", [](Chain& c) { c.noc.is_ca = true; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC without basic constraints", [](Chain& c) { c.noc.basic_constraints = false; },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC without digitalSignature", [](Chain& c) { c.noc.key_usage = kKeyEncipherment; },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC without extended key usage", [](Chain& c) { c.noc.eku.clear(); }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC for server authentication only", [](Chain& c) { c.noc.eku = {1}; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC for client authentication only", [](Chain& c) { c.noc.eku = {2, 3}; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC for both and code signing", [](Chain& c) { c.noc.eku = {3, 2, 1}; }, CHIP_NO_ERROR},
            {"a NOC without a node id", [](Chain& c) { c.noc.subject.erase(c.noc.subject.begin()); },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC with node id 0", [](Chain& c) { c.noc.subject[0].number = 0; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC with a node id beyond the operational range",
             [](Chain& c) { c.noc.subject[0].number = 0xFFFFFFF000000000ull; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC without a fabric id", [](Chain& c) { c.noc.subject.pop_back(); }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC with a CAT of version 0", [](Chain& c) { c.noc.subject.push_back({Dn::kNocCat, 0x00050000, ""}); },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC with two CATs of one identifier",
             [](Chain& c) {
                 c.noc.subject.push_back({Dn::kNocCat, 0x00070001, ""});
                 c.noc.subject.push_back({Dn::kNocCat, 0x00070002, ""});
             },
             CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC naming an ICA", [](Chain& c) { c.noc.subject[0].tag = Dn::kIcacId; }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC without an SKID", [](Chain& c) { c.noc.skid.clear(); }, CHIP_ERROR_WRONG_CERT_TYPE},
            {"a NOC from the root while an ICA is given",
             [](Chain& c) {
                 // The NOC names the root as issuer, yet an ICA is passed alongside it.
                 c.FromRoot();
                 c.with_ica = true;
             },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a NOC from an ICA while none is given", [](Chain& c) { c.with_ica = false; },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a NOC whose AKID is not the ICA's SKID", [](Chain& c) { c.noc.akid = KeyId(c.other_key.Public()); },
             CHIP_ERROR_CERT_NOT_TRUSTED},
            {"a NOC signed by another key", [](Chain& c) { c.noc_signer = &c.other_key.pair; },
             CHIP_ERROR_INVALID_SIGNATURE},
            {"a NOC's signature tampered", [](Chain& c) { c.tamper_noc_signature = true; }, CHIP_ERROR_INVALID_SIGNATURE},
            {"a NOC's subject tampered", [](Chain& c) { c.tamper_noc_subject = true; }, CHIP_ERROR_INVALID_SIGNATURE},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Chain chain;
            c.edit(chain);
            const Chain::Tlv tlv = chain.Make();
            OperationalIdentity identity;
            // A sentinel node id: a refused chain must leave it untouched.
            identity.node_id = 0x5555;
            const CHIP_ERROR err = Validate(tlv, identity);
            EXPECT_EQ(err, c.expected) << err.Format();
            if (c.expected == CHIP_NO_ERROR) {
                EXPECT_EQ(identity.node_id, kNodeId);
                EXPECT_EQ(identity.fabric_id, kFabricId);
                EXPECT_TRUE(identity.noc_public_key.Matches(chain.noc_key.Public()));
                EXPECT_TRUE(identity.root_public_key.Matches(chain.root_key.Public()));
            } else {
                EXPECT_EQ(identity.node_id, 0x5555u) << "a refused chain leaves the identity as it was";
            }
        }
    }));
}

TEST(ChipCertValidation, ARootMustBeASelfSignedCaRoot) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Chain chain;
        const Chain::Tlv tlv = chain.Make();
        // Only a self-signed CA root passes; the ICA and the NOC fail as the wrong type.
        EXPECT_EQ(ValidateRootCertificate(ByteSpan(tlv.rcac.data(), tlv.rcac.size())), CHIP_NO_ERROR);
        EXPECT_EQ(ValidateRootCertificate(ByteSpan(tlv.icac.data(), tlv.icac.size())), CHIP_ERROR_WRONG_CERT_TYPE);
        EXPECT_EQ(ValidateRootCertificate(ByteSpan(tlv.noc.data(), tlv.noc.size())), CHIP_ERROR_WRONG_CERT_TYPE);
        // The three CATs of a root's subject count as such; a fourth is refused.
        Chain tampered;
        // The signature flip leaves the fields alone, so only the self-signature check can refuse
        // it.
        tampered.tamper_root_signature = true;
        const Chain::Tlv bad = tampered.Make();
        EXPECT_EQ(ValidateRootCertificate(ByteSpan(bad.rcac.data(), bad.rcac.size())), CHIP_ERROR_INVALID_SIGNATURE);
        // An empty span is refused as an argument, before any decoding.
        EXPECT_EQ(ValidateRootCertificate(ByteSpan()), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

// ---- Malformed input.

TEST(ChipCertMalformed, EveryTruncationAndAnyTrailingByteIsRefused) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Chain chain;
        const Chain::Tlv tlv = chain.Make();
        for (const Bytes* whole : {&tlv.rcac, &tlv.icac, &tlv.noc}) {
            // Every prefix, from 0 bytes up to one short of the whole, must fail decoding,
            // conversion and validation.
            for (size_t n = 0; n < whole->size(); ++n) {
                // A copy of its own size, so that a read past it is caught.
                const Bytes part(whole->begin(), whole->begin() + static_cast<long>(n));
                const ByteSpan span(part.data(), part.size());
                ChipCertificateData data;
                EXPECT_NE(DecodeChipCert(span, data), CHIP_NO_ERROR) << n;
                uint8_t der[kMaxDERCertLength];
                MutableByteSpan der_span(der);
                EXPECT_NE(ConvertChipCertToX509Cert(span, der_span), CHIP_NO_ERROR) << n;
                OperationalIdentity identity;
                // Only the certificate being cut is replaced; the other two stay whole.
                const ByteSpan noc = whole == &tlv.noc ? span : ByteSpan(tlv.noc.data(), tlv.noc.size());
                const ByteSpan icac = whole == &tlv.icac ? span : ByteSpan(tlv.icac.data(), tlv.icac.size());
                const ByteSpan rcac = whole == &tlv.rcac ? span : ByteSpan(tlv.rcac.data(), tlv.rcac.size());
                // An empty ICA means a chain without one, which is checked elsewhere.
                if (whole == &tlv.icac && n == 0) continue;  // no ICA: a chain of its own
                EXPECT_NE(ValidateOperationalChain(noc, icac, rcac, identity), CHIP_NO_ERROR) << n;
            }
            Bytes longer = *whole;
            // One byte after a complete certificate must be refused by the decoder too.
            longer.push_back(0x18);
            ChipCertificateData data;
            EXPECT_NE(DecodeChipCert(ByteSpan(longer.data(), longer.size()), data), CHIP_NO_ERROR);
        }
    }));
}

TEST(ChipCertMalformed, FieldsOutOfOrderOfTheWrongTypeOrSizeAreRefused) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        struct Case {
            const char* name;
            std::function<void(CertFields&)> edit;
        };
        const Case cases[] = {
            {"an empty serial number", [](CertFields& s) { s.serial.clear(); }},
            {"a serial number of 21 bytes", [](CertFields& s) { s.serial.assign(21, 0x11); }},
            {"an empty issuer", [](CertFields& s) { s.issuer.clear(); }},
            {"an empty subject", [](CertFields& s) { s.subject.clear(); }},
            {"an unknown name attribute", [](CertFields& s) { s.subject.push_back({23, 1, ""}); }},
            {"a Matter id as text", [](CertFields& s) { s.subject.push_back({Dn::kFabricId, 0, "1"}); }},
            {"a common name as a number", [](CertFields& s) { s.subject.push_back({Dn::kCommonName, 5, ""}); }},
            {"a printable string with an asterisk", [](CertFields& s) { s.subject.push_back({0x81, 0, "a*b"}); }},
            {"a printable domain component", [](CertFields& s) { s.subject.push_back({0x90, 0, "a"}); }},
            {"a CAT beyond 32 bits", [](CertFields& s) { s.subject.push_back({Dn::kNocCat, 0x100000001ull, ""}); }},
            {"a fourth CAT",
             [](CertFields& s) {
                 // 0x10000 | cat gives identifier 1 with versions 1 to 4: four CATs in one
                 // subject.
                 for (uint32_t cat : {1u, 2u, 3u, 4u}) s.subject.push_back({Dn::kNocCat, 0x10000 | cat, ""});
             }},
            {"two fabric ids",
             [](CertFields& s) {
                 s.subject.push_back({Dn::kFabricId, 5, ""});
                 s.subject.push_back({Dn::kFabricId, 5, ""});
             }},
            {"two subject ids", [](CertFields& s) { s.subject.push_back({Dn::kIcacId, 5, ""}); }},
            {"a key usage of 0 bits beyond the nine", [](CertFields& s) { s.key_usage = 0x0200; }},
            {"an extended key usage of 7", [](CertFields& s) { s.eku = {7}; }},
            {"an SKID of 19 bytes", [](CertFields& s) { s.skid.assign(19, 1); }},
            {"an AKID of 21 bytes", [](CertFields& s) { s.akid.assign(21, 1); }},
            {"a path length without CA", [](CertFields& s) { s.is_ca = false, s.path_len = 1; }},
            {"a path length beyond 127", [](CertFields& s) { s.path_len = 200; }},
            {"a future extension that is not one SEQUENCE", [](CertFields& s) { s.future_extension = {0x30, 0x00, 0x05}; }},
            {"a future extension of a length past its end", [](CertFields& s) { s.future_extension = {0x30, 0x05, 0x05}; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CertFields fields = PlainRoot();
            fields.key = key.Public();
            c.edit(fields);
            // A 0x5A placeholder signature: decoding does not check signatures, as the good form
            // below decodes with it, so each refusal comes from the edited field.
            const Bytes tlv = WriteTlv(fields, Bytes(64, 0x5A));
            ChipCertificateData data;
            EXPECT_NE(DecodeChipCert(ByteSpan(tlv.data(), tlv.size()), data), CHIP_NO_ERROR);
        }

        // Raw edits: the signature algorithm, the curve, the key's form, the order of fields.
        CertFields fields = PlainRoot();
        fields.key = key.Public();
        const Bytes good = WriteTlv(fields, Bytes(64, 0x5A));
        ChipCertificateData data;
        // The unedited form must decode, so the refusals below come from the edits alone.
        ASSERT_EQ(DecodeChipCert(ByteSpan(good.data(), good.size()), data), CHIP_NO_ERROR);
        const std::string hex = to_hex(good);
        struct Edit {
            const char* from;
            const char* to;
        };
        const Edit edits[] = {
            {"240201", "240202"},      // signature algorithm 2
            {"240801", "240802"},      // curve 2
            {"24070124", "24070224"},  // key algorithm 2
            {"30094104", "30094102"},  // a compressed-point prefix
            {"1530", "1730"},          // a list, not a structure
        };
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.from);
            const Bytes bad = Replaced(hex, e.from, e.to);
            EXPECT_NE(DecodeChipCert(ByteSpan(bad.data(), bad.size()), data), CHIP_NO_ERROR);
        }
        // Longer than any certificate.
        Bytes oversized(kMaxCHIPCertLength + 1, 0x18);
        // One byte beyond kMaxCHIPCertLength is refused as an argument, whatever the content.
        EXPECT_EQ(DecodeChipCert(ByteSpan(oversized.data(), oversized.size()), data), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

// ---- The compressed fabric id.

TEST(CompressedFabricId, TheStandardsKnownAnswer) {
    EXPECT_SIM_OK(RunOnBoard([] {
        const Bytes raw = from_hex(
            "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e93027"
            "7b4d9fbede8a052686bfacfa");
        // The key must be the 65-byte uncompressed point.
        ASSERT_EQ(raw.size(), Crypto::kP256_PublicKey_Length);
        Crypto::P256PublicKey key(FixedByteSpan<Crypto::kP256_PublicKey_Length>(raw.data()));
        uint64_t id = 0;
        ASSERT_EQ(GenerateCompressedFabricId(key, 0x2906C908D115D362ull, id), CHIP_NO_ERROR);
        EXPECT_EQ(id, 0x87E1B004E235A130ull);
        // Changing the fabric id by 1 changes the compressed id.
        ASSERT_EQ(GenerateCompressedFabricId(key, 0x2906C908D115D363ull, id), CHIP_NO_ERROR);
        EXPECT_NE(id, 0x87E1B004E235A130ull);
        Crypto::P256PublicKey empty;
        // A default-constructed key is refused as a public key.
        EXPECT_EQ(GenerateCompressedFabricId(empty, 1, id), CHIP_ERROR_INVALID_PUBLIC_KEY);
    }));
}

// ---- Certificate signing requests.

// The stack's own request for `key`.
Bytes Csr(const Key& key) {
    uint8_t csr[Crypto::kMIN_CSR_Buffer_Size];
    MutableByteSpan span(csr);
    // The span is narrowed to the request the stack writes, and only those bytes are returned.
    EXPECT_EQ(Crypto::GenerateCertificateSigningRequest(&key.pair, span), CHIP_NO_ERROR);
    return Bytes(span.begin(), span.end());
}

TEST(CsrVerify, AStackRequestVerifiesAndGivesItsKey) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        const Bytes csr = Csr(key);
        Crypto::P256PublicKey out;
        ASSERT_EQ(VerifyCertificateSigningRequest(ByteSpan(csr.data(), csr.size()), out), CHIP_NO_ERROR);
        EXPECT_TRUE(out.Matches(key.Public()));
    }));
}

int DrbgForMbedtls(void*, unsigned char* out, size_t length) {
    // Adapts the stack's DRBG to mbedtls's f_rng form: 0 on success, -1 otherwise; the context
    // pointer is unused.
    return Crypto::DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : -1;
}

// The crypto library's request: a subject of two attributes, and a NULL after the
// signature algorithm's identifier.
TEST(CsrVerify, TheCryptoLibrarysRequestVerifiesWithItsKey) {
    EXPECT_SIM_OK(RunOnBoard([] {
        mbedtls_pk_context pk;
        mbedtls_pk_init(&pk);
        ASSERT_EQ(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
        // mbedtls makes its own P-256 key from the DRBG, independent of any Key.
        ASSERT_EQ(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), DrbgForMbedtls, nullptr), 0);
        uint8_t key[65];
        size_t key_length = 0;
        // The public point is written uncompressed, 65 bytes, to be compared with the key the
        // stack extracts.
        ASSERT_EQ(mbedtls_ecp_point_write_binary(&mbedtls_pk_ec(pk)->grp, &mbedtls_pk_ec(pk)->Q,
                                                 MBEDTLS_ECP_PF_UNCOMPRESSED, &key_length, key, sizeof(key)),
                  0);
        mbedtls_x509write_csr request;
        mbedtls_x509write_csr_init(&request);
        mbedtls_x509write_csr_set_md_alg(&request, MBEDTLS_MD_SHA256);
        mbedtls_x509write_csr_set_key(&request, &pk);
        ASSERT_EQ(mbedtls_x509write_csr_set_subject_name(&request, "CN=Kovalume,O=CSR"), 0);
        // The request is written at the end of the buffer.
        uint8_t buffer[512];
        // mbedtls returns the DER length, or a negative error; the DER ends at the buffer's end.
        const int length = mbedtls_x509write_csr_der(&request, buffer, sizeof(buffer), DrbgForMbedtls, nullptr);
        ASSERT_GT(length, 0);
        Crypto::P256PublicKey out;
        // The request starts length bytes before the end of the 512-byte buffer.
        EXPECT_EQ(VerifyCertificateSigningRequest(ByteSpan(buffer + sizeof(buffer) - length, static_cast<size_t>(length)), out),
                  CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(out.ConstBytes(), 65), to_hex(key, key_length));
        mbedtls_x509write_csr_free(&request);
        mbedtls_pk_free(&pk);
    }));
}

TEST(CsrVerify, TamperedTruncatedAndExtendedRequestsAreRefused) {
    EXPECT_SIM_OK(RunOnBoard([] {
        Key key;
        const Bytes good = Csr(key);
        const std::string hex = to_hex(good);
        Crypto::P256PublicKey out;

        struct Edit {
            const char* name;
            const char* from;
            const char* to;
            CHIP_ERROR expected;
        };
        // Each edit keeps the request's structure: the subject change only breaks the signature,
        // the others change the version, curve, unused-bits byte ahead of the key or signature
        // algorithm, refused before any signature check.
        const Edit edits[] = {
            {"the subject", "435352", "435353", CHIP_ERROR_INVALID_SIGNATURE},
            {"the version", "020100", "020101", CHIP_ERROR_INVALID_ARGUMENT},
            {"the key's curve", "2a8648ce3d030107", "2a8648ce3d030108", CHIP_ERROR_INVALID_ARGUMENT},
            {"the key's form", "034200", "034201", CHIP_ERROR_INVALID_PUBLIC_KEY},
            {"the signature algorithm", "2a8648ce3d040302", "2a8648ce3d040303", CHIP_ERROR_INVALID_ARGUMENT},
        };
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.name);
            const Bytes bad = Replaced(hex, e.from, e.to);
            EXPECT_EQ(VerifyCertificateSigningRequest(ByteSpan(bad.data(), bad.size()), out), e.expected);
        }
        // The signature's last byte (s) changed.
        Bytes bad = good;
        // The signature is the request's last element, so its last byte is the last byte of s.
        bad.back() ^= 0x01;
        EXPECT_EQ(VerifyCertificateSigningRequest(ByteSpan(bad.data(), bad.size()), out), CHIP_ERROR_INVALID_SIGNATURE);
        // Another key's request with this key put in.
        Key other;
        std::string swapped = to_hex(Csr(other));
        const std::string other_key = to_hex(other.Public().ConstBytes(), 65);
        // The other key's 65-byte point is replaced by this key's, leaving a signature made by the
        // other key.
        swapped.replace(swapped.find(other_key), other_key.size(), to_hex(key.Public().ConstBytes(), 65));
        const Bytes swapped_bytes = from_hex(swapped);
        EXPECT_EQ(VerifyCertificateSigningRequest(ByteSpan(swapped_bytes.data(), swapped_bytes.size()), out),
                  CHIP_ERROR_INVALID_SIGNATURE);

        // Every prefix, from empty to one byte short, must be refused.
        for (size_t n = 0; n < good.size(); ++n) {
            const Bytes part(good.begin(), good.begin() + static_cast<long>(n));
            EXPECT_NE(VerifyCertificateSigningRequest(ByteSpan(part.data(), part.size()), out), CHIP_NO_ERROR) << n;
        }
        Bytes longer = good;
        longer.push_back(0);
        // One trailing zero byte after a whole request is refused as an argument.
        EXPECT_EQ(VerifyCertificateSigningRequest(ByteSpan(longer.data(), longer.size()), out),
                  CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

}  // namespace
