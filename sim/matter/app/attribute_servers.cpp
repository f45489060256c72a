// The reads of the attributes the device's tables mark external, from the tables, the
// fabric table, the commissioning window, the configuration manager and the providers.
#include <stdio.h>
#include <string.h>

#include "access_control_server_i.h"
#include "group_data_i.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/core/memory.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/diagnostics.h"
#include "matter/platform/providers.h"
#include "matter/system/clock.h"

namespace chip {
namespace app {

namespace {

using namespace Clusters;

// Fixed values that the Basic Information and General Commissioning reads below write as they
// stand; none of them comes from the tables, the configuration manager or a provider.
constexpr uint16_t kDataModelRevision = 17;
constexpr uint32_t kSpecificationVersion = 0x01030000;  // 1.3.0
constexpr uint16_t kMaxPathsPerInvoke = 1;
constexpr uint16_t kCaseSessionsPerFabric = 3;
constexpr uint16_t kSubscriptionsPerFabric = 3;
constexpr uint16_t kFailSafeExpiryLengthSeconds = 60;
constexpr uint16_t kMaxCumulativeFailsafeSeconds = 900;

// The global attributes a table may leave to the cluster's server.
CHIP_ERROR read_globals(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag, uint16_t revision) {
    // FeatureMap always reads as zero here, and ClusterRevision is whatever revision the calling
    // server passes in; any other attribute id gives CHIP_ERROR_NOT_FOUND.
    if (path.mAttributeId == Globals::Attributes::FeatureMap) return writer.Put(tag, uint32_t{0});
    if (path.mAttributeId == Globals::Attributes::ClusterRevision) return writer.Put(tag, revision);
    return CHIP_ERROR_NOT_FOUND;
}

// A text from a provider's getter.
template <class Getter>
CHIP_ERROR put_text(TLV::TLVWriter& writer, TLV::Tag tag, Getter getter) {
    // The buffer is zero-filled and the getter is offered one byte less than its size, so even a
    // 256-character text keeps a terminating zero for PutString.
    char text[257] = {};
    ReturnErrorOnFailure(getter(text, sizeof(text) - 1));
    return writer.PutString(tag, text);
}

class DescriptorServer final : public AttributeAccessInterface {
public:
    // Built with an empty endpoint Optional and the Descriptor cluster id; Read looks up whichever
    // endpoint the path names.
    DescriptorServer() : AttributeAccessInterface(Optional<EndpointId>(), Descriptor::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        const EmberAfEndpointDefinition* endpoint = emberAfFindEndpoint(path.mEndpointId);
        // An endpoint missing from the composition gets the UnsupportedEndpoint status before any
        // container is opened, so nothing partial is written.
        VerifyOrReturnError(endpoint != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint));
        TLV::TLVType outer;
        switch (path.mAttributeId) {
        case Descriptor::Attributes::DeviceTypeList::Id: {
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
            // One structure per device type: context tag 0 holds the device id and tag 1 the
            // version, widened to uint16_t.
            for (uint8_t i = 0; i < endpoint->deviceTypeCount; ++i) {
                TLV::TLVType entry;
                ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), endpoint->deviceTypes[i].deviceId));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), uint16_t{endpoint->deviceTypes[i].deviceVersion}));
                ReturnErrorOnFailure(writer.EndContainer(entry));
            }
            return writer.EndContainer(outer);
        }
        case Descriptor::Attributes::ServerList::Id:
        case Descriptor::Attributes::ClientList::Id: {
            // Both lists walk the same cluster table: the server list keeps clusters for which
            // IsServer holds, and the client list keeps those with the CLUSTER_MASK_CLIENT bit.
            const bool server = path.mAttributeId == Descriptor::Attributes::ServerList::Id;
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
            for (uint8_t i = 0; i < endpoint->type->clusterCount; ++i) {
                const EmberAfCluster& cluster = endpoint->type->cluster[i];
                if ((server && cluster.IsServer()) || (!server && (cluster.mask & CLUSTER_MASK_CLIENT))) {
                    ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), cluster.clusterId));
                }
            }
            return writer.EndContainer(outer);
        }
        case Descriptor::Attributes::PartsList::Id: {
            // The root node lists every other endpoint; an endpoint lists its children.
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
            for (uint16_t i = 0; i < emberAfEndpointCount(); ++i) {
                const EmberAfEndpointDefinition* other = emberAfFindEndpoint(emberAfEndpointFromIndex(i));
                // The endpoint never lists itself. With endpoints 0, 1 and 2 where 2's parent is
                // 1, endpoint 0 reads [1, 2], endpoint 1 reads [2] and endpoint 2 reads an empty
                // list.
                if (other->endpoint == path.mEndpointId) continue;
                if (path.mEndpointId == kRootEndpointId || other->parentEndpoint == path.mEndpointId) {
                    ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), other->endpoint));
                }
            }
            return writer.EndContainer(outer);
        }
        default:
            // Descriptor passes revision 2 for ClusterRevision.
            return read_globals(path, writer, tag, 2);
        }
    }
};

