/*
 * Simulates the network processor's crypto commands with mbedtls: AES in ECB, CBC and CTR modes,
 * ECDSA signing and verification on P-256 and P-224, HMAC, SHA, key wrapping and a TRNG. Each
 * command first calls begin, which requires the CPU token, counts the call and may return an
 * injected failure before any parameter is checked. Wrapped keys are AES-CBC ciphertext under the
 * fixed chip_key_ with the caller's IV; unwrap turns a wrapped or transparent key into plain bytes
 * held in a Secret, which zeroes them on every return. Random output and signing randomness come
 * from one HMAC-DRBG, so the same seed repeats the same bytes. Signatures can be remembered by
 * curve, hash, key and digest.
 */
#include "nwp/crypto_engine.h"

#include <cstring>

#include <mbedtls/aes.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include "cpu/cpu.h"
#include "sl_status.h"

namespace sim::nwp {

// The generator behind trng_random and the randomness for signing; seed rebuilds it in place.
struct CryptoEngine::Random {
    mbedtls_hmac_drbg_context drbg;
};

// The ECDSA context of each curve, its group loaded once: the library keeps the base
// point's comb table in the group from the first signature on, so that later signatures
// skip that precomputation (about half of their work). A command puts its key into the
// context and takes it out again before it ends; commands run one at a time, and nothing
// inside one lets the simulated CPU switch.
struct CryptoEngine::EcdsaContexts {
    mbedtls_ecdsa_context p256;
    mbedtls_ecdsa_context p224;
    // False when either curve's group failed to load; take then returns null and ecdsa reports
    // SL_STATUS_FAIL.
    bool loaded = false;

