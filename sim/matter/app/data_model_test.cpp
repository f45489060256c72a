// The attribute store over the device's tables: defaults, persistence across a restart,
// the On/Off start-up behaviour, range and type checks, change reports and data versions,
// and the reads of stored, external and global attributes.
#include "matter/app/data_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matter/app/clusters.h"
#include "matter_testing/bytes.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using chip::Protocols::InteractionModel::Status;
using matter_testing::EdgeDriver;
using matter_testing::RunOnStackThread;
using matter_testing::to_hex;

constexpr EndpointId kLight = 1;

// Runs the OnOffServer read inside RunOnStackThread and returns the value captured by reference.
// It starts false, so a read that fails counts as off, and the EXPECT reports the failure.
bool on_off() {
    bool value = false;
    RunOnStackThread([&] { EXPECT_EQ(OnOffServer::Instance().getOnOffValue(kLight, &value), Status::Success); });
    return value;
}

// Maps the bool onto the On or Off command id and passes false as the third argument. Any status
// other than Success fails the test.
void set_on_off(bool value) {
    RunOnStackThread([&] {
        EXPECT_EQ(OnOffServer::Instance().setOnOffValue(kLight, value ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id,
                                                        false),
                  Status::Success);
    });
}

// The start-up behaviour: null keeps the stored OnOff, the others set it.
TEST(DataModelStartUp, StartUpOnOffDecidesTheLightAfterARestart) {
    // before is the OnOff set before the restart, startup is the StartUpOnOff written, and after
    // is the OnOff expected once the server is back. For example, {true, 2, false}: the light is
    // on, 2 inverts it, so it is off after the restart; with 2 the result always depends on
    // before.
    struct Case {
        bool before;
        int startup;  // -1 for null
        bool after;
    } cases[] = {
        {false, 0, false}, {true, 0, false}, {false, 1, true}, {true, 1, true},
        {false, 2, true},  {true, 2, false}, {false, -1, false}, {true, -1, true},
    };
    for (const Case& c : cases) {
        // The lambdas given to simtest::run and RunOnStackThread capture nothing. The current case
        // reaches them through this function-local static, which is reassigned on every pass of
        // the loop.
        static Case current;
        current = c;
        // Each case gets its own simtest::run and its own StartStack, then sets OnOff before
        // StartUpOnOff, so the restart sees both values.
        EXPECT_SIM_OK(simtest::run([] {
            matter_testing::StartStack();
            set_on_off(current.before);
            RunOnStackThread([] {
                // A negative startup selects SetNull. The values 0 to 2 are cast straight to the
                // enum.
                if (current.startup < 0) {
                    EXPECT_EQ(OnOff::Attributes::StartUpOnOff::SetNull(kLight), Status::Success);
                } else {
                    EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Set(kLight, static_cast<OnOff::StartUpOnOffEnum>(current.startup)),
                              Status::Success);
                }
            });
            // ASSERT rather than EXPECT, so the checks below are never made against a server that
            // failed to restart.
            ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
            // Streams before and startup, so a failing line names its case.
            EXPECT_EQ(on_off(), current.after) << current.before << " " << current.startup;
            // StartUpOnOff itself survived the restart.
            RunOnStackThread([] {
                DataModel::Nullable<OnOff::StartUpOnOffEnum> startup;
                ASSERT_EQ(OnOff::Attributes::StartUpOnOff::Get(kLight, startup), Status::Success);
                // Null-ness must match the case, and the stored value is compared only when one is
                // present.
                EXPECT_EQ(startup.IsNull(), current.startup < 0);
                if (!startup.IsNull()) {
                    EXPECT_EQ(static_cast<int>(startup.Value()), current.startup);
                }
            });
        }));
    }
}

