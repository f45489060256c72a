// Certificate-authenticated session establishment (CASE), both roles, as state machines
// that know nothing of the transport: the exchange hands each message of the peer (opcode
// and payload) to the session, the session says what to send back on the exchange (a
// message, or a StatusReport), and, once established, gives the session's keys and who
// the peer is for the session table.
//
//   initiator                          responder
//   Sigma1 (random, session id,  ---->
//     destination id, eph. key)         finds its fabric by the destination id
//                                <----  Sigma2 (random, session id, eph. key,
//                                       encrypted: NOC, ICAC, signature, resumption id)
//   Sigma3 (encrypted: NOC,      ---->
//     ICAC, signature)
//                                <----  StatusReport SESSION_ESTABLISHMENT_SUCCESS
//
// destinationId = HMAC-SHA256(IPK, initiatorRandom || root public key || fabric id (LE 64)
// || node id (LE 64)); the secret is the ECDH of the ephemeral keys. S2K = HKDF(secret,
// IPK || responderRandom || responderEphPubKey || SHA-256(Sigma1), "Sigma2"), S3K =
// HKDF(secret, IPK || SHA-256(Sigma1 || Sigma2), "Sigma3"), both 16 bytes, with AES-CCM,
// a 16-byte MIC and the nonces "NCASE_Sigma2N" and "NCASE_Sigma3N"; the session keys are
// HKDF(secret, IPK || SHA-256(Sigma1 || Sigma2 || Sigma3), "SessionKeys"): 48 bytes, the
// I2R key, the R2I key and the attestation challenge. Each side signs its TBSData (its
// NOC, ICAC, ephemeral key, the peer's ephemeral key) with its operational key (ECDSA
// P-256 SHA-256, raw r || s). Sessions are not resumed: a Sigma1 asking for resumption is
// answered with a full Sigma2 (with a fresh resumption id, as always).
//
// Failures end the attempt with a StatusReport FAILURE: NO_SHARED_TRUST_ROOTS when the
// destination id names no fabric of this node, INVALID_PARAMETER for anything else
// (malformed TLV, a wrong length, a message out of order, a certificate chain that does
// not lead to the fabric's root, a signature that does not verify, an encrypted part
// that does not decrypt, a responder that is not the node asked for). The attempt's
// secrets are wiped. Messages after the end are dropped. Every case is counted and
// logged; none stops the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/secure_channel/case_messages.h"
#include "matter/secure_channel/establishment_machine.h"
#include "matter/secure_channel/pase_session.h"

