// Reads on the wire: one ReadRequest and its ReportData against their exact bytes;
// statuses of concrete paths the device lacks; wildcards over what it lacks giving
// nothing; a whole-device wildcard read in chunks that each fit a message, reassembled to
// the values of one-by-one reads; a report ended by the peer or by its silence; long lists
// split into appends; a value too long for any chunk; access denied (concrete and
// wildcard); data version filters; the fabric filter and the subject passed to the
// attribute servers; event paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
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
using Protocols::InteractionModel::MsgType;

// Each part given as an empty Optional stays unset and so acts as a wildcard; path() with all
// three empty asks for every attribute of every endpoint.
AttributePathIB path(Optional<EndpointId> endpoint, Optional<ClusterId> cluster, Optional<AttributeId> attribute) {
    AttributePathIB ib;
    ib.endpoint = endpoint;
    ib.cluster = cluster;
    ib.attribute = attribute;
    return ib;
}
// All three parts are set, which the tests use where a path must be answered by its own status
// instead of being skipped silently.
AttributePathIB concrete(EndpointId e, ClusterId c, AttributeId a) { return AttributePathIB::Concrete(ConcreteAttributePath(e, c, a)); }

// Groups' NameSupport (endpoint 1) served by a test accessor: a list of `items` 16-bit
// numbers, or an octet string of `octets` bytes; it records the context it was read in.
struct BigValue : AttributeAccessInterface {
    BigValue() : AttributeAccessInterface(Optional<EndpointId>(EndpointId{1}), 0x0004) {}
    // When octets is non-zero it wins and items is ignored; with both zero the read gives an empty
    // list.
    uint16_t items = 0;
    size_t octets = 0;
    // This is a copy of the context of the most recent read of attribute 0, which the tests
    // inspect after the read returns.
    AttributeAccessContext seen;
    CHIP_ERROR Read(const ConcreteAttributePath& p, TLV::TLVWriter& writer, TLV::Tag tag) override {
        if (p.mAttributeId != 0x0000) return CHIP_ERROR_NOT_FOUND;
        // The context is recorded before anything is encoded, so it is kept even when the value
        // then fails to fit.
        seen = CurrentAttributeAccessContext();
        if (octets > 0) {
            std::vector<uint8_t> bytes(octets, 0x5A);
            return writer.Put(tag, ByteSpan(bytes.data(), bytes.size()));
        }
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
        // Element i holds 0x1000 + i, so a reader can check order and completeness: with 600 items
        // the last one is 0x1000 + 599.
        for (uint16_t i = 0; i < items; ++i) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), static_cast<uint16_t>(0x1000 + i)));
        return writer.EndContainer(outer);
    }
};

// Returns true as soon as any reported value belongs to the cluster, so a test can check that a
// whole cluster was kept or left out without naming its attributes.
bool any_value(const ImClient::Result& r, ClusterId cluster) {
    for (const auto& v : r.values) {
        if (v.path.mClusterId == cluster) return true;
    }
    return false;
}

TEST(ImRead, OneConcreteReadHasTheStandardsBytesBothWays) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The cluster's data version is pinned to a known value so that the version bytes inside
        // the expected ReportData are fixed.
        world.OnStack([] { *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)) = 0x12345678; });
        // The arguments are the attribute paths, the fabric-filtered flag, the data version
        // filters and the event paths, as in the Read calls further down; fixed bytes are expected
        // because nothing in the request varies.
        const Bytes request = ImClient::EncodeRead({concrete(1, 6, 0)}, true, {}, {});
        EXPECT_EQ(to_hex(request), to_hex(from_hex("15 3600 17 240201 240306 240400 18 18 2903 24ff0b 18")));
        // The bytes are sent unchanged under opcode 0x02, so the device parses exactly the
        // encoding that was checked above rather than one the client rebuilds.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.SendRaw(0x02, request); });
        ASSERT_TRUE(r.done);
        // A single message shows the report fitted in one chunk, so the payload compared below is
        // the whole answer.
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].opcode, static_cast<uint8_t>(MsgType::ReportData));
        // AttributeReports: one AttributeReportIB with its AttributeDataIB (version, path,
        // OnOff false); SuppressResponse; the revision.
        EXPECT_EQ(to_hex(r.messages[0].payload),
                  to_hex(from_hex("15 3601 15 3501 260078563412 3701 240201 240306 240400 18 2802 18 18 18 2904 24ff0b 18")));
        // The client's parsed view has to agree with the raw bytes: the version read back is the
        // one stored before the read.
        ASSERT_EQ(r.values.size(), 1u);
        EXPECT_EQ(r.values[0].version, 0x12345678u);
    }));
}

