// The light's PWM: channel set-up, duties of a colour, switching the light's pins.
#include "vexo_hal/vexo_hal_pwm.h"

#include "mmio.h"
#include "soc/gpio_model.h"
#include "soc/mcpwm_model.h"
#include "system_si91x.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_clock.h"

namespace {

using sim::gpio::Domain;

// The light channels in colour order red, green, blue, with channel 1 left out. kLightPads lists
// the HP pads in the same order; these are the pads gpio_pwm_red, gpio_pwm_green and gpio_pwm_blue
// name.
constexpr unsigned kLightChannels[] = {0, 2, 3};
constexpr uint8_t kLightPads[] = {7, 11, 15};
// Base of the PWM unit's registers; the tests below read and write words at offsets from it.
constexpr uint32_t kMcpwm = 0x47070000u;

// The period is the core clock divided by 3000: 60000 here means a 180 MHz core, and the 120 MHz
// duty case below expects a period of 40000. Init writes the period but leaves counters, duties
// and both scalers at 0, with no channel running.
TEST(PwmInit, ThreeChannelsReadyAtThePeriodOfThreeKilohertzWithTheLightStillOff) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_pwm_init();
        // The unit's bus clock bit must be set in the word at 0x46000008 once init returns.
        EXPECT_NE(mmio_read32(0x46000008u) & vexo_hal_bus[VexoHalBusMCPWM_PCLK], 0u);
        EXPECT_EQ(sim::mcpwm::polarity().low_side, 1u);
        EXPECT_EQ(sim::mcpwm::polarity().high_side, 1u);
        for (const unsigned ch : kLightChannels) {
            SCOPED_TRACE(ch);
            const sim::mcpwm::Channel c = sim::mcpwm::channel(ch);
            EXPECT_EQ(c.period, 60000u);
            EXPECT_EQ(c.counter, 0u);
            EXPECT_EQ(c.duty, 0u);
            EXPECT_FALSE(c.running);
            EXPECT_EQ(c.output_mode, 0u);
            EXPECT_EQ(c.base_timer_mode, 0u);
            EXPECT_EQ(c.post_scaler, 0u);
            EXPECT_EQ(c.pre_scaler, 0u);
        }
        // Channel 1 is never configured, so its period stays 0.
        EXPECT_EQ(sim::mcpwm::channel(1).period, 0u);  // not used
        EXPECT_EQ(mmio_read32(kMcpwm + 0x50u), 1u);
        EXPECT_EQ(mmio_read32(kMcpwm + 0x54u), 1u);
        EXPECT_EQ(mmio_read32(kMcpwm + 0x148u) & 1u, 1u);
        // The pins are not switched yet: a colour does not reach the light.
        vexo_hal_pwm_set_rgb(255, 255, 255);
        for (const unsigned ch : kLightChannels) EXPECT_EQ(sim::mcpwm::pad_duty(ch), 0u);
    }));
}

// Expected duties for one core clock and one colour. Each duty is value * period / 256, truncated,
// where the period is core_hz / 3000.
struct DutyCase {
    uint32_t core_hz;
    uint8_t red, green, blue;
    uint16_t duty_red, duty_green, duty_blue;
};

// At 180 MHz the period is 60000: 255 gives 59765.625, truncated to 59765; 128 gives 30000; 1
// gives 234; and 254 gives 59531. At 120 MHz the period is 40000, so 255 gives 39843.
const DutyCase duty_cases[] = {
    {180000000u, 255, 0, 128, 59765, 0, 30000},
    {180000000u, 1, 64, 254, 234, 15000, 59531},
    {120000000u, 255, 0, 128, 39843, 0, 20000},
};

TEST(PwmColour, DutyIsTheValueTimesThePeriodOverTwoHundredFiftySix) {
    for (const DutyCase& c : duty_cases) {
        SCOPED_TRACE(std::to_string(c.core_hz) + " Hz, " + std::to_string(c.red) + "/" + std::to_string(c.green) +
                     "/" + std::to_string(c.blue));
        EXPECT_SIM_OK(simtest::run_on_board([&c] {
            // The clock is set before init, which writes the period that the duties are scaled by.
            SystemCoreClock = c.core_hz;
            vexo_hal_pwm_init();
            vexo_hal_pwm_start();
            vexo_hal_pwm_set_rgb(c.red, c.green, c.blue);
            EXPECT_EQ(sim::mcpwm::duty(0), c.duty_red);
            EXPECT_EQ(sim::mcpwm::duty(2), c.duty_green);
            EXPECT_EQ(sim::mcpwm::duty(3), c.duty_blue);
            EXPECT_EQ(sim::mcpwm::pad_duty(0), c.duty_red);
            EXPECT_EQ(sim::mcpwm::pad_duty(2), c.duty_green);
            EXPECT_EQ(sim::mcpwm::pad_duty(3), c.duty_blue);
            // A colour gives channel 1 no duty.
            EXPECT_EQ(sim::mcpwm::duty(1), 0u);
        }));
    }
}

