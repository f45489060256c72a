// Timed interactions: a TimedRequest is answered StatusResponse Success and opens a window
// of its timeout for the exchange's next message, which must be a write or an invoke that
// says it is timed. An action that says it is timed without the request before it, or the
// other way round, is answered TimedRequestMismatch; one after the window
// UnsupportedAccess. The exchange stays a little past the window to answer a late action.
#include "im_i.h"
#include "matter/core/logging.h"

namespace chip {
namespace app {

void ImExchangeHandler::HandleTimedRequest(ByteSpan payload) {
    mEngine.mCounters.timed_requests++;
    uint16_t timeout_ms = 0;
    if (DecodeTimedRequest(payload, timeout_ms) != CHIP_NO_ERROR) {
        InvalidAction("malformed TimedRequest");
        return;
    }
    mTimedDeadline = System::Clock::SystemClock().GetMonotonicTimestamp() + System::Clock::Timestamp(timeout_ms);
    mState = State::kAwaitingTimedAction;
    if (mExchange != nullptr) mExchange->SetResponseTimeout(System::Clock::Timeout(timeout_ms) + kTimedGrace);
    SendStatusResponse(Status::Success, true);
}

bool ImExchangeHandler::TimedActionExpired() const {
    return System::Clock::SystemClock().GetMonotonicTimestamp() > mTimedDeadline;
}

bool ImExchangeHandler::TimedFlagMatches(bool flag, bool timed) {
    if (flag == timed) return true;
    ChipLogError(InteractionModel, "TimedRequest %s, but the action says %s", timed ? "came" : "did not come",
                 flag ? "timed" : "not timed");
    SendStatusResponse(Status::TimedRequestMismatch);
    return false;
}

}  // namespace app
}  // namespace chip
