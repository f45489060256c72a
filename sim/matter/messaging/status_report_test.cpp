// StatusReport against its byte layout, and the retransmission backoff of the reliable
// messaging protocol at the standard's factors.
#include "matter/messaging/status_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "matter/messaging/reliable_message.h"
#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::Protocols;
using matter_testing::from_hex;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

// Each case is encoded and compared with its hex, then that hex is decoded and compared field by
// field, so both directions are checked against one layout. The vendor case shows the order:
// general code 4 as 0400, Id{0xFFF1, 0x0005} as 0500f1ff, protocol code 0x1234 as 3412, then the
// data aabb.
TEST(StatusReport, EncodesAndDecodesTheStandardLayout) {
    const Bytes data = from_hex("aabb");
    const struct {
        const char* name;
        StatusReport report;
        const char* hex;
    } cases[] = {
        {"session establishment success",
         StatusReport::SecureChannel(GeneralStatusCode::kSuccess, SecureChannel::StatusCode::kSessionEstablishmentSuccess),
         "0000 00000000 0000"},
        {"invalid parameter",
         StatusReport::SecureChannel(GeneralStatusCode::kFailure, SecureChannel::StatusCode::kInvalidParameter),
         "0100 00000000 0200"},
        {"busy", StatusReport::SecureChannel(GeneralStatusCode::kBusy, SecureChannel::StatusCode::kBusy),
         "0800 00000000 0400"},
        {"a vendor's protocol with data",
         StatusReport{GeneralStatusCode::kBadRequest, Id{0xFFF1, 0x0005}, 0x1234, ByteSpan(data.data(), data.size())},
         "0400 0500f1ff 3412 aabb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen bytes hold the longest case, which is the 8 fixed bytes plus 2 bytes of data.
        uint8_t buffer[16];
        MutableByteSpan out(buffer, sizeof buffer);
        ASSERT_EQ(c.report.Encode(out), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(Bytes(out.begin(), out.end())), to_hex(from_hex(c.hex)));

        const Bytes bytes = from_hex(c.hex);
        StatusReport decoded;
        ASSERT_EQ(decoded.Decode(ByteSpan(bytes.data(), bytes.size())), CHIP_NO_ERROR);
        EXPECT_EQ(decoded.general_code, c.report.general_code);
        EXPECT_TRUE(decoded.protocol == c.report.protocol);
        EXPECT_EQ(decoded.protocol_code, c.report.protocol_code);
        // data_equal compares contents, because the decoded data points into bytes while the
        // case's data points into data.
        EXPECT_TRUE(decoded.protocol_data.data_equal(c.report.protocol_data));
        EXPECT_EQ(decoded.IsSuccess(), c.report.general_code == GeneralStatusCode::kSuccess);
    }
}

// Seven bytes is one short of the 8-byte fixed part, both for decoding and for encoding an empty
// report.
TEST(StatusReport, RefusesShortPayloadsAndSmallBuffers) {
    const Bytes seven = from_hex("0000 00000000 00");
    StatusReport report;
    EXPECT_EQ(report.Decode(ByteSpan(seven.data(), seven.size())), CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t buffer[7];
    MutableByteSpan out(buffer, sizeof buffer);
    EXPECT_EQ(StatusReport().Encode(out), CHIP_ERROR_BUFFER_TOO_SMALL);
}

// Worked cases: for n of 0 and 1 the exponent is zero, so 300 ms gives 330. For n = 2, 330 * 1.6 =
// 528. For 500 ms with jitter 0x8000, 550 * (262144 + 32768) / 262144 = 618.75, which rounds down
// to 618. A zero interval gives zero whatever the other factors are. The hour case writes the
// product out in full: margin 11/10, 1.6^3 as 512/125, and jitter as (262144 + 65535) / 262144.
TEST(RetransmissionBackoff, FollowsTheStandardsFactors) {
    // interval * 1.1 * 1.6^max(0, n - 1) * (1 + jitter * 0.25), rounded down.
    const struct {
        uint32_t interval;
        uint8_t n;
        uint16_t jitter;
        uint32_t expected;
    } cases[] = {
        {300, 0, 0, 330},        {300, 1, 0, 330},       {300, 2, 0, 528},   {300, 3, 0, 844},
        {300, 4, 0, 1351},       {300, 0, 0xFFFF, 412},  {500, 0, 0x8000, 618}, {500, 4, 0, 2252},
        {500, 4, 0xFFFF, 2815},  {800, 2, 12345, 1474},  {0, 3, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " ms, n " << unsigned{c.n} << ", jitter " << c.jitter);
        EXPECT_EQ(Messaging::RetransmissionBackoff(System::Clock::Milliseconds32(c.interval), c.n, c.jitter).count(),
                  c.expected);
    }
    // The longest interval a node may ask for (an hour) does not overflow.
    EXPECT_EQ(Messaging::RetransmissionBackoff(System::Clock::Milliseconds32(3600000), 4, 0xFFFF).count(),
              static_cast<uint32_t>(3600000ull * 11 * 512 * (262144 + 65535) / (10ull * 125 * 262144)));
}

}  // namespace
