// What a commissioner's or a CASE peer's certificates reach in the stand-in's certificate
// code: the TLV certificates of an operational chain (decoded, converted to their DER
// form, validated as a chain and the root alone) and a certificate signing request.
//
// The input is up to four parts, each a two-byte big-endian length and that many bytes
// (fewer when the input ends): the NOC, the ICAC (empty: none), the RCAC and a DER
// signing request.
//
// What must hold for every input: no stop; a certificate that decodes also converts and
// gives its key, the same as decoding gave; a converted certificate is one DER element
// exactly as long as the output; a chain that validates names an operational node id and
// a fabric, its NOC decodes to that node and its root validates alone.
//
// Runs on the simulated CPU, on a VexoThread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void matter_cert_rx_feed(const uint8_t* data, size_t size);

}  // namespace fuzz
