// Property output: key and value pairs built from key parts and a formatted value,
// handed to a callback one pair at a time.
#pragma once

#include <stdbool.h>

#include "core/vexo_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

// Owned by the caller, with its two strings.
typedef struct {
    VexoString* key;    // rebuilt by each call
    VexoString* value;  // scratch for the formatted value
    PropertyValueCallback out;
    char sep;      // between key parts
    bool last;     // passed through to `out`
    void* context; // passed through to `out`
} PropertyValueContext;

// The next `nparts` arguments (each a const char*) joined by `sep` form the key.
// With `fmt`, the remaining arguments formatted by it form the value; with `fmt`
// NULL, the next argument is the value text. Calls `out` once with both.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...);

#ifdef __cplusplus
}
#endif
