// Two message layers of their own on the stack's thread and timers, a device end and a
// controller end, whose datagrams go to each other through queues the test empties
// (Pump), with a secure session between them made from fixed keys: the interaction
// model's tests serve the device's end and talk from the controller's. Everything here
// runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "matter/messaging/exchange.h"
#include "matter/transport/session.h"

namespace matter_testing {

class SecurePair {
public:
    struct Options {
        chip::Transport::SecureSessionType type = chip::Transport::SecureSessionType::kPASE;
        chip::FabricIndex fabric = chip::kUndefinedFabricIndex;
        chip::NodeId controller_node = chip::kUndefinedNodeId;
        chip::NodeId device_node = chip::kUndefinedNodeId;
        chip::CATValues cats;
    };

    // Starts both layers and the session between them.
    explicit SecurePair(const Options& options);
    SecurePair() : SecurePair(Options()) {}
    ~SecurePair();
    SecurePair(const SecurePair&) = delete;
    SecurePair& operator=(const SecurePair&) = delete;

    chip::Messaging::ExchangeManager& Device() { return mDevice; }
    chip::Messaging::ExchangeManager& Controller() { return mController; }
    chip::Transport::SecureSession* DeviceSession() const { return mDeviceSession; }
    chip::Transport::SecureSession* ControllerSession() const { return mControllerSession; }

    // Hands every queued datagram to its other end, until none is left.
    void Pump();
    // Every datagram the device's end sent, in order (kept until Forget).
    const std::vector<std::vector<uint8_t>>& DeviceSent() const { return mDeviceSent; }
    void Forget() { mDeviceSent.clear(); }
    // Datagrams the device's end sent are dropped (not carried) while set.
    void DropFromDevice(bool drop) { mDropFromDevice = drop; }

private:
    struct Queue : chip::Messaging::MessageTransport {
        std::deque<std::vector<uint8_t>> datagrams;
        std::vector<std::vector<uint8_t>>* log = nullptr;
        bool* drop = nullptr;
        CHIP_ERROR SendMessage(const chip::Inet::PeerAddress&, const uint8_t* data, size_t size) override;
    };

    Queue mToController;
    Queue mToDevice;
    chip::Messaging::ExchangeManager mDevice;
    chip::Messaging::ExchangeManager mController;
    chip::Transport::SecureSession* mDeviceSession = nullptr;
    chip::Transport::SecureSession* mControllerSession = nullptr;
    std::vector<std::vector<uint8_t>> mDeviceSent;
    bool mDropFromDevice = false;
};

}  // namespace matter_testing
