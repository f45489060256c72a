// The clusters of the device: identifiers, the commands it accepts (their decodable
// fields) and the responses it sends, the servers' callbacks, and the On/Off and Identify
// servers.
#pragma once

#include <stdint.h>

#include "matter/app/data_model.h"

namespace chip {
namespace app {
namespace Clusters {

// A command without fields.
template <ClusterId kCluster, CommandId kCommand>
struct EmptyCommand {
    // GetClusterId and GetCommandId come from the template arguments, so each fieldless command is
    // its own type per cluster and command pair. Code can read the command's identity from the
    // type alone, with no instance.
    static constexpr ClusterId GetClusterId() { return kCluster; }
    static constexpr CommandId GetCommandId() { return kCommand; }
    // Decode passes no field descriptors to DecodeStruct, so nothing is written into this object.
    // The result is only DecodeStruct's verdict on the container it reads.
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader); }
    // Encode writes an empty structure under `tag`, so a fieldless command can also be sent, not
    // only received.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const { return DataModel::EncodeStruct(writer, tag); }
};

// CHIP_COMMAND_IDS expands inside a struct body and gives each hand-written field struct the same
// two constexpr accessors as EmptyCommand. COMMAND is usually the enclosing namespace's Id. The
// macro is undefined after the last cluster, so it does not reach files that include this header.
#define CHIP_COMMAND_IDS(CLUSTER, COMMAND)                                 \
    static constexpr ClusterId GetClusterId() { return CLUSTER; }         \
    static constexpr CommandId GetCommandId() { return COMMAND; }

namespace Identify {
// Each cluster namespace keeps its Id next to its Attributes and Commands namespaces. Code
// comparing a path names Clusters::<cluster>::Id instead of a bare number.
constexpr ClusterId Id = 0x0003;
namespace Attributes {
namespace IdentifyTime { constexpr AttributeId Id = 0x0000; }
namespace IdentifyType { constexpr AttributeId Id = 0x0001; }
}  // namespace Attributes
// A value of this enum is passed to the Identify constructor as identifyType and kept in
// mIdentifyType.
enum class IdentifyTypeEnum : uint8_t {
    kNone = 0,
    kLightOutput = 1,
    kVisibleIndicator = 2,
    kAudibleBeep = 3,
    kDisplay = 4,
    kActuator = 5,
};
// The values are not contiguous: 0x02, then 0x0B, then 0xFE. Code that walks them must not assume
// a range. kBlink is the default both of the Identify constructor and of a fresh TriggerEffect
// DecodableType.
enum class EffectIdentifierEnum : uint8_t {
    kBlink = 0x00,
    kBreathe = 0x01,
    kOkay = 0x02,
    kChannelChange = 0x0B,
    kFinishEffect = 0xFE,
    kStopEffect = 0xFF,
};
// Only the default variant is named. The Identify constructor and TriggerEffect's DecodableType
// both start with it.
enum class EffectVariantEnum : uint8_t {
    kDefault = 0,
};
namespace Commands {
namespace Identify {
// Command ids are numbered per cluster: 0x00 is also AddGroup, Off, ArmFailSafe and others. A
// command is identified only by the cluster and command pair, which is what CHIP_COMMAND_IDS gives
// each type.
constexpr CommandId Id = 0x00;
// The fields keep their defaults here until Decode overwrites them. DispatchDecoded calls the
// callback only when Decode returned CHIP_NO_ERROR.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Identify::Id, Id)
    uint16_t identifyTime = 0;
    // The number given to Required is the field's context tag in the command's struct:
    // identifyTime is tag 0.
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, identifyTime)); }
};
}  // namespace Identify
namespace TriggerEffect {
// TriggerEffect is 0x40, not the next number after Identify's 0x00. Ids in a cluster need not be
// consecutive.
constexpr CommandId Id = 0x40;
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Identify::Id, Id)
    EffectIdentifierEnum effectIdentifier = EffectIdentifierEnum::kBlink;
    EffectVariantEnum effectVariant = EffectVariantEnum::kDefault;
    // The fields decode straight into the enum types: effect identifier from tag 0, variant from
    // tag 1.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, effectIdentifier), DataModel::Required(1, effectVariant));
    }
};
}  // namespace TriggerEffect
}  // namespace Commands
}  // namespace Identify

