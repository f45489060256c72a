// Access control: the check over subjects, privileges, targets and fabrics; the CAT
// version rule; the entries' validity; their storage (round trip, the stored bytes, a
// damaged record, a failing write) and their removal with a fabric.
#include "matter/access/access_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access_control_i.h"
#include "matter_testing/bytes.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::Access;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;

// The platform's store, with writes and deletes that can be made to fail.
class FlakyStorage final : public PersistentStorageDelegate {
public:
    // Only sets and deletes fail on demand; reads always reach the store.
    bool fail_writes = false;
    // Counts attempts, the failed ones included.
    int writes = 0;

    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        return mInner.SyncGetKeyValue(key, buffer, size);
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        ++writes;
        if (fail_writes) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        return mInner.SyncSetKeyValue(key, value, size);
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        ++writes;
        if (fail_writes) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        return mInner.SyncDeleteKeyValue(key);
    }

private:
    // The platform's key-value store, which receives the writes that are let through.
    KvsPersistentStorageDelegate mInner;
};

// Builds a CAT node id with the identifier in bits 16 to 31 and the version in the low 16;
// kCat(0xABCD, 2) ends in ABCD0002.
constexpr NodeId kCat(uint16_t identifier, uint16_t version) {
    return kMinCASEAuthTag | (NodeId{identifier} << 16) | version;
}

// Each target helper sets the flag of every field it fills; a target with no flag names nothing.
AccessControlEntry::Target cluster_target(ClusterId cluster) {
    AccessControlEntry::Target t;
    t.has_cluster = true;
    t.cluster = cluster;
    return t;
}
AccessControlEntry::Target endpoint_target(EndpointId endpoint) {
    AccessControlEntry::Target t;
    t.has_endpoint = true;
    t.endpoint = endpoint;
    return t;
}
AccessControlEntry::Target device_type_target(DeviceTypeId device_type) {
    AccessControlEntry::Target t;
    t.has_device_type = true;
    t.device_type = device_type;
    return t;
}
// Names both the cluster and the endpoint, so the target matches only that cluster on that
// endpoint.
AccessControlEntry::Target cluster_on_endpoint(ClusterId cluster, EndpointId endpoint) {
    AccessControlEntry::Target t = cluster_target(cluster);
    t.has_endpoint = true;
    t.endpoint = endpoint;
    return t;
}

// The counts follow the vectors' sizes, and fabricIndex is left at its default; the tests expect
// the stored entry to carry the fabric given to CreateEntry.
AccessControlEntry make_entry(Privilege privilege, AuthMode mode, std::vector<NodeId> subjects,
                              std::vector<AccessControlEntry::Target> targets) {
    AccessControlEntry e;
    e.privilege = privilege;
    e.authMode = mode;
    for (NodeId s : subjects) e.subjects[e.subject_count++] = s;
    for (const auto& t : targets) e.targets[e.target_count++] = t;
    return e;
}

// A CASE session that holds no CATs unless some are given.
SubjectDescriptor case_subject(FabricIndex fabric, NodeId node, CATValues cats = {}) {
    SubjectDescriptor s;
    s.fabricIndex = fabric;
    s.authMode = AuthMode::kCase;
    s.subject = node;
    s.cats = cats;
    return s;
}

RequestPath path_of(EndpointId endpoint, ClusterId cluster) {
    RequestPath p;
    p.endpoint = endpoint;
    p.cluster = cluster;
    return p;
}

// An access control started on the platform's store.
struct Bench {
    matter_testing::CorePlatform& platform;
    FlakyStorage storage;
    std::unique_ptr<AccessControl> acl = std::make_unique<AccessControl>();
};

// Runs `body` on the stack's thread of a started platform (the test tables installed).
void on_platform(const std::function<void(Bench&)>& body) {
    // The lambda given to simtest::run captures nothing, so it reaches `body` through this
    // pointer, which is set before each run.
    static const std::function<void(Bench&)>* current;
    current = &body;
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartPlatform();
        RunOnStackThread([&] {
            // Each run gets a new AccessControl and storage wrapper. Writes reach platform.store,
            // whose values the tests read and edit directly.
            Bench bench{platform};
            // Init comes before the body and Shutdown after it, so every test starts on a started
            // list store.
            ASSERT_EQ(bench.acl->Init(&bench.storage), CHIP_NO_ERROR);
            (*current)(bench);
            bench.acl->Shutdown();
        });
    }));
}

