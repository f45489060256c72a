// Writes on the wire: a value written and read back; the statuses of paths the device
// lacks, of read-only attributes, of values the data model refuses, of a stale data
// version and of access denied; the privilege asked for; a list's replacement and appends
// passed through in order; a write that could not be stored never answered Success; a
// chunked write answered chunk by chunk, and given up when its next chunk does not come.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "matter/app/data_model.h"
#include "matter/app/im_messages.h"
#include "matter_testing/bytes.h"
#include "matter_testing/im_world.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;

// Builds a write of one concrete attribute path whose value is the TLV element given in hex.
ImClient::WriteItem item(EndpointId e, ClusterId c, AttributeId a, const char* value_hex) {
    ImClient::WriteItem w;
    w.path = AttributePathIB::Concrete(ConcreteAttributePath(e, c, a));
    w.value = from_hex(value_hex);
    return w;
}

// OnOff's OffWaitTime (endpoint 1) taken by the test's attribute server: what each write
// brought; it answers `result`.
struct ListSink : AttributeAccessInterface {
    // Claims cluster 0x0006 on endpoint 1 once it is registered.
    ListSink() : AttributeAccessInterface(Optional<EndpointId>(EndpointId{1}), 0x0006) {}
    struct Write {
        // Copies the list_append flag that WriteOne puts in the access context for the write in
        // progress.
        bool append;
        // The TLV type at the reader's head, which tells a whole-list replacement (an array) from
        // one appended item.
        TLV::TLVType type;
    };
    std::vector<Write> writes;
    // Returned by every write of 0x4002, so a test can make the store fail with a chosen error.
    CHIP_ERROR result = CHIP_NO_ERROR;
    // Every read answers CHIP_ERROR_NOT_FOUND.
    CHIP_ERROR Read(const ConcreteAttributePath&, TLV::TLVWriter&, TLV::Tag) override { return CHIP_ERROR_NOT_FOUND; }
    CHIP_ERROR Write(const ConcreteAttributePath& path, TLV::TLVReader& reader) override {
        // Other attributes are answered CHIP_ERROR_NOT_FOUND without being recorded.
        if (path.mAttributeId != 0x4002) return CHIP_ERROR_NOT_FOUND;
        writes.push_back({CurrentAttributeAccessContext().list_append, reader.GetType()});
        return result;
    }
};

TEST(ImWrite, AValueIsWrittenAnsweredSuccessAndReadBack) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The encoding is pinned byte for byte before it is sent. A change in ImClient's encoder
        // therefore fails here, not later as a wrong status.
        const Bytes request = ImClient::EncodeWrite({item(1, 6, 0x4001, "05 3412")}, false);
        EXPECT_EQ(to_hex(request),
                  to_hex(from_hex("15 2800 2801 3602 15 3701 240201 240306 25040140 18 25023412 18 18 24ff0b 18")));
        // 0x06 is the opcode these tests send a WriteRequest under; SendRaw sends the bytes as
        // they are.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.SendRaw(0x06, request); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.messages.size(), 1u);
        // The single WriteResponse holds one AttributeStatusIB for the written path, compared byte
        // for byte.
        EXPECT_EQ(to_hex(r.messages[0].payload),
                  to_hex(from_hex("15 3600 15 3700 240201 240306 25040140 18 3501 240000 18 18 18 24ff0b 18")));
        uint64_t value = 0;
        // The value is read back through the data model on the stack, so a Success that stored
        // nothing would show here as a wrong value.
        world.OnStack([&] { EXPECT_EQ(GetAttributeUnsigned(1, 6, 0x4001, value), Status::Success); });
        EXPECT_EQ(value, 0x1234u);
    }));
}