class BasicInformationServer final : public AttributeAccessInterface {
public:
    BasicInformationServer() : AttributeAccessInterface(Optional<EndpointId>(), BasicInformation::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace BasicInformation::Attributes;
        // Vendor, product, hardware, date, part, URL, label and serial values come from the device
        // instance info provider, and software version, unique id and country come from the
        // configuration manager.
        DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
        DeviceLayer::ConfigurationManager& config = DeviceLayer::ConfigurationMgr();
        // Each read that needs the info provider checks it first, so a missing provider gives
        // CHIP_ERROR_INCORRECT_STATE rather than a null dereference; the configuration-manager
        // reads never call it.
        auto need_info = [&]() { return info != nullptr ? CHIP_NO_ERROR : CHIP_ERROR_INCORRECT_STATE; };
        switch (path.mAttributeId) {
        case DataModelRevision::Id:
            return writer.Put(tag, kDataModelRevision);
        case VendorName::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetVendorName(buf, size); });
        case VendorID::Id: {
            ReturnErrorOnFailure(need_info());
            uint16_t id = 0;
            ReturnErrorOnFailure(info->GetVendorId(id));
            return writer.Put(tag, id);
        }
        case ProductName::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetProductName(buf, size); });
        case ProductID::Id: {
            ReturnErrorOnFailure(need_info());
            uint16_t id = 0;
            ReturnErrorOnFailure(info->GetProductId(id));
            return writer.Put(tag, id);
        }
        case HardwareVersion::Id: {
            ReturnErrorOnFailure(need_info());
            uint16_t version = 0;
            ReturnErrorOnFailure(info->GetHardwareVersion(version));
            return writer.Put(tag, version);
        }
        case HardwareVersionString::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetHardwareVersionString(buf, size); });
        case SoftwareVersion::Id: {
            uint32_t version = 0;
            ReturnErrorOnFailure(config.GetSoftwareVersion(version));
            return writer.Put(tag, version);
        }
        case SoftwareVersionString::Id:
            return put_text(writer, tag, [&](char* buf, size_t size) { return config.GetSoftwareVersionString(buf, size); });
        case ManufacturingDate::Id: {
            ReturnErrorOnFailure(need_info());
            uint16_t year = 0;
            uint8_t month = 0, day = 0;
            ReturnErrorOnFailure(info->GetManufacturingDate(year, month, day));
            char date[16];
            // Writes the date as a zero-padded four-digit year followed by two-digit month and
            // two-digit day, with no separators.
            snprintf(date, sizeof(date), "%04u%02u%02u", static_cast<unsigned>(year), static_cast<unsigned>(month),
                     static_cast<unsigned>(day));
            return writer.PutString(tag, date);
        }
        case PartNumber::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetPartNumber(buf, size); });
        case ProductURL::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetProductURL(buf, size); });
        case ProductLabel::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetProductLabel(buf, size); });
        case SerialNumber::Id:
            ReturnErrorOnFailure(need_info());
            return put_text(writer, tag, [&](char* buf, size_t size) { return info->GetSerialNumber(buf, size); });
        case UniqueID::Id:
            return put_text(writer, tag, [&](char* buf, size_t size) { return config.GetUniqueId(buf, size); });
        case Location::Id: {
            char code[3] = {};
            size_t length = 0;
            // The code buffer holds two characters and a terminator. A failed read, or a code that
            // is not exactly two characters long, is replaced by "XX".
            if (config.GetCountryCode(code, sizeof(code), length) != CHIP_NO_ERROR || length != 2) strcpy(code, "XX");
            return writer.PutString(tag, code);
        }
        case CapabilityMinima::Id: {
            TLV::TLVType outer;
            // A structure with the fixed CASE sessions per fabric at context tag 0 and
            // subscriptions per fabric at tag 1.
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), kCaseSessionsPerFabric));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), kSubscriptionsPerFabric));
            return writer.EndContainer(outer);
        }
        case SpecificationVersion::Id:
            return writer.Put(tag, kSpecificationVersion);
        case MaxPathsPerInvoke::Id:
            return writer.Put(tag, kMaxPathsPerInvoke);
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }
};

