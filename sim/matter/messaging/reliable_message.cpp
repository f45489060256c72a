// The reliable messaging protocol's retransmission backoff, in integers.
#include "matter/messaging/reliable_message.h"

#include <algorithm>

namespace chip {
namespace Messaging {

namespace {

// The longest interval a node may ask for (an hour): keeps the product below 2^64.
constexpr uint64_t kMaxIntervalMs = 3600u * 1000u;

}  // namespace

System::Clock::Milliseconds32 RetransmissionBackoff(System::Clock::Milliseconds32 interval, uint8_t n,
                                                    uint16_t jitter) {
    const uint8_t exponent = std::min<uint8_t>(n > kBackoffThreshold ? static_cast<uint8_t>(n - kBackoffThreshold) : 0,
                                               kMaxTransmissions);
    uint64_t numerator = std::min<uint64_t>(interval.count(), kMaxIntervalMs) * kBackoffMarginNumerator;
    uint64_t denominator = kBackoffMarginDenominator;
    for (uint8_t i = 0; i < exponent; ++i) {
        numerator *= kBackoffBaseNumerator;
        denominator *= kBackoffBaseDenominator;
    }
    // (1 + jitter / 2^16 / 4) as (4 * 2^16 + jitter) / (4 * 2^16).
    constexpr uint64_t kScale = uint64_t{kBackoffJitterDenominator} << 16;
    numerator *= kScale + jitter;
    denominator *= kScale;
    return System::Clock::Milliseconds32(static_cast<uint32_t>(numerator / denominator));
}

}  // namespace Messaging
}  // namespace chip
