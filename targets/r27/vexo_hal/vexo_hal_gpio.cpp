/*
 * Drives pins of three domains through memory-mapped registers. HP and ULP pins share one register
 * layout at two base addresses, each with a configuration word and a data word per pin and eight
 * interrupt slots, while UULP pins have their own control words and one shared set of interrupt
 * registers. vexo_hal_gpio_init_ex writes the pad settings first and then the pin's function and
 * direction, inside a critical section. vexo_hal_gpio_add_int_callback stores the callback in
 * gpio_interrupt before it arms the edge hardware, and the IRQ handlers at the end read that
 * table, call the callback and clear the pending status. Unknown domains, modes and conditions
 * stop with a fatal crash.
 */
#include "vexo_hal/vexo_hal_gpio.h"

#include <stddef.h>

#include "core/check.h"
#include "core/kernel.h"
#include "mmio.h"
#include "ram_code.h"

namespace {

// HP and ULP pin controllers: per pin a configuration word and a data word, then the
// interrupt slots.
constexpr uint32_t HP_GPIO_BASE = 0x46130000u;
constexpr uint32_t ULP_GPIO_BASE = 0x2404C000u;
// Pin n's configuration word is at base + 16 * n and its data word 4 bytes later, so HP pin 20
// uses 0x46130140 and 0x46130144. Interrupt slot s has its control word at base + 0x1200 + 8 * s
// and its status word 4 bytes after that.
constexpr uint32_t GPIO_PIN_STRIDE = 16u;
constexpr uint32_t BIT_LOAD_REG_OFFSET = 4u;
constexpr uint32_t GPIO_INTR_CTRL_OFFSET = 0x1200u;
constexpr uint32_t GPIO_INTR_STATUS_OFFSET = 0x1204u;
constexpr uint32_t GPIO_INTR_STRIDE = 8u;

// GPIO_CONFIG_REG
constexpr uint32_t DIRECTION = 1u << 0;  // 1: input
// The pin's function number takes four bits from bit 2, so every GpioAltFn value from 0 to 15
// fits.
constexpr uint32_t MODE_POS = 2u;
constexpr uint32_t MODE_MSK = 0xFu << MODE_POS;

// GPIO_INTR_CTRL
constexpr uint32_t RISE_EDGE_ENABLE = 1u << 2;
constexpr uint32_t FALL_EDGE_ENABLE = 1u << 3;
// A pin number is split over two fields: its low four bits go to PIN_NUMBER and the next two bits
// go to PORT_NUMBER.
constexpr uint32_t PIN_NUMBER_POS = 8u;
constexpr uint32_t PIN_NUMBER_MSK = 0xFu << PIN_NUMBER_POS;
constexpr uint32_t PORT_NUMBER_POS = 12u;
constexpr uint32_t PORT_NUMBER_MSK = 0x3u << PORT_NUMBER_POS;

// GPIO_INTR_STATUS
constexpr uint32_t INTERRUPT_STATUS = 1u << 0;
constexpr uint32_t RISE_EDGE_STATUS = 1u << 1;
constexpr uint32_t FALL_EDGE_STATUS = 1u << 2;
// Written to a slot's status after its callback has run, to acknowledge all three status bits.
constexpr uint32_t GPIO_INTR_STATUS_CLEAR = INTERRUPT_STATUS | RISE_EDGE_STATUS | FALL_EDGE_STATUS;
// Written to a slot's status when an interrupt is added to that slot.
constexpr uint32_t MASK_CLEAR = 1u << 4;

// Pad configuration: a word per HP pin; for ULP pins an 8-bit group field of the same
// layout (receive enable apart, one bit per pin).
constexpr uint32_t PAD_CONFIG_REG_BASE = 0x46004000u;
// Pins 0 to 7 use REG0, with pins 0 to 3 in bits 0 to 7 and pins 4 to 7 in bits 8 to 15. Every
// higher pin uses the low byte of REG1, and REG2 holds one receive enable bit per pin.
constexpr uint32_t ULP_PAD_CONFIG_REG0 = 0x2404A000u;
constexpr uint32_t ULP_PAD_CONFIG_REG1 = 0x2404A004u;
constexpr uint32_t ULP_PAD_CONFIG_REG2 = 0x2404A008u;
// Drive strength, which every pad configuration clears to 0.
constexpr uint32_t PADCONFIG_E1_E2_POS = 0u;
constexpr uint32_t PADCONFIG_E1_E2_MSK = 0x3u << PADCONFIG_E1_E2_POS;
constexpr uint32_t PADCONFIG_REN = 1u << 4;
constexpr uint32_t PADCONFIG_SR_POS = 5u;
constexpr uint32_t PADCONFIG_SR_MSK = 1u << PADCONFIG_SR_POS;
constexpr uint32_t PADCONFIG_P1_P2_POS = 6u;
constexpr uint32_t PADCONFIG_P1_P2_MSK = 0x3u << PADCONFIG_P1_P2_POS;

// ULP pins routed to the SoC side.
constexpr uint32_t ULP_SOC_GPIO_MODE_REG_BASE = 0x24041460u;
// Three function bits, in the word at base + 4 * pin.
constexpr uint32_t ULP_SOC_GPIO_MODE_MSK = 0x7u;

// UULP pads and their interrupts.
constexpr uint32_t NPSS_GPIO_CTRLS_BASE = 0x2404861Cu;
// Each UULP pin has a word at base + 4 * pin holding three function bits, receive enable, output
// disable and the output level.
constexpr uint32_t NPSS_GPIO_MODE_MSK = 0x7u;
constexpr uint32_t NPSS_GPIO_REN = 1u << 3;
constexpr uint32_t NPSS_GPIO_OEN = 1u << 4;  // 1: output off
constexpr uint32_t NPSS_GPIO_OUT = 1u << 5;
// The UULP interrupt registers are shared. Pin p's enable and status bit is p + 1, its rise bit in
// the edge register is p and its fall bit is p + 8. The level register has bit p for pin p.
constexpr uint32_t UULP_INTR_ENABLE_REG = 0x12080004u;
constexpr uint32_t UULP_INTR_CLEAR_REG = 0x12080008u;
constexpr uint32_t UULP_INTR_STATUS_REG = 0x1208000Cu;
constexpr uint32_t UULP_INTR_EDGE_REG = 0x12080010u;
constexpr uint32_t UULP_GPIO_LEVEL_REG = 0x12080014u;
constexpr uint8_t UULP_INTERRUPT_PINS = 4u;
constexpr uint32_t UULP_PIN_NOT_PRESENT_STATUS = 1u << 5;  // pin 4

constexpr uint32_t GPIO_INTERRUPT_SLOTS = 8u;

// Any type other than HP maps to the ULP base. The callers here only ever pass HP or ULP.
uint32_t controller_base(GpioType type) { return type == GpioTypeHp ? HP_GPIO_BASE : ULP_GPIO_BASE; }

uint32_t gpio_config_reg(GpioType type, uint8_t pin) { return controller_base(type) + GPIO_PIN_STRIDE * pin; }

uint32_t bit_load_reg(GpioType type, uint8_t pin) { return gpio_config_reg(type, pin) + BIT_LOAD_REG_OFFSET; }

uint32_t gpio_intr_ctrl(GpioType type, uint32_t slot) {
    return controller_base(type) + GPIO_INTR_CTRL_OFFSET + GPIO_INTR_STRIDE * slot;
}

uint32_t gpio_intr_status(GpioType type, uint32_t slot) {
    return controller_base(type) + GPIO_INTR_STATUS_OFFSET + GPIO_INTR_STRIDE * slot;
}

uint32_t npss_gpio_ctrl(uint8_t pin) { return NPSS_GPIO_CTRLS_BASE + 4u * pin; }

// Slew rate, pull and drive strength in a pad field of the HP layout.
uint32_t pad_field(uint32_t field, GpioPull pull, GpioSpeed speed) {
    // Drive strength, slew rate and pull are cleared, then slew rate is set from speed and pull
    // from pull, each masked to its field. Starting from 0xFF with no pull and low speed: 0xFF &
    // ~0xE3 = 0x1C.
    field &= ~(PADCONFIG_SR_MSK | PADCONFIG_P1_P2_MSK | PADCONFIG_E1_E2_MSK);
    field |= (static_cast<uint32_t>(speed) << PADCONFIG_SR_POS) & PADCONFIG_SR_MSK;
    field |= (static_cast<uint32_t>(pull) << PADCONFIG_P1_P2_POS) & PADCONFIG_P1_P2_MSK;
    return field;
}

void hp_pad_config(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    const uint32_t reg = PAD_CONFIG_REG_BASE + 4u * pin;
    // Receive enable is set before the field is rebuilt. Bit 4 lies outside the cleared fields, so
    // it stays on.
    mmio_write32(reg, pad_field(mmio_read32(reg) | PADCONFIG_REN, pull, speed));
}

void ulp_pad_config(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    // This pin's receive enable is bit `pin` of REG2.
    mmio_write32(ULP_PAD_CONFIG_REG2, mmio_read32(ULP_PAD_CONFIG_REG2) | (1u << pin));
    // Slew rate, pull and drive strength are shared by a group of pads.
    const uint32_t reg = pin < 8u ? ULP_PAD_CONFIG_REG0 : ULP_PAD_CONFIG_REG1;
    // Example: pin 5, with REG0 at 0xFFFF, pull-up and high speed. The field 0xFF becomes 0x1C |
    // 0x20 | 0x40 = 0x7C, so REG0 becomes 0x7CFF and the bits outside that byte are kept.
    const uint32_t shift = (pin >= 4u && pin < 8u) ? 8u : 0u;
    const uint32_t word = mmio_read32(reg);
    const uint32_t field = pad_field((word >> shift) & 0xFFu, pull, speed);
    mmio_write32(reg, (word & ~(0xFFu << shift)) | (field << shift));
}

void hp_ulp_pin_config(GpioType type, uint8_t pin, GpioMode mode, GpioAltFn alt_fn) {
    const uint32_t reg = gpio_config_reg(type, pin);
    // Replaces the function field and keeps the other bits. Starting from 0x3E with function 3 as
    // input: 0x02 | 0x0C | 0x01 = 0x0F.
    uint32_t config = (mmio_read32(reg) & ~MODE_MSK) | ((static_cast<uint32_t>(alt_fn) << MODE_POS) & MODE_MSK);
    switch (mode) {
        case GpioModeInput:
            config |= DIRECTION;
            mmio_write32(reg, config);
            break;
        case GpioModeOutputPushPull:
            config &= ~DIRECTION;
            mmio_write32(reg, config);
            break;
        // Open drain keeps the pin an input while its data word is set to 0. Switching the
        // direction bit to output later drives the line low.
        case GpioModeOutputOpenDrain:
            config |= DIRECTION;
            mmio_write32(reg, config);
            mmio_write32(bit_load_reg(type, pin), 0u);
            break;
        // An unknown mode stops here, after the pad has already been written.
        default:
            vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
}

// No speed is taken, so these pads get no slew rate setting.
void uulp_pin_config(uint8_t pin, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    // These pads have no pull.
    vexo_check(pull == GpioPullNo);
    const uint32_t reg = npss_gpio_ctrl(pin);
    // Sets receive enable and replaces the three function bits. alt_fn is masked to three bits, so
    // GpioAltFn9 would be stored as 1.
    uint32_t config = (mmio_read32(reg) & ~NPSS_GPIO_MODE_MSK) | NPSS_GPIO_REN |
                      (static_cast<uint32_t>(alt_fn) & NPSS_GPIO_MODE_MSK);
    switch (mode) {
        case GpioModeInput: config |= NPSS_GPIO_OEN; break;
        case GpioModeOutputPushPull: config &= ~NPSS_GPIO_OEN; break;
        // Open drain turns the output off and clears the output level. Starting from 0x3F, input
        // gives 0x38, push-pull gives 0x28 and open drain gives 0x18.
        case GpioModeOutputOpenDrain: config = (config | NPSS_GPIO_OEN) & ~NPSS_GPIO_OUT; break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    mmio_write32(reg, config);
}

uint32_t edge_enable_bits(GpioCondition cond) {
    switch (cond) {
        case GpioConditionRise: return RISE_EDGE_ENABLE;
        case GpioConditionFall: return FALL_EDGE_ENABLE;
        case GpioConditionRiseFall: return RISE_EDGE_ENABLE | FALL_EDGE_ENABLE;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
}

void hp_ulp_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[gpio->type];
    uint32_t slot = 0;
    while (slot < GPIO_INTERRUPT_SLOTS && slots[slot].callback != NULL) ++slot;
    if (slot == GPIO_INTERRUPT_SLOTS) vexo_crash("Maximum HP/ULP interrupt count exceeded");
    // The entry is complete before the control word enables any edge, so the handler never finds
    // armed hardware with an empty slot.
    slots[slot].gpio = gpio;
    slots[slot].callback = cb;
    slots[slot].context = ctx;

    const uint32_t edges = edge_enable_bits(cond);
    const uint32_t ctrl_reg = gpio_intr_ctrl(gpio->type, slot);
    // Clears the port, the pin and both edge enables, and keeps the other bits.
    uint32_t ctrl = mmio_read32(ctrl_reg) & ~(PORT_NUMBER_MSK | PIN_NUMBER_MSK | RISE_EDGE_ENABLE | FALL_EDGE_ENABLE);
    // Example: pin 50 (0x32) gives port 3 and pin 2.
    ctrl |= ((static_cast<uint32_t>(gpio->pin) >> 4) << PORT_NUMBER_POS) & PORT_NUMBER_MSK;
    ctrl |= (static_cast<uint32_t>(gpio->pin) << PIN_NUMBER_POS) & PIN_NUMBER_MSK;
    mmio_write32(ctrl_reg, ctrl | edges);
    mmio_write32(gpio_intr_status(gpio->type, slot), MASK_CLEAR);
}

void uulp_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    const uint8_t pin = gpio->pin;
    // Only pins 0 to 3 are accepted; pin 4 has no table entry.
    vexo_check(pin < UULP_INTERRUPT_PINS);
    gpio_interrupt.uulp[pin].callback = cb;
    gpio_interrupt.uulp[pin].context = ctx;

    uint32_t edges = 0;
    switch (cond) {
        case GpioConditionRise: edges = 1u << pin; break;
        case GpioConditionFall: edges = 1u << (pin + 8u); break;
        case GpioConditionRiseFall: edges = (1u << pin) | (1u << (pin + 8u)); break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    // Edge bits are ORed in, so edges set by earlier calls for any pin stay set.
    mmio_write32(UULP_INTR_EDGE_REG, mmio_read32(UULP_INTR_EDGE_REG) | edges);
    // Pin 1 enables bit 2. Bit 5, which belongs to pin 4, is never written here because the check
    // above stops pin 4.
    mmio_write32(UULP_INTR_ENABLE_REG, 1u << (pin + 1u));
}

// An HP slot's interrupt line.
VEXO_RAM_CODE void hp_slot_irq(uint32_t slot) {
    // Each HP slot has its own interrupt line, so the status is not tested. The callback runs if
    // the slot is taken, and all three status bits are cleared after it.
    const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[GpioTypeHp][slot];
    if (entry.callback != NULL) entry.callback(entry.context);
    mmio_write32(gpio_intr_status(GpioTypeHp, slot), GPIO_INTR_STATUS_CLEAR);
}

}  // namespace

extern "C" {

// Zero-initialised, so every callback is null and every slot starts free.
GpioInterrupt gpio_interrupt = {};

void vexo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    vexo_check(gpio != NULL);
    // The register read-modify-writes happen with interrupts held off.
    VEXO_CRITICAL_ENTER();
    switch (gpio->type) {
        case GpioTypeHp:
            // The pad is set first, then the function and direction.
            hp_pad_config(gpio->pin, pull, speed);
            hp_ulp_pin_config(GpioTypeHp, gpio->pin, mode, alt_fn);
            break;
        case GpioTypeUlp:
            // For a ULP pin, this rewrites the pad settings of the pin's whole group.
            ulp_pad_config(gpio->pin, pull, speed);
            hp_ulp_pin_config(GpioTypeUlp, gpio->pin, mode, alt_fn);
            break;
        // UULP pads take no speed, and any pull other than GpioPullNo fails the check.
        case GpioTypeUulp: uulp_pin_config(gpio->pin, mode, pull, alt_fn); break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    VEXO_CRITICAL_EXIT();
}

void vexo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vexo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vexo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vexo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void vexo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    vexo_check(ulp_gpio != NULL);
    vexo_check(ulp_gpio->type == GpioTypeUlp);
    // Only the three function bits change: from 0xF8 with function 3, the word becomes 0xFB.
    const uint32_t reg = ULP_SOC_GPIO_MODE_REG_BASE + 4u * ulp_gpio->pin;
    mmio_write32(reg, (mmio_read32(reg) & ~ULP_SOC_GPIO_MODE_MSK) | (static_cast<uint32_t>(alt_fn) & ULP_SOC_GPIO_MODE_MSK));
}

bool vexo_hal_gpio_read(const GpioPin* gpio) {
    vexo_check(gpio != NULL);
    switch (gpio->type) {
        case GpioTypeHp:
        // Any nonzero data word reads as high.
        case GpioTypeUlp: return mmio_read32(bit_load_reg(gpio->type, gpio->pin)) != 0;
        // UULP levels come from bit `pin` of the shared level register.
        case GpioTypeUulp: return (mmio_read32(UULP_GPIO_LEVEL_REG) & (1u << gpio->pin)) != 0;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
}

void vexo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    vexo_check(gpio != NULL);
    // A null callback is refused, because a null callback is what marks a slot as free.
    vexo_check(cb != NULL);
    VEXO_CRITICAL_ENTER();
    switch (gpio->type) {
        case GpioTypeHp:
        case GpioTypeUlp: hp_ulp_add_int_callback(gpio, cond, cb, ctx); break;
        case GpioTypeUulp: uulp_add_int_callback(gpio, cond, cb, ctx); break;
        default: vexo_crash(VEXO_CRASH_CODE_FATAL);
    }
    VEXO_CRITICAL_EXIT();
}

// HP interrupt slots 0 to 7.
VEXO_RAM_CODE void IRQ052_Handler(void) { hp_slot_irq(0); }
VEXO_RAM_CODE void IRQ053_Handler(void) { hp_slot_irq(1); }
VEXO_RAM_CODE void IRQ054_Handler(void) { hp_slot_irq(2); }
VEXO_RAM_CODE void IRQ055_Handler(void) { hp_slot_irq(3); }
VEXO_RAM_CODE void IRQ056_Handler(void) { hp_slot_irq(4); }
VEXO_RAM_CODE void IRQ057_Handler(void) { hp_slot_irq(5); }
VEXO_RAM_CODE void IRQ058_Handler(void) { hp_slot_irq(6); }
VEXO_RAM_CODE void IRQ059_Handler(void) { hp_slot_irq(7); }

// ULP pins: every slot with a pending interrupt, in slot order.
VEXO_RAM_CODE void IRQ018_Handler(void) {
    // All ULP slots share one line. Each slot with INTERRUPT_STATUS set is served and cleared in
    // slot order, so when slots 0 and 1 are pending together, slot 0's callback runs first
    // whichever edge came first.
    for (uint32_t slot = 0; slot < GPIO_INTERRUPT_SLOTS; ++slot) {
        const uint32_t status_reg = gpio_intr_status(GpioTypeUlp, slot);
        if ((mmio_read32(status_reg) & INTERRUPT_STATUS) == 0) continue;
        const GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[GpioTypeUlp][slot];
        if (entry.callback != NULL) entry.callback(entry.context);
        mmio_write32(status_reg, GPIO_INTR_STATUS_CLEAR);
    }
}

// UULP pins 0 to 3, in pin order; pin 4 has no pad on this chip.
VEXO_RAM_CODE void IRQ021_Handler(void) {
    // The status is read once, so bits raised while the callbacks run are not served in this pass.
    const uint32_t status = mmio_read32(UULP_INTR_STATUS_REG);
    for (uint8_t pin = 0; pin < UULP_INTERRUPT_PINS; ++pin) {
        const uint32_t bit = 1u << (pin + 1u);
        if ((status & bit) == 0) continue;
        const GpioUulpInterrupt& entry = gpio_interrupt.uulp[pin];
        if (entry.callback != NULL) entry.callback(entry.context);
        // Only the bit just served is cleared.
        mmio_write32(UULP_INTR_CLEAR_REG, bit);
    }
    // A pending pin 4 stops the board, but only after pins 0 to 3 have been served.
    if ((status & UULP_PIN_NOT_PRESENT_STATUS) != 0) vexo_crash("Not present");
}

// Pin group interrupts.
VEXO_RAM_CODE void IRQ019_Handler(void) { vexo_crash("Not implemented"); }
VEXO_RAM_CODE void IRQ050_Handler(void) { vexo_crash("Not implemented"); }
VEXO_RAM_CODE void IRQ051_Handler(void) { vexo_crash("Not implemented"); }

}  // extern "C"
