// The system layer: timers and scheduled work in a fixed pool of 32 nodes, run by the
// Matter event loop.
#include "kvx/system_layer_impl.h"

#include "matter/core/logging.h"
#include "matter/platform/platform_manager.h"

namespace chip {
namespace System {

LayerImplVexo LayerImplVexo::sInstance;

namespace {

Clock::Timestamp now() { return Clock::SystemClock().GetMonotonicTimestamp(); }

// Aborts the process if the calling thread does not hold the Matter stack lock.
void require_stack_lock() { VerifyOrDie(DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread()); }

}  // namespace

LayerImplVexo::~LayerImplVexo() {
    const ObjectLifeCycle::State state = mLayerState.GetState();
    VerifyOrDie(state == ObjectLifeCycle::State::kUninitialized || state == ObjectLifeCycle::State::kShutdown);
    VerifyOrDie(mTimerPool.Allocated() == 0);
    (void)mLayerState.Destroy();
}

CHIP_ERROR LayerImplVexo::Init() {
    // Init fails with INCORRECT_STATE unless the life-cycle state allows the move to initializing.
    VerifyOrReturnError(mLayerState.SetInitializing(), CHIP_ERROR_INCORRECT_STATE);
    // The network stack's error texts are built into the stack's error formatter.
    VerifyOrReturnError(mLayerState.SetInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return CHIP_NO_ERROR;
}

// Only the state is reset; nodes still in the pool stay allocated, and the destructor requires
// none.
void LayerImplVexo::Shutdown() { (void)mLayerState.Reset(); }

bool LayerImplVexo::IsInitialized() const { return mLayerState.IsInitialized(); }

CHIP_ERROR LayerImplVexo::StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) {
    require_stack_lock();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // Cancelling first keeps at most one timer per callback and state pair, so starting it again
    // restarts it.
    CancelTimer(callback, app_state);
    TimerList::Node* node = mTimerPool.Create(this, now() + delay, callback, app_state);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    // Add returns the earliest node; the platform interval is restarted only when the new timer is
    // now first, and not while callbacks run, because HandlePlatformTimer restarts it afterwards.
    if (mTimerList.Add(node) == node && !mHandlingTimerComplete) return StartPlatformTimer(delay);
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplVexo::ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) {
    VerifyOrReturnError(delay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
    require_stack_lock();
    // The timer is only lengthened, never shortened: with 50 ms remaining and a delay of 100 ms it
    // restarts at 100 ms; with 200 ms remaining nothing changes.
    if (GetRemainingTime(callback, app_state) < delay) return StartTimer(delay, callback, app_state);
    return CHIP_NO_ERROR;
}

bool LayerImplVexo::IsTimerActive(TimerCompleteCallback callback, void* app_state) {
    return GetRemainingTime(callback, app_state) > Clock::kZero;
}

Clock::Timeout LayerImplVexo::GetRemainingTime(TimerCompleteCallback callback, void* app_state) {
    return mTimerList.GetRemainingTime(callback, app_state, now());
}

void LayerImplVexo::CancelTimer(TimerCompleteCallback callback, void* app_state) {
    require_stack_lock();
    VerifyOrReturn(mLayerState.IsInitialized());
    TimerList::Node* node = mTimerList.Remove(callback, app_state);
    if (node != nullptr) mTimerPool.Release(node);
}

CHIP_ERROR LayerImplVexo::ScheduleWork(TimerCompleteCallback callback, void* app_state) {
    require_stack_lock();
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // The node is not put on the timer list; the posted lambda invokes it, and the pool releases
    // it there.
    TimerList::Node* node = mTimerPool.Create(this, now(), callback, app_state);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    LayerImplVexo* layer = this;
    const CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleLambda([layer, node] { layer->mTimerPool.Invoke(node); });
    // If posting fails the node is released, so that no pool slot is lost.
    if (err != CHIP_NO_ERROR) mTimerPool.Release(node);
    return err;
}

CHIP_ERROR LayerImplVexo::StartPlatformTimer(Clock::Timeout delay) {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    return DeviceLayer::PlatformMgr().StartChipTimer(delay);
}

CHIP_ERROR LayerImplVexo::HandlePlatformTimer() {
    VerifyOrReturnError(mLayerState.IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    // Taken one by one, so that a callback may still cancel a timer that is also due.
    const Clock::Timestamp limit = now() + Clock::Milliseconds64(1);
    // The pool size caps the pops, so callbacks that keep adding timers that are already due
    // cannot loop forever.
    for (size_t run = 0; run < kTimerPoolSize; ++run) {
        TimerList::Node* node = mTimerList.PopIfEarlier(limit);
        if (node == nullptr) break;
        // While this is set, StartTimer does not touch the platform interval.
        mHandlingTimerComplete = true;
        mTimerPool.Invoke(node);
        mHandlingTimerComplete = false;
    }
    if (const TimerList::Node* next = mTimerList.Earliest()) {
        const Clock::Timestamp at = next->AwakenTime();
        const Clock::Timestamp current = now();
        const Clock::Timeout delay =
            at > current ? std::chrono::duration_cast<Clock::Timeout>(at - current) : Clock::kZero;
        ReturnErrorOnFailure(StartPlatformTimer(delay));
    }
    return CHIP_NO_ERROR;
}

}  // namespace System
}  // namespace chip
