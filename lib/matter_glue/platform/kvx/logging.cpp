// The sink of every log line of the Matter stack: the core log, tag "Matter".
#include "core/log.h"
#include "core/vexo_string.h"
#include "matter/core/logging.h"

namespace chip {
namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* format, va_list args) {
    VexoLogLevel level = VexoLogLevelInfo;
    if (category == kLogCategory_Error) {
        level = VexoLogLevelError;
    } else if (category == kLogCategory_Detail) {
        level = VexoLogLevelDebug;
    }
    VexoString* line = vexo_string_alloc();
    vexo_string_printf(line, "\x08[%s] ", module);
    vexo_string_cat_vprintf(line, format, args);
    vexo_log_print_format(level, "Matter", "%s", vexo_string_get_cstr(line));
    vexo_string_free(line);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
