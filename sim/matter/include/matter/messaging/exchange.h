// Exchanges: the message layer's conversations, and the manager that carries them over
// the sessions and a datagram transport with reliable messaging.
//
// An exchange is one request and its responses between two nodes on one session, named by
// its exchange id and the sender's role (I set: the sender is the exchange's initiator).
// The initiator opens it (NewContext); the responder's end is made when an initiator's
// message arrives for which it has none and a handler is registered for the message's
// protocol: the handler gives the delegate that receives the exchange's messages from
// then on. Messages are sent on the exchange (reliably unless asked otherwise); the
// manager acknowledges the peer's reliable messages (piggybacked on the next message sent
// on the exchange, or standalone after 200 ms), retransmits its own until they are
// acknowledged, and drops duplicates (acknowledging them again when they asked for it).
//
// Everything runs on one thread (the stack's, with the stack lock, on the device): the
// datagrams handed in, the timers of the system layer given at Init, the delegates'
// callbacks. Bad input is dropped, counted and logged; it never stops the node.
//
// Session establishment uses it so:
// - a responder registers an UnsolicitedMessageHandler for Protocols::kSecureChannel; the
//   initiator's first message (on a new unsecured session) makes the exchange, whose
//   delegate then gets every further message of it;
// - an initiator makes an unsecured session to the peer (NewUnsecuredSession, with the
//   intervals the peer advertised) and an exchange on it (NewContext);
// - either end sends with ExchangeContext::SendMessage (reliably by default) and
//   SendStatusReport, and learns the peer's intervals from its session parameters
//   (ec->GetSession()->SetPeerMrpConfig);
// - a responder reserves its session id before it names it to the peer
//   (GetSessions().AllocateSessionId), and both ends hand their keys to
//   EstablishSecureSession once derived; Close ends the establishment's exchange.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/inet/udp_endpoint.h"
#include "matter/messaging/reliable_message.h"
#include "matter/messaging/status_report.h"
#include "matter/system/layer.h"
#include "matter/transport/message_header.h"
#include "matter/transport/session.h"

namespace chip {
namespace Messaging {

class ExchangeContext;
class ExchangeManager;
class GroupMessageReceiver;

// Where the manager's datagrams go (the UDP port on the device; the simulation's own
// network for a peer of its own).
class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    virtual CHIP_ERROR SendMessage(const Inet::PeerAddress& destination, const uint8_t* data, size_t size) = 0;
};

class ExchangeDelegate {
public:
    virtual ~ExchangeDelegate() = default;
    // A message of the exchange (standalone acknowledgements are not handed on).
    // `payload` (the application payload after the protocol header) is valid during the
    // call; the delegate may send on the exchange or close it from here. An error return
    // is logged.
    virtual CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) = 0;
    // No response within the exchange's response timeout, or the last reliable message
    // was not acknowledged after every transmission. The exchange closes when this
    // returns.
    virtual void OnResponseTimeout(ExchangeContext* ec) = 0;
    // The exchange is going (closed, aborted, its session expired): `ec` is not to be used
    // after this returns.
    virtual void OnExchangeClosing(ExchangeContext* ec) { (void)ec; }
};

class UnsolicitedMessageHandler {
public:
    virtual ~UnsolicitedMessageHandler() = default;
    // An initiator's message of the handler's protocol opens a responder exchange: the
    // handler sets `delegate` to what takes it (the message is then handed to it). An
    // error or no delegate refuses it: the message is acknowledged if it asked and dropped.
    virtual CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, const Transport::Session& session,
                                                    ExchangeDelegate*& delegate) = 0;
};

// Told when a session ends through ExpireSession, once its exchanges are aborted and
// before it is forgotten (what holds on to the session lets go of it here).
class SessionReleaseObserver {
public:
    virtual ~SessionReleaseObserver() = default;
    virtual void OnSessionReleased(const Transport::Session* session) = 0;
    SessionReleaseObserver* next = nullptr;
};

