// The Access Control cluster's attributes through the attribute store: the ACL read for
// the accessing fabric (filtered or not), its writes (a whole list, an appended entry, and
// what is refused), the limits, and a removed fabric's entries.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "access_control_server_i.h"
#include "matter/access/access_control.h"
#include "matter/app/clusters.h"
#include "matter/app/data_model.h"
#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "matter_testing/test_network.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using chip::Access::AccessControlEntry;
using chip::Access::AuthMode;
using chip::Access::GetAccessControl;
using chip::Access::Privilege;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::from_hex;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;

// The cluster id used to build every path in these tests.
constexpr ClusterId kAccessControlCluster = 0x001F;
// The ACL attribute on endpoint 0, which every write in these tests targets.
const ConcreteAttributePath kAcl(0, kAccessControlCluster, 0x0000);

// The interaction-model status an error stands for (Failure for another error).
Status status_of(CHIP_ERROR err) { return StatusFromChipError(err); }

// Builds the accessor a read or write runs as: the given fabric, CASE unless the fabric is
// undefined, a fixed subject, and the filtering flag that ReadAcl honours.
AttributeAccessContext context_of(FabricIndex fabric, bool filtered) {
    AttributeAccessContext context;
    context.subject.fabricIndex = fabric;
    context.subject.authMode = fabric == kUndefinedFabricIndex ? AuthMode::kNone : AuthMode::kCase;
    context.subject.subject = 0x1111;
    context.fabric_filtered = filtered;
    return context;
}

// Reads an attribute as the given accessor; the TLV in hexadecimal, or the status.
std::string read_as(const AttributeAccessContext& context, const ConcreteAttributePath& path) {
    std::string result;
    RunOnStackThread([&] {
        // The scope installs the context for the call, so CurrentAttributeAccessContext in the
        // server returns it. The 1024-byte buffer holds every ACL these tests read.
        ScopedAttributeAccessContext scope(context);
        uint8_t buffer[1024];
        TLV::TLVWriter writer;
        writer.Init(buffer, sizeof(buffer));
        const CHIP_ERROR err = ReadAttribute(path, writer, TLV::AnonymousTag());
        // Success and failure both become strings, so a single EXPECT_EQ compares either the TLV
        // or a status.
        result = err == CHIP_NO_ERROR ? to_hex(buffer, writer.GetLengthWritten())
                                      : "status " + std::to_string(static_cast<int>(status_of(err)));
    });
    return result;
}

// Writes the ACL from its TLV (hexadecimal) as the given accessor.
Status write_as(const AttributeAccessContext& context, const std::string& tlv) {
    Status status = Status::Failure;
    const std::vector<uint8_t> bytes = from_hex(tlv);
    RunOnStackThread([&] {
        ScopedAttributeAccessContext scope(context);
        TLV::TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        // A freshly initialised reader sits before the first element, and Next moves it onto the
        // value so that Write can inspect its type. If the buffer cannot be read, that error
        // becomes the status.
        CHIP_ERROR err = reader.Next();
        if (err == CHIP_NO_ERROR) err = WriteAttribute(kAcl, reader);
        status = status_of(err);
    });
    return status;
}

// Subjects are filled from index 0 without a bound check, so callers pass at most what an entry
// holds. The auth mode is always CASE.
AccessControlEntry entry_of(Privilege privilege, std::vector<NodeId> subjects) {
    AccessControlEntry e;
    e.privilege = privilege;
    e.authMode = AuthMode::kCase;
    for (NodeId s : subjects) e.subjects[e.subject_count++] = s;
    return e;
}

// AccessControlEntryStruct in TLV (anonymous): privilege, auth mode, subjects and targets
// (given already encoded under their tags), fabric index.
std::string entry_tlv(uint8_t privilege, uint8_t auth_mode, const std::string& subjects, const std::string& targets,
                      uint8_t fabric) {
    char head[32];
    // Privilege and auth mode are formatted as two hex digits each, and the fabric index the same
    // way in the tail. The formatted lengths, 14 and 8 characters, fit both buffers.
    snprintf(head, sizeof(head), "152401%02x2402%02x", privilege, auth_mode);
    char tail[16];
    snprintf(tail, sizeof(tail), "24fe%02x18", fabric);
    return head + subjects + targets + tail;
}
const std::string kNullSubjects = "3403";
const std::string kNullTargets = "3404";
// Subjects [0x1111]; targets [{cluster 6, endpoint null, device type null}].
const std::string kAliceSubjects = "3603" "051111" "18";
const std::string kOnOffTargets = "3604" "15" "240006" "3401" "3402" "18" "18";

