// The node's events as a controller meets them: StartUp and BootReason at each start
// with numbers above every number of the start before; the limit kept one epoch ahead;
// the buffers per priority; Leave when a fabric is removed; AccessControlEntryChanged at
// an ACL write, with its fields, read only with Administer and only by its fabric; reads
// with EventMin; a subscription that hears StartUp after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/app/clusters.h"
#include "matter/app/event_log.h"
#include "matter/app/node_events.h"
#include "matter/platform/configuration_manager.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/im_world.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;

constexpr ClusterId kAccessControl = 0x001F;
constexpr ClusterId kBasic = 0x0028;
constexpr ClusterId kDiagnostics = 0x0033;

// The endpoint is always 0; an empty cluster or event leaves that part of the path a wildcard, so
// event_path() asks for every event on the root endpoint.
EventPathIB event_path(Optional<ClusterId> cluster = Optional<ClusterId>(), Optional<EventId> event = Optional<EventId>()) {
    EventPathIB path;
    path.endpoint.SetValue(0);
    path.cluster = cluster;
    path.event = event;
    return path;
}

// Only ReportData messages carry events; status and other replies are skipped. A parse failure
// marks the test failed but keeps whatever events were parsed before it.
std::vector<ImClient::Event> events_of(const ImClient::Result& r) {
    std::vector<ImClient::Event> events;
    for (const ImClient::Received& m : r.messages) {
        if (m.opcode != static_cast<uint8_t>(Protocols::InteractionModel::MsgType::ReportData)) continue;
        EXPECT_EQ(ImClient::ParseEvents(ByteSpan(m.payload.data(), m.payload.size()), events), CHIP_NO_ERROR);
    }
    return events;
}

// event_mins is set on the stack thread before each read, and an empty list clears any EventMin
// left by an earlier call. The result is checked to have completed without error before its events
// are returned.
std::vector<ImClient::Event> read_events(ImWorld& world, const std::vector<EventPathIB>& paths, std::vector<uint64_t> mins = {}) {
    world.OnStack([&] { world.client->event_mins = mins; });
    const ImClient::Result r = world.Run([&](ImClient& c) { return c.Read({}, true, {}, paths); });
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.error, CHIP_NO_ERROR);
    return events_of(r);
}

// Status entries are passed over, and the first matching event wins. The pointer points into
// events, so that vector must outlive it.
const ImClient::Event* find(const std::vector<ImClient::Event>& events, ClusterId cluster, EventId event) {
    for (const ImClient::Event& e : events) {
        if (!e.is_status && e.cluster == cluster && e.event == event) return &e;
    }
    return nullptr;
}

// The fields {0: value} as TLV (an anonymous structure), the value in its shortest form.
std::string field0(uint32_t value) {
    // Sixteen bytes hold the structure with any uint32_t, whichever width the writer picks.
    uint8_t buffer[16];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof buffer);
    TLV::TLVType outer;
    EXPECT_EQ(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(TLV::ContextTag(0), value), CHIP_NO_ERROR);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    return to_hex(Bytes(buffer, buffer + writer.GetLengthWritten()));
}
// Builds the expected bytes directly, with the value always one byte wide, to match write_u8's
// uint8_t, where field0 lets the writer choose the width.
std::string field0_u8(uint8_t value) { return to_hex(Bytes{0x15, 0x24, 0x00, value, 0x18}); }

TEST(NodeEventsStart, EachStartRecordsStartUpAndBootReasonAboveEveryNumberOfTheStartBefore) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        uint32_t version = 0;
        // The version is read once; each restart is expected to record the same one.
        world.OnStack([&] { ASSERT_EQ(DeviceLayer::ConfigurationMgr().GetSoftwareVersion(version), CHIP_NO_ERROR); });
        uint64_t last = 0;
        // Three starts: the first is the world's own, the next two follow restarts.
        for (int boot = 0; boot < 3; ++boot) {
            SCOPED_TRACE(boot);
            if (boot > 0) {
                ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
            }
            const std::vector<ImClient::Event> events = read_events(world, {event_path()});
            const ImClient::Event* start_up = find(events, kBasic, NodeEvents::Ids::kStartUp);
            const ImClient::Event* boot_reason = find(events, kDiagnostics, NodeEvents::Ids::kBootReason);
            ASSERT_NE(start_up, nullptr);
            ASSERT_NE(boot_reason, nullptr);
            // StartUp {0 SoftwareVersion}, critical; BootReason {0 BootReason}, critical.
            EXPECT_EQ(to_hex(start_up->data), field0(version));
            EXPECT_EQ(start_up->priority, static_cast<uint8_t>(PriorityLevel::Critical));
            EXPECT_EQ(to_hex(boot_reason->data), field0_u8(0));
            EXPECT_EQ(boot_reason->priority, static_cast<uint8_t>(PriorityLevel::Critical));
            EXPECT_TRUE(start_up->has_system_time);
            // Consecutive numbers show that nothing was logged between StartUp and BootReason.
            EXPECT_EQ(boot_reason->number, start_up->number + 1);
            // A restart leaves none of the last start's events, and numbers above them all.
            EXPECT_EQ(find(events, kBasic, NodeEvents::Ids::kShutDown), nullptr);
            if (boot > 0) {
                EXPECT_GT(start_up->number, last);
            }
            // last ends as the highest number seen this start, so the next start's StartUp must
            // exceed every one of them, not only the last StartUp.
            for (const ImClient::Event& e : events) last = e.number > last ? e.number : last;
        }
    }));
}