namespace Groups {
// Groups has a single attribute id here, NameSupport. Membership is handled only through the
// commands below.
constexpr ClusterId Id = 0x0004;
namespace Attributes {
namespace NameSupport { constexpr AttributeId Id = 0x0000; }
}  // namespace Attributes
namespace Commands {
namespace AddGroup {
constexpr CommandId Id = 0x00;
// AddGroup takes a group id (tag 0) and a name (tag 1), both required. Any length limit on the
// name is left to emberAfGroupsClusterAddGroupCallback.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, groupID), DataModel::Required(1, groupName));
    }
};
}  // namespace AddGroup
namespace ViewGroup {
// ViewGroup carries only the id. Its answer is ViewGroupResponse, which also carries the status
// and name.
constexpr CommandId Id = 0x01;
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    GroupId groupID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupID)); }
};
}  // namespace ViewGroup
namespace GetGroupMembership {
constexpr CommandId Id = 0x02;
// The group ids to test are decoded as a DecodableList under tag 0. The callback iterates it and
// does not receive a fixed array.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    DataModel::DecodableList<GroupId> groupList;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupList)); }
};
}  // namespace GetGroupMembership
namespace RemoveGroup {
// RemoveGroup has the same single field as ViewGroup. It is a separate type so that each has its
// own callback signature.
constexpr CommandId Id = 0x03;
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    GroupId groupID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupID)); }
};
}  // namespace RemoveGroup
namespace RemoveAllGroups {
// RemoveAllGroups has no fields, so its callback receives an EmptyCommand with nothing to read.
constexpr CommandId Id = 0x04;
using DecodableType = EmptyCommand<Clusters::Groups::Id, Id>;
}  // namespace RemoveAllGroups
namespace AddGroupIfIdentifying {
constexpr CommandId Id = 0x05;
// AddGroupIfIdentifying has the same fields and tags as AddGroup. It differs only in the command
// id and in the callback it reaches.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, groupID), DataModel::Required(1, groupName));
    }
};
}  // namespace AddGroupIfIdentifying
namespace AddGroupResponse {
// Response ids reuse the numbers of their requests: AddGroupResponse and AddGroup are both 0x00.
// Responses are named Type, not DecodableType, and define Encode only.
constexpr CommandId Id = 0x00;
struct Type {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    uint8_t status = 0;
    GroupId groupID = 0;
    // Encode is const, so the fields are copied into locals and then handed to the same Required
    // wrapper that Decode fills. The struct's order of tags is status 0, then group id 1.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        uint8_t s = status;
        GroupId g = groupID;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, s), DataModel::Required(1, g));
    }
};
}  // namespace AddGroupResponse
namespace ViewGroupResponse {
constexpr CommandId Id = 0x01;
struct Type {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    uint8_t status = 0;
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        uint8_t s = status;
        GroupId g = groupID;
        // The name is copied as a CharSpan, the same type Decode gives AddGroup's groupName. A
        // callback can echo the stored name through it.
        CharSpan n = groupName;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, s), DataModel::Required(1, g),
                                       DataModel::Required(2, n));
    }
};
}  // namespace ViewGroupResponse
namespace GetGroupMembershipResponse {
constexpr CommandId Id = 0x02;
struct Type {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    DataModel::Nullable<uint8_t> capacity;
    DataModel::List<const GroupId> groupList;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto c = capacity;
        // The group list is copied into a local like the scalar fields before EncodeStruct writes
        // it under tag 1.
        auto l = groupList;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, c), DataModel::Required(1, l));
    }
};
}  // namespace GetGroupMembershipResponse
namespace RemoveGroupResponse {
constexpr CommandId Id = 0x03;
// RemoveGroupResponse carries the same two fields, in the same tags, as AddGroupResponse.
struct Type {
    CHIP_COMMAND_IDS(Clusters::Groups::Id, Id)
    uint8_t status = 0;
    GroupId groupID = 0;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        uint8_t s = status;
        GroupId g = groupID;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, s), DataModel::Required(1, g));
    }
};
}  // namespace RemoveGroupResponse
}  // namespace Commands
}  // namespace Groups

namespace OnOff {
// The OnOff attribute and the Lighting attributes share this namespace. GlobalSceneControl, OnTime
// and OffWaitTime sit at 0x4000 to 0x4002, apart from OnOff at 0x0000.
constexpr ClusterId Id = 0x0006;
namespace Attributes {
namespace OnOff { constexpr AttributeId Id = 0x0000; }
namespace GlobalSceneControl { constexpr AttributeId Id = 0x4000; }
namespace OnTime { constexpr AttributeId Id = 0x4001; }
namespace OffWaitTime { constexpr AttributeId Id = 0x4002; }
}  // namespace Attributes
// StartUpOnOff holds one of these values or null. initOnOffServer reads it through
// StartUpOnOff::Get.
enum class StartUpOnOffEnum : uint8_t {
    kOff = 0,
    kOn = 1,
    kToggle = 2,
};
// kAcceptOnlyWhenOn is bit 0x1 of the onOffControl field that OnWithTimedOff decodes into
// BitFlags.
enum class OnOffControlBitmap : uint8_t {
    kAcceptOnlyWhenOn = 0x1,
};
namespace Attributes {
namespace StartUpOnOff {
// StartUpOnOff's Id is declared in a second Attributes block, after the enum, because its
// accessors below take StartUpOnOffEnum.
constexpr AttributeId Id = 0x4003;
// Get fills a Nullable, since the attribute may be null. Set writes a value and SetNull clears it.
// All three report an interaction model Status, not CHIP_ERROR.
Protocols::InteractionModel::Status Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value);
Protocols::InteractionModel::Status Set(EndpointId endpoint, StartUpOnOffEnum value);
Protocols::InteractionModel::Status SetNull(EndpointId endpoint);
}  // namespace StartUpOnOff
}  // namespace Attributes
namespace Commands {
namespace Off {
// Off, On and Toggle are 0x00, 0x01 and 0x02, the same numbers setOnOffValue takes as its command
// argument. A callback can pass Commands::Off::Id and the others straight through.
constexpr CommandId Id = 0x00;
using DecodableType = EmptyCommand<Clusters::OnOff::Id, Id>;
}  // namespace Off
namespace On {
constexpr CommandId Id = 0x01;
using DecodableType = EmptyCommand<Clusters::OnOff::Id, Id>;
}  // namespace On
namespace Toggle {
constexpr CommandId Id = 0x02;
using DecodableType = EmptyCommand<Clusters::OnOff::Id, Id>;
}  // namespace Toggle
namespace OffWithEffect {
// OffWithEffect's two fields decode as plain uint8_t, unlike Identify's TriggerEffect, which uses
// enums. Any byte value decodes, and what each means is left to the callback.
constexpr CommandId Id = 0x40;
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OnOff::Id, Id)
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, effectIdentifier), DataModel::Required(1, effectVariant));
    }
};
}  // namespace OffWithEffect
namespace OnWithRecallGlobalScene {
// OnWithRecallGlobalScene has no fields. Whether it changes OnOff is up to
// emberAfOnOffClusterOnWithRecallGlobalSceneCallback and setOnOffValue.
constexpr CommandId Id = 0x41;
using DecodableType = EmptyCommand<Clusters::OnOff::Id, Id>;
}  // namespace OnWithRecallGlobalScene
namespace OnWithTimedOff {
constexpr CommandId Id = 0x42;
// Three required fields: control bits at tag 0, onTime at tag 1, offWaitTime at tag 2. The two
// times fit in 16 bits each.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OnOff::Id, Id)
    BitFlags<OnOffControlBitmap> onOffControl;
    uint16_t onTime = 0;
    uint16_t offWaitTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, onOffControl), DataModel::Required(1, onTime),
                                       DataModel::Required(2, offWaitTime));
    }
};
}  // namespace OnWithTimedOff
}  // namespace Commands
}  // namespace OnOff

