#include "matter_testing/driver.h"

#include "core/check.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/test_network.h"
#include "nwp/air.h"

namespace matter_testing {

using namespace chip;
using chip::Protocols::InteractionModel::Status;

namespace {

constexpr size_t kBufferSize = 2048;
constexpr NodeId kCommissionerNodeId = 0xFFFFFFFB00000001ull;

// Tells the device a secure session was established (on the stack's thread).
CHIP_ERROR post_session(DeviceLayer::SecureSessionType type, FabricIndex fabric, uint16_t session_id) {
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    event.SecureSessionEstablished.PeerNodeId = kCommissionerNodeId;
    event.SecureSessionEstablished.Fabric = fabric;
    event.SecureSessionEstablished.SessionType = type;
    event.SecureSessionEstablished.LocalSessionId = session_id;
    event.SecureSessionEstablished.PeerSessionId = session_id;
    return DeviceLayer::PlatformMgr().PostEvent(&event);
}

}  // namespace

FieldWriter NoFields() {
    return [](TLV::TLVWriter& writer) {
        TLV::TLVType outer;
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
        return writer.EndContainer(outer);
    };
}

// ---- Recording handler

void RecordingCommandHandler::AddStatus(const app::ConcreteCommandPath&, Status status, const char*) {
    statuses.push_back(status);
}

void RecordingCommandHandler::AddClusterSpecificFailure(const app::ConcreteCommandPath&, uint8_t cluster_status) {
    cluster_statuses.push_back(cluster_status);
}

CHIP_ERROR RecordingCommandHandler::AddResponseData(const app::ConcreteCommandPath&, CommandId response,
                                                    const ResponseEncoder& encoder) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    ReturnErrorOnFailure(encoder.Encode(writer, TLV::AnonymousTag()));
    buffer.resize(writer.GetLengthWritten());
    responses.push_back(Response{response, buffer});
    return CHIP_NO_ERROR;
}

// ---- Driver

EdgeDriver::EdgeDriver() {
    mObserver.driver = this;
    RunOnStackThread([this] {
        vexo_check(DeviceLayer::PlatformMgr().AddEventHandler(OnEvent, reinterpret_cast<intptr_t>(this)) == CHIP_NO_ERROR);
        app::AddAttributeChangeObserver(&mObserver);
    });
}

EdgeDriver::~EdgeDriver() {
    ReleasePase();
    delete mOwnCarrier;
    RunOnStackThread([this] {
        DeviceLayer::PlatformMgr().RemoveEventHandler(OnEvent, reinterpret_cast<intptr_t>(this));
        app::RemoveAttributeChangeObserver(&mObserver);
    });
}

void EdgeDriver::OnEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t self) {
    reinterpret_cast<EdgeDriver*>(self)->events.push_back(*event);
}

std::vector<uint16_t> EdgeDriver::EventTypes() const {
    std::vector<uint16_t> types;
    for (const auto& event : events) types.push_back(event.Type);
    return types;
}

PaseCarrier& EdgeDriver::Carrier() {
    if (mCarrier != nullptr) return *mCarrier;
    if (TestNetwork::IsJoined()) return TestNetwork::Join().Commissioner();
    if (mOwnCarrier == nullptr) mOwnCarrier = new AirCommissioner(sim::nwp::Air::kLan);
    return *mOwnCarrier;
}

void EdgeDriver::ReleasePase() {
    if (mPaseSessionId == 0) return;
    Carrier().ReleasePase();
    EndDevicePase();
}

void EdgeDriver::EndDevicePase() {
    if (mPaseSessionId == 0) return;
    const uint16_t id = mPaseSessionId;
    RunOnStackThread([id] {
        Messaging::ExchangeManager& layer = Server::GetInstance().GetExchangeManager();
        layer.ExpireSession(layer.GetSessions().FindSecure(id));
    });
    mPaseSessionId = 0;
}

CHIP_ERROR EdgeDriver::EstablishPase() {
    uint32_t passcode = 0;
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        DeviceLayer::CommissionableDataProvider* setup = DeviceLayer::GetCommissionableDataProvider();
        result = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
    });
    ReturnErrorOnFailure(result);
    return EstablishPase(passcode);
}

CHIP_ERROR EdgeDriver::EstablishPase(uint32_t passcode) {
    const bool had_session = mPaseSessionId != 0;
    ReturnErrorOnFailure(BeginPase());
    if (had_session) Carrier().ReleasePase();
    const CHIP_ERROR result = Carrier().RunPase(passcode, 10000);
    // The session's event is dispatched before this piece of work runs.
    RunOnStackThread([] {});
    ReturnErrorOnFailure(result);
    PaseEstablished();
    return CHIP_NO_ERROR;
}

CHIP_ERROR EdgeDriver::BeginPase() {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        if (!window.IsCommissioningWindowOpen() || window.IsPaseActive() || !Server::GetInstance().IsOperationalPortBound()) {
            result = CHIP_ERROR_INCORRECT_STATE;
        }
    });
    ReturnErrorOnFailure(result);
    EndDevicePase();
    mPaseEventsFrom = events.size();
    return CHIP_NO_ERROR;
}

