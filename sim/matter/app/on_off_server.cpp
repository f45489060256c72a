// The On/Off server with the Lighting feature: the commands, the start-up behaviour, and
// the timed off of OnWithTimedOff (OnTime and OffWaitTime count down in tenths of a second).
#include "matter/app/clusters.h"
#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace OnOff;
using Protocols::InteractionModel::Status;

// One tick is 100 ms, the tenth of a second that OnTime and OffWaitTime count in.
constexpr System::Clock::Timeout kTick{100};
// An OnTime of this value keeps the light on with no countdown; the tick returns without
// scheduling another.
constexpr uint64_t kOnTimeForever = 0xFFFF;

bool has_attribute(EndpointId endpoint, AttributeId attribute) {
    return emberAfLocateAttributeMetadata(endpoint, OnOff::Id, attribute) != nullptr;
}

uint64_t get_or_zero(EndpointId endpoint, AttributeId attribute) {
    uint64_t value = 0;
    // A missing or unreadable attribute reads as 0; in timed_tick, a light that is on with no
    // readable OnTime therefore goes off at the next tick.
    if (GetAttributeUnsigned(endpoint, OnOff::Id, attribute, value) != Status::Success) value = 0;
    return value;
}

void set_if_present(EndpointId endpoint, AttributeId attribute, uint64_t value) {
    // Optional attributes absent from the endpoint are skipped without error; the result of the
    // set is not checked.
    if (has_attribute(endpoint, attribute)) SetAttributeUnsigned(endpoint, OnOff::Id, attribute, value);
}

// Declared ahead because start_countdown schedules it and it reschedules itself through
// start_countdown.
void timed_tick(System::Layer*, void* context);

void start_countdown(EndpointId endpoint) {
    // The endpoint number travels as the timer's context pointer. stop_countdown passes the same
    // callback and context, which is what lets it cancel this endpoint's timer.
    DeviceLayer::SystemLayer().StartTimer(kTick, timed_tick, reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint)));
}

void stop_countdown(EndpointId endpoint) {
    DeviceLayer::SystemLayer().CancelTimer(timed_tick, reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint)));
}

// Every tenth of a second: while on, OnTime counts down and at 0 the light goes off; while
// off, OffWaitTime counts down.
void timed_tick(System::Layer*, void* context) {
    const EndpointId endpoint = static_cast<EndpointId>(reinterpret_cast<uintptr_t>(context));
    bool on = false;
    // If OnOff cannot be read, the countdown stops here: no further tick is scheduled.
    if (OnOffServer::Instance().getOnOffValue(endpoint, &on) != Status::Success) return;
    if (on) {
        const uint64_t on_time = get_or_zero(endpoint, Attributes::OnTime::Id);
        if (on_time == kOnTimeForever) return;
        // Each tick takes one off OnTime while it is above 1. From OnTime 3 the ticks give 2, then
        // 1, then at 1 set 0 and switch off: 0.3 s in all.
        if (on_time > 1) {
            SetAttributeUnsigned(endpoint, OnOff::Id, Attributes::OnTime::Id, on_time - 1);
            start_countdown(endpoint);
            return;
        }
        SetAttributeUnsigned(endpoint, OnOff::Id, Attributes::OnTime::Id, 0);
        SetAttributeBool(endpoint, OnOff::Id, Attributes::OnOff::Id, false);
        // The countdown goes on only if there is an OffWaitTime to run down after the switch-off.
        if (get_or_zero(endpoint, Attributes::OffWaitTime::Id) > 0) start_countdown(endpoint);
        return;
    }
    const uint64_t wait = get_or_zero(endpoint, Attributes::OffWaitTime::Id);
    if (wait > 0) {
        SetAttributeUnsigned(endpoint, OnOff::Id, Attributes::OffWaitTime::Id, wait - 1);
        // From OffWaitTime 2 the ticks give 1 and then 0; the tick that writes 0 schedules no
        // other.
        if (wait > 1) start_countdown(endpoint);
    }
}

}  // namespace

