// The message header and the protocol header against hand-built byte layouts: every
// optional field, the extensions skipped as their length says, and the refusal of
// truncated headers and reserved values.
#include "matter/transport/message_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using matter_testing::from_hex;
using matter_testing::to_hex;

// One packet-header decoding case. The hex holds the header, sometimes followed by bytes outside
// any header field, and the other fields are what Decode must produce from it.
struct PacketCase {
    const char* name;
    const char* hex;
    size_t length;  // of the header within the bytes
    uint16_t session_id;
    uint8_t security_flags;
    uint32_t counter;
    Optional<NodeId> source;
    Optional<NodeId> destination;
    Optional<GroupId> group;
    bool encodes_back;  // the same bytes come out of Encode (no extensions)
};

// Each hex string reads as message flags, session id (two bytes, little-endian), security flags,
// message counter (four bytes, little-endian), then the optional fields. For example "04 0000 00
// 78563412 0807060504030201" gives counter 0x12345678 and source node 0x0102030405060708 in 1 + 2
// + 1 + 4 + 8 = 16 bytes. The extension cases end at 8 + 2 + the stated length, so "0300 aabbcc"
// gives 13 bytes and leaves the trailing 99 outside the header.
const PacketCase kPacketCases[] = {
    {"unsecured from an initiator", "04 0000 00 78563412 0807060504030201", 16, 0, 0, 0x12345678,
     Optional<NodeId>(0x0102030405060708ull), {}, {}, true},
    {"unsecured to an initiator", "01 0000 00 01000000 efcdab8967452301", 16, 0, 0, 1, {},
     Optional<NodeId>(0x0123456789ABCDEFull), {}, true},
    {"secure unicast", "00 3412 00 ffffffff", 8, 0x1234, 0, 0xFFFFFFFF, {}, {}, {}, true},
    {"group with source", "06 cdab 01 0a000000 1100000000000000 0201", 18, 0xABCD, 0x01, 10,
     Optional<NodeId>(0x11ull), {}, Optional<GroupId>(0x0102), true},
    {"both node ids", "05 0100 00 02000000 0100000000000000 0200000000000000", 24, 1, 0, 2, Optional<NodeId>(1ull),
     Optional<NodeId>(2ull), {}, true},
    {"message extensions skipped", "00 0200 20 03000000 0300 aabbcc 99", 13, 2, 0x20, 3, {}, {}, {}, false},
    {"empty extensions", "00 0200 20 03000000 0000", 10, 2, 0x20, 3, {}, {}, {}, false},
    {"privacy and control flags kept", "00 0300 c0 04000000", 8, 3, 0xC0, 4, {}, {}, {}, true},
};

// For each case Decode must succeed and report the header length and every field. Where
// encodes_back holds, Encode must write exactly EncodedLength() bytes and reproduce the input byte
// for byte.
TEST(PacketHeader, DecodesAndEncodesTheStandardLayout) {
    for (const PacketCase& c : kPacketCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = from_hex(c.hex);
        PacketHeader header;
        size_t length = 0;
        // Decode reports how many bytes the header took through length. The extension cases show
        // this can be shorter than the span.
        ASSERT_EQ(header.Decode(ByteSpan(bytes.data(), bytes.size()), length), CHIP_NO_ERROR);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(header.session_id, c.session_id);
        EXPECT_EQ(header.security_flags, c.security_flags);
        EXPECT_EQ(header.message_counter, c.counter);
        EXPECT_EQ(header.source_node_id, c.source);
        EXPECT_EQ(header.destination_node_id, c.destination);
        EXPECT_EQ(header.destination_group_id, c.group);
        // The extension cases cannot round-trip, because Encode writes no extensions and their
        // output would be shorter than the input.
        if (!c.encodes_back) continue;
        // kMaxLength is room for the largest header, so Encode must not fail here for lack of
        // space.
        uint8_t out[PacketHeader::kMaxLength];
        size_t written = 0;
        ASSERT_EQ(header.Encode(MutableByteSpan(out, sizeof out), written), CHIP_NO_ERROR);
        EXPECT_EQ(written, header.EncodedLength());
        EXPECT_EQ(to_hex(std::vector<uint8_t>(out, out + written)), to_hex(bytes));
    }
}

