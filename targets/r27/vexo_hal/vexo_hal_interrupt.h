// Exception priorities, the fault handlers, the run-time table of interrupt handlers,
// the interrupt names and the time spent in interrupts.
#pragma once

#include <stdint.h>

#include "core/board_port.h"
#include "core_cm4.h"

#ifdef __cplusplus
extern "C" {
#endif

// The interrupt lines whose handler is installed at run time.
typedef enum : uint8_t {
    VexoHalInterruptIdTimer0 = 0,
    VexoHalInterruptIdTimer1 = 1,
    VexoHalInterruptIdTimer2 = 2,
    VexoHalInterruptIdTimer3 = 3,
    VexoHalInterruptIdQEI = 4,
    VexoHalInterruptIdMax = 5,
} VexoHalInterruptId;

// The controller level of a handler is 10 minus its priority (a lower level is more
// urgent). Levels 5 to 63 are masked by the kernel's critical sections; a KamiSama
// handler (level 4) is never masked and must not call the kernel.
typedef enum : int8_t {
    VexoHalInterruptPriorityLowest = -3,
    VexoHalInterruptPriorityLower = -2,
    VexoHalInterruptPriorityLow = -1,
    VexoHalInterruptPriorityNormal = 0,
    VexoHalInterruptPriorityHigh = 1,
    VexoHalInterruptPriorityHigher = 2,
    VexoHalInterruptPriorityHighest = 3,
    VexoHalInterruptPriorityKamiSama = 6,
} VexoHalInterruptPriority;

typedef void (*VexoHalInterruptISR)(void* context);

typedef struct {
    VexoHalInterruptISR isr;
    void* context;
} VexoHalInterruptISRPair;

// The interrupt line of each VexoHalInterruptId.
extern const IRQn_Type vexo_hal_interrupt_irqn[VexoHalInterruptIdMax];

// Supervisor call at level 0, pending service at level 15, the usage, bus and
// memory-management faults enabled.
void vexo_hal_interrupt_init(void);
// Installs (isr not null) or removes (isr null) the handler of a line. Installing into
// a slot that has a handler stops the system.
void vexo_hal_interrupt_set_isr_ex(VexoHalInterruptId index, VexoHalInterruptPriority priority,
                                   VexoHalInterruptISR isr, void* context);
// The same at VexoHalInterruptPriorityNormal.
void vexo_hal_interrupt_set_isr(VexoHalInterruptId index, VexoHalInterruptISR isr, void* context);
// The interrupt names and the time in interrupts are in the core's board port.

#ifdef __cplusplus
}
#endif
