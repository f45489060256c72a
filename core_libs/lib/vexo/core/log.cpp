// The log's output side: the handler list and the raw output that reaches it from any
// context.
#include "core/log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/terminal.h"
#include "core/vexo_string.h"
#include "core/vexo_string_i.h"
#include "core_cm4.h"
#include "task.h"

namespace {

// The characters of a line's header or message that its text buffer holds from the
// start (a longer one grows it).
constexpr size_t kLineRoom = 95;

struct LogHandlerNode {
    VexoLogHandler handler;
    LogHandlerNode* next;
};

struct LogState {
    VexoLogLevel log_level;
    VexoMutex* mutex;             // recursive
    LogHandlerNode* tx_handlers;  // newest first
};

LogState vexo_log_state = {};

bool log_handler_equal(const VexoLogHandler& a, const VexoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void log_lock(void) { vexo_check(vexo_mutex_acquire(vexo_log_state.mutex, VexoWaitForever) == VexoStatusOk); }

void log_unlock(void) { (void)vexo_mutex_release(vexo_log_state.mutex); }

void log_call_handlers(const uint8_t* data, size_t size) {
    for (LogHandlerNode* node = vexo_log_state.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// A piece of a formatted line, from the thread that holds the lock: what vexo_log_tx
// would hand on, without taking the lock again. (With interrupts masked, vexo_log_tx
// drops output while a thread is inside a log operation, as this one is.)
void log_line_piece(const char* text) {
    if (__get_PRIMASK() != 0) return;
    log_call_handlers(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

struct LevelStyle {
    const char* letter;
    const char* colour;
};

LevelStyle log_level_style(VexoLogLevel level) {
    switch (level) {
        case VexoLogLevelError: return {"E", VEXO_TERM_LOG_RED};
        case VexoLogLevelWarn: return {"W", VEXO_TERM_LOG_YELLOW};
        case VexoLogLevelInfo: return {"I", VEXO_TERM_LOG_GREEN};
        case VexoLogLevelDebug: return {"D", VEXO_TERM_LOG_BLUE};
        case VexoLogLevelTrace: return {"T", VEXO_TERM_LOG_MAGENTA};
        default: return {" ", VEXO_TERM_RESET};
    }
}

}  // namespace

extern "C" {

const VexoLogLevelDescription VEXO_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", VexoLogLevelDefault}, {"none", VexoLogLevelNone},   {"error", VexoLogLevelError},
    {"warn", VexoLogLevelWarn},       {"info", VexoLogLevelInfo},   {"debug", VexoLogLevelDebug},
    {"trace", VexoLogLevelTrace},
};

void vexo_log_set_level(VexoLogLevel level) {
    vexo_check(level <= VexoLogLevelTrace);
    vexo_log_state.log_level = level == VexoLogLevelDefault ? VexoLogLevelInfo : level;
}

VexoLogLevel vexo_log_get_level(void) { return vexo_log_state.log_level; }

bool vexo_log_level_to_string(VexoLogLevel level, const char** out) {
    for (const VexoLogLevelDescription& d : VEXO_LOG_LEVEL_DESCRIPTIONS) {
        if (d.level == level) {
            *out = d.str;
            return true;
        }
    }
    return false;
}

bool vexo_log_level_from_string(const char* text, VexoLogLevel* out) {
    for (const VexoLogLevelDescription& d : VEXO_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(d.str, text) == 0) {
            *out = d.level;
            return true;
        }
    }
    return false;
}

void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...) {
    if (vexo_log_state.log_level < level) return;
    if (vexo_log_state.mutex == nullptr) return;
    const uint32_t wait = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? VexoWaitForever : 0;
    // In an interrupt the mutex refuses, so formatted lines never come from interrupts.
    if (vexo_mutex_acquire(vexo_log_state.mutex, wait) != VexoStatusOk) return;
    const LevelStyle style = log_level_style(level);
    // One buffer for the header and then the message, large enough for most lines: each
    // is rendered once, into room it fits.
    VexoString* text = vexo_string_alloc();
    vexo_string_reserve(text, kLineRoom);
    vexo_string_printf(text, "%lu %s[%s][%s] " VEXO_TERM_RESET, static_cast<unsigned long>(vexo_get_tick()),
                       style.colour, style.letter, tag);
    log_line_piece(vexo_string_get_cstr(text));
    va_list args;
    va_start(args, format);
    vexo_string_vprintf(text, format, args);
    va_end(args);
    log_line_piece(vexo_string_get_cstr(text));
    vexo_string_free(text);
    log_line_piece("\r\n");
    log_unlock();
}

void vexo_log_init(void) {
    vexo_log_state.log_level = VexoLogLevelInfo;
    vexo_log_state.mutex = vexo_mutex_alloc(VexoMutexTypeRecursive);
    vexo_log_state.tx_handlers = nullptr;
}

bool vexo_log_add_handler(VexoLogHandler handler) {
    vexo_check(handler.callback != nullptr);
    vexo_check(vexo_log_state.mutex != nullptr);
    log_lock();
    bool added = true;
    for (LogHandlerNode* node = vexo_log_state.tx_handlers; node != nullptr; node = node->next) {
        if (log_handler_equal(node->handler, handler)) added = false;
    }
    if (added) {
        auto* node = vexo_alloc<LogHandlerNode>();
        node->handler = handler;
        node->next = vexo_log_state.tx_handlers;
        vexo_log_state.tx_handlers = node;
    }
    log_unlock();
    return added;
}

bool vexo_log_remove_handler(VexoLogHandler handler) {
    vexo_check(vexo_log_state.mutex != nullptr);
    log_lock();
    bool found = false;
    LogHandlerNode** link = &vexo_log_state.tx_handlers;
    while (*link != nullptr) {
        LogHandlerNode* node = *link;
        if (log_handler_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            found = true;
        } else {
            link = &node->next;
        }
    }
    log_unlock();
    return found;
}

void vexo_log_tx(const uint8_t* data, size_t size) {
    if (vexo_log_state.mutex == nullptr) return;  // before the log exists nothing is registered
    if (__get_IPSR() != 0 || __get_PRIMASK() != 0) {
        // Never blocks: output is dropped while a thread is inside a log operation.
        if (vexo_mutex_get_owner(vexo_log_state.mutex) != nullptr) return;
        log_call_handlers(data, size);
        return;
    }
    log_lock();
    log_call_handlers(data, size);
    log_unlock();
}

void vexo_log_puts(const char* text) {
    vexo_check(text != nullptr);
    vexo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vexo_log_putu32(uint32_t value) {
    char buffer[11];
    size_t at = sizeof buffer - 1;
    buffer[at] = '\0';
    do {
        buffer[--at] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    vexo_log_puts(&buffer[at]);
}

void vexo_log_puthex32(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    char buffer[11];
    size_t at = sizeof buffer - 1;
    buffer[at] = '\0';
    do {
        buffer[--at] = digits[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    vexo_log_puts(&buffer[at]);
}

}  // extern "C"
