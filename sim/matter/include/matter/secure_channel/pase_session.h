// Passcode-authenticated session establishment (PASE), both roles, as state machines
// that know nothing of the transport: the exchange hands each message of the peer
// (opcode and payload) to the session, and the session says what to send back on the
// exchange (a message, or a StatusReport), and, once established, gives the session's
// keys for the session table.
//
//   initiator                          responder
//   PBKDFParamRequest   ---------->
//                       <----------    PBKDFParamResponse (salt and iterations, unless
//                                      the initiator had them)
//   Pake1 (pA)          ---------->
//                       <----------    Pake2 (pB, cB)
//   Pake3 (cA)          ---------->
//                       <----------    StatusReport SESSION_ESTABLISHMENT_SUCCESS
//
// SPAKE2+ runs over the platform's group operations with the context
// SHA-256("CHIP PAKE V1 Commissioning" || PBKDFParamRequest || PBKDFParamResponse) and
// empty identities. The prover (initiator) derives w0 and w1 from the passcode by
// PBKDF2-SHA256 (the passcode as 4 bytes little-endian, 80 bytes of output: w0s then
// w1s); the verifier (responder) holds W0 and L as the setup data gives them. The session
// keys are HKDF-SHA256 over the shared key Ke with no salt and the info "SessionKeys":
// 48 bytes, the I2R key, the R2I key and the attestation challenge.
//
// Anything wrong in a message (malformed TLV, a wrong length or value, a message out of
// order) ends the attempt with a StatusReport FAILURE / INVALID_PARAMETER on the
// exchange; a key confirmation that does not verify (a wrong passcode) does the same
// and is a failed attempt, as is the initiator's refusal of the responder's confirmation.
// Messages after the end are dropped. Every case is counted and logged; none stops the
// system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/providers.h"
#include "matter/secure_channel/establishment_machine.h"
#include "matter/secure_channel/pase_messages.h"

