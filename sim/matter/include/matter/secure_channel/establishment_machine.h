// The life of one role's session establishment attempt, as PASE's and CASE's state
// machines share it: the state and why it ended, the peer's messages handed to the role
// only while the attempt runs (others dropped, counted and logged), and the end of a
// running attempt when its exchange goes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/logging.h"
#include "matter/core/span.h"

namespace chip {
namespace Establishment {

// What a role asks its exchange to send after a step.
template <class Opcode, class StatusReport, size_t kCapacity>
struct Output {
    enum class Kind : uint8_t {
        kNothing,       // nothing to send
        kMessage,       // `opcode` with `Payload()`, reliably
        kStatusReport,  // `status`
    };
    Kind kind = Kind::kNothing;
    Opcode opcode = Opcode::kStatusReport;
    uint8_t payload[kCapacity] = {};
    size_t length = 0;
    StatusReport status;
    ByteSpan Payload() const { return ByteSpan(payload, length); }
};

// State and Failure have kUninitialized, kEstablished and kFailed, and kNone and
// kPeerStatus; Output has kind (Kind::kNothing) and length; Opcode has kStatusReport.
template <class State, class Failure, class Output, class StatusReport, class Opcode>
class Machine {
public:
    explicit Machine(const char* name) : mName(name) {}
    virtual ~Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // A message of the peer on the attempt's exchange (secure channel protocol). A
    // StatusReport goes to HandleStatusReport instead; one given here is dropped.
    void HandleMessage(uint8_t opcode, ByteSpan payload, Output& out) {
        out.kind = Output::Kind::kNothing;
        out.length = 0;
        if (!IsRunning() || opcode == static_cast<uint8_t>(Opcode::kStatusReport)) {
            CountUnexpected();
            ChipLogError(SecureChannel, "%s: message 0x%02x dropped (no attempt waits for it)", mName,
                         static_cast<unsigned>(opcode));
            return;
        }
        OnMessage(static_cast<Opcode>(opcode), payload, out);
    }
    // A StatusReport of the peer on the exchange.
    void HandleStatusReport(const StatusReport& report, Output& out) {
        out.kind = Output::Kind::kNothing;
        out.length = 0;
        if (!IsRunning()) {
            CountUnexpected();
            ChipLogError(SecureChannel, "%s: status report dropped (no attempt waits for it)", mName);
            return;
        }
        OnStatusReport(report, out);
    }
    // Ends an attempt that is still running (the exchange closed or timed out); its
    // secrets are wiped.
    void Abort() {
        if (!IsRunning()) return;
        ChipLogProgress(SecureChannel, "%s: attempt on session %u abandoned", mName, static_cast<unsigned>(mLocalSessionId));
        mState = State::kFailed;
        mFailure = Failure::kPeerStatus;
        OnAbandoned();
        Wipe();
    }

    State GetState() const { return mState; }
    Failure GetFailure() const { return mFailure; }
    bool IsEstablished() const { return mState == State::kEstablished; }
    // Started and not ended.
    bool IsRunning() const {
        return mState != State::kUninitialized && mState != State::kEstablished && mState != State::kFailed;
    }
    uint16_t GetLocalSessionId() const { return mLocalSessionId; }

protected:
    void LogPeerReport(const StatusReport& report) const {
        ChipLogError(SecureChannel, "%s: peer reported general code %u, protocol 0x%08lx, code 0x%04x", mName,
                     static_cast<unsigned>(report.general_code), static_cast<unsigned long>(report.protocol_id),
                     static_cast<unsigned>(report.protocol_code));
    }
    virtual void OnMessage(Opcode opcode, ByteSpan payload, Output& out) = 0;
    virtual void OnStatusReport(const StatusReport& report, Output& out) = 0;
    // Counts a message that no attempt waits for.
    virtual void CountUnexpected() = 0;
    // Forgets the attempt's secrets.
    virtual void Wipe() = 0;
    // A running attempt was abandoned (Abort).
    virtual void OnAbandoned() {}

    const char* const mName;
    State mState = State::kUninitialized;
    Failure mFailure = Failure::kNone;
    uint16_t mLocalSessionId = 0;
};

}  // namespace Establishment
}  // namespace chip
