// Subscriptions on the wire: one SubscribeRequest, its priming report and its
// SubscribeResponse against their exact bytes; a change reported no sooner than the
// floor; the keep-alive at MaxInterval; the MaxInterval the device picks; the end of a
// subscription on a failure status, on silence, on an undelivered report and on its
// session's end; KeepSubscriptions; the limits; bad requests; the access check of every
// report; the On/Off change made as the main processor's side makes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "im_subscribe_i.h"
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

// The cluster id of On/Off, also written as the literal 6 in the ConcreteClusterPath(1, 6) version
// lookups below, so the two must stay equal for those tests to read and set the version of the
// cluster they subscribe to.
constexpr ClusterId kOnOff = 0x0006;

// Every field set, so the path names one attribute; on_off, endpoint 1 attribute 0 of On/Off, is
// the path most tests subscribe to and the one set_on_off writes.
AttributePathIB concrete(EndpointId e, ClusterId c, AttributeId a) { return AttributePathIB::Concrete(ConcreteAttributePath(e, c, a)); }
AttributePathIB on_off() { return concrete(1, kOnOff, 0x0000); }
// Only endpoint and cluster are set and the attribute stays empty, so the path names every
// attribute of that cluster on that endpoint; an AttributePathIB with nothing set, as the
// whole-device tests use, names every attribute of the device.
AttributePathIB cluster_wildcard(EndpointId e, ClusterId c) {
    AttributePathIB ib;
    ib.endpoint.SetValue(e);
    ib.cluster.SetValue(c);
    return ib;
}

// Writes OnOff on endpoint 1 through the data model and asserts Success; an ASSERT inside the
// lambda returns only from the lambda, so a failed write is recorded but the caller goes on and
// then fails on the missing report.
void set_on_off(ImWorld& world, bool value) {
    world.OnStack([&] { ASSERT_EQ(SetAttributeBool(1, kOnOff, 0x0000, value), Protocols::InteractionModel::Status::Success); });
}

// Counts every report the client has gathered since its last ClearReports, so tests clear before
// each step they count.
size_t reports(ImWorld& world) {
    size_t count = 0;
    world.OnStack([&] { count = world.client->GetReports().size(); });
    return count;
}

// A copy taken inside OnStack, so the caller can inspect the reports while the world keeps
// running.
std::vector<ImClient::Report> all_reports(ImWorld& world) {
    std::vector<ImClient::Report> out;
    world.OnStack([&] { out = world.client->GetReports(); });
    return out;
}

// The engine's count with no fabric given, which takes in the subscriptions of every fabric;
// SubscriptionCount(fabric) below counts a single one.
size_t subscriptions(ImWorld& world) {
    size_t count = 0;
    world.OnStack([&] { count = world.engine->SubscriptionCount(); });
    return count;
}

// The SubscriptionId field (context tag 0) as the device writes it.
std::string id_field(uint32_t id) {
    // Eight bytes hold the control byte, the tag and a 32-bit value; only the bytes written are
    // returned, so the expected payloads splice in the id the device picked at whatever width it
    // was written.
    uint8_t buffer[8];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof buffer);
    EXPECT_EQ(writer.Put(TLV::ContextTag(0), id), CHIP_NO_ERROR);
    return to_hex(Bytes(buffer, buffer + writer.GetLengthWritten()));
}

// floor and ceiling are MinIntervalFloor and MaxIntervalCeiling in seconds; keep is
// KeepSubscriptions, and its default of false ends the subscriber's earlier subscriptions, so
// tests that need several at once pass true.
ImClient::Result subscribe(ImWorld& world, const std::vector<AttributePathIB>& paths, uint16_t floor, uint16_t ceiling,
                           bool keep = false) {
    return world.Run([&](ImClient& c) { return c.Subscribe(paths, floor, ceiling, keep); });
}

// ---- The messages.