void EdgeDriver::PaseEstablished() {
    for (size_t i = mPaseEventsFrom; i < events.size(); ++i) {
        if (events[i].Type == DeviceLayer::DeviceEventType::kSecureSessionEstablished &&
            events[i].SecureSessionEstablished.SessionType == DeviceLayer::SecureSessionType::kPASE) {
            mPaseSessionId = events[i].SecureSessionEstablished.LocalSessionId;
        }
    }
    mInSession = true;
    mFabric = kUndefinedFabricIndex;
}

bool EdgeDriver::DeviceReachable() {
    bool reachable = false;
    RunOnStackThread([&] { reachable = Server::GetInstance().IsOperationalPortBound(); });
    return reachable;
}

CHIP_ERROR EdgeDriver::EstablishCase(FabricIndex fabric) {
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        Server& server = Server::GetInstance();
        const bool committed = server.GetFabricTable().FindFabricWithIndex(fabric) != nullptr;
        // The fabric being commissioned takes CASE sessions before it is committed.
        const bool pending = server.GetFabricTable().HasPendingFabric() &&
                             server.GetFailSafeContext().AddNocCommandHasBeenInvoked() &&
                             server.GetFailSafeContext().GetFabricIndex() == fabric;
        if (!committed && !pending) {
            result = CHIP_ERROR_NOT_FOUND;
            return;
        }
        result = post_session(DeviceLayer::SecureSessionType::kCASE, fabric, 2);
    });
    RunOnStackThread([] {});
    if (result == CHIP_NO_ERROR) {
        mInSession = true;
        mFabric = fabric;
    }
    return result;
}

void EdgeDriver::CloseSession() {
    mInSession = false;
    mFabric = kUndefinedFabricIndex;
}

InvokeResult EdgeDriver::InvokeRaw(EndpointId endpoint, ClusterId cluster, CommandId command,
                                   const std::vector<uint8_t>& fields) {
    InvokeResult result;
    RecordingCommandHandler handler(mFabric);
    RunOnStackThread([&] {
        TLV::TLVReader reader;
        reader.Init(fields.data(), fields.size());
        const app::ConcreteCommandPath path(endpoint, cluster, command);
        if (reader.Next() != CHIP_NO_ERROR) {
            handler.AddStatus(path, Status::InvalidCommand);
            return;
        }
        app::InvokeCommand(path, reader, &handler);
    });
    if (!handler.responses.empty()) {
        result.status = Status::Success;
        result.has_response = true;
        result.response_command = handler.responses.back().command;
        result.response = handler.responses.back().tlv;
    } else if (!handler.cluster_statuses.empty()) {
        result.status = Status::Failure;
        result.has_cluster_status = true;
        result.cluster_status = handler.cluster_statuses.back();
    } else if (!handler.statuses.empty()) {
        result.status = handler.statuses.back();
    }
    return result;
}

InvokeResult EdgeDriver::Invoke(EndpointId endpoint, ClusterId cluster, CommandId command, const FieldWriter& fields) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    vexo_check(fields(writer) == CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return InvokeRaw(endpoint, cluster, command, buffer);
}

CHIP_ERROR EdgeDriver::ReadAttribute(const app::ConcreteAttributePath& path, std::vector<uint8_t>& value) {
    CHIP_ERROR result = CHIP_NO_ERROR;
    std::vector<uint8_t> buffer(kBufferSize);
    RunOnStackThread([&] {
        TLV::TLVWriter writer;
        writer.Init(buffer.data(), buffer.size());
        result = app::ReadAttribute(path, writer, TLV::AnonymousTag());
        buffer.resize(result == CHIP_NO_ERROR ? writer.GetLengthWritten() : 0);
    });
    value = buffer;
    return result;
}

CHIP_ERROR EdgeDriver::WriteAttribute(const app::ConcreteAttributePath& path, const FieldWriter& value) {
    std::vector<uint8_t> buffer(kBufferSize);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    vexo_check(value(writer) == CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    CHIP_ERROR result = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        TLV::TLVReader reader;
        reader.Init(buffer.data(), buffer.size());
        result = reader.Next();
        if (result == CHIP_NO_ERROR) result = app::WriteAttribute(path, reader);
    });
    return result;
}

InvokeResult EdgeDriver::ArmFailSafe(uint16_t seconds, uint64_t breadcrumb) {
    return Invoke(0, app::Clusters::GeneralCommissioning::Id, app::Clusters::GeneralCommissioning::Commands::ArmFailSafe::Id,
                  [=](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), seconds));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(1), breadcrumb));
                      return w.EndContainer(outer);
                  });
}

InvokeResult EdgeDriver::RequestCsr() {
    return Invoke(0, app::Clusters::OperationalCredentials::Id,
                  app::Clusters::OperationalCredentials::Commands::CSRRequest::Id, [](TLV::TLVWriter& w) {
                      uint8_t nonce[32];
                      for (size_t i = 0; i < sizeof(nonce); ++i) nonce[i] = static_cast<uint8_t>(i);
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(nonce)));
                      return w.EndContainer(outer);
                  });
}

