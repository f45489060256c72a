// Message counters and the receiver's duplicate detection.
#include "matter/transport/message_counter.h"

#include "matter/crypto/crypto.h"

namespace chip {
namespace Transport {

namespace {

// The window after the largest moved up by `shift`: the old largest joins it.
uint32_t shifted(uint32_t window, uint32_t shift) {
    if (shift > kMessageCounterWindowSize) return 0;
    const uint32_t moved = shift == kMessageCounterWindowSize ? 0 : window << shift;
    return moved | (uint32_t{1} << (shift - 1));
}

}  // namespace

CHIP_ERROR MessageCounter::Init() {
    uint8_t random[4] = {};
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof random));
    const uint32_t value = uint32_t{random[0]} | uint32_t{random[1]} << 8 | uint32_t{random[2]} << 16 |
                           uint32_t{random[3]} << 24;
    SetNext((value & (kMessageCounterRandomInitMax - 1)) + 1);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MessageCounter::Advance(uint32_t& value, bool wrap) {
    VerifyOrReturnError(!mExhausted, CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);
    value = mNext;
    if (mNext == UINT32_MAX && !wrap) {
        mExhausted = true;
    } else {
        ++mNext;
    }
    return CHIP_NO_ERROR;
}

ReceptionState::Verdict ReceptionState::Check(uint32_t counter) const {
    if (!mSynced) return Verdict::kNew;
    if (counter == mMax) return Verdict::kDuplicate;
    uint32_t behind = 0;
    if (mKind == Kind::kSecureUnicast) {
        if (counter > mMax) return Verdict::kNew;
        behind = mMax - counter;
        if (behind > kMessageCounterWindowSize) return Verdict::kDuplicate;
    } else {
        if (static_cast<uint32_t>(counter - mMax) < (1u << 31)) return Verdict::kNew;
        behind = mMax - counter;
        // Behind the window: an unsecured peer started again; a group peer's is a replay.
        if (behind > kMessageCounterWindowSize) return mKind == Kind::kGroup ? Verdict::kDuplicate : Verdict::kNew;
    }
    return (mWindow & (uint32_t{1} << (behind - 1))) != 0 ? Verdict::kDuplicate : Verdict::kNew;
}

void ReceptionState::Commit(uint32_t counter) {
    if (!mSynced) {
        mSynced = true;
        mMax = counter;
        mWindow = 0;
        return;
    }
    const bool ahead = mKind == Kind::kSecureUnicast ? counter > mMax
                                                     : counter != mMax && static_cast<uint32_t>(counter - mMax) < (1u << 31);
    if (ahead) {
        mWindow = shifted(mWindow, counter - mMax);
        mMax = counter;
        return;
    }
    const uint32_t behind = mMax - counter;
    if (behind == 0) return;
    if (behind > kMessageCounterWindowSize) {
        // Only an unsecured peer gets here: it starts again from this counter.
        mMax = counter;
        mWindow = 0;
        return;
    }
    mWindow |= uint32_t{1} << (behind - 1);
}

}  // namespace Transport
}  // namespace chip
