#include "tls_crypto_rx_harness.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "device_world.h"
#include "nwp/crypto_engine.h"
#include "tls_crypto/tls_crypto.h"

namespace fuzz {
namespace {

constexpr uint32_t kAnswerLimitMs = 2000;
constexpr IntercomChannelId kChannel = IntercomChannelIdTlsCrypto;

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The main processor's check of a signature: it verifies under the public key of the
// plain private key (as sim::mainproc::verify_p256_signature does). Each key's public
// point is made once; and since a signature that verified verifies again, the same
// signature of the same message under the same key is checked once (the engine's
// signatures are deterministic, and inputs repeat requests).
class SignatureCheck {
public:
    SignatureCheck() {
        for (uint32_t i = 0; i < 2; ++i) {
            mbedtls_ecdsa_init(&keys_[i]);
            mbedtls_mpi d;
            mbedtls_mpi_init(&d);
            const std::vector<uint8_t>& plain = device::private_key(16u + i);
            uint8_t blinding = 0;
            vexo_check(mbedtls_ecp_group_load(&keys_[i].grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                           mbedtls_mpi_read_binary(&d, plain.data(), plain.size()) == 0 &&
                           mbedtls_ecp_mul(&keys_[i].grp, &keys_[i].Q, &d, &keys_[i].grp.G, blinding_bytes,
                                           &blinding) == 0,
                       "the main processor could not derive a public key");
            mbedtls_mpi_free(&d);
        }
    }

    // Whether `signature` (DER) of `message` verifies under key 0 or 1.
    bool verifies(uint8_t key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature) {
        std::string seen(1, static_cast<char>(key));
        seen.append(signature.begin(), signature.end());
        seen.append(message.begin(), message.end());
        if (verified_.count(seen) != 0) return true;
        uint8_t hash[32];
        if (mbedtls_sha256_ret(message.data(), message.size(), hash, 0) != 0 ||
            mbedtls_ecdsa_read_signature(&keys_[key], hash, sizeof hash, signature.data(), signature.size()) != 0) {
            return false;
        }
        if (verified_.size() >= kRemembered) verified_.clear();
        verified_.insert(std::move(seen));
        return true;
    }

private:
    static constexpr size_t kRemembered = 4096;

    // Blinding only: the public point does not depend on these bytes.
    static int blinding_bytes(void* state, unsigned char* out, size_t size) {
        auto* counter = static_cast<uint8_t*>(state);
        for (size_t i = 0; i < size; ++i) out[i] = (*counter)++;
        return 0;
    }

    mbedtls_ecdsa_context keys_[2];
    std::unordered_set<std::string> verified_;
};

SignatureCheck& signature_check() {
    static SignatureCheck* check = new SignatureCheck();
    return *check;
}

// What the service must answer to a whole request.
uint8_t expected_status(const std::vector<uint8_t>& request) {
    const uint8_t type = request[0];
    const uint8_t key_id = request[4];
    if (key_id > 1) return TlsCryptoStatusErrorInternal;
    if (type == TlsCryptoRequestTypeGetCertificate) return TlsCryptoStatusOk;
    if (type == TlsCryptoRequestTypeSignMessage && u32_at(request, 808) <= 800) return TlsCryptoStatusOk;
    return TlsCryptoStatusErrorInternal;
}

void check_answer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& response) {
    vexo_check(response.size() == sizeof(TlsCryptoResponse), "a response of another size than 808");
    vexo_check(response[0] == request[0], "the response has another type");
    vexo_check(response[2] == request[2] && response[3] == request[3], "the response has another id");
    vexo_check(response[1] == expected_status(request), "the response has the wrong status");
    if (response[1] != TlsCryptoStatusOk || request[0] != TlsCryptoRequestTypeSignMessage) return;
    const uint32_t length = u32_at(response, 84);
    vexo_check(length > 0 && length <= 72, "a signature of an impossible length");
    const std::vector<uint8_t> message(request.begin() + 8, request.begin() + 8 + u32_at(request, 808));
    const std::vector<uint8_t> signature(response.begin() + 4, response.begin() + 4 + length);
    vexo_check(signature_check().verifies(request[4], message, signature), "a signature that does not verify");
}

void send(const std::vector<uint8_t>& payload) {
    const size_t before = device::sent(kChannel).size();
    device::deliver(kChannel, payload.data(), payload.size());
    if (payload.size() != sizeof(TlsCryptoRequest)) return;
    device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
    check_answer(payload, device::sent(kChannel)[before]);
}

// The service still answers: a signature at the start, a certificate after each input
// (a signature and its check cost more than the rest of an input; inputs sign enough).
void expect_a_working_service(uint8_t type) {
    std::vector<uint8_t> request(sizeof(TlsCryptoRequest), 0);
    request[0] = type;
    request[2] = 0x5A;
    request[4] = TlsCryptoKeyIdDevice;
    request[808] = 64;
    send(request);
}

size_t start() {
    device::world_up();
    // The engine answers a signature it made before from memory: the same bytes (the
    // signatures are deterministic), without the work, which was a quarter of an input's
    // time. Nothing here draws the random numbers that this changes.
    sim::nwp::crypto_engine().remember_signatures(true);
    VexoThread* thread = vexo_thread_alloc_service("TlsCryptoSrv", 1024, tls_crypto_srv, nullptr);
    vexo_thread_set_appid(thread, "tls_crypto");
    vexo_thread_start(thread);
    device::wait_open(kChannel);
    expect_a_working_service(TlsCryptoRequestTypeSignMessage);
    return memmgr_get_free_heap();
}

}  // namespace

void tls_crypto_rx_feed(const uint8_t* data, size_t size) {
    static const size_t heap_free = start();
    device::for_each_payload(data, size, sizeof(TlsCryptoRequest), [](const std::vector<uint8_t>& payload) {
        const size_t before = device::sent(kChannel).size();
        send(payload);
        vexo_check(device::sent(kChannel).size() == before + (payload.size() == sizeof(TlsCryptoRequest) ? 1 : 0),
                   "a payload of another size was answered");
    });
    expect_a_working_service(TlsCryptoRequestTypeGetCertificate);
    vexo_check(memmgr_get_free_heap() == heap_free, "the signing backend leaked");
    // Every answer was checked: the next input counts from none.
    device::sent(kChannel).clear();
}

}  // namespace fuzz