namespace chip {
namespace Case {

// ---- The node's fabrics, as CASE needs them

struct FabricCredentials {
    FabricIndex fabric_index = kUndefinedFabricIndex;
    FabricId fabric_id = 0;
    NodeId node_id = kUndefinedNodeId;
    Crypto::P256PublicKey root_public_key;
    // The fabric's identity protection key: its operational group key of the IPK group.
    uint8_t ipk[kIpkLength] = {};
    // This node's certificates on the fabric (TLV form), valid while the fabric is.
    ByteSpan noc;
    ByteSpan icac;  // empty: none
};

class CredentialsDelegate {
public:
    virtual ~CredentialsDelegate() = default;
    virtual size_t GetFabricCount() = 0;
    // The i-th fabric (0 <= i < GetFabricCount()).
    virtual CHIP_ERROR GetFabric(size_t i, FabricCredentials& out) = 0;
    // ECDSA P-256 with SHA-256 over `message` with this node's operational key of the
    // fabric; raw r || s.
    virtual CHIP_ERROR SignWithOperationalKey(FabricIndex fabric, ByteSpan message, Crypto::P256ECDSASignature& out) = 0;
    // The peer's NOC (and ICAC when not empty) as a chain to the fabric's root, on the
    // fabric's fabric id: who it names and the NOC's public key. Any error refuses the peer.
    virtual CHIP_ERROR ValidatePeer(FabricIndex fabric, ByteSpan peer_noc, ByteSpan peer_icac, NodeId& node_id,
                                    CATValues& cats, Crypto::P256PublicKey& peer_key) = 0;
};

// The fabric of `delegate` with `fabric` as its index; CHIP_ERROR_NOT_FOUND when none is.
[[nodiscard]] CHIP_ERROR FindFabric(CredentialsDelegate& delegate, FabricIndex fabric, FabricCredentials& out);

// ---- What the session gives and takes

using StatusReport = Pase::StatusReport;
using Role = Pase::Role;
using SessionKeys = Pase::SessionKeys;
using Pase::kEstablishmentSuccess;
using Pase::kInvalidParameter;
constexpr uint16_t kProtocolCodeNoSharedTrustRoots = 0x0001;
constexpr StatusReport kNoSharedTrustRoots{Pase::kGeneralCodeFailure, Pase::kSecureChannelProtocolId,
                                           kProtocolCodeNoSharedTrustRoots};

// What the session asks the exchange to send after a step.
using Output = Establishment::Output<Opcode, StatusReport, kMaxMessageLength>;

enum class State : uint8_t {
    kUninitialized,
    kAwaitingSigma1,        // responder
    kAwaitingSigma2,        // initiator
    kAwaitingSigma3,        // responder
    kAwaitingStatusReport,  // initiator
    kEstablished,
    kFailed,
};

// Why an attempt ended without a session.
enum class Failure : uint8_t {
    kNone,
    kMalformedMessage,   // TLV that does not decode as the message
    kInvalidValue,       // a well-formed message with a value the protocol refuses
    kUnexpectedMessage,  // an opcode out of order
    kNoSharedRoot,       // the destination id names no fabric of this node
    kDecryptionFailed,   // an encrypted part whose MIC does not verify
    kUntrustedPeer,      // the peer's certificates: not of the fabric, or not the node asked for
    kBadSignature,       // the peer's signature does not verify
    kPeerStatus,         // the peer ended the attempt with a StatusReport (or went away)
    kInternal,           // a crypto operation or a fabric of this node failed
};

// What the session table needs of an established session.
struct EstablishedSession {
    SessionKeys keys;
    uint16_t local_session_id = 0;
    uint16_t peer_session_id = 0;
    Role role = Role::kResponder;
    // The peer's MRP intervals, as it offered them (missing values: the defaults).
    SessionParameters peer_session_params;
    FabricIndex fabric_index = kUndefinedFabricIndex;
    NodeId local_node_id = kUndefinedNodeId;
    NodeId peer_node_id = kUndefinedNodeId;
    CATValues peer_cats;
};

// Counts of the CASE sessions of one role in this process, for the tests and diagnostics.
struct Statistics {
    uint32_t established = 0;
    uint32_t malformed_messages = 0;
    uint32_t invalid_values = 0;
    uint32_t unexpected_messages = 0;  // out of order, or after the end (dropped)
    uint32_t no_shared_root = 0;
    uint32_t authentication_failures = 0;  // decryption, certificates, signatures
    uint32_t peer_status_reports = 0;      // attempts the peer ended
    uint32_t resumptions_declined = 0;     // Sigma1 asking to resume, answered in full
};
const Statistics& GetStatistics(Role role);
void ResetStatistics();

// ---- Key schedule

constexpr size_t kSigmaKeyLength = Crypto::kAES_CCM128_Key_Length;
constexpr size_t kHashLength = Crypto::kSHA256_Hash_Length;

[[nodiscard]] CHIP_ERROR ComputeDestinationId(const uint8_t (&ipk)[kIpkLength], const uint8_t (&initiator_random)[kRandomLength],
                                              const Crypto::P256PublicKey& root_public_key, FabricId fabric_id,
                                              NodeId node_id, uint8_t (&out)[kDestinationIdLength]);
// S2K from the secret, the IPK, the responder's random and ephemeral key and SHA-256(Sigma1).
[[nodiscard]] CHIP_ERROR DeriveSigma2Key(ByteSpan secret, const uint8_t (&ipk)[kIpkLength],
                                         const uint8_t (&responder_random)[kRandomLength],
                                         const uint8_t (&responder_eph_pub_key)[kPublicKeyLength],
                                         const uint8_t (&sigma1_hash)[kHashLength], uint8_t (&key)[kSigmaKeyLength]);
// S3K from the secret, the IPK and SHA-256(Sigma1 || Sigma2).
[[nodiscard]] CHIP_ERROR DeriveSigma3Key(ByteSpan secret, const uint8_t (&ipk)[kIpkLength],
                                         const uint8_t (&transcript_hash)[kHashLength], uint8_t (&key)[kSigmaKeyLength]);
// The session keys from the secret, the IPK and SHA-256(Sigma1 || Sigma2 || Sigma3).
[[nodiscard]] CHIP_ERROR DeriveSessionKeys(ByteSpan secret, const uint8_t (&ipk)[kIpkLength],
                                           const uint8_t (&transcript_hash)[kHashLength], SessionKeys& keys);

// Which encrypted part: the nonce of its AES-CCM.
enum class Sealed : uint8_t { kSigma2, kSigma3 };
// `plain` encrypted into `out` (its length plus the 16-byte MIC; `out` is shortened).
[[nodiscard]] CHIP_ERROR EncryptTbeData(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan plain,
                                        MutableByteSpan& out);
// `encrypted` (data then MIC) decrypted into `out` (shortened to the plain text);
// CHIP_ERROR_INTEGRITY_CHECK_FAILED when the MIC does not verify.
[[nodiscard]] CHIP_ERROR DecryptTbeData(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan encrypted,
                                        MutableByteSpan& out);

// ---- The two roles

// What both roles share: the ephemeral key and secret, the transcript, the signing and
// checking of the encrypted parts, the state and the outcome.
class Session : public Establishment::Machine<State, Failure, Output, StatusReport, Opcode> {
public:
    Session() : Machine("CASE") {}
    ~Session() override;