namespace Descriptor {
// Descriptor has only attribute ids here and no commands, so no callback below belongs to it.
constexpr ClusterId Id = 0x001D;
namespace Attributes {
namespace DeviceTypeList { constexpr AttributeId Id = 0x0000; }
namespace ServerList { constexpr AttributeId Id = 0x0001; }
namespace ClientList { constexpr AttributeId Id = 0x0002; }
namespace PartsList { constexpr AttributeId Id = 0x0003; }
}  // namespace Attributes
}  // namespace Descriptor

namespace AccessControl {
// Only the cluster id lives here. The entries and the check are chip::Access::AccessControl, a
// different namespace with the same last name. Code inside Clusters must qualify the class.
constexpr ClusterId Id = 0x001F;
}

namespace BasicInformation {
// The attribute ids are not contiguous: 0x0011 and 0x0014 have no name here. A table indexed
// directly by id would have holes.
constexpr ClusterId Id = 0x0028;
namespace Attributes {
namespace DataModelRevision { constexpr AttributeId Id = 0x0000; }
namespace VendorName { constexpr AttributeId Id = 0x0001; }
namespace VendorID { constexpr AttributeId Id = 0x0002; }
namespace ProductName { constexpr AttributeId Id = 0x0003; }
namespace ProductID { constexpr AttributeId Id = 0x0004; }
namespace NodeLabel { constexpr AttributeId Id = 0x0005; }
namespace Location { constexpr AttributeId Id = 0x0006; }
namespace HardwareVersion { constexpr AttributeId Id = 0x0007; }
namespace HardwareVersionString { constexpr AttributeId Id = 0x0008; }
namespace SoftwareVersion { constexpr AttributeId Id = 0x0009; }
namespace SoftwareVersionString { constexpr AttributeId Id = 0x000A; }
namespace ManufacturingDate { constexpr AttributeId Id = 0x000B; }
namespace PartNumber { constexpr AttributeId Id = 0x000C; }
namespace ProductURL { constexpr AttributeId Id = 0x000D; }
namespace ProductLabel { constexpr AttributeId Id = 0x000E; }
namespace SerialNumber { constexpr AttributeId Id = 0x000F; }
namespace LocalConfigDisabled { constexpr AttributeId Id = 0x0010; }
namespace UniqueID { constexpr AttributeId Id = 0x0012; }
namespace CapabilityMinima { constexpr AttributeId Id = 0x0013; }
namespace SpecificationVersion { constexpr AttributeId Id = 0x0015; }
namespace MaxPathsPerInvoke { constexpr AttributeId Id = 0x0016; }
}  // namespace Attributes
}  // namespace BasicInformation