TEST(ImSubscribe, ASubscriptionHasTheStandardsBytesBothWays) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // A fixed data version, so the version inside the expected priming bytes does not depend
        // on what the cluster held before.
        world.OnStack([] { *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)) = 0x12345678; });
        // Arguments in order: the paths, floor 0, ceiling 10, KeepSubscriptions false,
        // FabricFiltered true, no data version filters, no event paths.
        const Bytes request = ImClient::EncodeSubscribe({on_off()}, 0, 10, false, true, {}, {});
        // KeepSubscriptions false, MinIntervalFloor 0, MaxIntervalCeiling 10, the path,
        // FabricFiltered true, the revision.
        EXPECT_EQ(to_hex(request), to_hex(from_hex("15 2800 240100 24020a 3603 17 240201 240306 240400 18 18 2907 24ff0b 18")));
        const ImClient::Result r = subscribe(world, {on_off()}, 0, 10);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.error, CHIP_NO_ERROR);
        // Exactly two: the priming of a single attribute fits one ReportData, then the
        // SubscribeResponse.
        ASSERT_EQ(r.messages.size(), 2u);
        // The priming: the SubscriptionId first, the report as a read's, no
        // SuppressResponse (the peer answers it).
        EXPECT_EQ(r.messages[0].opcode, static_cast<uint8_t>(MsgType::ReportData));
        // The id is taken from the response rather than written out, so the expected bytes hold
        // whatever id the engine chose.
        const std::string id = id_field(r.subscription_id);
        EXPECT_EQ(to_hex(r.messages[0].payload),
                  "15" + id +
                      to_hex(from_hex("3601 15 3501 260078563412 3701 240201 240306 240400 18 2802 18 18 18 24ff0b 18")));
        // SubscribeResponse: SubscriptionId, MaxInterval.
        EXPECT_EQ(r.messages[1].opcode, static_cast<uint8_t>(MsgType::SubscribeResponse));
        // With floor 0 and ceiling 10 the device keeps the ceiling, so the MaxInterval it returns
        // is 10.
        EXPECT_EQ(to_hex(r.messages[1].payload), "15" + id + to_hex(from_hex("24020a 24ff0b 18")));
        EXPECT_TRUE(r.has_subscribe_response);
        EXPECT_EQ(r.report_subscription_id, r.subscription_id);
        EXPECT_EQ(r.max_interval, 10u);
        // With the response sent no handler stays open: a handler exists only while a report is
        // under way, so the count of active ones is back to zero.
        world.OnStack([&] {
            EXPECT_EQ(world.engine->SubscriptionCount(), 1u);
            EXPECT_EQ(world.engine->GetCounters().subscribes, 1u);
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
        });
    }));
}

TEST(ImSubscribe, ThePrimingOfAWholeDeviceComesInChunksEachAnsweredBeforeTheResponse) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The whole device is read first to learn how many chunks its values take; the test means
        // something only if that is more than one.
        const ImClient::Result read = world.Run([&](ImClient& c) { return c.Read({AttributePathIB()}); });
        ASSERT_TRUE(read.done);
        ASSERT_GT(read.report_chunks, 1u);
        const ImClient::Result r = subscribe(world, {AttributePathIB()}, 0, 60);
        ASSERT_TRUE(r.done);
        EXPECT_TRUE(r.has_subscribe_response);
        // The priming sends the same chunks and the same values as a read of the same paths.
        EXPECT_EQ(r.report_chunks, read.report_chunks);
        EXPECT_EQ(r.values.size(), read.values.size());
        // The SubscribeResponse comes last, after every chunk of the priming was answered.
        EXPECT_EQ(r.messages.back().opcode, static_cast<uint8_t>(MsgType::SubscribeResponse));
    }));
}

// ---- Intervals.

TEST(ImSubscribe, TheDevicePicksTheCeilingHeldToTheFloorASecondAndAnHour) {
    EXPECT_SIM_OK(simtest::run([] {
        const struct {
            uint16_t floor, ceiling, expected;
        } cases[] = {{0, 10, 10}, {5, 5, 5}, {0, 0, 1}, {2, 7200, 3600}, {3600, 65535, 3600}, {4000, 5000, 4000}};
        // One world for every row: each subscribe keeps no earlier subscription, so only the last
        // one made stays.
        ImWorld world;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.floor << " to " << c.ceiling);
            const ImClient::Result r = subscribe(world, {on_off()}, c.floor, c.ceiling);
            ASSERT_TRUE(r.has_subscribe_response);
            EXPECT_EQ(r.max_interval, c.expected);
        }
    }));
}