// StartUpOnOff is set to null first, so the restart keeps the stored OnOff instead of replacing it
// (see the start-up test above).
TEST(DataModelPersistence, PersistedAttributesSurviveARestartAndTheOthersTakeTheirDefaults) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::CorePlatform& platform = matter_testing::StartStack();
        RunOnStackThread([] {
            EXPECT_EQ(OnOff::Attributes::StartUpOnOff::SetNull(kLight), Status::Success);
            EXPECT_EQ(SetAttributeBool(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id, true), Status::Success);
            EXPECT_EQ(SetAttributeUnsigned(kLight, OnOff::Id, OnOff::Attributes::OnTime::Id, 300), Status::Success);
            EXPECT_EQ(SetAttributeUnsigned(kLight, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, 40), Status::Success);
            EXPECT_EQ(SetAttributeString(0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id,
                                         CharSpan::fromCharString("kitchen")),
                      Status::Success);
        });
        // The persisted values are in the store, under the attribute's path.
        EXPECT_EQ(to_hex(platform.store.values.at("g/a/1/6/0")), "01");
        // Keys are "g/a/<endpoint>/<cluster>/<attribute>" with the ids in hex. Under the standard
        // Matter ids, 1/6/0 is OnOff, 1/6/4003 is StartUpOnOff and 0/28/5 is NodeLabel.
        EXPECT_EQ(to_hex(platform.store.values.at("g/a/1/6/4003")), "ff");
        EXPECT_EQ(to_hex(platform.store.values.at("g/a/0/28/5")), "076b69746368656e");
        // OnTime (1/6/4001) has no key, so the 300 written above is not persisted, and after the
        // restart it reads 0.
        EXPECT_EQ(platform.store.values.count("g/a/1/6/4001"), 0u);

        // Only the persisted attributes come back from the store. OnTime and OffWaitTime fall back
        // to their defaults.
        ASSERT_EQ(matter_testing::RestartServer(), CHIP_NO_ERROR);
        RunOnStackThread([] {
            bool on = false;
            // The outputs start at values other than those expected, so a Get that leaves them
            // untouched is caught.
            uint64_t on_time = 1, wait = 1;
            EXPECT_EQ(GetAttributeBool(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id, on), Status::Success);
            EXPECT_EQ(GetAttributeUnsigned(kLight, OnOff::Id, OnOff::Attributes::OnTime::Id, on_time), Status::Success);
            EXPECT_EQ(GetAttributeUnsigned(kLight, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, wait), Status::Success);
            EXPECT_TRUE(on);
            EXPECT_EQ(on_time, 0u);
            EXPECT_EQ(wait, 0u);
            // A 33-byte buffer receives the label. GetAttributeString shrinks span to the bytes it
            // read, which the string is then built from.
            char label[33];
            MutableCharSpan span(label);
            EXPECT_EQ(GetAttributeString(0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id, span),
                      Status::Success);
            EXPECT_EQ(std::string(span.data(), span.size()), "kitchen");
        });
    }));
}

TEST(DataModelPersistence, AStoredValueThatDoesNotFitItsAttributeIsIgnored) {
    EXPECT_SIM_OK(simtest::run([] {
        // StartPlatform is used without the server, so the store can be seeded with bad bytes
        // before StartServer loads it.
        matter_testing::CorePlatform& platform = matter_testing::StartPlatform();
        platform.store.values["g/a/1/6/0"] = {1, 1};              // two bytes for a boolean
        platform.store.values["g/a/0/28/5"] = {40, 'a', 'b'};     // a length beyond the bytes
        ASSERT_EQ(matter_testing::StartServer(), CHIP_NO_ERROR);
        // The two-byte boolean is ignored, so OnOff keeps its default of off.
        EXPECT_FALSE(on_off());
        RunOnStackThread([] {
            char label[33];
            MutableCharSpan span(label);
            EXPECT_EQ(GetAttributeString(0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id, span),
                      Status::Success);
            // The string whose length runs past its bytes is ignored too, leaving the label empty.
            EXPECT_EQ(span.size(), 0u);
        });
    }));
}

