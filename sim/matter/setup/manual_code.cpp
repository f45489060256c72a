// The manual pairing code: decimal chunks of the short discriminator and the passcode
// (and, for the custom flow, the vendor and product ids), then a Verhoeff check digit.
//
//   digit 1:        vendor-and-product flag << 2 | short discriminator >> 2
//   digits 2-6:     (short discriminator & 3) << 14 | passcode & 0x3FFF
//   digits 7-10:    passcode >> 14
//   digits 11-15:   vendor id     (21-digit form only)
//   digits 16-20:   product id    (21-digit form only)
//   last digit:     Verhoeff check digit of the digits before it
#include <stdio.h>
#include <string.h>

#include "matter/setup/payload.h"

namespace chip {

namespace {

// The dihedral group D5's multiplication, the permutation and the inverse of Verhoeff's
// scheme.
constexpr uint8_t kMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};
// VerhoeffCheckDigit picks a row of this table by (position + 1) % 8, so the eight rows repeat
// every eight digits along the code.
constexpr uint8_t kPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
};
// Turns the final running value of VerhoeffCheckDigit into the digit it returns.
constexpr uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// This flag sits above two discriminator bits in the first digit. That digit is 4 to 7 for the
// 21-digit form and 0 to 3 for the 11-digit form.
constexpr uint8_t kVidPidPresent = 1;
// The passcode is split at bit 14. The low 14 bits (0 to 16383) share digits 2-6 with two
// discriminator bits, and the rest go into digits 7-10.
constexpr uint32_t kPasscodeLowBits = 14;

