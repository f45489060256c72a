// Property output: keys joined from their parts, values given or formatted, the
// pass-through of `last` and the context, and the stop.
#include "toolbox/property.h"

#include <inttypes.h>
#include <stdint.h>

#include <string>

#include "test/sim_test.h"

namespace {

// What the callback last saw, plus how many times it ran, so a test can tell one call from none.
struct Received {
    int calls = 0;
    std::string key;
    std::string value;
    bool last = false;
};

// Copies the strings at once; the key pointer belongs to the context's key string, which the next
// call rebuilds.
void receive(const char* key, const char* value, bool last, void* context) {
    Received* received = static_cast<Received*>(context);
    received->calls++;
    received->key = key;
    received->value = value;
    received->last = last;
}

TEST(PropertyValueOut, KeyPartsJoinedAndTheValueGivenOrFormatted) {
    EXPECT_SIM_OK(simtest::run([] {
        Received received;
        // Fields in order: key, value, callback, separator, last, context; both strings are
        // allocated here and freed at the end.
        PropertyValueContext ctx = {vexo_string_alloc(), vexo_string_alloc(), receive, '.', false, &received};
        const char* hash = "1c9e3281f0a2";

        // With fmt null and three parts, the fourth variadic argument, hash, is taken as the value
        // text.
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", hash);
        EXPECT_EQ(received.calls, 1);
        EXPECT_EQ(received.key, "sl.firmware.commit");
        EXPECT_EQ(received.value, hash);
        EXPECT_FALSE(received.last);

        ctx.sep = '_';
        ctx.last = true;
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", hash);
        EXPECT_EQ(received.key, "sl_firmware_commit");
        EXPECT_TRUE(received.last);

        // Each call rebuilds the key and replaces the formatted value.
        property_value_out(&ctx, "%" PRIu32 "-%s", 2, "heap", "free", static_cast<uint32_t>(123456789), "bytes");
        EXPECT_EQ(received.key, "heap_free");
        EXPECT_EQ(received.value, "123456789-bytes");
        // The value is replaced rather than appended to: "0a", not "123456789-bytes0a".
        property_value_out(&ctx, "%02x", 1, "id", 10u);
        EXPECT_EQ(received.key, "id");
        EXPECT_EQ(received.value, "0a");

        // Zero parts leave the key empty, and the sole argument is the value.
        property_value_out(&ctx, nullptr, 0, "no key");
        EXPECT_EQ(received.key, "");
        EXPECT_EQ(received.value, "no key");
        EXPECT_EQ(received.calls, 5);
        vexo_string_free(ctx.key);
        vexo_string_free(ctx.value);
    }));
}

TEST(PropertyValueOut, ANullContextStops) {
    EXPECT_SIM_HALTED(simtest::run([] { property_value_out(nullptr, nullptr, 0, "v"); }), "vexo_check failed");
}

}  // namespace
