// The encoder: set-up, the deltas its interrupt reports over a movement, the counter's
// wrap, and the report itself.
#include "vexo_hal/vexo_hal_encoder.h"

#include <string>
#include <vector>

#include "core_cm4.h"
#include "soc/gpio_model.h"
#include "soc/qei_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

using simtest::trace;
using simtest::trace_joined;

// Bits of the unit's interrupt mask and status registers, as the tests read and latch them. A set
// mask bit keeps that interrupt off. kVelocityCounter is a bit of the control register.
constexpr uint32_t kCounterReset = 1u << 0;
constexpr uint32_t kBelowThreshold = 1u << 3;
constexpr uint32_t kMatch = 1u << 4;
constexpr uint32_t kVelocityDone = 1u << 5;
constexpr uint32_t kVelocityCounter = 1u << 11;

// Only its address matters. on_delta checks that each report carries this address as context and
// traces the delta, or "wrong context", so a trace such as "1,3" lists the deltas in order.
int callback_context;

void on_delta(int16_t delta, void* context) {
    trace(context == &callback_context ? std::to_string(delta) : "wrong context");
}

// Yields one tick at a time, so simulated time moves on and the unit's interrupt can run while the
// test waits.
void wait_until_us(uint64_t t) {
    while (simtest::now_us() < t) vTaskDelay(1);
}

// The callback is registered first, so the driver already has it when init enables the interrupt.
void start_encoder() {
    vexo_hal_qei_set_delta_pos_callback(on_delta, &callback_context);
    vexo_hal_qei_init();
}

// Waiting for movement: position counter reset and match interrupts only.
void expect_idle() {
    EXPECT_EQ(vexo_hal_qei.state, HalQeiStateIDLE);
    EXPECT_EQ(vexo_hal_qei.pos, 0);
    EXPECT_EQ(sim::qei::position(), 0u);
    // Of the three bits, only kVelocityDone may be set: counter reset and match stay unmasked, and
    // the window interrupt stays masked.
    EXPECT_EQ(sim::qei::mask() & (kCounterReset | kMatch | kVelocityDone), kVelocityDone);
    // The velocity counter is off while nothing turns.
    EXPECT_EQ(sim::qei::control() & kVelocityCounter, 0u);
}

TEST(EncoderInit, PadsRouteThePhasesAndTheUnitWaitsForMovement) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        EXPECT_FALSE(sim::qei::counting());
        start_encoder();
        EXPECT_TRUE(sim::qei::counting());
        // After init, the QEI bus clock bit must be set in the register at this address.
        EXPECT_NE(mmio_read32(0x46000008u) & vexo_hal_bus[VexoHalBusQEI_PCLK], 0u);
        using sim::gpio::Domain;
        for (const uint8_t pin : {9, 10}) {
            EXPECT_EQ(sim::gpio::pad(Domain::Ulp, pin).pull, sim::gpio::Pull::Up);
            EXPECT_TRUE(sim::gpio::pad(Domain::Ulp, pin).fast);
        }
        for (const uint8_t pin : {73, 74}) {
            EXPECT_EQ(sim::gpio::pad(Domain::Hp, pin).pull, sim::gpio::Pull::None);
            EXPECT_TRUE(sim::gpio::pad(Domain::Hp, pin).fast);
        }
        // The measuring window in microseconds, by integer division: 10000 * 512 / 180 = 5120000 /
        // 180 = 28444.
        EXPECT_EQ(sim::qei::window_us(), 10000u * 512u / 180u);
        EXPECT_EQ(NVIC_GetEnableIRQ(49), 1u);
        EXPECT_EQ(NVIC_GetPriority(49), 10u);
        expect_idle();
    }));
}

struct MovementCase {
    const char* what;
    std::vector<int32_t> steps;  // at the start, then one move in each following window
    // The expected trace for one pass; the test expects it twice, joined by a comma.
    const char* reports;
};

// The second case starts at counter 0. Its -1 takes the counter to 0xFFFF, and the delta is still
// reported as -1 because it is a signed 16-bit change; the next +1 wraps back to 0.
const MovementCase movement_cases[] = {
    {"forward and back over three windows", {1, 3, -2, 5}, "1,3,-2,5"},
    {"forward over the wrap from 0xFFFF to 0", {-1, 1}, "-1,1"},
    {"both ways over the wrap", {-2, 5, -4}, "-2,5,-4"},
    {"a start alone", {1}, "1"},
};

