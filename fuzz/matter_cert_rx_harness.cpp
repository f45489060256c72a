#include "matter_cert_rx_harness.h"

#include <tinycrypt/ecc.h>

#include "core/check.h"
#include "matter/credentials/chip_cert.h"
#include "vexo_hal/vexo_hal_random.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Credentials;

// Parts the input does not reach stay empty spans.
constexpr size_t kParts = 4;

// Reports the requested byte count when the DRBG fills dest, and 0 when it fails.
int rng(uint8_t* dest, unsigned size) {
    return Crypto::DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

// The static flag keeps later calls from re-initialising the random source or the uECC hook.
void start_once() {
    static bool started = false;
    if (started) return;
    vexo_hal_random_init();
    uECC_set_rng(rng);
    started = true;
}

// The length a DER element's head states, head included; 0 when the head is not whole.
size_t der_element_length(const uint8_t* der, size_t size) {
    if (size < 2) return 0;
    // Short form, where the byte is the content length itself: 30 05 gives 2 + 5 = 7.
    if (der[1] < 0x80) return 2 + der[1];
    // One length byte follows: 30 81 90 gives 3 + 0x90 = 147.
    if (der[1] == 0x81 && size >= 3) return 3 + der[2];
    // Two length bytes follow, high first: 30 82 01 2C gives 4 + 300 = 304. Any longer form gives
    // 0, which never equals a non-empty output's size.
    if (der[1] == 0x82 && size >= 4) return 4 + (static_cast<size_t>(der[2]) << 8 | der[3]);
    return 0;
}

// All three decodings run on the same bytes independently of one another, so their results can be
// compared afterwards.
void check_certificate(ByteSpan tlv) {
    ChipCertificateData data;
    const CHIP_ERROR decoded = DecodeChipCert(tlv, data);
    uint8_t der[kMaxDERCertLength];
    MutableByteSpan der_span(der);
    const CHIP_ERROR converted = ConvertChipCertToX509Cert(tlv, der_span);
    Crypto::P256PublicKey key;
    const CHIP_ERROR extracted = ExtractPublicKeyFromChipCert(tlv, key);
    if (decoded == CHIP_NO_ERROR) {
        vexo_check(converted == CHIP_NO_ERROR, "a decoded certificate that does not convert");
        vexo_check(extracted == CHIP_NO_ERROR && key.Matches(data.public_key), "decoding and extraction disagree");
    }
    if (converted == CHIP_NO_ERROR) {
        // 0x30 is the DER tag of a SEQUENCE.
        vexo_check(der_span.size() <= sizeof(der) && der[0] == 0x30, "the DER form is not a SEQUENCE");
        // The head's stated length must equal the output size, so there are no trailing bytes and
        // no truncation.
        vexo_check(der_element_length(der, der_span.size()) == der_span.size(), "the DER form's length is not its own");
    }
}

}  // namespace

void matter_cert_rx_feed(const uint8_t* data, size_t size) {
    start_once();
    ByteSpan parts[kParts];
    size_t at = 0;
    for (ByteSpan& part : parts) {
        // at never exceeds size, so the subtraction cannot wrap; with fewer than two bytes left,
        // this part and the rest stay empty.
        if (size - at < 2) break;
        // Big-endian, so 0x01 0x2C gives 300.
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        // A length past the input is clipped to what remains.
        if (length > size - at) length = size - at;
        part = ByteSpan(data + at, length);
        at += length;
    }
    const ByteSpan noc = parts[0], icac = parts[1], rcac = parts[2], csr = parts[3];

    for (size_t i = 0; i < 3; ++i) check_certificate(parts[i]);
    // The result is ignored here; it is checked only for a chain that validates.
    ValidateRootCertificate(rcac);

    OperationalIdentity identity;
    if (ValidateOperationalChain(noc, icac, rcac, identity) == CHIP_NO_ERROR) {
        vexo_check(IsOperationalNodeId(identity.node_id) && identity.fabric_id != 0, "a chain without an identity");
        ChipCertificateData node;
        vexo_check(DecodeChipCert(noc, node) == CHIP_NO_ERROR && node.subject_node_id == identity.node_id,
                   "the chain's node is not its NOC's");
        vexo_check(ValidateRootCertificate(rcac) == CHIP_NO_ERROR, "a chain's root that does not validate alone");
    }

    Crypto::P256PublicKey requested;
    // The request's result and key are ignored; only a stop would count.
    VerifyCertificateSigningRequest(csr, requested);
}

}  // namespace fuzz