class GeneralCommissioningAttributes final : public AttributeAccessInterface {
public:
    GeneralCommissioningAttributes() : AttributeAccessInterface(Optional<EndpointId>(), GeneralCommissioning::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace GeneralCommissioning::Attributes;
        switch (path.mAttributeId) {
        case BasicCommissioningInfo::Id: {
            TLV::TLVType outer;
            // A structure with the fail-safe expiry length at context tag 0 and the cumulative
            // fail-safe limit at tag 1, both in seconds and both fixed by the constants above.
            ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), kFailSafeExpiryLengthSeconds));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), kMaxCumulativeFailsafeSeconds));
            return writer.EndContainer(outer);
        }
        case RegulatoryConfig::Id: {
            uint8_t location = 0;
            ReturnErrorOnFailure(DeviceLayer::ConfigurationMgr().GetRegulatoryLocation(location));
            return writer.Put(tag, location);
        }
        case LocationCapability::Id: {
            uint8_t location = 0;
            ReturnErrorOnFailure(DeviceLayer::ConfigurationMgr().GetLocationCapability(location));
            return writer.Put(tag, location);
        }
        case SupportsConcurrentConnection::Id:
            // Always reports concurrent connection support as true.
            return writer.PutBoolean(tag, true);
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }
};

class GeneralDiagnosticsServer final : public AttributeAccessInterface {
public:
    GeneralDiagnosticsServer() : AttributeAccessInterface(Optional<EndpointId>(), GeneralDiagnostics::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace GeneralDiagnostics::Attributes;
        // Reboot count, up time and interfaces come from the diagnostic data provider; a provider
        // error is returned as it is, and nothing is written.
        DeviceLayer::DiagnosticDataProvider& diagnostics = DeviceLayer::GetDiagnosticDataProvider();
        switch (path.mAttributeId) {
        case RebootCount::Id: {
            uint16_t count = 0;
            ReturnErrorOnFailure(diagnostics.GetRebootCount(count));
            return writer.Put(tag, count);
        }
        case UpTime::Id: {
            uint64_t seconds = 0;
            ReturnErrorOnFailure(diagnostics.GetUpTime(seconds));
            return writer.Put(tag, seconds);
        }
        case TestEventTriggersEnabled::Id:
            // Always reads as false.
            return writer.PutBoolean(tag, false);
        case NetworkInterfaces::Id:
            return ReadInterfaces(diagnostics, writer, tag);
        default:
            // General Diagnostics also passes revision 2 for ClusterRevision.
            return read_globals(path, writer, tag, 2);
        }
    }

private:
    static CHIP_ERROR ReadInterfaces(DeviceLayer::DiagnosticDataProvider& diagnostics, TLV::TLVWriter& writer, TLV::Tag tag) {
        DeviceLayer::NetworkInterface* interfaces = nullptr;
        // If fetching the list fails, the function returns before it opens a container, so there
        // is nothing to release.
        ReturnErrorOnFailure(diagnostics.GetNetworkInterfaces(&interfaces));
        TLV::TLVType outer;
        // Errors are carried in err instead of returning early, so ReleaseNetworkInterfaces runs
        // on every path once the list was fetched, even after a write fails partway.
        CHIP_ERROR err = writer.StartContainer(tag, TLV::kTLVType_Array, outer);
        // The interfaces form a linked list through Next. Each one becomes a structure with
        // context tags 0 to 7: name, operational flag, IPv4 and IPv6 off-premise reachability,
        // hardware address, the two address lists and the type.
        for (DeviceLayer::NetworkInterface* n = interfaces; n && err == CHIP_NO_ERROR; n = n->Next) {
            TLV::TLVType entry;
            err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry);
            if (err == CHIP_NO_ERROR) err = writer.PutString(TLV::ContextTag(0), n->name);
            if (err == CHIP_NO_ERROR) err = writer.PutBoolean(TLV::ContextTag(1), n->isOperational);
            if (err == CHIP_NO_ERROR) err = DataModel::Encode(writer, TLV::ContextTag(2), n->offPremiseServicesReachableIPv4);
            if (err == CHIP_NO_ERROR) err = DataModel::Encode(writer, TLV::ContextTag(3), n->offPremiseServicesReachableIPv6);
            if (err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(4), n->hardwareAddress);
            if (err == CHIP_NO_ERROR) err = DataModel::Encode(writer, TLV::ContextTag(5), n->IPv4Addresses);
            if (err == CHIP_NO_ERROR) err = DataModel::Encode(writer, TLV::ContextTag(6), n->IPv6Addresses);
            if (err == CHIP_NO_ERROR) err = DataModel::Encode(writer, TLV::ContextTag(7), n->type);
            if (err == CHIP_NO_ERROR) err = writer.EndContainer(entry);
        }
        if (err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
        diagnostics.ReleaseNetworkInterfaces(interfaces);
        return err;
    }
};