    // Only once established.
    const EstablishedSession& GetEstablishedSession() const;

protected:

    // Starts an attempt (the transcript empty).
    CHIP_ERROR Begin(Role role, CredentialsDelegate& delegate, uint16_t local_session_id, const SessionParameters& local_params);
    // Ends the attempt: sends `status` when `reply`, counts, logs, wipes.
    void Fail(Failure failure, CHIP_ERROR err, Output& out, bool reply, const StatusReport& status = kInvalidParameter);
    // Ends the attempt on a message that did not decode: a wrong length is an invalid
    // value, anything else a malformed message.
    void FailDecoding(CHIP_ERROR err, Output& out);
    template <class Message>
    bool DecodeOrFail(ByteSpan payload, Message& message, Output& out) {
        const CHIP_ERROR err = Decode(payload, message);
        if (err == CHIP_NO_ERROR) return true;
        FailDecoding(err, out);
        return false;
    }
    // A fresh ephemeral key pair (its public key into mLocalEphPubKey).
    CHIP_ERROR NewEphemeralKey();
    // The ECDH secret with the peer's ephemeral key; an invalid point is the peer's fault.
    CHIP_ERROR DeriveSecret(const uint8_t (&peer_eph_pub_key)[kPublicKeyLength]);
    // The running transcript: a message's payload added, the digest so far.
    CHIP_ERROR AddToTranscript(ByteSpan payload);
    CHIP_ERROR TranscriptHash(uint8_t (&out)[kHashLength]);
    // This node's TBEData (its certificates and its signature of its TBSData, and the
    // resumption id when given), encrypted with `key` into mSealed.
    CHIP_ERROR SealCredentials(Sealed which, const uint8_t (&key)[kSigmaKeyLength], const uint8_t* resumption_id,
                               ByteSpan& sealed);
    // The peer's encrypted TBEData opened and checked: its certificates against the
    // fabric, its signature of its TBSData. Sets mPeerNodeId and mPeerCats; on a failure
    // says which.
    Failure OpenCredentials(Sealed which, const uint8_t (&key)[kSigmaKeyLength], ByteSpan encrypted, CHIP_ERROR& err);
    // Established with the keys from the whole transcript.
    CHIP_ERROR Establish();
    static void SendStatus(const StatusReport& status, Output& out);
    // Encodes `message` into `out` as `opcode` and waits in `next`; an error of what made
    // it (`err`) or of its encoding ends the attempt instead. The payload joins the
    // transcript.
    template <class Message>
    void SendOrFail(CHIP_ERROR err, Opcode opcode, const Message& message, State next, Output& out) {
        MutableByteSpan span(out.payload);
        if (err == CHIP_NO_ERROR) err = Encode(message, span);
        if (err == CHIP_NO_ERROR) err = AddToTranscript(span);
        if (err != CHIP_NO_ERROR) {
            Fail(Failure::kInternal, err, out, /*reply=*/true);
            return;
        }
        out.kind = Output::Kind::kMessage;
        out.opcode = opcode;
        out.length = span.size();
        mState = next;
    }
    void CountUnexpected() override;
    void Wipe() override;
    static Statistics& StatisticsOf(Role role);