TEST(ImRead, ConcretePathsTheDeviceLacksAreAnsweredWithTheirStatus) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const struct {
            AttributePathIB path;
            IMStatus status;
        } cases[] = {
            {concrete(9, 6, 0), IMStatus::UnsupportedEndpoint},
            {concrete(1, 0x0028, 0), IMStatus::UnsupportedCluster},
            {concrete(0, 0x0031, 0xFFFD), IMStatus::UnsupportedCluster},
            {concrete(1, 6, 0x1234), IMStatus::UnsupportedAttribute},
        };
        std::vector<AttributePathIB> paths;
        for (const auto& c : cases) paths.push_back(c.path);
        // A readable path goes last, to show that valid paths are still answered alongside the
        // failures and are not counted among the statuses.
        paths.push_back(concrete(1, 6, 0));
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Read(paths); });
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.error, CHIP_NO_ERROR);
        ASSERT_EQ(r.attribute_statuses.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            // Statuses are compared by index, so they must come back in the order the paths were
            // requested.
            EXPECT_EQ(r.attribute_statuses[i].path, cases[i].path.ToConcrete());
            EXPECT_EQ(r.attribute_statuses[i].status.status, cases[i].status);
        }
        ASSERT_EQ(r.values.size(), 1u);
    }));
}

TEST(ImRead, WildcardsOverWhatTheDeviceLacksGiveNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const AttributePathIB paths[] = {
            path(Optional<EndpointId>(), ClusterId{0x0031}, Optional<AttributeId>()),  // Network Commissioning
            path(Optional<EndpointId>(), ClusterId{0x002A}, AttributeId{0}),           // OTA requestor
            path(EndpointId{7}, Optional<ClusterId>(), Optional<AttributeId>()),
            path(EndpointId{1}, Optional<ClusterId>(), AttributeId{0xFFF0}),
        };
        for (const AttributePathIB& p : paths) {
            const ImClient::Result r = world.Run([&](ImClient& c) { return c.Read({p}); });
            ASSERT_TRUE(r.done);
            EXPECT_EQ(r.error, CHIP_NO_ERROR);
            // There is no StatusResponse: the read is not refused but answered by a report that
            // happens to be empty.
            EXPECT_FALSE(r.has_status_response);
            // An empty result still arrives as exactly one report chunk.
            EXPECT_EQ(r.report_chunks, 1u);
            EXPECT_TRUE(r.values.empty());
            EXPECT_TRUE(r.attribute_statuses.empty());
        }
    }));
}

TEST(ImRead, AClusterWildcardGivesEveryAttributeAndTheGlobalLists) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const ImClient::Result r =
            world.Run([&](ImClient& c) { return c.Read({path(EndpointId{1}, ClusterId{6}, Optional<AttributeId>())}); });
        std::vector<AttributeId> ids;
        for (const auto& v : r.values) ids.push_back(v.path.mAttributeId);
        // The exact order is asserted: the cluster's own attributes in id order first, then the
        // global attributes in this fixed order.
        EXPECT_EQ(ids, (std::vector<AttributeId>{0x0000, 0x4000, 0x4001, 0x4002, 0x4003, 0xFFFC, 0xFFFD, 0xFFF8, 0xFFF9, 0xFFFB}));
        // The global attribute on every cluster of every endpoint.
        const ImClient::Result revisions = world.Run(
            [&](ImClient& c) { return c.Read({path(Optional<EndpointId>(), Optional<ClusterId>(), AttributeId{0xFFFD})}); });
        // One value comes back per cluster present, summed over all endpoints.
        EXPECT_EQ(revisions.values.size(), 8u + 4u);
    }));
}

