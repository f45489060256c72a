// The service: its object, the start sequence, the thread's body and the frames it sends.
#include <string.h>

#include <new>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "matter/core/memory.h"
#include "matter/matter_i.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "providers/kvx_providers.h"

using namespace chip;

// Stays null until matter_srv has built the service object, and is set before init runs.
MatterSrv* matter_global_srv = nullptr;

// The semaphore can hold one count and starts at zero, so the acquire in init blocks until
// something releases it or the timeout passes.
MatterSrv::MatterSrv()
    : m_identify(kMatterLightEndpoint, matter_start_blinking, matter_stop_blinking,
                 app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                 app::Clusters::Identify::EffectVariantEnum::kDefault) {
    m_status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    m_initialization_received = vexo_semaphore_alloc(1, 0);
}

// Each step returns the first error it meets and skips the rest. The channel opens before the
// wait, so frames from the main processor can arrive while init blocks.
CHIP_ERROR MatterSrv::init() {
    ReturnErrorOnFailure(Platform::MemoryInit());
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().InitChipStack());
    // The lock is held until init returns, the wait included. While it is held, matter_commission
    // cannot take the lock and sends the codes as scheduled work instead.
    DeviceLayer::StackLock lock;

    m_intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    IntercomChannel* channel = intercom_channel_open(m_intercom, IntercomChannelIdMatter, matter_handle_frame, this);
    // The release store pairs with the acquire loads in matter_send_frame and matter_commission.
    // Another thread sees either null, in which case sends return quietly, or a channel that is
    // fully opened.
    __atomic_store_n(&m_intercom_ch, channel, __ATOMIC_RELEASE);

    // On a timeout nothing below runs: no providers are installed, the server is not initialised
    // and no frames are sent.
    if (vexo_semaphore_acquire(m_initialization_received, vexo_ms_to_ticks(kMatterInitializationTimeoutMs)) !=
        VexoStatusOk) {
        return CHIP_ERROR_TIMEOUT;
    }

    // The providers are installed only after the Initialization frame has arrived within the
    // timeout.
    DeviceLayer::SetDeviceInfoProvider(DeviceLayer::KVX::GetDeviceInfoProvider());
    DeviceLayer::SetDeviceInstanceInfoProvider(DeviceLayer::KVX::GetDeviceInstanceInfoProvider());
    DeviceLayer::SetCommissionableDataProvider(DeviceLayer::KVX::GetCommissionableDataProvider());
    Credentials::SetDeviceAttestationCredentialsProvider(Credentials::KVX::GetDeviceAttestationCredentialsProvider());

    // The fabrics' operational keys are kept wrapped by the crypto engine, beside the
    // stack's other records.
    DeviceLayer::KVX::KvxOperationalKeystore* keystore = DeviceLayer::KVX::GetOperationalKeystore();
    // The keystore must be in the parameters before the static resources are set up. Its own Init
    // comes afterwards, because it needs the storage delegate that this setup fills in.
    m_server_init_params.operationalKeystore = keystore;
    ReturnErrorOnFailure(m_server_init_params.InitializeStaticResourcesBeforeServerInit());
    keystore->Init(m_server_init_params.persistentStorageDelegate);
    Server& server = Server::GetInstance();
    ReturnErrorOnFailure(server.Init(m_server_init_params));

    DeviceLayer::DeviceInfoProvider* device_info = DeviceLayer::KVX::GetDeviceInfoProvider();
    // This runs only after server.Init, because the server's persistent storage is the delegate
    // handed over here.
    if (device_info != nullptr) device_info->SetStorageDelegate(&server.GetPersistentStorage());
    // The service object is passed as the handler's context.
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this)));
    ReturnErrorOnFailure(server.GetFabricTable().AddFabricDelegate(&m_fabric_delegate));

    // The On/Off state and the fabric count go out before BackendReady. Each goes through
    // matter_send_frame, so each is dropped with a warning if the link is not Ok or channel 8 is
    // not announced.
    matter_send_current_state(this);
    matter_send_fabric_count_update(this);
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeBackendReady;
    matter_send_frame(this, &frame);
    return CHIP_NO_ERROR;
}

