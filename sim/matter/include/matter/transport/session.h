// The sessions of the message layer.
//
// An unsecured session carries session establishment (PASE's messages, their
// StatusReports): session id 0, plain payloads, the node's global counter. The initiator
// names itself with a random ephemeral node id as the message's source; the responder
// answers to it as the destination. Both ends key the session by that id and the peer's
// address.
//
// A secure session is keyed by the local session id (the one the peer sends in its
// messages' headers); it knows the peer's session id (written into what is sent), its
// keys, its role, the peer's address, its counters and the peer's retransmission
// intervals. Payloads are encrypted with AES-CCM-128 and a 16-byte tag: the nonce is the
// security flags, the message counter and the sender's node id (13 bytes, integers
// little-endian), the additional data the message header. The initiator sends with the
// I2R key and receives with the R2I key; the responder the other way round.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/access/access_control.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/inet/udp_endpoint.h"
#include "matter/system/clock.h"
#include "matter/transport/message_counter.h"
#include "matter/transport/message_header.h"

namespace chip {

// The retransmission intervals of a node: how long a peer waits before it retransmits to
// it while it is idle or active, and how long it stays active after it last sent or
// received. The standard's defaults.
struct ReliableMessageProtocolConfig {
    System::Clock::Milliseconds32 idle_retrans_timeout{500};
    System::Clock::Milliseconds32 active_retrans_timeout{300};
    System::Clock::Milliseconds16 active_threshold{4000};
    bool operator==(const ReliableMessageProtocolConfig& other) const {
        return idle_retrans_timeout == other.idle_retrans_timeout &&
               active_retrans_timeout == other.active_retrans_timeout && active_threshold == other.active_threshold;
    }
};

namespace Transport {

constexpr size_t kMessageTagLength = Crypto::kAES_CCM128_Tag_Length;
constexpr size_t kSessionKeyLength = Crypto::kAES_CCM128_Key_Length;
// The largest message the layer sends or takes: an IPv6 minimum MTU's UDP payload.
constexpr size_t kMaxMessageLength = 1280 - 40 - 8;

enum class SessionRole : uint8_t { kInitiator, kResponder };

// How a secure session was made.
enum class SecureSessionType : uint8_t { kPASE = 1, kCASE = 2 };

class Session {
public:
    enum class Kind : uint8_t { kUnsecured, kSecure };

    Kind GetKind() const { return mKind; }
    bool IsSecure() const { return mKind == Kind::kSecure; }
    SessionRole GetRole() const { return mRole; }
    const Inet::PeerAddress& GetPeerAddress() const { return mPeerAddress; }
    void SetPeerAddress(const Inet::PeerAddress& address) { mPeerAddress = address; }
    const ReliableMessageProtocolConfig& GetPeerMrpConfig() const { return mPeerMrp; }
    void SetPeerMrpConfig(const ReliableMessageProtocolConfig& config) { mPeerMrp = config; }
    // When a message of the peer was last received (0: never). The peer counts as active
    // within its active threshold after that.
    System::Clock::Timestamp GetLastReceiveTime() const { return mLastReceive; }
    void MarkReceived(System::Clock::Timestamp now) {
        mLastReceive = now;
        mHasReceived = true;
    }
    bool IsPeerActive(System::Clock::Timestamp now) const {
        return mHasReceived && now - mLastReceive < System::Clock::Timestamp(mPeerMrp.active_threshold.count());
    }
    ReceptionState& GetReceptionState() { return mReception; }

protected:
    Session(Kind kind, ReceptionState::Kind reception) : mKind(kind), mReception(reception) {}

