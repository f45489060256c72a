// The General Commissioning server: the fail-safe, the regulatory configuration and the
// end of commissioning. It takes its commands ahead of the device's dispatcher.
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace app {

namespace {

using namespace Clusters::GeneralCommissioning;

// Sends the response type of the command with an error code and debug text. The text defaults to
// empty, and no call in this file passes any.
template <class Response>
void respond(CommandHandler* handler, const ConcreteCommandPath& path, CommissioningErrorEnum code, const char* text = "") {
    Response response;
    response.errorCode = code;
    response.debugText = CharSpan::fromCharString(text);
    handler->AddResponse(path, response);
}

// Handles the cluster's three commands. Each command is decoded, checked, applied, and then
// answered with a response that carries an error code or with a bare status.
class GeneralCommissioningServer final : public CommandHandlerInterface {
public:
    // Binds the handler to the General Commissioning cluster on the root endpoint only.
    GeneralCommissioningServer() : CommandHandlerInterface(Optional<EndpointId>(kRootEndpointId), Clusters::GeneralCommissioning::Id) {}

    // Returns false for a command id other than the three handled here, so the command stays
    // unhandled by this server.
    bool InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader, CommandHandler* handler) override {
        switch (path.mCommandId) {
        case Commands::ArmFailSafe::Id:
            return Decoded<Commands::ArmFailSafe::DecodableType>(path, reader, handler, &GeneralCommissioningServer::ArmFailSafe);
        case Commands::SetRegulatoryConfig::Id:
            return Decoded<Commands::SetRegulatoryConfig::DecodableType>(path, reader, handler,
                                                                         &GeneralCommissioningServer::SetRegulatoryConfig);
        case Commands::CommissioningComplete::Id:
            return Decoded<Commands::CommissioningComplete::DecodableType>(path, reader, handler,
                                                                           &GeneralCommissioningServer::CommissioningComplete);
        default:
            return false;
        }
    }

private:
    // Decodes the command's fields and runs the given member function on them. It returns true
    // even when decoding fails, because the InvalidCommand status already answers the command.
    template <class Fields>
    bool Decoded(const ConcreteCommandPath& path, TLV::TLVReader& reader, CommandHandler* handler,
                 void (GeneralCommissioningServer::*body)(const ConcreteCommandPath&, const Fields&, CommandHandler*)) {
        Fields fields;
        const CHIP_ERROR err = fields.Decode(reader);
        if (err != CHIP_NO_ERROR) {
            handler->AddStatus(path, Status::InvalidCommand);
            return true;
        }
        (this->*body)(path, fields, handler);
        return true;
    }

    // If the fail-safe is armed for another fabric, the command is answered kBusyWithOtherAdmin.
    // If it is unarmed or armed for the caller's own fabric, it is armed or re-armed with the new
    // expiry. The breadcrumb is written only after arming succeeds.
    void ArmFailSafe(const ConcreteCommandPath& path, const Commands::ArmFailSafe::DecodableType& fields,
                     CommandHandler* handler) {
        FailSafeContext& failsafe = Server::GetInstance().GetFailSafeContext();
        const FabricIndex fabric = handler->GetAccessingFabricIndex();
        if (failsafe.IsFailSafeArmed() && !failsafe.IsFailSafeArmed(fabric)) {
            respond<Commands::ArmFailSafeResponse::Type>(handler, path, CommissioningErrorEnum::kBusyWithOtherAdmin);
            return;
        }
        const CHIP_ERROR err = failsafe.ArmFailSafe(fabric, System::Clock::Seconds16(fields.expiryLengthSeconds));
        if (err != CHIP_NO_ERROR) {
            handler->AddStatus(path, Status::Failure);
            return;
        }
        SetAttributeUnsigned(path.mEndpointId, Clusters::GeneralCommissioning::Id, Attributes::Breadcrumb::Id,
                             fields.breadcrumb);
        respond<Commands::ArmFailSafeResponse::Type>(handler, path, CommissioningErrorEnum::kOk);
    }

    // A country code whose length is not 2 gets a ConstraintError status, not a response. A
    // regulatory config above 2 gets a response with kValueOutsideRange. Nothing is stored in
    // either case.
    void SetRegulatoryConfig(const ConcreteCommandPath& path, const Commands::SetRegulatoryConfig::DecodableType& fields,
                             CommandHandler* handler) {
        if (fields.countryCode.size() != 2) {
            handler->AddStatus(path, Status::ConstraintError);
            return;
        }
        if (fields.newRegulatoryConfig > 2) {
            respond<Commands::SetRegulatoryConfigResponse::Type>(handler, path, CommissioningErrorEnum::kValueOutsideRange);
            return;
        }
        // The location is stored first, then the country code, then the breadcrumb. The results of
        // the two stores are not checked before kOk is sent.
        DeviceLayer::ConfigurationMgr().StoreRegulatoryLocation(fields.newRegulatoryConfig);
        DeviceLayer::ConfigurationMgr().StoreCountryCode(fields.countryCode.data(), fields.countryCode.size());
        SetAttributeUnsigned(path.mEndpointId, Clusters::GeneralCommissioning::Id, Attributes::Breadcrumb::Id,
                             fields.breadcrumb);
        respond<Commands::SetRegulatoryConfigResponse::Type>(handler, path, CommissioningErrorEnum::kOk);
    }

    // Over a CASE session of the new fabric: commits its operational key and the fabric,
    // ends the fail-safe and the window, and tells the application. Nothing is reported
    // as done that was not stored.
    void CommissioningComplete(const ConcreteCommandPath& path, const Commands::CommissioningComplete::DecodableType&,
                               CommandHandler* handler) {
        Server& server = Server::GetInstance();
        FailSafeContext& failsafe = server.GetFailSafeContext();
        // With no fail-safe armed there is no pending fabric, so the command is answered
        // kNoFailSafe.
        if (!failsafe.IsFailSafeArmed()) {
            respond<Commands::CommissioningCompleteResponse::Type>(handler, path, CommissioningErrorEnum::kNoFailSafe);
            return;
        }
        const FabricIndex fabric = failsafe.GetFabricIndex();
        const Transport::SecureSession* session = handler->GetSecureSession();
        // AddNOC's new fabric, or the fabric UpdateNOC updated.
        const bool updated = failsafe.UpdateNocCommandHasBeenInvoked();
        // The command is rejected as kInvalidAuthentication unless AddNOC or UpdateNOC ran under
        // this fail-safe and the command came over a CASE session on the fail-safe's fabric. A
        // PASE session or a session on another fabric fails here.
        if (!(failsafe.AddNocCommandHasBeenInvoked() || updated) || session == nullptr ||
            session->GetSecureSessionType() != Transport::SecureSessionType::kCASE || session->GetFabricIndex() != fabric) {
            respond<Commands::CommissioningCompleteResponse::Type>(handler, path,
                                                                   CommissioningErrorEnum::kInvalidAuthentication);
            return;
        }
        Crypto::OperationalKeystore& keystore = server.GetOperationalKeystore();
        // The key is committed before the fabric data, so the fabric table never holds a committed
        // fabric without its key.
        CHIP_ERROR err = keystore.CommitOpKeypairForFabric(fabric);
        if (err != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "Operational key of fabric %u not committed: %s", static_cast<unsigned>(fabric),
                         err.Format());
            handler->AddStatus(path, Status::Failure);
            return;
        }
        err = server.GetFabricTable().CommitPendingFabricData();
        if (err != CHIP_NO_ERROR) {
            // The key of a fabric that is not kept goes; the fail-safe undoes the rest.
            if (!updated) (void)keystore.RemoveOpKeypairForFabric(fabric);
            handler->AddStatus(path, Status::Failure);
            return;
        }
        // From here on the fabric is committed. The code clears the pending mark, disarms the
        // fail-safe, closes the window and resets the breadcrumb to 0, in that order.
        server.ClearPendingFabricMark();
        // The node id for the event comes from this lookup. If the fabric is not found,
        // kUndefinedNodeId is posted instead.
        const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(fabric);
        failsafe.DisarmFailSafe();
        server.GetCommissioningWindowManager().CloseCommissioningWindow();
        // Commissioning is done: the commissioner's PASE session with it.
        server.SchedulePaseSessionsExpiry();
        SetAttributeUnsigned(path.mEndpointId, Clusters::GeneralCommissioning::Id, Attributes::Breadcrumb::Id, 0);
        DeviceLayer::ChipDeviceEvent event{};
        event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
        event.CommissioningComplete.nodeId = info ? info->GetNodeId() : kUndefinedNodeId;
        event.CommissioningComplete.fabricIndex = fabric;
        // A failure to post the event is only logged. Storage is already committed, so the command
        // is still answered kOk.
        const CHIP_ERROR posted = DeviceLayer::PlatformMgr().PostEvent(&event);
        if (posted != CHIP_NO_ERROR) ChipLogError(AppServer, "Commissioning complete not posted: %s", posted.Format());
        ChipLogProgress(AppServer, "Commissioning complete for fabric %u", static_cast<unsigned>(fabric));
        respond<Commands::CommissioningCompleteResponse::Type>(handler, path, CommissioningErrorEnum::kOk);
    }
};

}  // namespace

// Builds the server once, on the first call, in memory from Platform::MemoryAlloc, and keeps it in
// a function-local static; each call hands that same object to RegisterCommandHandler.
void RegisterGeneralCommissioningServer() {
    static GeneralCommissioningServer* server = new (Platform::MemoryAlloc(sizeof(GeneralCommissioningServer)))
        GeneralCommissioningServer();
    RegisterCommandHandler(server);
}

}  // namespace app
}  // namespace chip
