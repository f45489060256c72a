// The TLS signing backend's channel 7 fed with arbitrary bytes, into the real service,
// key storage, crypto engine layer and the network processor's model (the link is a
// stand-in, link_stand_in.h). The device holds both certificates (ids 16 and 17), the
// intermediate key wrapped and the device key plain.
//
// The input, payload after payload: one header byte h, then the payload's bytes (zeros
// once the input has run out). h below 0xF0 gives a payload of h bytes; 0xF0 to 0xFF one
// of 812 + (h - 0xF8) bytes, so 0xF8 is exactly one request. Each payload goes into the
// channel's receive callback as the link's receive thread hands it over, and the next
// follows once the previous request was answered (one request outstanding, as the main
// processor sends them).
//
// What must hold: every 812-byte request is answered once with an 808-byte response
// carrying its type and id, status Ok exactly for a certificate of key 0 or 1 and a
// signature with key 0 or 1 of at most 800 bytes (else 2), and a signature that verifies
// under that key; every other size is dropped unanswered; afterwards a signature is still
// answered, and the heap is back where it was. Any of these failing stops the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void tls_crypto_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