TEST(ImSubscribe, AChangeIsReportedNoSoonerThanTheFloorAfterTheLastReport) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // A floor of 2 s: the priming counts as the last report, so a change right after it must
        // wait until two seconds have passed.
        const ImClient::Result r = subscribe(world, {on_off()}, 2, 60);
        ASSERT_TRUE(r.has_subscribe_response);
        DataVersion before = 0;
        world.OnStack([&] { before = *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)); });
        set_on_off(world, true);
        // At 1.8 s the floor has not passed; at 2.2 s (after the next wait) it has, and the report
        // goes.
        world.Wait(1800);
        EXPECT_EQ(reports(world), 0u) << "reported before the floor";
        world.Wait(400);
        std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].subscription_id, r.subscription_id);
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_EQ(got[0].values[0].path, ConcreteAttributePath(1, kOnOff, 0x0000));
        // One write raises the cluster's data version by one.
        EXPECT_EQ(got[0].values[0].version, before + 1);
        EXPECT_EQ(to_hex(got[0].values[0].tlv), "09");  // true

        // Two changes within the floor: one report of the last value, two seconds after
        // the one before.
        world.OnStack([&] { world.client->ClearReports(); });
        set_on_off(world, false);
        set_on_off(world, true);
        // The previous report went at about 2 s, so the next may go no sooner than about 4 s:
        // nothing by 3.5 s, one report by 4.2 s, carrying only the last value written.
        world.Wait(1500);
        EXPECT_EQ(reports(world), 0u);
        world.Wait(700);
        got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_EQ(to_hex(got[0].values[0].tlv), "09");
        // Two change reports counted; the priming is not among subscription_reports.
        world.OnStack([&] { EXPECT_EQ(world.engine->GetCounters().subscription_reports, 2u); });
    }));
}

TEST(ImSubscribe, OnlyTheChangedAttributesOfItsPathsAreReported) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The whole On/Off cluster: a change of OnOff gives OnOff alone.
        ASSERT_TRUE(subscribe(world, {cluster_wildcard(1, kOnOff)}, 0, 60).has_subscribe_response);
        set_on_off(world, true);
        world.Wait(300);
        std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_EQ(got[0].values[0].path, ConcreteAttributePath(1, kOnOff, 0x0000));
        // A change of an attribute no path names gives nothing.
        world.OnStack([&] {
            world.client->ClearReports();
            // Attribute 0 of cluster 0x0003 on endpoint 1 is outside the On/Off wildcard, so the
            // write marks nothing.
            EXPECT_EQ(SetAttributeUnsigned(1, 0x0003, 0x0000, 5), Protocols::InteractionModel::Status::Success);
        });
        world.Wait(500);
        EXPECT_EQ(reports(world), 0u);
    }));
}

