// The Matter platform runtime on the core runtime: the stack lock, the event queue and
// the event loop of the Matter thread ("MatterSrv"), the hours timer and the random
// source of the P-256 library.
//
// The Matter thread calls chip::DeviceLayer::PlatformMgr().InitChipStack() once, then
// PlatformMgr().RunEventLoop(), which never returns. Other threads reach Matter state
// only under the stack lock (PlatformMgr().LockChipStack() / UnlockChipStack(), or
// chip::DeviceLayer::StackLock for a scope) or by posting work
// (PlatformMgr().ScheduleWork(), ScheduleLambda(), PostEvent()).
#pragma once

#include <stdint.h>

#include <atomic>

#include "FreeRTOS.h"
#include "task.h"

#include "matter/core/error.h"
#include "matter/platform/device_event.h"
#include "matter/platform/platform_manager.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"

struct VexoMutex;
struct VexoMessageQueue;
struct VexoThread;

namespace chip {
namespace DeviceLayer {
namespace Internal {

// The platform-manager base that owns the stack lock, the event queue and the loop.
class GenericPlatformManagerImpl_Vexo : public GenericPlatformManagerImpl {
public:
    // The Matter event queue: 64 events of 40 bytes.
    static constexpr uint32_t kEventQueueLength = 64;
    static constexpr uint32_t kEventSize = 40;
    static_assert(sizeof(ChipDeviceEvent) <= kEventSize);

    // The thread that initialised the stack (the loop's thread); null before.
    VexoThread* EventLoopTask() const { return mEventLoopTask; }
    // Events waiting in the queue (0 before the queue exists).
    uint32_t QueuedEvents() const;

protected:
    // Timer interval reset, the loop's thread, the lock, the queue, then the stack's own
    // initialisation.
    CHIP_ERROR _InitChipStack() override;
    void _LockChipStack() override;
    // Takes the lock only if it is free (never waits).
    bool _TryLockChipStack() override;
    void _UnlockChipStack() override;
    bool _IsChipStackLockedByCurrentThread() const override;
    // Any thread may post. No queue yet: 0xAC; the queue full after one tick: the error
    // line and an OS-range error.
    CHIP_ERROR _PostEvent(const ChipDeviceEvent* event) override;
    CHIP_ERROR _PostBackgroundEvent(const ChipDeviceEvent* event) override { return _PostEvent(event); }
    void _RunEventLoop() override;
    CHIP_ERROR _StartChipTimer(System::Clock::Timeout duration) override;

    TimeOut_t mNextTimerBaseTime{};
    TickType_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    VexoThread* mEventLoopTask = nullptr;
    VexoMutex* mChipStackLock = nullptr;
    VexoMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};
};

}  // namespace Internal

class PlatformManagerImpl final : public Internal::GenericPlatformManagerImpl_Vexo {
public:
    static PlatformManagerImpl sInstance;

    // The system-layer timer that adds one hour to the stored operational hours.
    static void UpdateOperationalHours(System::Layer* layer, void* state);
    // The random source of the P-256 library: `size` bytes, or 0 on failure.
    static int uECC_RNG_Function(uint8_t* dest, unsigned size);

    static constexpr uint32_t kOperationalHoursPeriodS = 3600;

protected:
    // The key-value store (with the configuration store and its migrations), the real
    // time (2000-01-01), the random source, the generic initialisation, the hours timer.
    CHIP_ERROR _InitChipStack() override;

private:
    System::Clock::Timestamp mStartTime{0};
    static VexoMutex* rngMutexHandle;
};

inline PlatformManagerImpl& PlatformMgrImpl() { return PlatformManagerImpl::sInstance; }

}  // namespace DeviceLayer
}  // namespace chip
