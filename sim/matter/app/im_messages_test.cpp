// The interaction model's information blocks in TLV: paths, statuses and the small
// messages against their exact bytes, read back; malformed blocks refused; elements copied
// as they were.
#include "matter/app/im_messages.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "matter_testing/bytes.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;

// Runs body against a writer over a 256-byte stack buffer, expects it to succeed, and returns the
// bytes written as hex; output longer than 256 bytes cannot fit.
std::string encode(const std::function<CHIP_ERROR(TLV::TLVWriter&)>& body) {
    uint8_t buffer[256];
    TLV::TLVWriter writer;
    writer.Init(buffer);
    EXPECT_EQ(body(writer), CHIP_NO_ERROR);
    return to_hex(Bytes(buffer, buffer + writer.GetLengthWritten()));
}

// A reader on the first element of `bytes`, which are kept for the rest of the run.
TLV::TLVReader reader_on(const Bytes& bytes) {
    // A deque keeps earlier copies in place as new ones are added, so readers handed out before,
    // and the data or fields readers copied from them, still point at live bytes.
    static std::deque<Bytes> kept;
    kept.push_back(bytes);
    TLV::TLVReader reader;
    reader.Init(kept.back().data(), kept.back().size());
    // The reader is left on the first element, where every Decode expects to start.
    EXPECT_EQ(reader.Next(), CHIP_NO_ERROR);
    return reader;
}

// Builds a path with only these three fields set; node and the list index keep their defaults.
AttributePathIB path(Optional<EndpointId> endpoint, Optional<ClusterId> cluster, Optional<AttributeId> attribute) {
    AttributePathIB ib;
    ib.endpoint = endpoint;
    ib.cluster = cluster;
    ib.attribute = attribute;
    return ib;
}

TEST(ImPaths, AttributePathsHaveTheirExactListFormAndReadBack) {
    // The append row: a null list index, encoded under tag 5.
    AttributePathIB append = path(EndpointId{1}, ClusterId{0x001F}, AttributeId{0});
    append.has_list_index = true;
    append.list_index.SetNull();
    // A path with a 64-bit node id: it encodes under tag 1 as eight bytes, low byte first.
    AttributePathIB node = path(Optional<EndpointId>(), ClusterId{0x0028}, Optional<AttributeId>());
    node.node.SetValue(0x1122334455667788ull);
    const struct {
        const char* name;
        AttributePathIB path;
        const char* hex;
    } cases[] = {
        {"concrete", path(EndpointId{1}, ClusterId{6}, AttributeId{0}), "17 240201 240306 240400 18"},
        {"every endpoint", path(Optional<EndpointId>(), ClusterId{0x0031}, Optional<AttributeId>()), "17 240331 18"},
        {"wide ids", path(EndpointId{0x1234}, ClusterId{0xFFF1FC01}, AttributeId{0xFFFD}), "17 25023412 260301fcf1ff 2504fdff 18"},
        {"append", append, "17 240201 24031f 240400 3405 18"},
        {"node", node, "17 27018877665544332211 240328 18"},
        {"everything", AttributePathIB(), "17 18"},
    };
    // Each case is encoded and compared with its bytes, then those bytes are decoded and compared
    // field by field with the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through from_hex and to_hex so the spaces in the expected hex don't
        // matter.
        EXPECT_EQ(encode([&](TLV::TLVWriter& w) { return c.path.Encode(w, TLV::AnonymousTag()); }), to_hex(from_hex(c.hex)));
        TLV::TLVReader reader = reader_on(from_hex(c.hex));
        AttributePathIB back;
        ASSERT_EQ(back.Decode(reader), CHIP_NO_ERROR);
        EXPECT_EQ(back.endpoint, c.path.endpoint);
        EXPECT_EQ(back.cluster, c.path.cluster);
        EXPECT_EQ(back.attribute, c.path.attribute);
        EXPECT_EQ(back.node, c.path.node);
        // list_index is compared through has_list_index and IsListAppend rather than directly.
        EXPECT_EQ(back.has_list_index, c.path.has_list_index);
        EXPECT_EQ(back.IsListAppend(), c.path.IsListAppend());
    }
}

