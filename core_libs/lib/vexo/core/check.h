// The fatal stop: contract checks and the crash report.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message codes understood by __vexo_crash_implementation besides a message text.
#define VEXO_CRASH_CODE_FATAL ((const char*)0)
#define VEXO_CRASH_CODE_ASSERT ((const char*)1)
#define VEXO_CRASH_CODE_CHECK ((const char*)2)

// The crash state, kept for a debugger.
extern const char* __vexo_check_message;
extern uint32_t __vexo_check_registers[13];

// Stops the system with a message text or one of the codes above. Never returns.
[[noreturn]] void __vexo_crash_implementation(const char* message);

// Called during the crash report; the default prints a line saying there is none.
void vexo_crash_handler(void);

#ifdef __cplusplus
}
#endif

#define vexo_crash(message) __vexo_crash_implementation(message)

#define VEXO_CHECK_PICK_(_1, _2, name, ...) name
#define vexo_check_plain_(condition)                                  \
    do {                                                              \
        if (__builtin_expect(!(condition), 0)) vexo_crash(VEXO_CRASH_CODE_CHECK); \
    } while (0)
#define vexo_check_message_(condition, message)                      \
    do {                                                              \
        if (__builtin_expect(!(condition), 0)) vexo_crash(message);   \
    } while (0)
#define vexo_assert_plain_(condition)                                 \
    do {                                                              \
        if (__builtin_expect(!(condition), 0)) vexo_crash(VEXO_CRASH_CODE_ASSERT); \
    } while (0)

// vexo_check(condition) or vexo_check(condition, "message").
#define vexo_check(...) VEXO_CHECK_PICK_(__VA_ARGS__, vexo_check_message_, vexo_check_plain_, x)(__VA_ARGS__)
// vexo_assert(condition) or vexo_assert(condition, "message"); always compiled in.
#define vexo_assert(...) VEXO_CHECK_PICK_(__VA_ARGS__, vexo_check_message_, vexo_assert_plain_, x)(__VA_ARGS__)
