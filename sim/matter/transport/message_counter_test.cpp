// Message counters: the random start, the end of a secure session's counter, and the
// receive windows of 32 with their duplicate detection, for secure unicast and for
// unsecured peers (which may wrap and start again).
#include "matter/transport/message_counter.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

using namespace chip;
using chip::Transport::MessageCounter;
using chip::Transport::ReceptionState;
using Verdict = ReceptionState::Verdict;

// One-letter verdicts keep the step tables below readable.
constexpr Verdict N = Verdict::kNew;
constexpr Verdict D = Verdict::kDuplicate;

// One counter fed to CheckAndCommit, with the verdict it must get.
struct Step {
    uint32_t counter;
    Verdict verdict;
};

struct WindowCase {
    const char* name;
    ReceptionState::Kind kind;
    std::vector<Step> steps;
};

// In the first case, after 101 the largest is 101, so 69 is 32 behind, on the window's last bit,
// and is new, while 68 is 33 behind and counts as a duplicate. In the unsecured wrap case, 5 after
// 0xFFFFFFF0 is 21 ahead modulo 2^32, so 0xFFFFFFF0 then sits 21 behind and is a duplicate. In the
// last case, 10 is then more than half the space behind, so the peer counts as starting again.
const WindowCase kWindowCases[] = {
    {"secure: the window below the largest",
     ReceptionState::Kind::kSecureUnicast,
     {{100, N}, {100, D}, {101, N}, {99, N}, {99, D}, {69, N}, {69, D}, {68, D}, {70, N}, {102, N}, {101, D}}},
    {"secure: a jump of 32 keeps the old largest in the window, 33 does not",
     ReceptionState::Kind::kSecureUnicast,
     {{100, N}, {132, N}, {100, D}, {101, N}, {131, N}, {131, D}, {165, N}, {132, D}, {133, N}}},
    {"secure: counters never wrap",
     ReceptionState::Kind::kSecureUnicast,
     {{0xFFFFFFF0u, N}, {0xFFFFFFFFu, N}, {5, D}, {0, D}, {0xFFFFFFF1u, N}, {0xFFFFFFFFu, D}}},
    {"secure: the first message sets the state wherever it is",
     ReceptionState::Kind::kSecureUnicast,
     {{1, N}, {0, N}, {0, D}, {2, N}}},
    {"unsecured: the window below the largest",
     ReceptionState::Kind::kUnsecured,
     {{100, N}, {100, D}, {90, N}, {90, D}, {68, N}, {69, N}, {69, D}}},
    {"unsecured: behind the window the peer starts again",
     ReceptionState::Kind::kUnsecured,
     {{1000, N}, {10, N}, {10, D}, {9, N}, {1000, N}, {1000, D}, {10, N}}},
    {"unsecured: counters wrap",
     ReceptionState::Kind::kUnsecured,
     {{0xFFFFFFF0u, N}, {5, N}, {0xFFFFFFF0u, D}, {0xFFFFFFF1u, N}, {0xFFFFFFFFu, N}, {0, N}, {0, D}, {5, D}}},
    {"unsecured: half the counter space ahead is new, more is behind",
     ReceptionState::Kind::kUnsecured,
     {{10, N}, {10u + 0x7FFFFFFFu, N}, {10, N}, {10u + 0x80000000u, N}}},
};

// Each case starts from a fresh state, and the traces name the case, the step and the counter of
// any failing check.
TEST(ReceptionState, DetectsDuplicatesAsEachKindOfSessionSays) {
    for (const WindowCase& c : kWindowCases) {
        SCOPED_TRACE(c.name);
        ReceptionState state(c.kind);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + ": counter " + std::to_string(c.steps[i].counter));
            EXPECT_EQ(state.CheckAndCommit(c.steps[i].counter), c.steps[i].verdict);
        }
    }
}

TEST(ReceptionState, ChecksWithoutCommittingUntilTold) {
    ReceptionState state(ReceptionState::Kind::kSecureUnicast);
    EXPECT_EQ(state.Check(50), N);
    EXPECT_FALSE(state.IsSynced());
    state.Commit(50);
    EXPECT_EQ(state.Check(49), N);
    EXPECT_EQ(state.Check(49), N);  // a message that failed authentication leaves no mark
    state.Commit(49);
    EXPECT_EQ(state.Check(49), D);
    EXPECT_EQ(state.GetMax(), 50u);
    EXPECT_EQ(state.GetWindow(), 0x1u);
    // The shift is 3: the window 0x1 becomes 0x8, and the old largest 50 sets bit 3 - 1 = 2,
    // giving 0xC.
    state.Commit(53);
    EXPECT_EQ(state.GetMax(), 53u);
    EXPECT_EQ(state.GetWindow(), 0xCu);  // 52 and 51 not seen; 50 and 49 (bits 2 and 3) seen
    state.Reset();
    EXPECT_EQ(state.Check(50), N);
}

// Checks 200 fresh counters: each must start in [1, kMessageCounterRandomInitMax], some must
// differ from the first, and one above 2^20 shows the high bits are drawn. Without wrap, the
// counter hands out 0xFFFFFFFE and 0xFFFFFFFF and then stays exhausted; with wrap, 0xFFFFFFFF is
// followed by 0.
TEST(MessageCounter, StartsAtRandomWithin28BitsAndSecureOnesEnd) {
    EXPECT_SIM_OK(simtest::run([] {
        vexo_hal_random_init();
        uint32_t highest = 0;
        bool differ = false;
        MessageCounter first;
        ASSERT_EQ(first.Init(), CHIP_NO_ERROR);
        for (int i = 0; i < 200; ++i) {
            MessageCounter counter;
            ASSERT_EQ(counter.Init(), CHIP_NO_ERROR);
            EXPECT_GE(counter.PeekNext(), 1u);
            EXPECT_LE(counter.PeekNext(), Transport::kMessageCounterRandomInitMax);
            highest = std::max(highest, counter.PeekNext());
            differ = differ || counter.PeekNext() != first.PeekNext();
        }
        EXPECT_TRUE(differ);
        EXPECT_GT(highest, 1u << 20);  // the high bits are used too

        MessageCounter secure;
        secure.SetNext(0xFFFFFFFEu);
        uint32_t value = 0;
        ASSERT_EQ(secure.Advance(value, false), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0xFFFFFFFEu);
        ASSERT_EQ(secure.Advance(value, false), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0xFFFFFFFFu);
        EXPECT_EQ(secure.Advance(value, false), CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);
        EXPECT_EQ(secure.Advance(value, false), CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED);

        MessageCounter global;
        global.SetNext(0xFFFFFFFFu);
        ASSERT_EQ(global.Advance(value, true), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0xFFFFFFFFu);
        ASSERT_EQ(global.Advance(value, true), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0u);
    }));
}

}  // namespace
