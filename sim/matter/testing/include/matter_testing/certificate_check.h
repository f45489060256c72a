// Checks of attestation signatures for tests, made with mbedTLS apart from the device's
// own crypto layer: whether a raw P-256 ECDSA signature (r || s, 64 bytes) of a message,
// with SHA-256, verifies with the public key of a DER certificate.
#pragma once

#include "matter/core/span.h"

namespace matter_testing {

bool SignedWithCertificateKey(chip::ByteSpan certificate, chip::ByteSpan message, chip::ByteSpan signature);

}  // namespace matter_testing
