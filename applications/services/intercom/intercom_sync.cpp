// The start-up sync with the other side: presence on CTS, then the git hash echoed
// character by character, all within one budget.
#include <string.h>

#include "core/kernel.h"
#include "core/log.h"
#include "intercom/intercom_i.h"
#include "version/version.h"

namespace {

// start_tick fixes one budget of INTERCOM_SYNC_TIMEOUT_MS shared by the presence wait and the
// whole handshake.
struct IntercomSync {
    VexoHalSerialHandle* serial;
    uint32_t start_tick;
};

// The unsigned subtraction stays correct across a tick-counter wrap. For example, a start at tick
// 500 with the current tick at 2600 gives elapsed 2100, so 0 is left.
uint32_t intercom_sync_get_timeout_left(const IntercomSync* sync) {
    const uint32_t elapsed = vexo_get_tick() - sync->start_tick;
    return elapsed >= INTERCOM_SYNC_TIMEOUT_MS ? 0 : INTERCOM_SYNC_TIMEOUT_MS - elapsed;
}

const char* intercom_get_control_string() { return version_get_githash(NULL); }

// The other side asserts its RTS (our CTS reads low) when it is ready to receive.
[[nodiscard]] bool intercom_sync_wait_for_other_side(const IntercomSync* sync) {
    // This is a net count: each low sample adds 1 and each high sample subtracts 1, floored at 0.
    // Presence needs the count to exceed INTERCOM_SYNC_PRESENCE_SAMPLES, so ten lows in a row from
    // 0 succeed, while lows alternating with highs never get past 1.
    int32_t counter = 0;
    for (;;) {
        if (intercom_sync_get_timeout_left(sync) == 0) return false;
        const bool high = vexo_hal_serial_get_pin_state(sync->serial, VexoHalSerialPinCts);
        const int32_t next = counter + (high ? -1 : 1);
        if (next > INTERCOM_SYNC_PRESENCE_SAMPLES) return true;
        counter = next < 0 ? 0 : next;
        vexo_delay_ms(1);
    }
}

// The byte must both be queued and finish leaving the line within whatever remains of the budget.
[[nodiscard]] bool intercom_sync_send_char(const IntercomSync* sync, char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (vexo_hal_serial_tx(sync->serial, &byte, 1, intercom_sync_get_timeout_left(sync)) != 1) return false;
    return vexo_hal_serial_tx_wait_complete(sync->serial, intercom_sync_get_timeout_left(sync));
}

// Bytes that don't match are read and discarded, so stray input before the echo is skipped. Only
// the budget ends the wait.
[[nodiscard]] bool intercom_sync_wait_for_char(const IntercomSync* sync, char c) {
    for (;;) {
        if (intercom_sync_get_timeout_left(sync) == 0) return false;
        if (vexo_hal_serial_rx_available(sync->serial) &&
            vexo_hal_serial_rx(sync->serial) == static_cast<uint8_t>(c)) {
            return true;
        }
    }
}

// Lockstep: each character must come back before the next one is sent, so a mismatch stalls on
// that character until the budget runs out.
[[nodiscard]] bool intercom_sync_do_handshake(const IntercomSync* sync) {
    const char* control = intercom_get_control_string();
    const size_t length = strlen(control);
    for (size_t i = 0; i < length; ++i) {
        if (!intercom_sync_send_char(sync, control[i])) return false;
        if (!intercom_sync_wait_for_char(sync, control[i])) return false;
    }
    return true;
}

}  // namespace

// Both steps draw on one budget started here, so a late presence signal leaves less time for the
// handshake.
bool intercom_sync_serial(Intercom* intercom) {
    const IntercomSync sync = {intercom->serial, vexo_get_tick()};
    if (!intercom_sync_wait_for_other_side(&sync)) {
        vexo_log_print_format(VexoLogLevelError, INTERCOM_SYNC_TAG, "No presence signal from the other side");
        return false;
    }
    if (!intercom_sync_do_handshake(&sync)) {
        vexo_log_print_format(VexoLogLevelError, INTERCOM_SYNC_TAG, "Handshake failure, possible version mismatch");
        return false;
    }
    return true;
}
