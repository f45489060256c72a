// Timed interactions in simulated time: a TimedRequest answered Success and its action
// taken within the timeout; an action after the timeout refused UnsupportedAccess and not
// run; the TimedRequest flag and the interaction disagreeing (TimedRequestMismatch both
// ways); a command that needs a timed invoke refused outside one (NeedsTimedInteraction);
// a TimedRequest followed by something else than a write or an invoke.
#include <gtest/gtest.h>

#include <vector>

#include "matter/app/data_model.h"
#include "matter/app/im_messages.h"
#include "matter_testing/bytes.h"
#include "matter_testing/im_world.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::app;
using matter_testing::from_hex;
using matter_testing::ImClient;
using matter_testing::ImWorld;
using matter_testing::to_hex;
using Bytes = std::vector<uint8_t>;
using IMStatus = Protocols::InteractionModel::Status;
using Protocols::InteractionModel::MsgType;

// Builds the invoke path the tests use as their action: endpoint 1, cluster 6, command 0x02. The
// tests count on it flipping the boolean that on_off() reads, so two taken invokes bring it back
// to false.
ImClient::InvokeItem toggle() {
    ImClient::InvokeItem item;
    item.path = ConcreteCommandPath(1, 6, 0x02);
    return item;
}

// Builds a command path on endpoint 0. The last test shows it is answered NeedsTimedInteraction
// unless it comes inside a timed invoke.
ImClient::InvokeItem revoke_commissioning() {
    ImClient::InvokeItem item;
    item.path = ConcreteCommandPath(0, 0x003C, 0x02);
    return item;
}

// Reads attribute 0x0000 of cluster 0x0006 on endpoint 1 as a bool. It must run on the stack, and
// every caller wraps it in world.OnStack. A failed read is recorded by the EXPECT and still
// returns false.
bool on_off() {
    bool value = false;
    EXPECT_EQ(GetAttributeBool(1, 0x0006, 0x0000, value), Status::Success);
    return value;
}

TEST(ImTimed, ATimedInvokeWithinItsTimeoutIsTaken) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // TimedInvoke sends a TimedRequest with a 500 ms timeout and then the invoke. The exchange
        // therefore carries two answers: the StatusResponse to the TimedRequest first, the
        // InvokeResponse second.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.TimedInvoke(500, {toggle()}); });
        ASSERT_TRUE(r.done);
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].opcode, static_cast<uint8_t>(MsgType::StatusResponse));
        EXPECT_EQ(to_hex(r.messages[0].payload), to_hex(from_hex("15 240000 24ff0b 18")));
        EXPECT_EQ(r.messages[1].opcode, static_cast<uint8_t>(MsgType::InvokeResponse));
        ASSERT_EQ(r.commands.size(), 1u);
        EXPECT_EQ(r.commands[0].status.status, IMStatus::Success);
        // A fresh world starts with the value false, so one taken invoke leaves it true.
        world.OnStack([&] { EXPECT_TRUE(on_off()); });

        // A write too.
        ImClient::WriteItem write;
        write.path = AttributePathIB::Concrete(ConcreteAttributePath(1, 6, 0x4001));
        write.value = from_hex("04 21");
        // Goes through HandleWrite with timed set. TimedFlagMatches accepts it because the request
        // also says it is timed.
        const ImClient::Result w = world.Run([&](ImClient& c) { return c.TimedWrite(500, {write}); });
        ASSERT_EQ(w.write_statuses.size(), 1u);
        EXPECT_EQ(w.write_statuses[0].status.status, IMStatus::Success);
    }));
}

