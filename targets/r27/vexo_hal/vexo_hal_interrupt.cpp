// Exception priorities, the dispatched interrupt lines, the fault handlers and the names
// of exceptions and interrupts. All of its code runs from RAM on the chip.
#include "vexo_hal/vexo_hal_interrupt.h"

#include <stddef.h>

#include "core/check.h"
#include "core/log.h"
#include "core/terminal.h"
#include "core_cm4.h"
#include "ram_code.h"
#include "vexo_hal/vexo_hal_os.h"

namespace {

// Handler table indexed by VexoHalInterruptId, plus the cycle total that dispatched handlers and
// SysTick share.
struct VexoHalIterrupt {
    VexoHalInterruptISRPair isr[VexoHalInterruptIdMax];
    uint32_t counter_time_in_isr_total;
};

// Zero-initialised, so every slot starts with a null handler and the total starts at 0.
VexoHalIterrupt vexo_hal_interrupt = {};

// Controller levels: a handler's level is this minus its priority.
constexpr int32_t kLevelOfNormalPriority = 10;
// On the Cortex-M interrupt controller a lower level preempts a higher one: SVC at 0 outranks
// every line set here, and PendSV at 15 yields to any line whose level is below 15.
constexpr uint32_t kLevelSupervisorCall = 0;
constexpr uint32_t kLevelPendingService = 15;

// Memory-management fault status (bits 0 to 7 of the configurable fault status).
constexpr uint32_t kCfsrMemStackingError = 1u << 4;  // MSTKERR
constexpr uint32_t kCfsrMemAddressValid = 1u << 7;   // MMARVALID
// Bus fault status (bits 8 to 15).
constexpr uint32_t kCfsrBusInstruction = 1u << 8;     // IBUSERR
constexpr uint32_t kCfsrBusPrecise = 1u << 9;         // PRECISERR
constexpr uint32_t kCfsrBusImprecise = 1u << 10;      // IMPRECISERR
constexpr uint32_t kCfsrBusUnstacking = 1u << 11;     // UNSTKERR
constexpr uint32_t kCfsrBusStacking = 1u << 12;       // STKERR
constexpr uint32_t kCfsrBusLazyStacking = 1u << 13;   // LSPERR
constexpr uint32_t kCfsrBusAddressValid = 1u << 15;   // BFARVALID
// Usage fault status (bits 16 to 31).
constexpr uint32_t kCfsrUsageUndefined = 1u << 16;    // UNDEFINSTR
constexpr uint32_t kCfsrUsageState = 1u << 17;        // INVSTATE
constexpr uint32_t kCfsrUsagePc = 1u << 18;           // INVPC
constexpr uint32_t kCfsrUsageNoCoprocessor = 1u << 19;  // NOCP
constexpr uint32_t kCfsrUsageUnaligned = 1u << 24;    // UNALIGNED
constexpr uint32_t kCfsrUsageDivision = 1u << 25;     // DIVBYZERO

// Fault addresses below this are taken for a null pointer with an offset.
constexpr uint32_t kNullPointerRegionEnd = 0x100000u;

// Pairs a fault status bit with the line logged when that bit is set.
struct FaultBit {
    uint32_t mask;
    const char* text;
};

// Listed from bit 13 down to bit 8, which is the order put_fault_bits prints them in.
const FaultBit bus_fault_bits[] = {
    {kCfsrBusLazyStacking, " - lazy stacking for exception entry\r\n"},
    {kCfsrBusStacking, " - stacking for exception entry\r\n"},
    {kCfsrBusUnstacking, " - unstacking for exception return\r\n"},
    {kCfsrBusImprecise, " - imprecise data access\r\n"},
    {kCfsrBusPrecise, " - precise data access\r\n"},
    {kCfsrBusInstruction, " - instruction\r\n"},
};

// Listed from bit 25 down to bit 16; bits that have no entry are never printed.
const FaultBit usage_fault_bits[] = {
    {kCfsrUsageDivision, " - division by zero\r\n"},
    {kCfsrUsageUnaligned, " - unaligned access\r\n"},
    {kCfsrUsageNoCoprocessor, " - no coprocessor\r\n"},
    {kCfsrUsagePc, " - invalid PC\r\n"},
    {kCfsrUsageState, " - invalid state\r\n"},
    {kCfsrUsageUndefined, " - undefined instruction\r\n"},
};

// Logs the text of every set bit in table order, so one fault can print several lines.
VEXO_RAM_CODE void put_fault_bits(uint32_t cfsr, const FaultBit* bits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if ((cfsr & bits[i].mask) != 0) vexo_log_puts(bits[i].text);
    }
}

// A dispatched line: its handler with its context, the cycles it took added to the total.
// Nested interrupts may make the total approximate.
VEXO_RAM_CODE void vexo_hal_interrupt_call(VexoHalInterruptId index) {
    // Handler and context are both taken from a single copy of the slot.
    const VexoHalInterruptISRPair pair = vexo_hal_interrupt.isr[index];
    // A line that fires while its slot is empty stops here instead of jumping through null.
    vexo_check(pair.isr != NULL);
    const uint32_t start = DWT->CYCCNT;
    pair.isr(pair.context);
    // Unsigned subtraction still gives the right count when CYCCNT wraps between the two reads:
    // start 0xFFFFFFF0 and end 0x10 give 0x20.
    vexo_hal_interrupt.counter_time_in_isr_total += DWT->CYCCNT - start;
}

