// The reliable messaging protocol's constants and its retransmission backoff.
//
// A message sent with R set is retransmitted, unchanged (the same counter), until the
// peer acknowledges it or it was sent kMaxTransmissions times in all. The wait after the
// n-th transmission (n from 0) is
//   interval * kBackoffMargin * kBackoffBase ^ max(0, n - kBackoffThreshold)
//            * (1 + jitter * kBackoffJitter)
// with the peer's active interval while the peer is active, else its idle interval, and a
// random jitter in [0, 1). A receiver acknowledges a reliable message on the next message
// of the exchange (piggybacked) or, after kStandaloneAckTimeout without one, by a
// standalone acknowledgement (secure channel opcode 0x10, not itself reliable).
#pragma once

#include <stdint.h>

#include "matter/system/clock.h"

namespace chip {
namespace Messaging {

constexpr uint8_t kMaxTransmissions = 5;
constexpr System::Clock::Milliseconds32 kStandaloneAckTimeout{200};
// The backoff's factors: base 1.6, margin 1.1, jitter 0.25, threshold 1.
constexpr uint32_t kBackoffBaseNumerator = 8;
constexpr uint32_t kBackoffBaseDenominator = 5;
constexpr uint32_t kBackoffMarginNumerator = 11;
constexpr uint32_t kBackoffMarginDenominator = 10;
constexpr uint32_t kBackoffJitterDenominator = 4;
constexpr uint8_t kBackoffThreshold = 1;

// The wait after transmission `n` (0 for the first) with `interval`, for a jitter of
// jitter / 2^16 (so [0, 1)). Rounded down to the millisecond.
System::Clock::Milliseconds32 RetransmissionBackoff(System::Clock::Milliseconds32 interval, uint8_t n,
                                                    uint16_t jitter);

}  // namespace Messaging
}  // namespace chip
