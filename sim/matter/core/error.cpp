/*
 * Maps error codes to short English names through a fixed table and formats them as text for logs.
 * Format and ErrorStr share one static buffer, and Die logs a failed condition with its location
 * before aborting.
 */
#include "matter/core/error.h"

#include <stdio.h>
#include <stdlib.h>

#include "matter/core/logging.h"

namespace chip {

namespace {

struct ErrorNameEntry {
    uint32_t value;
    const char* name;
};

// ErrorName searches this table in full, so row order does not matter; a value missing here is
// formatted as a bare number.
constexpr ErrorNameEntry kErrorNames[] = {
    {0x03, "incorrect state"},
    {0x0B, "no memory"},
    {0x13, "integrity check failed"},
    {0x14, "invalid signature"},
    {0x19, "buffer too small"},
    {0x1A, "duplicate key id"},
    {0x1C, "not initialised"},
    {0x1E, "invalid string length"},
    {0x21, "end of TLV"},
    {0x22, "TLV underrun"},
    {0x23, "invalid TLV element"},
    {0x24, "invalid TLV tag"},
    {0x26, "wrong TLV type"},
    {0x2D, "not implemented"},
    {0x2F, "invalid argument"},
    {0x32, "timeout"},
    {0x3E, "invalid message type"},
    {0x52, "duplicate message received"},
    {0x4A, "unexpected TLV element"},
    {0x4B, "not found"},
    {0x53, "certificate not found"},
    {0x54, "wrong certificate type"},
    {0x56, "certificate not trusted"},
    {0x6A, "invalid CASE parameter"},
    {0x6C, "unsupported feature"},
    {0x8F, "invalid integer value"},
    {0x96, "message counter exhausted"},
    {0x9F, "persisted storage failed"},
    {0xA0, "persisted storage value not found"},
    {0xAC, "internal error"},
    {0xAF, "write failed"},
    {0xBF, "real time not synced"},
    {0x201, "config not found"},
};

}  // namespace

// Linear scan comparing AsInteger with each row; returns nullptr when no row matches.
const char* ErrorName(ChipError error) {
    for (const ErrorNameEntry& entry : kErrorNames) {
        if (entry.value == error.AsInteger()) return entry.name;
    }
    return nullptr;
}

const char* ChipError::Format() const {
    // One CPU: the text is used before anything else formats an error.
    static char text[64];
    const char* name = ErrorName(*this);
    if (name) {
        // For 0x2F this writes "0x0000002f (invalid argument)"; 64 bytes is enough for the longest
        // name in the table.
        snprintf(text, sizeof(text), "0x%08lx (%s)", AsUnsignedLong(), name);
    } else {
        snprintf(text, sizeof(text), "0x%08lx", AsUnsignedLong());
    }
    return text;
}

// Returns Format's shared buffer, which the next Format or ErrorStr call overwrites.
const char* ErrorStr(ChipError error) { return error.Format(); }

// Never returns: abort follows the log line.
void Die(const char* file, unsigned line, const char* condition) {
    ChipLogError(Support, "Died at %s:%u: %s", file, line, condition);
    abort();
}

}  // namespace chip
