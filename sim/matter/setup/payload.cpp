// The setup payload's rules and its QR-code form.
#include <string.h>

#include "matter/setup/payload.h"

namespace chip {

namespace {

// A character's index in this string is its digit value, 0 to 37. base38Decode finds it with
// strchr.
constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kBase38Radix = 38;

// Field widths of the packed payload, in bit order from the least significant bit.
constexpr unsigned kVersionBits = 3;
constexpr unsigned kVendorIdBits = 16;
constexpr unsigned kProductIdBits = 16;
constexpr unsigned kCommissioningFlowBits = 2;
constexpr unsigned kRendezvousBits = 8;
constexpr unsigned kDiscriminatorBits = 12;
constexpr unsigned kPasscodeBits = 27;
constexpr unsigned kPaddingBits = 4;
// 3+16+16+2+8+12+27+4 = 88 bits. The assertion ties that to kTotalPayloadDataSizeInBytes, so
// put_bits and take_bits stay inside the packed buffer.
static_assert(kVersionBits + kVendorIdBits + kProductIdBits + kCommissioningFlowBits + kRendezvousBits +
                  kDiscriminatorBits + kPasscodeBits + kPaddingBits ==
              8 * kTotalPayloadDataSizeInBytes);

// Only the low three rendezvous bits may be set. Any other bit makes isValidQRCodePayload fail.
constexpr uint8_t kKnownRendezvousFlags = 0x07;

// Characters for a chunk of 1, 2 or 3 bytes.
size_t chars_for_bytes(size_t bytes) { return bytes == 3 ? 5 : bytes == 2 ? 4 : 2; }

// Writes the low `bits` of value at bit `offset`, least significant first, starting at bit 0 of
// each byte. It only sets bits, so the buffer must start zeroed, and higher bits of value are
// dropped.
void put_bits(uint8_t* bytes, unsigned& offset, uint64_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++offset) {
        if ((value >> i) & 1u) bytes[offset / 8] = static_cast<uint8_t>(bytes[offset / 8] | (1u << (offset % 8)));
    }
}

// Reads back what put_bits wrote with the same widths in the same order, advancing offset
// identically.
uint64_t take_bits(const uint8_t* bytes, unsigned& offset, unsigned bits) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bits; ++i, ++offset) value |= static_cast<uint64_t>((bytes[offset / 8] >> (offset % 8)) & 1u) << i;
    return value;
}

}  // namespace

// The range 1 to 99999998 also keeps the passcode within its 27 packed bits, whose largest value
// is 134217727.
bool PayloadContents::IsValidSetupPIN(uint32_t setup_pin) {
    if (setup_pin == 0 || setup_pin > 99999998u) return false;
    if (setup_pin == 12345678u || setup_pin == 87654321u) return false;
    // 11111111, 22222222, ..., 99999999.
    if (setup_pin % 11111111u == 0) return false;
    return true;
}

bool PayloadContents::isValidQRCodePayload() const {
    if (version != 0) return false;
    // The flow must fit in 2 bits; kCustom is the largest value accepted.
    if (static_cast<uint8_t>(commissioningFlow) > static_cast<uint8_t>(CommissioningFlow::kCustom)) return false;
    if (!rendezvousInformation.HasValue() || (rendezvousInformation.Value().Raw() & ~kKnownRendezvousFlags) != 0) {
        return false;
    }
    // The QR code packs a 12-bit long discriminator, so a short one is refused.
    if (discriminator.IsShortDiscriminator()) return false;
    return IsValidSetupPIN(setUpPINCode);
}

// Only the flow and passcode are checked, because the manual code carries no version or rendezvous
// information and only the short discriminator.
bool PayloadContents::isValidManualCode() const {
    if (static_cast<uint8_t>(commissioningFlow) > static_cast<uint8_t>(CommissioningFlow::kCustom)) return false;
    return IsValidSetupPIN(setUpPINCode);
}

