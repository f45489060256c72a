// What a commissioner's or peer's bytes reach in the crypto platform layer: a PASE share
// and key confirmation at a verifier (the first 65 bytes and the next 32), a public key
// for ECDH and signature checks, and a DER signature (the rest).
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_crypto_peer_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
