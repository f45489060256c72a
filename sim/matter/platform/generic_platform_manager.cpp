/*
 * Starts the device-layer stack and dispatches its events. Each public PlatformManager call
 * forwards to an underscore method of the generic implementation. InitChipStack runs the start
 * steps once, in order, and records success only after all of them pass. Work is scheduled by
 * posting a kCallWorkFunct event, which the dispatcher runs later. Other events go to the
 * connectivity manager and, if public, to a singly linked list of registered handlers, newest
 * first.
 */
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/connectivity_manager.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace DeviceLayer {

CHIP_ERROR PlatformManager::InitChipStack() {
    // After a success, later calls return at once. After a failure mInitialized stays false, so
    // the next call runs every step again.
    if (mInitialized) return CHIP_NO_ERROR;
    ReturnErrorOnFailure(_InitChipStack());
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return _AddEventHandler(handler, arg);
}

void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) { _RemoveEventHandler(handler, arg); }

CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct work, intptr_t arg) {
    const CHIP_ERROR err = _ScheduleWork(work, arg);
    // The failure is logged with the error's number and still returned to the caller.
    if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Failed to schedule work: %lx", err.AsUnsignedLong());
    return err;
}

void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    const CHIP_ERROR err = _PostEvent(event);
    if (err != CHIP_NO_ERROR) {
        // The event type is logged before the program is stopped.
        ChipLogError(DeviceLayer, "Failed to post event %u: %s", static_cast<unsigned>(event->Type), err.Format());
        Die(__FILE__, __LINE__, "PostEventOrDie");
    }
}

namespace Internal {

// The steps run in order: entropy, system layer, configuration manager, connectivity manager. Each
// failure is logged and returned at once, so the later steps never run.
CHIP_ERROR GenericPlatformManagerImpl::_InitChipStack() {
    // Error formatters: the stack's texts are built in; nothing to register.
    // Entropy: the random source must work before anything draws from it.
    uint8_t seed[4];
    CHIP_ERROR err = Crypto::DRBG_get_bytes(seed, sizeof(seed));
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Entropy initialisation failed: %s", err.Format());
        return err;
    }
    err = SystemLayer().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "System layer initialisation failed: %s", err.Format());
        return err;
    }
    err = ConfigurationMgr().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Configuration manager initialisation failed: %s", err.Format());
        return err;
    }
    // UDP end points: sockets are opened by the server when it starts.
    err = ConnectivityMgr().Init();
    if (err != CHIP_NO_ERROR) {
        ChipLogError(DeviceLayer, "Connectivity manager initialisation failed: %s", err.Format());
        return err;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR GenericPlatformManagerImpl::_AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Adding the same handler and argument pair again keeps a single node and succeeds. The same
    // handler with a different argument gets its own node.
    for (HandlerNode* node = mHandlers; node; node = node->next) {
        if (node->handler == handler && node->arg == arg) return CHIP_NO_ERROR;
    }
    // The new node goes at the head of the list, so the handler added last is called first on
    // dispatch.
    HandlerNode* node = Platform::New<HandlerNode>();
    node->handler = handler;
    node->arg = arg;
    node->next = mHandlers;
    mHandlers = node;
    return CHIP_NO_ERROR;
}

void GenericPlatformManagerImpl::_RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    // link points at the pointer that holds the current node, so unlinking the head and unlinking
    // an inner node are the same step. Only the first match is removed, and a pair that is not
    // found is ignored.
    for (HandlerNode** link = &mHandlers; *link; link = &(*link)->next) {
        HandlerNode* node = *link;
        if (node->handler == handler && node->arg == arg) {
            *link = node->next;
            Platform::Delete(node);
            return;
        }
    }
}

CHIP_ERROR GenericPlatformManagerImpl::_ScheduleWork(AsyncWorkFunct work, intptr_t arg) {
    ChipDeviceEvent event{};
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = work;
    event.CallWorkFunct.Arg = arg;
    // The work runs later, when the dispatcher takes this event from the queue; a failed post
    // comes straight back to ScheduleWork.
    return PostEvent(&event);
}

void GenericPlatformManagerImpl::_DispatchEvent(const ChipDeviceEvent* event) {
    // These three types are handled here and stop; every other type falls through to the
    // connectivity manager and the handlers.
    switch (event->Type) {
    case DeviceEventType::kNoOp:
        return;
    case DeviceEventType::kCallWorkFunct:
        event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
        return;
    case DeviceEventType::kChipLambdaEvent:
        event->LambdaEvent();
        return;
    default:
        break;
    }
    ConnectivityMgr().OnPlatformEvent(event);
    // Internal events stop after the connectivity manager; only public events reach the handlers.
    if (!event->IsPublic()) return;
    // A handler may remove itself while it runs: step on before calling it.
    for (HandlerNode* node = mHandlers; node;) {
        HandlerNode* next = node->next;
        node->handler(event, node->arg);
        node = next;
    }
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