TEST(NodeEventsShutDown, AnOrderlyStopRecordsShutDownBeforeTheNextStartUp) {
    struct Heard : EventObserver {
        std::vector<LoggedEvent> events;
        void OnEventLogged(const LoggedEvent& event) override { events.push_back(event); }
    };
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        Heard heard;
        // The observer is attached on the stack thread before the restart and removed after it, so
        // it hears exactly what the stop and the start log.
        RunOnStackThread([&] { EventLog::Instance().AddObserver(&heard); });
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        RunOnStackThread([&] { EventLog::Instance().RemoveObserver(&heard); });
        ASSERT_GE(heard.events.size(), 2u);
        // The first event heard must be ShutDown and the second StartUp, so nothing is logged
        // between the stop and the next start.
        const LoggedEvent& shut_down = heard.events.front();
        EXPECT_EQ(shut_down.options.cluster, kBasic);
        EXPECT_EQ(shut_down.options.event, NodeEvents::Ids::kShutDown);
        EXPECT_EQ(shut_down.options.priority, PriorityLevel::Critical);
        EXPECT_EQ(heard.events[1].options.event, NodeEvents::Ids::kStartUp);
        EXPECT_GT(heard.events[1].number, shut_down.number);
    }));
}

TEST(NodeEventsNumbers, TheStoredLimitRunsOneEpochAheadAndMovesWhenTheNumbersReachIt) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        auto stored = [&] {
            // Decodes the stored bytes as little-endian: bytes {0x10, 0x02} give 0x10 | 0x02 << 8
            // = 0x0210.
            const std::vector<uint8_t>& bytes = platform.store.values.at(EventLog::kStorageKey);
            uint64_t value = 0;
            for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t{bytes[i]} << (8 * i);
            return value;
        };
        EventNumber next = 0;
        RunOnStackThread([&] { next = EventLog::Instance().NextNumber(); });
        // StartUp and BootReason took 0 and 1 on a new node.
        EXPECT_EQ(next, 2u);
        // With numbers starting at 0, the stored limit is one epoch ahead of them.
        EXPECT_EQ(stored(), EventLog::kEventNumberEpoch);
        RunOnStackThread([&] {
            // Logs ShutDown events numbered from 2 through kEventNumberEpoch, kEventNumberEpoch -
            // 1 of them, so the last one reaches the stored limit.
            for (EventNumber i = next; i < EventLog::kEventNumberEpoch + 1; ++i) NodeEvents::LogShutDown();
            EXPECT_EQ(EventLog::Instance().NextNumber(), EventLog::kEventNumberEpoch + 1);
            // Each priority keeps its own newest: the flood of critical events left the
            // info and debug buffers alone.
            EXPECT_EQ(EventLog::Instance().Count(PriorityLevel::Critical), EventLog::kCriticalEvents);
        });
        // Reaching the limit moves it another epoch ahead, to 2 * kEventNumberEpoch.
        EXPECT_EQ(stored(), 2 * EventLog::kEventNumberEpoch);
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        RunOnStackThread([&] {
            LoggedEvent first;
            ASSERT_TRUE(EventLog::Instance().FindFrom(0, first));
            // After the restart, numbering resumes at the stored limit, not at kEventNumberEpoch +
            // 1. Every number of the last start stays below it even though only the limit was
            // stored, and the limit then moves to 3 * kEventNumberEpoch.
            EXPECT_EQ(first.number, 2 * EventLog::kEventNumberEpoch);
            EXPECT_EQ(first.options.cluster, kBasic);
            EXPECT_EQ(first.options.event, NodeEvents::Ids::kStartUp);
        });
        EXPECT_EQ(stored(), 3 * EventLog::kEventNumberEpoch);
    }));
}

