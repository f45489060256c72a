// The exchanges' timers on one system-layer timer: acknowledgements owed, retransmissions
// with their backoff, the retransmission limit, response timeouts.
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"
#include "matter/messaging/exchange.h"

namespace chip {
namespace Messaging {

// Every deadline in this file is compared against this monotonic timestamp.
System::Clock::Timestamp ExchangeManager::Now() const { return mClock->GetMonotonicTimestamp(); }

// Chooses the peer's active or idle retransmission interval, depending on whether the peer counts
// as active now. RetransmissionBackoff then combines it with the transmission count and a 16-bit
// random value.
System::Clock::Milliseconds32 ExchangeManager::NextBackoff(const Transport::Session* session, uint8_t transmissions) {
    const ReliableMessageProtocolConfig& peer = session->GetPeerMrpConfig();
    const System::Clock::Milliseconds32 interval =
        session->IsPeerActive(Now()) ? peer.active_retrans_timeout : peer.idle_retrans_timeout;
    uint8_t random[2] = {};
    // Without the random source the wait is the shortest one.
    if (Crypto::DRBG_get_bytes(random, sizeof random) != CHIP_NO_ERROR) random[0] = random[1] = 0;
    // The two random bytes form the value low byte first, so {0x34, 0x12} gives 0x1234.
    return RetransmissionBackoff(interval, transmissions, static_cast<uint16_t>(random[0] | random[1] << 8));
}

void ExchangeManager::CloseIfDone(ExchangeContext* ec) {
    // A closed exchange is kept until its retransmission stops and any owed acknowledgement has
    // gone out, because both still read its context.
    if (ec->mClosed && !ec->mRetransmit.active && !ec->mAckOwed) ReleaseExchange(ec);
}

void ExchangeManager::OnTimer(System::Layer*, void* self) {
    auto* manager = static_cast<ExchangeManager*>(self);
    // Handling runs first so the new schedule sees deadlines that handling moved or cleared.
    manager->HandleTimers();
    manager->ScheduleTimer();
}

void ExchangeManager::HandleTimers() {
    if (!IsInitialized()) return;
    const System::Clock::Timestamp now = Now();
    // Each slot has three independent deadlines. Every check repeats slot.used because an earlier
    // step may have released the exchange.
    for (Slot& slot : mExchanges) {
        ExchangeContext* ec = &slot.context;
        if (slot.used && ec->mAckOwed && now >= ec->mAckDeadline) {
            FlushAck(ec);
            // Sending the acknowledgement may remove the last reason to keep a closed exchange.
            CloseIfDone(ec);
        }
        if (slot.used && ec->mRetransmit.active && now >= ec->mRetransmit.next) {
            // Once the limit is reached, the stored copy is freed and the exchange's user is told,
            // the same way as for a missing response.
            if (ec->mRetransmit.transmissions >= kMaxTransmissions) {
                mCounters.delivery_failures++;
                ChipLogProgress(ExchangeManager, "Exchange %u: message %lu not acknowledged after %u transmissions",
                                static_cast<unsigned>(ec->mExchangeId), static_cast<unsigned long>(ec->mRetransmit.counter),
                                static_cast<unsigned>(kMaxTransmissions));
                ec->mRetransmit.active = false;
                Platform::MemoryFree(ec->mRetransmit.message);
                ec->mRetransmit.message = nullptr;
                // The delegate may release the exchange, and the slot may then hold another one. A
                // changed serial shows this, so Abort only reaches the same exchange.
                const uint32_t serial = ec->mSerial;
                if (!ec->mClosed && ec->mDelegate != nullptr) ec->mDelegate->OnResponseTimeout(ec);
                if (slot.used && ec->mSerial == serial) ec->Abort();
                // The response deadline of this slot is not checked on this pass, since the
                // delegate has already been notified.
                continue;
            }
            (void)Transmit(ec->mSession, ec->mRetransmit.message, ec->mRetransmit.length);
            mCounters.retransmissions++;
            // The backoff uses the transmission count from before this resend is counted.
            ec->mRetransmit.next = now + System::Clock::Timestamp(NextBackoff(ec->mSession, ec->mRetransmit.transmissions).count());
            ec->mRetransmit.transmissions++;
        }
        if (slot.used && ec->mAwaitingResponse && now >= ec->mResponseDeadline) {
            mCounters.response_timeouts++;
            // The flag is cleared before the callback so this deadline is reported only once.
            ec->mAwaitingResponse = false;
            ChipLogProgress(ExchangeManager, "Exchange %u: no response in time", static_cast<unsigned>(ec->mExchangeId));
            const uint32_t serial = ec->mSerial;
            if (!ec->mClosed && ec->mDelegate != nullptr) ec->mDelegate->OnResponseTimeout(ec);
            if (slot.used && ec->mSerial == serial) ec->Abort();
        }
    }
}

void ExchangeManager::ScheduleTimer() {
    if (!IsInitialized()) return;
    bool any = false;
    // earliest means something only after any is set.
    System::Clock::Timestamp earliest{0};
    auto consider = [&](System::Clock::Timestamp t) {
        if (!any || t < earliest) earliest = t;
        any = true;
    };
    for (const Slot& slot : mExchanges) {
        if (!slot.used) continue;
        const ExchangeContext& ec = slot.context;
        if (ec.mAckOwed) consider(ec.mAckDeadline);
        if (ec.mRetransmit.active) consider(ec.mRetransmit.next);
        if (ec.mAwaitingResponse) consider(ec.mResponseDeadline);
    }
    if (!any) {
        // With no pending deadline, any armed timer is cancelled rather than left to fire for
        // nothing.
        mLayer->CancelTimer(OnTimer, this);
        return;
    }
    const System::Clock::Timestamp now = Now();
    // An overdue deadline gives a zero delay and runs at once. For example, earliest 150 ms and
    // now 100 ms gives 50.
    const uint64_t delay = earliest > now ? (earliest - now).count() : 0;
    const CHIP_ERROR err = mLayer->StartTimer(System::Clock::Timeout(static_cast<uint32_t>(delay)), OnTimer, this);
    // A failure is only logged, with no retry here.
    if (err != CHIP_NO_ERROR) ChipLogError(ExchangeManager, "Exchange timer not started: %s", err.Format());
}

}  // namespace Messaging
}  // namespace chip
