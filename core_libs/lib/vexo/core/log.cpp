// The log's output side: the handler list and the raw output that reaches it from any
// context.
#include "core/log.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "core/check.h"
#include "core_cm4.h"
#include "semphr.h"
#include "task.h"

namespace {

struct LogHandlerNode {
    VexoLogHandler handler;
    LogHandlerNode* next;
};

struct LogState {
    SemaphoreHandle_t mutex;
    StaticSemaphore_t* mutex_block;
    LogHandlerNode* tx_handlers;  // newest first
};

LogState vexo_log_state = {};

bool log_handler_equal(const VexoLogHandler& a, const VexoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void log_lock(void) {
    vexo_check(xSemaphoreTakeRecursive(vexo_log_state.mutex, portMAX_DELAY) == pdPASS);
}

void log_unlock(void) { xSemaphoreGiveRecursive(vexo_log_state.mutex); }

void log_call_handlers(const uint8_t* data, size_t size) {
    for (LogHandlerNode* node = vexo_log_state.tx_handlers; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

}  // namespace

extern "C" {

void vexo_log_init(void) {
    vexo_log_state.mutex_block = static_cast<StaticSemaphore_t*>(malloc(sizeof(StaticSemaphore_t)));
    vexo_log_state.mutex = xSemaphoreCreateRecursiveMutexStatic(vexo_log_state.mutex_block);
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
        auto* node = static_cast<LogHandlerNode*>(malloc(sizeof(LogHandlerNode)));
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
        if (xSemaphoreGetMutexHolderFromISR(vexo_log_state.mutex) != nullptr) return;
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