    EcdsaContexts() {
        mbedtls_ecdsa_init(&p256);
        mbedtls_ecdsa_init(&p224);
        // The && stops early, so P-224 is not loaded when P-256 fails.
        loaded = mbedtls_ecp_group_load(&p256.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                 mbedtls_ecp_group_load(&p224.grp, MBEDTLS_ECP_DP_SECP224R1) == 0;
    }
    ~EcdsaContexts() {
        mbedtls_ecdsa_free(&p224);
        mbedtls_ecdsa_free(&p256);
    }
    EcdsaContexts(const EcdsaContexts&) = delete;
    EcdsaContexts& operator=(const EcdsaContexts&) = delete;

    // The context of `group` with no key in it, or null when the groups did not load.
    mbedtls_ecdsa_context* take(mbedtls_ecp_group_id group) {
        if (!loaded) return nullptr;
        // Any group other than P-256 gets the P-224 context; callers pass only the two groups that
        // curve_of yields.
        return group == MBEDTLS_ECP_DP_SECP256R1 ? &p256 : &p224;
    }
    // Wipes the key a command put in.
    static void give_back(mbedtls_ecdsa_context* context) {
        // Frees only d and Q and keeps grp, so the group's precomputed table serves the next
        // command.
        mbedtls_mpi_free(&context->d);
        mbedtls_ecp_point_free(&context->Q);
    }
};

namespace {

constexpr size_t kBlock = 16;
constexpr uint64_t kDefaultSeed = 0x917C'0FFEEull;
// trng_program_key accepts exactly this many 32-bit words.
constexpr size_t kTrngKeyWords = 4;
// The signatures remembered at most; all are forgotten when one more comes.
constexpr size_t kRememberedSignatures = 4096;

// Wipes key material when it goes out of scope.
struct Secret {
    std::vector<uint8_t> bytes;
    ~Secret() {
        // Clears the bytes before the vector releases them, on every return path of the command
        // that owns the Secret.
        if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
    }
};

// Has the random-callback shape mbedtls takes (context, buffer, length) and returns nonzero when
// the generator fails.
int random_bytes(void* context, unsigned char* output, size_t length) {
    auto* drbg = static_cast<mbedtls_hmac_drbg_context*>(context);
    // The generator gives at most 1024 bytes a call.
    while (length > 0) {
        // A request for 2500 bytes is served as 1024, 1024 and 452.
        const size_t chunk = length < MBEDTLS_HMAC_DRBG_MAX_REQUEST ? length : MBEDTLS_HMAC_DRBG_MAX_REQUEST;
        if (mbedtls_hmac_drbg_random(drbg, output, chunk) != 0) return -1;
        output += chunk;
        length -= chunk;
    }
    return 0;
}

bool aes_cbc(const uint8_t* key, size_t key_size, bool encrypt, const uint8_t* iv, const uint8_t* input,
             size_t length, uint8_t* output) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    const unsigned bits = static_cast<unsigned>(key_size * 8);
    int ret = encrypt ? mbedtls_aes_setkey_enc(&aes, key, bits) : mbedtls_aes_setkey_dec(&aes, key, bits);
    uint8_t chain[kBlock];
    // mbedtls_aes_crypt_cbc advances the IV buffer it is given, so it works on this copy and the
    // caller's iv stays unchanged.
    memcpy(chain, iv, kBlock);
    if (ret == 0) {
        // mbedtls refuses a length that is not a whole number of blocks, which makes this return
        // false.
        ret = mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, length, chain, input,
                                    output);
    }
    mbedtls_aes_free(&aes);
    return ret == 0;
}

// Maps the SDK's mode constants to digests; an unknown mode gives null, which every caller turns
// into SL_STATUS_INVALID_PARAMETER.
const mbedtls_md_info_t* md_of_sha(uint8_t sha_mode) {
    switch (sha_mode) {
        case SL_SI91X_SHA_1: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
        case SL_SI91X_SHA_256: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_SHA_384: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_SHA_512: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        case SL_SI91X_SHA_224: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
        default: return nullptr;
    }
}

// Unlike md_of_sha, this has no SHA-224 entry.
const mbedtls_md_info_t* md_of_hmac(uint8_t hmac_mode) {
    switch (hmac_mode) {
        case SL_SI91X_HMAC_SHA_1: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
        case SL_SI91X_HMAC_SHA_256: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_HMAC_SHA_384: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_HMAC_SHA_512: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        default: return nullptr;
    }
}

// SL_SI91X_ECDSA_DIGEST never gets here; ecdsa handles it before calling this.
const mbedtls_md_info_t* md_of_ecdsa(uint8_t sha_mode) {
    switch (sha_mode) {
        case SL_SI91X_ECDSA_SHA_256: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        case SL_SI91X_ECDSA_SHA_384: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
        case SL_SI91X_ECDSA_SHA_512: return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
        default: return nullptr;
    }
}

struct Curve {
    mbedtls_ecp_group_id group;
    size_t private_size;
    // The public key is an uncompressed point, one prefix byte plus two coordinates: 1 + 2×32 = 65
    // for P-256 and 1 + 2×28 = 57 for P-224.
    size_t public_size;
};

bool curve_of(uint8_t curve_id, Curve* curve) {
    switch (curve_id) {
        case SL_SI91X_ECC_SECP256R1: *curve = {MBEDTLS_ECP_DP_SECP256R1, 32, 65}; return true;
        case SL_SI91X_ECC_SECP224R1: *curve = {MBEDTLS_ECP_DP_SECP224R1, 28, 57}; return true;
        default: return false;
    }
}

// The length of a DER signature at the start of `signature` (a caller may pad it).
size_t der_length(const uint8_t* signature, size_t length) {
    // Only the short-form length (below 0x80) is read. A 72-byte buffer starting 0x30 0x44 gives 2
    // + 0x44 = 70, which drops the two padding bytes. A declared length longer than the buffer
    // falls back to the buffer's length.
    if (length < 2 || signature[0] != 0x30 || signature[1] >= 0x80) return length;
    const size_t der = 2u + signature[1];
    return der <= length ? der : length;
}

}  // namespace

CryptoEngine::CryptoEngine() {
    // The chip's own key: fixed for this simulated chip.
    for (size_t i = 0; i < chip_key_.size(); ++i) chip_key_[i] = static_cast<uint8_t>(0xC3u ^ (i * 37u));
    random_ = new Random();
    mbedtls_hmac_drbg_init(&random_->drbg);
    // Output can be reproduced from this default until seed is called with another value.
    seed(kDefaultSeed);
    ecdsa_contexts_ = new EcdsaContexts();
}

CryptoEngine::~CryptoEngine() {
    delete ecdsa_contexts_;
    mbedtls_hmac_drbg_free(&random_->drbg);
    delete random_;
}

