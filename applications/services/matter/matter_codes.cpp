// The pairing codes: built with the stack's generators, the manual code hyphenated, and
// the Commission request that asks for them.
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "matter/matter_i.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "matter/setup/payload.h"

using namespace chip;

void matter_hyphenate_manual_code(char* buffer, size_t buffer_size) {
    vexo_check(buffer != nullptr && buffer_size >= MATTER_MANUAL_CODE_SIZE);
    size_t digits = 0;
    while (digits < buffer_size && buffer[digits] != '\0') ++digits;
    if (digits == 0) return;
    vexo_check(digits == kManualSetupShortCodeCharLength || digits == kManualSetupLongCodeCharLength,
               "Invalid manual pairing code length");
    static const uint8_t pattern[] = {4, 3};
    char hyphenated[MATTER_MANUAL_CODE_SIZE] = {};
    size_t in = 0, out = 0, step = 0;
    while (in < digits) {
        const size_t group = pattern[step++ % sizeof(pattern)];
        for (size_t i = 0; i < group && in < digits; ++i) hyphenated[out++] = buffer[in++];
        if (in < digits) hyphenated[out++] = '-';
    }
    memcpy(buffer, hyphenated, sizeof(hyphenated));
}

void matter_build_pairing_codes(MatterIntercomFrame* frame) {
    memset(frame, 0, sizeof(*frame));
    frame->type = MatterIntercomFrameTypePairingCodes;
    const RendezvousInformationFlags on_network(RendezvousInformationFlag::kOnNetwork);
    MutableCharSpan qr_code(frame->codes.qr_code, sizeof(frame->codes.qr_code));
    if (GetQRCode(qr_code, on_network) != CHIP_NO_ERROR) {
        memset(frame->codes.qr_code, 0, sizeof(frame->codes.qr_code));
    }
    MutableCharSpan manual_code(frame->codes.manual_code, sizeof(frame->codes.manual_code));
    if (GetManualPairingCode(manual_code, on_network) != CHIP_NO_ERROR) {
        memset(frame->codes.manual_code, 0, sizeof(frame->codes.manual_code));
    }
    // The texts end within their fields whatever a generator left.
    frame->codes.qr_code[sizeof(frame->codes.qr_code) - 1] = '\0';
    frame->codes.manual_code[sizeof(frame->codes.manual_code) - 1] = '\0';
    matter_hyphenate_manual_code(frame->codes.manual_code, sizeof(frame->codes.manual_code));

    // Without its setup data (installed once the start has had the main processor's
    // Initialization) the stack makes no codes: the main processor gets empty fields,
    // and the log says why.
    if (DeviceLayer::GetCommissionableDataProvider() == nullptr) {
        vexo_log_print_format(VexoLogLevelWarn, MATTER_TAG, "Pairing codes empty: the Matter stack did not start");
    }
}

namespace {

void open_window(intptr_t) {
    (void)Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        System::Clock::Seconds32(kMatterCommissioningWindowSeconds), CommissioningWindowAdvertisement::kAllSupported);
}

// Built and sent on the Matter thread.
void send_pairing_codes(intptr_t context) {
    auto* srv = reinterpret_cast<MatterSrv*>(context);
    auto* frame = vexo_alloc<MatterIntercomFrame>();
    matter_build_pairing_codes(frame);
    matter_send_frame(srv, frame);
    free(frame);
}

}  // namespace

void matter_commission(MatterSrv* srv) {
    DeviceLayer::PlatformManager& platform = DeviceLayer::PlatformMgr();
    (void)platform.ScheduleWork(open_window);
    // The receive thread never waits for the stack: while the lock is held (the start
    // sequence waits for Initialization, or the loop is busy) the codes follow the
    // window's opening as work.
    if (!platform.TryLockChipStack()) {
        (void)platform.ScheduleWork(send_pairing_codes, reinterpret_cast<intptr_t>(srv));
        return;
    }
    auto* frame = vexo_alloc<MatterIntercomFrame>();
    matter_build_pairing_codes(frame);
    IntercomChannel* channel = __atomic_load_n(&srv->m_intercom_ch, __ATOMIC_ACQUIRE);
    // Waiting for the announcement here would hold the very thread that receives it.
    if (channel != nullptr && intercom_channel_is_announced(channel)) {
        matter_send_frame(srv, frame);
    } else {
        vexo_log_print_format(VexoLogLevelError, MATTER_TAG, "Pairing codes dropped: channel not announced");
    }
    free(frame);
    platform.UnlockChipStack();
}