struct InterruptName {
    uint8_t number;
    const char* name;
};

// Exception numbers, not IRQ numbers: an interrupt's exception number is its IRQ number plus 16,
// so TIMER0 at 18 is IRQ 2 and QEI at 65 is IRQ 49. Numbers such as 7 to 10 have no entry.
const InterruptName interrupt_names[] = {
    {2, "NMI"},
    {3, "HardFault"},
    {4, "MemMgmt"},
    {5, "BusFault"},
    {6, "UsageFault"},
    {11, "SVC"},
    {12, "DebugMon"},
    {14, "PendSV"},
    {15, "SysTick"},
    {18, "TIMER0"},
    {19, "TIMER1"},
    {20, "TIMER2"},
    {21, "TIMER3"},
    {22, "CAP_SENSOR"},
    {23, "COMP2"},
    {24, "COMP1"},
    {26, "UDMA1"},
    {27, "ADC"},
    {28, "ULPSS_UART"},
    {29, "I2C2"},
    {30, "I2S1"},
    {31, "IR_DECODER"},
    {32, "SSI2"},
    {33, "FIM"},
    {34, "ULP_EGPIO_PIN"},
    {35, "ULP_EGPIO_GROUP"},
    {36, "NPSS_TO_MCU_WDT_INTR"},
    {37, "NPSS_TO_MCU_GPIO_INTR"},
    {38, "NPSS_TO_MCU_SYSRTC_INTR"},
    {39, "NPSS_TO_MCU_BOD_INTR"},
    {40, "NPSS_TO_MCU_BUTTON_INTR"},
    {41, "NPSS_TO_MCU_SDC_INTR"},
    {42, "NPSS_TO_MCU_WIRELESS_INTR"},
    {43, "NPSS_MCU_INTR"},
    {44, "MCU_CAL_ALARM"},
    {45, "MCU_CAL_RTC"},
    {47, "GPDMA"},
    {49, "UDMA0"},
    {50, "CT"},
    {51, "HIF0"},
    {52, "HIF1"},
    {53, "SIO"},
    {54, "USART0"},
    {55, "UART1"},
    {57, "EGPIO_WAKEUP"},
    {58, "I2C0"},
    {60, "SSISlave"},
    {62, "GSPI0"},
    {63, "SSI0"},
    {64, "MCPWM"},
    {65, "QEI"},
    {66, "EGPIO_GROUP_0"},
    {67, "EGPIO_GROUP_1"},
    {68, "EGPIO_PIN_0"},
    {69, "EGPIO_PIN_1"},
    {70, "EGPIO_PIN_2"},
    {71, "EGPIO_PIN_3"},
    {72, "EGPIO_PIN_4"},
    {73, "EGPIO_PIN_5"},
    {74, "EGPIO_PIN_6"},
    {75, "EGPIO_PIN_7"},
    {76, "QSPI"},
    {77, "I2C1"},
    {78, "MVP"},
    {79, "MVP_WAKEUP"},
    {80, "I2S0"},
    {85, "PLL_CLOCK"},
    {90, "TASS_P2P"},
};

}  // namespace

extern "C" {

// Indexed by VexoHalInterruptId; the handlers below tie IRQ 2 to 5 to the four timer ids and IRQ
// 49 to the QEI id.
const IRQn_Type vexo_hal_interrupt_irqn[VexoHalInterruptIdMax] = {2, 3, 4, 5, 49};

VEXO_RAM_CODE void vexo_hal_interrupt_init(void) {
    NVIC_SetPriority(SVCall_IRQn, kLevelSupervisorCall);
    NVIC_SetPriority(PendSV_IRQn, kLevelPendingService);
    // Enables the separate usage, bus and memory-management fault handlers; without these bits
    // those faults escalate to HardFault.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    vexo_log_print_format(VexoLogLevelInfo, "VexoHalInterrupt", "Init OK");
}

VEXO_RAM_CODE void vexo_hal_interrupt_set_isr_ex(VexoHalInterruptId index, VexoHalInterruptPriority priority,
                                   VexoHalInterruptISR isr, void* context) {
    vexo_check(index < VexoHalInterruptIdMax);
    vexo_check((priority >= VexoHalInterruptPriorityLowest && priority <= VexoHalInterruptPriorityHighest) ||
               priority == VexoHalInterruptPriorityKamiSama);
    const IRQn_Type irqn = vexo_hal_interrupt_irqn[index];
    // Registering requires an empty slot, so replacing a handler takes a call with null first.
    if (isr != NULL) {
        vexo_check(vexo_hal_interrupt.isr[index].isr == NULL);
    } else {
        // The line is disabled and its pending request cleared before the slot is nulled, so
        // vexo_hal_interrupt_call is not entered with a null handler.
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
    }
    vexo_hal_interrupt.isr[index].isr = isr;
    vexo_hal_interrupt.isr[index].context = context;
    // The barrier makes the new handler and context visible before the line is enabled.
    __DMB();
    if (isr != NULL) {
        // Drops any request left pending from before registration, so it does not fire the new
        // handler at once.
        NVIC_ClearPendingIRQ(irqn);
        // A higher priority gives a lower level: a priority value of 2 would give level 8.
        NVIC_SetPriority(irqn, static_cast<uint32_t>(kLevelOfNormalPriority - priority));
        NVIC_EnableIRQ(irqn);
    }
}

// Same as the extended call at normal priority.
VEXO_RAM_CODE void vexo_hal_interrupt_set_isr(VexoHalInterruptId index, VexoHalInterruptISR isr, void* context) {
    vexo_hal_interrupt_set_isr_ex(index, VexoHalInterruptPriorityNormal, isr, context);
}

// Linear search of interrupt_names; returns NULL for any number it lacks, such as 0 or 16.
VEXO_RAM_CODE const char* vexo_hal_interrupt_get_name(uint8_t exception_number) {
    for (const InterruptName& entry : interrupt_names) {
        if (entry.number == exception_number) return entry.name;
    }
    return NULL;
}

// A count of CPU cycles, not a time unit: the sum of the CYCCNT differences from dispatched
// handlers and SysTick, kept in 32 bits so it wraps.
VEXO_RAM_CODE uint32_t vexo_hal_interrupt_get_time_in_isr_total(void) {
    return vexo_hal_interrupt.counter_time_in_isr_total;
}

}  // extern "C"