// Fabric 1: Operate for Alice on On/Off, View for anyone. Fabric 2: Administer for 0x2222.
void install_entries() {
    // An ASSERT inside the lambda returns only from the lambda, so a failed creation is recorded
    // but the caller goes on.
    RunOnStackThread([] {
        AccessControlEntry operate = entry_of(Privilege::kOperate, {0x1111});
        operate.targets[0].has_cluster = true;
        operate.targets[0].cluster = 0x0006;
        operate.target_count = 1;
        ASSERT_EQ(GetAccessControl().CreateEntry(1, operate), CHIP_NO_ERROR);
        // Fabric 1 ends with two entries and fabric 2 with one; later tests count on these totals.
        ASSERT_EQ(GetAccessControl().CreateEntry(1, entry_of(Privilege::kView, {})), CHIP_NO_ERROR);
        ASSERT_EQ(GetAccessControl().CreateEntry(2, entry_of(Privilege::kAdminister, {0x2222})), CHIP_NO_ERROR);
    });
}

TEST(AccessControlCluster, TheAclReadsTheAccessingFabricsEntries) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        install_entries();
        // The expected encodings follow the order install_entries created the entries, because
        // ReadAcl lists each fabric's entries in store order.
        const std::string fabric1 =
            entry_tlv(3, 2, kAliceSubjects, kOnOffTargets, 1) + entry_tlv(1, 2, kNullSubjects, kNullTargets, 1);
        const std::string fabric2 = entry_tlv(5, 2, "3603" "052222" "18", kNullTargets, 2);
        // Another fabric's entries show their fabric index only.
        const std::string fabric1_bare = "1524fe0118" "1524fe0118";
        const std::string fabric2_bare = "1524fe0218";
        EXPECT_EQ(read_as(context_of(1, true), kAcl), "16" + fabric1 + "18");
        EXPECT_EQ(read_as(context_of(2, true), kAcl), "16" + fabric2 + "18");
        // Unfiltered, fabric 1 sees its two entries in full and then fabric 2's entry bare. Fabric
        // 2 sees the reverse, with fabric 1 first in both cases because of the ascending fabric
        // walk.
        EXPECT_EQ(read_as(context_of(1, false), kAcl), "16" + fabric1 + fabric2_bare + "18");
        EXPECT_EQ(read_as(context_of(2, false), kAcl), "16" + fabric1_bare + fabric2 + "18");
        // A fabric with no entries reads an empty list.
        EXPECT_EQ(read_as(context_of(3, true), kAcl), "1618");
        // With no accessing fabric, a filtered read matches no fabric at all, while an unfiltered
        // read lists every entry bare.
        EXPECT_EQ(read_as(context_of(kUndefinedFabricIndex, true), kAcl), "1618");
        EXPECT_EQ(read_as(context_of(kUndefinedFabricIndex, false), kAcl), "16" + fabric1_bare + fabric2_bare + "18");
    }));
}

TEST(AccessControlCluster, TheLimitsAndGlobalsKeepTheirValues) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        // The limits and globals are readable by an accessor without a fabric.
        const AttributeAccessContext outside = context_of(kUndefinedFabricIndex, false);
        struct Case {
            AttributeId attribute;
            const char* tlv;
        } cases[] = {
            {0x0002, "0404"}, {0x0003, "0403"}, {0x0004, "0404"}, {0xFFFC, "0400"}, {0xFFFD, "0401"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(read_as(outside, ConcreteAttributePath(0, kAccessControlCluster, c.attribute)), c.tlv) << c.attribute;
        }
        // Extension is no attribute of the device's tables; its server has an empty list.
        EXPECT_EQ(read_as(outside, ConcreteAttributePath(0, kAccessControlCluster, 0x0001)),
                  "status " + std::to_string(static_cast<int>(Status::UnsupportedAttribute)));
        RunOnStackThread([] {
            uint8_t buffer[8];
            TLV::TLVWriter writer;
            writer.Init(buffer, sizeof(buffer));
            // Calling the server directly bypasses the device's attribute tables, so the server's
            // own Extension value is seen. The 8-byte buffer holds the empty array.
            ASSERT_EQ(AccessControlAttributeServer().Read(ConcreteAttributePath(0, kAccessControlCluster, 0x0001), writer,
                                                          TLV::AnonymousTag()),
                      CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(buffer, writer.GetLengthWritten()), "1618");
        });
    }));
}