namespace GeneralCommissioning {
// The Breadcrumb attribute is what ArmFailSafe and SetRegulatoryConfig carry as their 64-bit
// breadcrumb field.
constexpr ClusterId Id = 0x0030;
namespace Attributes {
namespace Breadcrumb { constexpr AttributeId Id = 0x0000; }
namespace BasicCommissioningInfo { constexpr AttributeId Id = 0x0001; }
namespace RegulatoryConfig { constexpr AttributeId Id = 0x0002; }
namespace LocationCapability { constexpr AttributeId Id = 0x0003; }
namespace SupportsConcurrentConnection { constexpr AttributeId Id = 0x0004; }
}  // namespace Attributes
// errorCode in all three General Commissioning responses is one of these. kOk, which is 0, is
// ResponseType's default.
enum class CommissioningErrorEnum : uint8_t {
    kOk = 0,
    kValueOutsideRange = 1,
    kInvalidAuthentication = 2,
    kNoFailSafe = 3,
    kBusyWithOtherAdmin = 4,
};
namespace Commands {
namespace ArmFailSafe {
// ArmFailSafe takes the expiry length in seconds (tag 0) and a breadcrumb (tag 1). Both are
// required.
constexpr CommandId Id = 0x00;
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GeneralCommissioning::Id, Id)
    uint16_t expiryLengthSeconds = 0;
    uint64_t breadcrumb = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, expiryLengthSeconds), DataModel::Required(1, breadcrumb));
    }
};
}  // namespace ArmFailSafe
namespace SetRegulatoryConfig {
constexpr CommandId Id = 0x02;
// countryCode is a CharSpan. Its length is not checked while decoding, so the callback must check
// it.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GeneralCommissioning::Id, Id)
    uint8_t newRegulatoryConfig = 0;
    CharSpan countryCode;
    uint64_t breadcrumb = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, newRegulatoryConfig), DataModel::Required(1, countryCode),
                                       DataModel::Required(2, breadcrumb));
    }
};
}  // namespace SetRegulatoryConfig
namespace CommissioningComplete {
// CommissioningComplete has no fields.
constexpr CommandId Id = 0x04;
using DecodableType = EmptyCommand<Clusters::GeneralCommissioning::Id, Id>;
}  // namespace CommissioningComplete
// The three responses share their fields: an error code and a debug text.
template <CommandId kId>
struct ResponseType {
    // Each alias below instantiates ResponseType with its own id, so the three responses share
    // fields and code but are distinct types. It has Decode as well as Encode, so the same type
    // can read a response back.
    CHIP_COMMAND_IDS(Clusters::GeneralCommissioning::Id, kId)
    CommissioningErrorEnum errorCode = CommissioningErrorEnum::kOk;
    CharSpan debugText;
    // errorCode goes under tag 0 and debugText under tag 1. Both are Required, so an empty debug
    // text is still written.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto e = errorCode;
        auto d = debugText;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, e), DataModel::Required(1, d));
    }
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, errorCode), DataModel::Required(1, debugText));
    }
};
namespace ArmFailSafeResponse {
// Each response id is its request's id plus one: ArmFailSafe 0x00 gives 0x01, SetRegulatoryConfig
// 0x02 gives 0x03, CommissioningComplete 0x04 gives 0x05.
constexpr CommandId Id = 0x01;
using Type = ResponseType<Id>;
}  // namespace ArmFailSafeResponse
namespace SetRegulatoryConfigResponse {
constexpr CommandId Id = 0x03;
using Type = ResponseType<Id>;
}  // namespace SetRegulatoryConfigResponse
namespace CommissioningCompleteResponse {
constexpr CommandId Id = 0x05;
using Type = ResponseType<Id>;
}  // namespace CommissioningCompleteResponse
}  // namespace Commands
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics {
// TestEventTriggersEnabled is 0x0008. The ids between UpTime and it have no name here.
constexpr ClusterId Id = 0x0033;
namespace Attributes {
namespace NetworkInterfaces { constexpr AttributeId Id = 0x0000; }
namespace RebootCount { constexpr AttributeId Id = 0x0001; }
namespace UpTime { constexpr AttributeId Id = 0x0002; }
namespace TestEventTriggersEnabled { constexpr AttributeId Id = 0x0008; }
}  // namespace Attributes
namespace Commands {
namespace TestEventTrigger {
constexpr CommandId Id = 0x00;
// enableKey (tag 0) and eventTrigger (tag 1) are both required. Comparing the key and acting on
// the trigger is left to the callback.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GeneralDiagnostics::Id, Id)
    ByteSpan enableKey;
    uint64_t eventTrigger = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, enableKey), DataModel::Required(1, eventTrigger));
    }
};
}  // namespace TestEventTrigger
namespace TimeSnapshot {
constexpr CommandId Id = 0x01;
using DecodableType = EmptyCommand<Clusters::GeneralDiagnostics::Id, Id>;
}  // namespace TimeSnapshot
namespace TimeSnapshotResponse {
constexpr CommandId Id = 0x02;
// systemTimeMs is always written. posixTimeMs is Nullable and is written as null when it has no
// value, because both fields use Required.
struct Type {
    CHIP_COMMAND_IDS(Clusters::GeneralDiagnostics::Id, Id)
    uint64_t systemTimeMs = 0;
    DataModel::Nullable<uint64_t> posixTimeMs;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto s = systemTimeMs;
        auto p = posixTimeMs;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, s), DataModel::Required(1, p));
    }
};
}  // namespace TimeSnapshotResponse
}  // namespace Commands
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
// AdminFabricIndex and AdminVendorId describe who opened the current commissioning window.
// WindowStatus tells whether a window is open.
constexpr ClusterId Id = 0x003C;
namespace Attributes {
namespace WindowStatus { constexpr AttributeId Id = 0x0000; }
namespace AdminFabricIndex { constexpr AttributeId Id = 0x0001; }
namespace AdminVendorId { constexpr AttributeId Id = 0x0002; }
}  // namespace Attributes
// kEnhancedWindowOpen is 1 and kBasicWindowOpen is 2. They are not ordered by any strength.
enum class CommissioningWindowStatusEnum : uint8_t {
    kWindowNotOpen = 0,
    kEnhancedWindowOpen = 1,
    kBasicWindowOpen = 2,
};
// Statuses of this cluster's commands.
enum class StatusCode : uint8_t {
    // Only 2, 3 and 4 are named; 0 and 1 are not values of this enum.
    kBusy = 2,
    kPAKEParameterError = 3,
    kWindowNotOpen = 4,
};
namespace Commands {
namespace OpenCommissioningWindow {
constexpr CommandId Id = 0x00;
// All five fields are required, at tags 0 to 4. The verifier and salt are byte strings and
// iterations is 32-bit. None is range-checked while decoding.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::AdministratorCommissioning::Id, Id)
    uint16_t commissioningTimeout = 0;
    ByteSpan PAKEPasscodeVerifier;
    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    ByteSpan salt;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, commissioningTimeout),
                                       DataModel::Required(1, PAKEPasscodeVerifier), DataModel::Required(2, discriminator),
                                       DataModel::Required(3, iterations), DataModel::Required(4, salt));
    }
};
}  // namespace OpenCommissioningWindow
namespace OpenBasicCommissioningWindow {
constexpr CommandId Id = 0x01;
// OpenBasicCommissioningWindow takes only a timeout, since it carries no verifier, discriminator,
// iterations or salt.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::AdministratorCommissioning::Id, Id)
    uint16_t commissioningTimeout = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, commissioningTimeout));
    }
};
}  // namespace OpenBasicCommissioningWindow
namespace RevokeCommissioning {
// RevokeCommissioning has no fields.
constexpr CommandId Id = 0x02;
using DecodableType = EmptyCommand<Clusters::AdministratorCommissioning::Id, Id>;
}  // namespace RevokeCommissioning
}  // namespace Commands
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
// The attribute ids run from 0x0000 to 0x0005 without gaps.
constexpr ClusterId Id = 0x003E;
namespace Attributes {
namespace NOCs { constexpr AttributeId Id = 0x0000; }
namespace Fabrics { constexpr AttributeId Id = 0x0001; }
namespace SupportedFabrics { constexpr AttributeId Id = 0x0002; }
namespace CommissionedFabrics { constexpr AttributeId Id = 0x0003; }
namespace TrustedRootCertificates { constexpr AttributeId Id = 0x0004; }
namespace CurrentFabricIndex { constexpr AttributeId Id = 0x0005; }
}  // namespace Attributes
// 7 and 8 are not values of this enum. The list jumps from kInvalidAdminSubject, which is 6, to
// kFabricConflict, which is 9.
enum class NodeOperationalCertStatusEnum : uint8_t {
    kOk = 0,
    kInvalidPublicKey = 1,
    kInvalidNodeOpId = 2,
    kInvalidNOC = 3,
    kMissingCsr = 4,
    kTableFull = 5,
    kInvalidAdminSubject = 6,
    kFabricConflict = 9,
    kLabelConflict = 10,
    kInvalidFabricIndex = 11,
};
// There is no value 0. A freshly constructed CertificateChainRequest asks for the DAC until Decode
// sets the field.
enum class CertificateChainTypeEnum : uint8_t {
    kDACCertificate = 1,
    kPAICertificate = 2,
};
namespace Commands {
namespace AttestationRequest {
constexpr CommandId Id = 0x00;
// The nonce is a required byte string at tag 0. Its length is not checked while decoding.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan attestationNonce;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, attestationNonce)); }
};
}  // namespace AttestationRequest
namespace AttestationResponse {
constexpr CommandId Id = 0x01;
// AttestationResponse sends two byte strings, the elements at tag 0 and the signature at tag 1.
struct Type {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan attestationElements;
    ByteSpan attestationSignature;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto e = attestationElements;
        auto s = attestationSignature;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, e), DataModel::Required(1, s));
    }
};
}  // namespace AttestationResponse
namespace CertificateChainRequest {
constexpr CommandId Id = 0x02;
// The certificate type decodes straight into CertificateChainTypeEnum at tag 0.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    CertificateChainTypeEnum certificateType = CertificateChainTypeEnum::kDACCertificate;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, certificateType)); }
};
}  // namespace CertificateChainRequest
namespace CertificateChainResponse {
constexpr CommandId Id = 0x03;
struct Type {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan certificate;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto c = certificate;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, c));
    }
};
}  // namespace CertificateChainResponse
namespace CSRRequest {
constexpr CommandId Id = 0x04;
// isForUpdateNOC uses Optionally. When tag 1 is missing, the Optional stays empty, so the callback
// must test it before reading it. CSRNonce is required.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan CSRNonce;
    Optional<bool> isForUpdateNOC;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, CSRNonce), DataModel::Optionally(1, isForUpdateNOC));
    }
};
}  // namespace CSRRequest
namespace CSRResponse {
constexpr CommandId Id = 0x05;
// CSRResponse has the same shape as AttestationResponse: two byte strings at tags 0 and 1.
struct Type {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan NOCSRElements;
    ByteSpan attestationSignature;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto e = NOCSRElements;
        auto s = attestationSignature;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, e), DataModel::Required(1, s));
    }
};
}  // namespace CSRResponse
namespace AddNOC {
constexpr CommandId Id = 0x06;
// AddNOC needs the NOC, IPK, admin subject and vendor id, but only tag 1, the ICAC, may be absent.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan NOCValue;
    Optional<ByteSpan> ICACValue;
    ByteSpan IPKValue;
    // caseAdminSubject is a plain uint64_t. Whether it is an operational node id or a CAT (see
    // IsOperationalNodeId and IsCASEAuthTag) is left to the callback.
    uint64_t caseAdminSubject = 0;
    VendorId adminVendorId = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, NOCValue), DataModel::Optionally(1, ICACValue),
                                       DataModel::Required(2, IPKValue), DataModel::Required(3, caseAdminSubject),
                                       DataModel::Required(4, adminVendorId));
    }
};
}  // namespace AddNOC
namespace UpdateNOC {
constexpr CommandId Id = 0x07;
// UpdateNOC carries only the NOC and an optional ICAC. It has no IPK, admin subject or vendor id.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan NOCValue;
    Optional<ByteSpan> ICACValue;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, NOCValue), DataModel::Optionally(1, ICACValue));
    }
};
}  // namespace UpdateNOC
namespace NOCResponse {
constexpr CommandId Id = 0x08;
// NOCResponse always sends statusCode. fabricIndex and debugText use Optionally, so an empty
// Optional is left out of the struct and not sent as null.
struct Type {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    NodeOperationalCertStatusEnum statusCode = NodeOperationalCertStatusEnum::kOk;
    Optional<FabricIndex> fabricIndex;
    Optional<CharSpan> debugText;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto s = statusCode;
        auto f = fabricIndex;
        auto d = debugText;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, s), DataModel::Optionally(1, f),
                                       DataModel::Optionally(2, d));
    }
    // Decode mirrors Encode tag for tag, so a response can be read back into the same type.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, statusCode), DataModel::Optionally(1, fabricIndex),
                                       DataModel::Optionally(2, debugText));
    }
};
}  // namespace NOCResponse
namespace UpdateFabricLabel {
constexpr CommandId Id = 0x09;
// The new label is a CharSpan. Its length and uniqueness are not checked while decoding.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    CharSpan label;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, label)); }
};
}  // namespace UpdateFabricLabel
namespace RemoveFabric {
constexpr CommandId Id = 0x0A;
// fabricIndex is the fabric to remove, decoded from tag 0. It need not be the fabric of the
// session that sent the command.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    FabricIndex fabricIndex = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, fabricIndex)); }
};
}  // namespace RemoveFabric
namespace AddTrustedRootCertificate {
constexpr CommandId Id = 0x0B;
// The root certificate is a single required byte string at tag 0.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::OperationalCredentials::Id, Id)
    ByteSpan rootCACertificate;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, rootCACertificate));
    }
};
}  // namespace AddTrustedRootCertificate
}  // namespace Commands
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
// The group key map and group table are per fabric, alongside the per-fabric limits at 0x0002 and
// 0x0003.
constexpr ClusterId Id = 0x003F;
namespace Attributes {
namespace GroupKeyMap { constexpr AttributeId Id = 0x0000; }
namespace GroupTable { constexpr AttributeId Id = 0x0001; }
namespace MaxGroupsPerFabric { constexpr AttributeId Id = 0x0002; }
namespace MaxGroupKeysPerFabric { constexpr AttributeId Id = 0x0003; }
}  // namespace Attributes
// The set's security policy is decoded straight into this enum at tag 1 of GroupKeySetStruct.
enum class GroupKeySecurityPolicyEnum : uint8_t {
    kTrustFirst = 0,
    kCacheAndSync = 1,
};
namespace Structs {
namespace GroupKeySetStruct {
// A key set holds three epochs, each a nullable key and a nullable start time. A null epoch has
// neither a key nor a time.
struct Type {
    uint16_t groupKeySetID = 0;
    GroupKeySecurityPolicyEnum groupKeySecurityPolicy = GroupKeySecurityPolicyEnum::kTrustFirst;
    DataModel::Nullable<ByteSpan> epochKey0;
    DataModel::Nullable<uint64_t> epochStartTime0;
    DataModel::Nullable<ByteSpan> epochKey1;
    DataModel::Nullable<uint64_t> epochStartTime1;
    DataModel::Nullable<ByteSpan> epochKey2;
    DataModel::Nullable<uint64_t> epochStartTime2;
    // All eight fields are Required but nullable: each must be present in what is received, though
    // it may be null.
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return DataModel::DecodeStruct(reader, DataModel::Required(0, groupKeySetID),
                                       DataModel::Required(1, groupKeySecurityPolicy), DataModel::Required(2, epochKey0),
                                       DataModel::Required(3, epochStartTime0), DataModel::Required(4, epochKey1),
                                       DataModel::Required(5, epochStartTime1), DataModel::Required(6, epochKey2),
                                       DataModel::Required(7, epochStartTime2));
    }
    // Only the set id, the policy and the three start times are taken from the object. The three
    // key tags get the null `none` built below.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto id = groupKeySetID;
        auto policy = groupKeySecurityPolicy;
        // The epoch keys are never read back: they are null in what is sent.
        DataModel::Nullable<ByteSpan> none;
        // The start times are copied through as stored, null or not.
        auto t0 = epochStartTime0;
        auto t1 = epochStartTime1;
        auto t2 = epochStartTime2;
        // Tags 2, 4 and 6 all take the same null `none`, so what the set holds in epochKey0 to
        // epochKey2 is never written out.
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, id), DataModel::Required(1, policy),
                                       DataModel::Required(2, none), DataModel::Required(3, t0), DataModel::Required(4, none),
                                       DataModel::Required(5, t1), DataModel::Required(6, none), DataModel::Required(7, t2));
    }
};
}  // namespace GroupKeySetStruct
}  // namespace Structs
namespace Commands {
namespace KeySetWrite {
constexpr CommandId Id = 0x00;
// The whole key set is decoded as one nested struct under tag 0 through GroupKeySetStruct's own
// field list.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GroupKeyManagement::Id, Id)
    Structs::GroupKeySetStruct::Type groupKeySet;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupKeySet)); }
};
}  // namespace KeySetWrite
namespace KeySetRead {
constexpr CommandId Id = 0x01;
// KeySetRead names a set by its 16-bit id. KeySetReadResponse returns it with its keys null.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GroupKeyManagement::Id, Id)
    uint16_t groupKeySetID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupKeySetID)); }
};
}  // namespace KeySetRead
namespace KeySetReadResponse {
constexpr CommandId Id = 0x02;
// The set is encoded through GroupKeySetStruct's Encode, so its epoch keys go out null whatever
// the object holds.
struct Type {
    CHIP_COMMAND_IDS(Clusters::GroupKeyManagement::Id, Id)
    Structs::GroupKeySetStruct::Type groupKeySet;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        auto set = groupKeySet;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, set));
    }
};
}  // namespace KeySetReadResponse
namespace KeySetRemove {
constexpr CommandId Id = 0x03;
// KeySetRemove names the set by id, the same field as KeySetRead.
struct DecodableType {
    CHIP_COMMAND_IDS(Clusters::GroupKeyManagement::Id, Id)
    uint16_t groupKeySetID = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) { return DataModel::DecodeStruct(reader, DataModel::Required(0, groupKeySetID)); }
};
}  // namespace KeySetRemove
namespace KeySetReadAllIndices {
constexpr CommandId Id = 0x04;
using DecodableType = EmptyCommand<Clusters::GroupKeyManagement::Id, Id>;
}  // namespace KeySetReadAllIndices
namespace KeySetReadAllIndicesResponse {
constexpr CommandId Id = 0x05;
struct Type {
    CHIP_COMMAND_IDS(Clusters::GroupKeyManagement::Id, Id)
    DataModel::List<const uint16_t> groupKeySetIDs;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
        // The ids are copied like the scalar fields and written under tag 0.
        auto ids = groupKeySetIDs;
        return DataModel::EncodeStruct(writer, tag, DataModel::Required(0, ids));
    }
};
}  // namespace KeySetReadAllIndicesResponse
}  // namespace Commands
}  // namespace GroupKeyManagement

