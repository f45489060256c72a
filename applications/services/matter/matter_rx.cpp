// Frames from the main processor, on the link's receive thread: checked, then handed to
// the providers' setters or posted to the Matter thread as work.
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "matter/matter_i.h"
#include "matter/platform/platform_manager.h"
#include "providers/kvx_providers.h"

using namespace chip;

namespace {

// Runs on the Matter thread through ScheduleWork. The On or Off command id arrives packed in the
// intptr_t argument and is applied to the light endpoint. The returned status is discarded, so a
// failed write leaves no trace here.
void set_on_off(intptr_t command) {
    (void)app::Clusters::OnOffServer::Instance().setOnOffValue(kMatterLightEndpoint, static_cast<CommandId>(command),
                                                                false);
}

// Runs on the Matter thread. It maps the main processor's start-up mode onto the OnOff cluster's
// StartUpOnOff attribute. The return status of either write is discarded.
void set_startup_mode(intptr_t mode) {
    using namespace app::Clusters::OnOff;
    // Values up to the toggle mode are cast straight to the enum, and anything above it clears the
    // attribute. In the tests, modes 0, 1 and 2 are stored as 0, 1 and 2, while 3, 4 and 200 leave
    // the attribute null.
    if (mode <= MatterSwitchStartupModeToggle) {
        (void)Attributes::StartUpOnOff::Set(kMatterLightEndpoint, static_cast<StartUpOnOffEnum>(mode));
    } else {
        (void)Attributes::StartUpOnOff::SetNull(kMatterLightEndpoint);
    }
}

// Runs directly on the link's receive thread, not on the Matter thread. It stores the
// certification declaration when its length fits, then the hardware version, then signals the
// start that the initialization arrived.
void handle_initialization(MatterSrv* srv, const MatterIntercomInitializationFrame& init) {
    // The length is read once, so the bound check and the copy both use the same value.
    const uint16_t cd_length = init.cd.length;
    // A length beyond the field's capacity stores nothing, only an error line, for example 513 or
    // 0xFFFF against the 512-byte field in the tests. The hardware version below is still applied
    // and the start is still signalled.
    if (cd_length > sizeof(init.cd.data)) {
        vexo_log_print_format(VexoLogLevelError, MATTER_TAG, "Certification declaration of %u bytes ignored",
                              static_cast<unsigned>(cd_length));
    } else if (cd_length > 0) {
        Credentials::KVX::GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(init.cd.data,
                                                                                                cd_length);
    }
    char version[MATTER_HARDWARE_VERSION_STR_SIZE];
    // The text is copied into a local buffer and its last byte is forced to a terminator, so the
    // provider always gets a terminated string. With a 20-byte size, a 23-character text keeps its
    // first 19 characters.
    memcpy(version, init.hardware_version_str, sizeof(version));
    version[sizeof(version) - 1] = '\0';
    DeviceLayer::KVX::GetDeviceInstanceInfoProvider()->SetHardwareVersion(init.hardware_version_num, version);
    // A second frame finds it signalled and leaves it so.
    (void)vexo_semaphore_release(srv->m_initialization_received);
}

}  // namespace

// Receive callback for the link; context must be the MatterSrv. A frame is accepted only at
// exactly the size of MatterIntercomFrame, then dispatched on its type. Cluster writes are posted
// to the Matter thread, while the initialization, the reset request and commissioning are handled
// from this thread.
void matter_handle_frame(const void* data, size_t data_size, void* context) {
    // A null pointer is treated as a broken precondition through vexo_check, not as a dropped
    // frame.
    vexo_check(data != nullptr && context != nullptr);
    auto* srv = static_cast<MatterSrv*>(context);
    // Both shorter and longer frames are dropped, for example 537 or 539 bytes against 538 in the
    // tests.
    if (data_size != sizeof(MatterIntercomFrame)) {
        vexo_log_print_format(VexoLogLevelError, MATTER_TAG, "Dropped frame of %u bytes, expected %u",
                              static_cast<unsigned>(data_size), static_cast<unsigned>(sizeof(MatterIntercomFrame)));
        return;
    }
    const auto& frame = *static_cast<const MatterIntercomFrame*>(data);
    switch (frame.type) {
        case MatterIntercomFrameTypeInitialization:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "Initialization frame");
            handle_initialization(srv, frame.initialization);
            return;
        case MatterIntercomFrameTypeSwitchState: {
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "SwitchState frame");
            // Only MatterSwitchStateOn means On. In the tests, state 2 turns the light on, while
            // 0, 1, 3 and 255 all give Off.
            const CommandId command = frame.switch_state.state == MatterSwitchStateOn
                                          ? app::Clusters::OnOff::Commands::On::Id
                                          : app::Clusters::OnOff::Commands::Off::Id;
            (void)DeviceLayer::PlatformMgr().ScheduleWork(set_on_off, static_cast<intptr_t>(command));
            return;
        }
        case MatterIntercomFrameTypeSwitchStartupMode:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "SwitchStartupMode frame");
            (void)DeviceLayer::PlatformMgr().ScheduleWork(set_startup_mode, frame.startup.mode);
            return;
        case MatterIntercomFrameTypeReset:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "Reset frame");
            // This only schedules the factory reset, so the callback returns at once.
            Server::ScheduleFactoryReset();
            return;
        case MatterIntercomFrameTypeCommission:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "Commission frame");
            matter_commission(srv);
            return;
        // Any other type, including types this side only sends, is logged as a protocol mismatch
        // and ignored.
        default:
            vexo_log_print_format(VexoLogLevelError, MATTER_TAG,
                                  "Other side is using a different Intercom protocol version");
            return;
    }
}