constexpr ClusterId kOnOff = 0x0006;
constexpr ClusterId kIdentify = 0x0003;
constexpr ClusterId kBasic = 0x0028;
// The test tables put this device type on endpoint 1 and not on endpoint 0; the device-type cases
// depend on that.
constexpr DeviceTypeId kOnOffLight = 0x0100;
constexpr NodeId kAlice = 0x1111;
constexpr NodeId kBob = 0x2222;
constexpr NodeId kCarol = 0x3333;
constexpr NodeId kDave = 0x4444;

// Fabric 1: Alice views everything; holders of CAT 0xABCD (version 2 on) operate On/Off
// anywhere; Bob administers endpoint 1; anyone of the fabric manages the endpoints that
// are On/Off lights. Fabric 2: Carol administers everything; group 5 operates On/Off on
// endpoint 1.
void install_entries(AccessControl& acl) {
    // Entries are created in this order, so fabric 1's four entries take indices 0 to 3 and fabric
    // 2's take 0 and 1.
    ASSERT_EQ(acl.CreateEntry(1, make_entry(Privilege::kView, AuthMode::kCase, {kAlice}, {})), CHIP_NO_ERROR);
    ASSERT_EQ(acl.CreateEntry(1, make_entry(Privilege::kOperate, AuthMode::kCase, {kCat(0xABCD, 2)}, {cluster_target(kOnOff)})),
              CHIP_NO_ERROR);
    ASSERT_EQ(acl.CreateEntry(1, make_entry(Privilege::kAdminister, AuthMode::kCase, {kBob}, {endpoint_target(1)})),
              CHIP_NO_ERROR);
    ASSERT_EQ(acl.CreateEntry(1, make_entry(Privilege::kManage, AuthMode::kCase, {}, {device_type_target(kOnOffLight)})),
              CHIP_NO_ERROR);
    ASSERT_EQ(acl.CreateEntry(2, make_entry(Privilege::kAdminister, AuthMode::kCase, {kCarol}, {})), CHIP_NO_ERROR);
    ASSERT_EQ(acl.CreateEntry(2, make_entry(Privilege::kOperate, AuthMode::kGroup, {5}, {cluster_on_endpoint(kOnOff, 1)})),
              CHIP_NO_ERROR);
}

