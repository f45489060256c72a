/*
 * Reads a quadrature encoder through the QEI block and reports position changes as signed deltas.
 * vexo_hal_qei_init configures the pins, clock, counting mode and velocity window, arms only the
 * movement interrupts and registers vexo_qei_irq_callback. That interrupt drives the state in
 * vexo_hal_qei. A movement interrupt moves it from IDLE to Start and swaps to velocity interrupts;
 * each passed velocity window sets Rotation and reports a delta; a velocity below threshold
 * returns it to IDLE, zeros the counter and re-arms movement detection. vexo_hal_qei_process
 * computes deltas against the stored position and calls the callback set by
 * vexo_hal_qei_set_delta_pos_callback.
 */
#include "vexo_hal/vexo_hal_encoder.h"

#include <stddef.h>

#include "core/check.h"
#include "mmio.h"
#include "vexo_hal/vexo_hal_clock.h"
#include "vexo_hal/vexo_hal_gpio.h"
#include "vexo_hal/vexo_hal_interrupt.h"
#include "vexo_hal/vexo_hal_resources.h"

namespace {

constexpr uint32_t QEI_BASE = 0x47060000u;
constexpr uint32_t QEI_CTRL_REG_SET = QEI_BASE + 0x04u;
constexpr uint32_t QEI_CTRL_REG_RESET = QEI_BASE + 0x08u;
constexpr uint32_t QEI_CNTLR_INIT_REG = QEI_BASE + 0x0Cu;
constexpr uint32_t QEI_POSITION_CNT_REG = QEI_BASE + 0x18u;
constexpr uint32_t QEI_INTR_STS_REG = QEI_BASE + 0x28u;
constexpr uint32_t QEI_INTR_ACK_REG = QEI_BASE + 0x2Cu;
constexpr uint32_t QEI_INTR_MASK_REG = QEI_BASE + 0x30u;
constexpr uint32_t QEI_INTR_UNMASK_REG = QEI_BASE + 0x34u;
constexpr uint32_t QEI_CLK_FREQ_REG = QEI_BASE + 0x38u;
constexpr uint32_t QEI_DELTA_TIME_REG = QEI_BASE + 0x3Cu;
constexpr uint32_t QEI_VELOCITY_REG = QEI_BASE + 0x44u;
constexpr uint32_t QEI_POSITION_MATCH_REG = QEI_BASE + 0x4Cu;

// Interrupt bits.
constexpr uint32_t QEI_POS_CNT_RESET_INTR = 1u << 0;
constexpr uint32_t QEI_VELOCITY_LESS_THAN_INTR = 1u << 3;
constexpr uint32_t QEI_POS_CNT_MATCH_INTR = 1u << 4;
constexpr uint32_t QEI_VELOCITY_COMP_OVER_INTR = 1u << 5;
constexpr uint32_t QEI_MOVEMENT_INTR = QEI_POS_CNT_RESET_INTR | QEI_POS_CNT_MATCH_INTR;
constexpr uint32_t QEI_VELOCITY_INTR = QEI_VELOCITY_LESS_THAN_INTR | QEI_VELOCITY_COMP_OVER_INTR;

constexpr uint32_t QEI_START_VELOCITY_CNTR = 1u << 11;
constexpr uint32_t QEI_ENCODING_MODE_MSK = 0x3u;
constexpr uint32_t QEI_ENCODING_MODE = 1u;

constexpr uint32_t QEI_CLK_FREQ = 0x1FFu;
constexpr uint32_t QEI_DELTA_TIME = 10000u;
constexpr uint32_t QEI_POSITION_MATCH = 1u;
constexpr uint32_t QEI_VELOCITY = 1u;

// Only the low 16 bits are kept, so deltas are taken modulo 65536.
uint16_t qei_position(void) { return static_cast<uint16_t>(mmio_read32(QEI_POSITION_CNT_REG)); }

}  // namespace

extern "C" {

VexoHalQei vexo_hal_qei = {HalQeiStateIDLE, 0, NULL, NULL};

void vexo_hal_qei_init(void) {
    // The first pair is configured with pull-ups on the ULP pads. The second pair carries the QEI
    // phase functions without pulls.
    vexo_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlpPad);
    vexo_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlpPad);
    vexo_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnQeiPhaseA);
    vexo_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnQeiPhaseB);

    vexo_hal_bus_enable(VexoHalBusQEI_PCLK);

    // Read-modify-write changes only the two mode bits of the init register.
    mmio_write32(QEI_CNTLR_INIT_REG, (mmio_read32(QEI_CNTLR_INIT_REG) & ~QEI_ENCODING_MODE_MSK) | QEI_ENCODING_MODE);
    mmio_write32(QEI_CLK_FREQ_REG, QEI_CLK_FREQ);
    mmio_write32(QEI_DELTA_TIME_REG, QEI_DELTA_TIME);
    mmio_write32(QEI_POSITION_MATCH_REG, QEI_POSITION_MATCH);
    mmio_write32(QEI_VELOCITY_REG, QEI_VELOCITY);
    // Only movement is armed at first; the velocity-over interrupt stays masked until movement
    // begins.
    mmio_write32(QEI_INTR_UNMASK_REG, QEI_MOVEMENT_INTR);
    mmio_write32(QEI_INTR_MASK_REG, QEI_VELOCITY_COMP_OVER_INTR);

    vexo_hal_interrupt_set_isr(VexoHalInterruptIdQEI, vexo_qei_irq_callback, NULL);
}