// Compares every field, including whether rendezvous information is present, so a payload parsed
// from its QR code compares equal to the original.
bool PayloadContents::operator==(const PayloadContents& other) const {
    return version == other.version && vendorID == other.vendorID && productID == other.productID &&
           commissioningFlow == other.commissioningFlow && rendezvousInformation == other.rendezvousInformation &&
           discriminator == other.discriminator && setUpPINCode == other.setUpPINCode;
}

// Three bytes take five characters because 38^5 = 79235168 ≥ 2^24. Two bytes take four because
// 38^3 = 54872 < 65536, and one byte takes two. The size is totalled first so nothing is written
// on BUFFER_TOO_SMALL.
CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out) {
    size_t needed = 0;
    for (size_t at = 0; at < in.size(); at += 3) needed += chars_for_bytes(in.size() - at < 3 ? in.size() - at : 3);
    // Strictly greater, to leave room for the NUL at text[length].
    VerifyOrReturnError(out.size() > needed, CHIP_ERROR_BUFFER_TOO_SMALL);
    char* text = out.data();
    size_t length = 0;
    for (size_t at = 0; at < in.size(); at += 3) {
        const size_t n = in.size() - at < 3 ? in.size() - at : 3;
        uint32_t value = 0;
        // Chunk bytes combine little-endian and are emitted least significant digit first. For
        // example, 0xFF = 255 = 6 * 38 + 27 gives 'R' then '6'.
        for (size_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(in.data()[at + i]) << (8 * i);
        for (size_t c = 0; c < chars_for_bytes(n); ++c) {
            text[length++] = kBase38Alphabet[value % kBase38Radix];
            value /= kBase38Radix;
        }
    }
    text[length] = '\0';
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

// Mirrors base38Encode. The input is cut into five-character chunks plus a final shorter one,
// giving 3, 2 or 1 bytes each.
CHIP_ERROR base38Decode(CharSpan in, MutableByteSpan& out) {
    size_t length = 0;
    for (size_t at = 0; at < in.size();) {
        const size_t remaining = in.size() - at;
        const size_t chars = remaining >= 5 ? 5 : remaining;
        // A chunk is 5, 4 or 2 characters; 3 and 1 cannot occur.
        VerifyOrReturnError(chars == 5 || chars == 4 || chars == 2, CHIP_ERROR_INVALID_STRING_LENGTH);
        const size_t bytes = chars == 5 ? 3 : chars == 4 ? 2 : 1;
        uint32_t value = 0;
        // Walks the chunk from its last, most significant character. "R6" gives 6, then 6 * 38 +
        // 27 = 255. At most 38^5 - 1 fits uint32_t.
        for (size_t c = chars; c-- > 0;) {
            const char* found = strchr(kBase38Alphabet, in.data()[at + c]);
            // strchr also matches a NUL byte at the alphabet's terminator, hence the *found check.
            VerifyOrReturnError(found != nullptr && *found != '\0', CHIP_ERROR_INVALID_INTEGER_VALUE);
            value = value * kBase38Radix + static_cast<uint32_t>(found - kBase38Alphabet);
        }
        // The value must fit the chunk's bytes.
        VerifyOrReturnError(value < (uint32_t{1} << (8 * bytes)), CHIP_ERROR_INVALID_INTEGER_VALUE);
        // Checked before each chunk is written. Bytes already written stay in out on failure, and
        // out's size is left unreduced.
        VerifyOrReturnError(out.size() - length >= bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
        for (size_t i = 0; i < bytes; ++i) out.data()[length++] = static_cast<uint8_t>(value >> (8 * i));
        at += chars;
    }
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

// Packs the fields in the bit order of the widths above, then base-38 encodes them after the
// prefix. 11 bytes become 5 + 5 + 5 + 4 = 19 characters, 22 with "MT:".
CHIP_ERROR QRCodeSetupPayloadGenerator::payloadBase38Representation(MutableCharSpan& out) const {
    VerifyOrReturnError(mPayload.isValidQRCodePayload(), CHIP_ERROR_INVALID_ARGUMENT);
    // Zeroed because put_bits only sets bits.
    uint8_t packed[kTotalPayloadDataSizeInBytes] = {};
    unsigned offset = 0;
    put_bits(packed, offset, mPayload.version, kVersionBits);
    put_bits(packed, offset, mPayload.vendorID, kVendorIdBits);
    put_bits(packed, offset, mPayload.productID, kProductIdBits);
    put_bits(packed, offset, static_cast<uint8_t>(mPayload.commissioningFlow), kCommissioningFlowBits);
    put_bits(packed, offset, mPayload.rendezvousInformation.Value().Raw(), kRendezvousBits);
    put_bits(packed, offset, mPayload.discriminator.GetLongValue(), kDiscriminatorBits);
    put_bits(packed, offset, mPayload.setUpPINCode, kPasscodeBits);
    put_bits(packed, offset, 0, kPaddingBits);

    // sizeof counts the terminator, hence - 1.
    const size_t prefix = sizeof(kQRCodePrefix) - 1;
    VerifyOrReturnError(out.size() > prefix, CHIP_ERROR_BUFFER_TOO_SMALL);
    MutableCharSpan rest = out.SubSpan(prefix);
    // Encodes into the span after the prefix. On failure, including BUFFER_TOO_SMALL, the prefix
    // has not been copied yet.
    ReturnErrorOnFailure(base38Encode(ByteSpan(packed), rest));
    memcpy(out.data(), kQRCodePrefix, prefix);
    // rest.size() is the encoded length after base38Encode shrank it. The NUL base38Encode wrote
    // ends the combined text.
    out.reduce_size(prefix + rest.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR QRCodeSetupPayloadParser::populatePayload(SetupPayload& payload) const {
    const size_t prefix = sizeof(kQRCodePrefix) - 1;
    // The body must be non-empty, so "MT:" alone is refused here.
    VerifyOrReturnError(mText.size() > prefix && memcmp(mText.data(), kQRCodePrefix, prefix) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Several payloads joined by '*' are not taken here: the first one is.
    CharSpan body = mText.SubSpan(prefix);
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.data()[i] == '*') {
            body = body.SubSpan(0, i);
            break;
        }
    }
    // Three spare bytes, one more chunk, let a body with a little trailing data still decode.
    // Anything longer gives BUFFER_TOO_SMALL from base38Decode.
    uint8_t packed[kTotalPayloadDataSizeInBytes + 3];
    MutableByteSpan bytes(packed);
    ReturnErrorOnFailure(base38Decode(body, bytes));
    // Bytes after the packed payload would be optional data, which this stack does not read.
    VerifyOrReturnError(bytes.size() >= kTotalPayloadDataSizeInBytes, CHIP_ERROR_INVALID_ARGUMENT);

    SetupPayload result;
    unsigned offset = 0;
    // Fields are read in the generator's order and widths. A flow value outside the accepted range
    // is caught by isValidQRCodePayload below.
    result.version = static_cast<uint8_t>(take_bits(packed, offset, kVersionBits));
    result.vendorID = static_cast<uint16_t>(take_bits(packed, offset, kVendorIdBits));
    result.productID = static_cast<uint16_t>(take_bits(packed, offset, kProductIdBits));
    result.commissioningFlow = static_cast<CommissioningFlow>(take_bits(packed, offset, kCommissioningFlowBits));
    result.rendezvousInformation.SetValue(
        RendezvousInformationFlags(static_cast<uint8_t>(take_bits(packed, offset, kRendezvousBits))));
    result.discriminator.SetLongValue(static_cast<uint16_t>(take_bits(packed, offset, kDiscriminatorBits)));
    result.setUpPINCode = static_cast<uint32_t>(take_bits(packed, offset, kPasscodeBits));
    // The generator writes the padding as zeros, so any set bit is refused.
    const uint64_t padding = take_bits(packed, offset, kPaddingBits);
    VerifyOrReturnError(padding == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(result.isValidQRCodePayload(), CHIP_ERROR_INVALID_ARGUMENT);
    // The caller's payload is written only on success.
    payload = result;
    return CHIP_NO_ERROR;
}

}  // namespace chip