TEST(ImPaths, MalformedPathsAreRefused) {
    const struct {
        const char* name;
        const char* hex;
    } cases[] = {
        {"a structure, not a list", "15 240201 18"},
        {"an anonymous element", "17 0401 18"},
        {"a tag twice", "17 240201 240202 18"},
        {"an endpoint wider than 16 bits", "17 2602 00000100 18"},
        {"a signed endpoint", "17 200201 18"},
        {"a text cluster", "17 2c0301 41 18"},
        {"a list index of text", "17 2c0501 41 18"},
        {"cut short", "17 240201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = from_hex(c.hex);
        TLV::TLVReader reader;
        // Each case gets a local reader over bytes that live through the loop body.
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        AttributePathIB ib;
        EXPECT_NE(ib.Decode(reader), CHIP_NO_ERROR);
    }
    // Unknown tags are stepped over.
    TLV::TLVReader reader = reader_on(from_hex("17 240201 240977 18"));
    AttributePathIB ib;
    EXPECT_EQ(ib.Decode(reader), CHIP_NO_ERROR);
    EXPECT_EQ(ib.endpoint, Optional<EndpointId>(EndpointId{1}));
}

TEST(ImPaths, CommandClusterEventPathsAndFiltersHaveTheirExactForms) {
    EXPECT_EQ(encode([](TLV::TLVWriter& w) {
                  // Concrete(1, 6, 2) under context tag 0 opens with 3700, a list tagged 0.
                  return CommandPathIB::Concrete(ConcreteCommandPath(1, 6, 2)).Encode(w, TLV::ContextTag(0));
              }),
              to_hex(from_hex("3700 240001 240106 240202 18")));
    DataVersionFilterIB filter;
    filter.path.endpoint.SetValue(1);
    filter.path.cluster.SetValue(6);
    filter.data_version = 0x12345678;
    // The filter structure: the cluster path as a list under tag 0, then the version as four bytes
    // under tag 1, low byte first.
    const Bytes filter_bytes = from_hex("15 3700 240101 240206 18 260178563412 18");
    EXPECT_EQ(encode([&](TLV::TLVWriter& w) { return filter.Encode(w, TLV::AnonymousTag()); }), to_hex(filter_bytes));
    TLV::TLVReader reader = reader_on(filter_bytes);
    DataVersionFilterIB back;
    ASSERT_EQ(back.Decode(reader), CHIP_NO_ERROR);
    EXPECT_EQ(back.data_version, 0x12345678u);
    EXPECT_EQ(back.path.cluster, Optional<ClusterId>(ClusterId{6}));
    // A filter needs its version.
    TLV::TLVReader no_version = reader_on(from_hex("15 3700 240101 18 18"));
    // back already holds a decoded filter, yet the filter without a version is still refused.
    EXPECT_NE(back.Decode(no_version), CHIP_NO_ERROR);

    EventPathIB event;
    event.endpoint.SetValue(0);
    event.cluster.SetValue(0x0028);
    event.is_urgent.SetValue(true);
    // Endpoint 0 under tag 1, cluster 0x0028 under tag 2, and is_urgent true under tag 4 as a
    // boolean.
    const Bytes event_bytes = from_hex("17 240100 240228 2904 18");
    EXPECT_EQ(encode([&](TLV::TLVWriter& w) { return event.Encode(w, TLV::AnonymousTag()); }), to_hex(event_bytes));
    TLV::TLVReader event_reader = reader_on(event_bytes);
    EventPathIB event_back;
    ASSERT_EQ(event_back.Decode(event_reader), CHIP_NO_ERROR);
    EXPECT_EQ(event_back.is_urgent, Optional<bool>(true));
}

TEST(ImStatuses, StatusBlocksCarryTheStatusAndTheClusterStatus) {
    StatusIB failure;
    // A failure with a cluster status of 3, used by the plain case and inside the command case.
    failure.status = IMStatus::Failure;
    failure.cluster_status.SetValue(0x03);
    CommandStatusIB command;
    command.path = CommandPathIB::Concrete(ConcreteCommandPath(0, 0x30, 0));
    command.status = failure;
    command.command_ref.SetValue(7);
    AttributeStatusIB attribute;
    attribute.path = AttributePathIB::Concrete(ConcreteAttributePath(9, 6, 0));
    // No cluster status is set, so the attribute case's status block holds only tag 0.
    attribute.status.status = IMStatus::UnsupportedEndpoint;
    const struct {
        const char* name;
        std::function<CHIP_ERROR(TLV::TLVWriter&)> body;
        const char* hex;
    } cases[] = {
        {"success", [](TLV::TLVWriter& w) { return StatusIB().Encode(w, TLV::ContextTag(1)); }, "3501 240000 18"},
        {"cluster's own", [&](TLV::TLVWriter& w) { return failure.Encode(w, TLV::ContextTag(1)); }, "3501 240001 240103 18"},
        {"command", [&](TLV::TLVWriter& w) { return command.Encode(w, TLV::ContextTag(1)); },
         "3501 3700 240000 240130 240200 18 3501 240001 240103 18 240207 18"},
        {"attribute", [&](TLV::TLVWriter& w) { return attribute.Encode(w, TLV::ContextTag(0)); },
         "3500 3700 240209 240306 240400 18 3501 24007f 18 18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.body), to_hex(from_hex(c.hex)));
    }
    // The command case is read back: cases[2] holds the path, the failure status and reference 7.
    TLV::TLVReader reader = reader_on(from_hex(cases[2].hex));
    CommandStatusIB back;
    ASSERT_EQ(back.Decode(reader), CHIP_NO_ERROR);
    EXPECT_EQ(back.status.status, IMStatus::Failure);
    EXPECT_EQ(back.status.cluster_status, Optional<uint8_t>(uint8_t{3}));
    EXPECT_EQ(back.command_ref, Optional<uint16_t>(uint16_t{7}));
    // A status block needs its status.
    TLV::TLVReader empty = reader_on(from_hex("15 240103 18"));
    StatusIB none;
    EXPECT_NE(none.Decode(empty), CHIP_NO_ERROR);
}

TEST(ImMessages, StatusResponseAndTimedRequestHaveTheirExactBytesAndTheRevision) {
    uint8_t buffer[32];
    MutableByteSpan out(buffer, sizeof buffer);
    // out starts over the whole 32-byte buffer and is shrunk to the message's length.
    ASSERT_EQ(EncodeStatusResponse(IMStatus::InvalidAction, out), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.end())), to_hex(from_hex("15 240080 24ff0b 18")));
    IMStatus status = IMStatus::Success;
    ASSERT_EQ(DecodeStatusResponse(ByteSpan(out.data(), out.size()), status), CHIP_NO_ERROR);
    EXPECT_EQ(status, IMStatus::InvalidAction);

    // A fresh span is needed because out was shrunk; the status bytes in the buffer are
    // overwritten.
    MutableByteSpan timed(buffer, sizeof buffer);
    ASSERT_EQ(EncodeTimedRequest(500, timed), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(Bytes(timed.begin(), timed.end())), to_hex(from_hex("15 2500f401 24ff0b 18")));
    uint16_t timeout = 0;
    ASSERT_EQ(DecodeTimedRequest(ByteSpan(timed.data(), timed.size()), timeout), CHIP_NO_ERROR);
    EXPECT_EQ(timeout, 500u);

    // In turn: no element, an unclosed structure, an array, text under tag 0, no tag 0, and a
    // structure with a context tag instead of an anonymous one; both decoders must refuse each.
    const char* malformed[] = {"", "15", "16 18", "15 2c0001 41 18", "15 18", "35 01 240000 18"};
    for (const char* hex : malformed) {
        SCOPED_TRACE(hex);
        const Bytes bytes = from_hex(hex);
        EXPECT_NE(DecodeStatusResponse(ByteSpan(bytes.data(), bytes.size()), status), CHIP_NO_ERROR);
        EXPECT_NE(DecodeTimedRequest(ByteSpan(bytes.data(), bytes.size()), timeout), CHIP_NO_ERROR);
    }
}