TEST(ImTimed, AnActionAfterTheTimeoutIsRefusedAndNotRun) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // The true argument holds the invoke back after the TimedRequest is answered.
        // SendHeldAction sends it below, so the test chooses how much simulated time passes in
        // between.
        world.Run([&](ImClient& c) { return c.TimedInvoke(300, {toggle()}, true); }, 50);
        // This is 150 ms into a 300 ms window, so TimedActionExpired is still false when the held
        // invoke arrives.
        vexo_delay_ms(150);
        // Inside the window still: taken.
        world.OnStack([&] {
            EXPECT_EQ(world.client->SendHeldAction(), CHIP_NO_ERROR);
            world.pair->Pump();
        });
        world.Carry(1000);
        world.OnStack([&] {
            const ImClient::Result& r = world.client->GetResult();
            // The streamed fields show on failure whether the exchange ended and with which
            // StatusResponse, which tells a refusal from an answer that never came.
            EXPECT_EQ(r.commands.size(), 1u) << r.done << " " << r.has_status_response << " "
                                            << static_cast<int>(r.status_response) << " " << r.messages.size();
            // One taken invoke in this world, so false became true.
            EXPECT_TRUE(on_off());
        });

        world.Run([&](ImClient& c) { return c.TimedInvoke(300, {toggle()}, true); }, 50);
        // The whole 300 ms pass before the action is sent, and the deadline check is strictly
        // later-than, so the invoke lands past the deadline.
        vexo_delay_ms(300);
        world.OnStack([&] {
            EXPECT_EQ(world.client->SendHeldAction(), CHIP_NO_ERROR);
            world.pair->Pump();
        });
        world.Carry(1000);
        world.OnStack([&] {
            const ImClient::Result& r = world.client->GetResult();
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(r.has_status_response);
            EXPECT_EQ(r.status_response, IMStatus::UnsupportedAccess);
            EXPECT_TRUE(r.commands.empty());
            // Still true: the refused invoke did not run, so the value was not flipped back.
            EXPECT_TRUE(on_off());
        });
    }));
}

TEST(ImTimed, TheTimedFlagMustAgreeWithTheInteraction) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Says timed, with no TimedRequest before it.
        const ImClient::Result lone = world.Run([&](ImClient& c) {
            // say_timed marks the invoke as timed although no TimedRequest opened the exchange, so
            // TimedFlagMatches gets flag true and timed false.
            c.say_timed = true;
            return c.Invoke({toggle()});
        });
        EXPECT_TRUE(lone.has_status_response);
        EXPECT_EQ(lone.status_response, IMStatus::TimedRequestMismatch);
        // A TimedRequest, then an action that does not say timed, or one that is not a
        // write or an invoke.
        const struct {
            const char* name;
            uint8_t opcode;
            Bytes payload;
            IMStatus status;
        } cases[] = {
            {"an untimed invoke", 0x08, ImClient::EncodeInvoke({toggle()}, false), IMStatus::TimedRequestMismatch},
            {"an untimed write", 0x06, ImClient::EncodeWrite({}, false), IMStatus::TimedRequestMismatch},
            {"a read", 0x02, ImClient::EncodeRead({AttributePathIB::Concrete(ConcreteAttributePath(1, 6, 0))}, true, {}, {}),
             IMStatus::InvalidAction},
            {"another TimedRequest", 0x0A, from_hex("15 250064 24ff0b 18"), IMStatus::InvalidAction},
        };
        // Each case opens a new exchange with its own TimedRequest and replaces the held invoke
        // with the case's message, so nothing carries over between cases. The untimed write
        // carries no items and is still refused, because the flag is checked before any item is
        // written.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            world.Run([&](ImClient& client) { return client.TimedInvoke(500, {toggle()}, true); }, 50);
            world.OnStack([&] {
                world.client->ReplaceHeldAction(c.opcode, c.payload);
                EXPECT_EQ(world.client->SendHeldAction(), CHIP_NO_ERROR);
                world.pair->Pump();
            });
            world.Carry(1000);
            world.OnStack([&] {
                const ImClient::Result& r = world.client->GetResult();
                EXPECT_TRUE(r.done);
                EXPECT_TRUE(r.has_status_response);
                EXPECT_EQ(r.status_response, c.status);
                // None of the replacement messages is an invoke that runs, so the value stays at
                // its initial false.
                EXPECT_FALSE(on_off());
            });
        }
    }));
}

TEST(ImTimed, ACommandThatNeedsATimedInvokeIsRefusedOutsideOne) {
    EXPECT_SIM_OK(simtest::run([] {
        ImWorld world;
        // Without a TimedRequest the request is not refused as a whole; the command itself is
        // answered, with the single status NeedsTimedInteraction.
        const ImClient::Result r = world.Run([&](ImClient& c) { return c.Invoke({revoke_commissioning()}); });
        ASSERT_EQ(r.commands.size(), 1u);
        EXPECT_EQ(r.commands[0].status.status, IMStatus::NeedsTimedInteraction);
        const ImClient::Result timed = world.Run([&](ImClient& c) { return c.TimedInvoke(500, {revoke_commissioning()}); });
        ASSERT_EQ(timed.commands.size(), 1u);
        // Only the two refusals tied to timing are ruled out. The command may still fail on its
        // own terms in this world.
        EXPECT_NE(timed.commands[0].status.status, IMStatus::NeedsTimedInteraction);
        EXPECT_NE(timed.commands[0].status.status, IMStatus::UnsupportedAccess);
    }));
}

}  // namespace
