// Cortex-M4 core access in the CMSIS style: core registers, barriers, the interrupt
// controller, SysTick, the cycle counter and the debug registers. The register blocks
// go through the register-access layer; the core instructions are calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mmio.h"

// Six priority bits: each 8-bit priority field holds its priority in the top six bits and the low
// two read as written.
#define __NVIC_PRIO_BITS 6u

// Negative numbers are the core's exceptions, numbered exception minus 16: SysTick_IRQn -1 is
// exception 15.
typedef int32_t IRQn_Type;
enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
};

#ifdef __cplusplus
extern "C" {
#endif

// Core registers and instructions.
uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t value);
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
void __ISB(void);
void __DSB(void);
void __DMB(void);
void __NOP(void);
void __WFI(void);
void __bkpt(void);
#define __BKPT(value) __bkpt()

// r0 to r11 and lr as they are at the call (the register capture of the fatal stop).
void __get_core_registers(uint32_t registers[13]);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

struct SysTick_Type {
    MmioReg32<0xE000E010u> CTRL;
    MmioReg32<0xE000E014u> LOAD;
    MmioReg32<0xE000E018u> VAL;
    MmioReg32<0xE000E01Cu> CALIB;
};

// Indexing returns a proxy; each read or assignment through it is one 8-bit access at base +
// index, with nothing cached.
struct MmioByteArray {
    uint32_t base;
    struct Ref {
        uint32_t address;
        operator uint8_t() const { return mmio_read8(address); }
        Ref& operator=(uint8_t value) {
            mmio_write8(address, value);
            return *this;
        }
    };
    Ref operator[](size_t index) const { return Ref{base + static_cast<uint32_t>(index)}; }
};

// The index is scaled by 4, so ISER[1] is the word at 0xE000E104.
struct MmioWordArray {
    uint32_t base;
    struct Ref {
        uint32_t address;
        operator uint32_t() const { return mmio_read32(address); }
        Ref& operator=(uint32_t value) {
            mmio_write32(address, value);
            return *this;
        }
    };
    Ref operator[](size_t index) const { return Ref{base + 4u * static_cast<uint32_t>(index)}; }
};

struct SCB_Type {
    MmioReg32<0xE000ED00u> CPUID;
    MmioReg32<0xE000ED04u> ICSR;
    MmioReg32<0xE000ED08u> VTOR;
    MmioReg32<0xE000ED0Cu> AIRCR;
    MmioReg32<0xE000ED10u> SCR;
    MmioReg32<0xE000ED14u> CCR;
    MmioByteArray SHP{0xE000ED18u};  // system handler priorities, exceptions 4 to 15
    MmioReg32<0xE000ED24u> SHCSR;
    MmioReg32<0xE000ED28u> CFSR;
    MmioReg32<0xE000ED2Cu> HFSR;
    MmioReg32<0xE000ED34u> MMFAR;
    MmioReg32<0xE000ED38u> BFAR;
};

struct NVIC_Type {
    MmioWordArray ISER{0xE000E100u};
    MmioWordArray ICER{0xE000E180u};
    MmioWordArray ISPR{0xE000E200u};
    MmioWordArray ICPR{0xE000E280u};
    MmioWordArray IABR{0xE000E300u};
    MmioByteArray IP{0xE000E400u};
};

struct DWT_Type {
    MmioReg32<0xE0001000u> CTRL;
    MmioReg32<0xE0001004u> CYCCNT;
};

struct CoreDebug_Type {
    MmioReg32<0xE000EDF0u> DHCSR;
    MmioReg32<0xE000EDF4u> DCRSR;
    MmioReg32<0xE000EDF8u> DCRDR;
    MmioReg32<0xE000EDFCu> DEMCR;
};

// Inline variables, so each block is one object across every translation unit; the blocks hold
// only addresses, and the macros below hand out pointers to them.
inline SysTick_Type cmsis_systick_block;
inline SCB_Type cmsis_scb_block;
inline NVIC_Type cmsis_nvic_block;
inline DWT_Type cmsis_dwt_block;
inline CoreDebug_Type cmsis_coredebug_block;

#define SysTick (&cmsis_systick_block)
#define SCB (&cmsis_scb_block)
#define NVIC (&cmsis_nvic_block)
#define DWT (&cmsis_dwt_block)
#define CoreDebug (&cmsis_coredebug_block)