TEST(DataModelWrites, WritesAreCheckedAgainstTheTables) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        RunOnStackThread([] {
            // Each row writes through SetAttributeUnsigned and names the status expected.
            // StartUpOnOff accepts 2 but rejects 3. 0x10000 is one past 0xFFFF, so it does not fit
            // OnTime's 16 bits. The lookup reports the endpoint, cluster or attribute that is
            // missing, and the external SupportedFabrics refuses writes.
            struct Case {
                const char* name;
                EndpointId endpoint;
                ClusterId cluster;
                AttributeId attribute;
                uint64_t value;
                Status status;
            } cases[] = {
                {"StartUpOnOff in range", kLight, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id, 2, Status::Success},
                {"StartUpOnOff above its maximum", kLight, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id, 3,
                 Status::ConstraintError},
                {"a boolean of 2", kLight, OnOff::Id, OnOff::Attributes::OnOff::Id, 2, Status::ConstraintError},
                {"a 16-bit value too wide", kLight, OnOff::Id, OnOff::Attributes::OnTime::Id, 0x10000, Status::ConstraintError},
                {"no such attribute", kLight, OnOff::Id, 0x1234, 0, Status::UnsupportedAttribute},
                {"no such cluster on the endpoint", 0, OnOff::Id, OnOff::Attributes::OnOff::Id, 0, Status::UnsupportedCluster},
                {"no such endpoint", 5, OnOff::Id, OnOff::Attributes::OnOff::Id, 0, Status::UnsupportedEndpoint},
                {"an external attribute", 0, OperationalCredentials::Id, OperationalCredentials::Attributes::SupportedFabrics::Id,
                 1, Status::UnsupportedWrite},
            };
            // The row's name is streamed, so a mismatch identifies which check failed.
            for (const Case& c : cases) {
                EXPECT_EQ(SetAttributeUnsigned(c.endpoint, c.cluster, c.attribute, c.value), c.status) << c.name;
            }
            // The storage bytes must be of the attribute's own type.
            const uint8_t one = 1;
            // The byte value 1 would be a valid boolean. The write is rejected only because the
            // type tag given differs from the attribute's.
            EXPECT_EQ(emberAfWriteAttribute(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id, &one, ZCL_INT8U_ATTRIBUTE_TYPE),
                      Status::InvalidDataType);
            // Null only where the table allows it.
            EXPECT_EQ(SetAttributeNull(kLight, OnOff::Id, OnOff::Attributes::OnTime::Id), Status::ConstraintError);
            EXPECT_EQ(SetAttributeNull(kLight, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id), Status::Success);
            // A text longer than the attribute holds.
            EXPECT_EQ(SetAttributeString(0, BasicInformation::Id, BasicInformation::Attributes::NodeLabel::Id,
                                         CharSpan::fromCharString("0123456789012345678901234567890123")),
                      Status::ConstraintError);
        });
    }));
}

TEST(DataModelWrites, OnlyChangesAreReportedAndEachMovesTheDataVersionOn) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // These are static for the same reason as the start-up test: the lambdas capture nothing.
        static DataVersion before, after;
        RunOnStackThread([] { before = *emberAfDataVersionStorage(ConcreteClusterPath(kLight, OnOff::Id)); });
        // Three set calls are made but only the middle one changes OnOff. The first and last find
        // the value already in place.
        set_on_off(false);  // already off: nothing changes
        set_on_off(true);
        set_on_off(true);
        RunOnStackThread([] { after = *emberAfDataVersionStorage(ConcreteClusterPath(kLight, OnOff::Id)); });
        // On also sets GlobalSceneControl, which was already true.
        ASSERT_EQ(driver.attribute_changes.size(), 1u);
        EXPECT_TRUE(driver.attribute_changes[0] == ConcreteAttributePath(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id));
        // The data version moves by exactly one, matching the single reported change. Writes that
        // change nothing leave it where it was.
        EXPECT_EQ(after, before + 1);
    }));
}

