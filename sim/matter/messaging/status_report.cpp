// The StatusReport codec.
#include "matter/messaging/status_report.h"

#include <string.h>

namespace chip {
namespace Protocols {

namespace {

// Reads n bytes at p as an unsigned little-endian value, least significant byte first, so n can be
// at most 4; the bytes 05 00 f1 ff with n = 4 give 0xFFF10005.
uint32_t le(const uint8_t* p, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= uint32_t{p[i]} << (8 * i);
    return value;
}

// Writes the low n bytes of value, least significant first; any higher bits are dropped.
void put_le(uint8_t* p, uint32_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The fixed part is the general code (2 bytes), the protocol id (4) and the protocol code (2);
// protocol_data is a view into payload, so the payload must outlive the report.
CHIP_ERROR StatusReport::Decode(ByteSpan payload) {
    VerifyOrReturnError(payload.size() >= kFixedLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    const uint8_t* p = payload.data();
    general_code = static_cast<GeneralStatusCode>(le(p, 2));
    protocol = Id::FromFullyQualified(le(p + 2, 4));
    protocol_code = static_cast<uint16_t>(le(p + 6, 2));
    protocol_data = payload.SubSpan(kFixedLength);
    return CHIP_NO_ERROR;
}

// Nothing is written unless the whole encoding fits; on success out is shrunk to exactly the bytes
// written.
CHIP_ERROR StatusReport::Encode(MutableByteSpan& out) const {
    VerifyOrReturnError(out.size() >= EncodedLength(), CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t* p = out.data();
    put_le(p, static_cast<uint16_t>(general_code), 2);
    put_le(p + 2, protocol.ToFullyQualified(), 4);
    put_le(p + 6, protocol_code, 2);
    if (!protocol_data.empty()) memcpy(p + kFixedLength, protocol_data.data(), protocol_data.size());
    out.reduce_size(EncodedLength());
    return CHIP_NO_ERROR;
}

}  // namespace Protocols
}  // namespace chip
