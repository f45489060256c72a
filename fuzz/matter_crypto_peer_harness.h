// What a commissioner's or peer's bytes reach in the crypto platform layer: a PASE share
// and key confirmation at a verifier (the first 65 bytes and the next 32), a public key
// for ECDH and signature checks, and a DER signature (the rest).
//
// Every input has a verifier of its own, from Init on. Only the verifier's own part of
// round one, its random scalar and its share (a key generation and two scalar
// multiplications, none of them depending on the input), is made once with the
// platform's code and taken over by every input's round one, so that every input's
// session has the same scalar; the share's checks and everything after them run for
// each input.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_crypto_peer_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
