// Once-only diagnostics: a canary counts its hits and says whether one succeeded (every
// time, or only the first time after a reset).
#include <stdarg.h>

#include "ble/util/ble_util_i.h"
#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"

namespace {

// Each canary has its own mutex from ble_debug_canary_alloc; a failed acquire or release stops at
// vexo_check instead of going on unlocked.
void lock(BleDebugCanary* canary) { vexo_check(vexo_mutex_acquire(canary->lock, VexoWaitForever) == VexoStatusOk); }
void unlock(BleDebugCanary* canary) { vexo_check(vexo_mutex_release(canary->lock) == VexoStatusOk); }

// Under the lock.
bool hit(BleDebugCanary* canary) {
    // A HitOnce canary succeeds only while state is false, so after one hit it refuses until
    // ble_debug_canary_reset; a HitAlways canary succeeds every time and hit_count keeps rising.
    if (canary->type == BleCanaryTypeHitOnce && canary->state) return false;
    canary->state = true;
    canary->hit_count++;
    return true;
}

}  // namespace

extern "C" {

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type) {
    BleDebugCanary* canary = vexo_alloc<BleDebugCanary>();
    canary->type = type;
    canary->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    return canary;
}

void ble_debug_canary_set_hit_callback(BleDebugCanary* canary, BleDebugCanaryHitCallback callback) {
    vexo_check(canary != nullptr);
    lock(canary);
    canary->callback = callback;
    unlock(canary);
}

void ble_debug_canary_reset(BleDebugCanary* canary) {
    vexo_check(canary != nullptr);
    lock(canary);
    // Clearing both fields lets a HitOnce canary fire again and restarts the count.
    canary->state = false;
    canary->hit_count = 0;
    unlock(canary);
}

bool ble_debug_canary_test(BleDebugCanary* canary, void* context) {
    vexo_check(canary != nullptr);
    lock(canary);
    const bool hit_now = hit(canary);
    // The callback runs while the lock is held, so a reset or a new callback from another thread
    // waits until it returns.
    if (hit_now && canary->callback != nullptr) canary->callback(context);
    unlock(canary);
    return hit_now;
}

bool ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...) {
    vexo_check(canary != nullptr && tag != nullptr && format != nullptr);
    lock(canary);
    const bool hit_now = hit(canary);
    // The message is formatted only on a successful hit, so a refused test builds no string; the
    // text then goes through "%s" so percent signs in it are printed as they are.
    if (hit_now) {
        va_list args;
        va_start(args, format);
        VexoString* text = vexo_string_alloc_vprintf(format, args);
        va_end(args);
        vexo_log_print_format(VexoLogLevelWarn, tag, "%s", vexo_string_get_cstr(text));
        vexo_string_free(text);
    }
    unlock(canary);
    return hit_now;
}

}  // extern "C"