class AdministratorCommissioningServer final : public AttributeAccessInterface {
public:
    AdministratorCommissioningServer() : AttributeAccessInterface(Optional<EndpointId>(), AdministratorCommissioning::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace AdministratorCommissioning::Attributes;
        const CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        switch (path.mAttributeId) {
        case WindowStatus::Id:
            // Window status comes straight from the commissioning window manager.
            return writer.Put(tag, window.CommissioningWindowStatusForCluster());
        case AdminFabricIndex::Id:
            // With no window opener recorded, both the admin fabric index and the vendor id read
            // as null instead of a value.
            if (!window.GetOpenerFabricIndex().HasValue()) return writer.PutNull(tag);
            return writer.Put(tag, window.GetOpenerFabricIndex().Value());
        case AdminVendorId::Id:
            if (!window.GetOpenerVendorId().HasValue()) return writer.PutNull(tag);
            return writer.Put(tag, window.GetOpenerVendorId().Value());
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }
};

// The fabric-scoped lists show the accessing fabric's entry only when the read is
// fabric-filtered, and every fabric's otherwise; NOCs' certificates are fabric-sensitive
// (another fabric's entry holds its index only). The fabric being commissioned counts
// for the session AddNOC bound to it.
class OperationalCredentialsServer final : public AttributeAccessInterface {
public:
    OperationalCredentialsServer() : AttributeAccessInterface(Optional<EndpointId>(), OperationalCredentials::Id) {}
    CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) override {
        using namespace OperationalCredentials::Attributes;
        FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        // The access context supplies the subject's fabric index and whether the read is
        // fabric-filtered; both decide which list entries are shown.
        const AttributeAccessContext& context = CurrentAttributeAccessContext();
        const FabricIndex accessing = context.subject.fabricIndex;
        switch (path.mAttributeId) {
        case SupportedFabrics::Id:
            // Reports the fabric table's compile-time capacity, not the number in use.
            return writer.Put(tag, uint8_t{FabricTable::kMaxFabrics});
        case CommissionedFabrics::Id:
            return writer.Put(tag, fabrics.FabricCount());
        case CurrentFabricIndex::Id:
            // Reports the accessing session's own fabric index.
            return writer.Put(tag, accessing);
        case TrustedRootCertificates::Id:
            return ReadRoots(fabrics, writer, tag);
        case NOCs::Id:
        case Fabrics::Id:
            return ReadFabricList(path.mAttributeId, fabrics, accessing, context.fabric_filtered, writer, tag);
        default:
            return CHIP_ERROR_NOT_FOUND;
        }
    }

private:
    static CHIP_ERROR ReadRoots(const FabricTable& fabrics, TLV::TLVWriter& writer, TLV::Tag tag) {
        size_t count = 0;
        // The root list ignores fabric filtering: every initialized fabric's root certificate is
        // listed, in table order.
        const FabricInfo* all = fabrics.GetFabrics(count);
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
        for (size_t i = 0; i < count; ++i) {
            if (all[i].IsInitialized()) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), all[i].GetRootCert()));
        }
        // The root AddTrustedRootCertificate gave, while the fail-safe is armed.
        if (fabrics.HasPendingRootCert()) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), fabrics.GetPendingRootCert()));
        return writer.EndContainer(outer);
    }

    static CHIP_ERROR ReadFabricList(AttributeId attribute, const FabricTable& fabrics, FabricIndex accessing, bool filtered,
                                     TLV::TLVWriter& writer, TLV::Tag tag) {
        using namespace OperationalCredentials::Attributes;
        size_t count = 0;
        const FabricInfo* all = fabrics.GetFabrics(count);
        const FabricInfo* pending = fabrics.GetPendingFabric();
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
        // The loop runs once past count: the last pass (i == count) looks at the pending fabric,
        // if there is one, after the committed ones.
        for (size_t i = 0; i <= count; ++i) {
            const FabricInfo* f = i < count ? &all[i] : pending;
            if (f == nullptr || !f->IsInitialized()) continue;
            const bool own = f->GetFabricIndex() == accessing;
            // The pending fabric is seen only by the session bound to it.
            if ((filtered || f == pending) && !own) continue;
            TLV::TLVType entry;
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, entry));
            if (attribute == NOCs::Id) {
                // For NOCs, a fabric other than the accessing one gets only its fabric index,
                // written after this branch; its certificates stay out.
                if (own) {
                    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), f->GetNOC()));
                    // An empty ICAC is written as null at tag 2 instead of an empty byte string.
                    if (f->GetICAC().empty()) {
                        ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(2)));
                    } else {
                        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), f->GetICAC()));
                    }
                }
            } else {
                const Crypto::P256PublicKey& root = f->GetRootPublicKey();
                // The fabric descriptor holds the root public key's bytes, vendor id, fabric id,
                // node id and label at context tags 1 to 5.
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), ByteSpan(root.ConstBytes(), root.Length())));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), f->GetVendorId()));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), f->GetFabricId()));
                ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), f->GetNodeId()));
                ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(5), f->GetFabricLabel()));
            }
            // Every entry, whether it is full or reduced, ends with its fabric index at context
            // tag 0xFE.
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0xFE), f->GetFabricIndex()));
            ReturnErrorOnFailure(writer.EndContainer(entry));
        }
        return writer.EndContainer(outer);
    }
};

