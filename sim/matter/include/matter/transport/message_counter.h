// Message counters: what a sender numbers its messages with, and the receive state by
// which a receiver detects duplicates.
//
// A sender's counter starts at a random value from 1 to 2^28 and goes up by one per
// message (retransmissions keep their number). The node has one global counter for all
// its unsecured messages; each secure session has its own, which must never wrap: when it
// is used up, the session can send nothing more.
//
// A receiver keeps, per peer and session, the largest counter seen and a window of the 32
// counters below it. A counter in the window that was seen, or the largest itself, is a
// duplicate. Beyond that the two kinds of session differ:
// - secure unicast: counters do not wrap; one below the window is a duplicate too, one
//   above the largest is new and moves the window up;
// - unsecured: counters wrap modulo 2^32; a counter behind the window or up to 2^31 - 1
//   ahead of the largest is taken as new and becomes the largest (the peer may have
//   restarted with a new random counter);
// - group (a trusted peer's data messages): counters wrap as unsecured ones do, up to
//   2^31 - 1 ahead is new, but one behind the window is a replay.
// The first message of a peer sets the state (nothing before it is known).
#pragma once

#include <stdint.h>

#include "matter/core/error.h"

namespace chip {
namespace Transport {

constexpr uint32_t kMessageCounterWindowSize = 32;
// The largest random start of a counter (2^28).
constexpr uint32_t kMessageCounterRandomInitMax = 1u << 28;

class MessageCounter {
public:
    // A random start from 1 to 2^28 (through the platform's random source).
    CHIP_ERROR Init();
    // Sets the next value (tests, and a counter restored by a caller that keeps it).
    void SetNext(uint32_t value) {
        mNext = value;
        mExhausted = false;
    }
    uint32_t PeekNext() const { return mNext; }
    // Takes the next value. `wrap` false (a secure session): after 0xFFFFFFFF it gives
    // CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED and no value.
    CHIP_ERROR Advance(uint32_t& value, bool wrap);

private:
    uint32_t mNext = 1;
    bool mExhausted = false;
};

// What the receiver knows of one peer's counters.
class ReceptionState {
public:
    enum class Kind : uint8_t { kSecureUnicast, kUnsecured, kGroup };
    enum class Verdict : uint8_t { kNew, kDuplicate };

    explicit ReceptionState(Kind kind = Kind::kUnsecured) : mKind(kind) {}

    // Whether `counter` is new; when it is, it is also committed (marked seen). A caller
    // that must authenticate the message first calls Check, then Commit.
    Verdict Check(uint32_t counter) const;
    void Commit(uint32_t counter);
    Verdict CheckAndCommit(uint32_t counter) {
        const Verdict verdict = Check(counter);
        if (verdict == Verdict::kNew) Commit(counter);
        return verdict;
    }

    // Forgets the peer (the next counter is taken as the first).
    void Reset() {
        mSynced = false;
        mMax = 0;
        mWindow = 0;
    }
    bool IsSynced() const { return mSynced; }
    uint32_t GetMax() const { return mMax; }
    // Bit i set: counter max - 1 - i was seen.
    uint32_t GetWindow() const { return mWindow; }

private:
    Kind mKind;
    bool mSynced = false;
    uint32_t mMax = 0;
    uint32_t mWindow = 0;
};

}  // namespace Transport
}  // namespace chip