OnOffServer& OnOffServer::Instance() {
    static OnOffServer instance;
    return instance;
}

Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
    VerifyOrReturnValue(currentOnOffValue != nullptr, Status::Failure);
    return GetAttributeBool(endpoint, OnOff::Id, Attributes::OnOff::Id, *currentOnOffValue);
}

// The third parameter is ignored; only the command decides the new state.
Status OnOffServer::setOnOffValue(EndpointId endpoint, CommandId command, bool) {
    bool current = false;
    const Status status = getOnOffValue(endpoint, &current);
    if (status != Status::Success) return status;
    bool wanted;
    if (command == Commands::Off::Id) {
        wanted = false;
    } else if (command == Commands::On::Id) {
        wanted = true;
    } else if (command == Commands::Toggle::Id) {
        wanted = !current;
    } else {
        return Status::UnsupportedCommand;
    }
    // A command that changes nothing returns Success without touching OnTime, OffWaitTime or
    // GlobalSceneControl.
    if (wanted == current) {
        ChipLogDetail(Zcl, "Endpoint %x On/off already set to new value", static_cast<unsigned>(endpoint));
        return Status::Success;
    }
    if (wanted) {
        // Lighting: on with OnTime 0 clears OffWaitTime; GlobalSceneControl becomes true.
        if (get_or_zero(endpoint, Attributes::OnTime::Id) == 0) set_if_present(endpoint, Attributes::OffWaitTime::Id, 0);
        const Status set = SetAttributeBool(endpoint, OnOff::Id, Attributes::OnOff::Id, true);
        if (set != Status::Success) return set;
        // GlobalSceneControl is written only after OnOff was set successfully.
        set_if_present(endpoint, Attributes::GlobalSceneControl::Id, 1);
        return Status::Success;
    }
    const Status set = SetAttributeBool(endpoint, OnOff::Id, Attributes::OnOff::Id, false);
    if (set != Status::Success) return set;
    // Switching off clears OnTime, so a later tick finds no OnTime left to count.
    set_if_present(endpoint, Attributes::OnTime::Id, 0);
    return Status::Success;
}

void OnOffServer::initOnOffServer(EndpointId endpoint) {
    DataModel::Nullable<StartUpOnOffEnum> startup;
    // A null StartUpOnOff, or one that cannot be read, keeps the stored OnOff value.
    if (Attributes::StartUpOnOff::Get(endpoint, startup) != Status::Success || startup.IsNull()) return;
    bool current = false;
    if (getOnOffValue(endpoint, &current) != Status::Success) return;
    // Starting from the current value, any enum value not handled below also leaves OnOff as it
    // was.
    bool wanted = current;
    switch (startup.Value()) {
    case StartUpOnOffEnum::kOff:
        wanted = false;
        break;
    case StartUpOnOffEnum::kOn:
        wanted = true;
        break;
    case StartUpOnOffEnum::kToggle:
        wanted = !current;
        break;
    }
    // The attribute is written only when the start-up rule changes it.
    if (wanted != current) SetAttributeBool(endpoint, OnOff::Id, Attributes::OnOff::Id, wanted);
}

void OnOffServer::shutdownOnOffServer(EndpointId endpoint) { stop_countdown(endpoint); }

namespace OnOff {
namespace Attributes {
namespace StartUpOnOff {

Status Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value) {
    DataModel::Nullable<uint64_t> raw;
    // The attribute is read as a nullable unsigned and mapped onto the enum, with null kept as
    // null.
    const Status status = GetAttributeNullableUnsigned(endpoint, Clusters::OnOff::Id, Id, raw);
    if (status != Status::Success) return status;
    if (raw.IsNull()) {
        value.SetNull();
    } else {
        value.SetNonNull(static_cast<StartUpOnOffEnum>(raw.Value()));
    }
    return Status::Success;
}

Status Set(EndpointId endpoint, StartUpOnOffEnum value) {
    return SetAttributeUnsigned(endpoint, Clusters::OnOff::Id, Id, static_cast<uint64_t>(value));
}

Status SetNull(EndpointId endpoint) { return SetAttributeNull(endpoint, Clusters::OnOff::Id, Id); }

}  // namespace StartUpOnOff
}  // namespace Attributes
}  // namespace OnOff

}  // namespace Clusters
}  // namespace app
}  // namespace chip

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;

