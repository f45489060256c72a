// Property output.
#include "toolbox/property.h"

#include <stdarg.h>

#include "core/check.h"

extern "C" {

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...) {
    vexo_check(ctx);

    va_list args;
    va_start(args, nparts);

    vexo_string_reset(ctx->key);
    for (unsigned i = 0; i < nparts; ++i) {
        if (i > 0) vexo_string_push_back(ctx->key, ctx->sep);
        vexo_string_cat_str(ctx->key, va_arg(args, const char*));
    }

    const char* value;
    if (fmt) {
        // The value's arguments follow the key's parts, so no format attribute can name
        // them; callers pass literal formats.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vexo_string_vprintf(ctx->value, fmt, args);
#pragma GCC diagnostic pop
        value = vexo_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
    }
    va_end(args);

    ctx->out(vexo_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}

}  // extern "C"
