// The fatal stop and its crash report.
#include <stdint.h>
#include <stdlib.h>

#include "core/board_port.h"
#include "core/check.h"
#include "core/libc_names.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/terminal.h"
#include "core_cm4.h"
#include "task.h"

extern "C" {

const char* __vexo_check_message = nullptr;
uint32_t __vexo_check_registers[13];

}  // extern "C"

namespace {

// Set by the first stop: a stop inside it (a failing log handler) only halts.
volatile bool crash_in_progress = false;

const char* crash_message_text(const char* message) {
    switch (reinterpret_cast<uintptr_t>(message)) {
        case 0: return "Fatal Error";
        case 1: return "vexo_assert failed";
        case 2: return "vexo_check failed";
        default: return message;
    }
}

void crash_print_heap_line(const char* label, size_t value) {
    vexo_log_puts(label);
    vexo_log_putu32(static_cast<uint32_t>(value));
}

void crash_report(const char* text, uint32_t exception) {
    vexo_log_puts("\r\n" VEXO_TERM_LOG_RED "[CRASH]");
    TaskHandle_t task = nullptr;
    if (exception != 0) {
        vexo_log_puts("[ISR ");
        const char* name = vexo_hal_interrupt_get_name(static_cast<uint8_t>(exception));
        if (name != nullptr) {
            vexo_log_puts(name);
        } else {
            vexo_log_putu32(exception);
        }
        vexo_log_puts("] ");
    } else if ((task = xTaskGetCurrentTaskHandle()) != nullptr) {
        vexo_log_puts("[");
        vexo_log_puts(pcTaskGetName(task));
        vexo_log_puts("] ");
    } else {
        vexo_log_puts("[main] ");
    }
    vexo_log_puts(text);
    for (uint32_t n = 0; n < 12; ++n) {
        vexo_log_puts("\r\n\tr");
        vexo_log_putu32(n);
        vexo_log_puts(" : ");
        vexo_log_puthex32(__vexo_check_registers[n]);
    }
    vexo_log_puts("\r\n\tlr : ");
    vexo_log_puthex32(__vexo_check_registers[12]);
    if (exception == 0 && task != nullptr) {
        vexo_log_puts("\r\n\tstack watermark: ");
        vexo_log_putu32(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(task) * sizeof(StackType_t)));
    }
    // Before the first allocation the heap has no figures yet: they read 0.
    const bool heap = memmgr_heap_is_initialized();
    crash_print_heap_line("\r\n\t     heap total: ", heap ? memmgr_get_total_heap() : 0);
    crash_print_heap_line("\r\n\t      heap free: ", heap ? memmgr_get_free_heap() : 0);
    crash_print_heap_line("\r\n\t heap watermark: ", heap ? memmgr_get_minimum_free_heap() : 0);
    vexo_log_puts("\r\n\n");
    vexo_crash_handler();
}

// Interrupts stay disabled: nothing runs again until a debugger or a power cycle.
[[noreturn]] void halt(bool debugger) {
    if (debugger) {
        for (;;) {
            __BKPT(0);
            __WFI();
        }
    }
    for (;;) __WFI();
}

}  // namespace

extern "C" {

__attribute__((weak)) void vexo_crash_handler(void) { vexo_log_puts("No additional crash handler defined.\r\n"); }

void __vexo_crash_implementation(const char* message) {
    // The registers as they were at the failed check come first.
    uint32_t registers[13];
    __get_core_registers(registers);
    __disable_irq();
    const bool debugger = (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0;
    // A stop inside the stop (a log handler that fails while the report prints) halts
    // at once: the first stop's message and registers stay, and its report says the rest.
    if (crash_in_progress) halt(debugger);
    crash_in_progress = true;

    for (int i = 0; i < 13; ++i) __vexo_check_registers[i] = registers[i];
    const uint32_t exception = __get_IPSR();
    const char* text = crash_message_text(message);
    __vexo_check_message = text;

    crash_report(text, exception);
    vexo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vexo_log_puts(VEXO_TERM_RESET "\r\n");
    vexo_hal_debug_enable();
    halt(debugger);
}

void VEXO_LIBC(abort)(void) { __vexo_crash_implementation("AbortHandler"); }

// The standard library's assertion hook: the failed expression is the message.
void __wrap___assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    __vexo_crash_implementation(expression);
}

}  // extern "C"