TEST(ImRead, AWholeDeviceReadComesInChunksThatReassembleToTheValuesReadOneByOne) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const ImClient::Result all = world.Run([&](ImClient& c) {
            return c.Read({path(Optional<EndpointId>(), Optional<ClusterId>(), Optional<AttributeId>())});
        });
        ASSERT_TRUE(all.done);
        EXPECT_EQ(all.error, CHIP_NO_ERROR);
        // More than one chunk proves the whole-device read actually had to be split.
        EXPECT_GT(all.report_chunks, 1u);
        for (size_t i = 0; i < all.messages.size(); ++i) {
            EXPECT_LE(all.messages[i].payload.size(), Protocols::InteractionModel::kMaxPayloadLength);
        }
        // DeviceSent holds what the device put on the wire including transport overhead, which
        // must still fit within the transport's message limit.
        world.OnStack([&] {
            for (const auto& d : world.pair->DeviceSent()) EXPECT_LE(d.size(), Transport::kMaxMessageLength);
        });
        // More than 60 values shows the wildcard covered a large part of the device, not just one
        // cluster.
        ASSERT_GT(all.values.size(), 60u);
        for (const auto& v : all.values) {
            SCOPED_TRACE(testing::Message() << v.path.mEndpointId << "/" << v.path.mClusterId << "/" << v.path.mAttributeId);
            // Each value is read again on its own; identical bytes and version show that chunk
            // boundaries change nothing in how a value is encoded.
            const ImClient::Result one = world.Run([&](ImClient& c) {
                return c.Read({concrete(v.path.mEndpointId, v.path.mClusterId, v.path.mAttributeId)});
            });
            ASSERT_EQ(one.values.size(), 1u);
            EXPECT_EQ(to_hex(one.values[0].tlv), to_hex(v.tlv));
            EXPECT_EQ(one.values[0].version, v.version);
        }
    }));
}

TEST(ImRead, AListTooLongForTheChunkIsSplitIntoAppends) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        BigValue big;
        big.items = 600;  // 1800 bytes: two chunks at least
        world.OnStack([&] { registerAttributeAccessOverride(&big); });
        const ImClient::Result r = world.Run([&](ImClient& c) {
            // The large list sits between two small values so the test sees that chunking keeps
            // the request order and that the value after the list still arrives; values[1] is the
            // list.
            return c.Read({concrete(1, 6, 0), concrete(1, 4, 0), concrete(1, 6, 0x4001)});
        });
        // The override is removed before any ASSERT can return from the lambda, so `big`, a local,
        // is never left registered after it goes out of scope.
        world.OnStack([&] { unregisterAttributeAccessOverride(&big); });
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.error, CHIP_NO_ERROR);
        EXPECT_GE(r.report_chunks, 2u);
        ASSERT_EQ(r.values.size(), 3u);
        // Reassembled: every item in order.
        TLV::TLVReader reader;
        reader.Init(r.values[1].tlv.data(), r.values[1].tlv.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.GetType(), TLV::kTLVType_Array);
        TLV::TLVType outer;
        ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
        // expected counts up once per item, so ending at 0x1000 + 600 holds only if every item
        // arrived exactly once and in order.
        uint16_t expected = 0x1000;
        while (reader.Next() == CHIP_NO_ERROR) {
            uint16_t item = 0;
            ASSERT_EQ(reader.Get(item), CHIP_NO_ERROR);
            EXPECT_EQ(item, expected++);
        }
        EXPECT_EQ(expected, 0x1000 + 600);
        // On the wire: the first chunk's list, then appends (a null ListIndex: 34 05).
        const Bytes append_path = from_hex("3701 240201 240304 240400 3405 18");
        const Bytes& second = r.messages[1].payload;
        // The append path may appear anywhere in the second chunk, so it is searched for rather
        // than compared at a fixed offset.
        EXPECT_NE(std::search(second.begin(), second.end(), append_path.begin(), append_path.end()), second.end());
        // The first chunk is filled: the list's first items are in it.
        EXPECT_GT(r.messages[0].payload.size(), 1100u);
        // This is the path of the whole list, without the append form, followed by the start of
        // its array; finding it in the first chunk shows the list began there.
        const Bytes list_start = from_hex("3701 240201 240304 240400 18 3602");
        const Bytes& first = r.messages[0].payload;
        EXPECT_NE(std::search(first.begin(), first.end(), list_start.begin(), list_start.end()), first.end());
    }));
}