namespace chip {
namespace Pase {

// The fields of a StatusReport, as PASE gives and takes them (the message layer writes
// and reads the report itself).
struct StatusReport {
    uint16_t general_code = kGeneralCodeSuccess;
    uint32_t protocol_id = kSecureChannelProtocolId;
    uint16_t protocol_code = kProtocolCodeSessionEstablishmentSuccess;
    bool operator==(const StatusReport& other) const {
        return general_code == other.general_code && protocol_id == other.protocol_id &&
               protocol_code == other.protocol_code;
    }
};

constexpr StatusReport kEstablishmentSuccess{kGeneralCodeSuccess, kSecureChannelProtocolId,
                                             kProtocolCodeSessionEstablishmentSuccess};
constexpr StatusReport kInvalidParameter{kGeneralCodeFailure, kSecureChannelProtocolId, kProtocolCodeInvalidParameter};

// What the session asks the exchange to send after a step.
using Output = Establishment::Output<Opcode, StatusReport, kMaxMessageLength>;

enum class Role : uint8_t {
    kInitiator,
    kResponder,
};

enum class State : uint8_t {
    kUninitialized,
    kAwaitingPbkdfParamRequest,   // responder
    kAwaitingPbkdfParamResponse,  // initiator
    kAwaitingPake1,               // responder
    kAwaitingPake2,               // initiator
    kAwaitingPake3,               // responder
    kAwaitingStatusReport,        // initiator
    kEstablished,
    kFailed,
};

// Why an attempt ended without a session.
enum class Failure : uint8_t {
    kNone,
    kMalformedMessage,         // TLV that does not decode as the message
    kInvalidValue,             // a well-formed message with a value the protocol refuses
    kUnexpectedMessage,        // an opcode out of order
    kConfirmationFailed,       // the peer's key confirmation did not verify: a wrong passcode
    kPeerRefusedConfirmation,  // the initiator refused our confirmation: a wrong passcode
    kPeerStatus,               // the peer ended the attempt with a StatusReport
    kInternal,                 // a crypto operation of this node failed
};

constexpr size_t kSessionKeyLength = Crypto::kAES_CCM128_Key_Length;
constexpr size_t kAttestationChallengeLength = 16;

struct SessionKeys {
    uint8_t i2r_key[kSessionKeyLength] = {};
    uint8_t r2i_key[kSessionKeyLength] = {};
    uint8_t attestation_challenge[kAttestationChallengeLength] = {};
};

// What the session table needs of an established session.
struct EstablishedSession {
    SessionKeys keys;
    uint16_t local_session_id = 0;
    uint16_t peer_session_id = 0;
    Role role = Role::kResponder;
    // The peer's MRP intervals, as it offered them (missing values: the defaults).
    SessionParameters peer_session_params;
};

// Counts of the PASE sessions of one role in this process, for the tests and
// diagnostics.
struct Statistics {
    uint32_t established = 0;
    uint32_t malformed_messages = 0;
    uint32_t invalid_values = 0;
    uint32_t unexpected_messages = 0;  // out of order, or after the end (dropped)
    uint32_t failed_passcode_attempts = 0;
    uint32_t peer_status_reports = 0;  // attempts the peer ended
};
const Statistics& GetStatistics(Role role);
void ResetStatistics();

// ---- Key schedule

constexpr size_t kWsLength = 2 * Crypto::kSpake2p_WS_Length;  // w0s || w1s

// SHA-256 of the context prefix and the two PBKDF messages' payloads.
[[nodiscard]] CHIP_ERROR ComputeContextHash(ByteSpan request, ByteSpan response,
                                            uint8_t (&out)[Crypto::kSHA256_Hash_Length]);
// w0s || w1s from the passcode.
[[nodiscard]] CHIP_ERROR ComputeWs(uint32_t passcode, const PbkdfParameters& pbkdf, uint8_t (&ws)[kWsLength]);
// The I2R and R2I keys and the attestation challenge from Ke.
[[nodiscard]] CHIP_ERROR DeriveSessionKeys(ByteSpan ke, SessionKeys& keys);

// ---- The two roles

// What both roles share: the SPAKE2+ computation, the state, the outcome.
class Session : public Establishment::Machine<State, Failure, Output, StatusReport, Opcode> {
public:
    Session() : Machine("PASE") {}
    ~Session() override;

    // The attempt counts against the window: it ended on a key confirmation, or the
    // responder gave its confirmation (Pake2, enough to test a guess of the passcode off
    // line) and the attempt ended in any way but a session.
    bool IsFailedPasscodeAttempt() const {
        return mState == State::kFailed && (mConfirmationGiven || mFailure == Failure::kConfirmationFailed ||
                                            mFailure == Failure::kPeerRefusedConfirmation);
    }
    // Only once established.
    const EstablishedSession& GetEstablishedSession() const;

protected:

    void Begin(Role role, uint16_t local_session_id, const SessionParameters& local_params);
    // Ends the attempt: sends INVALID_PARAMETER when `reply`, counts, logs, wipes.
    void Fail(Failure failure, CHIP_ERROR err, Output& out, bool reply);
    // Ends the attempt on a message that did not decode: a wrong length or range is an
    // invalid value, anything else a malformed message.
    void FailDecoding(CHIP_ERROR err, Output& out);
    // Established with the keys from the SPAKE2+ shared key.
    CHIP_ERROR Establish();
    void SendMessage(Opcode opcode, ByteSpan payload, Output& out);
    // Decodes the peer's message; a failure ends the attempt (false).
    template <class Message>
    bool DecodeOrFail(ByteSpan payload, Message& message, Output& out) {
        const CHIP_ERROR err = Decode(payload, message);
        if (err == CHIP_NO_ERROR) return true;
        FailDecoding(err, out);
        return false;
    }
    // Sends `message` and waits in `next`; an error of what made it (`err`) or of its
    // encoding ends the attempt instead.
    template <class Message>
    void SendOrFail(CHIP_ERROR err, Opcode opcode, const Message& message, State next, Output& out) {
        uint8_t encoded[kMaxMessageLength];
        MutableByteSpan span(encoded);
        if (err == CHIP_NO_ERROR) err = Encode(message, span);
        if (err != CHIP_NO_ERROR) {
            Fail(Failure::kInternal, err, out, /*reply=*/true);
            return;
        }
        SendMessage(opcode, span, out);
        mState = next;
    }
    static void SendStatus(const StatusReport& status, Output& out);
    // Starts the SPAKE2+ transcript on the two PBKDF messages.
    CHIP_ERROR InitSpake(ByteSpan request, ByteSpan response);
    void CountUnexpected() override;
    void Wipe() override;
    void OnAbandoned() override;