#undef CHIP_COMMAND_IDS

// ---- Dispatch of one command to its callback.

// Decodes the command's fields and runs its callback. A decoding error, or a callback that
// did not handle the command, gets InvalidCommand; the decoding error (0 when the callback
// declined) is given back.
template <class Decodable>
CHIP_ERROR DispatchDecoded(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader,
                           bool (*callback)(CommandHandler*, const ConcreteCommandPath&, const Decodable&)) {
    // The braces value-initialise the fields, so a type whose members have no defaults still
    // starts zeroed.
    Decodable fields{};
    const CHIP_ERROR err = fields.Decode(reader);
    // Because && short-circuits, the callback never sees a command whose decoding failed.
    if (err == CHIP_NO_ERROR && callback(handler, path, fields)) return CHIP_NO_ERROR;
    // Both a decoding error and a declined callback reach this line. A callback that returns false
    // should not have added a status of its own, or the path gets a second one here.
    handler->AddStatus(path, Protocols::InteractionModel::Status::InvalidCommand);
    // An example: decoding succeeds and the callback returns false. InvalidCommand is added and
    // CHIP_NO_ERROR is returned, so the return value alone does not tell the caller the command
    // failed.
    return err;
}

// ---- The On/Off server.

class OnOffServer {
public:
    // One object serves every endpoint, since each method takes the endpoint it acts on.
    static OnOffServer& Instance();
    // Off (0), On (1) or Toggle (2): sets OnOff when it changes; the Lighting rules of
    // GlobalSceneControl, OnTime and OffWaitTime apply.
    Protocols::InteractionModel::Status setOnOffValue(EndpointId endpoint, CommandId command, bool initiatedByLevelChange);
    // The value is written through currentOnOffValue. The Status tells whether it was read.
    Protocols::InteractionModel::Status getOnOffValue(EndpointId endpoint, bool* currentOnOffValue);
    // The start-up behaviour: StartUpOnOff Off, On or Toggle sets OnOff; null keeps the stored value.
    void initOnOffServer(EndpointId endpoint);
    // shutdownOnOffServer is the per-endpoint counterpart of initOnOffServer.
    void shutdownOnOffServer(EndpointId endpoint);
};

}  // namespace Clusters
}  // namespace app
}  // namespace chip