enum class SendMessageFlags : uint8_t {
    kNone = 0,
    // The exchange expects an answer: its response timeout (if set) starts.
    kExpectResponse = 0x01,
    // Sent without R: not retransmitted, not acknowledged.
    kNoAutoRequestAck = 0x02,
};
using SendFlags = BitFlags<SendMessageFlags>;

class ExchangeContext {
public:
    // Sends `payload` with the protocol header (protocol, opcode, this exchange), with R
    // unless kNoAutoRequestAck, and with the acknowledgement of the peer's last reliable
    // message if one is owed. Only one reliable message may wait for its acknowledgement
    // at a time: another gives CHIP_ERROR_INCORRECT_STATE. A closed exchange gives
    // CHIP_ERROR_INCORRECT_STATE; a payload too long for one message
    // CHIP_ERROR_MESSAGE_TOO_LONG; a send counter used up CHIP_ERROR_MESSAGE_COUNTER_EXHAUSTED.
    CHIP_ERROR SendMessage(Protocols::Id protocol, uint8_t opcode, ByteSpan payload,
                           SendFlags flags = SendFlags(SendMessageFlags::kExpectResponse));
    CHIP_ERROR SendMessage(Protocols::SecureChannel::MsgType type, ByteSpan payload,
                           SendFlags flags = SendFlags(SendMessageFlags::kExpectResponse)) {
        return SendMessage(Protocols::kSecureChannel, static_cast<uint8_t>(type), payload, flags);
    }
    // A StatusReport (secure channel opcode 0x40) on the exchange, reliably.
    CHIP_ERROR SendStatusReport(const Protocols::StatusReport& report,
                                SendFlags flags = SendFlags(SendMessageFlags::kNone));

    // Ends the exchange: an acknowledgement still owed is sent at once, a reliable message
    // still unacknowledged goes on being retransmitted; the delegate hears nothing more
    // (OnExchangeClosing is called first).
    void Close();
    // Ends it at once: nothing more is sent or retransmitted.
    void Abort();

    void SetDelegate(ExchangeDelegate* delegate) { mDelegate = delegate; }
    ExchangeDelegate* GetDelegate() const { return mDelegate; }
    // How long the exchange waits for the peer's next message after one sent with
    // kExpectResponse; zero (the default) waits for ever.
    void SetResponseTimeout(System::Clock::Timeout timeout) { mResponseTimeout = timeout; }

    bool IsInitiator() const { return mInitiator; }
    uint16_t GetExchangeId() const { return mExchangeId; }
    Transport::Session* GetSession() const { return mSession; }
    bool IsEncryptionRequired() const { return mSession != nullptr && mSession->IsSecure(); }
    const Inet::PeerAddress& GetPeerAddress() const { return mSession->GetPeerAddress(); }
    ExchangeManager* GetExchangeMgr() const { return mManager; }
    // A reliable message sent here that the peer has not acknowledged yet.
    bool IsAckPending() const { return mRetransmit.active; }

private:
    friend class ExchangeManager;

    // A reliable message waiting for its acknowledgement.
    struct Retransmission {
        bool active = false;
        uint32_t counter = 0;
        uint8_t transmissions = 0;
        System::Clock::Timestamp next{0};
        uint8_t* message = nullptr;  // the encoded message as sent
        size_t length = 0;
    };

    ExchangeManager* mManager = nullptr;
    Transport::Session* mSession = nullptr;
    ExchangeDelegate* mDelegate = nullptr;
    uint16_t mExchangeId = 0;
    uint32_t mSerial = 0;
    bool mInitiator = false;
    bool mClosed = false;
    // The peer's reliable message this end owes an acknowledgement for.
    bool mAckOwed = false;
    uint32_t mAckCounter = 0;
    System::Clock::Timestamp mAckDeadline{0};
    System::Clock::Timeout mResponseTimeout{0};
    bool mAwaitingResponse = false;
    System::Clock::Timestamp mResponseDeadline{0};
    Retransmission mRetransmit;
};