void CryptoEngine::seed(uint64_t seed) {
    // Freeing and re-initialising drops all earlier generator state, so seeding twice with the
    // same value gives the same stream twice.
    mbedtls_hmac_drbg_free(&random_->drbg);
    mbedtls_hmac_drbg_init(&random_->drbg);
    uint8_t material[sizeof seed];
    // The seed's eight bytes, in host byte order, are the generator's only input.
    memcpy(material, &seed, sizeof seed);
    if (mbedtls_hmac_drbg_seed_buf(&random_->drbg, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), material,
                                   sizeof material) != 0) {
        // A seeding failure is reported as a simulator fault, not as a status.
        cpu::sim_fault("crypto engine: the random generator cannot be seeded");
    }
}

void CryptoEngine::remember_signatures(bool on) {
    remember_signatures_ = on;
    // Turning remembering off also empties the table, so turning it back on starts empty.
    if (!on) forget_signatures();
}

void CryptoEngine::forget_signatures() { signatures_.clear(); }

void CryptoEngine::fail(CryptoOperation operation, uint32_t status, uint32_t count) {
    // Replaces any failure already armed for the operation; the next `count` calls return
    // `status`.
    failures_[index(operation)] = Failure{status, count};
}

uint32_t CryptoEngine::begin(CryptoOperation operation) {
    cpu::require_token("a crypto engine command");
    // Counts the call before the failure check, so calls that fail by injection are counted too.
    // After fail(Aes, SL_STATUS_FAIL, 2), two aes calls return FAIL and the third runs normally.
    ++calls_[index(operation)];
    Failure& failure = failures_[index(operation)];
    if (failure.count == 0) return SL_STATUS_OK;
    --failure.count;
    return failure.status;
}

bool CryptoEngine::unwrap(uint32_t key_type, uint32_t wrap_iv_mode, const uint8_t* wrap_iv, const uint8_t* key,
                          size_t size, std::vector<uint8_t>* out) const {
    // A null key is refused for both key types.
    if (key == nullptr) return false;
    if (key_type == SL_SI91X_TRANSPARENT_KEY) {
        out->assign(key, key + size);
        return true;
    }
    if (key_type != SL_SI91X_WRAPPED_KEY || wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE) return false;
    // A wrapped key must be a whole, nonzero number of blocks: 24 bytes is refused and 32 is
    // accepted.
    if (size == 0 || size % kBlock != 0) return false;
    out->resize(size);
    // Decrypts with the chip key and the caller's wrap_iv; the result is `size` bytes, padding
    // included, and callers trim it themselves.
    return aes_cbc(chip_key_.data(), chip_key_.size(), false, wrap_iv, key, size, out->data());
}