TEST(AccessControlCluster, AWholeListReplacesTheWritersEntriesAndAnItemIsAppended) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        install_entries();
        const AttributeAccessContext fabric1 = context_of(1, true);
        DataVersion before = 0;
        // The data version is taken before writing so that the check below shows the write
        // advanced it by exactly one.
        RunOnStackThread([&] { before = *emberAfDataVersionStorage(kAcl); });
        // Fabric 1 writes one Manage entry for CAT 0xABCD version 2, on endpoint 1; the
        // fabric index it gives is not taken.
        const std::string manage = entry_tlv(4, 2, "3603" "070200cdabfdffffff" "18",
                                             "3604" "15" "3400" "240101" "3402" "18" "18", 7);
        // The written fabric index 7 is ignored; manage_read expects 1, the writer's own fabric.
        ASSERT_EQ(write_as(fabric1, "16" + manage + "18"), Status::Success);
        const std::string manage_read = entry_tlv(4, 2, "3603" "070200cdabfdffffff" "18",
                                                  "3604" "15" "3400" "240101" "3402" "18" "18", 1);
        EXPECT_EQ(read_as(fabric1, kAcl), "16" + manage_read + "18");
        RunOnStackThread([&] { EXPECT_EQ(*emberAfDataVersionStorage(kAcl), before + 1); });
        // Fabric 2's list is untouched, and so is its record.
        EXPECT_EQ(read_as(context_of(2, true), kAcl), "16" + entry_tlv(5, 2, "3603" "052222" "18", kNullTargets, 2) + "18");
        // Fabric 1's stored record is 71 bytes with one entry and 140 with two, so it grows by 69
        // bytes per entry.
        EXPECT_EQ(platform.store.values["f/1/acl"].size(), 2u + 69);

        // An item (a list index of null) is appended.
        ASSERT_EQ(write_as(fabric1, entry_tlv(1, 2, kNullSubjects, kNullTargets, 0)), Status::Success);
        EXPECT_EQ(read_as(fabric1, kAcl), "16" + manage_read + entry_tlv(1, 2, kNullSubjects, kNullTargets, 1) + "18");
        EXPECT_EQ(platform.store.values["f/1/acl"].size(), 2u + 2 * 69);

        // An empty list removes them all.
        ASSERT_EQ(write_as(fabric1, "1618"), Status::Success);
        EXPECT_EQ(read_as(fabric1, kAcl), "1618");
        EXPECT_EQ(platform.store.values.count("f/1/acl"), 0u);

        // Written lists survive a restart.
        ASSERT_EQ(write_as(fabric1, "16" + manage + "18"), Status::Success);
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        EXPECT_EQ(read_as(fabric1, kAcl), "16" + manage_read + "18");
    }));
}

