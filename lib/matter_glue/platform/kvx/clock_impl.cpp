// The Matter clock: monotonic time from the kernel tick with its overflow count, and the
// real time as an offset from boot.
#include "FreeRTOS.h"
#include "task.h"

#include "core/kernel.h"
#include "kvx/system_layer_impl.h"

namespace chip {
namespace System {
namespace Clock {

ClockImpl ClockImpl::sInstance;
uint32_t ClockImpl::sNumOfOverflows = 0;
uint64_t ClockImpl::sBootTimeUS = 0;

namespace {

// Ticks since boot, 64 bits: the tick counter's overflow count above its value. In an
// interrupt the overflow count is the last one seen outside interrupts.
uint64_t get_ticks_since_boot(uint32_t& overflows) {
    if (vexo_kernel_is_isr()) {
        return (uint64_t{overflows} << 32) | xTaskGetTickCountFromISR();
    }
    TimeOut_t now;
    vTaskSetTimeOutState(&now);
    overflows = static_cast<uint32_t>(now.xOverflowCount);
    return (uint64_t{overflows} << 32) | now.xTimeOnEntering;
}

}  // namespace

Microseconds64 GetClock_Monotonic() {
    const uint64_t ticks = get_ticks_since_boot(ClockImpl::sNumOfOverflows);
    return Microseconds64(ticks * 1000000u / vexo_kernel_get_tick_frequency());
}

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() { return GetClock_Monotonic(); }

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    const uint64_t ticks = get_ticks_since_boot(sNumOfOverflows);
    return Milliseconds64(ticks * 1000u / vexo_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& now) {
    (void)now;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& now) {
    VerifyOrReturnError(sBootTimeUS != 0, CHIP_ERROR_REAL_TIME_NOT_SYNCED);
    now = Milliseconds64((GetMonotonicMicroseconds64().count() + sBootTimeUS) / 1000u);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 now) {
    const uint64_t monotonic = GetMonotonicMicroseconds64().count();
    sBootTimeUS = monotonic < now.count() ? now.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() {
    return SystemClock().SetClock_RealTime(Microseconds64(kRealTimeAtStartS * 1000000u));
}

}  // namespace Clock
}  // namespace System
}  // namespace chip
