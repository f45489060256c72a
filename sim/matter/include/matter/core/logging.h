// Log lines of the stack: a module, a category and a printf-style message, handed to the
// platform's sink.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "matter/core/span.h"

namespace chip {
namespace Logging {

enum LogModule : uint8_t {
    kLogModule_NotSpecified = 0,
    kLogModule_Support,
    kLogModule_DeviceLayer,
    kLogModule_Crypto,
    kLogModule_Zcl,
    kLogModule_AppServer,
    kLogModule_DataManagement,
    kLogModule_InteractionModel,
    kLogModule_Discovery,
    kLogModule_SetupPayload,
    kLogModule_FabricProvisioning,
    kLogModule_SecureChannel,
    kLogModule_Inet,
    kLogModule_SystemLayer,
    kLogModule_TLV,
    kLogModule_Test,
    kLogModule_ExchangeManager,
    kLogModule_Max,
};

enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

// The module's short name as it appears in log lines ("CRY", "DL", "ZCL", ...).
const char* GetModuleName(LogModule module);

void Log(uint8_t module, uint8_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogV(uint8_t module, uint8_t category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
// Logs the bytes in hexadecimal, 32 to a line.
void LogByteSpan(uint8_t module, uint8_t category, ByteSpan span);

// Another node that runs the stack's code in the same program (a commissioner beside the
// device) sends its lines elsewhere: while a sink is set, every line goes to it instead of
// the platform's. Returns the sink it replaced (null: the platform's).
using LogSink = void (*)(const char* module, uint8_t category, const char* format, va_list args);
LogSink SetLogSink(LogSink sink);

namespace Platform {
// The platform's sink for every line: the module's short name, the category and the
// message with its arguments.
void LogV(const char* module, uint8_t category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
}  // namespace Platform

}  // namespace Logging
}  // namespace chip

#define ChipLogError(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Error, MSG, ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Progress, MSG, ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Detail, MSG, ##__VA_ARGS__)
#define ChipLogAutomation(MSG, ...)                                                                     \
    ::chip::Logging::Log(::chip::Logging::kLogModule_Test, ::chip::Logging::kLogCategory_Automation, MSG, \
                         ##__VA_ARGS__)
#define ChipLogByteSpan(MOD, SPAN) \
    ::chip::Logging::LogByteSpan(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Detail, SPAN)
