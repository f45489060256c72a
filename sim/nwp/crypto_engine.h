// The network processor's crypto engine: AES (CBC, ECB, CTR), ECDSA over P-224 and P-256,
// HMAC, SHA digests, key wrapping with the chip's own key and the true random number
// generator, computed with the system's mbedTLS.
//
// Wrapping is AES-256-CBC under the chip's key with the caller's initialisation vector.
// Plain wrapping pads the key with zeros to a multiple of 16 bytes; HMAC wrapping
// (padding 1) pads it with 1 to 16 bytes that each hold the pad's length, so that the
// engine knows the key's length when it unwraps it. A wrapped key leaves the engine
// only in its wrapped form: the engine unwraps it inside each operation that uses it.
//
// Statuses: SL_STATUS_INVALID_PARAMETER for a request the engine cannot carry out (a bad
// mode, length, key or padding), SL_STATUS_FAIL for an internal failure. A valid request
// with an invalid signature is no failure: verification then answers 0.
//
// Calls from the simulated CPU (the SDK, or a test body).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sl_si91x_crypto.h"

namespace sim::nwp {

enum class CryptoOperation : uint8_t {
    Aes,
    Ecdsa,
    Hmac,
    Sha,
    Wrap,
    TrngEntropy,
    TrngProgramKey,
    TrngRandom,
    Count,
};

using ChipKey = std::array<uint8_t, 32>;

class CryptoEngine {
public:
    CryptoEngine();
    ~CryptoEngine();
    CryptoEngine(const CryptoEngine&) = delete;
    CryptoEngine& operator=(const CryptoEngine&) = delete;

    // ---- Configuration (tests).
    // The chip's own key, with which wrapping encrypts.
    void set_chip_key(const ChipKey& key) { chip_key_ = key; }
    // Restarts the generator behind random numbers and signature nonces from `seed`.
    void seed(uint64_t seed);
    // The next `count` calls of `operation` answer `status` and do nothing else.
    void fail(CryptoOperation operation, uint32_t status, uint32_t count = 1);
    // Calls of `operation` so far, failed ones included.
    uint32_t calls(CryptoOperation operation) const { return calls_[index(operation)]; }
    // Whether a signature made once is answered again from memory for the same curve,
    // key, hash and digest (off at first, and forgotten when turned off). The signatures
    // are deterministic, so the answer is the same; but one answered from memory draws no
    // blinding bytes, and the random numbers after it differ from those of an engine
    // without: for runs that sign much and draw none (the fuzz targets).
    void remember_signatures(bool on);
    // The TRNG program key last programmed (empty before the first).
    const std::vector<uint32_t>& trng_key() const { return trng_key_; }

    // ---- The engine's commands, as the SDK hands them on.
    uint32_t aes(const sl_si91x_aes_config_t& config, uint8_t* output);
    // Signing writes the signature to `output` and its length to `signature_length`,
    // which holds the room in `output` on entry; verifying writes one result byte.
    uint32_t ecdsa(sl_si91x_ecdsa_config_t& config, uint8_t* output);
    uint32_t hmac(const sl_si91x_hmac_config_t& config, uint8_t* output);
    uint32_t sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);
    // Writes the wrapped key; for HMAC keys (padding 1) `key_size` becomes its length.
    uint32_t wrap(sl_si91x_wrap_config_t& config, uint8_t* output);
    uint32_t trng_entropy();
    uint32_t trng_program_key(const uint32_t* key, uint16_t key_length);
    uint32_t trng_random(uint8_t* output, uint16_t length);

private:
    static size_t index(CryptoOperation operation) { return static_cast<size_t>(operation); }
    // Counts the call; a pending injected failure's status, else 0.
    uint32_t begin(CryptoOperation operation);
    // The key material behind a key reference: plain, or unwrapped here.
    bool unwrap(uint32_t key_type, uint32_t wrap_iv_mode, const uint8_t* wrap_iv, const uint8_t* key, size_t size,
                std::vector<uint8_t>* out) const;

    struct Failure {
        uint32_t status = 0;
        uint32_t count = 0;
    };
    struct Random;
    struct EcdsaContexts;
    // The signature's bytes by curve, hash, key material and digest (the simulator's
    // memory: the key material is the caller's plain or unwrapped key).
    using Signatures = std::unordered_map<std::string, std::vector<uint8_t>>;
    void forget_signatures();

    ChipKey chip_key_{};
    Random* random_ = nullptr;
    EcdsaContexts* ecdsa_contexts_ = nullptr;
    bool remember_signatures_ = false;
    Signatures signatures_;
    std::vector<uint32_t> trng_key_;
    std::array<Failure, static_cast<size_t>(CryptoOperation::Count)> failures_{};
    std::array<uint32_t, static_cast<size_t>(CryptoOperation::Count)> calls_{};
};

// The board's one crypto engine, inside its network processor.
CryptoEngine& crypto_engine();

}  // namespace sim::nwp
