// The Identify server: IdentifyTime counts down once a second; the instance of the
// endpoint hears when identifying starts and stops.
#include "matter/app/clusters.h"
#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"

using namespace chip;
using namespace chip::app;
namespace IdentifyCluster = chip::app::Clusters::Identify;
using chip::Protocols::InteractionModel::Status;

namespace {

::Identify* gInstances = nullptr;
// One countdown step: each expiry of this timer lowers IdentifyTime by one, so a write of 5 stops
// identifying after about five of these 1000 ms periods.
constexpr System::Clock::Timeout kSecond{1000};

::Identify* instance_of(EndpointId endpoint) {
    // Linear walk from the list head. The newest instance comes first, so if two share an endpoint
    // the one constructed last is returned; nullptr means none matched.
    for (::Identify* i = gInstances; i; i = i->next) {
        if (i->mEndpoint == endpoint) return i;
    }
    return nullptr;
}

void countdown(System::Layer*, void* context) {
    ::Identify* identify = static_cast<::Identify*>(context);
    // A failed read, or a value already at zero, ends the countdown here. This also keeps the
    // subtraction below from wrapping 0 to the largest uint64_t.
    uint64_t time = 0;
    if (GetAttributeUnsigned(identify->mEndpoint, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyTime::Id, time) !=
            Status::Success ||
        time == 0) {
        return;
    }
    // The write reports the change, which runs the hook below again.
    SetAttributeUnsigned(identify->mEndpoint, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyTime::Id, time - 1);
}

}  // namespace

::Identify::Identify(EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
                   IdentifyCluster::IdentifyTypeEnum identifyType, onEffectIdentifierCb onEffectIdentifier,
                   IdentifyCluster::EffectIdentifierEnum effectIdentifier,
                   IdentifyCluster::EffectVariantEnum effectVariant)
    : mEndpoint(endpoint),
      mOnIdentifyStart(onIdentifyStart),
      mOnIdentifyStop(onIdentifyStop),
      mIdentifyType(identifyType),
      mOnEffectIdentifier(onEffectIdentifier),
      mCurrentEffectIdentifier(effectIdentifier),
      mEffectVariant(effectVariant) {
    // Pushed at the head of the global list by pointer, so the instance must stay alive until its
    // destructor unlinks it.
    next = gInstances;
    gInstances = this;
}

::Identify::~Identify() {
    // Walking pointers to links lets the head and inner nodes be unlinked by the same assignment.
    // An instance not in the list leaves the list unchanged.
    for (::Identify** link = &gInstances; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

void emberAfIdentifyClusterServerInitCallback(EndpointId endpoint) {
    // Only endpoints with a registered instance get IdentifyType written; others keep the
    // attribute's current value.
    if (::Identify* identify = instance_of(endpoint)) {
        SetAttributeUnsigned(endpoint, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyType::Id,
                             static_cast<uint64_t>(identify->mIdentifyType));
    }
}

void MatterIdentifyClusterServerAttributeChangedCallback(const ConcreteAttributePath& path) {
    // Every write of IdentifyTime lands here, the client's and the countdown's alike, so this hook
    // alone decides start, stop and the next tick.
    if (path.mAttributeId != IdentifyCluster::Attributes::IdentifyTime::Id) return;
    ::Identify* identify = instance_of(path.mEndpointId);
    if (identify == nullptr) return;
    uint64_t time = 0;
    if (GetAttributeUnsigned(path.mEndpointId, IdentifyCluster::Id, IdentifyCluster::Attributes::IdentifyTime::Id, time) !=
        Status::Success) {
        return;
    }
    if (time > 0) {
        // mActive makes the start hook fire once per identify period, not on every tick: writes of
        // 10 and then 9 call it only for the 10.
        if (!identify->mActive) {
            identify->mActive = true;
            if (identify->mOnIdentifyStart) identify->mOnIdentifyStart(identify);
        }
        // Armed again after every nonzero value, so the next decrement comes one second after the
        // latest write.
        DeviceLayer::SystemLayer().StartTimer(kSecond, countdown, identify);
        return;
    }
    // At zero the pending tick is cancelled, so a client writing 0 mid-countdown stops at once.
    // The stop hook runs only if a start was reported.
    DeviceLayer::SystemLayer().CancelTimer(countdown, identify);
    if (identify->mActive) {
        identify->mActive = false;
        if (identify->mOnIdentifyStop) identify->mOnIdentifyStop(identify);
    }
}

bool emberAfIdentifyClusterIdentifyCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                            const IdentifyCluster::Commands::Identify::DecodableType& commandData) {
    // The command only writes IdentifyTime and answers with that write's status; start, stop and
    // the countdown all follow from the change hook.
    commandObj->AddStatus(commandPath, SetAttributeUnsigned(commandPath.mEndpointId, IdentifyCluster::Id,
                                                            IdentifyCluster::Attributes::IdentifyTime::Id,
                                                            commandData.identifyTime));
    return true;
}

bool emberAfIdentifyClusterTriggerEffectCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                 const IdentifyCluster::Commands::TriggerEffect::DecodableType& commandData) {
    ::Identify* identify = instance_of(commandPath.mEndpointId);
    // Without an instance the effect cannot be recorded, so the command is answered
    // UnsupportedEndpoint.
    if (identify == nullptr) {
        commandObj->AddStatus(commandPath, Status::UnsupportedEndpoint);
        return true;
    }
    // The effect is stored before the hook runs, so the hook reads the new identifier and variant
    // from the instance.
    identify->mCurrentEffectIdentifier = commandData.effectIdentifier;
    identify->mEffectVariant = commandData.effectVariant;
    if (identify->mOnEffectIdentifier) {
        identify->mOnEffectIdentifier(identify);
    } else {
        ChipLogDetail(Zcl, "No effect for endpoint %x", static_cast<unsigned>(commandPath.mEndpointId));
    }
    // Success is answered even when no effect hook exists and only the log line ran.
    commandObj->AddStatus(commandPath, Status::Success);
    return true;
}
