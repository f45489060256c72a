// Onboarding codes: the Matter standard's example setup payload gives the standard's
// example QR code and manual pairing code; base-38 and Verhoeff; the payload rules; the
// parsers; and the device's codes built from its providers.
#include "matter/setup/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/platform/providers.h"
#include "matter_testing/bytes.h"
#include "matter_testing/example_providers.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using matter_testing::from_hex;

// The standard's example: vendor 0xFFF1, product 0x8000, standard flow, BLE, discriminator
// 3840, passcode 20202021.
SetupPayload example_payload(RendezvousInformationFlag rendezvous = RendezvousInformationFlag::kBLE) {
    // Sets every field explicitly, so it compares equal under operator== to the payload parsed
    // from its QR code.
    SetupPayload payload;
    payload.version = 0;
    payload.vendorID = 0xFFF1;
    payload.productID = 0x8000;
    payload.commissioningFlow = CommissioningFlow::kStandard;
    payload.rendezvousInformation.SetValue(RendezvousInformationFlags(rendezvous));
    payload.discriminator.SetLongValue(3840);
    payload.setUpPINCode = 20202021;
    return payload;
}

// 64 characters is ample for the 22-character code. When an error is expected, an empty string is
// returned and the span is not read.
std::string qr_of(const SetupPayload& payload, CHIP_ERROR expected = CHIP_NO_ERROR) {
    char text[64];
    MutableCharSpan span(text);
    EXPECT_EQ(QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(span), expected);
    return expected == CHIP_NO_ERROR ? std::string(span.data(), span.size()) : std::string();
}

// The same for the manual code; 32 bytes cover 21 digits and the NUL.
std::string manual_of(const PayloadContents& payload, CHIP_ERROR expected = CHIP_NO_ERROR) {
    char text[32];
    MutableCharSpan span(text);
    EXPECT_EQ(ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(span), expected);
    return expected == CHIP_NO_ERROR ? std::string(span.data(), span.size()) : std::string();
}

// The span excludes the terminator; the parsers use its size.
CharSpan span_of(const std::string& text) { return CharSpan(text.data(), text.size()); }

TEST(OnboardingCodes, TheStandardsExamplePayloadGivesTheStandardsExampleCodes) {
    // The manual code is the chunks 3, 49701 and 1233 followed by check digit 2.
    EXPECT_EQ(qr_of(example_payload()), "MT:Y.K9042C00KA0648G00");
    EXPECT_EQ(manual_of(example_payload()), "34970112332");
}

TEST(OnboardingCodes, CodesCarryEveryFieldOfThePayload) {
    struct Case {
        const char* name;
        SetupPayload payload;
        const char* qr;
        const char* manual;
    };
    // Rendezvous appears only in the QR code, so the manual code stays "34970112332".
    SetupPayload on_network = example_payload(RendezvousInformationFlag::kOnNetwork);
    SetupPayload custom = example_payload();
    // Product, flow, rendezvous, discriminator and passcode all differ from the example; the
    // vendor does not.
    custom.vendorID = 0xFFF1;
    custom.productID = 0x8001;
    custom.commissioningFlow = CommissioningFlow::kCustom;
    custom.rendezvousInformation.SetValue(RendezvousInformationFlags(RendezvousInformationFlag::kOnNetwork));
    custom.discriminator.SetLongValue(0xABC);
    custom.setUpPINCode = 12345670;
    const Case cases[] = {
        {"on-network rendezvous", on_network, "MT:Y.K90AFN00KA0648G00", "34970112332"},
        // The custom flow adds vendor and product ids to the manual code: 21 digits.
        {"custom flow", custom, "MT:-24J0YJL14RSD46Y900", nullptr},
    };
    // SCOPED_TRACE names the failing case in any expectation message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qr_of(c.payload), c.qr);
        // A null manual entry skips the table check; the 21-digit code is checked chunk by chunk
        // below.
        if (c.manual) {
            EXPECT_EQ(manual_of(c.payload), c.manual);
        }
    }
    // digit 1: 1 << 2 | 0xA >> 2; 2-6: (0xA & 3) << 14 | 12345670 & 0x3FFF; 7-10: 12345670 >> 14;
    // then 65521, 32769 and the check digit.
    const std::string long_code = manual_of(custom);
    ASSERT_EQ(long_code.size(), 21u);
    // 65521 is 0xFFF1 and 32769 is 0x8001, each zero-padded to five digits.
    EXPECT_EQ(long_code.substr(0, 20), "6" "41286" "0753" "65521" "32769");
    // The last digit is compared with VerhoeffCheckDigit rather than with a literal.
    EXPECT_EQ(long_code[20], VerhoeffCheckDigit(CharSpan(long_code.data(), 20)));
}

