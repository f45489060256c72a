// The hardware layer's start in "Init": memory, clock, random numbers, serial control,
// interrupts, pins, light PWM and the crypto library, each finding the ones before it
// done and the ones after it not yet begun.
#include "vexo_hal/vexo_hal.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core_cm4.h"
#include "sdk/mbedtls_glue.h"
#include "soc/clock_model.h"
#include "soc/mcpwm_model.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_serial_control.h"

namespace {

constexpr IRQn_Type kUlpPinLine = static_cast<IRQn_Type>(18);
constexpr uint32_t kPwmStartWord = 0x50;

// What has been set up so far, one letter a step: C the core on its PLL clock, S the
// serial control, I the fault handlers enabled, P the pin interrupts, W the PWM started,
// T the crypto library; '-' for a step not yet done.
std::string steps_done() {
    std::string done;
    done += sim::clock::core_clock_source() == 2u ? 'C' : '-';
    done += vexo_hal_serial_control != nullptr ? 'S' : '-';
    done += (SCB->SHCSR & SCB_SHCSR_USGFAULTENA_Msk) != 0 ? 'I' : '-';
    done += NVIC_GetEnableIRQ(kUlpPinLine) != 0 ? 'P' : '-';
    done += sim::mcpwm::word(kPwmStartWord) == 1u ? 'W' : '-';
    done += sim::sdk::mbedtls_initialized() ? 'T' : '-';
    return done;
}

// Each log line as "<steps done> [L][Tag] text", taken when the line ends.
std::vector<std::string>& lines() {
    static auto* all = new std::vector<std::string>;
    return *all;
}

void on_log(const uint8_t* data, size_t size, void*) {
    static std::string line;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            std::string text;
            for (size_t j = 0; j < line.size(); ++j) {  // without the tick and the colours
                if (line[j] == '\x1b') {
                    while (j < line.size() && line[j] != 'm') ++j;
                } else if (line[j] != '\r') {
                    text += line[j];
                }
            }
            const size_t open = text.find('[');
            lines().push_back(steps_done() + " " + (open == std::string::npos ? text : text.substr(open)));
            line.clear();
        } else {
            line += c;
        }
    }
}

TEST(HalInit, EachStepRunsInItsPlace) {
    simtest::Options options;
    options.before_scheduler = [] { vexo_hal_init_early(); };
    EXPECT_SIM_OK(simtest::run(
        [] {
            vexo_log_set_level(VexoLogLevelDebug);
            (void)vexo_log_add_handler({on_log, nullptr});
            EXPECT_EQ(steps_done(), "------");
            vexo_hal_init();
            lines().push_back(steps_done() + " (done)");
            const std::vector<std::string> expected = {
                "C----- [I][VexoHalClock] Init OK",
                "C----- [D][RNG] Initializing RNG",
                "CSI--- [I][VexoHalInterrupt] Init OK",
                "CSIP-- [I][VexoHalResources] Init OK",
                "CSIPWT (done)",
            };
            EXPECT_EQ(lines(), expected);
        },
        options));
}

}  // namespace