TEST(ImSubscribe, ChangesBeyondWhatIsKeptOneByOneReportEveryPathAgainInChunks) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const ImClient::Result whole = world.Run([&](ImClient& c) { return c.Read({AttributePathIB()}); });
        ASSERT_TRUE(whole.done);
        ASSERT_GT(whole.report_chunks, 1u);
        // The whole device subscribed, so every attribute changed below is one it names.
        ASSERT_TRUE(subscribe(world, {AttributePathIB()}, 0, 60).has_subscribe_response);
        // Nine stored attributes, each set to a value it does not have yet.
        const auto change = [&](size_t count, uint64_t round) {
            world.OnStack([&] {
                const ConcreteAttributePath numbers[] = {{1, 6, 0x4001}, {1, 6, 0x4002}, {1, 3, 0x0000},
                                                         {0, 0x30, 0x0000}, {1, 3, 0x0001}, {1, 4, 0x0000}};
                const ConcreteAttributePath flags[] = {{1, 6, 0x0000}, {1, 6, 0x4000}, {0, 0x28, 0x0010}};
                size_t done = 0;
                for (const ConcreteAttributePath& p : flags) {
                    // When done reaches count the lambda returns, so count 8 writes the three
                    // flags and the first five numbers.
                    if (done++ == count) return;
                    bool value = false;
                    ASSERT_EQ(GetAttributeBool(p.mEndpointId, p.mClusterId, p.mAttributeId, value), IMStatus::Success);
                    ASSERT_EQ(SetAttributeBool(p.mEndpointId, p.mClusterId, p.mAttributeId, !value), IMStatus::Success);
                }
                for (const ConcreteAttributePath& p : numbers) {
                    if (done++ == count) return;
                    ASSERT_EQ(SetAttributeUnsigned(p.mEndpointId, p.mClusterId, p.mAttributeId, 0x60 + round), IMStatus::Success);
                }
            });
        };
        const struct {
            size_t changed;
            size_t reported;  // 0: every value of the device
        } cases[] = {{Subscription::kMaxChanges, Subscription::kMaxChanges}, {Subscription::kMaxChanges + 1, 0}};
        uint64_t round = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.changed);
            world.OnStack([&] { world.client->ClearReports(); });
            change(c.changed, round++);
            // A floor of 0, so 500 ms is room for the report and all its chunks.
            world.Wait(500);
            const std::vector<ImClient::Report> got = all_reports(world);
            ASSERT_EQ(got.size(), 1u);
            if (c.reported > 0) {
                EXPECT_EQ(got[0].values.size(), c.reported);
            } else {
                EXPECT_EQ(got[0].chunks, whole.report_chunks);
                EXPECT_EQ(got[0].values.size(), whole.values.size());
            }
        }
        // The overflow report is still a report of the same subscription; it does not end it.
        EXPECT_EQ(subscriptions(world), 1u);
    }));
}

TEST(ImSubscribe, WithNothingChangedAnEmptyReportGoesAtMaxInterval) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Floor 0 and ceiling 2 give a MaxInterval of 2 s; with nothing changed the only report
        // due is the one at MaxInterval.
        const ImClient::Result r = subscribe(world, {on_off()}, 0, 2);
        ASSERT_TRUE(r.has_subscribe_response);
        // 1.85 s is short of MaxInterval and 2.15 s is past it.
        world.Wait(1850);
        EXPECT_EQ(reports(world), 0u);
        world.Wait(300);
        std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].subscription_id, r.subscription_id);
        // The keep-alive has no AttributeReports at all, not an empty list of them.
        EXPECT_FALSE(got[0].has_attribute_reports);
        EXPECT_TRUE(got[0].values.empty());
        // And again two seconds after that one.
        world.Wait(2000);
        EXPECT_EQ(reports(world), 2u);
        EXPECT_EQ(subscriptions(world), 1u);
    }));
}

TEST(ImSubscribe, AKeepAliveAndAChangeReportHaveTheStandardsBytes) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        world.OnStack([] { *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)) = 0x12345678; });
        // A ceiling of 1 s, so a keep-alive is due after one second.
        const ImClient::Result r = subscribe(world, {on_off()}, 0, 1);
        ASSERT_TRUE(r.has_subscribe_response);
        const std::string id = id_field(r.subscription_id);
        world.Wait(1100);
        std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].payloads.size(), 1u);
        // The SubscriptionId alone (and the revision).
        EXPECT_EQ(to_hex(got[0].payloads[0]), "15" + id + to_hex(from_hex("24ff0b 18")));
        world.OnStack([&] { world.client->ClearReports(); });
        set_on_off(world, true);
        // Floor 0, so the change goes at once; 300 ms is room for it.
        world.Wait(300);
        got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].payloads.size(), 1u);
        EXPECT_EQ(to_hex(got[0].payloads[0]),
                  "15" + id +
                      to_hex(from_hex("3601 15 3501 260079563412 3701 240201 240306 240400 18 2902 18 18 18 24ff0b 18")));
    }));
}