TEST(OnboardingCodes, TheExampleManualCodeIsItsChunksAndCheckDigit) {
    // Short discriminator 15, passcode 20202021: 3, 49701, 1233, then the check digit 2.
    SetupPayload payload = example_payload();
    // The custom flag makes the first digit 1 << 2 | 3 = 7. Vendor 65521 and product 32768 follow
    // before a new check digit.
    payload.commissioningFlow = CommissioningFlow::kCustom;
    EXPECT_EQ(manual_of(payload), "749701123365521327687");
}

TEST(OnboardingCodes, VerhoeffCatchesEverySingleDigitErrorAndAdjacentSwap) {
    // A small case checkable by hand: "236" gets '3', and "2364" with a wrong last digit fails.
    EXPECT_EQ(VerhoeffCheckDigit(span_of("236")), '3');
    EXPECT_TRUE(VerhoeffValidate(span_of("2363")));
    EXPECT_FALSE(VerhoeffValidate(span_of("2364")));
    const std::string code = "34970112332";
    ASSERT_TRUE(VerhoeffValidate(span_of(code)));
    // Tries each of the nine other digits at every position, including the check digit itself.
    for (size_t i = 0; i < code.size(); ++i) {
        for (char d = '0'; d <= '9'; ++d) {
            if (d == code[i]) continue;
            std::string changed = code;
            changed[i] = d;
            EXPECT_FALSE(VerhoeffValidate(span_of(changed))) << changed;
        }
        // Swaps only adjacent unequal digits, since swapping equal ones changes nothing.
        if (i + 1 < code.size() && code[i] != code[i + 1]) {
            std::string swapped = code;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_FALSE(VerhoeffValidate(span_of(swapped))) << swapped;
        }
    }
}

TEST(OnboardingCodes, Base38PacksThreeBytesInFiveCharactersLeastSignificantFirst) {
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"00", "00"},       {"ff", "R6"},     {"ffff", "NE71"}, {"ffffff", "PLS18"}, {"01020304", "FJM3040"},
        {"00010203040506070809", "0-E207O.50ECM9090"},
    };
    // "ffff" is 65535 = 23 + 38 * (14 + 38 * (7 + 38 * 1)), giving N, E, 7, 1. "01020304" is a
    // three-byte chunk followed by a one-byte chunk "40".
    for (const Case& c : cases) {
        const auto bytes = from_hex(c.bytes);
        char text[32];
        MutableCharSpan span(text);
        ASSERT_EQ(base38Encode(ByteSpan(bytes.data(), bytes.size()), span), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(span.data(), span.size()), c.text);
        // The encoder also writes a NUL right after the text.
        EXPECT_EQ(text[span.size()], '\0');
        uint8_t back[16];
        MutableByteSpan back_span(back);
        // Decoding each text gives back the original bytes.
        ASSERT_EQ(base38Decode(CharSpan::fromCharString(c.text), back_span), CHIP_NO_ERROR);
        EXPECT_EQ(std::vector<uint8_t>(back, back + back_span.size()), bytes) << c.text;
    }
    struct Bad {
        const char* text;
        CHIP_ERROR error;
    } bad[] = {
        {"000", CHIP_ERROR_INVALID_STRING_LENGTH},  // a 3-character chunk
        {"0", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"0a", CHIP_ERROR_INVALID_INTEGER_VALUE},   // not in the alphabet
        {"ZZ", CHIP_ERROR_INVALID_INTEGER_VALUE},   // 1365 does not fit one byte
        {".....", CHIP_ERROR_INVALID_INTEGER_VALUE},  // 38^5 - 1 does not fit three bytes
    };
    // out has room, so only the length, alphabet and range checks can fail.
    for (const Bad& b : bad) {
        uint8_t out[8];
        MutableByteSpan span(out);
        EXPECT_EQ(base38Decode(CharSpan::fromCharString(b.text), span), b.error) << b.text;
    }
}

