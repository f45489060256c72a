// The CASE messages' TLV forms: each message written in the standard's layout byte for
// byte, read back, and every malformed form refused with its error.
#include "matter/secure_channel/case_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::Case;
using matter_testing::from_hex;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Checks the CASE message codecs byte for byte against hand-built TLV, and back again. Hex
// normalises a spaced hex literal through from_hex and to_hex so it compares equal with to_hex
// output. Encoded runs Encode into a kMaxMessageLength buffer, fails the test on any error and
// returns the hex. Fill and Seq build the counting byte patterns used by both the messages and the
// expected strings, so a field of n bytes starting at `start` is Seq(start, n). Expected strings
// add the outer structure's closing 0x18 last, so optional elements can be spliced in before it.
std::string Hex(const std::string& spaced) {
    const Bytes bytes = from_hex(spaced);
    return to_hex(bytes.data(), bytes.size());
}

template <class Message>
std::string Encoded(const Message& message) {
    uint8_t buffer[kMaxMessageLength];
    MutableByteSpan span(buffer);
    EXPECT_EQ(Encode(message, span), CHIP_NO_ERROR);
    return to_hex(span.data(), span.size());
}

void Fill(uint8_t* out, size_t n, uint8_t start) {
    // The cast wraps past 0xFF, so a pattern is defined for any length; Seq(0xC0, 64) runs from
    // 0xC0 to 0xFF.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
}

std::string Seq(uint8_t start, size_t n) {
    Bytes b(n);
    Fill(b.data(), n, start);
    return to_hex(b.data(), b.size());
}

TEST(CaseMessages, Sigma1IsWrittenInTheStandardsLayoutAndReadBack) {
    Sigma1 m;
    Fill(m.initiator_random, 32, 0x00);
    m.initiator_session_id = 0x1234;
    Fill(m.destination_id, 32, 0x40);
    Fill(m.initiator_eph_pub_key, 65, 0x80);
    SessionParameters p;
    p.idle_interval_ms.SetValue(5000);
    p.active_interval_ms.SetValue(300);
    m.initiator_session_params.SetValue(p);
    // Read as TLV, 15 opens the anonymous structure. 3001 20 is context tag 1 as a byte string
    // with a one-byte length of 32, and 2502 3412 is tag 2 as a two-byte unsigned integer 0x1234
    // in little-endian order. 3505 opens the parameters structure, whose 2501 8813 and 2502 2c01
    // are 5000 and 300.
    const std::string plain = Hex("15 3001 20") + Seq(0x00, 32) + Hex("2502 3412 3003 20") + Seq(0x40, 32) + Hex("3004 41") +
                              Seq(0x80, 65) + Hex("3505 2501 8813 2502 2c01 18");
    // Only here is the outer structure closed; `plain` stops before its end so the resumption case
    // can extend it.
    EXPECT_EQ(Encoded(m), plain + Hex("18"));

    m.has_resumption_id = true;
    Fill(m.resumption_id, 16, 0xA0);
    m.has_initiator_resume_mic = true;
    Fill(m.initiator_resume_mic, 16, 0xB0);
    // Tags 6 and 7 come after the parameters, in tag order, each a byte string of length 0x10.
    const std::string resuming = plain + Hex("3006 10") + Seq(0xA0, 16) + Hex("3007 10") + Seq(0xB0, 16) + Hex("18");
    EXPECT_EQ(Encoded(m), resuming);

    const Bytes bytes = from_hex(resuming);
    Sigma1 back;
    // Decoding the encoder's own output must succeed and restore every field that was set.
    ASSERT_EQ(Decode(ByteSpan(bytes.data(), bytes.size()), back), CHIP_NO_ERROR);
    EXPECT_EQ(back.initiator_session_id, 0x1234);
    EXPECT_EQ(to_hex(back.destination_id, 32), Seq(0x40, 32));
    EXPECT_EQ(to_hex(back.initiator_eph_pub_key, 65), Seq(0x80, 65));
    EXPECT_TRUE(back.initiator_session_params.Value() == p);
    EXPECT_TRUE(back.has_resumption_id && back.has_initiator_resume_mic);
    EXPECT_EQ(to_hex(back.initiator_resume_mic, 16), Seq(0xB0, 16));
}