TEST(AccessControlCheck, SubjectsPrivilegesTargetsAndFabrics) {
    // The tags sit in different slots to show that every slot is searched.
    CATValues cat_v3;
    cat_v3.values[0] = 0xABCD0003;
    CATValues cat_v1;
    cat_v1.values[1] = 0xABCD0001;
    SubjectDescriptor pase;
    pase.authMode = AuthMode::kPase;
    // This session keeps its default auth mode and is denied by Check's default branch, even with
    // Alice's node id on fabric 1.
    SubjectDescriptor none;
    none.fabricIndex = 1;
    none.subject = kAlice;
    SubjectDescriptor group;
    group.fabricIndex = 2;
    group.authMode = AuthMode::kGroup;
    group.subject = 5;
    // This session differs from `group` only in its group id, so it matches no entry's subjects.
    SubjectDescriptor other_group = group;
    other_group.subject = 6;

    const RequestPath root_basic = path_of(0, kBasic);
    const RequestPath light_onoff = path_of(1, kOnOff);
    const RequestPath light_identify = path_of(1, kIdentify);
    const RequestPath root_onoff = path_of(0, kOnOff);

    struct Case {
        const char* what;
        SubjectDescriptor subject;
        RequestPath path;
        Privilege privilege;
        bool granted;
    } cases[] = {
        {"PASE administers without entries", pase, root_basic, Privilege::kAdminister, true},
        {"no auth mode", none, root_basic, Privilege::kView, false},
        {"CASE without a fabric", case_subject(kUndefinedFabricIndex, kCarol), root_basic, Privilege::kView, false},
        {"node subject views", case_subject(1, kAlice), root_basic, Privilege::kView, true},
        {"View does not give ProxyView", case_subject(1, kAlice), root_basic, Privilege::kProxyView, false},
        {"View does not give Operate", case_subject(1, kAlice), root_basic, Privilege::kOperate, false},
        {"the same node id on another fabric", case_subject(2, kAlice), root_basic, Privilege::kView, false},
        {"unknown node", case_subject(1, kDave), root_basic, Privilege::kView, false},
        {"CAT of a higher version operates", case_subject(1, kDave, cat_v3), root_onoff, Privilege::kOperate, true},
        {"Operate gives View", case_subject(1, kDave, cat_v3), root_onoff, Privilege::kView, true},
        {"Operate does not give Manage", case_subject(1, kDave, cat_v3), root_onoff, Privilege::kManage, false},
        {"CAT target is the cluster only", case_subject(1, kDave, cat_v3), root_basic, Privilege::kView, false},
        {"CAT of a lower version", case_subject(1, kDave, cat_v1), root_onoff, Privilege::kOperate, false},
        {"endpoint target administers", case_subject(1, kBob), light_identify, Privilege::kAdminister, true},
        {"Administer gives ProxyView", case_subject(1, kBob), light_identify, Privilege::kProxyView, true},
        {"endpoint target elsewhere", case_subject(1, kBob), root_basic, Privilege::kView, false},
        {"device type target, any subject", case_subject(1, kDave), light_identify, Privilege::kManage, true},
        {"Manage does not give Administer", case_subject(1, kDave), light_identify, Privilege::kAdminister, false},
        {"Manage does not give ProxyView", case_subject(1, kDave), light_identify, Privilege::kProxyView, false},
        {"device type not on the endpoint", case_subject(1, kDave), root_onoff, Privilege::kView, false},
        {"any target administers", case_subject(2, kCarol), root_basic, Privilege::kAdminister, true},
        {"fabric 2's admin on fabric 1", case_subject(1, kCarol), root_basic, Privilege::kView, false},
        {"group operates its target", group, light_onoff, Privilege::kOperate, true},
        {"group off its target", group, root_onoff, Privilege::kOperate, false},
        {"another group", other_group, light_onoff, Privilege::kOperate, false},
        {"group entry does not match CASE", case_subject(2, 5), light_onoff, Privilege::kOperate, false},
        {"a fabric without entries", case_subject(3, kAlice), root_basic, Privilege::kView, false},
    };
    // Every case runs against the same six entries and expects an exact result code. "CAT target
    // is the cluster only" fails because Dave's only grant is the On/Off entry, and Alice's View
    // entry names Alice alone. "group entry does not match CASE" has node 5, but the group entry's
    // auth mode differs from the session's.
    on_platform([&](Bench& b) {
        install_entries(*b.acl);
        for (const Case& c : cases) {
            EXPECT_EQ(b.acl->Check(c.subject, c.path, c.privilege), c.granted ? CHIP_NO_ERROR : CHIP_ERROR_ACCESS_DENIED)
                << c.what;
        }
    });
}