    Kind mKind;
    SessionRole mRole = SessionRole::kResponder;
    Inet::PeerAddress mPeerAddress;
    ReliableMessageProtocolConfig mPeerMrp;
    System::Clock::Timestamp mLastReceive{0};
    bool mHasReceived = false;
    ReceptionState mReception;
};

class UnsecuredSession : public Session {
public:
    UnsecuredSession() : Session(Kind::kUnsecured, ReceptionState::Kind::kUnsecured) {}
    void Init(SessionRole role, NodeId ephemeral_initiator_node_id, const Inet::PeerAddress& peer) {
        mRole = role;
        mEphemeralInitiatorNodeId = ephemeral_initiator_node_id;
        mPeerAddress = peer;
        mPeerMrp = ReliableMessageProtocolConfig();
        mLastReceive = System::Clock::Timestamp(0);
        mHasReceived = false;
        mReception.Reset();
    }
    NodeId GetEphemeralInitiatorNodeId() const { return mEphemeralInitiatorNodeId; }

private:
    NodeId mEphemeralInitiatorNodeId = kUndefinedNodeId;
};

// What makes a secure session: PASE (or CASE) gives it to the message layer once the keys
// are derived.
struct SecureSessionParams {
    SecureSessionType type = SecureSessionType::kPASE;
    SessionRole role = SessionRole::kResponder;
    uint16_t local_session_id = 0;  // reserved before with SessionTable::AllocateSessionId
    uint16_t peer_session_id = 0;
    uint8_t i2r_key[kSessionKeyLength] = {};
    uint8_t r2i_key[kSessionKeyLength] = {};
    uint8_t attestation_challenge[kSessionKeyLength] = {};
    // PASE sessions have no node ids (0 in the nonce).
    NodeId local_node_id = kUndefinedNodeId;
    NodeId peer_node_id = kUndefinedNodeId;
    // CASE: the fabric the session is on and the CATs of the peer's NOC. A PASE session
    // starts on no fabric (AddNOC binds it to the fabric it adds).
    FabricIndex fabric_index = kUndefinedFabricIndex;
    CATValues peer_cats;
    Inet::PeerAddress peer_address;
    ReliableMessageProtocolConfig peer_mrp;
};

class SecureSession : public Session {
public:
    SecureSession() : Session(Kind::kSecure, ReceptionState::Kind::kSecureUnicast) {}
    ~SecureSession();

    // Takes the keys and ids; the session's own counter gets a random start.
    CHIP_ERROR Init(const SecureSessionParams& params);
    // Wipes the keys.
    void Clear();

    SecureSessionType GetSecureSessionType() const { return mType; }
    uint16_t GetLocalSessionId() const { return mLocalSessionId; }
    uint16_t GetPeerSessionId() const { return mPeerSessionId; }
    NodeId GetLocalNodeId() const { return mLocalNodeId; }
    NodeId GetPeerNodeId() const { return mPeerNodeId; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    void SetFabricIndex(FabricIndex fabric) { mFabricIndex = fabric; }
    const CATValues& GetPeerCATs() const { return mPeerCATs; }
    // Who the peer is, for access control: CASE its node id and CATs on the session's
    // fabric, PASE the commissioner (on the fabric AddNOC bound the session to, if any).
    Access::SubjectDescriptor GetSubjectDescriptor() const;
    MessageCounter& GetSendCounter() { return mSendCounter; }
    ByteSpan GetAttestationChallenge() const { return ByteSpan(mAttestationChallenge, sizeof mAttestationChallenge); }

    // Encrypts in place: `message` holds the encoded header (`header_length` bytes) and
    // then the plain payload, `length` bytes in all, in a buffer of `capacity`; the
    // payload is encrypted and the tag appended (length grows by 16).
    CHIP_ERROR Encrypt(const PacketHeader& header, uint8_t* message, size_t header_length, size_t& length,
                       size_t capacity) const;
    // Decrypts in place: the header is `header_length` bytes, the tag the last 16 of
    // `length`; on success `payload` is the plain payload. A bad tag gives
    // CHIP_ERROR_INTEGRITY_CHECK_FAILED.
    CHIP_ERROR Decrypt(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                       MutableByteSpan& payload) const;

private:
    SecureSessionType mType = SecureSessionType::kPASE;
    uint16_t mLocalSessionId = 0;
    uint16_t mPeerSessionId = 0;
    NodeId mLocalNodeId = kUndefinedNodeId;
    NodeId mPeerNodeId = kUndefinedNodeId;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    CATValues mPeerCATs;
    Crypto::Aes128KeyHandle mSendKey;
    Crypto::Aes128KeyHandle mReceiveKey;
    uint8_t mAttestationChallenge[kSessionKeyLength] = {};
    MessageCounter mSendCounter;
};

// The 13-byte nonce of a secure message: security flags, counter, sender's node id.
void BuildMessageNonce(uint8_t security_flags, uint32_t message_counter, NodeId sender_node_id,
                       uint8_t (&nonce)[Crypto::kAES_CCM128_Nonce_Length]);

// The fixed tables of sessions.
//
// The secure table holds the standard's minimum: kCaseSessionsPerFabric CASE sessions on
// each of kMaxFabrics fabrics, and a PASE session. When a new session finds it full, one
// gives way (EvictionCandidate): first a session of the same peer (fabric and node id),
// then one of a fabric holding more than its share, then any; the least recently used
// within each; a session carrying exchanges only when no other can go; a PASE session
// (commissioning under way) never. A fabric within its share thus keeps its sessions
// however often another peer reconnects.
class SessionTable {
public:
    static constexpr size_t kMaxUnsecuredSessions = 4;
    static constexpr size_t kMaxFabrics = 5;
    static constexpr size_t kCaseSessionsPerFabric = 3;
    static constexpr size_t kMaxSecureSessions = kCaseSessionsPerFabric * kMaxFabrics + 1;

