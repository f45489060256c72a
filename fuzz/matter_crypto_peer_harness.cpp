#include "matter_crypto_peer_harness.h"

#include <tinycrypt/ecc.h>
#include <tinycrypt/ecc_dh.h>

#include <string.h>

#include "core/check.h"
#include "matter/crypto/crypto.h"
#include "vexo_hal/vexo_hal_random.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::Crypto;

int rng(uint8_t* dest, unsigned size) { return DRBG_get_bytes(dest, size) == CHIP_NO_ERROR ? static_cast<int>(size) : 0; }

// The verifier's own round-one values: its random scalar y and its share y·G + w0·N,
// with the arguments of the sum. They depend on nothing of the input, so the platform's
// FEGenerate and PointAddMul make them once, in the setup, and each input's round one
// takes them over (below).
struct RoundOne {
    uint32_t y[8];
    uint32_t points[2][16];
    uint32_t scalars[2][8];
    uint32_t share[16];
};

// The platform's verifier, recording its round one (the setup) or taking the recorded
// one over. Everything else, and round one's own steps (the share's checks and copy, the
// share written out, the state), is the platform's and the stand-in's code as it is.
class Verifier : public Spake2p_P256_SHA256_HKDF_HMAC {
public:
    Verifier(RoundOne& round_one, bool record) : round_one_(round_one), record_(record) {}

    CHIP_ERROR FEGenerate(void* fe) override {
        if (record_) {
            ReturnErrorOnFailure(Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(fe));
            memcpy(round_one_.y, fe, sizeof(round_one_.y));
            return CHIP_NO_ERROR;
        }
        memcpy(fe, round_one_.y, sizeof(round_one_.y));
        return CHIP_NO_ERROR;
    }

    // The sum of round one is recognised by its arguments: the same points and scalars
    // give the same point. Round two's sums have other arguments and are computed.
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2, const void* fe2) override {
        if (record_) {
            ReturnErrorOnFailure(Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(R, P1, fe1, P2, fe2));
            memcpy(round_one_.points[0], P1, sizeof(round_one_.points[0]));
            memcpy(round_one_.points[1], P2, sizeof(round_one_.points[1]));
            memcpy(round_one_.scalars[0], fe1, sizeof(round_one_.scalars[0]));
            memcpy(round_one_.scalars[1], fe2, sizeof(round_one_.scalars[1]));
            memcpy(round_one_.share, R, sizeof(round_one_.share));
            record_ = false;
            return CHIP_NO_ERROR;
        }
        if (memcmp(P1, round_one_.points[0], sizeof(round_one_.points[0])) == 0 &&
            memcmp(P2, round_one_.points[1], sizeof(round_one_.points[1])) == 0 &&
            memcmp(fe1, round_one_.scalars[0], sizeof(round_one_.scalars[0])) == 0 &&
            memcmp(fe2, round_one_.scalars[1], sizeof(round_one_.scalars[1])) == 0) {
            memcpy(R, round_one_.share, sizeof(round_one_.share));
            return CHIP_NO_ERROR;
        }
        return Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(R, P1, fe1, P2, fe2);
    }

private:
    RoundOne& round_one_;
    bool record_;
};

const uint8_t kContext[] = "fuzz";

// A verifier's setup values, made once from a fixed w0s || w1s, and its round one.
struct Setup {
    uint8_t w0[32];
    uint8_t l[65];
    P256Keypair own;
    RoundOne round_one;
};

// Init and BeginVerifier as every input's verifier starts.
void begin(Verifier& verifier, const Setup& s) {
    vexo_check(verifier.Init(kContext, sizeof(kContext)) == CHIP_NO_ERROR);
    vexo_check(verifier.BeginVerifier(nullptr, 0, nullptr, 0, s.w0, 32, s.l, 65) == CHIP_NO_ERROR);
}