// A CAT subject 0xFFFFFFFD_IIII_VVVV is matched by a tag of identifier IIII and a version
// at least VVVV; version 0 is no tag.
TEST(AccessControlCheck, CatVersionRule) {
    struct Case {
        uint32_t cats[3];
        NodeId subject;
        bool matched;
    } cases[] = {
        {{0xABCD0002, 0, 0}, kCat(0xABCD, 2), true},
        {{0xABCD0005, 0, 0}, kCat(0xABCD, 2), true},
        {{0xABCD0001, 0, 0}, kCat(0xABCD, 2), false},
        {{0xABCE0002, 0, 0}, kCat(0xABCD, 2), false},
        {{0, 0, 0x0001FFFF}, kCat(0x0001, 0xFFFF), true},
        {{0x00010001, 0x00020001, 0xABCD0003}, kCat(0xABCD, 3), true},
        {{0xABCD0000, 0, 0}, kCat(0xABCD, 0), false},
        {{0xABCD0003, 0, 0}, kCat(0xABCD, 0), false},
        {{0xABCD0002, 0, 0}, 0x00000000ABCD0002ull, false},  // not a CAT subject
        {{0xABCD0002, 0, 0}, 0xFFFFFFFCABCD0002ull, false},
        {{0, 0, 0}, kCat(0, 0), false},
    };
    // Each row fills the held tags. The rows cover a held version above, equal to and below the
    // subject's, another identifier, a version 0 on either side, and subjects whose top 32 bits
    // are not the CAT prefix.
    for (const Case& c : cases) {
        CATValues cats;
        for (size_t i = 0; i < CATValues::kSize; ++i) cats.values[i] = c.cats[i];
        EXPECT_EQ(cats.CheckSubjectAgainstCATs(c.subject), c.matched) << std::hex << c.subject;
    }
}

