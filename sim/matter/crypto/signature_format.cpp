// ECDSA signatures between the DER form (SEQUENCE { INTEGER r, INTEGER s }) and the raw
// form (r then s, fixed width, big-endian).
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

namespace {

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kIntegerTag = 0x02;

// Reads one DER INTEGER holding a non-negative number of at most `fe_length` bytes and
// writes it right-aligned into `out` (fe_length bytes).
CHIP_ERROR read_integer(const uint8_t*& at, const uint8_t* end, size_t fe_length, uint8_t* out) {
    VerifyOrReturnError(end - at >= 2 && at[0] == kIntegerTag, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t length = at[1];
    at += 2;
    VerifyOrReturnError(length >= 1 && length <= fe_length + 1 && static_cast<size_t>(end - at) >= length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* value = at;
    at += length;
    // Negative numbers are not signatures; a leading zero only where the next byte needs it.
    VerifyOrReturnError((value[0] & 0x80) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    size_t n = length;
    if (value[0] == 0 && n > 1) {
        VerifyOrReturnError((value[1] & 0x80) != 0, CHIP_ERROR_INVALID_ARGUMENT);
        ++value;
        --n;
    }
    VerifyOrReturnError(n <= fe_length, CHIP_ERROR_INVALID_ARGUMENT);
    memset(out, 0, fe_length - n);
    memcpy(out + fe_length - n, value, n);
    return CHIP_NO_ERROR;
}

// Writes a non-negative big-endian number of `fe_length` bytes as a DER INTEGER.
size_t write_integer(const uint8_t* value, size_t fe_length, uint8_t* out) {
    size_t skip = 0;
    while (skip + 1 < fe_length && value[skip] == 0) ++skip;
    const size_t n = fe_length - skip;
    const bool pad = (value[skip] & 0x80) != 0;
    size_t at = 0;
    out[at++] = kIntegerTag;
    out[at++] = static_cast<uint8_t>(n + (pad ? 1 : 0));
    if (pad) out[at++] = 0;
    memcpy(out + at, value + skip, n);
    return at + n;
}

}  // namespace

CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig) {
    VerifyOrReturnError(fe_length_bytes > 0 && fe_length_bytes <= 60, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_raw_sig.size() >= 2 * fe_length_bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
    const uint8_t* at = asn1_sig.data();
    const uint8_t* end = at + asn1_sig.size();
    VerifyOrReturnError(asn1_sig.size() >= 2 && at[0] == kSequenceTag, CHIP_ERROR_INVALID_ARGUMENT);
    size_t length = at[1];
    at += 2;
    if (length == 0x81) {
        VerifyOrReturnError(end - at >= 1 && at[0] >= 0x80, CHIP_ERROR_INVALID_ARGUMENT);
        length = at[0];
        ++at;
    } else {
        VerifyOrReturnError(length < 0x80, CHIP_ERROR_INVALID_ARGUMENT);
    }
    VerifyOrReturnError(static_cast<size_t>(end - at) == length, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t raw[2 * 60];
    ReturnErrorOnFailure(read_integer(at, end, fe_length_bytes, raw));
    ReturnErrorOnFailure(read_integer(at, end, fe_length_bytes, raw + fe_length_bytes));
    VerifyOrReturnError(at == end, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out_raw_sig.data(), raw, 2 * fe_length_bytes);
    out_raw_sig.reduce_size(2 * fe_length_bytes);
    return CHIP_NO_ERROR;
}

CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fe_length_bytes, const ByteSpan& raw_sig, MutableByteSpan& out_asn1_sig) {
    VerifyOrReturnError(fe_length_bytes > 0 && fe_length_bytes <= 60, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(raw_sig.size() == 2 * fe_length_bytes, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t body[2 * (60 + 3)];
    size_t length = write_integer(raw_sig.data(), fe_length_bytes, body);
    length += write_integer(raw_sig.data() + fe_length_bytes, fe_length_bytes, body + length);
    // Each integer takes at most fe_length_bytes + 3 bytes; stated for the optimiser too.
    VerifyOrReturnError(length <= sizeof(body), CHIP_ERROR_INTERNAL);
    const size_t header = length >= 0x80 ? 3 : 2;
    VerifyOrReturnError(out_asn1_sig.size() >= header + length, CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t* out = out_asn1_sig.data();
    out[0] = kSequenceTag;
    if (header == 3) {
        out[1] = 0x81;
        out[2] = static_cast<uint8_t>(length);
    } else {
        out[1] = static_cast<uint8_t>(length);
    }
    memcpy(out + header, body, length);
    out_asn1_sig.reduce_size(header + length);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