InvokeResult EdgeDriver::AddTrustedRoot() {
    return Invoke(0, app::Clusters::OperationalCredentials::Id,
                  app::Clusters::OperationalCredentials::Commands::AddTrustedRootCertificate::Id, [](TLV::TLVWriter& w) {
                      static const uint8_t kRoot[] = {'r', 'o', 'o', 't', ' ', 'c', 'e', 'r', 't'};
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(kRoot)));
                      return w.EndContainer(outer);
                  });
}

std::vector<uint8_t> EdgeDriver::MakeNoc(FabricId fabric_id, NodeId node_id) {
    std::vector<uint8_t> buffer(128);
    TLV::TLVWriter w;
    w.Init(buffer.data(), buffer.size());
    TLV::TLVType outer, subject;
    const uint8_t serial[] = {0x01};
    vexo_check(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer) == CHIP_NO_ERROR);
    vexo_check(w.Put(TLV::ContextTag(1), ByteSpan(serial)) == CHIP_NO_ERROR);
    vexo_check(w.StartContainer(TLV::ContextTag(6), TLV::kTLVType_List, subject) == CHIP_NO_ERROR);
    vexo_check(w.Put(TLV::ContextTag(17), node_id) == CHIP_NO_ERROR);
    vexo_check(w.Put(TLV::ContextTag(21), fabric_id) == CHIP_NO_ERROR);
    vexo_check(w.EndContainer(subject) == CHIP_NO_ERROR);
    vexo_check(w.EndContainer(outer) == CHIP_NO_ERROR);
    buffer.resize(w.GetLengthWritten());
    return buffer;
}

InvokeResult EdgeDriver::AddNoc(FabricId fabric_id, NodeId node_id, VendorId vendor) {
    const std::vector<uint8_t> noc = MakeNoc(fabric_id, node_id);
    return Invoke(0, app::Clusters::OperationalCredentials::Id, app::Clusters::OperationalCredentials::Commands::AddNOC::Id,
                  [noc, vendor](TLV::TLVWriter& w) {
                      const uint8_t ipk[16] = {};
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), ByteSpan(noc.data(), noc.size())));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(2), ByteSpan(ipk)));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(3), uint64_t{kCommissionerNodeId}));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(4), vendor));
                      return w.EndContainer(outer);
                  });
}

InvokeResult EdgeDriver::CompleteCommissioning() {
    return Invoke(0, app::Clusters::GeneralCommissioning::Id,
                  app::Clusters::GeneralCommissioning::Commands::CommissioningComplete::Id, NoFields());
}

InvokeResult EdgeDriver::RemoveFabric(FabricIndex fabric) {
    return Invoke(0, app::Clusters::OperationalCredentials::Id,
                  app::Clusters::OperationalCredentials::Commands::RemoveFabric::Id, [fabric](TLV::TLVWriter& w) {
                      TLV::TLVType outer;
                      ReturnErrorOnFailure(w.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
                      ReturnErrorOnFailure(w.Put(TLV::ContextTag(0), fabric));
                      return w.EndContainer(outer);
                  });
}

FabricIndex EdgeDriver::Commission(FabricId fabric_id, NodeId node_id) {
    if (EstablishPase() != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    const FabricIndex index = CommissionOnPase(fabric_id, node_id);
    if (index == kUndefinedFabricIndex) return index;
    // The completion's event is dispatched before this returns; the PASE session has done
    // its part.
    RunOnStackThread([] {});
    ReleasePase();
    return index;
}

FabricIndex EdgeDriver::CommissionOnPase(FabricId fabric_id, NodeId node_id) {
    using namespace app::Clusters;
    GeneralCommissioning::Commands::ArmFailSafeResponse::Type armed;
    InvokeResult step = ArmFailSafe(60);
    if (!step.has_response || step.Decode(armed) != CHIP_NO_ERROR ||
        armed.errorCode != GeneralCommissioning::CommissioningErrorEnum::kOk) {
        return kUndefinedFabricIndex;
    }
    if (!RequestCsr().has_response) return kUndefinedFabricIndex;
    if (AddTrustedRoot().status != Status::Success) return kUndefinedFabricIndex;
    step = AddNoc(fabric_id, node_id);
    OperationalCredentials::Commands::NOCResponse::Type noc;
    if (!step.has_response || step.Decode(noc) != CHIP_NO_ERROR ||
        noc.statusCode != OperationalCredentials::NodeOperationalCertStatusEnum::kOk || !noc.fabricIndex.HasValue()) {
        return kUndefinedFabricIndex;
    }
    const FabricIndex index = noc.fabricIndex.Value();
    if (EstablishCase(index) != CHIP_NO_ERROR) return kUndefinedFabricIndex;
    step = CompleteCommissioning();
    GeneralCommissioning::Commands::CommissioningCompleteResponse::Type done;
    if (!step.has_response || step.Decode(done) != CHIP_NO_ERROR ||
        done.errorCode != GeneralCommissioning::CommissioningErrorEnum::kOk) {
        return kUndefinedFabricIndex;
    }
    return index;
}

}  // namespace matter_testing