// From the table: CASE subjects are node ids from 1 to kMaxOperationalNodeId or CATs of nonzero
// version; Group subjects are ids from 1 to 0xFFFF, and a Group entry may not Administer. PASE,
// None and mode 4 are refused, as are privilege values 0 and 6. Subjects are limited to four and
// targets to three. A target must name something, and may not pair an endpoint with a device type,
// though a cluster with a device type is allowed.
TEST(AccessControlEntries, IsValidFollowsTheEntryRules) {
    AccessControlEntry::Target empty_target;
    AccessControlEntry::Target endpoint_and_type = endpoint_target(1);
    endpoint_and_type.has_device_type = true;
    endpoint_and_type.device_type = kOnOffLight;
    AccessControlEntry::Target cluster_and_type = cluster_target(kOnOff);
    cluster_and_type.has_device_type = true;
    cluster_and_type.device_type = kOnOffLight;
    // The two over-the-limit cases set the count fields directly past the limits and leave the
    // arrays as they are.
    AccessControlEntry too_many_subjects = make_entry(Privilege::kView, AuthMode::kCase, {}, {});
    too_many_subjects.subject_count = AccessControlEntry::kMaxSubjects + 1;
    AccessControlEntry too_many_targets = make_entry(Privilege::kView, AuthMode::kCase, {}, {});
    too_many_targets.target_count = AccessControlEntry::kMaxTargets + 1;
    AccessControlEntry privilege_zero = make_entry(Privilege::kView, AuthMode::kCase, {}, {});
    privilege_zero.privilege = static_cast<Privilege>(0);
    AccessControlEntry privilege_six = make_entry(Privilege::kView, AuthMode::kCase, {}, {});
    privilege_six.privilege = static_cast<Privilege>(6);

    struct Case {
        const char* what;
        AccessControlEntry entry;
        bool valid;
    } cases[] = {
        {"CASE, any subject, any target", make_entry(Privilege::kView, AuthMode::kCase, {}, {}), true},
        {"CASE administer of a node", make_entry(Privilege::kAdminister, AuthMode::kCase, {kAlice}, {}), true},
        {"the largest operational node id", make_entry(Privilege::kOperate, AuthMode::kCase, {kMaxOperationalNodeId}, {}), true},
        {"node id 0", make_entry(Privilege::kOperate, AuthMode::kCase, {0}, {}), false},
        {"above the operational range", make_entry(Privilege::kOperate, AuthMode::kCase, {kMaxOperationalNodeId + 1}, {}), false},
        {"a group node id under CASE", make_entry(Privilege::kOperate, AuthMode::kCase, {0xFFFFFFFFFFFF0005ull}, {}), false},
        {"a CAT", make_entry(Privilege::kManage, AuthMode::kCase, {kCat(0x0001, 1)}, {}), true},
        {"a CAT of version 0", make_entry(Privilege::kManage, AuthMode::kCase, {kCat(0x0001, 0)}, {}), false},
        {"four subjects", make_entry(Privilege::kView, AuthMode::kCase, {1, 2, 3, 4}, {}), true},
        {"five subjects", too_many_subjects, false},
        {"four targets", too_many_targets, false},
        {"PASE entries are not stored", make_entry(Privilege::kView, AuthMode::kPase, {}, {}), false},
        {"no auth mode", make_entry(Privilege::kView, AuthMode::kNone, {}, {}), false},
        {"auth mode 4", make_entry(Privilege::kView, static_cast<AuthMode>(4), {}, {}), false},
        {"privilege 0", privilege_zero, false},
        {"privilege 6", privilege_six, false},
        {"group operate", make_entry(Privilege::kOperate, AuthMode::kGroup, {5, 0xFFFF}, {}), true},
        {"group administer", make_entry(Privilege::kAdminister, AuthMode::kGroup, {5}, {}), false},
        {"group id 0", make_entry(Privilege::kOperate, AuthMode::kGroup, {0}, {}), false},
        {"group id above 16 bits", make_entry(Privilege::kOperate, AuthMode::kGroup, {0x10000}, {}), false},
        {"three targets", make_entry(Privilege::kView, AuthMode::kCase, {}, {cluster_target(6), endpoint_target(1), cluster_on_endpoint(3, 1)}), true},
        {"a target naming nothing", make_entry(Privilege::kView, AuthMode::kCase, {}, {empty_target}), false},
        {"endpoint and device type", make_entry(Privilege::kView, AuthMode::kCase, {}, {endpoint_and_type}), false},
        {"cluster and device type", make_entry(Privilege::kView, AuthMode::kCase, {}, {cluster_and_type}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.entry.IsValid(), c.valid) << c.what;
}

TEST(AccessControlEntries, CreateAndReplaceRefuseInvalidEntriesAndTooMany) {
    on_platform([](Bench& b) {
        const AccessControlEntry view = make_entry(Privilege::kView, AuthMode::kCase, {kAlice}, {});
        const AccessControlEntry bad = make_entry(Privilege::kAdminister, AuthMode::kGroup, {5}, {});
        // An invalid entry and the undefined fabric index are refused, each with its own code.
        EXPECT_EQ(b.acl->CreateEntry(1, bad), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(b.acl->CreateEntry(kUndefinedFabricIndex, view), CHIP_ERROR_INVALID_FABRIC_INDEX);
        for (size_t i = 0; i < AccessControl::kMaxEntriesPerFabric; ++i) {
            // Presetting 99 shows that CreateEntry writes the index, which follows creation order
            // from 0.
            size_t index = 99;
            ASSERT_EQ(b.acl->CreateEntry(1, view, &index), CHIP_NO_ERROR);
            EXPECT_EQ(index, i);
        }
        // The fifth entry on a fabric is refused with NO_MEMORY.
        EXPECT_EQ(b.acl->CreateEntry(1, view), CHIP_ERROR_NO_MEMORY);
        EXPECT_EQ(b.acl->GetEntryCount(1), AccessControl::kMaxEntriesPerFabric);

        // A replacement with one bad entry, or too many, changes nothing.
        AccessControlEntry list[5] = {view, view, view, view, view};
        // Five entries exceed the limit, and a list with one bad entry is refused whole; the four
        // existing entries stay.
        EXPECT_EQ(b.acl->ReplaceEntries(1, list, 5), CHIP_ERROR_NO_MEMORY);
        list[1] = bad;
        EXPECT_EQ(b.acl->ReplaceEntries(1, list, 2), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(b.acl->GetEntryCount(1), AccessControl::kMaxEntriesPerFabric);

        const AccessControlEntry operate = make_entry(Privilege::kOperate, AuthMode::kCase, {kBob}, {cluster_target(kOnOff)});
        // A successful replacement drops the four entries and keeps one.
        ASSERT_EQ(b.acl->ReplaceEntries(1, &operate, 1), CHIP_NO_ERROR);
        ASSERT_EQ(b.acl->GetEntryCount(1), 1u);
        AccessControlEntry read;
        ASSERT_EQ(b.acl->ReadEntry(1, 0, read), CHIP_NO_ERROR);
        AccessControlEntry expected = operate;
        // The read entry carries the fabric it was stored under.
        expected.fabricIndex = 1;
        EXPECT_TRUE(read == expected);
        // An index past the count and a fabric without entries both give NOT_FOUND.
        EXPECT_EQ(b.acl->ReadEntry(1, 1, read), CHIP_ERROR_NOT_FOUND);
        EXPECT_EQ(b.acl->ReadEntry(2, 0, read), CHIP_ERROR_NOT_FOUND);

        // Every fabric of the device can hold its list; one more cannot.
        for (FabricIndex f = 2; f <= 5; ++f) ASSERT_EQ(b.acl->CreateEntry(f, view), CHIP_NO_ERROR) << int{f};
        EXPECT_EQ(b.acl->CreateEntry(6, view), CHIP_ERROR_NO_MEMORY);
        // An empty list frees its fabric's place.
        ASSERT_EQ(b.acl->ReplaceEntries(3, nullptr, 0), CHIP_NO_ERROR);
        EXPECT_EQ(b.acl->GetEntryCount(3), 0u);
        EXPECT_EQ(b.acl->CreateEntry(6, view), CHIP_NO_ERROR);
    });
}

// The stored form of a fabric's list: version 1, the count, then per entry privilege,
// auth mode, subject and target counts, four 8-byte subjects, three 11-byte targets
// (flags, cluster, endpoint, device type), little-endian, zeros where unused.
TEST(AccessControlStorage, ListsSurviveARestartInTheirStoredForm) {
    on_platform([](Bench& b) {
        // The stored bytes trace as follows. "0101" is version 1 and one entry. "03020202" is
        // Operate stored as 3, CASE as 2, two subjects and two targets. The node id is reversed
        // byte by byte, the CAT reads cdab then its prefix, and flags 03 name cluster and
        // endpoint, with 0x00010006 as 06000100 and 0x0102 as 0201. Flags 04 carry device type
        // 0x0100 as 00010000, and the unused subjects and third target are zeros.
        const AccessControlEntry entry = make_entry(Privilege::kOperate, AuthMode::kCase, {0x0102030405060708ull, kCat(0xABCD, 2)},
                                                    {cluster_on_endpoint(0x00010006, 0x0102), device_type_target(0x0100)});
        ASSERT_EQ(b.acl->CreateEntry(0x0B, entry), CHIP_NO_ERROR);
        // Fabric 0x0B's key spells the index in lowercase hex with no padding.
        ASSERT_EQ(b.platform.store.values.count("f/b/acl"), 1u);
        EXPECT_EQ(to_hex(b.platform.store.values["f/b/acl"]),
                  "0101"
                  "03020202"
                  "0807060504030201" "0200cdabfdffffff" "0000000000000000" "0000000000000000"
                  "03" "06000100" "0201" "00000000"
                  "04" "00000000" "0000" "00010000"
                  "00" "00000000" "0000" "00000000");

        // After more entries are written, a new AccessControl on the same storage must load all
        // three fabrics' lists from their records.
        install_entries(*b.acl);
        b.acl->Shutdown();
        auto again = std::make_unique<AccessControl>();
        ASSERT_EQ(again->Init(&b.storage), CHIP_NO_ERROR);
        EXPECT_EQ(again->GetEntryCount(1), 4u);
        EXPECT_EQ(again->GetEntryCount(2), 2u);
        EXPECT_EQ(again->GetEntryCount(0x0B), 1u);
        AccessControlEntry read;
        ASSERT_EQ(again->ReadEntry(0x0B, 0, read), CHIP_NO_ERROR);
        AccessControlEntry expected = entry;
        expected.fabricIndex = 0x0B;
        EXPECT_TRUE(read == expected);
        // The reloaded lists decide as the written ones did.
        CATValues cats;
        cats.values[2] = 0xABCD0002;
        EXPECT_EQ(again->Check(case_subject(1, kDave, cats), path_of(0, kOnOff), Privilege::kOperate), CHIP_NO_ERROR);
        EXPECT_EQ(again->Check(case_subject(2, kCarol), path_of(0, kBasic), Privilege::kAdminister), CHIP_NO_ERROR);
        EXPECT_EQ(again->Check(case_subject(1, kAlice), path_of(0, kBasic), Privilege::kOperate), CHIP_ERROR_ACCESS_DENIED);

        // The removal of a fabric's entries removes its record.
        ASSERT_EQ(again->DeleteAllEntriesForFabric(0x0B), CHIP_NO_ERROR);
        EXPECT_EQ(b.platform.store.values.count("f/b/acl"), 0u);
        EXPECT_EQ(again->GetEntryCount(0x0B), 0u);
        EXPECT_EQ(again->DeleteAllEntriesForFabric(0x0B), CHIP_NO_ERROR);
        // So does an empty list.
        ASSERT_EQ(again->ReplaceEntries(2, nullptr, 0), CHIP_NO_ERROR);
        EXPECT_EQ(b.platform.store.values.count("f/2/acl"), 0u);
        again->Shutdown();
    });
}

TEST(AccessControlStorage, AMalformedRecordIsDroppedAndTheOthersLoad) {
    // Each case damages fabric 2's record in one way; only that list is lost, and fabric 1's loads
    // as before.
    struct Case {
        const char* what;
        std::string edit;  // how fabric 2's record is changed
    } cases[] = {
        {"empty", "empty"},          {"another version", "version"}, {"count above 4", "count"},
        {"one byte short", "short"}, {"one byte more", "long"},      {"subject count 5", "subjects"},
        {"target count 4", "targets"}, {"unknown target flag", "flag"}, {"privilege 0", "privilege"},
        {"PASE auth mode", "auth"},  {"target naming nothing", "nothing"},
    };
    for (const Case& c : cases) {
        // Reaches the current case from the capture-less body, as on_platform does for its body.
        static const Case* current;
        current = &c;
        on_platform([](Bench& b) {
            install_entries(*b.acl);
            b.acl->Shutdown();
            std::vector<uint8_t>& record = b.platform.store.values["f/2/acl"];
            // Two entries of 69 bytes after the two-byte header. The second entry starts at 71,
            // its target count is at 74, and its first target's flags are at 107 (71 + 4 + 32).
            ASSERT_EQ(record.size(), 2u + 2 * 69);
            const std::string& edit = current->edit;
            // Offsets in the first entry: 2 privilege, 3 auth mode, 4 subject count, 5 target
            // count, 38 the first target's flags.
            if (edit == "empty") record.clear();
            if (edit == "version") record[0] = 2;
            if (edit == "count") record[1] = 5;
            if (edit == "short") record.pop_back();
            if (edit == "long") record.push_back(0);
            if (edit == "subjects") record[4] = 5;
            if (edit == "targets") record[2 + 69 + 3] = 4;
            if (edit == "flag") record[2 + 69 + 36] |= 0x08;
            if (edit == "privilege") record[2] = 0;
            if (edit == "auth") record[3] = 1;
            if (edit == "nothing") record[2 + 69 + 36] = 0;
            // Init succeeds despite the damaged record, so one bad record does not stop the others
            // from loading.
            ASSERT_EQ(b.acl->Init(&b.storage), CHIP_NO_ERROR) << current->what;
            EXPECT_EQ(b.acl->GetEntryCount(2), 0u) << current->what;
            EXPECT_EQ(b.acl->GetEntryCount(1), 4u) << current->what;
            EXPECT_EQ(b.acl->Check(case_subject(2, kCarol), path_of(0, kBasic), Privilege::kView), CHIP_ERROR_ACCESS_DENIED);
            // A new list for the fabric replaces the damaged record.
            ASSERT_EQ(b.acl->CreateEntry(2, make_entry(Privilege::kView, AuthMode::kCase, {kCarol}, {})), CHIP_NO_ERROR);
            // `record` still refers to the store's value for this key, which now holds the new
            // one-entry record of 2 + 69 bytes.
            EXPECT_EQ(record.size(), 2u + 69);
        });
    }
}

// The device keeps the lists of five fabrics; a stored sixth is dropped.
TEST(AccessControlStorage, ListsBeyondTheFabricsTheDeviceHoldsAreDropped) {
    on_platform([](Bench& b) {
        const AccessControlEntry view = make_entry(Privilege::kView, AuthMode::kCase, {kAlice}, {});
        for (FabricIndex f = 1; f <= 5; ++f) ASSERT_EQ(b.acl->CreateEntry(f, view), CHIP_NO_ERROR);
        // Fabric 1's record is copied under fabric 0xFE, and fabric 3's is made empty, which is a
        // malformed record.
        b.platform.store.values["f/fe/acl"] = b.platform.store.values["f/1/acl"];
        b.platform.store.values["f/3/acl"] = {};
        ASSERT_EQ(b.acl->Init(&b.storage), CHIP_NO_ERROR);
        // Fabric 3's list is damaged, so 0xFE's takes its place.
        for (FabricIndex f : {1, 2, 4, 5, 0xFE}) EXPECT_EQ(b.acl->GetEntryCount(f), 1u) << int{f};
        EXPECT_EQ(b.acl->GetEntryCount(3), 0u);
        b.platform.store.values["f/3/acl"] = b.platform.store.values["f/1/acl"];
        // With six valid lists stored, the test expects fabric 3's to be kept and 0xFE's to be
        // dropped.
        ASSERT_EQ(b.acl->Init(&b.storage), CHIP_NO_ERROR);
        for (FabricIndex f : {1, 2, 3, 4, 5}) EXPECT_EQ(b.acl->GetEntryCount(f), 1u) << int{f};
        EXPECT_EQ(b.acl->GetEntryCount(0xFE), 0u);
        // A dropped list grants nothing.
        EXPECT_EQ(b.acl->Check(case_subject(0xFE, kAlice), path_of(0, kBasic), Privilege::kView), CHIP_ERROR_ACCESS_DENIED);
    });
}

TEST(AccessControlStorage, AFailedWriteLeavesTheListAsItWas) {
    on_platform([](Bench& b) {
        install_entries(*b.acl);
        // A copy of the stored bytes, to compare with after the failed writes.
        const std::vector<uint8_t> stored = b.platform.store.values["f/1/acl"];
        b.storage.fail_writes = true;
        const AccessControlEntry operate = make_entry(Privilege::kOperate, AuthMode::kCase, {kAlice}, {});
        // Each refused write returns the store's error and leaves both the list in memory and its
        // record as they were. The empty replacement goes through a delete and fails the same way.
        EXPECT_EQ(b.acl->ReplaceEntries(1, &operate, 1), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(b.acl->ReplaceEntries(1, nullptr, 0), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(b.acl->CreateEntry(3, operate), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(b.acl->GetEntryCount(1), 4u);
        EXPECT_EQ(b.acl->GetEntryCount(3), 0u);
        EXPECT_EQ(b.platform.store.values["f/1/acl"], stored);
        EXPECT_EQ(b.acl->Check(case_subject(1, kAlice), path_of(0, kBasic), Privilege::kView), CHIP_NO_ERROR);
        EXPECT_EQ(b.acl->Check(case_subject(1, kAlice), path_of(0, kBasic), Privilege::kOperate), CHIP_ERROR_ACCESS_DENIED);
        // A fabric's removal takes its entries out of the check even when the store fails.
        EXPECT_EQ(b.acl->DeleteAllEntriesForFabric(2), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(b.acl->Check(case_subject(2, kCarol), path_of(0, kBasic), Privilege::kView), CHIP_ERROR_ACCESS_DENIED);
        b.storage.fail_writes = false;
        // Once writes work again, the replacement replaces Alice's View with Operate.
        EXPECT_EQ(b.acl->ReplaceEntries(1, &operate, 1), CHIP_NO_ERROR);
        EXPECT_EQ(b.acl->Check(case_subject(1, kAlice), path_of(0, kBasic), Privilege::kOperate), CHIP_NO_ERROR);
    });
}

}  // namespace
