// What the Matter stack tells the service, on the Matter thread: device events, attribute
// changes, fabric removals and the identify blink.
#include "core/check.h"
#include "core/log.h"
#include "matter/matter_i.h"

using namespace chip;

// The service arrives as the intptr_t argument. Only PASE sessions, fail-safe expiry and
// commissioning completion produce frames, and every other event type returns without one.
void matter_device_event(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    switch (event->Type) {
        case DeviceLayer::DeviceEventType::kSecureSessionEstablished:
            // CASE sessions of fabrics that already exist return here, so they report no
            // commissioning status. The events test relies on this when it finds no
            // CommissionStatus after EstablishCase.
            if (event->SecureSessionEstablished.SessionType != DeviceLayer::SecureSessionType::kPASE) return;
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "PASE established");
            matter_send_commission_status(srv, MatterCommissioningStatusStarted);
            return;
        case DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "Fail-safe expired");
            matter_send_commission_status(srv, MatterCommissioningStatusFailed);
            return;
        case DeviceLayer::DeviceEventType::kCommissioningComplete:
            vexo_log_print_format(VexoLogLevelDebug, MATTER_TAG, "Commissioning complete");
            // The fabric set has just changed, so DNS-SD is restarted before anything is sent. The
            // main processor then gets Complete first and the new fabric count after it.
            matter_restart_dnssd();
            matter_send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            return;
        default:
            return;
    }
}

void MatterPostAttributeChangeCallback(const app::ConcreteAttributePath& path, uint8_t type, uint16_t size,
                                       uint8_t* value) {
    (void)type;
    MatterSrv* srv = matter_global_srv;
    // Attribute changes can come before channel 8 exists or when no service is set up. Both cases
    // drop the change. The channel pointer is read with an acquire load because another thread
    // sets it.
    if (srv == nullptr || __atomic_load_n(&srv->m_intercom_ch, __ATOMIC_ACQUIRE) == nullptr) return;
    // The endpoint is not checked, so an OnOff attribute change on any endpoint is forwarded.
    if (path.mClusterId != app::Clusters::OnOff::Id || path.mAttributeId != app::Clusters::OnOff::Attributes::OnOff::Id) {
        return;
    }
    // A zero size or a null value counts as off; otherwise the first byte decides, with nonzero
    // meaning on.
    matter_send_state_update(srv, size > 0 && value != nullptr && value[0] != 0);
}

// The table and index go unused: any removal restarts DNS-SD and reports the new total count.
void KvxFabricTableDelegate::OnFabricRemoved(const FabricTable& table, FabricIndex index) {
    (void)table;
    (void)index;
    matter_restart_dnssd();
    if (matter_global_srv != nullptr) matter_send_fabric_count_update(matter_global_srv);
}

// Only the Identify pointer is checked. The light comes from matter_global_srv, which must already
// be set when a blink starts.
void matter_start_blinking(Identify* identify) {
    vexo_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, kMatterIdentifyColor);
}

// The Off preset ends the blink, and the identify test expects no further light changes after it.
void matter_stop_blinking(Identify* identify) {
    vexo_check(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kMatterIdentifyColor);
}