TEST(ImWrite, EachPathIsAnsweredWithItsOwnStatus) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        DataVersion version = 0;
        // This is the cluster's data version before the request; both version cases are built from
        // it.
        world.OnStack([&] { version = *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)); });
        ImClient::WriteItem stale = item(1, 6, 0x4002, "05 0100");
        // version + 7 differs from the stored version, so WriteOne answers DataVersionMismatch
        // before WriteAttribute is reached.
        stale.version.SetValue(version + 7);
        ImClient::WriteItem current = item(1, 6, 0x4002, "05 0200");
        // Every case ahead of this one in the list is answered with a failure status. This case
        // relies on the cluster's version still being the value read above when its turn comes.
        current.version.SetValue(version);
        ImClient::WriteItem wildcard = item(1, 6, 0x4001, "04 01");
        // Clearing the endpoint makes the path a wildcard, which WriteOne refuses before any other
        // check.
        wildcard.path.endpoint.ClearValue();
        const struct {
            const char* name;
            ImClient::WriteItem item;
            IMStatus status;
        } cases[] = {
            {"no such endpoint", item(9, 6, 0x4001, "04 01"), IMStatus::UnsupportedEndpoint},
            {"no such cluster", item(1, 0x0028, 0x0005, "0c 00"), IMStatus::UnsupportedCluster},
            {"no such attribute", item(1, 6, 0x5555, "04 01"), IMStatus::UnsupportedAttribute},
            {"read-only", item(1, 6, 0x0000, "09"), IMStatus::UnsupportedWrite},
            {"a global list", item(1, 6, 0xFFFB, "16 18"), IMStatus::UnsupportedWrite},
            {"out of range", item(1, 6, 0x4003, "04 05"), IMStatus::ConstraintError},
            {"a wildcard", wildcard, IMStatus::InvalidAction},
            {"a stale data version", stale, IMStatus::DataVersionMismatch},
            {"the current data version", current, IMStatus::Success},
            {"null where allowed", item(1, 6, 0x4003, "14"), IMStatus::Success},
        };
        std::vector<ImClient::WriteItem> items;
        for (const auto& c : cases) items.push_back(c.item);
        // All cases go in one WriteRequest, and HandleWrite answers them in the order they came,
        // so write_statuses[i] belongs to cases[i].
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Write(items); });
        ASSERT_TRUE(r.done);
        // has_status_response in the failure output shows whether the whole request was refused
        // instead of answered path by path.
        ASSERT_EQ(r.write_statuses.size(), std::size(cases)) << r.has_status_response;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(r.write_statuses[i].status.status, cases[i].status);
        }
    }));
}

TEST(ImWrite, WritesAreCheckedAtTheirPrivilegeAndDeniedUnsupportedAccess) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The test's access checker denies every write request on cluster 0x0028.
        world.checker.deny.push_back({0x0028, Access::RequestType::kAttributeWriteRequest});
        const ImClient::Result r = world.Run(
            [&](ImClient& c) { return c.Write({item(0, 0x0028, 0x0005, "0c 03 616263"), item(1, 6, 0x4001, "04 09")}); });
        ASSERT_EQ(r.write_statuses.size(), 2u);
        EXPECT_EQ(r.write_statuses[0].status.status, IMStatus::UnsupportedAccess);
        // A denied path does not stop the request: the next path is still written and answered
        // Success.
        EXPECT_EQ(r.write_statuses[1].status.status, IMStatus::Success);
        ASSERT_EQ(world.checker.calls.size(), 2u);
        // There is one check per path, in order, each at the privilege RequiredWritePrivilege
        // gives that attribute: kManage for the first, kOperate for the second.
        EXPECT_EQ(world.checker.calls[0].privilege, Access::Privilege::kManage);
        EXPECT_EQ(world.checker.calls[0].path.requestType, Access::RequestType::kAttributeWriteRequest);
        EXPECT_EQ(world.checker.calls[1].privilege, Access::Privilege::kOperate);
        char label[40] = {};
        MutableCharSpan span(label, sizeof label);
        world.OnStack([&] { EXPECT_EQ(GetAttributeString(0, 0x0028, 0x0005, span), Status::Success); });
        // The denied value was never stored, so the attribute reads back empty.
        EXPECT_EQ(span.size(), 0u);
    }));
}