class ExchangeManager {
public:
    // Exchanges on unsecured sessions (session establishment, strangers' attempts) have a
    // share of their own and never take those of the secure sessions.
    static constexpr size_t kMaxSecureExchanges = 8;
    static constexpr size_t kMaxUnsecuredExchanges = 4;
    static constexpr size_t kMaxExchanges = kMaxSecureExchanges + kMaxUnsecuredExchanges;
    static constexpr size_t kMaxHandlers = 8;

    struct Counters {
        uint32_t received = 0;                 // datagrams handed in
        uint32_t delivered = 0;                // messages handed to a delegate
        uint32_t dropped_malformed = 0;        // headers that do not decode, lengths out of bounds
        uint32_t group_messages = 0;           // handed to the group receiver
        uint32_t dropped_unsupported = 0;      // group messages without a receiver, privacy, control messages
        uint32_t dropped_unknown_session = 0;  // a session id no session has, an unknown unsecured peer
        uint32_t dropped_bad_tag = 0;          // failed authentication
        uint32_t dropped_duplicate = 0;        // a counter seen before or behind the window
        uint32_t dropped_no_exchange = 0;      // no exchange and none to be made (no handler, refused, full)
        uint32_t dropped_no_room = 0;          // of those, for want of an exchange (not acknowledged)
        uint32_t acks_received = 0;            // acknowledgements that matched a waiting message
        uint32_t standalone_acks_sent = 0;
        uint32_t retransmissions = 0;
        uint32_t delivery_failures = 0;        // reliable messages never acknowledged
        uint32_t response_timeouts = 0;
        uint32_t sent = 0;                     // datagrams sent, retransmissions included
        uint32_t send_failures = 0;            // the transport refused
    };

    // Starts on `layer`'s timers and `clock`'s time (the stack's clock when none is
    // given), sending through `transport`. The random starts of the counters, session ids
    // and exchange ids come from the platform's random source.
    CHIP_ERROR Init(System::Layer* layer, MessageTransport* transport, System::Clock::ClockBase* clock = nullptr);
    // Aborts every exchange and forgets every session.
    void Shutdown();
    bool IsInitialized() const { return mLayer != nullptr; }

    // A handler of every initiator message of a protocol, or of one message type of it; a
    // message goes to the handler of its type before the one of its whole protocol.
    // Registering again for the same protocol (and type) replaces the handler.
    CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol, UnsolicitedMessageHandler* handler);
    CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol);
    CHIP_ERROR RegisterUnsolicitedMessageHandlerForType(Protocols::Id protocol, uint8_t type,
                                                        UnsolicitedMessageHandler* handler);
    CHIP_ERROR UnregisterUnsolicitedMessageHandlerForType(Protocols::Id protocol, uint8_t type);

    // Where group messages go (null: they are dropped as unsupported).
    void SetGroupMessageReceiver(GroupMessageReceiver* receiver) { mGroupReceiver = receiver; }

    // The intervals this node asks its peers to use (it advertises them, and sends them
    // in session establishment).
    void SetLocalMrpConfig(const ReliableMessageProtocolConfig& config) { mLocalMrp = config; }
    const ReliableMessageProtocolConfig& GetLocalMrpConfig() const { return mLocalMrp; }

    // An unsecured session to `peer` as its initiator, with a random ephemeral node id;
    // `peer_mrp` is what the peer advertised. Null when the table is full.
    Transport::UnsecuredSession* NewUnsecuredSession(const Inet::PeerAddress& peer,
                                                     const ReliableMessageProtocolConfig& peer_mrp);
    // A secure session from the keys session establishment made. Its local session id was
    // reserved with GetSessions().AllocateSessionId (or is free).
    CHIP_ERROR EstablishSecureSession(const Transport::SecureSessionParams& params, Transport::SecureSession*& session);
    // Ends a session: its exchanges are aborted (their delegates told), then it is
    // forgotten and, when secure, its keys wiped.
    void ExpireSession(Transport::Session* session);
    // Observers of the sessions' ends (see SessionReleaseObserver); one may go from its own call.
    void AddSessionReleaseObserver(SessionReleaseObserver* observer);
    void RemoveSessionReleaseObserver(SessionReleaseObserver* observer);
    Transport::SessionTable& GetSessions() { return mSessions; }

    // A new exchange on `session` as its initiator (a fresh exchange id). Null when the
    // session's share of exchanges is in use or the session is not live.
    ExchangeContext* NewContext(Transport::Session* session, ExchangeDelegate* delegate);

    // One received datagram.
    void OnMessageReceived(const uint8_t* data, size_t size, const Inet::PeerAddress& source);

    Counters GetCounters() const { return mCounters; }
    size_t ActiveExchangeCount() const;

