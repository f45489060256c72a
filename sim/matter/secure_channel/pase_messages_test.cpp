// The PASE messages' TLV forms against hand-built byte layouts, and what decoding refuses.
#include "matter/secure_channel/pase_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::Pase;
using matter_testing::from_hex;
using matter_testing::to_hex;

// Hand-built layouts. Control bytes: 0x15 an anonymous structure, 0x35 a structure with a
// context tag, 0x30 a byte string with a context tag and a 1-byte length, 0x24/0x25/0x26 an
// unsigned integer of 1/2/4 bytes with a context tag, 0x28/0x29 false/true with a context
// tag, 0x18 the end of a container.
const std::string kRandomA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Each random is 32 bytes. kRandomB continues the byte sequence of kRandomA so the two cannot be
// confused.
const std::string kRandomB = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
const std::string kSalt = "5350414b453250204b65792053616c74";  // "SPAKE2P Key Salt"
// kShare is 65 bytes: 04 followed by 64 bytes of aa. kShareB uses bb instead.
const std::string kShare = "04" + std::string(64 * 2, 'a');
const std::string kShareB = "04" + std::string(64 * 2, 'b');
// kConfirm is 32 bytes of cc.
const std::string kConfirm = std::string(32 * 2, 'c');

// Integers are written least significant byte first, so session id 0x1234 appears as 34 12 under a
// 2-byte control byte.
const std::string kRequest = "15 3001 20" + kRandomA +
                             " 2502 3412"        // initiatorSessionId 0x1234
                             " 2403 00"          // passcodeId 0
                             " 2804"             // hasPBKDFParameters false
                             " 3505 2501 f401 2502 2c01 2503 a00f 18"  // 500, 300, 4000 ms
                             " 18";
// Session id 1 fits in one byte and is written under a 1-byte integer control byte. This shows the
// encoder picks the smallest width. No tag 5 appears because no session parameters are set.
const std::string kRequestWithParameters = "15 3001 20" + kRandomA + " 2402 01 2403 00 2904 18";
const std::string kResponse = "15 3001 20" + kRandomA + " 3002 20" + kRandomB +
                              " 2503 cdab"                              // responderSessionId 0xabcd
                              " 3504 2501 e803 3002 10" + kSalt + " 18"  // 1000 iterations, the salt
                              " 3505 2501 f401 2502 2c01 18"            // 500, 300 ms
                              " 18";
// Responder id 2 also takes the 1-byte form. Tags 4 and 5 are absent because neither optional is
// set.
const std::string kResponseWithoutParameters = "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2403 02 18";
const std::string kPake1 = "15 3001 41" + kShare + " 18";
const std::string kPake2 = "15 3001 41" + kShareB + " 3002 20" + kConfirm + " 18";
const std::string kPake3 = "15 3001 20" + kConfirm + " 18";

// If Encode fails, the test records the failure and still returns whatever the span holds, so the
// comparison that follows also fails.
template <class Message>
std::string Encoded(const Message& message) {
    uint8_t buffer[kMaxMessageLength];
    MutableByteSpan span(buffer);
    EXPECT_EQ(Encode(message, span), CHIP_NO_ERROR);
    return to_hex(span.data(), span.size());
}

// Round-tripping through from_hex and to_hex turns spaced expectations into exactly the format
// that to_hex produces for encoded output.
std::string Hex(const std::string& spaced) { return to_hex(from_hex(spaced).data(), from_hex(spaced).size()); }

// Copies every decoded byte. The destination must be at least as large as the hex input.
void Fill(uint8_t* out, const std::string& hex) {
    const auto bytes = from_hex(hex);
    memcpy(out, bytes.data(), bytes.size());
}

// Only the idle and active intervals are set. active_threshold_ms stays empty unless the caller
// sets it.
SessionParameters Params(uint32_t idle, uint32_t active) {
    SessionParameters p;
    p.idle_interval_ms.SetValue(idle);
    p.active_interval_ms.SetValue(active);
    return p;
}

