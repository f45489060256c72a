// Time for the stack: durations, the monotonic clock and the real-time clock. The
// platform supplies the clock (one instance, installed when it is constructed).
#pragma once

#include <stdint.h>

#include <chrono>

#include "matter/core/error.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Microseconds32 = std::chrono::duration<uint32_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Milliseconds16 = std::chrono::duration<uint16_t, std::milli>;
using Seconds64 = std::chrono::duration<uint64_t>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Seconds16 = std::chrono::duration<uint16_t>;

// A point of the monotonic clock in milliseconds since start, and a delay.
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

constexpr Timeout kZero{0};

class ClockBase {
public:
    // The first clock constructed becomes SystemClock().
    ClockBase();
    virtual ~ClockBase();

    virtual Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    // Real time since the Unix epoch.
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& now) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& now) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 now) = 0;
};

// The installed clock; a stop when there is none.
ClockBase& SystemClock();

namespace Internal {
// Replaces the installed clock (tests); returns the one it replaced.
ClockBase* SetSystemClock(ClockBase* clock);
}  // namespace Internal

}  // namespace Clock
}  // namespace System
}  // namespace chip