    // Random starts for the node's global unsecured counter and the session ids.
    CHIP_ERROR Init();
    MessageCounter& GetGlobalUnsecuredCounter() { return mGlobalUnsecuredCounter; }

    // The unsecured session with (ephemeral initiator node id, peer address), or null.
    UnsecuredSession* FindUnsecured(NodeId ephemeral_initiator_node_id, const Inet::PeerAddress& peer);
    // A new one; when all are in use the one whose peer was heard from longest ago gives
    // way unless `in_use` says it carries an exchange. Null when none can.
    UnsecuredSession* CreateUnsecured(SessionRole role, NodeId ephemeral_initiator_node_id,
                                      const Inet::PeerAddress& peer, bool (*in_use)(const Session*, void*),
                                      void* context);
    void Release(UnsecuredSession* session);

    // A free local session id (not 0, not used by a session or another reservation),
    // reserved until a session takes it or it is freed.
    CHIP_ERROR AllocateSessionId(uint16_t& id);
    void FreeSessionId(uint16_t id);
    SecureSession* FindSecure(uint16_t local_session_id);
    // A live secure session bound to `fabric`, or null.
    SecureSession* FindSecureOnFabric(FabricIndex fabric);
    // A live secure session of `type`, or null.
    SecureSession* FindSecureOfType(SecureSessionType type);
    // A session from `params` (its local id reserved or free). CHIP_ERROR_NO_MEMORY when
    // the table is full.
    CHIP_ERROR CreateSecure(const SecureSessionParams& params, SecureSession*& session);
    void Release(SecureSession* session);
    // The session that gives way to a new one from `incoming` when the table is full (see
    // above); `in_use` says whether a session carries exchanges. Null when none may go.
    SecureSession* EvictionCandidate(const SecureSessionParams& incoming, bool (*in_use)(const Session*, void*),
                                     void* context);
    // A message went or came on the session: it is the most recently used.
    void MarkUsed(const Session* session);

    // Whether the session is one of this table's live sessions.
    bool IsLive(const Session* session) const;
    size_t SecureSessionCount() const;

private:
    struct UnsecuredSlot {
        bool used = false;
        UnsecuredSession session;
    };
    struct SecureSlot {
        bool used = false;
        uint32_t last_use = 0;  // of mUseClock
        SecureSession session;
    };
    bool IsSessionIdTaken(uint16_t id) const;
    size_t CaseSessionsOnFabric(FabricIndex fabric) const;

    MessageCounter mGlobalUnsecuredCounter;
    UnsecuredSlot mUnsecured[kMaxUnsecuredSessions];
    SecureSlot mSecure[kMaxSecureSessions];
    uint16_t mReservedIds[kMaxSecureSessions] = {};
    uint16_t mNextSessionId = 1;
    // Counts the uses of secure sessions: the order of their last uses.
    uint32_t mUseClock = 0;
};

}  // namespace Transport
}  // namespace chip