TEST(PacketHeader, RefusesTruncatedHeadersAndReservedValues) {
    const struct {
        const char* name;
        const char* hex;
        CHIP_ERROR error;
    } cases[] = {
        {"empty", "", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"seven bytes", "00 0000 00 000000", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"version 1", "10 0000 00 00000000", CHIP_ERROR_INVALID_ARGUMENT},
        {"version 15", "f0 0000 00 00000000", CHIP_ERROR_INVALID_ARGUMENT},
        {"DSIZ 3", "03 0000 00 00000000 0000000000000000", CHIP_ERROR_INVALID_ARGUMENT},
        {"session type 2", "00 0100 02 00000000", CHIP_ERROR_INVALID_ARGUMENT},
        {"session type 3", "00 0100 03 00000000", CHIP_ERROR_INVALID_ARGUMENT},
        {"source cut short", "04 0000 00 00000000 01020304", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"destination node cut short", "01 0000 00 00000000 01020304050607", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"group cut short", "02 0000 01 00000000 01", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"extensions length cut short", "00 0100 20 00000000 05", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"extensions past the end", "00 0100 20 00000000 0500 aabb", CHIP_ERROR_BUFFER_TOO_SMALL},
        {"longest extensions past the end", "00 0100 20 00000000 ffff", CHIP_ERROR_BUFFER_TOO_SMALL},
    };
    // Lengths below what the flags promise must give CHIP_ERROR_BUFFER_TOO_SMALL, and reserved
    // values must give CHIP_ERROR_INVALID_ARGUMENT. "DSIZ 3" carries a full 8 bytes after the
    // fixed part, so its refusal rests on the reserved value and not on length. "seven bytes" is
    // one short of the 8-byte fixed part. "ffff" announces 65535 bytes of extensions with none
    // present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = from_hex(c.hex);
        PacketHeader header;
        size_t length = 0;
        EXPECT_EQ(header.Decode(ByteSpan(bytes.data(), bytes.size()), length), c.error);
    }
}

// Encode needs 1 + 2 + 1 + 4 + 8 = 16 bytes for a header with a source node id, so a 15-byte span
// is refused. The extensions flag set on the header does not reach the output: the security byte
// comes out as 00 because Encode writes no extensions.
TEST(PacketHeader, EncodingNeedsRoomAndWritesNoExtensions) {
    PacketHeader header;
    header.session_id = 0x0102;
    header.security_flags = PacketHeader::kFlagExtensions;
    header.message_counter = 5;
    header.source_node_id.SetValue(7);
    uint8_t out[16];
    size_t written = 0;
    EXPECT_EQ(header.Encode(MutableByteSpan(out, 15), written), CHIP_ERROR_BUFFER_TOO_SMALL);
    ASSERT_EQ(header.Encode(MutableByteSpan(out, 16), written), CHIP_NO_ERROR);
    // The session id 0x0102 appears as "0201" and the counter 5 as "05000000", both little-endian.
    EXPECT_EQ(to_hex(std::vector<uint8_t>(out, out + written)), to_hex(from_hex("04 0201 00 05000000 0700000000000000")));
    header.destination_group_id.SetValue(1);
    header.destination_node_id.SetValue(1);
    // Setting a group destination and a node destination together makes Encode refuse the header.
    EXPECT_EQ(header.Encode(MutableByteSpan(out, 16), written), CHIP_ERROR_INVALID_ARGUMENT);
}

// One payload-header case, laid out like PacketCase. ack is the acknowledged message counter when
// the header carries one.
struct PayloadCase {
    const char* name;
    const char* hex;
    size_t length;
    uint8_t flags;
    uint8_t opcode;
    uint16_t exchange_id;
    Protocols::Id protocol;
    Optional<uint32_t> ack;
    bool encodes_back;
};