// ---- The end of a subscription.

TEST(ImSubscribe, ASubscriptionEndsOnAFailureStatusOnSilenceAndOnAnUndeliveredReport) {
    EXPECT_SIM_OK(simtest::run([] {
        // Four ways for the peer to fail a report: answering InvalidSubscription, answering
        // Failure, never answering, and never acknowledging the message at all.
        enum class Peer { kInvalidSubscription, kFailure, kSilent, kUnreachable };
        const struct {
            const char* name;
            Peer peer;
            // How long to wait after the failure is set: the keep-alive is due after 1 s, and the
            // silent and unreachable cases need longer to be noticed, so their waits are longer.
            uint32_t wait_ms;
        } cases[] = {
            {"InvalidSubscription", Peer::kInvalidSubscription, 1500},
            {"Failure", Peer::kFailure, 1500},
            {"no StatusResponse", Peer::kSilent, 13000},
            {"never acknowledged", Peer::kUnreachable, 60000},
        };
        bool first = true;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh world per case, so the counters start at zero and subscriptions_ended of 1
            // counts this case's end alone.
            ImWorld world(matter_testing::SecurePair::Options(), first);
            first = false;
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 1).has_subscribe_response);
            world.OnStack([&] {
                switch (c.peer) {
                case Peer::kInvalidSubscription:
                    world.client->report_answer = IMStatus::InvalidSubscription;
                    break;
                case Peer::kFailure:
                    world.client->report_answer = IMStatus::Failure;
                    break;
                case Peer::kSilent:
                    world.client->answer_reports = false;
                    break;
                case Peer::kUnreachable:
                    // Messages from the device are dropped, so the keep-alive is never
                    // acknowledged.
                    world.pair->DropFromDevice(true);
                    break;
                }
            });
            world.Wait(c.wait_ms);
            world.OnStack([&] {
                EXPECT_EQ(world.engine->SubscriptionCount(), 0u);
                // The failure ended the subscription and closed its handler.
                EXPECT_EQ(world.engine->GetCounters().subscriptions_ended, 1u);
                EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
                // Delivery restored and reports cleared, so the silence checked next shows the
                // device sends nothing more, not that messages are lost.
                world.pair->DropFromDevice(false);
                world.client->ClearReports();
            });
            // Nothing more comes.
            world.Wait(2500);
            EXPECT_EQ(reports(world), 0u);
        }
    }));
}

TEST(ImSubscribe, ASubscriptionEndsWithItsSessionAndWithTheEngine) {
    EXPECT_SIM_OK(simtest::run([] {
        {
            ImWorld world;
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 1).has_subscribe_response);
            // The subscription goes when its session expires, with no wait.
            world.OnStack([&] { world.pair->Device().ExpireSession(world.pair->DeviceSession()); });
            EXPECT_EQ(subscriptions(world), 0u);
            world.Wait(2500);
            // No keep-alive was ever sent for the ended subscription.
            world.OnStack([&] { EXPECT_EQ(world.engine->GetCounters().subscription_reports, 0u); });
        }
        {
            // Expired while its report waits for the answer.
            ImWorld world(matter_testing::SecurePair::Options(), false);
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 1).has_subscribe_response);
            // The client stops answering, so the keep-alive sent at 1 s leaves its handler waiting
            // for the StatusResponse.
            world.OnStack([&] { world.client->answer_reports = false; });
            world.Wait(1200);
            world.OnStack([&] {
                EXPECT_EQ(world.engine->GetCounters().subscription_reports, 1u);
                EXPECT_EQ(world.engine->ActiveHandlerCount(), 1u);
                // Expiring the session while the handler waits removes both the subscription and
                // the handler.
                world.pair->Device().ExpireSession(world.pair->DeviceSession());
                EXPECT_EQ(world.engine->SubscriptionCount(), 0u);
                EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
            });
        }
        {
            ImWorld world(matter_testing::SecurePair::Options(), false);
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 1).has_subscribe_response);
            world.OnStack([&] {
                // These subscriptions are held under kUndefinedFabricIndex, so ending that
                // fabric's ends the one just made.
                world.engine->EndSubscriptionsOnFabric(kUndefinedFabricIndex);
                EXPECT_EQ(world.engine->SubscriptionCount(), 0u);
            });
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 1).has_subscribe_response);
            world.OnStack([&] {
                // Shutdown ends the second subscription; subscriptions_ended of 2 counts the
                // fabric end and this one.
                world.engine->Shutdown();
                EXPECT_EQ(world.engine->SubscriptionCount(), 0u);
                EXPECT_EQ(world.engine->GetCounters().subscriptions_ended, 2u);
            });
            world.Wait(2000);
            EXPECT_EQ(reports(world), 0u);
        }
    }));
}