TEST(DataModelReads, AttributesReadInTheirTlvForm) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // path is read through the driver. error is the result expected, and tlv is the expected
        // encoding as hex, with spaces used only for layout.
        struct Case {
            const char* name;
            ConcreteAttributePath path;
            CHIP_ERROR error;
            const char* tlv;
        } cases[] = {
            {"OnOff", {kLight, OnOff::Id, OnOff::Attributes::OnOff::Id}, CHIP_NO_ERROR, "08"},
            {"StartUpOnOff", {kLight, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id}, CHIP_NO_ERROR, "0400"},
            {"FeatureMap", {kLight, OnOff::Id, 0xFFFC}, CHIP_NO_ERROR, "0401"},
            {"ClusterRevision", {kLight, OnOff::Id, 0xFFFD}, CHIP_NO_ERROR, "0406"},
            {"AcceptedCommandList", {kLight, OnOff::Id, 0xFFF9}, CHIP_NO_ERROR, "1604000401040204400441044218"},
            {"GeneratedCommandList", {kLight, Groups::Id, 0xFFF8}, CHIP_NO_ERROR, "16040004010402040318"},
            {"AttributeList", {kLight, Groups::Id, 0xFFFB}, CHIP_NO_ERROR, "160400 05fcff 05fdff 05f8ff 05f9ff 05fbff 18"},
            {"SupportedFabrics", {0, OperationalCredentials::Id, OperationalCredentials::Attributes::SupportedFabrics::Id},
             CHIP_NO_ERROR, "0405"},
            {"CommissionedFabrics", {0, OperationalCredentials::Id, OperationalCredentials::Attributes::CommissionedFabrics::Id},
             CHIP_NO_ERROR, "0400"},
            {"WindowStatus", {0, AdministratorCommissioning::Id, AdministratorCommissioning::Attributes::WindowStatus::Id},
             CHIP_NO_ERROR, "0400"},
            {"AdminFabricIndex", {0, AdministratorCommissioning::Id, AdministratorCommissioning::Attributes::AdminFabricIndex::Id},
             CHIP_NO_ERROR, "14"},
            {"DeviceTypeList", {kLight, Descriptor::Id, Descriptor::Attributes::DeviceTypeList::Id}, CHIP_NO_ERROR,
             "16 15 25 00 0001 24 01 01 18 18"},
            {"ServerList", {kLight, Descriptor::Id, Descriptor::Attributes::ServerList::Id}, CHIP_NO_ERROR,
             "16 0403 0404 0406 041d 18"},
            {"PartsList of the root", {0, Descriptor::Id, Descriptor::Attributes::PartsList::Id}, CHIP_NO_ERROR, "16 0401 18"},
            // The diagnostics provider of these tests supports nothing.
            {"RebootCount", {0, GeneralDiagnostics::Id, GeneralDiagnostics::Attributes::RebootCount::Id},
             CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE, ""},
            {"no such attribute", {kLight, OnOff::Id, 0x1234}, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute), ""},
            {"no such cluster", {kLight, 0x0008, 0}, CHIP_IM_GLOBAL_STATUS(UnsupportedCluster), ""},
            {"no such endpoint", {2, OnOff::Id, 0}, CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint), ""},
        };
        // Both sides pass through to_hex, and the expected side first through from_hex. The
        // comparison is therefore made in one hex form whatever spacing the table uses.
        for (const Case& c : cases) {
            // A fresh vector for each case, so bytes from an earlier read never reach a later
            // comparison.
            std::vector<uint8_t> tlv;
            EXPECT_EQ(driver.ReadAttribute(c.path, tlv), c.error) << c.name;
            EXPECT_EQ(to_hex(tlv), to_hex(matter_testing::from_hex(c.tlv))) << c.name;
        }
    }));
}

TEST(DataModelWrites, TlvWritesDecodeByTheAttributesType) {
    EXPECT_SIM_OK(simtest::run([] {
        matter_testing::StartStack();
        EdgeDriver driver;
        // WriteAttribute takes a callback that encodes the value with an anonymous tag. The driver
        // decodes it by StartUpOnOff's own type.
        const ConcreteAttributePath startup(kLight, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
        EXPECT_EQ(driver.WriteAttribute(startup, [](TLV::TLVWriter& w) { return w.Put(TLV::AnonymousTag(), uint8_t(1)); }),
                  CHIP_NO_ERROR);
        EXPECT_EQ(driver.WriteAttribute(startup, [](TLV::TLVWriter& w) { return w.PutNull(TLV::AnonymousTag()); }),
                  CHIP_NO_ERROR);
        // 7 is above StartUpOnOff's maximum, as 3 was in the table test, so it is a
        // ConstraintError.
        EXPECT_EQ(driver.WriteAttribute(startup, [](TLV::TLVWriter& w) { return w.Put(TLV::AnonymousTag(), uint8_t(7)); }),
                  CHIP_IM_GLOBAL_STATUS(ConstraintError));
        // A string cannot decode as this attribute's type, so InvalidDataType comes back before
        // any range check.
        EXPECT_EQ(driver.WriteAttribute(startup, [](TLV::TLVWriter& w) { return w.PutString(TLV::AnonymousTag(), "on"); }),
                  CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        // OnOff is not writable: commands change it.
        EXPECT_EQ(driver.WriteAttribute(ConcreteAttributePath(kLight, OnOff::Id, OnOff::Attributes::OnOff::Id),
                                        [](TLV::TLVWriter& w) { return w.PutBoolean(TLV::AnonymousTag(), true); }),
                  CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
        // The null written second is still there. Neither the out-of-range value nor the string
        // replaced it, and the OnOff write touched a different attribute.
        DataModel::Nullable<uint8_t> value;
        ASSERT_EQ(driver.Read(startup, value), CHIP_NO_ERROR);
        EXPECT_TRUE(value.IsNull());
    }));
}

}  // namespace