private:
    friend class ExchangeContext;

    struct Handler {
        Protocols::Id protocol;
        // The message type it takes, or kAnyType for the whole protocol.
        int16_t type = kAnyType;
        UnsolicitedMessageHandler* handler = nullptr;
    };
    static constexpr int16_t kAnyType = -1;
    CHIP_ERROR Register(Protocols::Id protocol, int16_t type, UnsolicitedMessageHandler* handler);
    CHIP_ERROR Unregister(Protocols::Id protocol, int16_t type);
    struct Slot {
        bool used = false;
        ExchangeContext context;
    };

    // Receiving.
    void ReceiveUnsecured(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                          const Inet::PeerAddress& source);
    void ReceiveSecure(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                       const Inet::PeerAddress& source);
    void Dispatch(Transport::Session* session, const PacketHeader& packet, const PayloadHeader& header, ByteSpan payload);
    ExchangeContext* FindExchange(const Transport::Session* session, uint16_t exchange_id, bool initiator);
    ExchangeContext* AllocateExchange(Transport::Session* session, uint16_t exchange_id, bool initiator,
                                      ExchangeDelegate* delegate);
    void ReleaseExchange(ExchangeContext* ec);
    bool SessionHasExchanges(const Transport::Session* session) const;
    static bool SessionInUse(const Transport::Session* session, void* self);

    // Sending.
    CHIP_ERROR SendOnExchange(ExchangeContext* ec, Protocols::Id protocol, uint8_t opcode, ByteSpan payload,
                              SendFlags flags);
    CHIP_ERROR SendStandaloneAck(Transport::Session* session, uint16_t exchange_id, bool initiator, uint32_t counter);
    // Encodes (and encrypts) one message on `session`; `counter` is the number it got.
    CHIP_ERROR BuildMessage(Transport::Session* session, const PayloadHeader& payload_header, ByteSpan payload,
                            uint8_t* out, size_t capacity, size_t& length, uint32_t& counter);
    CHIP_ERROR Transmit(Transport::Session* session, const uint8_t* message, size_t length);
    void FlushAck(ExchangeContext* ec);

    // Timers: one system-layer timer at the earliest deadline of every exchange.
    static void OnTimer(System::Layer* layer, void* self);
    void HandleTimers();
    void ScheduleTimer();
    System::Clock::Timestamp Now() const;
    System::Clock::Milliseconds32 NextBackoff(const Transport::Session* session, uint8_t transmissions);
    void CloseIfDone(ExchangeContext* ec);

    System::Layer* mLayer = nullptr;
    System::Clock::ClockBase* mClock = nullptr;
    MessageTransport* mTransport = nullptr;
    GroupMessageReceiver* mGroupReceiver = nullptr;
    // Each exchange made gets the next: a callback that freed its exchange, and perhaps
    // made another in its place, is told apart from one that did not.
    uint32_t mNextSerial = 0;
    Transport::SessionTable mSessions;
    ReliableMessageProtocolConfig mLocalMrp;
    Slot mExchanges[kMaxExchanges];
    SessionReleaseObserver* mSessionObservers = nullptr;
    Handler mHandlers[kMaxHandlers];
    uint16_t mNextExchangeId = 0;
    Counters mCounters;
    // A received message while it is decrypted and handled; a message while it is built.
    uint8_t mReceiveBuffer[Transport::kMaxMessageLength] = {};
    uint8_t mSendBuffer[Transport::kMaxMessageLength] = {};
};

}  // namespace Messaging
}  // namespace chip