void vexo_hal_qei_set_delta_pos_callback(VexoHalQeiDeltaPosCallback callback, void* context) {
    // A NULL callback is rejected, so an installed callback is never NULL; the context is stored
    // with it for the interrupt to pass back.
    vexo_check(callback != NULL, "VexoHalQei callback pointer NULL");
    vexo_hal_qei.context = context;
    vexo_hal_qei.delta_pos_callback = callback;
}

void vexo_hal_qei_process(uint16_t pos) {
    // While idle nothing is reported, and the stored position is reset to 0 to match the counter
    // zeroed when movement stopped.
    if (vexo_hal_qei.state == HalQeiStateIDLE) {
        vexo_hal_qei.pos = 0;
        return;
    }
    // The wraparound difference is read as signed. From a stored 65530 to 4 gives 10, so +10. From
    // 20 to 10 gives 65526, which as int16 is -10.
    const auto delta = static_cast<int16_t>(static_cast<uint16_t>(pos - static_cast<uint16_t>(vexo_hal_qei.pos)));
    // A zero delta is not reported.
    if (delta != 0 && vexo_hal_qei.delta_pos_callback != NULL) {
        vexo_hal_qei.delta_pos_callback(delta, vexo_hal_qei.context);
    }
    vexo_hal_qei.pos = pos;
}

void vexo_qei_irq_callback(void* context) {
    (void)context;
    const uint32_t status = mmio_read32(QEI_INTR_STS_REG);

    // Movement begins.
    if ((status & QEI_MOVEMENT_INTR) != 0) {
        // Only the first movement interrupt out of IDLE switches modes. The delta it reports is
        // the counter measured from 0. Stale velocity bits are acknowledged before the velocity
        // counter runs.
        if (vexo_hal_qei.state == HalQeiStateIDLE) {
            vexo_hal_qei.state = HalQeiStateStart;
            vexo_hal_qei_process(qei_position());
            mmio_write32(QEI_INTR_MASK_REG, QEI_MOVEMENT_INTR);
            mmio_write32(QEI_INTR_UNMASK_REG, QEI_VELOCITY_INTR);
            mmio_write32(QEI_CTRL_REG_SET, QEI_START_VELOCITY_CNTR);
            mmio_write32(QEI_INTR_ACK_REG, QEI_VELOCITY_INTR);
        }
        // Acknowledged even when already moving, so repeated movement events do not stay pending.
        mmio_write32(QEI_INTR_ACK_REG, QEI_MOVEMENT_INTR);
    }

    // A velocity window has passed while moving.
    if ((status & QEI_VELOCITY_COMP_OVER_INTR) != 0) {
        // Each passed window reports the change since the previous report.
        vexo_hal_qei.state = HalQeiStateRotation;
        vexo_hal_qei_process(qei_position());
        mmio_write32(QEI_INTR_ACK_REG, QEI_VELOCITY_COMP_OVER_INTR);
    }

    // The velocity fell below the threshold: the movement has stopped.
    if ((status & QEI_VELOCITY_LESS_THAN_INTR) != 0) {
        // State is set to IDLE before processing, so this call only resets the stored position to
        // 0 and reports nothing.
        vexo_hal_qei.state = HalQeiStateIDLE;
        vexo_hal_qei_process(qei_position());
        mmio_write32(QEI_CTRL_REG_RESET, QEI_START_VELOCITY_CNTR);
        mmio_write32(QEI_INTR_ACK_REG, QEI_VELOCITY_INTR);
        mmio_write32(QEI_INTR_MASK_REG, QEI_VELOCITY_INTR);
        // Zeroing the counter makes the next movement count from 0, the same base as the stored
        // position.
        mmio_write32(QEI_POSITION_CNT_REG, 0u);
        mmio_write32(QEI_POSITION_CNT_REG, mmio_read32(QEI_POSITION_CNT_REG));
        // Movement detection is re-armed last, after the velocity interrupts are stopped and
        // masked.
        mmio_write32(QEI_INTR_UNMASK_REG, QEI_MOVEMENT_INTR);
    }
}

}  // extern "C"