TEST(NodeEventsNumbers, APriorityBufferDropsItsOwnOldestOnly) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        RunOnStackThread([&] {
            EventLog& log = EventLog::Instance();
            // The start's two critical events, then info events past the info buffer.
            for (size_t i = 0; i < EventLog::kInfoEvents + 3; ++i) NodeEvents::LogLeave(1);
            EXPECT_EQ(log.Count(PriorityLevel::Info), EventLog::kInfoEvents);
            EXPECT_EQ(log.Count(PriorityLevel::Critical), 2u);
            LoggedEvent first;
            ASSERT_TRUE(log.FindFrom(0, first));
            EXPECT_EQ(first.number, 0u);  // StartUp kept
            LoggedEvent oldest_info;
            // FindFrom(2) lands on the first kept event at or above 2. With Leave numbers 2, 3 and
            // 4 dropped, that is 5.
            ASSERT_TRUE(log.FindFrom(2, oldest_info));
            EXPECT_EQ(oldest_info.number, 2u + 3u);  // the three oldest Leave events went
        });
    }));
}

TEST(NodeEventsLeave, RemovingAFabricRecordsLeaveWithItsIndex) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        matter_testing::TestNetwork::Join();
        matter_testing::EdgeDriver driver;
        const FabricIndex fabric = driver.CommissionAndConnect(0x1234, 0x5678);
        ASSERT_NE(fabric, kUndefinedFabricIndex);
        EventNumber before = 0;
        // Events from before the removal are left out by starting the walk at this number.
        RunOnStackThread([&] { before = EventLog::Instance().NextNumber(); });
        const matter_testing::InvokeResult removed = driver.RemoveFabric(fabric);
        EXPECT_EQ(removed.status, Protocols::InteractionModel::Status::Success);
        RunOnStackThread([&] {
            LoggedEvent event;
            bool found = false;
            // Each step asks for the next event above the one just found, and the walk ends when
            // FindFrom finds none.
            for (EventNumber from = before; EventLog::Instance().FindFrom(from, event); from = event.number + 1) {
                if (event.options.cluster == kBasic && event.options.event == NodeEvents::Ids::kLeave) {
                    found = true;
                    // The Leave field is the removed fabric's index, in the one-byte form write_u8
                    // produces.
                    EXPECT_EQ(to_hex(Bytes(event.fields.data(), event.fields.data() + event.fields.size())), field0_u8(fabric));
                    EXPECT_EQ(event.options.priority, PriorityLevel::Info);
                }
            }
            EXPECT_TRUE(found);
        });
    }));
}

// A CASE session on the given fabric, so the write below is recorded with a CASE admin and that
// fabric.
matter_testing::SecurePair::Options case_on_fabric(FabricIndex fabric, NodeId node) {
    matter_testing::SecurePair::Options options;
    options.type = Transport::SecureSessionType::kCASE;
    options.fabric = fabric;
    options.controller_node = node;
    options.device_node = 0x99;
    return options;
}

// [{Privilege Operate, AuthMode CASE, Subjects [0x4242], Targets null}]
const char* kOperateEntry = "16 15 240103 240202 3603 07 4242000000000000 18 3404 18 18";

TEST(NodeEventsAccessControl, AnAclWriteRecordsTheChangesForAdministratorsOfItsFabricOnly) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world(case_on_fabric(1, 0x1B669));
        ImClient::WriteItem write;
        // Writes attribute 0x0000 of the Access Control cluster on endpoint 0.
        write.path = AttributePathIB::Concrete(ConcreteAttributePath(0, kAccessControl, 0x0000));
        write.value = from_hex(kOperateEntry);
        const ImClient::Result w = world.Run([&](ImClient& c) { return c.Write({write}); });
        ASSERT_TRUE(w.done);
        ASSERT_EQ(w.write_statuses.size(), 1u);
        EXPECT_EQ(w.write_statuses[0].status.status, Protocols::InteractionModel::Status::Success);

        const std::vector<ImClient::Event> events = read_events(world, {event_path(Optional<ClusterId>(kAccessControl))});
        // A single added entry gives exactly one AccessControlEntryChanged event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, NodeEvents::Ids::kAccessControlEntryChanged);
        EXPECT_EQ(events[0].priority, static_cast<uint8_t>(PriorityLevel::Info));
        // AdminNodeID 0x1B669, AdminPasscodeID null, ChangeType Added, LatestValue the
        // entry with its fabric, FabricIndex 1.
        EXPECT_EQ(to_hex(events[0].data),
                  to_hex(from_hex("15 260169b60100 3402 240301 3504 240103 240202 3603 054242 18 3404 24fe01 18 24fe01 18")));
        // Asked with the Administer privilege.
        bool asked = false;
        world.OnStack([&] {
            // Walks the checker's recorded calls and checks that every event read on the Access
            // Control cluster asked for Administer.
            for (const matter_testing::ScriptedChecker::Call& call : world.checker.calls) {
                if (call.path.requestType == Access::RequestType::kEventReadRequest && call.path.cluster == kAccessControl) {
                    asked = true;
                    EXPECT_EQ(call.privilege, Access::Privilege::kAdminister);
                }
            }
        });
        EXPECT_TRUE(asked);

        // A subject refused Administer (one with Operate) reads none; a concrete path says so.
        world.OnStack([&] {
            // The checker now refuses event reads on Access Control, as it would for a subject
            // holding only Operate.
            world.checker.deny.push_back({kAccessControl, Access::RequestType::kEventReadRequest});
        });
        const std::vector<ImClient::Event> refused = read_events(
            world, {event_path(Optional<ClusterId>(kAccessControl), Optional<EventId>(NodeEvents::Ids::kAccessControlEntryChanged))});
        // The concrete path gets one status entry, UnsupportedAccess, in place of the event.
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_TRUE(refused[0].is_status);
        EXPECT_EQ(refused[0].status, static_cast<uint8_t>(Protocols::InteractionModel::Status::UnsupportedAccess));
    }));
}