TEST(ImRead, AChunkedReportEndsWhenThePeerFailsItOrDoesNotAnswer) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const AttributePathIB everything = path(Optional<EndpointId>(), Optional<ClusterId>(), Optional<AttributeId>());
        // The client neither answers chunks nor closes the exchange, so after its first chunk the
        // device's handler is left waiting for an answer.
        world.client->answer_chunks = false;
        world.client->keep_exchange = true;
        const ImClient::Result first = world.Run([&](ImClient& c) { return c.Read({everything}); });
        ASSERT_EQ(first.report_chunks, 1u);
        // The waiting report keeps exactly one handler active.
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 1u); });
        // The peer says no: the report ends, nothing more comes.
        world.OnStack([&] {
            uint8_t buffer[16];
            MutableByteSpan out(buffer, sizeof buffer);
            ASSERT_EQ(EncodeStatusResponse(IMStatus::Failure, out), CHIP_NO_ERROR);
            // The Failure StatusResponse goes out on the same exchange, as the answer to the chunk
            // that is waiting.
            EXPECT_EQ(world.client->Continue(0x01, Bytes(out.begin(), out.end())), CHIP_NO_ERROR);
            world.pair->Pump();
            // After the exchange has been pumped, the handler is released at once on the failure.
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
            EXPECT_TRUE(world.client->GetResult().messages.empty());
        });
        // The peer stays silent: the engine gives up after its chunk timeout.
        world.OnStack([&] { world.client->Abort(); });
        const ImClient::Result again = world.Run([&](ImClient& c) { return c.Read({everything}); });
        ASSERT_EQ(again.report_chunks, 1u);
        // Still active after 9 s and gone by 11 s places the engine's chunk timeout between those
        // two waits.
        world.Wait(9000);
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 1u); });
        world.Wait(2000);
        world.OnStack([&] { EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u); });
    }));
}

TEST(ImRead, AValueThatFitsNoChunkOrNoValueBufferIsAnsweredResourceExhausted) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        BigValue big;
        world.OnStack([&] { registerAttributeAccessOverride(&big); });
        const struct {
            const char* name;
            size_t octets;
            uint16_t items;
        } cases[] = {
            {"an octet string longer than a chunk", 1500, 0},
            {"a list longer than the value buffer", 0, 1500},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Both fields are set in each case so the previous case cannot leak into the next; a
            // leftover octets value would hide the items.
            big.octets = c.octets;
            big.items = c.items;
            const ImClient::Result r = world.Run([&](ImClient& client) { return client.Read({concrete(1, 6, 0), concrete(1, 4, 0)}); });
            ASSERT_TRUE(r.done);
            // Only the oversized path gets a status; the path before it still delivers its value,
            // as the check on values shows.
            ASSERT_EQ(r.attribute_statuses.size(), 1u);
            EXPECT_EQ(r.attribute_statuses[0].path, ConcreteAttributePath(1, 4, 0));
            EXPECT_EQ(r.attribute_statuses[0].status.status, IMStatus::ResourceExhausted);
            EXPECT_EQ(r.values.size(), 1u);
        }
        world.OnStack([&] { unregisterAttributeAccessOverride(&big); });
    }));
}

TEST(ImRead, AccessDeniedIsUnsupportedAccessOnAConcretePathAndSkippedInAWildcard) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The checker refuses attribute reads of cluster 0x0006, so the same denial can be seen on
        // a concrete path and on a wildcard.
        world.checker.deny.push_back({0x0006, Access::RequestType::kAttributeReadRequest});
        const ImClient::Result concrete_read = world.Run([&](ImClient& c) { return c.Read({concrete(1, 6, 0)}); });
        ASSERT_EQ(concrete_read.attribute_statuses.size(), 1u);
        EXPECT_EQ(concrete_read.attribute_statuses[0].status.status, IMStatus::UnsupportedAccess);
        EXPECT_TRUE(concrete_read.values.empty());
        const ImClient::Result wildcard =
            world.Run([&](ImClient& c) { return c.Read({path(EndpointId{1}, Optional<ClusterId>(), Optional<AttributeId>())}); });
        // In the wildcard the denied cluster is skipped silently, with no status, while other
        // clusters such as 0x0003 still come back.
        EXPECT_TRUE(wildcard.attribute_statuses.empty());
        EXPECT_FALSE(any_value(wildcard, 0x0006));
        EXPECT_TRUE(any_value(wildcard, 0x0003));
        // The question asked: the session's subject, the path, View.
        ASSERT_FALSE(world.checker.calls.empty());
        // The concrete read ran first, so the first recorded check is the one for endpoint 1,
        // cluster 6, attribute 0.
        const auto& call = world.checker.calls.front();
        EXPECT_EQ(call.subject.authMode, Access::AuthMode::kPase);
        EXPECT_EQ(call.path.endpoint, 1u);
        EXPECT_EQ(call.path.cluster, 6u);
        EXPECT_EQ(call.path.entityId, 0u);
        EXPECT_EQ(call.privilege, Access::Privilege::kView);
    }));
}