TEST(PaseMessages, EachMessageHasTheStandardsLayoutAndDecodesBack) {
    PbkdfParamRequest request;
    Fill(request.initiator_random, kRandomA);
    request.initiator_session_id = 0x1234;
    SessionParameters initiator_params = Params(500, 300);
    // With the threshold set, the request's session parameters carry three elements, matching the
    // 4000 ms entry in kRequest.
    initiator_params.active_threshold_ms.SetValue(4000);
    request.initiator_session_params.SetValue(initiator_params);
    // passcode_id and has_pbkdf_parameters are left at their defaults here, and kRequest expects 0
    // and false for them.
    EXPECT_EQ(Encoded(request), Hex(kRequest));
    PbkdfParamRequest request_back;
    ASSERT_EQ(Decode(ByteSpan(from_hex(kRequest).data(), from_hex(kRequest).size()), request_back), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(request_back.initiator_random, kRandomLength), kRandomA);
    EXPECT_EQ(request_back.initiator_session_id, 0x1234);
    EXPECT_EQ(request_back.passcode_id, 0);
    EXPECT_FALSE(request_back.has_pbkdf_parameters);
    ASSERT_TRUE(request_back.initiator_session_params.HasValue());
    EXPECT_TRUE(request_back.initiator_session_params.Value() == initiator_params);

    // Setting has_pbkdf_parameters to true switches the control byte from 28 to 29.
    PbkdfParamRequest known;
    Fill(known.initiator_random, kRandomA);
    known.initiator_session_id = 1;
    known.has_pbkdf_parameters = true;
    EXPECT_EQ(Encoded(known), Hex(kRequestWithParameters));

    PbkdfParamResponse response;
    Fill(response.initiator_random, kRandomA);
    Fill(response.responder_random, kRandomB);
    response.responder_session_id = 0xabcd;
    PbkdfParameters pbkdf;
    pbkdf.iterations = 1000;
    Fill(pbkdf.salt, kSalt);
    // The salt is 16 bytes, inside the allowed range, and is written with a 1-byte length of 10.
    pbkdf.salt_length = 16;
    response.pbkdf_parameters.SetValue(pbkdf);
    response.responder_session_params.SetValue(Params(500, 300));
    EXPECT_EQ(Encoded(response), Hex(kResponse));
    PbkdfParamResponse response_back;
    const auto response_bytes = from_hex(kResponse);
    ASSERT_EQ(Decode(ByteSpan(response_bytes.data(), response_bytes.size()), response_back), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(response_back.responder_random, kRandomLength), kRandomB);
    EXPECT_EQ(response_back.responder_session_id, 0xabcd);
    ASSERT_TRUE(response_back.pbkdf_parameters.HasValue());
    EXPECT_EQ(response_back.pbkdf_parameters.Value().iterations, 1000u);
    EXPECT_EQ(to_hex(response_back.pbkdf_parameters.Value().salt, response_back.pbkdf_parameters.Value().salt_length),
              kSalt);
    ASSERT_TRUE(response_back.responder_session_params.HasValue());
    EXPECT_TRUE(response_back.responder_session_params.Value() == Params(500, 300));

    PbkdfParamResponse bare;
    Fill(bare.initiator_random, kRandomA);
    Fill(bare.responder_random, kRandomB);
    bare.responder_session_id = 2;
    // A response without parameters or session parameters has only tags 1 to 3.
    EXPECT_EQ(Encoded(bare), Hex(kResponseWithoutParameters));

    Pake1 pake1;
    Fill(pake1.pA, kShare);
    EXPECT_EQ(Encoded(pake1), Hex(kPake1));
    Pake2 pake2;
    Fill(pake2.pB, kShareB);
    Fill(pake2.cB, kConfirm);
    EXPECT_EQ(Encoded(pake2), Hex(kPake2));
    Pake3 pake3;
    Fill(pake3.cA, kConfirm);
    EXPECT_EQ(Encoded(pake3), Hex(kPake3));
    // Decoding Pake2 back checks that pB and cB land in their own fields, not just that the bytes
    // compare equal.
    Pake2 pake2_back;
    const auto pake2_bytes = from_hex(kPake2);
    ASSERT_EQ(Decode(ByteSpan(pake2_bytes.data(), pake2_bytes.size()), pake2_back), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(pake2_back.pB, kShareLength), kShareB);
    EXPECT_EQ(to_hex(pake2_back.cB, kConfirmationLength), kConfirm);
}