TEST(AccessControlCluster, WritesThatAreRefused) {
    // A View entry with null lists, reused to build several of the refused lists.
    const std::string view = entry_tlv(1, 2, kNullSubjects, kNullTargets, 0);
    const std::string target = "15" "240006" "3401" "3402" "18";  // cluster On/Off
    struct Case {
        const char* what;
        FabricIndex fabric;
        std::string tlv;
        Status status;
    } cases[] = {
        {"no accessing fabric", kUndefinedFabricIndex, "16" + view + "18", Status::UnsupportedAccess},
        {"five entries", 1, "16" + view + view + view + view + view + "18", Status::ResourceExhausted},
        {"five subjects", 1, "16" + entry_tlv(1, 2, "3603" "0401" "0402" "0403" "0404" "0405" "18", kNullTargets, 0) + "18",
         Status::ResourceExhausted},
        {"four targets", 1,
         "16" + entry_tlv(1, 2, kNullSubjects, "3604" + target + target + target + target + "18", 0) + "18",
         Status::ResourceExhausted},
        {"privilege 0", 1, "16" + entry_tlv(0, 2, kNullSubjects, kNullTargets, 0) + "18", Status::ConstraintError},
        {"privilege 6", 1, "16" + entry_tlv(6, 2, kNullSubjects, kNullTargets, 0) + "18", Status::ConstraintError},
        {"PASE auth mode", 1, "16" + entry_tlv(1, 1, kNullSubjects, kNullTargets, 0) + "18", Status::ConstraintError},
        {"group administer", 1, "16" + entry_tlv(5, 3, "3603" "0405" "18", kNullTargets, 0) + "18", Status::ConstraintError},
        {"node id 0", 1, "16" + entry_tlv(1, 2, "3603" "0400" "18", kNullTargets, 0) + "18", Status::ConstraintError},
        {"a target naming nothing", 1, "16" + entry_tlv(1, 2, kNullSubjects, "3604" "15" "3400" "3401" "3402" "18" "18", 0) + "18",
         Status::ConstraintError},
        {"endpoint and device type", 1,
         "16" + entry_tlv(1, 2, kNullSubjects, "3604" "15" "3400" "240101" "26020001" "0000" "18" "18", 0) + "18",
         Status::ConstraintError},
        {"no privilege", 1, "16" "15" "240202" "3403" "3404" "18" "18", Status::InvalidDataType},
        {"a subject that is text", 1, "16" + entry_tlv(1, 2, "3603" "0c0161" "18", kNullTargets, 0) + "18",
         Status::InvalidDataType},
        {"an entry that is a number", 1, "16" "0401" "18", Status::InvalidDataType},
        {"a value that is a number", 1, "0401", Status::InvalidDataType},
    };
    // simtest::run is given a lambda that captures nothing, so the cases are reached through these
    // statics, set just before it runs.
    static const Case* all;
    static size_t count;
    all = cases;
    count = sizeof(cases) / sizeof(cases[0]);
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        install_entries();
        const std::string before = read_as(context_of(1, true), kAcl);
        for (size_t i = 0; i < count; ++i) {
            const Case& c = all[i];
            EXPECT_EQ(write_as(context_of(c.fabric, true), c.tlv), c.status) << c.what;
            // After each refused write the list must read exactly as before: a refusal changes
            // nothing.
            EXPECT_EQ(read_as(context_of(1, true), kAcl), before) << c.what;
        }
        // An appended fifth entry does not fit either.
        const std::string view_item = entry_tlv(1, 2, kNullSubjects, kNullTargets, 0);
        // Fabric 1 starts with its two installed entries. Two appends bring it to four, the third
        // is refused, and the count stays four.
        ASSERT_EQ(write_as(context_of(1, true), view_item), Status::Success);
        ASSERT_EQ(write_as(context_of(1, true), view_item), Status::Success);
        EXPECT_EQ(write_as(context_of(1, true), view_item), Status::ResourceExhausted);
        RunOnStackThread([] { EXPECT_EQ(GetAccessControl().GetEntryCount(1), 4u); });
    }));
}

TEST(AccessControlCluster, ARemovedFabricTakesItsEntries) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        EdgeDriver driver;
        for (FabricId fabric = 1; fabric <= 2; ++fabric) {
            RunOnStackThread([] {
                // Each commissioning opens its own window on the stack thread, for 900 seconds.
                ASSERT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
                              System::Clock::Seconds32(900)),
                          CHIP_NO_ERROR);
            });
            // On an empty table, fabric id 1 is expected to get index 1 and id 2 index 2, which
            // the index-based checks below rely on.
            ASSERT_EQ(driver.Commission(fabric, 100 + fabric), static_cast<FabricIndex>(fabric));
        }
        // Each fabric has its administrator's entry from AddNOC, then the installed ones.
        install_entries();
        ASSERT_EQ(platform.store.values.count("f/1/acl"), 1u);
        // Deleting fabric 1 removes its entries and its stored record. Fabric 2 keeps its
        // administrator entry plus its one installed entry, two in all.
        RunOnStackThread([] { ASSERT_EQ(Server::GetInstance().GetFabricTable().Delete(1), CHIP_NO_ERROR); });
        EXPECT_EQ(platform.store.values.count("f/1/acl"), 0u);
        EXPECT_EQ(platform.store.values.count("f/2/acl"), 1u);
        RunOnStackThread([] {
            EXPECT_EQ(GetAccessControl().GetEntryCount(1), 0u);
            EXPECT_EQ(GetAccessControl().GetEntryCount(2), 2u);
        });
        // The counts are unchanged after a restart, so the removal was stored and not only made in
        // memory.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        RunOnStackThread([] {
            EXPECT_EQ(GetAccessControl().GetEntryCount(1), 0u);
            EXPECT_EQ(GetAccessControl().GetEntryCount(2), 2u);
        });
    }));
}

}  // namespace
