// What the commissioner on the air's files share: its timers and clock on the simulated
// CPU's events, and its state (the message layer, PASE, commissioning and the operational
// session). Not for outside use.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "matter/messaging/exchange.h"
#include "matter/secure_channel/case_exchange.h"
#include "matter/system/layer.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/certificate_authority.h"
#include "matter_testing/im_client.h"
#include "nwp/ipv6_host.h"

namespace matter_testing {
namespace air_internal {

inline uint64_t ms_to_cycles(uint64_t ms) { return ms * 1000 * sim::kCyclesPerUs; }

// Timers as events of the simulated CPU.
class EventLayer final : public chip::System::Layer {
public:
    ~EventLayer() override { Shutdown(); }
    CHIP_ERROR Init() override { return CHIP_NO_ERROR; }
    void Shutdown() override {
        for (auto& timer : mTimers) sim::cpu::event_cancel(timer.second.event);
        mTimers.clear();
        for (auto& work : mWork) sim::cpu::event_cancel(work.second);
        mWork.clear();
    }
    bool IsInitialized() const override { return true; }
    CHIP_ERROR StartTimer(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback callback, void* state) override {
        CancelTimer(callback, state);
        const Key key{reinterpret_cast<void*>(callback), state};
        const uint64_t due = sim::cpu::cycles() + ms_to_cycles(delay.count());
        const uint64_t event = sim::cpu::event_at(due, [this, key, callback, state] {
            mTimers.erase(key);
            mOnEvent([this, callback, state] { callback(this, state); });
        });
        mTimers[key] = Timer{event, due};
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR ExtendTimerTo(chip::System::Clock::Timeout delay, chip::System::TimerCompleteCallback callback, void* state) override {
        if (GetRemainingTime(callback, state) >= delay) return CHIP_NO_ERROR;
        return StartTimer(delay, callback, state);
    }
    bool IsTimerActive(chip::System::TimerCompleteCallback callback, void* state) override {
        return mTimers.count(Key{reinterpret_cast<void*>(callback), state}) != 0;
    }
    chip::System::Clock::Timeout GetRemainingTime(chip::System::TimerCompleteCallback callback, void* state) override {
        const auto found = mTimers.find(Key{reinterpret_cast<void*>(callback), state});
        if (found == mTimers.end() || found->second.due <= sim::cpu::cycles()) return chip::System::Clock::Timeout(0);
        return chip::System::Clock::Timeout(static_cast<uint32_t>((found->second.due - sim::cpu::cycles()) / ms_to_cycles(1)));
    }
    void CancelTimer(chip::System::TimerCompleteCallback callback, void* state) override {
        const auto found = mTimers.find(Key{reinterpret_cast<void*>(callback), state});
        if (found == mTimers.end()) return;
        sim::cpu::event_cancel(found->second.event);
        mTimers.erase(found);
    }
    CHIP_ERROR ScheduleWork(chip::System::TimerCompleteCallback callback, void* state) override {
        const uint64_t id = ++mNextWork;
        mWork[id] = sim::cpu::event_at(sim::cpu::cycles(), [this, id, callback, state] {
            mWork.erase(id);
            mOnEvent([this, callback, state] { callback(this, state); });
        });
        return CHIP_NO_ERROR;
    }

    // Runs each timer's callback (the commissioner wraps it with its log sink).
    std::function<void(const std::function<void()>&)> mOnEvent;

private:
    using Key = std::pair<void*, void*>;
    struct Timer {
        uint64_t event;
        uint64_t due;
    };
    std::map<Key, Timer> mTimers;
    std::map<uint64_t, uint64_t> mWork;  // scheduled work still due: its event
    uint64_t mNextWork = 0;
};

// Simulated time.
class EventClock final : public chip::System::Clock::ClockBase {
public:
    chip::System::Clock::Microseconds64 GetMonotonicMicroseconds64() override {
        return chip::System::Clock::Microseconds64(sim::cpu::now_us());
    }
    chip::System::Clock::Milliseconds64 GetMonotonicMilliseconds64() override {
        return chip::System::Clock::Milliseconds64(sim::cpu::now_us() / 1000);
    }
    CHIP_ERROR GetClock_RealTime(chip::System::Clock::Microseconds64&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetClock_RealTimeMS(chip::System::Clock::Milliseconds64&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR SetClock_RealTime(chip::System::Clock::Microseconds64) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
};

// The operational side: the fabric the commissioner reaches the device on, as CASE's
// initiator sees it (its NOC issued anew from the kept root key, the IPK derived from the
// epoch key), and the session it holds.
struct Operational final : chip::Case::CredentialsDelegate, chip::Case::InitiatorClient::Callback {
    static constexpr chip::FabricIndex kOwnFabricIndex = 1;
    AirCommissioner::KeptFabric kept;
    std::unique_ptr<CertificateAuthority> own_authority;
    const CertificateAuthority* authority = nullptr;
    chip::Crypto::P256Keypair node_key;
    std::vector<uint8_t> noc;
    chip::Case::FabricCredentials credentials;
    bool ready = false;
    chip::Case::InitiatorClient client;
    chip::Transport::SecureSession* session = nullptr;
    std::function<void(CHIP_ERROR)> case_done;

    // Takes `fabric` (its root from `given`, else from the kept root key).
    CHIP_ERROR Use(const AirCommissioner::KeptFabric& fabric, const CertificateAuthority* given);
    bool Holds(const AirCommissioner::KeptFabric& fabric) const;

    size_t GetFabricCount() override { return ready ? 1 : 0; }
    CHIP_ERROR GetFabric(size_t i, chip::Case::FabricCredentials& out) override;
    CHIP_ERROR SignWithOperationalKey(chip::FabricIndex fabric, chip::ByteSpan message,
                                      chip::Crypto::P256ECDSASignature& out) override;
    CHIP_ERROR ValidatePeer(chip::FabricIndex fabric, chip::ByteSpan peer_noc, chip::ByteSpan peer_icac,
                            chip::NodeId& node_id, chip::CATValues& cats, chip::Crypto::P256PublicKey& peer_key) override;
    void OnCaseComplete(CHIP_ERROR result, chip::Transport::SecureSession* established,
                        chip::Case::Failure failure) override;
};

// One commissioning under way.
struct Commissioning {
    AirCommissioner::CommissionOptions options;
    std::function<void(const AirCommissioner::CommissionOutcome&)> done;
    AirCommissioner::CommissionOutcome outcome;
    std::vector<uint8_t> dac;
    std::vector<uint8_t> pai;
    std::vector<uint8_t> attestation_nonce;
    std::vector<uint8_t> csr_nonce;
    chip::Crypto::P256PublicKey device_key;
    std::vector<uint8_t> device_noc;
};

}  // namespace air_internal

struct AirCommissioner::Impl : chip::Messaging::MessageTransport, chip::Pase::InitiatorClient::Callback {
    sim::nwp::Ipv6Host host;
    air_internal::EventLayer layer;
    air_internal::EventClock clock;
    chip::Messaging::ExchangeManager manager;
    chip::Pase::InitiatorClient client;
    bool started = false;
    const chip::Transport::SecureSession* session = nullptr;
    std::function<void(const Outcome&)> done;
    std::vector<std::string> lines;
    // The interaction under way (one at a time), commissioning, the operational side.
    std::unique_ptr<ImClient> im;
    // The client of its subscriptions, on the session it subscribed on.
    std::unique_ptr<ImClient> subscriber;
    const chip::Transport::Session* subscriber_session = nullptr;
    std::unique_ptr<air_internal::Commissioning> commissioning;
    air_internal::Operational operational;