TEST(ImRead, AMatchingDataVersionFilterLeavesItsClusterOut) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        DataVersion version = 0;
        // The current version is read from the device so that the filter can be made to match it
        // exactly.
        world.OnStack([&] { version = *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)); });
        DataVersionFilterIB filter;
        filter.path.endpoint.SetValue(1);
        filter.path.cluster.SetValue(6);
        const AttributePathIB everything = path(EndpointId{1}, Optional<ClusterId>(), Optional<AttributeId>());
        // A filter whose version equals the cluster's leaves that cluster out entirely, while the
        // other clusters of the endpoint are still reported.
        filter.data_version = version;
        const ImClient::Result same = world.Run([&](ImClient& c) { return c.Read({everything}, true, {filter}); });
        EXPECT_FALSE(any_value(same, 0x0006));
        EXPECT_TRUE(any_value(same, 0x0004));
        // Any other version, including one wrapped to 0 by the addition, no longer matches, so the
        // cluster is reported again.
        filter.data_version = version + 1;
        const ImClient::Result other = world.Run([&](ImClient& c) { return c.Read({everything}, true, {filter}); });
        EXPECT_TRUE(any_value(other, 0x0006));
    }));
}

TEST(ImRead, TheAttributeServersSeeTheFabricFilterAndTheSubject) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::SecurePair::Options options;
        options.type = Transport::SecureSessionType::kCASE;
        options.fabric = 2;
        options.controller_node = 0x0000000011112222ull;
        options.device_node = 0x0000000033334444ull;
        ImWorld world(options);
        BigValue big;
        // A single item keeps the value small; only the context recorded by the read is of
        // interest here.
        big.items = 1;
        world.OnStack([&] { registerAttributeAccessOverride(&big); });
        for (bool filtered : {true, false}) {
            SCOPED_TRACE(filtered);
            // The second argument of Read is the fabric-filtered flag, and the accessor must see
            // it unchanged, both true and false.
            const ImClient::Result r = world.Run([&](ImClient& c) { return c.Read({concrete(1, 4, 0)}, filtered); });
            EXPECT_EQ(r.values.size(), 1u);
            EXPECT_EQ(big.seen.fabric_filtered, filtered);
            EXPECT_EQ(big.seen.subject.fabricIndex, 2u);
            EXPECT_EQ(big.seen.subject.authMode, Access::AuthMode::kCase);
            // The subject is the controller's node id taken from the CASE session, not the
            // device's own node id.
            EXPECT_EQ(big.seen.subject.subject, 0x0000000011112222ull);
        }
        world.OnStack([&] { unregisterAttributeAccessOverride(&big); });
    }));
}

TEST(ImRead, EventPathsAreAnsweredWithTheLoggedEventsInTheStandardsLayout) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        EventPathIB event;
        // No event id is set, so the path names every event of that cluster on endpoint 0.
        event.endpoint.SetValue(0);
        event.cluster.SetValue(0x0028);
        // The attribute path list is empty, so the report holds events only.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Read({}, true, {}, {event}); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.messages.size(), 1u);
        std::vector<ImClient::Event> events;
        ASSERT_EQ(ImClient::ParseEvents(ByteSpan(r.messages[0].payload.data(), r.messages[0].payload.size()), events),
                  CHIP_NO_ERROR);
        ASSERT_EQ(events.size(), 1u);  // StartUp of the start
        // The time stamp and the software version in their shortest forms.
        uint8_t buffer[32];
        TLV::TLVWriter writer;
        writer.Init(buffer, sizeof buffer);
        // The timestamp is encoded the way the device encodes it, so the expected bytes follow
        // whatever value was actually logged.
        ASSERT_EQ(writer.Put(TLV::ContextTag(4), events[0].system_time_ms), CHIP_NO_ERROR);
        const std::string time = to_hex(Bytes(buffer, buffer + writer.GetLengthWritten()));
        // EventReports [{EventData {Path [Endpoint 0, Cluster 0x28, Event 0], EventNumber 0,
        // Priority 2 (critical), SystemTimestamp, Data {0 SoftwareVersion}}}],
        // SuppressResponse, the revision.
        EXPECT_EQ(to_hex(r.messages[0].payload),
                  to_hex(from_hex("15 3602 15 3501 3700 240100 240228 240300 18 240100 240202")) + time +
                      to_hex(from_hex("3507")) + to_hex(events[0].data).substr(2, to_hex(events[0].data).size() - 4) +
                      to_hex(from_hex("18 18 18 18 2904 24ff0b 18")));
    }));
}

}  // namespace