// ---- Several subscriptions.

TEST(ImSubscribe, KeepSubscriptionsFalseEndsTheSubscribersOthers) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // KeepSubscriptions true on both, so the second leaves the first in place.
        const ImClient::Result first = subscribe(world, {on_off()}, 0, 60, true);
        const ImClient::Result second = subscribe(world, {on_off()}, 0, 60, true);
        ASSERT_TRUE(first.has_subscribe_response && second.has_subscribe_response);
        EXPECT_NE(first.subscription_id, second.subscription_id);
        EXPECT_EQ(subscriptions(world), 2u);
        // KeepSubscriptions false ends both earlier subscriptions of this subscriber before the
        // new one is made, leaving only it.
        const ImClient::Result r = subscribe(world, {on_off()}, 0, 60, false);
        ASSERT_TRUE(r.has_subscribe_response);
        EXPECT_NE(r.subscription_id, first.subscription_id);
        EXPECT_NE(r.subscription_id, second.subscription_id);
        EXPECT_EQ(subscriptions(world), 1u);
        // Only the new one reports.
        set_on_off(world, true);
        world.Wait(300);
        const std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].subscription_id, r.subscription_id);
    }));
}

TEST(ImSubscribe, BeyondItsLimitsASubscriptionIsRefusedResourceExhausted) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Fills one fabric to its limit, keeping each earlier subscription.
        for (size_t i = 0; i < InteractionModelEngine::kMaxSubscriptionsPerFabric; ++i) {
            ASSERT_TRUE(subscribe(world, {on_off()}, 0, 60, true).has_subscribe_response);
        }
        ImClient::Result r = subscribe(world, {on_off()}, 0, 60, true);
        ASSERT_TRUE(r.done);
        EXPECT_FALSE(r.has_subscribe_response);
        ASSERT_TRUE(r.has_status_response);
        // Refused with ResourceExhausted, and the held subscriptions stay as they were.
        EXPECT_EQ(r.status_response, IMStatus::ResourceExhausted);
        EXPECT_EQ(subscriptions(world), InteractionModelEngine::kMaxSubscriptionsPerFabric);

        // Too many paths: refused whatever room there is.
        world.OnStack([&] { world.engine->EndSubscriptionsOnFabric(kUndefinedFabricIndex); });
        const std::vector<AttributePathIB> paths(InteractionModelEngine::kMaxSubscriptionPaths + 1, on_off());
        r = subscribe(world, paths, 0, 60);
        ASSERT_TRUE(r.has_status_response);
        EXPECT_EQ(r.status_response, IMStatus::ResourceExhausted);
        // No priming chunk went before the refusal.
        EXPECT_EQ(r.report_chunks, 0u);
        const std::vector<AttributePathIB> most(InteractionModelEngine::kMaxSubscriptionPaths, on_off());
        // Exactly kMaxSubscriptionPaths paths is still accepted.
        EXPECT_TRUE(subscribe(world, most, 0, 60).has_subscribe_response);
    }));
}

