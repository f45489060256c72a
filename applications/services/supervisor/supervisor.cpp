// The supervisor: a periodic poll of the health checks, a count of failures, and a
// cool-down that forgets them.
#include "supervisor/supervisor.h"

#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "supervisor/supervisor_i.h"
#include "vexo_hal/vexo_hal_crypto.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_random.h"

namespace {

// Polls the health-check table from a periodic timer on the supervisor's own event loop, and
// crashes the system once failures pile up. Each Unhealthy result adds to error_count and restarts
// a one-shot cool-down timer. Only when that timer runs out, a full SUPERVISOR_COOLDOWN_MS after
// the latest failure, is the count set back to zero. A NetworkProcessorDown result counts nothing;
// it only flips the shared paused flag and logs each change once. Both timers belong to the same
// event loop, so their callbacks share error_count and paused without a lock.
constexpr const char* kTag = SUPERVISOR_TAG;
// The network processor's readiness: the Wi-Fi service creates it after its first try.
constexpr const char* kRecordWifi = "wifi";
constexpr uint32_t kDeviceKeyId = 17;
constexpr uint32_t kPrivateKeySize = 32;
constexpr size_t kProbeSize = 256;
constexpr size_t kSignatureRoom = 72;

// The probe's buffers, on the heap: the thread's stack is small.
struct Probe {
    uint8_t message[kProbeSize];
    uint8_t signature[kSignatureRoom];
};

}  // namespace

extern "C" {

// Reads the device key. A missing key counts as healthy, and so does a key that signs a fresh
// random message. Any other read status, including a failed read while the driver runs, is
// unhealthy.
SupervisorCheckResult supervisor_is_tls_crypto_healthy(void) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    bool healthy = false;
    VexoHalCryptoFlashAccess access = VexoHalCryptoFlashAccessAnswered;
    const VexoHalCryptoStatus status =
        vexo_hal_crypto_storage_read_noting_access(key, VexoHalCryptoKeyTypeEcdsaPriv256, kDeviceKeyId, &access);
    // A failed read is told apart by the access note: only a driver that is down turns it into
    // NetworkProcessorDown. The key is freed before this early return as well.
    if (status == VexoHalCryptoStatusFail && access == VexoHalCryptoFlashAccessDriverDown) {
        vexo_hal_crypto_storage_free(key);
        return SupervisorCheckResultNetworkProcessorDown;
    }
    switch (status) {
        case VexoHalCryptoStatusNotFound:
            healthy = true;
            break;
        case VexoHalCryptoStatusOk: {
            // The key record's wrap flag picks the wrapping mode the signer is set up with, so
            // wrapped and plain keys both get signed.
            const bool wrapped = (key->header.flags & VexoHalCryptoKeyFlagWrap) != 0;
            VexoHalCryptoEcdsa* handle =
                vexo_hal_crypto_ecdsa_sign_init(VexoHalCryptoEcdsaModeSha256, key->data, kPrivateKeySize,
                                                wrapped ? VexoHalCryptoWrappingModeOn : VexoHalCryptoWrappingModeOff);
            Probe* probe = vexo_alloc<Probe>();
            vexo_hal_random_fill_buf(probe->message, sizeof probe->message);
            // length starts as the signature buffer's room; only the sign call's boolean result
            // decides health.
            size_t length = sizeof probe->signature;
            healthy = vexo_hal_crypto_ecdsa_sign(handle, probe->message, static_cast<uint16_t>(sizeof probe->message),
                                                 probe->signature, &length);
            vexo_hal_crypto_ecdsa_deinit(handle);
            free(probe);
            break;
        }
        default:
            break;
    }
    vexo_hal_crypto_storage_free(key);
    return healthy ? SupervisorCheckResultHealthy : SupervisorCheckResultUnhealthy;
}

// Every entry is run in order on each poll. The count below follows the table's size, so adding an
// entry needs no other change.
const SupervisorPolledHealthCheck supervisor_polled_health_checks[] = {
    {"TlsCrypto", supervisor_is_tls_crypto_healthy},
};
const uint32_t supervisor_polled_health_checks_count =
    sizeof supervisor_polled_health_checks / sizeof supervisor_polled_health_checks[0];

// Example with SUPERVISOR_ERROR_THRESHOLD 10 and one poll a second: a key that fails every poll
// raises error_count to 11 at the eleventh poll, 10 s after the first failure, and the crash
// follows. The cool-down never fires meanwhile, because each failure restarts its 10 s.
void supervisor_poll_timer_callback(void* context) {
    vexo_check(context != nullptr);
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    uint32_t failures = 0;
    for (uint32_t i = 0; i < supervisor_polled_health_checks_count; ++i) {
        const SupervisorPolledHealthCheck& check = supervisor_polled_health_checks[i];
        const SupervisorCheckResult result = check.handler();
        // A stopped network processor is said once, when checks pause and when they run again.
        const bool down = result == SupervisorCheckResultNetworkProcessorDown;
        // paused holds the last result's down state, so only a change is logged. With the one
        // check in the table, it tracks that check.
        if (down != supervisor->paused) {
            supervisor->paused = down;
            vexo_log_print_format(VexoLogLevelInfo, kTag, "%s",
                                  down ? "Health checks paused: network processor down" : "Health checks resumed");
        }
        if (result == SupervisorCheckResultUnhealthy) {
            ++failures;
            vexo_log_print_format(VexoLogLevelWarn, kTag, "Health check failed: %s", check.name);
        }
    }
    // Restarting the one-shot timer on every failing poll pushes the reset back, so the count is
    // forgotten only after a whole quiet cool-down period.
    if (failures > 0) {
        supervisor->error_count += failures;
        vexo_event_loop_timer_start(supervisor->cooldown_timer, vexo_ms_to_ticks(SUPERVISOR_COOLDOWN_MS));
    }
    // Compared on every poll, even one with no failure. The test is strictly greater, so exactly
    // SUPERVISOR_ERROR_THRESHOLD uncooled failures are tolerated.
    if (supervisor->error_count > SUPERVISOR_ERROR_THRESHOLD) vexo_crash("Error threshold exceeded");
}

// Fires only after a cool-down with no failing poll, and forgets all counted failures at once.
void supervisor_cooldown_timer_callback(void* context) {
    vexo_check(context != nullptr);
    static_cast<Supervisor*>(context)->error_count = 0;
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Resetting error count");
}

Supervisor* supervisor_alloc(void) {
    Supervisor* supervisor = vexo_alloc<Supervisor>();
    supervisor->event_loop = vexo_event_loop_alloc();
    supervisor->poll_timer = vexo_event_loop_timer_alloc(supervisor->event_loop, supervisor_poll_timer_callback,
                                                         VexoEventLoopTimerTypePeriodic, supervisor);
    supervisor->cooldown_timer = vexo_event_loop_timer_alloc(
        supervisor->event_loop, supervisor_cooldown_timer_callback, VexoEventLoopTimerTypeOnce, supervisor);
    // The poll timer is started only after this returns, so no check runs before the record named
    // "wifi" is opened.
    vexo_record_open(kRecordWifi);
    vexo_event_loop_timer_start(supervisor->poll_timer, vexo_ms_to_ticks(SUPERVISOR_POLL_INTERVAL_MS));
    return supervisor;
}

int32_t supervisor_srv(void* context) {
    (void)context;
    Supervisor* supervisor = supervisor_alloc();
    for (;;) vexo_event_loop_run(supervisor->event_loop);
}

}  // extern "C"
