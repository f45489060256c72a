// The Matter system layer and clock on the core runtime: up to 32 timers and scheduled
// work items driven by the Matter event loop, the monotonic clock from the kernel tick
// and the real-time clock kept as an offset from boot.
#pragma once

#include <stdint.h>

#include "matter/core/error.h"
#include "matter/system/clock.h"
#include "matter/system/layer.h"

namespace chip {
namespace System {

class LayerImplVexo final : public Layer {
public:
    static constexpr size_t kTimerPoolSize = 32;

    LayerImplVexo() = default;
    // Allowed only uninitialised or shut down, with no node in use.
    ~LayerImplVexo() override;

    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override;
    // Every timer operation needs the stack lock (a stop without it).
    CHIP_ERROR StartTimer(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout delay, TimerCompleteCallback callback, void* app_state) override;
    bool IsTimerActive(TimerCompleteCallback callback, void* app_state) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback callback, void* app_state) override;
    void CancelTimer(TimerCompleteCallback callback, void* app_state) override;
    // Takes a node and posts a lambda event that frees it and runs callback(layer, state).
    CHIP_ERROR ScheduleWork(TimerCompleteCallback callback, void* app_state) override;

    // Called by the event loop when its timer interval has elapsed: runs the due timers
    // (at most 32) and restarts the interval for the next one.
    CHIP_ERROR HandlePlatformTimer();
    CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

    // Nodes in use (timers and pending work).
    size_t NodesInUse() const { return mTimerPool.Allocated(); }

    static LayerImplVexo sInstance;

private:
    TimerPool<TimerList::Node, kTimerPoolSize> mTimerPool;
    TimerList mTimerList;
    bool mHandlingTimerComplete = false;
    ObjectLifeCycle mLayerState;
};

namespace Clock {

class ClockImpl final : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    // Not supported: always 0x6C.
    CHIP_ERROR GetClock_RealTime(Microseconds64& now) override;
    // 0xBF while the real time is not set.
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& now) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 now) override;

    static ClockImpl sInstance;

private:
    friend Microseconds64 GetClock_Monotonic();
    static uint32_t sNumOfOverflows;
    static uint64_t sBootTimeUS;
};

// Monotonic microseconds since boot.
Microseconds64 GetClock_Monotonic();
// Sets the real time to 2000-01-01 00:00:00 UTC.
CHIP_ERROR InitClock_RealTime();

// 2000-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr uint64_t kRealTimeAtStartS = 946684800;

}  // namespace Clock
}  // namespace System
}  // namespace chip