int32_t matter_srv(void* arg) {
    (void)arg;
    // The object is built by placement new in memory from vexo_alloc and is never destroyed, since
    // the thread does not end.
    MatterSrv* srv = new (vexo_alloc<MatterSrv>()) MatterSrv();
    matter_global_srv = srv;
    const CHIP_ERROR err = srv->init();
    if (err != CHIP_NO_ERROR) {
        vexo_log_print_format(VexoLogLevelError, MATTER_TAG, "Failed to start: 0x%lx",
                              static_cast<unsigned long>(err.AsInteger()));
        // The thread suspends itself and the event loop never runs. matter_global_srv still points
        // at the object, and the channel stays open if it was opened before the failure.
        vexo_thread_suspend(vexo_thread_get_current_id());
    }
    // This blocks for as long as the loop runs, so the return below is reached only if the loop
    // ends.
    DeviceLayer::PlatformMgr().RunEventLoop();
    return 0;
}

// ---- Frames to the main processor

namespace {

// The wait for the transmit slot, in steps between which the link's status is read
// again: a link that fails while a frame waits ends the wait.
constexpr uint32_t kMatterSendStepMs = 100;

// The link's state is read afresh on every call, so a link that fails during a send is noticed at
// the next check.
bool link_ok(const MatterSrv* srv) {
    IntercomStatus status = IntercomStatusUnknown;
    vexo_state_get(intercom_get_state(srv->m_intercom), &status);
    return status == IntercomStatusOk;
}

void drop_frame(const MatterIntercomFrame* frame, const char* why) {
    vexo_log_print_format(VexoLogLevelWarn, MATTER_TAG, "Frame of type %u dropped: %s", frame->type, why);
}

}  // namespace

// The call returns without logging while the channel is not open yet. Each 100 ms tx attempt that
// does not take all 538 bytes is followed by a new link check, so the wait ends only when the
// frame is sent or the link is not Ok.
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame) {
    vexo_check(srv != nullptr && frame != nullptr);
    IntercomChannel* channel = __atomic_load_n(&srv->m_intercom_ch, __ATOMIC_ACQUIRE);
    if (channel == nullptr) return;
    // Sent only while the other side can take it: waiting for an announcement or for a
    // link that has ended would hold the sending thread, and with it the stack lock, for
    // good.
    if (!link_ok(srv)) {
        drop_frame(frame, "link not Ok");
        return;
    }
    if (!intercom_channel_is_announced(channel)) {
        drop_frame(frame, "channel not announced");
        return;
    }
    while (intercom_tx(channel, frame, sizeof(*frame), kMatterSendStepMs) != sizeof(*frame)) {
        if (!link_ok(srv)) {
            drop_frame(frame, "link not Ok");
            return;
        }
    }
}

void matter_send_state_update(MatterSrv* srv, bool state) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeSwitchState;
    frame.switch_state.state = state ? MatterSwitchStateOn : MatterSwitchStateOff;
    matter_send_frame(srv, &frame);
}

void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeFabricCountUpdate;
    frame.fabric_count.fabric_count = Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(srv, &frame);
}

void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeCommissionStatus;
    frame.commission_status.status = status;
    matter_send_frame(srv, &frame);
}

// If getOnOffValue does not return Success, no frame is sent at all.
void matter_send_current_state(MatterSrv* srv) {
    bool on = false;
    if (app::Clusters::OnOffServer::Instance().getOnOffValue(kMatterLightEndpoint, &on) ==
        Protocols::InteractionModel::Status::Success) {
        matter_send_state_update(srv, on);
    }
}

// The event is only queued; it is handled later by the stack's event loop.
void matter_restart_dnssd() {
    DeviceLayer::ChipDeviceEvent event{};
    event.Type = DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    // A full queue drops the event; the platform logs the refusal.
    (void)DeviceLayer::PlatformMgr().PostEvent(&event);
}