// ---- The Identify server: one instance per endpoint, made by the application.

struct Identify {
    using onIdentifyStartCb = void (*)(Identify* identify);
    using onIdentifyStopCb = onIdentifyStartCb;
    using onEffectIdentifierCb = onIdentifyStartCb;

    // Registers the endpoint's instance; it touches no state of the stack, so it may be
    // made before the stack starts.
    Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
             chip::app::Clusters::Identify::IdentifyTypeEnum identifyType, onEffectIdentifierCb onEffectIdentifier = nullptr,
             chip::app::Clusters::Identify::EffectIdentifierEnum effectIdentifier =
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
             chip::app::Clusters::Identify::EffectVariantEnum effectVariant =
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault);
    // The destructor belongs with the registering constructor. An instance lives as long as its
    // endpoint's Identify server uses it.
    ~Identify();
    // Copying is deleted: instances are linked through next, so a copy would carry another
    // instance's link.
    Identify(const Identify&) = delete;
    Identify& operator=(const Identify&) = delete;

    // This is the endpoint the instance was registered for.
    chip::EndpointId mEndpoint;
    // mOnIdentifyStart and mOnIdentifyStop receive the instance itself, so a callback reads the
    // endpoint and state from its fields.
    onIdentifyStartCb mOnIdentifyStart;
    onIdentifyStopCb mOnIdentifyStop;
    chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
    // This may be null, as the constructor's default is nullptr. Nothing is to be called through
    // it then.
    onEffectIdentifierCb mOnEffectIdentifier;
    // The constructor sets this from effectIdentifier, kBlink unless given.
    chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
    chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
    // The flag starts false when the instance is made.
    bool mActive = false;
    // This links the next registered instance, and is null for the last.
    Identify* next = nullptr;
};