TEST(ImMessages, DataAndResponseBlocksReadBackWithTheirValues) {
    // Version 5 under tag 0, a concrete path under tag 1 and the value true under tag 2.
    const Bytes data = from_hex("15 2400 05 3701 240201 240306 240400 18 2902 18");
    TLV::TLVReader reader = reader_on(data);
    AttributeDataIB ib;
    ASSERT_EQ(ib.Decode(reader), CHIP_NO_ERROR);
    EXPECT_EQ(ib.data_version, Optional<DataVersion>(DataVersion{5}));
    bool value = false;
    // data is a reader on the value itself, so it can be read directly.
    EXPECT_EQ(ib.data.Get(value), CHIP_NO_ERROR);
    EXPECT_TRUE(value);

    // A command under tag 0 of the response, with an empty fields structure under tag 1.
    const Bytes report = from_hex("15 3500 3700 240001 240106 240202 18 3501 18 18 18");
    TLV::TLVReader response_reader = reader_on(report);
    InvokeResponseIB response;
    ASSERT_EQ(response.Decode(response_reader), CHIP_NO_ERROR);
    EXPECT_TRUE(response.has_command);
    EXPECT_TRUE(response.command.has_fields);
    EXPECT_EQ(response.command.path.command, Optional<CommandId>(CommandId{2}));

    const char* malformed[] = {
        "15 3701 240201 18 18",                                      // data without a value
        "15 2902 18",                                                // data without a path
        "15 3501 3700 240001 240106 240202 18 2901 18 18 18",       // fields that are not a structure
    };
    for (const char* hex : malformed) {
        SCOPED_TRACE(hex);
        const Bytes bytes = from_hex(hex);
        TLV::TLVReader r = reader_on(bytes);
        AttributeDataIB d;
        CommandDataIB c;
        // A copy so both decoders start on the same element.
        TLV::TLVReader r2 = r;
        // The check passes if either decoder refuses; when the data decode already fails, the
        // command decode is not run.
        EXPECT_TRUE(d.Decode(r) != CHIP_NO_ERROR || c.Decode(r2) != CHIP_NO_ERROR);
    }
}

TEST(ImMessages, CopiedElementsKeepTheirBytes) {
    // One array holding a structure with an integer, text, a byte string and a null, then a
    // boolean, a null and a double; the copy must reproduce it byte for byte.
    const Bytes value = from_hex("16 15 2400 2a 2c01 03616263 3002 020000 3403 18 08 14 0b 9a99999999 99f13f 18");
    TLV::TLVReader reader = reader_on(value);
    EXPECT_EQ(encode([&](TLV::TLVWriter& w) { return CopyElement(reader, w, TLV::AnonymousTag()); }),
              to_hex(value));
    // Under a context tag.
    TLV::TLVReader again = reader_on(from_hex("24 00 07"));
    // The element's own tag 0 is replaced by context tag 2 while its value 07 is kept.
    EXPECT_EQ(encode([&](TLV::TLVWriter& w) { return CopyElement(again, w, TLV::ContextTag(2)); }),
              to_hex(from_hex("2402 07")));
}

}  // namespace