TEST(ImWrite, AListsReplacementAndAppendsArePassedThroughInOrderAndAFailedStoreIsNoSuccess) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        ListSink sink;
        // Registration and its undo run on the stack. The sink lives in this lambda and is
        // unregistered at the end, before it goes out of scope.
        world.OnStack([&] { registerAttributeAccessOverride(&sink); });
        ImClient::WriteItem replace = item(1, 6, 0x4002, "16 18");
        ImClient::WriteItem first = item(1, 6, 0x4002, "04 01");
        // A ListIndex that is present and null makes the path a list append, and WriteOne sets
        // list_append in the context from it.
        first.path.has_list_index = true;
        first.path.list_index.SetNull();
        // A copy of the append with another value, to show that appends reach the sink in the
        // order they came.
        ImClient::WriteItem second = first;
        second.value = from_hex("04 02");
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Write({replace, first, second}); });
        ASSERT_EQ(r.write_statuses.size(), 3u);
        for (const auto& s : r.write_statuses) EXPECT_EQ(s.status.status, IMStatus::Success);
        ASSERT_EQ(sink.writes.size(), 3u);
        // The replacement reached the sink first, as an array and not as an append.
        EXPECT_FALSE(sink.writes[0].append);
        EXPECT_EQ(sink.writes[0].type, TLV::kTLVType_Array);
        EXPECT_TRUE(sink.writes[1].append);
        EXPECT_EQ(sink.writes[1].type, TLV::kTLVType_UnsignedInteger);
        EXPECT_TRUE(sink.writes[2].append);
        // An append echoes its null ListIndex in the status's path.
        const Bytes& response = r.messages[0].payload;
        const Bytes append_path = from_hex("3700 240201 240306 25040240 3405 18");
        // The path bytes are searched for anywhere in the response, since WriteOne copies each
        // request path, ListIndex included, into its status.
        EXPECT_NE(std::search(response.begin(), response.end(), append_path.begin(), append_path.end()), response.end());

        // A numbered item is not offered.
        ImClient::WriteItem numbered = first;
        // A numbered ListIndex is not an append, so WriteOne answers InvalidAction before looking
        // the attribute up.
        numbered.path.list_index.SetNonNull(3);
        const ImClient::Result n = world.Run([&](ImClient& c) { return c.Write({numbered}); });
        ASSERT_EQ(n.write_statuses.size(), 1u);
        EXPECT_EQ(n.write_statuses[0].status.status, IMStatus::InvalidAction);

        const CHIP_ERROR failures[] = {CHIP_ERROR_PERSISTED_STORAGE_FAILED, CHIP_ERROR_NO_MEMORY,
                                       CHIP_IM_GLOBAL_STATUS(InvalidDataType)};
        // statuses[i] is what StatusOfError makes of failures[i]. The two stack errors become
        // Failure, while an error carrying an IM status keeps that status.
        const IMStatus statuses[] = {IMStatus::Failure, IMStatus::Failure, IMStatus::InvalidDataType};
        for (size_t i = 0; i < std::size(failures); ++i) {
            SCOPED_TRACE(i);
            // Each round makes the sink's store fail with a different error and checks the status
            // the path gets instead of Success.
            sink.result = failures[i];
            const ImClient::Result f = world.Run([&](ImClient& c) { return c.Write({replace}); });
            ASSERT_EQ(f.write_statuses.size(), 1u);
            EXPECT_EQ(f.write_statuses[0].status.status, statuses[i]);
        }
        world.OnStack([&] { unregisterAttributeAccessOverride(&sink); });
    }));
}

TEST(ImWrite, AChunkedWriteIsAnsweredChunkByChunkOnItsExchange) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // MoreChunkedMessages (tag 3) true, then the last chunk without it.
        Bytes first = ImClient::EncodeWrite({item(1, 6, 0x4001, "04 11")}, false);
        // The offset counts back from the end of the encoding, so it holds only while the bytes
        // after it keep their length.
        first.insert(first.end() - 4, {0x29, 0x03});
        const Bytes last = ImClient::EncodeWrite({item(1, 6, 0x4002, "04 22")}, false);
        // keep_exchange keeps the client's exchange open after the first answer, so Continue can
        // send the last chunk on it.
        world.client->keep_exchange = true;
        const ImClient::Result r1 = world.Run([&](ImClient& c) { return c.SendRaw(0x06, first); });
        ASSERT_EQ(r1.write_statuses.size(), 1u);
        // The first chunk is answered at once, with the status of its own path.
        EXPECT_EQ(r1.write_statuses[0].status.status, IMStatus::Success);
        // The handler is still live in kWriteChunking, waiting for the next chunk on the same
        // exchange.
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 1u); });
        world.client->keep_exchange = false;
        // The last chunk goes on the exchange kept open above. It carries a different path, and
        // its answer holds only that path.
        const ImClient::Result r2 = world.Run([&](ImClient& c) { return c.Continue(0x06, last); });
        ASSERT_EQ(r2.write_statuses.size(), 1u);
        EXPECT_EQ(r2.write_statuses[0].path.mAttributeId, 0x4002u);
        uint64_t on_time = 0;
        uint64_t off_wait = 0;
        world.OnStack([&] {
            EXPECT_EQ(GetAttributeUnsigned(1, 6, 0x4001, on_time), Status::Success);
            EXPECT_EQ(GetAttributeUnsigned(1, 6, 0x4002, off_wait), Status::Success);
            // Without more chunks the handler finished after answering, so none is left.
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
        });
        EXPECT_EQ(on_time, 0x11u);
        // Both chunks were stored, each with its own value.
        EXPECT_EQ(off_wait, 0x22u);

        // A next chunk that never comes: the engine gives up after its chunk timeout.
        world.client->keep_exchange = true;
        world.Run([&](ImClient& c) { return c.SendRaw(0x06, first); });
        // 9000 ms is still short of the chunk timeout, so the handler is still waiting.
        world.Wait(9000);
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 1u); });
        world.Wait(2000);
        // After 2000 ms more the exchange has given up, which places the chunk timeout after 9000
        // ms and within 11000 ms of waiting.
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u); });
    }));
}

}  // namespace