// ---- The cluster servers' hooks, for the device's tables.

void emberAfIdentifyClusterServerInitCallback(chip::EndpointId endpoint);
// The attribute-changed hook gets the concrete path of the Identify attribute that changed.
void MatterIdentifyClusterServerAttributeChangedCallback(const chip::app::ConcreteAttributePath& path);
// Groups has an init hook but no shutdown hook here. On/Off has both.
void emberAfGroupsClusterServerInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterServerInitCallback(chip::EndpointId endpoint);
// The On/Off shutdown hook takes the endpoint, like shutdownOnOffServer.
void MatterOnOffClusterServerShutdownCallback(chip::EndpointId endpoint);

// ---- The command callbacks the device's dispatcher calls: true when the command was
// handled (its outcome added).

#define CHIP_CLUSTER_COMMAND_CALLBACK(FUNCTION, CLUSTER, COMMAND)                                             \
    bool FUNCTION(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath, \
                  const chip::app::Clusters::CLUSTER::Commands::COMMAND::DecodableType& commandData)

// Each line declares a bool function taking the command handler, the path and that command's
// DecodableType. This matches the callback parameter of DispatchDecoded<DecodableType>, so each
// can be passed to it directly.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfIdentifyClusterIdentifyCallback, Identify, Identify);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfIdentifyClusterTriggerEffectCallback, Identify, TriggerEffect);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterAddGroupCallback, Groups, AddGroup);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterViewGroupCallback, Groups, ViewGroup);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterGetGroupMembershipCallback, Groups, GetGroupMembership);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterRemoveGroupCallback, Groups, RemoveGroup);
// RemoveAllGroups' data is an EmptyCommand, so this callback gets nothing beyond the handler and
// path.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterRemoveAllGroupsCallback, Groups, RemoveAllGroups);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupsClusterAddGroupIfIdentifyingCallback, Groups, AddGroupIfIdentifying);
// Off, On and Toggle receive EmptyCommand data. Their action is fully named by commandPath and the
// command id.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterOffCallback, OnOff, Off);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterOnCallback, OnOff, On);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterToggleCallback, OnOff, Toggle);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterOffWithEffectCallback, OnOff, OffWithEffect);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterOnWithRecallGlobalSceneCallback, OnOff, OnWithRecallGlobalScene);
// This callback gets onOffControl as BitFlags and the two 16-bit times already decoded.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOnOffClusterOnWithTimedOffCallback, OnOff, OnWithTimedOff);
// The enable key reaches this callback as a ByteSpan, undecoded beyond its TLV string.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGeneralDiagnosticsClusterTestEventTriggerCallback, GeneralDiagnostics,
                              TestEventTrigger);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGeneralDiagnosticsClusterTimeSnapshotCallback, GeneralDiagnostics, TimeSnapshot);
