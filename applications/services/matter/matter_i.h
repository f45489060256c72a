// The Matter service's insides: the service object, its fabric observer and the steps
// its files share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/semaphore.h"
#include "intercom/intercom.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/platform/device_event.h"
#include "matter/matter.h"
#include "status_lights/status_lights.h"

#define MATTER_TAG "MatterSrv"

constexpr chip::EndpointId kMatterLightEndpoint = 1;
constexpr uint32_t kMatterInitializationTimeoutMs = 5000;
constexpr uint16_t kMatterCommissioningWindowSeconds = 900;

// The identify blink: orange, 0xFFFFAA00.
constexpr Color kMatterIdentifyColor = {0x00, 0xAA, 0xFF, 0xFF};

class KvxFabricTableDelegate : public chip::FabricTable::Delegate {
public:
    void OnFabricRemoved(const chip::FabricTable& table, chip::FabricIndex index) override;
};

class MatterSrv {
public:
    MatterSrv();
    // The start sequence: the stack, channel 8, the main processor's Initialization, the
    // providers, the server, the handlers, the first frames. 0 on success.
    CHIP_ERROR init();

    Intercom* m_intercom = nullptr;  // record "intercom", from the start sequence on
    IntercomChannel* m_intercom_ch = nullptr;
    StatusLights* m_status_lights = nullptr;
    VexoSemaphore* m_initialization_received = nullptr;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    KvxFabricTableDelegate m_fabric_delegate;
    Identify m_identify;
};

extern MatterSrv* matter_global_srv;

// The channel's receive callback, on the link's receive thread.
void matter_handle_frame(const void* data, size_t data_size, void* context);
// The device-event handler, on the Matter thread.
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);

// Hands one whole frame to the link while the link is Ok and the main processor has
// announced channel 8; otherwise the frame is dropped with a log line. It waits only for
// the transmit slot, and only while the link stays Ok.
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* srv, bool state);
void matter_send_fabric_count_update(MatterSrv* srv);
void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status);
// Sends the OnOff attribute of the light when it can be read (Matter thread).
void matter_send_current_state(MatterSrv* srv);
void matter_restart_dnssd();

// Inserts the hyphens of a manual pairing code in place: 11 digits as 4-3-4, 21 as
// 4-3-4-3-4-3; an empty code stays empty. The buffer holds at least 27 bytes.
void matter_hyphenate_manual_code(char* buffer, size_t buffer_size);
// A PairingCodes frame with the device's QR-code text and hyphenated manual code for
// on-network commissioning (with the stack lock); a field whose generator fails stays
// empty.
void matter_build_pairing_codes(MatterIntercomFrame* frame);
// The Commission request, on the link's receive thread: the window is opened as Matter
// work; the codes are built and sent at once when the stack lock is free and the main
// processor has announced the channel, else as Matter work.
void matter_commission(MatterSrv* srv);