extern "C" {

// The vector table's handlers of the dispatched lines.
VEXO_RAM_CODE void IRQ002_Handler(void) { vexo_hal_interrupt_call(VexoHalInterruptIdTimer0); }
VEXO_RAM_CODE void IRQ003_Handler(void) { vexo_hal_interrupt_call(VexoHalInterruptIdTimer1); }
VEXO_RAM_CODE void IRQ004_Handler(void) { vexo_hal_interrupt_call(VexoHalInterruptIdTimer2); }
VEXO_RAM_CODE void IRQ005_Handler(void) { vexo_hal_interrupt_call(VexoHalInterruptIdTimer3); }
VEXO_RAM_CODE void IRQ049_Handler(void) { vexo_hal_interrupt_call(VexoHalInterruptIdQEI); }

// SysTick is not in the handler table, but its cycles go into the same total.
VEXO_RAM_CODE void SysTick_Handler(void) {
    const uint32_t start = DWT->CYCCNT;
    vexo_hal_os_tick();
    vexo_hal_interrupt.counter_time_in_isr_total += DWT->CYCCNT - start;
}

VEXO_RAM_CODE void NMI_Handler(void) { vexo_crash("NMIHandler"); }

VEXO_RAM_CODE void HardFault_Handler(void) { vexo_crash("HardFault"); }

VEXO_RAM_CODE void MemManage_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    // MMARVALID means MMFAR holds the faulting address; an address below 0x100000, such as 0x24
    // from reading a field through a null struct pointer, is reported as a null dereference.
    if ((cfsr & kCfsrMemAddressValid) != 0) {
        const uint32_t address = SCB->MMFAR;
        if (address < kNullPointerRegionEnd) vexo_crash("NULL pointer dereference");
        vexo_crash("MPU fault, possibly stack overflow");
    }
    // MSTKERR: the fault happened while the exception frame was being pushed onto the stack.
    if ((cfsr & kCfsrMemStackingError) != 0) vexo_crash("MemManage fault, possibly stack overflow");
    vexo_crash("MemManage");
}

VEXO_RAM_CODE void BusFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    // The red colour starts here, and VEXO_TERM_RESET ends it before the crash.
    vexo_log_puts("\r\n" VEXO_TERM_LOG_RED "Bus fault:\r\n");
    put_fault_bits(cfsr, bus_fault_bits, sizeof bus_fault_bits / sizeof bus_fault_bits[0]);
    // BFAR is printed only when BFARVALID says it holds the faulting address; unlike
    // MemManage_Handler, only address 0 is called a null dereference.
    if ((cfsr & kCfsrBusAddressValid) != 0) {
        const uint32_t address = SCB->BFAR;
        vexo_log_puts(" -- at 0x");
        vexo_log_puthex32(address);
        vexo_log_puts("\r\n");
        if (address == 0) vexo_log_puts(" -- NULL pointer dereference");
    }
    vexo_log_puts(VEXO_TERM_RESET "\r\n");
    vexo_crash("BusFault");
}

VEXO_RAM_CODE void UsageFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexo_log_puts("\r\n" VEXO_TERM_LOG_RED "Usage fault\r\n");
    put_fault_bits(cfsr, usage_fault_bits, sizeof usage_fault_bits / sizeof usage_fault_bits[0]);
    // Printed for every usage fault, whichever status bits were set.
    vexo_log_puts("possible stack overflow\r\n");
    vexo_log_puts(VEXO_TERM_RESET);
    vexo_crash("UsageFault");
}

// The debug monitor has nothing to do in this build.
VEXO_RAM_CODE void DebugMon_Handler(void) {}

}  // extern "C"