Setup& setup() {
    static Setup* s = nullptr;
    if (s == nullptr) {
        vexo_hal_random_init();
        uECC_set_rng(rng);
        s = new Setup();
        uint8_t w[80];
        for (size_t i = 0; i < sizeof(w); ++i) w[i] = static_cast<uint8_t>(0x11 * (i % 13) + 1);
        Spake2p_P256_SHA256_HKDF_HMAC helper;
        vexo_check(helper.InitInternal() == CHIP_NO_ERROR);
        uint32_t fe[8];
        vexo_check(helper.FELoad(w, 40, fe) == CHIP_NO_ERROR);
        vexo_check(helper.FEWrite(fe, s->w0, 32) == CHIP_NO_ERROR);
        size_t l_length = sizeof(s->l);
        vexo_check(helper.ComputeL(s->l, &l_length, w + 40, 40) == CHIP_NO_ERROR);
        vexo_check(s->own.Initialize(ECPKeyTarget::ECDH) == CHIP_NO_ERROR);
        // Round one for a share of the right length, with the platform's arithmetic.
        Verifier recorder(s->round_one, true);
        begin(recorder, *s);
        uint8_t share[65] = {0x04};
        uint8_t y[65];
        size_t y_length = sizeof(y);
        vexo_check(recorder.ComputeRoundOne(share, sizeof(share), y, &y_length) == CHIP_NO_ERROR);
    }
    return *s;
}

}  // namespace

void matter_crypto_peer_feed(const uint8_t* data, size_t size) {
    Setup& s = setup();
    uint8_t share[65] = {};
    uint8_t confirmation[32] = {};
    if (size) memcpy(share, data, size < 65 ? size : 65);
    if (size > 65) memcpy(confirmation, data + 65, size - 65 < 32 ? size - 65 : 32);
    const uint8_t* rest = size > 97 ? data + 97 : data + size;
    const size_t rest_length = size > 97 ? size - 97 : 0;

    // PASE at the verifier, with the peer's share and confirmation.
    {
        Verifier verifier(s.round_one, false);
        begin(verifier, s);
        uint8_t y[65], cb[32];
        size_t y_length = sizeof(y), cb_length = sizeof(cb);
        const size_t share_length = size < 65 ? size : 65;
        if (verifier.ComputeRoundOne(share, share_length, y, &y_length) == CHIP_NO_ERROR &&
            verifier.ComputeRoundTwo(share, share_length, cb, &cb_length) == CHIP_NO_ERROR) {
            // Without the passcode no confirmation holds.
            vexo_check(verifier.KeyConfirm(confirmation, sizeof(confirmation)) != CHIP_NO_ERROR);
        }
    }

    // The share as a public key: ECDH refuses any point off the curve.
    P256PublicKey remote;
    memcpy(remote.Bytes(), share, sizeof(share));
    P256ECDHDerivedSecret secret;
    const CHIP_ERROR ecdh = s.own.ECDH_derive_secret(remote, secret);
    if (uECC_valid_public_key(share + 1) != 0) vexo_check(ecdh != CHIP_NO_ERROR);

    // A raw signature over the rest, checked with the share.
    P256ECDSASignature signature;
    memcpy(signature.Bytes(), confirmation, sizeof(confirmation));
    memcpy(signature.Bytes() + 32, confirmation, sizeof(confirmation));
    vexo_check(signature.SetLength(64) == CHIP_NO_ERROR);
    const uint8_t empty = 0;
    (void)remote.ECDSA_validate_msg_signature(rest_length ? rest : &empty, rest_length ? rest_length : 1, signature);

    // The rest as a DER signature: what converts converts back the same way.
    uint8_t raw[64];
    MutableByteSpan raw_span(raw);
    if (EcdsaAsn1SignatureToRaw(32, ByteSpan(rest, rest_length), raw_span) == CHIP_NO_ERROR) {
        vexo_check(raw_span.size() == 64);
        uint8_t der[72];
        MutableByteSpan der_span(der);
        vexo_check(EcdsaRawSignatureToAsn1(32, ByteSpan(raw, 64), der_span) == CHIP_NO_ERROR);
        uint8_t again[64];
        MutableByteSpan again_span(again);
        vexo_check(EcdsaAsn1SignatureToRaw(32, ByteSpan(der_span), again_span) == CHIP_NO_ERROR);
        vexo_check(memcmp(raw, again, 64) == 0);
    }
}

}  // namespace fuzz