// Reads `width` decimal digits from `digits` at `at` into `value`.
bool read_chunk(const char* digits, size_t& at, size_t width, uint32_t& value) {
    // Reads most significant digit first. On a non-digit it returns false, leaving `at` on that
    // character and `value` partly built. Five digits give at most 99999, well inside uint32_t.
    value = 0;
    for (size_t i = 0; i < width; ++i, ++at) {
        const char c = digits[at];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

// Walks from the rightmost digit, which gets position 1, because the check digit appended later
// takes position 0. Any non-digit makes it return 0 instead of a character.
char VerhoeffCheckDigit(CharSpan digits) {
    uint8_t c = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const char d = digits.data()[digits.size() - 1 - i];
        if (d < '0' || d > '9') return 0;
        c = kMultiply[c][kPermute[(i + 1) % 8][d - '0']];
    }
    return static_cast<char>('0' + kInverse[c]);
}

// Recomputes the check digit over all but the last character and compares it with the last. Empty
// input is refused before n could wrap, and check != 0 keeps a non-digit prefix from matching a
// NUL.
bool VerhoeffValidate(CharSpan digits_with_check) {
    if (digits_with_check.empty()) return false;
    const size_t n = digits_with_check.size() - 1;
    const char check = VerhoeffCheckDigit(digits_with_check.SubSpan(0, n));
    return check != 0 && check == digits_with_check.data()[n];
}

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(MutableCharSpan& out) const {
    // A valid passcode is at most 99999998, so chunk3 is at most 99999998 >> 14 = 6103 and fits
    // four digits.
    VerifyOrReturnError(mPayload.isValidManualCode(), CHIP_ERROR_INVALID_ARGUMENT);
    const bool vid_pid = mPayload.commissioningFlow == CommissioningFlow::kCustom;
    const size_t length = vid_pid ? kManualSetupLongCodeCharLength : kManualSetupShortCodeCharLength;
    // Strictly greater, because the terminating NUL is written at out.data()[length].
    VerifyOrReturnError(out.size() > length, CHIP_ERROR_BUFFER_TOO_SMALL);

    const uint32_t short_discriminator = mPayload.discriminator.GetShortValue();
    // For example, short discriminator 15 in the standard flow gives 0 << 2 | 15 >> 2 = 3.
    const uint32_t chunk1 = ((vid_pid ? kVidPidPresent : 0u) << 2) | (short_discriminator >> 2);
    // Continuing the example: (15 & 3) << 14 | 20202021 & 0x3FFF = 49152 + 549 = 49701. The
    // largest value, 3 << 14 | 16383 = 65535, still fits five digits.
    const uint32_t chunk2 = ((short_discriminator & 0x3u) << kPasscodeLowBits) |
                            (mPayload.setUpPINCode & ((1u << kPasscodeLowBits) - 1));
    // 20202021 >> 14 = 1233, printed zero-padded as "1233".
    const uint32_t chunk3 = mPayload.setUpPINCode >> kPasscodeLowBits;
    // One more than the longest code, so snprintf's terminator always fits.
    char digits[kManualSetupLongCodeCharLength + 1];
    int written = snprintf(digits, sizeof(digits), "%01u%05u%04u", static_cast<unsigned>(chunk1),
                           static_cast<unsigned>(chunk2), static_cast<unsigned>(chunk3));
    if (vid_pid) {
        written += snprintf(digits + written, sizeof(digits) - static_cast<size_t>(written), "%05u%05u",
                            static_cast<unsigned>(mPayload.vendorID), static_cast<unsigned>(mPayload.productID));
    }
    // Catches any chunk printed wider than its padded width, which would shift every later digit.
    // Both forms end one short of `length`, leaving the last slot for the check digit.
    VerifyOrReturnError(static_cast<size_t>(written) == length - 1, CHIP_ERROR_INTERNAL);
    // Overwrites the NUL snprintf left there. From here `digits` is unterminated, so the copy
    // below uses the explicit length.
    digits[length - 1] = VerhoeffCheckDigit(CharSpan(digits, length - 1));
    memcpy(out.data(), digits, length);
    out.data()[length] = '\0';
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ManualSetupPayloadParser::populatePayload(SetupPayload& payload) const {
    // Room for the 21-digit form only. A longer run of digits is refused inside the loop before
    // anything is written past the end.
    char digits[kManualSetupLongCodeCharLength];
    size_t count = 0;
    for (size_t i = 0; i < mText.size(); ++i) {
        const char c = mText.data()[i];
        // Dashes anywhere are skipped, so "3497-011-2332" reads as 34970112332.
        if (c == '-') continue;
        VerifyOrReturnError(c >= '0' && c <= '9', CHIP_ERROR_INVALID_INTEGER_VALUE);
        VerifyOrReturnError(count < sizeof(digits), CHIP_ERROR_INVALID_STRING_LENGTH);
        digits[count++] = c;
    }
    VerifyOrReturnError(count == kManualSetupShortCodeCharLength || count == kManualSetupLongCodeCharLength,
                        CHIP_ERROR_INVALID_STRING_LENGTH);
    // The check digit is verified before any field is decoded, so a mistyped digit gives
    // INTEGRITY_CHECK_FAILED rather than a field error.
    VerifyOrReturnError(VerhoeffValidate(CharSpan(digits, count)), CHIP_ERROR_INTEGRITY_CHECK_FAILED);

    size_t at = 0;
    uint32_t chunk1, chunk2, chunk3;
    // Results are ignored: every character was already checked to be a digit.
    read_chunk(digits, at, 1, chunk1);
    read_chunk(digits, at, 5, chunk2);
    read_chunk(digits, at, 4, chunk3);
    // chunk1 is a single digit, so chunk1 >> 2 is 0, 1 or 2. The value 2 (digits 8 and 9) is
    // refused next.
    const bool vid_pid = (chunk1 >> 2) == kVidPidPresent;
    VerifyOrReturnError((chunk1 >> 2) <= kVidPidPresent, CHIP_ERROR_INVALID_ARGUMENT);
    // The flag and the digit count must agree. A flag of 1 in an 11-digit code, or 0 in a 21-digit
    // one, is a length error.
    VerifyOrReturnError(vid_pid == (count == kManualSetupLongCodeCharLength), CHIP_ERROR_INVALID_STRING_LENGTH);
    // Five digits reach 99999, but chunk2 >> 14 must be only the two low discriminator bits, so
    // values from 65536 are refused.
    VerifyOrReturnError(chunk2 < (1u << 16), CHIP_ERROR_INVALID_INTEGER_VALUE);

    SetupPayload result;
    // Inverts the generator: chunk1 3 and chunk2 49701 give (3 << 2) | (49701 >> 14) = 12 | 3 =
    // 15.
    result.discriminator.SetShortValue(static_cast<uint8_t>(((chunk1 & 0x3u) << 2) | (chunk2 >> kPasscodeLowBits)));
    // 1233 << 14 | 49701 & 0x3FFF = 20201472 + 549 = 20202021.
    result.setUpPINCode = (chunk3 << kPasscodeLowBits) | (chunk2 & ((1u << kPasscodeLowBits) - 1));
    result.commissioningFlow = vid_pid ? CommissioningFlow::kCustom : CommissioningFlow::kStandard;
    if (vid_pid) {
        uint32_t vendor, product;
        read_chunk(digits, at, 5, vendor);
        read_chunk(digits, at, 5, product);
        // Five digits can exceed 65535, which would not fit the 16-bit ids.
        VerifyOrReturnError(vendor <= UINT16_MAX && product <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
        result.vendorID = static_cast<uint16_t>(vendor);
        result.productID = static_cast<uint16_t>(product);
    }
    VerifyOrReturnError(result.isValidManualCode(), CHIP_ERROR_INVALID_ARGUMENT);
    // The caller's payload is written only here, so every failure above leaves it untouched.
    payload = result;
    return CHIP_NO_ERROR;
}

}  // namespace chip
