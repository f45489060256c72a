/*
 * Routes log messages to output. Each message carries a numeric module, printed by its short name,
 * and a category. It goes to the sink installed through SetLogSink or, when none is installed, to
 * Platform::LogV. LogByteSpan prints binary data as hex lines through the same path.
 */
#include "matter/core/logging.h"

#include <stdio.h>

namespace chip {
namespace Logging {

namespace {

constexpr const char* kModuleNames[kLogModule_Max] = {
    "-",   "SPT", "DL", "CRY", "ZCL", "SVR", "DMG", "IM", "DIS", "SPL", "FP", "SC", "IN", "SYS", "TLV", "TST", "EM",
};

// Shared by every log call; nullptr means output goes to the platform.
LogSink g_sink = nullptr;

}  // namespace

// Returns the sink it replaces so a caller can put it back; passing nullptr returns output to the
// platform.
LogSink SetLogSink(LogSink sink) {
    const LogSink previous = g_sink;
    g_sink = sink;
    return previous;
}

// Module ids at or past kLogModule_Max show as "-".
const char* GetModuleName(LogModule module) { return module < kLogModule_Max ? kModuleNames[module] : "-"; }

void LogV(uint8_t module, uint8_t category, const char* format, va_list args) {
    if (g_sink != nullptr) {
        g_sink(GetModuleName(static_cast<LogModule>(module)), category, format, args);
        return;
    }
    Platform::LogV(GetModuleName(static_cast<LogModule>(module)), category, format, args);
}

void Log(uint8_t module, uint8_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(module, category, format, args);
    va_end(args);
}

namespace {

// Declared with printf checking so the format LogByteSpan passes is checked against its arguments.
void log_line(uint8_t module, uint8_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_line(uint8_t module, uint8_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(module, category, format, args);
    va_end(args);
}

}  // namespace

void LogByteSpan(uint8_t module, uint8_t category, ByteSpan span) {
    constexpr size_t kPerLine = 32;
    char line[kPerLine * 2 + 1];
    // Prints 32 bytes per line as uppercase hex: 70 bytes give lines of 32, 32 and 6 bytes, and an
    // empty span logs nothing.
    for (size_t at = 0; at < span.size(); at += kPerLine) {
        size_t n = span.size() - at < kPerLine ? span.size() - at : kPerLine;
        // Each snprintf writes two digits and a terminator, and the next pair overwrites that
        // terminator.
        for (size_t i = 0; i < n; ++i) snprintf(line + 2 * i, 3, "%02X", span.data()[at + i]);
        line[2 * n] = '\0';
        log_line(module, category, "%s", line);
    }
}

}  // namespace Logging
}  // namespace chip