TEST(ImSubscribe, TheDeviceHoldsThreeSubscriptionsOnEachOfFiveFabrics) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The session moved from fabric to fabric: its subscriptions are of the fabric it
        // was on when each was made.
        const auto on_fabric = [&](FabricIndex fabric) { world.OnStack([&] { world.pair->DeviceSession()->SetFabricIndex(fabric); }); };
        for (FabricIndex fabric = 1; fabric <= 5; ++fabric) {
            on_fabric(fabric);
            for (size_t i = 0; i < InteractionModelEngine::kMaxSubscriptionsPerFabric; ++i) {
                ASSERT_TRUE(subscribe(world, {on_off()}, 0, 60, true).has_subscribe_response);
            }
        }
        // Three per fabric on five fabrics fills the device total of 15.
        EXPECT_EQ(subscriptions(world), InteractionModelEngine::kMaxSubscriptions);
        EXPECT_EQ(InteractionModelEngine::kMaxSubscriptions, 15u);
        on_fabric(6);
        // Fabric 6 holds none, yet the device is full, so it is refused ResourceExhausted.
        ImClient::Result r = subscribe(world, {on_off()}, 0, 60, true);
        ASSERT_TRUE(r.has_status_response);
        EXPECT_EQ(r.status_response, IMStatus::ResourceExhausted);
        // One fabric's go with it; the others stay and the third fabric finds room.
        world.OnStack([&] {
            // Ends only fabric 1's; fabric 2 keeps all of its.
            world.engine->EndSubscriptionsOnFabric(1);
            EXPECT_EQ(world.engine->SubscriptionCount(1), 0u);
            EXPECT_EQ(world.engine->SubscriptionCount(2), InteractionModelEngine::kMaxSubscriptionsPerFabric);
        });
        // With fabric 1's room freed, the session still on fabric 6 can subscribe.
        EXPECT_TRUE(subscribe(world, {on_off()}, 0, 60, true).has_subscribe_response);
        world.OnStack([&] { EXPECT_EQ(world.engine->SubscriptionCount(6), 1u); });
    }));
}

TEST(ImSubscribe, BadRequestsAreAnsweredInvalidActionAndMakeNoSubscription) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const struct {
            const char* name;
            const char* payload;
        } cases[] = {
            {"floor above the ceiling", "15 2800 24010b 24020a 3603 17 240201 240306 240400 18 18 2907 24ff0b 18"},
            {"no MaxIntervalCeiling", "15 2800 240100 3603 17 240201 240306 240400 18 18 2907 24ff0b 18"},
            {"no MinIntervalFloor", "15 2800 24020a 3603 17 240201 240306 240400 18 18 2907 24ff0b 18"},
            {"no KeepSubscriptions", "15 240100 24020a 3603 17 240201 240306 240400 18 18 2907 24ff0b 18"},
            {"no paths", "15 2800 240100 24020a 2907 24ff0b 18"},
            {"empty paths", "15 2800 240100 24020a 3603 18 2907 24ff0b 18"},
            {"a floor of the wrong type", "15 2800 2c0100 24020a 3603 17 240201 240306 240400 18 18 2907 24ff0b 18"},
            {"a path with a list index", "15 2800 240100 24020a 3603 17 240201 240306 240400 240500 18 18 2907 24ff0b 18"},
            {"a malformed path", "15 2800 240100 24020a 3603 15 240201 18 18 2907 24ff0b 18"},
            {"the floor twice", "15 2800 240100 240100 24020a 3603 17 240201 240306 240400 18 18 24ff0b 18"},
            {"truncated", "15 2800 240100 24020a 3603 17 2402"},
            {"not a structure", "24 0001"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Sent as raw bytes so the malformed payloads reach the device unchanged.
            const ImClient::Result r = world.Run([&](ImClient& cl) { return cl.SendRaw(0x03, from_hex(c.payload)); });
            ASSERT_TRUE(r.done);
            ASSERT_TRUE(r.has_status_response);
            EXPECT_EQ(r.status_response, IMStatus::InvalidAction);
            // Refused before any priming: no report chunk came.
            EXPECT_EQ(r.report_chunks, 0u);
        }
        world.OnStack([&] {
            EXPECT_EQ(world.engine->SubscriptionCount(), 0u);
            // Each case counted once among subscribes_refused.
            EXPECT_EQ(world.engine->GetCounters().subscribes_refused, std::size(cases));
            EXPECT_EQ(world.engine->ActiveHandlerCount(), 0u);
        });
        // The device serves on.
        EXPECT_TRUE(subscribe(world, {on_off()}, 0, 10).has_subscribe_response);
    }));
}