uint32_t CryptoEngine::aes(const sl_si91x_aes_config_t& config, uint8_t* output) {
    if (uint32_t status = begin(CryptoOperation::Aes)) return status;
    const sl_si91x_aes_key_config_b0_t& key = config.key_config.b0;
    if (key.key_size != 16 && key.key_size != 24 && key.key_size != 32) return SL_STATUS_INVALID_PARAMETER;
    // Every mode, CTR included, needs a whole number of blocks; a zero length with a null msg is
    // accepted.
    if (config.msg_length % kBlock != 0 || (config.msg_length > 0 && config.msg == nullptr)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (config.encrypt_decrypt != SL_SI91X_AES_ENCRYPT && config.encrypt_decrypt != SL_SI91X_AES_DECRYPT) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    const bool encrypt = config.encrypt_decrypt == SL_SI91X_AES_ENCRYPT;
    if (config.aes_mode != SL_SI91X_AES_ECB && config.iv == nullptr) return SL_STATUS_INVALID_PARAMETER;
    // A wrapped key occupies 16 bytes for AES-128, 32 for the longer keys.
    const size_t stored = key.key_type == SL_SI91X_WRAPPED_KEY ? (key.key_size == 16 ? 16 : 32) : key.key_size;
    Secret material;
    if (!unwrap(key.key_type, key.wrap_iv_mode, key.wrap_iv, key.key_buffer, stored, &material.bytes)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    const unsigned bits = key.key_size * 8u;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int ret = 0;
    switch (config.aes_mode) {
        case SL_SI91X_AES_ECB:
            ret = encrypt ? mbedtls_aes_setkey_enc(&aes, material.bytes.data(), bits)
                          : mbedtls_aes_setkey_dec(&aes, material.bytes.data(), bits);
            for (size_t at = 0; ret == 0 && at < config.msg_length; at += kBlock) {
                ret = mbedtls_aes_crypt_ecb(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT,
                                            config.msg + at, output + at);
            }
            break;
        case SL_SI91X_AES_CBC:
            // CBC frees this context early because aes_cbc builds its own.
            mbedtls_aes_free(&aes);
            return aes_cbc(material.bytes.data(), key.key_size, encrypt, config.iv, config.msg, config.msg_length,
                           output)
                       ? SL_STATUS_OK
                       : SL_STATUS_FAIL;
        case SL_SI91X_AES_CTR: {
            // Counter mode encrypts in both directions.
            ret = mbedtls_aes_setkey_enc(&aes, material.bytes.data(), bits);
            uint8_t counter[kBlock];
            uint8_t stream[kBlock];
            size_t offset = 0;
            // The caller's IV is the first counter block; the copy advances across blocks and the
            // caller's IV is left as it was.
            memcpy(counter, config.iv, kBlock);
            if (ret == 0) {
                ret = mbedtls_aes_crypt_ctr(&aes, config.msg_length, &offset, counter, stream, config.msg, output);
            }
            // The stream buffer holds keystream bytes, so it is wiped before it goes out of scope.
            mbedtls_platform_zeroize(stream, sizeof stream);
            break;
        }
        default:
            mbedtls_aes_free(&aes);
            return SL_STATUS_INVALID_PARAMETER;
    }
    mbedtls_aes_free(&aes);
    return ret == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

uint32_t CryptoEngine::ecdsa(sl_si91x_ecdsa_config_t& config, uint8_t* output) {
    if (uint32_t status = begin(CryptoOperation::Ecdsa)) return status;
    Curve curve;
    if (!curve_of(config.curve_id, &curve)) return SL_STATUS_INVALID_PARAMETER;
    if (config.msg == nullptr && config.msg_length > 0) return SL_STATUS_INVALID_PARAMETER;
    // The digest to sign or check: of the message, or the message itself.
    uint8_t digest[MBEDTLS_MD_MAX_SIZE];
    size_t digest_length = 0;
    // Also picks the hash of the deterministic nonce.
    mbedtls_md_type_t md_type = MBEDTLS_MD_SHA256;
    if (config.sha_mode == SL_SI91X_ECDSA_DIGEST) {
        // The given digest may be 1 byte up to the largest digest the library supports; a longer
        // one is refused.
        if (config.msg_length == 0 || config.msg_length > sizeof digest) return SL_STATUS_INVALID_PARAMETER;
        memcpy(digest, config.msg, config.msg_length);
        digest_length = config.msg_length;
    } else {
        const mbedtls_md_info_t* md = md_of_ecdsa(config.sha_mode);
        if (md == nullptr) return SL_STATUS_INVALID_PARAMETER;
        if (mbedtls_md(md, config.msg, config.msg_length, digest) != 0) return SL_STATUS_FAIL;
        digest_length = mbedtls_md_get_size(md);
        md_type = mbedtls_md_get_type(md);
    }

    // Returns a context with its group loaded and no key in it.
    mbedtls_ecdsa_context* ecdsa = ecdsa_contexts_->take(curve.group);
    if (ecdsa == nullptr) return SL_STATUS_FAIL;
    uint32_t status = SL_STATUS_OK;

    if (status == SL_STATUS_OK && config.ecdsa_operation == SL_SI91X_ECDSA_SIGN) {
        const sl_si91x_ecdsa_key_config_b0_t& key = config.key_config.b0;
        Secret material;
        const bool wrapped = key.key_type == SL_SI91X_WRAPPED_KEY;
        // A wrapped private key occupies 32 bytes on both curves.
        const size_t stored = wrapped ? 32 : curve.private_size;
        if (config.private_key_length != stored ||
            !unwrap(key.key_type, key.wrap_iv_mode, key.wrap_iv, config.private_key, stored, &material.bytes) ||
            mbedtls_mpi_read_binary(&ecdsa->d, material.bytes.data(), curve.private_size) != 0 ||
            mbedtls_ecp_check_privkey(&ecdsa->grp, &ecdsa->d) != 0) {
            status = SL_STATUS_INVALID_PARAMETER;
        }
        uint8_t signature[MBEDTLS_ECDSA_MAX_LEN];
        size_t signature_length = 0;
        // The key of the table: one byte for the curve, one for the hash, then the scalar and the
        // digest. The same key and digest on the same curve and hash land on the same entry.
        std::string seen;
        const std::vector<uint8_t>* remembered = nullptr;
        if (status == SL_STATUS_OK && remember_signatures_) {
            seen.push_back(static_cast<char>(curve.group));
            seen.push_back(static_cast<char>(md_type));
            seen.append(material.bytes.begin(), material.bytes.begin() + static_cast<ptrdiff_t>(curve.private_size));
            seen.append(digest, digest + digest_length);
            const auto found = signatures_.find(seen);
            if (found != signatures_.end()) remembered = &found->second;
        }
        if (remembered != nullptr) {
            signature_length = remembered->size();
            // A remembered signature is returned as it was stored, without drawing anything from
            // the generator.
            memcpy(signature, remembered->data(), signature_length);
        } else if (status == SL_STATUS_OK &&
                   mbedtls_ecdsa_write_signature(ecdsa, md_type, digest, digest_length, signature,
                                                 &signature_length, random_bytes, &random_->drbg) != 0) {
            // The signature is DER-encoded; random_bytes supplies the library's randomness from
            // the engine's generator.
            status = SL_STATUS_FAIL;
        } else if (status == SL_STATUS_OK && remember_signatures_) {
            // When 4096 signatures are held the whole table is emptied before the new entry goes
            // in, leaving just that one.
            if (signatures_.size() >= kRememberedSignatures) forget_signatures();
            signatures_.emplace(seen, std::vector<uint8_t>(signature, signature + signature_length));
        }
        // On input signature_length is the caller's buffer size, and on success it becomes the
        // written length; a buffer that is too small gives SL_STATUS_INVALID_PARAMETER and nothing
        // is written.
        if (status == SL_STATUS_OK && signature_length > config.signature_length) status = SL_STATUS_INVALID_PARAMETER;
        if (status == SL_STATUS_OK) {
            memcpy(output, signature, signature_length);
            config.signature_length = static_cast<uint8_t>(signature_length);
        }
    } else if (status == SL_STATUS_OK && config.ecdsa_operation == SL_SI91X_ECDSA_VERIFY) {
        // The public key must be exactly the uncompressed size for the curve, 65 or 57 bytes, and
        // must lie on the curve.
        if (config.public_key == nullptr || config.public_key_length != curve.public_size ||
            config.signature == nullptr ||
            mbedtls_ecp_point_read_binary(&ecdsa->grp, &ecdsa->Q, config.public_key, config.public_key_length) != 0 ||
            mbedtls_ecp_check_pubkey(&ecdsa->grp, &ecdsa->Q) != 0) {
            status = SL_STATUS_INVALID_PARAMETER;
        }
        if (status == SL_STATUS_OK) {
            const size_t length = der_length(config.signature, config.signature_length);
            // output[0] is 1 for a valid signature and 0 otherwise; a signature that does not
            // verify still returns SL_STATUS_OK.
            output[0] = mbedtls_ecdsa_read_signature(ecdsa, digest, digest_length, config.signature, length) == 0;
        }
    } else if (status == SL_STATUS_OK) {
        // Any operation other than sign or verify ends here.
        status = SL_STATUS_INVALID_PARAMETER;
    }
    // Runs on every path after take, so no key stays in the shared context; the earlier returns
    // happen before a key is put in.
    EcdsaContexts::give_back(ecdsa);
    return status;
}

uint32_t CryptoEngine::hmac(const sl_si91x_hmac_config_t& config, uint8_t* output) {
    if (uint32_t status = begin(CryptoOperation::Hmac)) return status;
    const mbedtls_md_info_t* md = md_of_hmac(config.hmac_mode);
    if (md == nullptr || (config.msg == nullptr && config.msg_length > 0)) return SL_STATUS_INVALID_PARAMETER;
    const sl_si91x_hmac_key_config_b0_t& key = config.key_config.B0;
    Secret material;
    if (!unwrap(key.key_type, key.wrap_iv_mode, key.wrap_iv, key.key, key.key_size, &material.bytes)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (key.key_type == SL_SI91X_WRAPPED_KEY) {
        // An HMAC key is wrapped with its length in the padding.
        const size_t pad = material.bytes.back();
        // A pad of 0, one above 16, or one longer than the key is refused.
        if (pad == 0 || pad > kBlock || pad > material.bytes.size()) return SL_STATUS_INVALID_PARAMETER;
        for (size_t i = material.bytes.size() - pad; i < material.bytes.size(); ++i) {
            if (material.bytes[i] != pad) return SL_STATUS_INVALID_PARAMETER;
        }
        mbedtls_platform_zeroize(material.bytes.data() + material.bytes.size() - pad, pad);
        material.bytes.resize(material.bytes.size() - pad);
    }
    return mbedtls_md_hmac(md, material.bytes.data(), material.bytes.size(), config.msg, config.msg_length,
                           output) == 0
               ? SL_STATUS_OK
               : SL_STATUS_FAIL;
}

uint32_t CryptoEngine::sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    if (uint32_t status = begin(CryptoOperation::Sha)) return status;
    const mbedtls_md_info_t* md = md_of_sha(sha_mode);
    if (md == nullptr || (msg == nullptr && msg_length > 0)) return SL_STATUS_INVALID_PARAMETER;
    // msg_length is 16 bits, so a message is at most 65535 bytes.
    return mbedtls_md(md, msg, msg_length, digest) == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

uint32_t CryptoEngine::wrap(sl_si91x_wrap_config_t& config, uint8_t* output) {
    if (uint32_t status = begin(CryptoOperation::Wrap)) return status;
    // Only a transparent key can be wrapped, and only in CBC mode.
    if (config.key_type != SL_SI91X_TRANSPARENT_KEY || config.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE ||
        config.key_size > SL_SI91X_WRAP_KEY_BUFFER_SIZE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    Secret padded;
    padded.bytes.assign(config.key_buffer, config.key_buffer + config.key_size);
    if (config.padding == 0) {
        // Without padding the key is zero-filled to the next block (20 bytes becomes 32), and
        // key_size keeps the true length.
        padded.bytes.resize((config.key_size + kBlock - 1) / kBlock * kBlock, 0);
    } else {
        // Padded wrapping requires a valid HMAC mode.
        if (md_of_hmac(static_cast<uint8_t>(config.hmac_sha_mode)) == nullptr) return SL_STATUS_INVALID_PARAMETER;
        // Always adds 1 to 16 bytes: a 16-byte key gets a whole block of 0x10, making 32.
        const size_t pad = kBlock - config.key_size % kBlock;
        if (config.key_size + pad > SL_SI91X_WRAP_KEY_BUFFER_SIZE) return SL_STATUS_INVALID_PARAMETER;
        padded.bytes.resize(config.key_size + pad, static_cast<uint8_t>(pad));
    }
    // A zero-length key without padding writes nothing and still returns SL_STATUS_OK.
    if (!padded.bytes.empty() &&
        !aes_cbc(chip_key_.data(), chip_key_.size(), true, config.wrap_iv, padded.bytes.data(), padded.bytes.size(),
                 output)) {
        return SL_STATUS_FAIL;
    }
    // Padded mode reports the padded length back, which is the length hmac expects as a wrapped
    // key_size.
    if (config.padding != 0) config.key_size = static_cast<uint32_t>(padded.bytes.size());
    return SL_STATUS_OK;
}

// Does only the call counting and failure injection of begin; it keeps no entropy state.
uint32_t CryptoEngine::trng_entropy() { return begin(CryptoOperation::TrngEntropy); }

uint32_t CryptoEngine::trng_program_key(const uint32_t* key, uint16_t key_length) {
    if (uint32_t status = begin(CryptoOperation::TrngProgramKey)) return status;
    if (key == nullptr || key_length != kTrngKeyWords) return SL_STATUS_INVALID_PARAMETER;
    // Replaces any key programmed earlier.
    trng_key_.assign(key, key + key_length);
    return SL_STATUS_OK;
}

uint32_t CryptoEngine::trng_random(uint8_t* output, uint16_t length) {
    if (uint32_t status = begin(CryptoOperation::TrngRandom)) return status;
    if (output == nullptr || length == 0) return SL_STATUS_INVALID_PARAMETER;
    // Bytes come from the seeded generator, so the same seed gives the same sequence.
    return random_bytes(&random_->drbg, output, length) == 0 ? SL_STATUS_OK : SL_STATUS_FAIL;
}

CryptoEngine& crypto_engine() {
    // Created on the first call and never deleted, so its seed, armed failures, counts and
    // remembered signatures are shared by every caller.
    static CryptoEngine* instance = new CryptoEngine();
    return *instance;
}

}  // namespace sim::nwp
