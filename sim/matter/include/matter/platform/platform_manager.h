// The platform manager: the stack lock, the event queue and the event loop. The
// platform implements the operations with a leading underscore; the stack calls the
// public front. The generic implementation below gives a platform the stack's own share:
// the initialisation order, the dispatching of events and the handler list.
#pragma once

#include <stdint.h>

#include "matter/core/error.h"
#include "matter/platform/device_event.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"

namespace chip {
namespace DeviceLayer {

class PlatformManager {
public:
    using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

    // The first platform manager constructed becomes PlatformMgr().
    PlatformManager();
    virtual ~PlatformManager();
    PlatformManager(const PlatformManager&) = delete;
    PlatformManager& operator=(const PlatformManager&) = delete;

    // Runs the platform's initialisation once; later calls succeed without it.
    CHIP_ERROR InitChipStack();
    // Application handlers of public events; the latest added runs first. Adding one
    // that is there already changes nothing.
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    // Runs work(arg) later on the stack's thread, in the order posted. A refusal of the
    // queue is logged ("Failed to schedule work: %lx") and returned.
    CHIP_ERROR ScheduleWork(AsyncWorkFunct work, intptr_t arg = 0);
    template <class Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kChipLambdaEvent;
        event.LambdaEvent.Initialize(lambda);
        return PostEvent(&event);
    }
    void RunEventLoop() { _RunEventLoop(); }

    void LockChipStack() { _LockChipStack(); }
    bool TryLockChipStack() { return _TryLockChipStack(); }
    void UnlockChipStack() { _UnlockChipStack(); }
    bool IsChipStackLockedByCurrentThread() const { return _IsChipStackLockedByCurrentThread(); }

    CHIP_ERROR PostEvent(const ChipDeviceEvent* event) { return _PostEvent(event); }
    CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event) { return _PostBackgroundEvent(event); }
    // Posts, and stops the system when the queue refuses.
    void PostEventOrDie(const ChipDeviceEvent* event);
    // Delivers an event on the calling (stack) thread.
    void DispatchEvent(const ChipDeviceEvent* event) { _DispatchEvent(event); }
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration) { return _StartChipTimer(duration); }

    bool IsInitialized() const { return mInitialized; }

protected:
    virtual CHIP_ERROR _InitChipStack() = 0;
    virtual CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg) = 0;
    virtual void _RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) = 0;
    virtual CHIP_ERROR _ScheduleWork(AsyncWorkFunct work, intptr_t arg) = 0;
    virtual void _RunEventLoop() = 0;
    virtual void _LockChipStack() = 0;
    virtual bool _TryLockChipStack() = 0;
    virtual void _UnlockChipStack() = 0;
    virtual bool _IsChipStackLockedByCurrentThread() const = 0;
    virtual CHIP_ERROR _PostEvent(const ChipDeviceEvent* event) = 0;
    virtual CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) = 0;
    virtual void _DispatchEvent(const ChipDeviceEvent* event) = 0;
    virtual CHIP_ERROR _StartChipTimer(System::Clock::Timeout duration) = 0;

private:
    bool mInitialized = false;
};

// The installed platform manager; a stop when there is none.
PlatformManager& PlatformMgr();
// The installed system layer; a stop when there is none.
System::Layer& SystemLayer();

// Holds the stack lock for a scope.
class StackLock {
public:
    StackLock() { PlatformMgr().LockChipStack(); }
    ~StackLock() { PlatformMgr().UnlockChipStack(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;
};

namespace Internal {

// The stack's share of a platform manager. A platform derives from it and supplies the
// lock, the queue, the loop and the timer; it calls _InitChipStack() of this class from
// its own once its queue and lock exist.
class GenericPlatformManagerImpl : public PlatformManager {
protected:
    // The stack's initialisation, in order: error formatters, entropy, the system layer,
    // the configuration manager, the UDP end points, the connectivity manager. The first
    // error ends it and is returned.
    CHIP_ERROR _InitChipStack() override;
    CHIP_ERROR _AddEventHandler(EventHandlerFunct handler, intptr_t arg) override;
    void _RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) override;
    // Posts a work event (type 2).
    CHIP_ERROR _ScheduleWork(AsyncWorkFunct work, intptr_t arg) override;
    // Work (2) and lambda (3) events run; a no-op (1) is dropped; every other event goes
    // to the connectivity manager's platform-event hook and, when it is public, then to
    // every application handler, the latest added first.
    void _DispatchEvent(const ChipDeviceEvent* event) override;

private:
    struct HandlerNode {
        EventHandlerFunct handler;
        intptr_t arg;
        HandlerNode* next;
    };
    HandlerNode* mHandlers = nullptr;
};

// Replaces the installed platform manager and system layer (tests); returns nothing
// useful: the previous ones stay constructed.
void SetPlatformManager(PlatformManager* manager);
void SetSystemLayer(System::Layer* layer);

}  // namespace Internal

}  // namespace DeviceLayer
}  // namespace chip