TEST(ImSubscribe, AnEventOnlySubscriptionIsPrimedWithNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        EventPathIB event;
        event.endpoint.SetValue(0);
        // No attribute paths, and one event path naming endpoint 0.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Subscribe({}, 0, 5, false, true, {}, {event}); });
        ASSERT_TRUE(r.has_subscribe_response);
        // With no attribute paths the priming carries no values, and floor 0 with ceiling 5 gives
        // a MaxInterval of 5.
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(r.max_interval, 5u);
    }));
}

// ---- What a report carries.

TEST(ImSubscribe, EveryReportIsAccessCheckedAndWhatCannotBeReadDropsOut) {
    EXPECT_SIM_OK(simtest::run([] {
        // Run once with the concrete path and once with the cluster wildcard, each in a fresh
        // world.
        for (const bool wildcard : {false, true}) {
            SCOPED_TRACE(wildcard ? "wildcard" : "concrete");
            ImWorld world(matter_testing::SecurePair::Options(), !wildcard);
            ASSERT_TRUE(subscribe(world, {wildcard ? cluster_wildcard(1, kOnOff) : on_off()}, 0, 60).has_subscribe_response);
            world.OnStack([&] {
                // Reads of the On/Off cluster are denied after the subscription was made, so the
                // check applies to each report, not only to the priming.
                world.checker.deny.push_back({kOnOff, Access::RequestType::kAttributeReadRequest});
            });
            set_on_off(world, !wildcard);  // a change in either case (the stack's store stays)
            world.Wait(300);
            const std::vector<ImClient::Report> got = all_reports(world);
            ASSERT_EQ(got.size(), 1u);
            // The denied value drops out with no status in its place, for the concrete path as for
            // the wildcard, and the report still goes.
            EXPECT_TRUE(got[0].values.empty());
            EXPECT_TRUE(got[0].attribute_statuses.empty());
            // The denial does not end the subscription.
            EXPECT_EQ(subscriptions(world), 1u);
        }
    }));
}

TEST(ImSubscribe, ADataVersionFilterLeavesOutOnlyThePrimingsCluster) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        DataVersion version = 0;
        world.OnStack([&] { version = *emberAfDataVersionStorage(ConcreteClusterPath(1, 6)); });
        DataVersionFilterIB filter;
        filter.path.endpoint.SetValue(1);
        filter.path.cluster.SetValue(kOnOff);
        // The filter carries the current version, so the priming leaves out the On/Off values.
        filter.data_version = version;
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Subscribe({on_off()}, 0, 60, false, true, {filter}); });
        ASSERT_TRUE(r.has_subscribe_response);
        // The filtered cluster is the only one named, so the priming carries nothing.
        EXPECT_TRUE(r.values.empty());
        set_on_off(world, true);
        world.Wait(300);
        const std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].values.size(), 1u);
        // The change raises the version by one and the report carries it.
        EXPECT_EQ(got[0].values[0].version, version + 1);
    }));
}

TEST(ImSubscribe, TheOnOffTheMainProcessorsSideSetsReachesTheSubscriber) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // A floor of 1 s, so the change goes about one second after the priming; 1.3 s gives it
        // room.
        ASSERT_TRUE(subscribe(world, {on_off()}, 1, 60).has_subscribe_response);
        // As the service does for the main processor's SwitchState: the cluster's own
        // command path.
        world.OnStack([&] {
            (void)Clusters::OnOffServer::Instance().setOnOffValue(1, Clusters::OnOff::Commands::On::Id, false);
        });
        world.Wait(1300);
        const std::vector<ImClient::Report> got = all_reports(world);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_EQ(got[0].values[0].path, ConcreteAttributePath(1, kOnOff, 0x0000));
        // The On command sets OnOff to true.
        EXPECT_EQ(to_hex(got[0].values[0].tlv), "09");
    }));
}

}  // namespace