// Holds one instance of each of the six local attribute servers, so they live together and
// registration can take their addresses.
struct Servers {
    DescriptorServer descriptor;
    BasicInformationServer basic;
    GeneralCommissioningAttributes commissioning;
    GeneralDiagnosticsServer diagnostics;
    AdministratorCommissioningServer administrator;
    OperationalCredentialsServer credentials;
};

Servers& servers() {
    // Built once, on the first call, by placement new into memory from Platform::MemoryAlloc; the
    // function-local static makes every later call return the same object.
    static Servers* all = new (Platform::MemoryAlloc(sizeof(Servers))) Servers();
    return *all;
}

}  // namespace

// Registers the six local servers together with the group key management and access control
// servers, taken from their accessor functions.
void RegisterClusterAttributeServers() {
    Servers& s = servers();
    for (AttributeAccessInterface* a : std::initializer_list<AttributeAccessInterface*>{
             &s.descriptor, &s.basic, &s.commissioning, &s.diagnostics, &s.administrator, &s.credentials,
             &GroupKeyManagementAttributeServer(), &AccessControlAttributeServer()}) {
        registerAttributeAccessOverride(a);
    }
}

// Unregisters the same eight interfaces that RegisterClusterAttributeServers registers.
void UnregisterClusterAttributeServers() {
    Servers& s = servers();
    for (AttributeAccessInterface* a : std::initializer_list<AttributeAccessInterface*>{
             &s.descriptor, &s.basic, &s.commissioning, &s.diagnostics, &s.administrator, &s.credentials,
             &GroupKeyManagementAttributeServer(), &AccessControlAttributeServer()}) {
        unregisterAttributeAccessOverride(a);
    }
}

}  // namespace app
}  // namespace chip