    CredentialsDelegate* mDelegate = nullptr;
    Role mRole = Role::kResponder;
    uint16_t mPeerSessionId = 0;
    SessionParameters mLocalParams;
    SessionParameters mPeerParams;
    // The fabric of the attempt (the responder's once Sigma1 named it).
    FabricCredentials mFabric;
    NodeId mPeerNodeId = kUndefinedNodeId;
    CATValues mPeerCats;
    Crypto::P256Keypair mEphemeralKey;
    uint8_t mLocalEphPubKey[kPublicKeyLength] = {};
    uint8_t mPeerEphPubKey[kPublicKeyLength] = {};
    Crypto::P256ECDHDerivedSecret mSecret;
    Crypto::Hash_SHA256_stream mTranscript;
    EstablishedSession mEstablished;
    // The TBS and TBE data while they are made or checked, and this node's encrypted part
    // (or the peer's TBSData while its decrypted TBEData is in mPlain).
    static constexpr size_t kScratchLength =
        kMaxTbsDataLength > kMaxEncryptedLength ? kMaxTbsDataLength : kMaxEncryptedLength;
    uint8_t mPlain[kScratchLength] = {};
    uint8_t mSealed[kScratchLength] = {};
};

// The side that waits for Sigma1: any of the node's fabrics.
class Responder final : public Session {
public:
    // Waits for a Sigma1. `local_session_id` is the session id the session table reserved
    // for this session (non-zero); `local_params` are this node's MRP intervals, sent in
    // Sigma2.
    [[nodiscard]] CHIP_ERROR Init(CredentialsDelegate& delegate, uint16_t local_session_id,
                                  const SessionParameters& local_params);

private:
    void OnMessage(Opcode opcode, ByteSpan payload, Output& out) override;
    void OnStatusReport(const StatusReport& report, Output& out) override;
    void OnSigma1(ByteSpan payload, Output& out);
    void OnSigma3(ByteSpan payload, Output& out);
    // The fabric whose destination id Sigma1 carries.
    bool FindDestination(const Sigma1& sigma1);
};

// The side that opens the session to a node of one of its fabrics.
class Initiator final : public Session {
public:
    // To `peer_node_id` on the fabric `fabric` of `delegate`.
    [[nodiscard]] CHIP_ERROR Init(CredentialsDelegate& delegate, FabricIndex fabric, NodeId peer_node_id,
                                  uint16_t local_session_id, const SessionParameters& local_params);
    // The Sigma1 that opens the exchange.
    void Start(Output& out);

private:
    void OnMessage(Opcode opcode, ByteSpan payload, Output& out) override;
    void OnStatusReport(const StatusReport& report, Output& out) override;
    void OnSigma2(ByteSpan payload, Output& out);

    NodeId mExpectedPeer = kUndefinedNodeId;
};

}  // namespace Case
}  // namespace chip