    // Events still due when it goes find it gone: each commissioner has a serial of its
    // own among those alive.
    static std::set<uint64_t>& Alive();
    const uint64_t serial;

    Impl(size_t access_point, const sim::nwp::Mac& mac);
    // `body` in an event of its own, now.
    void Later(std::function<void()> body);
    // The stack's code of this node, with its log lines kept apart.
    void Run(const std::function<void()>& body);
    static chip::Inet::PeerAddress Device();
    CHIP_ERROR SendMessage(const chip::Inet::PeerAddress&, const uint8_t* data, size_t size) override;
    void OnPaseComplete(CHIP_ERROR result, chip::Transport::SecureSession* established,
                        chip::Pase::Failure failure) override;

    // ---- In air_commissioning.cpp, all within Run.
    // One interaction on `on`: `start` begins it on a new client, `then` gets its result in
    // an event of its own.
    void Interact(chip::Transport::Session* on, const std::function<CHIP_ERROR(ImClient&)>& start,
                  std::function<void(const ImClient::Result&)> then);
    void InvokeOn(chip::Transport::Session* on, chip::EndpointId endpoint, chip::ClusterId cluster,
                  chip::CommandId command, const std::vector<uint8_t>& fields,
                  std::function<void(const InvokeOutcome&)> then);
    void BeginCase(std::function<void(CHIP_ERROR)> then);
    void EndOperational();
    // Commissioning's steps.
    void CommissionAfterPase();
    void ReadBasicInformation();
    void ArmFailSafe();
    void SetRegulatoryConfig();
    void RequestCertificate(uint8_t type);
    void RequestAttestation();
    void RequestCsr();
    void AddTrustedRoot();
    void AddNoc();
    void CaseToDevice();
    void CompleteCommissioning();
    void EndCommissioning(CHIP_ERROR result, const std::string& step, const std::string& detail = "");
};

}  // namespace matter_testing