// The callback gets all five window parameters. Checking their ranges is its job, since decoding
// does not.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback,
                              AdministratorCommissioning, OpenCommissioningWindow);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfAdministratorCommissioningClusterRevokeCommissioningCallback,
                              AdministratorCommissioning, RevokeCommissioning);
// The attestation nonce reaches this callback as decoded.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterAttestationRequestCallback, OperationalCredentials,
                              AttestationRequest);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterCertificateChainRequestCallback,
                              OperationalCredentials, CertificateChainRequest);
// The callback must test isForUpdateNOC before reading it, since it may be absent.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterCSRRequestCallback, OperationalCredentials,
                              CSRRequest);
// The ICAC comes as an Optional; the callback must test it before use.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterAddNOCCallback, OperationalCredentials, AddNOC);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterUpdateNOCCallback, OperationalCredentials, UpdateNOC);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterUpdateFabricLabelCallback, OperationalCredentials,
                              UpdateFabricLabel);
// The fabric index to remove comes from the command data, not from the session's fabric.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterRemoveFabricCallback, OperationalCredentials,
                              RemoveFabric);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfOperationalCredentialsClusterAddTrustedRootCertificateCallback,
                              OperationalCredentials, AddTrustedRootCertificate);
// The whole key set, epoch keys included, reaches this callback. Only encoding drops the keys.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupKeyManagementClusterKeySetWriteCallback, GroupKeyManagement, KeySetWrite);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupKeyManagementClusterKeySetReadCallback, GroupKeyManagement, KeySetRead);
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupKeyManagementClusterKeySetRemoveCallback, GroupKeyManagement, KeySetRemove);
// This callback's data is an EmptyCommand.
CHIP_CLUSTER_COMMAND_CALLBACK(emberAfGroupKeyManagementClusterKeySetReadAllIndicesCallback, GroupKeyManagement,
                              KeySetReadAllIndices);

#undef CHIP_CLUSTER_COMMAND_CALLBACK