TEST(PaseMessages, EncodingRefusesParametersOutOfRangeAndShortBuffers) {
    PbkdfParamResponse response;
    PbkdfParameters pbkdf;
    // 999 is one below the lowest count the tests accept, so Encode refuses the response before
    // writing anything.
    pbkdf.iterations = 999;
    pbkdf.salt_length = 16;
    response.pbkdf_parameters.SetValue(pbkdf);
    uint8_t buffer[kMaxMessageLength];
    MutableByteSpan span(buffer);
    EXPECT_EQ(Encode(response, span), CHIP_ERROR_INVALID_ARGUMENT);

    Pake2 pake2;
    uint8_t small[100];  // Pake2 takes 103 bytes
    MutableByteSpan small_span(small);
    // The buffer is smaller than the encoded Pake2, so the encoder reports
    // CHIP_ERROR_BUFFER_TOO_SMALL instead of truncating.
    EXPECT_EQ(Encode(pake2, small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
}

enum class Kind { kRequest, kResponse, kPake1, kPake2, kPake3 };

template <class Message>
CHIP_ERROR DecodeTo(ByteSpan payload) {
    Message message;
    return Decode(payload, message);
}

// Picks the message type to decode into. The last return is reached only for a value outside the
// enumeration.
CHIP_ERROR DecodeAs(Kind kind, const std::vector<uint8_t>& bytes) {
    const ByteSpan payload(bytes.data(), bytes.size());
    switch (kind) {
    case Kind::kRequest:
        return DecodeTo<PbkdfParamRequest>(payload);
    case Kind::kResponse:
        return DecodeTo<PbkdfParamResponse>(payload);
    case Kind::kPake1:
        return DecodeTo<Pake1>(payload);
    case Kind::kPake2:
        return DecodeTo<Pake2>(payload);
    case Kind::kPake3:
        return DecodeTo<Pake3>(payload);
    }
    return CHIP_ERROR_INTERNAL;
}

// Drops whole bytes from the end of the decoded input. bytes_off_the_end must not exceed its
// length.
std::string Cut(const std::string& spaced, size_t bytes_off_the_end) {
    auto bytes = from_hex(spaced);
    bytes.resize(bytes.size() - bytes_off_the_end);
    return to_hex(bytes.data(), bytes.size());
}

TEST(PaseMessages, DecodingRefusesWhatTheMessageDoesNotAllowAndSkipsUnknownTags) {
    // The first 31 bytes of kRandomA, which is 62 hex digits.
    const std::string random31 = kRandomA.substr(0, 62);
    // expected is compared as an exact error code, so changing which error a decoder returns for a
    // case changes this test.
    struct Case {
        const char* name;
        Kind kind;
        std::string bytes;
        CHIP_ERROR expected;
    };
    // Worked values: 2602 00000100 is 65536, too large for a 16-bit session id. e703 is 999 and
    // e803 is 1000. a1860100 is 100001. A string length of ff asks for 255 bytes where only 32
    // follow, which underruns. In the unknown-tag case, tag 6 in the request and tag 4 inside its
    // session parameters are both skipped.
    const Case cases[] = {
        {"the request as it is", Kind::kRequest, kRequest, CHIP_NO_ERROR},
        {"an unknown tag in the request and in its session parameters", Kind::kRequest,
         "15 3001 20" + kRandomA + " 2502 0100 2403 00 2804 3505 2501 f401 2404 11 18 2406 07 18", CHIP_NO_ERROR},
        {"an empty payload", Kind::kRequest, "", CHIP_END_OF_TLV},
        {"the request cut short", Kind::kRequest, Cut(kRequest, 1), CHIP_ERROR_TLV_UNDERRUN},
        {"the request cut in its random", Kind::kRequest, "15 3001 20" + random31, CHIP_ERROR_TLV_UNDERRUN},
        {"a 31-byte random", Kind::kRequest, "15 3001 1f" + random31 + " 2502 0100 2403 00 2804 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"a random as text", Kind::kRequest, "15 2c01 20" + kRandomA + " 2502 0100 2403 00 2804 18",
         CHIP_ERROR_WRONG_TLV_TYPE},
        {"a session id of 17 bits", Kind::kRequest, "15 3001 20" + kRandomA + " 2602 00000100 2403 00 2804 18",
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"a signed session id", Kind::kRequest, "15 3001 20" + kRandomA + " 2102 0100 2403 00 2804 18",
         CHIP_ERROR_WRONG_TLV_TYPE},
        {"no hasPBKDFParameters", Kind::kRequest, "15 3001 20" + kRandomA + " 2502 0100 2403 00 18",
         CHIP_ERROR_NOT_FOUND},
        {"the session id twice", Kind::kRequest, "15 3001 20" + kRandomA + " 2502 0100 2502 0100 2403 00 2804 18",
         CHIP_ERROR_UNEXPECTED_TLV_ELEMENT},
        {"session parameters that are no structure", Kind::kRequest,
         "15 3001 20" + kRandomA + " 2502 0100 2403 00 2804 2405 01 18", CHIP_ERROR_WRONG_TLV_TYPE},
        {"an element after the structure", Kind::kRequest, Hex(kRequest) + "0401", CHIP_ERROR_UNEXPECTED_TLV_ELEMENT},
        {"a stray byte after the structure", Kind::kRequest, Hex(kRequest) + "00", CHIP_ERROR_TLV_UNDERRUN},
        {"an array instead of the structure", Kind::kRequest, "16 18", CHIP_ERROR_WRONG_TLV_TYPE},
        {"a tagged structure", Kind::kRequest, "35 01 18", CHIP_ERROR_UNEXPECTED_TLV_ELEMENT},
        {"the response as it is", Kind::kResponse, kResponse, CHIP_NO_ERROR},
        {"a 15-byte salt", Kind::kResponse,
         "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2503 0200 3504 2501 e803 3002 0f" + kSalt.substr(0, 30) +
             " 18 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"a 33-byte salt", Kind::kResponse,
         "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2503 0200 3504 2501 e803 3002 21" + kRandomA + "00 18 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"999 iterations", Kind::kResponse,
         "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2503 0200 3504 2501 e703 3002 10" + kSalt + " 18 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"100001 iterations", Kind::kResponse,
         "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2503 0200 3504 2601 a1860100 3002 10" + kSalt + " 18 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"pbkdf parameters without the salt", Kind::kResponse,
         "15 3001 20" + kRandomA + " 3002 20" + kRandomB + " 2503 0200 3504 2501 e803 18 18", CHIP_ERROR_NOT_FOUND},
        {"no responder random", Kind::kResponse, "15 3001 20" + kRandomA + " 2503 0200 18", CHIP_ERROR_NOT_FOUND},
        {"Pake1 as it is", Kind::kPake1, kPake1, CHIP_NO_ERROR},
        {"a 64-byte pA", Kind::kPake1, "15 3001 40" + kShare.substr(0, 128) + " 18", CHIP_ERROR_INVALID_ARGUMENT},
        {"an unterminated Pake1", Kind::kPake1, Cut(kPake1, 1), CHIP_ERROR_TLV_UNDERRUN},
        {"Pake2 without cB", Kind::kPake2, "15 3001 41" + kShareB + " 18", CHIP_ERROR_NOT_FOUND},
        {"a 31-byte cB", Kind::kPake2, "15 3001 41" + kShareB + " 3002 1f" + kConfirm.substr(0, 62) + " 18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"a 33-byte cA", Kind::kPake3, "15 3001 21" + kConfirm + "00 18", CHIP_ERROR_INVALID_ARGUMENT},
        {"cA under tag 2", Kind::kPake3, "15 3002 20" + kConfirm + " 18", CHIP_ERROR_NOT_FOUND},
        {"a string length past the end", Kind::kPake3, "15 3001 ff" + kConfirm + " 18", CHIP_ERROR_TLV_UNDERRUN},
    };
    // The case name is streamed into the failure message, so a failing case identifies itself.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeAs(c.kind, from_hex(c.bytes)), c.expected) << c.name;
    }
}

}  // namespace
