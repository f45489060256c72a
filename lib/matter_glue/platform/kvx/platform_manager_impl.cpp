// The platform manager: the stack lock, the event queue, the event loop and the Matter
// timer interval on the kernel's timeout bookkeeping.
#include "kvx/platform_manager_impl.h"

#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/message_queue.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "kvx/system_layer_impl.h"
#include "matter/core/logging.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

namespace {

// An event in the queue's 40-byte slot: the event may be shorter than the slot (on the
// chip it is), so it is copied through a whole slot.
union EventSlot {
    ChipDeviceEvent event;
    uint8_t bytes[GenericPlatformManagerImpl_Vexo::kEventSize];
};

}  // namespace

// Can run again: the lock is allocated only on the first call, and an existing queue is reset
// rather than allocated again, so the queue handle stays the same.
CHIP_ERROR GenericPlatformManagerImpl_Vexo::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    // The calling thread becomes the loop's thread; _IsChipStackLockedByCurrentThread and
    // _StartChipTimer compare against it.
    mEventLoopTask = vexo_thread_get_current();
    if (mChipStackLock == nullptr) mChipStackLock = vexo_mutex_alloc(VexoMutexTypeNormal);
    if (mChipEventQueue != nullptr) {
        vexo_check(vexo_message_queue_reset(mChipEventQueue) == VexoStatusOk);
    } else {
        mChipEventQueue = vexo_message_queue_alloc(kEventQueueLength, kEventSize);
    }
    // Cleared so that the compare-exchange in _RunEventLoop lets the next run start.
    mShouldRunEventLoop.store(false);
    return GenericPlatformManagerImpl::_InitChipStack();
}

void GenericPlatformManagerImpl_Vexo::_LockChipStack() {
    vexo_check(mChipStackLock != nullptr);
    vexo_check(vexo_mutex_acquire(mChipStackLock, VexoWaitForever) == VexoStatusOk);
}

bool GenericPlatformManagerImpl_Vexo::_TryLockChipStack() {
    vexo_check(mChipStackLock != nullptr);
    return vexo_mutex_acquire(mChipStackLock, 0) == VexoStatusOk;
}

void GenericPlatformManagerImpl_Vexo::_UnlockChipStack() {
    vexo_check(mChipStackLock != nullptr);
    vexo_check(vexo_mutex_release(mChipStackLock) == VexoStatusOk);
}

// Before the loop thread is recorded or the lock exists, any caller counts as holding the lock;
// afterwards only the mutex owner does.
bool GenericPlatformManagerImpl_Vexo::_IsChipStackLockedByCurrentThread() const {
    return mEventLoopTask == nullptr || mChipStackLock == nullptr ||
           vexo_mutex_get_owner(mChipStackLock) == vexo_thread_get_current_id();
}

// The event is copied into a zeroed 40-byte slot because the queue copies kEventSize bytes per
// message. The put waits at most 1 for room, and on failure only the low 24 bits of the status go
// into the OS error.
CHIP_ERROR GenericPlatformManagerImpl_Vexo::_PostEvent(const ChipDeviceEvent* event) {
    VerifyOrReturnError(mChipEventQueue != nullptr, CHIP_ERROR_INTERNAL);
    EventSlot slot;
    memset(&slot, 0, sizeof(slot));
    slot.event = *event;
    const VexoStatus status = vexo_message_queue_put(mChipEventQueue, slot.bytes, 1);
    if (status != VexoStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        return CHIP_ERROR_OS(static_cast<uint32_t>(status) & 0xFFFFFFu);
    }
    return CHIP_NO_ERROR;
}

uint32_t GenericPlatformManagerImpl_Vexo::QueuedEvents() const {
    return mChipEventQueue ? vexo_message_queue_get_count(mChipEventQueue) : 0;
}

// A new call replaces any armed interval: the base time is taken now, and the milliseconds become
// ticks that the loop counts down from that base.
CHIP_ERROR GenericPlatformManagerImpl_Vexo::_StartChipTimer(System::Clock::Timeout duration) {
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = vexo_ms_to_ticks(duration.count());
    // The loop computes its wait before it sleeps: a new interval from another thread
    // must wake it.
    if (vexo_thread_get_current() != mEventLoopTask) {
        ChipDeviceEvent wake{};
        wake.Type = DeviceEventType::kNoOp;
        // If the wake post fails, the error is returned, but the interval stays armed.
        ReturnErrorOnFailure(_PostEvent(&wake));
    }
    return CHIP_NO_ERROR;
}

// The stack lock is held for the whole loop except while it blocks on the queue. A second
// concurrent run finds the flag already true, logs and returns without running.
void GenericPlatformManagerImpl_Vexo::_RunEventLoop() {
    _LockChipStack();
    bool expected = false;
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }
    while (mShouldRunEventLoop.load()) {
        uint32_t wait = VexoWaitForever;
        if (mChipTimerActive) {
            // xTaskCheckForTimeOut either reports the interval as expired, or lowers
            // mNextTimerDurationTicks to the ticks left and moves the base time, so the wait below
            // is the remaining time.
            if (xTaskCheckForTimeOut(&mNextTimerBaseTime, &mNextTimerDurationTicks) == pdTRUE) {
                // Cleared before the timers are handled, so an interval started while handling
                // them stays armed.
                mChipTimerActive = false;
                const CHIP_ERROR err = System::LayerImplVexo::sInstance.HandlePlatformTimer();
                if (err != CHIP_NO_ERROR) ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", err.AsUnsignedLong());
                // After handling, the queue is polled without sleeping, and the next pass computes
                // a fresh wait.
                wait = 0;
            } else {
                wait = mNextTimerDurationTicks;
            }
        }

        // Released while waiting so other threads can take the lock and post; with no armed
        // interval the wait is unbounded.
        _UnlockChipStack();
        EventSlot slot;
        const bool received = vexo_message_queue_get(mChipEventQueue, slot.bytes, wait) == VexoStatusOk;
        _LockChipStack();

        if (received) {
            DispatchEvent(&slot.event);
            while (vexo_message_queue_get(mChipEventQueue, slot.bytes, 0) == VexoStatusOk) DispatchEvent(&slot.event);
        }
    }
    _UnlockChipStack();
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