void emberAfOnOffClusterServerInitCallback(EndpointId endpoint) { OnOffServer::Instance().initOnOffServer(endpoint); }

void MatterOnOffClusterServerShutdownCallback(EndpointId endpoint) { OnOffServer::Instance().shutdownOnOffServer(endpoint); }

namespace {

bool reply_set(CommandHandler* handler, const ConcreteCommandPath& path, CommandId command) {
    // The status from setOnOffValue becomes the command's response; returning true marks the
    // command as handled.
    handler->AddStatus(path, OnOffServer::Instance().setOnOffValue(path.mEndpointId, command, false));
    return true;
}

}  // namespace

bool emberAfOnOffClusterOffCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                    const OnOff::Commands::Off::DecodableType&) {
    return reply_set(commandObj, commandPath, OnOff::Commands::Off::Id);
}

bool emberAfOnOffClusterOnCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                   const OnOff::Commands::On::DecodableType&) {
    return reply_set(commandObj, commandPath, OnOff::Commands::On::Id);
}

bool emberAfOnOffClusterToggleCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                       const OnOff::Commands::Toggle::DecodableType&) {
    return reply_set(commandObj, commandPath, OnOff::Commands::Toggle::Id);
}

// The effects are not shown: the light goes off at once.
bool emberAfOnOffClusterOffWithEffectCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                              const OnOff::Commands::OffWithEffect::DecodableType&) {
    return reply_set(commandObj, commandPath, OnOff::Commands::Off::Id);
}

bool emberAfOnOffClusterOnWithRecallGlobalSceneCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                        const OnOff::Commands::OnWithRecallGlobalScene::DecodableType&) {
    // Handled as a plain On: no global scene is recalled.
    return reply_set(commandObj, commandPath, OnOff::Commands::On::Id);
}

bool emberAfOnOffClusterOnWithTimedOffCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                               const OnOff::Commands::OnWithTimedOff::DecodableType& commandData) {
    const EndpointId endpoint = commandPath.mEndpointId;
    bool on = false;
    Status status = OnOffServer::Instance().getOnOffValue(endpoint, &on);
    if (status != Status::Success) {
        commandObj->AddStatus(commandPath, status);
        return true;
    }
    // With AcceptOnlyWhenOn set and the light off, the command succeeds but changes nothing and
    // starts no countdown.
    if (commandData.onOffControl.Has(OnOff::OnOffControlBitmap::kAcceptOnlyWhenOn) && !on) {
        commandObj->AddStatus(commandPath, Status::Success);
        return true;
    }
    const uint64_t wait = get_or_zero(endpoint, OnOff::Attributes::OffWaitTime::Id);
    // Off with an OffWaitTime still running is a delayed off. With a wait of 50, a command asking
    // for 30 sets 30, while one asking for 80 leaves 50.
    if (!on && wait > 0) {
        // Delayed off: only the wait can shorten.
        if (commandData.offWaitTime < wait) {
            SetAttributeUnsigned(endpoint, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, commandData.offWaitTime);
        }
    } else {
        const uint64_t on_time = get_or_zero(endpoint, OnOff::Attributes::OnTime::Id);
        // OnTime only grows: with 20 left, a command OnTime of 10 keeps 20, and 40 sets 40.
        SetAttributeUnsigned(endpoint, OnOff::Id, OnOff::Attributes::OnTime::Id,
                             commandData.onTime > on_time ? commandData.onTime : on_time);
        // Unlike OnTime, OffWaitTime is replaced outright by the command's value.
        SetAttributeUnsigned(endpoint, OnOff::Id, OnOff::Attributes::OffWaitTime::Id, commandData.offWaitTime);
        status = SetAttributeBool(endpoint, OnOff::Id, OnOff::Attributes::OnOff::Id, true);
    }
    // The countdown also starts in the delayed-off branch, where status is still the Success of
    // the OnOff read, so the wait keeps running.
    if (status == Status::Success) start_countdown(endpoint);
    commandObj->AddStatus(commandPath, status);
    return true;
}