// The word at offset 0x60 carries channel 2's duty (green here) in its low 16 bits. set_rgb must
// change only those bits, so 128 on green leaves the preset 0xABCD in the high half.
TEST(PwmColour, DutyFieldKeepsTheRestOfItsWord) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_pwm_init();
        mmio_write32(kMcpwm + 0x60u, 0xABCD0000u);
        vexo_hal_pwm_set_rgb(0, 128, 0);
        EXPECT_EQ(mmio_read32(kMcpwm + 0x60u), 0xABCD0000u | 30000u);
    }));
}

TEST(PwmStartStop, StartSwitchesTheLightPinsToTheRunningChannelsAndStopReleasesThem) {
    EXPECT_SIM_OK(simtest::run_on_board([] {
        vexo_hal_pwm_init();
        // Each of these three words is preset to 0x3; after start, each must read 0x2.
        for (const uint32_t offset : {0x34u, 0x124u, 0x13Cu}) mmio_write32(kMcpwm + offset, 0x3u);
        vexo_hal_pwm_start();
        for (const uint32_t offset : {0x34u, 0x124u, 0x13Cu}) EXPECT_EQ(mmio_read32(kMcpwm + offset), 0x2u);
        for (const uint8_t pad : kLightPads) {
            SCOPED_TRACE(pad);
            EXPECT_TRUE(sim::gpio::is_output(Domain::Hp, pad));
            // Start routes each light pad to function 10 as a fast output with no pull.
            EXPECT_EQ(sim::gpio::function(Domain::Hp, pad), 10u);
            EXPECT_EQ(sim::gpio::pad(Domain::Hp, pad).pull, sim::gpio::Pull::None);
            EXPECT_TRUE(sim::gpio::pad(Domain::Hp, pad).fast);
        }
        vexo_hal_pwm_set_rgb(10, 20, 30);
        for (const unsigned ch : kLightChannels) {
            EXPECT_TRUE(sim::mcpwm::channel(ch).running);
            EXPECT_EQ(sim::mcpwm::pad_duty(ch), sim::mcpwm::duty(ch));
        }
        // Lets the counters move off 0, so the check after stop shows that stop resets them.
        vTaskDelay(5);  // the counters run

        // Stop reverses start: the pads go back to function 0 as slow inputs with no pull, and the
        // channels halt with their counters at 0.
        vexo_hal_pwm_stop();
        for (const uint8_t pad : kLightPads) {
            SCOPED_TRACE(pad);
            EXPECT_FALSE(sim::gpio::is_output(Domain::Hp, pad));
            EXPECT_EQ(sim::gpio::function(Domain::Hp, pad), 0u);
            EXPECT_EQ(sim::gpio::pad(Domain::Hp, pad).pull, sim::gpio::Pull::None);
            EXPECT_FALSE(sim::gpio::pad(Domain::Hp, pad).fast);
        }
        for (const unsigned ch : kLightChannels) {
            SCOPED_TRACE(ch);
            EXPECT_FALSE(sim::mcpwm::channel(ch).running);
            EXPECT_EQ(sim::mcpwm::channel(ch).counter, 0u);
            EXPECT_EQ(sim::mcpwm::pad_duty(ch), 0u);  // dark, though the duties stay
            EXPECT_NE(sim::mcpwm::duty(ch), 0u);
        }

        // It lights again with the colour it had.
        vexo_hal_pwm_start();
        // Starting again passes the kept duties straight to the pads, with no new set_rgb.
        for (const unsigned ch : kLightChannels) EXPECT_EQ(sim::mcpwm::pad_duty(ch), sim::mcpwm::duty(ch));
    }));
}

// Channels run 0 to 3, so 4 fails the range check and halts the run.
TEST(PwmChannel, ChannelAboveThreeStops) {
    EXPECT_SIM_HALTED(simtest::run_on_board([] { vexo_hal_pwm_channel_config(4); }), "vexo_check failed");
}

}  // namespace