TEST(NodeEventsAccessControl, AnotherFabricsAdministratorDoesNotSeeTheChange) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world(case_on_fabric(2, 0x1B669));
        world.OnStack([] {
            Access::SubjectDescriptor admin;
            admin.fabricIndex = 1;
            admin.authMode = Access::AuthMode::kPase;
            Access::AccessControlEntry entry;
            entry.fabricIndex = 1;
            // Logged directly with fabric 1 and a PASE admin, while this client's session is on
            // fabric 2.
            NodeEvents::LogAccessControlEntryChanged(admin, NodeEvents::ChangeType::kRemoved, entry, 1);
        });
        // The event is scoped to fabric 1, so a reader on fabric 2 gets nothing back, not even a
        // status.
        EXPECT_TRUE(read_events(world, {event_path(Optional<ClusterId>(kAccessControl))}).empty());
    }));
}

TEST(NodeEventsRead, EventMinLeavesOutEveryEventBelowIt) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        std::vector<ImClient::Event> all = read_events(world, {event_path()});
        // A fresh node holds just StartUp and BootReason.
        ASSERT_EQ(all.size(), 2u);
        // EventMin is inclusive: set to BootReason's own number, it still returns BootReason.
        const std::vector<ImClient::Event> later = read_events(world, {event_path()}, {all[1].number});
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0].number, all[1].number);
        // One above the highest number leaves nothing.
        EXPECT_TRUE(read_events(world, {event_path()}, {all[1].number + 1}).empty());
        // A concrete path of an event the node lacks is answered with its status.
        const std::vector<ImClient::Event> missing =
            read_events(world, {event_path(Optional<ClusterId>(kBasic), Optional<EventId>(0x07))});
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_TRUE(missing[0].is_status);
        EXPECT_EQ(missing[0].status, static_cast<uint8_t>(Protocols::InteractionModel::Status::UnsupportedEvent));
    }));
}

TEST(NodeEventsSubscribe, ASubscriptionWithEventMinHearsStartUpAfterARestart) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        const std::vector<ImClient::Event> before = read_events(world, {event_path()});
        ASSERT_FALSE(before.empty());
        // One past the newest number, so no existing event qualifies and only events logged after
        // the subscription can.
        const uint64_t min = before.back().number + 1;
        world.OnStack([&] { world.client->event_mins = {min}; });
        const ImClient::Result r =
            world.Run([&](ImClient& c) { return c.Subscribe({}, 0, 30, false, true, {}, {event_path(Optional<ClusterId>(kBasic))}); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.error, CHIP_NO_ERROR);
        // Nothing at or above EventMin yet: the priming carries no event.
        EXPECT_TRUE(events_of(r).empty());
        // The numbers of the new start are above every earlier one, so StartUp clears EventMin.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        world.Wait(2000);
        std::vector<ImClient::Event> heard;
        world.OnStack([&] {
            // The restart's events reach the client as unsolicited reports collected after the
            // priming; every payload is parsed.
            for (const ImClient::Report& report : world.client->GetReports()) {
                for (const Bytes& payload : report.payloads) {
                    EXPECT_EQ(ImClient::ParseEvents(ByteSpan(payload.data(), payload.size()), heard), CHIP_NO_ERROR);
                }
            }
        });
        const ImClient::Event* start_up = find(heard, kBasic, NodeEvents::Ids::kStartUp);
        ASSERT_NE(start_up, nullptr);
        EXPECT_GE(start_up->number, min);
        // BootReason is of another cluster: not on this subscription's path.
        EXPECT_EQ(find(heard, kDiagnostics, NodeEvents::Ids::kBootReason), nullptr);
    }));
}

}  // namespace
