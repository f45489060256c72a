// The log: a level filter, a recursive mutex and the output handlers that receive
// every byte of every log line and of the crash report.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    VexoLogLevelDefault = 0,
    VexoLogLevelNone = 1,
    VexoLogLevelError = 2,
    VexoLogLevelWarn = 3,
    VexoLogLevelInfo = 4,
    VexoLogLevelDebug = 5,
    VexoLogLevelTrace = 6,
} VexoLogLevel;

typedef void (*VexoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    VexoLogHandlerCallback callback;
    void* context;
} VexoLogHandler;

typedef struct {
    const char* str;
    VexoLogLevel level;
} VexoLogLevelDescription;

extern const VexoLogLevelDescription VEXO_LOG_LEVEL_DESCRIPTIONS[7];

void vexo_log_init(void);
void vexo_log_set_level(VexoLogLevel level);
VexoLogLevel vexo_log_get_level(void);
[[nodiscard]] bool vexo_log_level_to_string(VexoLogLevel level, const char** out);
[[nodiscard]] bool vexo_log_level_from_string(const char* text, VexoLogLevel* out);
// One log line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n".
void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[nodiscard]] bool vexo_log_add_handler(VexoLogHandler handler);
[[nodiscard]] bool vexo_log_remove_handler(VexoLogHandler handler);
void vexo_log_tx(const uint8_t* data, size_t size);
void vexo_log_puts(const char* text);
void vexo_log_putu32(uint32_t value);
void vexo_log_puthex32(uint32_t value);

#ifdef __cplusplus
}
#endif
