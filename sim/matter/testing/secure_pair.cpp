/*
 * A pair of exchange managers with a secure session built straight from fixed parameters, with no
 * handshake. Each manager sends into a Queue that Pump drains into the other manager. The device's
 * queue can also log and drop what it sends.
 */
#include "matter_testing/secure_pair.h"

#include "core/check.h"
#include "matter/platform/platform_manager.h"

namespace matter_testing {

using namespace chip;

// Logging comes before the drop check, so DeviceSent also keeps datagrams that were dropped.
CHIP_ERROR SecurePair::Queue::SendMessage(const Inet::PeerAddress&, const uint8_t* data, size_t size) {
    if (log != nullptr) log->emplace_back(data, data + size);
    if (drop != nullptr && *drop) return CHIP_NO_ERROR;
    datagrams.emplace_back(data, data + size);
    return CHIP_NO_ERROR;
}

SecurePair::SecurePair(const Options& options) {
    // Only the device's outgoing queue is logged and droppable; `mToDevice` leaves both pointers
    // null.
    mToController.log = &mDeviceSent;
    mToController.drop = &mDropFromDevice;
    vexo_check(mDevice.Init(&DeviceLayer::SystemLayer(), &mToController) == CHIP_NO_ERROR);
    vexo_check(mController.Init(&DeviceLayer::SystemLayer(), &mToDevice) == CHIP_NO_ERROR);
    Transport::SecureSessionParams device;
    Transport::SecureSessionParams controller;
    device.type = controller.type = options.type;
    device.role = Transport::SessionRole::kResponder;
    controller.role = Transport::SessionRole::kInitiator;
    vexo_check(mDevice.GetSessions().AllocateSessionId(device.local_session_id) == CHIP_NO_ERROR);
    vexo_check(mController.GetSessions().AllocateSessionId(controller.local_session_id) == CHIP_NO_ERROR);
    // Each end's peer session id is the id the other end allocated, so each message names a
    // session the receiver holds.
    device.peer_session_id = controller.local_session_id;
    controller.peer_session_id = device.local_session_id;
    // Both ends get identical keys; for k = 2 these are i2r 0x32, r2i 0x76 and challenge 0xA2.
    for (uint8_t k = 0; k < Transport::kSessionKeyLength; ++k) {
        device.i2r_key[k] = controller.i2r_key[k] = static_cast<uint8_t>(0x30 + k);
        device.r2i_key[k] = controller.r2i_key[k] = static_cast<uint8_t>(0x70 + 3 * k);
        device.attestation_challenge[k] = controller.attestation_challenge[k] = static_cast<uint8_t>(0xA0 + k);
    }
    // The node ids are crossed: the device's local id is the controller's peer id, and the
    // reverse.
    device.local_node_id = controller.peer_node_id = options.device_node;
    device.peer_node_id = controller.local_node_id = options.controller_node;
    device.fabric_index = controller.fabric_index = options.fabric;
    // Only the device end learns the CATs, as those its peer presents.
    device.peer_cats = options.cats;
    vexo_check(mDevice.EstablishSecureSession(device, mDeviceSession) == CHIP_NO_ERROR);
    vexo_check(mController.EstablishSecureSession(controller, mControllerSession) == CHIP_NO_ERROR);
}

SecurePair::~SecurePair() {
    mController.Shutdown();
    mDevice.Shutdown();
}

// The address is left default-constructed, because the queues ignore destinations. Delivering a
// datagram may queue replies, so rounds repeat, device-bound queue first, until both queues are
// empty.
void SecurePair::Pump() {
    const Inet::PeerAddress address;
    while (!mToController.datagrams.empty() || !mToDevice.datagrams.empty()) {
        while (!mToDevice.datagrams.empty()) {
            // Each datagram is copied out and popped before delivery, so sends made during
            // delivery only append to the queues.
            const std::vector<uint8_t> datagram = mToDevice.datagrams.front();
            mToDevice.datagrams.pop_front();
            mDevice.OnMessageReceived(datagram.data(), datagram.size(), address);
        }
        while (!mToController.datagrams.empty()) {
            const std::vector<uint8_t> datagram = mToController.datagrams.front();
            mToController.datagrams.pop_front();
            mController.OnMessageReceived(datagram.data(), datagram.size(), address);
        }
    }
}

}  // namespace matter_testing