    Crypto::Spake2p_P256_SHA256_HKDF_HMAC mSpake;
    Role mRole = Role::kResponder;
    uint16_t mPeerSessionId = 0;
    SessionParameters mLocalParams;
    SessionParameters mPeerParams;
    EstablishedSession mEstablished;
    // The responder sent Pake2 in this attempt.
    bool mConfirmationGiven = false;
};

// The commissionee's side: the verifier from the setup data.
class Responder final : public Session {
public:
    struct Verifier {
        uint8_t w0[Crypto::kP256_FE_Length] = {};
        uint8_t L[Crypto::kP256_Point_Length] = {};
        PbkdfParameters pbkdf;
        ~Verifier() { Crypto::ClearSecretData(w0, sizeof(w0)); }
    };
    // The verifier (W0 || L), salt and iteration count of the commissionable data
    // provider; a length or range the standard does not allow gives
    // CHIP_ERROR_INVALID_ARGUMENT.
    [[nodiscard]] static CHIP_ERROR LoadVerifier(DeviceLayer::CommissionableDataProvider& provider, Verifier& out);

    // Waits for a PBKDFParamRequest. `local_session_id` is the session id the session
    // table reserved for this session (non-zero); `local_params` are this node's MRP
    // intervals, sent in the response.
    [[nodiscard]] CHIP_ERROR Init(const Verifier& verifier, uint16_t local_session_id,
                                  const SessionParameters& local_params);

private:
    void OnMessage(Opcode opcode, ByteSpan payload, Output& out) override;
    void OnStatusReport(const StatusReport& report, Output& out) override;
    void OnPbkdfParamRequest(ByteSpan payload, Output& out);
    void OnPake1(ByteSpan payload, Output& out);
    void OnPake3(ByteSpan payload, Output& out);

    uint8_t mW0[Crypto::kP256_FE_Length] = {};
    uint8_t mL[Crypto::kP256_Point_Length] = {};
    PbkdfParameters mPbkdf;
};

// The commissioner's side: the passcode.
class Initiator final : public Session {
public:
    // `known_pbkdf`, when given, are the salt and iterations the initiator already has
    // (the request then says so and the responder leaves them out).
    [[nodiscard]] CHIP_ERROR Init(uint32_t passcode, uint16_t local_session_id, const SessionParameters& local_params,
                                  const PbkdfParameters* known_pbkdf = nullptr);
    // The PBKDFParamRequest that opens the exchange.
    void Start(Output& out);

private:
    void OnMessage(Opcode opcode, ByteSpan payload, Output& out) override;
    void OnStatusReport(const StatusReport& report, Output& out) override;
    void OnPbkdfParamResponse(ByteSpan payload, Output& out);
    void OnPake2(ByteSpan payload, Output& out);

    uint32_t mPasscode = 0;
    Optional<PbkdfParameters> mKnownPbkdf;
    uint8_t mRandom[kRandomLength] = {};
    uint8_t mRequest[kMaxMessageLength] = {};
    size_t mRequestLength = 0;
};

}  // namespace Pase
}  // namespace chip