#define SysTick_CTRL_COUNTFLAG_Msk (1ul << 16)
#define SysTick_CTRL_CLKSOURCE_Msk (1ul << 2)
#define SysTick_CTRL_TICKINT_Msk (1ul << 1)
#define SysTick_CTRL_ENABLE_Msk (1ul << 0)
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFul)

#define SCB_ICSR_PENDSVSET_Msk (1ul << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1ul << 27)
#define SCB_ICSR_PENDSTSET_Msk (1ul << 26)
#define SCB_ICSR_PENDSTCLR_Msk (1ul << 25)
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFul)

#define SCB_SHCSR_USGFAULTENA_Msk (1ul << 18)
#define SCB_SHCSR_BUSFAULTENA_Msk (1ul << 17)
#define SCB_SHCSR_MEMFAULTENA_Msk (1ul << 16)

#define DWT_CTRL_CYCCNTENA_Msk (1ul << 0)

#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1ul << 0)
#define CoreDebug_DEMCR_TRCENA_Msk (1ul << 24)
#define CoreDebug_DEMCR_MON_EN_Msk (1ul << 16)

inline void NVIC_EnableIRQ(IRQn_Type irq) {
    if (irq >= 0) NVIC->ISER[static_cast<uint32_t>(irq) >> 5] = 1u << (static_cast<uint32_t>(irq) & 31u);
}
inline void NVIC_DisableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ICER[static_cast<uint32_t>(irq) >> 5] = 1u << (static_cast<uint32_t>(irq) & 31u);
        // Both are preemption points in this simulation, so the run may switch right after the
        // line is disabled.
        __DSB();
        __ISB();
    }
}
inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irq) {
    // A negative number has no enable bit here, so it reads 0.
    if (irq < 0) return 0;
    return (NVIC->ISER[static_cast<uint32_t>(irq) >> 5] >> (static_cast<uint32_t>(irq) & 31u)) & 1u;
}
inline void NVIC_SetPendingIRQ(IRQn_Type irq) {
    if (irq >= 0) NVIC->ISPR[static_cast<uint32_t>(irq) >> 5] = 1u << (static_cast<uint32_t>(irq) & 31u);
}
inline void NVIC_ClearPendingIRQ(IRQn_Type irq) {
    if (irq >= 0) NVIC->ICPR[static_cast<uint32_t>(irq) >> 5] = 1u << (static_cast<uint32_t>(irq) & 31u);
}
inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irq) {
    if (irq < 0) return 0;
    return (NVIC->ISPR[static_cast<uint32_t>(irq) >> 5] >> (static_cast<uint32_t>(irq) & 31u)) & 1u;
}
inline uint32_t NVIC_GetActive(IRQn_Type irq) {
    if (irq < 0) return 0;
    return (NVIC->IABR[static_cast<uint32_t>(irq) >> 5] >> (static_cast<uint32_t>(irq) & 31u)) & 1u;
}
inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
    // The priority moves into the top six bits: priority 3 becomes 3 << 2 = 0x0C, and bits beyond
    // the byte are dropped by the mask.
    const uint8_t value = static_cast<uint8_t>((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
    if (irq >= 0) {
        NVIC->IP[static_cast<uint32_t>(irq)] = value;
    } else {
        // The low four bits of a negative number give the exception: SysTick -1 gives 15, and 15 -
        // 4 = 11 selects the SHP byte at 0xE000ED23.
        SCB->SHP[(static_cast<uint32_t>(irq) & 0xFu) - 4u] = value;
    }
}
inline uint32_t NVIC_GetPriority(IRQn_Type irq) {
    uint8_t value = irq >= 0 ? static_cast<uint8_t>(NVIC->IP[static_cast<uint32_t>(irq)])
                             : static_cast<uint8_t>(SCB->SHP[(static_cast<uint32_t>(irq) & 0xFu) - 4u]);
    // The shift undoes the one in NVIC_SetPriority, so a priority written as 3 reads back as 3.
    return static_cast<uint32_t>(value) >> (8u - __NVIC_PRIO_BITS);
}
inline uint32_t SysTick_Config(uint32_t ticks) {
    // ticks - 1 wraps to 0xFFFFFFFF when ticks is 0, so 0 fails along with anything over 2^24,
    // returning 1; 1000 ticks give LOAD 999.
    if (ticks - 1u > SysTick_LOAD_RELOAD_Msk) return 1u;
    SysTick->LOAD = ticks - 1u;
    // SysTick gets the lowest priority, 63.
    NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
    // Writing VAL clears COUNTFLAG; the CTRL write that enables the counter then starts the
    // period.
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0u;
}

#endif  // __cplusplus