TEST(OnboardingCodes, InvalidPasscodesMakeNoCode) {
    // Zero, the repeated-digit and sequence passcodes, and values above 99999998 are all refused
    // by both generators with INVALID_ARGUMENT.
    const uint32_t invalid[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666, 77777777,
                                88888888, 99999999, 12345678, 87654321, 99999999, 100000000, (1u << 27) - 1};
    for (uint32_t pin : invalid) {
        SetupPayload payload = example_payload();
        payload.setUpPINCode = pin;
        qr_of(payload, CHIP_ERROR_INVALID_ARGUMENT);
        manual_of(payload, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // 1 and 99999998 are the ends of the range, and 12345679 sits next to a refused passcode.
    for (uint32_t pin : {1u, 99999998u, 12345679u}) EXPECT_TRUE(PayloadContents::IsValidSetupPIN(pin)) << pin;
}

TEST(OnboardingCodes, QrCodesNeedAVersion0PayloadWithRendezvousAndALongDiscriminator) {
    // Each payload breaks exactly one QR rule while keeping a valid passcode.
    SetupPayload version = example_payload();
    version.version = 1;
    SetupPayload no_rendezvous = example_payload();
    no_rendezvous.rendezvousInformation.ClearValue();
    SetupPayload unknown_flag = example_payload();
    unknown_flag.rendezvousInformation.SetValue(RendezvousInformationFlags(uint8_t{0x08}));
    SetupPayload short_discriminator = example_payload();
    short_discriminator.discriminator.SetShortValue(0xF);
    SetupPayload flow = example_payload();
    // Flow 3 lies outside the accepted range that ends at kCustom.
    flow.commissioningFlow = static_cast<CommissioningFlow>(3);
    for (const SetupPayload& payload : {version, no_rendezvous, unknown_flag, short_discriminator, flow}) {
        qr_of(payload, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // A manual code needs neither rendezvous information nor a long discriminator.
    EXPECT_EQ(manual_of(short_discriminator), "34970112332");
}

TEST(OnboardingCodes, TextThatDoesNotFitIsRefused) {
    char qr[sizeof("MT:Y.K9042C00KA0648G00")];
    // sizeof includes the NUL, so `tight` holds the 22 characters but not the terminator.
    MutableCharSpan tight(qr, sizeof(qr) - 1);
    EXPECT_EQ(QRCodeSetupPayloadGenerator(example_payload()).payloadBase38Representation(tight),
              CHIP_ERROR_BUFFER_TOO_SMALL);
    // With one more byte the code fits and ends in a NUL.
    MutableCharSpan fits(qr, sizeof(qr));
    EXPECT_EQ(QRCodeSetupPayloadGenerator(example_payload()).payloadBase38Representation(fits), CHIP_NO_ERROR);
    EXPECT_STREQ(qr, "MT:Y.K9042C00KA0648G00");
    // Eleven bytes hold the 11 digits but not the NUL the generator needs.
    char manual[11];
    MutableCharSpan manual_span(manual);
    EXPECT_EQ(ManualSetupPayloadGenerator(example_payload()).payloadDecimalStringRepresentation(manual_span),
              CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(OnboardingCodes, ParsersGiveBackThePayload) {
    SetupPayload parsed;
    // The QR round trip returns the whole payload.
    ASSERT_EQ(QRCodeSetupPayloadParser(span_of("MT:Y.K9042C00KA0648G00")).populatePayload(parsed), CHIP_NO_ERROR);
    EXPECT_TRUE(parsed == example_payload());

    // The manual code carries no ids or long discriminator, so only its own fields are compared.
    // Dashes are ignored.
    for (const char* text : {"34970112332", "3497-011-2332"}) {
        SetupPayload manual;
        ASSERT_EQ(ManualSetupPayloadParser(CharSpan::fromCharString(text)).populatePayload(manual), CHIP_NO_ERROR);
        EXPECT_EQ(manual.setUpPINCode, 20202021u);
        EXPECT_TRUE(manual.discriminator.IsShortDiscriminator());
        // 15 is the short form of the example's discriminator 3840.
        EXPECT_EQ(manual.discriminator.GetShortValue(), 0xF);
        EXPECT_EQ(manual.commissioningFlow, CommissioningFlow::kStandard);
    }
    SetupPayload custom;
    // The 21-digit code from TheExampleManualCodeIsItsChunksAndCheckDigit gives the ids back.
    ASSERT_EQ(ManualSetupPayloadParser(span_of("749701123365521327687")).populatePayload(custom), CHIP_NO_ERROR);
    EXPECT_EQ(custom.vendorID, 0xFFF1);
    EXPECT_EQ(custom.productID, 0x8000);
    EXPECT_EQ(custom.commissioningFlow, CommissioningFlow::kCustom);
}

TEST(OnboardingCodes, ParsersRefuseDamagedCodes) {
    struct Case {
        const char* text;
        bool qr;
        CHIP_ERROR error;
    } cases[] = {
        {"XT:Y.K9042C00KA0648G00", true, CHIP_ERROR_INVALID_ARGUMENT},
        {"MT:Y.K9042C00KA0648G0", true, CHIP_ERROR_INVALID_STRING_LENGTH},
        {"MT:Y.K9042C00", true, CHIP_ERROR_INVALID_ARGUMENT},  // 6 of the 11 bytes
        {"MT:", true, CHIP_ERROR_INVALID_ARGUMENT},
        {"34970112333", false, CHIP_ERROR_INTEGRITY_CHECK_FAILED},
        {"3497011233", false, CHIP_ERROR_INVALID_STRING_LENGTH},
        {"349701123329", false, CHIP_ERROR_INVALID_STRING_LENGTH},
        {"3497a112332", false, CHIP_ERROR_INVALID_INTEGER_VALUE},
        // The 21-digit flag in an 11-digit code.
        {"74970112334", false, CHIP_ERROR_INVALID_STRING_LENGTH},
    };
    // Dropping a QR character leaves a 3-character final chunk. Twelve digits pass the loop's
    // 21-digit bound but fail the count check. The flagged 11-digit code passes its check digit
    // and fails on the flag-versus-length rule.
    for (const Case& c : cases) {
        SetupPayload payload;
        const CharSpan text = CharSpan::fromCharString(c.text);
        const CHIP_ERROR err = c.qr ? QRCodeSetupPayloadParser(text).populatePayload(payload)
                                    : ManualSetupPayloadParser(text).populatePayload(payload);
        EXPECT_EQ(err, c.error) << c.text;
    }
}

TEST(OnboardingCodes, TheDevicesCodesComeFromItsProviders) {
    // Runs inside the simulator with example providers whose values give the standard's example
    // codes.
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::ExampleProviders& providers = matter_testing::ExampleProviders::Install();
        // On-network rendezvous changes the QR code from the example's but leaves the manual code
        // unchanged.
        const RendezvousInformationFlags on_network(RendezvousInformationFlag::kOnNetwork);
        char qr[256];
        MutableCharSpan qr_span(qr);
        ASSERT_EQ(GetQRCode(qr_span, on_network), CHIP_NO_ERROR);
        EXPECT_STREQ(qr, "MT:Y.K90AFN00KA0648G00");
        // Three prefix characters plus 19 base-38 characters.
        EXPECT_EQ(qr_span.size(), 22u);
        // The 11-digit code fits with its NUL.
        char manual[27];
        MutableCharSpan manual_span(manual);
        ASSERT_EQ(GetManualPairingCode(manual_span, on_network), CHIP_NO_ERROR);
        EXPECT_STREQ(manual, "34970112332");

        simtest::collect_log();
        // Without a discriminator, GetPayloadContents fails at its first provider call. GetQRCode
        // passes the provider's error through, and the failure is logged.
        providers.setup.has_discriminator = false;
        MutableCharSpan again(qr);
        EXPECT_EQ(GetQRCode(again, on_network), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_NE(simtest::collected_log().find("Setup discriminator unavailable"), std::string::npos);
    }));
}

}  // namespace
