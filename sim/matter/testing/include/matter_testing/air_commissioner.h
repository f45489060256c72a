// A commissioner on the simulated air: a host on an access point's network (beside the
// device's station) with a message layer of its own that speaks the operational protocol
// over UDP to the device's port 5540 and runs PASE's initiator against the device's
// responder. It is part of the simulation, not of the device: it acts only from the
// simulated CPU's event queue (its timers are events, its datagrams are handled in
// events), keeps its own clock on simulated time, and its stack's log lines are its own
// (LogLines), so the device's threads, log and time budget see nothing of it but the
// datagrams on its network.
//
// Make it after the device's Matter stack started (its timers and clock must not be the
// first the stack's installers see). Calls come from a task or from an event; the
// waiting one from a task only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "matter/secure_channel/pase_exchange.h"
#include "matter_testing/pase_carrier.h"
#include "nwp/air.h"

namespace matter_testing {

class AirCommissioner final : public PaseCarrier {
public:
    // How an attempt ended.
    struct Outcome {
        bool ended = false;
        CHIP_ERROR result = CHIP_ERROR_INTERNAL;
        chip::Pase::Failure failure = chip::Pase::Failure::kNone;
    };
    static constexpr uint16_t kPort = 40560;
    static constexpr sim::nwp::Mac kDefaultMac{0x02, 0x4B, 0x56, 0xC0, 0x33, 0x01};

    explicit AirCommissioner(size_t access_point = 0, const sim::nwp::Mac& mac = kDefaultMac);
    ~AirCommissioner() override;
    AirCommissioner(const AirCommissioner&) = delete;
    AirCommissioner& operator=(const AirCommissioner&) = delete;

    // Starts PASE with `passcode` to the device's link-local address (in the next event);
    // `done` is called from an event when it ended. An attempt already running is not
    // disturbed: the new one gives CHIP_ERROR_INCORRECT_STATE at once.
    void StartPase(uint32_t passcode, std::function<void(const Outcome&)> done = nullptr);
    // Task only: starts and waits up to `timeout_ms` of simulated time for the end (an
    // outcome not `ended` when the time ran out).
    Outcome EstablishPase(uint32_t passcode, uint32_t timeout_ms = 10000);
    bool IsRunning() const;
    CHIP_ERROR RunPase(uint32_t passcode, uint32_t timeout_ms) override;
    // This end of the last session established goes (in the next event), then `ended` is
    // called there; it waits for nothing.
    void EndSession(std::function<void()> ended = nullptr);
    void ReleasePase() override;
    // The PASE session of the last established attempt, as this side holds it (null when
    // none). Its ids pair with the device's.
    const chip::Transport::SecureSession* Session() const;

    // What its own stack logged ("E SC PASE: ..."), oldest first.
    const std::vector<std::string>& LogLines() const;

private:
    struct Impl;
    Impl* mImpl;
};

}  // namespace matter_testing