// Hex reads as exchange flags, opcode, exchange id (little-endian), an optional vendor id, the
// protocol id, an optional acknowledged counter and optional secured extensions. In "every flag
// but SX", 0x17 brings the vendor id f1ff and the counter 01000000, giving 6 + 2 + 4 = 12 bytes.
// In "secured extensions skipped", 0x09 brings a length of 2 that skips aabb, leaving ff outside
// the 10-byte header.
const PayloadCase kPayloadCases[] = {
    {"initiator's reliable request", "05 20 3412 0000", 6, 0x05, 0x20, 0x1234, Protocols::kSecureChannel, {}, true},
    {"standalone acknowledgement", "02 10 3412 0000 78563412", 10, 0x02, 0x10, 0x1234, Protocols::kSecureChannel,
     Optional<uint32_t>(0x12345678u), true},
    {"vendor's protocol", "11 01 0100 f1ff 0100", 8, 0x11, 0x01, 1, Protocols::Id{0xFFF1, 0x0001}, {}, true},
    {"every flag but SX", "17 02 ffff f1ff 0200 01000000", 12, 0x17, 0x02, 0xFFFF, Protocols::Id{0xFFF1, 0x0002},
     Optional<uint32_t>(1u), true},
    {"secured extensions skipped", "09 40 0000 0000 0200 aabb ff", 10, 0x09, 0x40, 0, Protocols::kSecureChannel, {},
     false},
    {"reserved flags ignored", "e5 20 0100 0100", 6, 0xE5, 0x20, 1, Protocols::kInteractionModel, {}, false},
};

// Same pattern as the packet test: decode, compare each field, then re-encode the cases marked
// encodes_back and compare the bytes.
TEST(PayloadHeader, DecodesAndEncodesTheStandardLayout) {
    for (const PayloadCase& c : kPayloadCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = from_hex(c.hex);
        PayloadHeader header;
        size_t length = 0;
        ASSERT_EQ(header.Decode(ByteSpan(bytes.data(), bytes.size()), length), CHIP_NO_ERROR);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(header.exchange_flags, c.flags);
        EXPECT_EQ(header.opcode, c.opcode);
        EXPECT_EQ(header.exchange_id, c.exchange_id);
        EXPECT_TRUE(header.protocol == c.protocol);
        EXPECT_EQ(header.ack_counter, c.ack);
        if (!c.encodes_back) continue;
        uint8_t out[PayloadHeader::kMaxLength];
        size_t written = 0;
        ASSERT_EQ(header.Encode(MutableByteSpan(out, sizeof out), written), CHIP_NO_ERROR);
        EXPECT_EQ(written, header.EncodedLength());
        EXPECT_EQ(to_hex(std::vector<uint8_t>(out, out + written)), to_hex(bytes));
    }
}

// Each string stops short of what its flags promise, so every one must fail with
// CHIP_ERROR_BUFFER_TOO_SMALL. The cases are: nothing at all, a protocol id cut to one byte, a
// counter with three of four bytes, a vendor id with no protocol id after it, a one-byte
// extensions length, and a length of 3 with only two bytes behind it.
TEST(PayloadHeader, RefusesTruncatedHeaders) {
    const char* cases[] = {
        "",
        "05 20 3412 00",
        "02 10 3412 0000 785634",
        "10 01 0100 f1ff",
        "08 40 0000 0000 02",
        "08 40 0000 0000 0300 aabb",
    };
    for (const char* hex : cases) {
        SCOPED_TRACE(hex);
        const std::vector<uint8_t> bytes = from_hex(hex);
        PayloadHeader header;
        size_t length = 0;
        EXPECT_EQ(header.Decode(ByteSpan(bytes.data(), bytes.size()), length), CHIP_ERROR_BUFFER_TOO_SMALL);
    }
}

// Flags 0x02 with opcode 0x10 of protocol 0000 (secure channel in the case table) decode as a
// standalone acknowledgement. It is neither from an initiator nor asking for an acknowledgement.
TEST(PayloadHeader, TellsItsRoleAndKind) {
    PayloadHeader header;
    const std::vector<uint8_t> ack = from_hex("02 10 0100 0000 01000000");
    size_t length = 0;
    ASSERT_EQ(header.Decode(ByteSpan(ack.data(), ack.size()), length), CHIP_NO_ERROR);
    EXPECT_TRUE(header.IsStandaloneAck());
    EXPECT_FALSE(header.IsInitiator());
    EXPECT_FALSE(header.NeedsAck());
    // Opcode 0x10 of another protocol is no acknowledgement.
    const std::vector<uint8_t> other = from_hex("05 10 0100 0100");
    // Protocol 0001 here is the interaction model in the case table, and flags 0x05 make an
    // initiator's message that needs an acknowledgement.
    ASSERT_EQ(header.Decode(ByteSpan(other.data(), other.size()), length), CHIP_NO_ERROR);
    EXPECT_FALSE(header.IsStandaloneAck());
    EXPECT_TRUE(header.IsInitiator());
    EXPECT_TRUE(header.NeedsAck());
}

}  // namespace