TEST(CaseMessages, Sigma2AndSigma3CarryTheEncryptedPartsAsTheyAre) {
    uint8_t encrypted[300];
    // The same 300 bytes serve Sigma3 below; the values run up from 0x11 and wrap past 0xFF.
    Fill(encrypted, sizeof encrypted, 0x11);
    Sigma2 m2;
    Fill(m2.responder_random, 32, 0x20);
    m2.responder_session_id = 0xBEEF;
    Fill(m2.responder_eph_pub_key, 65, 0x60);
    m2.encrypted2 = ByteSpan(encrypted, 300);
    // Longer than 255 bytes: a two-byte length.
    const std::string e2 = Hex("15 3001 20") + Seq(0x20, 32) + Hex("2502 efbe 3003 41") + Seq(0x60, 65) + Hex("3104 2c01") +
                           Seq(0x11, 300) + Hex("18");
    EXPECT_EQ(Encoded(m2), e2);
    const Bytes bytes2 = from_hex(e2);
    Sigma2 back2;
    ASSERT_EQ(Decode(ByteSpan(bytes2.data(), bytes2.size()), back2), CHIP_NO_ERROR);
    EXPECT_EQ(back2.responder_session_id, 0xBEEF);
    EXPECT_EQ(to_hex(back2.encrypted2.data(), back2.encrypted2.size()), Seq(0x11, 300));
    // No parameters were set, and the reset inside Decode keeps them absent.
    EXPECT_FALSE(back2.responder_session_params.HasValue());

    Sigma3 m3;
    m3.encrypted3 = ByteSpan(encrypted, 20);
    // 20 bytes is 0x14, which fits a one-byte length.
    EXPECT_EQ(Encoded(m3), Hex("15 3001 14") + Seq(0x11, 20) + Hex("18"));
    // An encrypted part no longer than its MIC is refused both ways.
    m3.encrypted3 = ByteSpan(encrypted, 16);
    uint8_t buffer[64];
    MutableByteSpan span(buffer);
    // The refusal comes from the length check, not from lack of space in the buffer.
    EXPECT_EQ(Encode(m3, span), CHIP_ERROR_INVALID_ARGUMENT);
    const Bytes short3 = from_hex("15 3001 10" + Seq(0, 16) + "18");
    Sigma3 back3;
    // The decoder's bound matches the encoder's, so the same 16 bytes fail with the same error.
    EXPECT_EQ(Decode(ByteSpan(short3.data(), short3.size()), back3), CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(CaseMessages, TheSignedAndEncryptedDataHaveTheirLayouts) {
    uint8_t noc[10], icac[5];
    Fill(noc, 10, 0x01);
    Fill(icac, 5, 0x50);
    TbsData tbs;
    tbs.noc = ByteSpan(noc);
    tbs.icac = ByteSpan(icac);
    Fill(tbs.sender_eph_pub_key, 65, 0x80);
    Fill(tbs.receiver_eph_pub_key, 65, 0x10);
    // NOC of 10 bytes (0a), ICAC of 5 (05), and each public key of 65 (41).
    EXPECT_EQ(Encoded(tbs), Hex("15 3001 0a") + Seq(0x01, 10) + Hex("3002 05") + Seq(0x50, 5) + Hex("3003 41") + Seq(0x80, 65) +
                                Hex("3004 41") + Seq(0x10, 65) + Hex("18"));
    tbs.icac = ByteSpan();
    // With the ICAC empty, tag 2 disappears entirely and tags 1, 3 and 4 remain.
    EXPECT_EQ(Encoded(tbs), Hex("15 3001 0a") + Seq(0x01, 10) + Hex("3003 41") + Seq(0x80, 65) + Hex("3004 41") + Seq(0x10, 65) +
                                Hex("18"));

    TbeData tbe;
    tbe.noc = ByteSpan(noc);
    Fill(tbe.signature, 64, 0xC0);
    tbe.has_resumption_id = true;
    Fill(tbe.resumption_id, 16, 0x70);
    // Signature of 64 bytes (40) and resumption id of 16 (10); no ICAC was set, so tag 2 is
    // absent.
    const std::string tbe2 = Hex("15 3001 0a") + Seq(0x01, 10) + Hex("3003 40") + Seq(0xC0, 64) + Hex("3004 10") + Seq(0x70, 16) +
                             Hex("18");
    EXPECT_EQ(Encoded(tbe), tbe2);
    const Bytes bytes = from_hex(tbe2);
    TbeData back;
    ASSERT_EQ(Decode(ByteSpan(bytes.data(), bytes.size()), back, true), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(back.noc.data(), back.noc.size()), Seq(0x01, 10));
    // An absent ICAC decodes as an empty span.
    EXPECT_TRUE(back.icac.empty());
    EXPECT_EQ(to_hex(back.resumption_id, 16), Seq(0x70, 16));
    // TBEData3 has no resumption id: one there is skipped; TBEData2 needs it.
    ASSERT_EQ(Decode(ByteSpan(bytes.data(), bytes.size()), back, false), CHIP_NO_ERROR);
    // Decode reset `back`, so the flag from the previous decode does not carry over.
    EXPECT_FALSE(back.has_resumption_id);
    tbe.has_resumption_id = false;
    const std::string tbe3 = Encoded(tbe);
    const Bytes bytes3 = from_hex(tbe3);
    // Encoded without tag 4, this TBEData3 form lacks a required tag when read as TBEData2.
    EXPECT_EQ(Decode(ByteSpan(bytes3.data(), bytes3.size()), back, true), CHIP_ERROR_NOT_FOUND);
    // A NOC is required, and no certificate is longer than 400 bytes.
    tbe.noc = ByteSpan();
    uint8_t buffer[128];
    MutableByteSpan span(buffer);
    // The empty NOC fails the required check before anything is written.
    EXPECT_EQ(Encode(tbe, span), CHIP_ERROR_INVALID_ARGUMENT);
}

TEST(CaseMessages, MalformedMessagesAreRefusedWithTheirErrors) {
    const std::string r32 = Seq(0, 32), r65 = Seq(0, 65);
    // good1 is a complete Sigma1 body without its closing 0x18, so each case can append to it,
    // change it or leave the end off. Its session id is 2502 0100, the value 1.
    const std::string good1 = "15300120" + r32 + "25020100300320" + r32 + "300441" + r65;
    struct Case {
        const char* name;
        std::string hex;
        CHIP_ERROR expected;
    };
    // Each row names one defect. The ones that decode are an unknown tag (skipped) and the valid
    // message; the 15-byte MIC row has tag 7 without tag 6, so only its length is at fault here.
    const Case cases[] = {
        {"good", good1 + "18", CHIP_NO_ERROR},
        {"random of 31 bytes", "153001" "1f" + Seq(0, 31) + "25020100300320" + r32 + "300441" + r65 + "18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"session id as a byte string", "15300120" + r32 + "30020201" "00300320" + r32 + "300441" + r65 + "18",
         CHIP_ERROR_WRONG_TLV_TYPE},
        {"key of 64 bytes", "15300120" + r32 + "25020100300320" + r32 + "300440" + Seq(0, 64) + "18",
         CHIP_ERROR_INVALID_ARGUMENT},
        {"no destination id", "15300120" + r32 + "2502 0100" "300441" + r65 + "18", CHIP_ERROR_NOT_FOUND},
        {"session id twice", good1 + "25020100" "18", CHIP_ERROR_UNEXPECTED_TLV_ELEMENT},
        {"bytes after the structure", good1 + "18" "1518", CHIP_ERROR_UNEXPECTED_TLV_ELEMENT},
        {"cut short", good1, CHIP_ERROR_TLV_UNDERRUN},
        {"session id of 17 bits", "15300120" + r32 + "2602 00000100" "300320" + r32 + "300441" + r65 + "18",
         CHIP_ERROR_INVALID_INTEGER_VALUE},
        {"resumption MIC of 15 bytes", good1 + "30070f" + Seq(0, 15) + "18", CHIP_ERROR_INVALID_ARGUMENT},
        {"an unknown tag", good1 + "2409 07" "18", CHIP_NO_ERROR},
        {"an array, not a structure", "16" + good1.substr(2) + "18", CHIP_ERROR_WRONG_TLV_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = from_hex(c.hex);
        Sigma1 m;
        // CHIP_ERROR values are compared through AsInteger, and the row name labels any mismatch.
        EXPECT_EQ(Decode(ByteSpan(bytes.data(), bytes.size()), m).AsInteger(), c.expected.AsInteger()) << c.name;
    }
}

}  // namespace
