// Onboarding codes of the Matter standard: the setup payload, its QR-code text ("MT:"
// and base-38 of the packed 88-bit payload) and its manual pairing code (11 or 21 digits
// ending in a Verhoeff check digit), their parsers, and the device's own codes built from
// its providers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"

namespace chip {

enum class RendezvousInformationFlag : uint8_t {
    kNone = 0,
    kSoftAP = 1 << 0,
    kBLE = 1 << 1,
    kOnNetwork = 1 << 2,
};
using RendezvousInformationFlags = BitFlags<RendezvousInformationFlag, uint8_t>;

enum class CommissioningFlow : uint8_t {
    kStandard = 0,
    kUserActionRequired = 1,
    kCustom = 2,
};

// A setup discriminator: the long 12-bit one, or only its upper 4 bits (the short one,
// which is what a manual code carries).
class SetupDiscriminator {
public:
    void SetLongValue(uint16_t value) {
        mValue = value & kLongMask;
        mIsShort = false;
    }
    void SetShortValue(uint8_t value) {
        mValue = value & kShortMask;
        mIsShort = true;
    }
    uint16_t GetLongValue() const { return mIsShort ? static_cast<uint16_t>(mValue << 8) : mValue; }
    uint8_t GetShortValue() const { return mIsShort ? static_cast<uint8_t>(mValue) : static_cast<uint8_t>(mValue >> 8); }
    bool IsShortDiscriminator() const { return mIsShort; }
    bool operator==(const SetupDiscriminator& other) const {
        return mIsShort == other.mIsShort && mValue == other.mValue;
    }

    static constexpr uint16_t kLongMask = 0xFFF;
    static constexpr uint8_t kShortMask = 0xF;

private:
    uint16_t mValue = 0;
    bool mIsShort = false;
};

struct PayloadContents {
    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    Optional<RendezvousInformationFlags> rendezvousInformation;
    SetupDiscriminator discriminator;
    uint32_t setUpPINCode = 0;

    // Version 0, a known flow, rendezvous information present with known flags, a long
    // discriminator, and a valid passcode.
    bool isValidQRCodePayload() const;
    // A known flow and a valid passcode.
    bool isValidManualCode() const;
    // 1 to 99999998, and none of 11111111 ... 99999999, 12345678, 87654321.
    static bool IsValidSetupPIN(uint32_t setup_pin);
    bool operator==(const PayloadContents& other) const;
};

class SetupPayload : public PayloadContents {};

// Bytes of the packed payload and characters of the QR-code text.
constexpr size_t kTotalPayloadDataSizeInBytes = 11;
constexpr char kQRCodePrefix[] = "MT:";
constexpr size_t kQRCodeTextLength = 3 + 19;
constexpr size_t kManualSetupShortCodeCharLength = 11;
constexpr size_t kManualSetupLongCodeCharLength = 21;

// Base-38 of the standard (digits, capital letters, '-' and '.'): 3 bytes to 5 characters,
// a last 2 bytes to 4, a last byte to 2, least significant character first. The output
// is NUL-terminated and the span shortened to the text.
CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out);
// The reverse; `out` is shortened to the bytes.
CHIP_ERROR base38Decode(CharSpan in, MutableByteSpan& out);

// The Verhoeff check digit ('0' to '9') of a string of decimal digits.
char VerhoeffCheckDigit(CharSpan digits);
bool VerhoeffValidate(CharSpan digits_with_check);

class QRCodeSetupPayloadGenerator {
public:
    explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}
    // "MT:" and the base-38 text, NUL-terminated; the span is shortened to the text.
    CHIP_ERROR payloadBase38Representation(MutableCharSpan& out) const;

private:
    SetupPayload mPayload;
};

class ManualSetupPayloadGenerator {
public:
    explicit ManualSetupPayloadGenerator(const PayloadContents& payload) : mPayload(payload) {}
    // 11 digits, or 21 with vendor and product ids for the custom flow, NUL-terminated;
    // the span is shortened to the digits.
    CHIP_ERROR payloadDecimalStringRepresentation(MutableCharSpan& out) const;

private:
    PayloadContents mPayload;
};

class QRCodeSetupPayloadParser {
public:
    explicit QRCodeSetupPayloadParser(CharSpan text) : mText(text) {}
    CHIP_ERROR populatePayload(SetupPayload& payload) const;

private:
    CharSpan mText;
};

// Reads 11 or 21 digits; hyphens are skipped. The discriminator read is the short one.
class ManualSetupPayloadParser {
public:
    explicit ManualSetupPayloadParser(CharSpan text) : mText(text) {}
    CHIP_ERROR populatePayload(SetupPayload& payload) const;

private:
    CharSpan mText;
};

// The device's setup payload: version 0, the vendor and product ids of the device-instance
// provider, the standard flow, the given rendezvous flags, the discriminator and passcode
// of the commissionable-data provider. A provider's error is logged and returned.
CHIP_ERROR GetPayloadContents(PayloadContents& payload, RendezvousInformationFlags rendezvous_flags);
// The device's QR-code text and manual pairing code, NUL-terminated in the span, which is
// shortened to the text.
CHIP_ERROR GetQRCode(MutableCharSpan& qr_code, RendezvousInformationFlags rendezvous_flags);
CHIP_ERROR GetManualPairingCode(MutableCharSpan& manual_code, RendezvousInformationFlags rendezvous_flags);

}  // namespace chip