TEST(EncoderMovement, OneReportAtTheStartOnePerWindowAndNothingAtTheStop) {
    for (const MovementCase& c : movement_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            start_encoder();
            const uint64_t window = sim::qei::window_us();
            // The same movement twice: the unit is ready again after a stop.
            for (int pass = 0; pass < 2; ++pass) {
                // The first step leaves idle: the report comes at once and the state becomes
                // Start.
                sim::qei::rotate(c.steps[0]);
                const uint64_t start = simtest::now_us();
                EXPECT_EQ(vexo_hal_qei.state, HalQeiStateStart);
                for (size_t k = 1; k < c.steps.size(); ++k) {
                    // Step k lands in the middle of window k - 1 after the start, one step per
                    // window. With a 28444 us window, steps 1 and 2 come at start + 14222 and
                    // start + 42666.
                    wait_until_us(start + (k - 1) * window + window / 2);
                    sim::qei::rotate(c.steps[k]);
                }
                // A window without a step ends the movement.
                wait_until_us(start + c.steps.size() * window + window / 2);
                expect_idle();
            }
            EXPECT_EQ(trace_joined(), std::string(c.reports) + "," + c.reports);
        }));
    }
}

TEST(EncoderMovement, AWindowThatAlsoFallsBelowTheThresholdReportsThenStops) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        start_encoder();
        sim::qei::rotate(1);
        sim::qei::rotate(2);
        // Both status bits are raised at once. The pending delta of 2 is still reported before the
        // unit goes back to idle.
        sim::qei::latch(kVelocityDone | kBelowThreshold);
        EXPECT_EQ(trace_joined(), "1,2");
        expect_idle();
    }));
}

// While turning, a counter reset and a match raised by hand change nothing except their status
// bits, which the handler clears.
TEST(EncoderMovement, MovementEventsWhileTurningAreOnlyAcknowledged) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        start_encoder();
        sim::qei::rotate(1);
        sim::qei::latch(kMatch | kCounterReset);  // masked while turning
        sim::qei::rotate(4);
        sim::qei::latch(kVelocityDone);
        EXPECT_EQ(trace_joined(), "1,4");
        // Still turning, because no window without movement has passed.
        EXPECT_EQ(vexo_hal_qei.state, HalQeiStateRotation);
        EXPECT_EQ(sim::qei::status(), 0u);
    }));
}

// The state and stored position set by hand, the counter value passed to vexo_hal_qei_process,
// whether a callback is registered, and the expected trace and stored position.
struct ProcessCase {
    VexoHalQeiState state;
    int32_t stored;
    uint16_t pos;
    bool with_callback;
    const char* reports;
    int32_t stored_after;
};

// Each delta is the signed 16-bit difference pos - stored: 0xFFFF to 0 gives +1, 0 to 0xFFFF gives
// -1, and a half-range step of 0x8000 either way gives -32768. Idle reports nothing and leaves 0
// stored, an equal value reports nothing, and Stop still reports. Without a callback nothing is
// traced, but the position is still stored.
const ProcessCase process_cases[] = {
    {HalQeiStateIDLE, 7, 9, true, "", 0},
    {HalQeiStateStart, 0, 1, true, "1", 1},
    {HalQeiStateRotation, 0xFFFF, 0, true, "1", 0},
    {HalQeiStateRotation, 0, 0xFFFF, true, "-1", 0xFFFF},
    {HalQeiStateRotation, 0x8000, 0, true, "-32768", 0},
    {HalQeiStateRotation, 0x7FFF, 0xFFFF, true, "-32768", 0xFFFF},
    {HalQeiStateRotation, 0, 0x7FFF, true, "32767", 0x7FFF},
    {HalQeiStateRotation, 5, 5, true, "", 5},
    {HalQeiStateStop, 1, 3, true, "2", 3},
    {HalQeiStateRotation, 1, 3, false, "", 3},
};

TEST(EncoderReport, SignedSixteenBitChangeSinceTheLastReport) {
    for (const ProcessCase& c : process_cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " from " + std::to_string(c.stored) + " to " +
                     std::to_string(c.pos));
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            if (c.with_callback) vexo_hal_qei_set_delta_pos_callback(on_delta, &callback_context);
            vexo_hal_qei.state = c.state;
            vexo_hal_qei.pos = c.stored;
            vexo_hal_qei_process(c.pos);
            EXPECT_EQ(trace_joined(), c.reports);
            EXPECT_EQ(vexo_hal_qei.pos, c.stored_after);
        }));
    }
}

// Registering a null callback must halt the board with this message.
TEST(EncoderReport, NullCallbackStops) {
    EXPECT_SIM_HALTED(simtest::run_on_board([] { vexo_hal_qei_set_delta_pos_callback(nullptr, &callback_context); }),
                      "VexoHalQei callback pointer NULL");
}

}  // namespace
