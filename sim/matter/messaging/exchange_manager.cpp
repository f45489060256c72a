// The exchange manager: sessions and handlers, and the receiving side (decoding, session
// lookup, decryption, duplicate detection, acknowledgements taken, exchanges found or
// made, messages handed to their delegates).
#include <string.h>

#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"
#include "matter/messaging/exchange.h"
#include "matter/messaging/group_messages.h"

namespace chip {
namespace Messaging {

namespace {

// Node ids an ephemeral initiator may take: the operational range.
constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;

// Writes the address into the caller's 48-byte buffer and returns it, for log lines.
const char* address_text(const Inet::PeerAddress& peer, char (&buffer)[48]) {
    return peer.address.ToString(buffer, sizeof buffer);
}

}  // namespace

// Fails when already initialised, which a non-null mLayer marks. The first exchange id is random:
// bytes {0x34, 0x12} give 0x1234, and ids count up from there. Without a clock, the system clock
// is used. Handlers, exchanges and counters start empty.
CHIP_ERROR ExchangeManager::Init(System::Layer* layer, MessageTransport* transport, System::Clock::ClockBase* clock) {
    VerifyOrReturnError(layer != nullptr && transport != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mLayer == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(mSessions.Init());
    uint8_t random[2] = {};
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof random));
    mNextExchangeId = static_cast<uint16_t>(random[0] | random[1] << 8);
    for (Slot& slot : mExchanges) slot.used = false;
    for (Handler& handler : mHandlers) handler = Handler();
    mCounters = Counters();
    mLayer = layer;
    mClock = clock != nullptr ? clock : &System::Clock::SystemClock();
    mTransport = transport;
    return CHIP_NO_ERROR;
}

// Aborts every open exchange, telling each still-open delegate. Then cancels the timer and resets
// the session table. Registered handlers stay until the next Init clears them.
void ExchangeManager::Shutdown() {
    if (mLayer == nullptr) return;
    for (Slot& slot : mExchanges) {
        if (slot.used) slot.context.Abort();
    }
    mLayer->CancelTimer(OnTimer, this);
    (void)mSessions.Init();
    mLayer = nullptr;
    mTransport = nullptr;
}

// One handler per pair of protocol and type. Registering the same pair again replaces the handler;
// otherwise the first free entry is taken. A full table gives CHIP_ERROR_NO_MEMORY.
CHIP_ERROR ExchangeManager::Register(Protocols::Id protocol, int16_t type, UnsolicitedMessageHandler* handler) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    Handler* free_slot = nullptr;
    for (Handler& entry : mHandlers) {
        if (entry.handler != nullptr && entry.protocol == protocol && entry.type == type) {
            entry.handler = handler;
            return CHIP_NO_ERROR;
        }
        if (entry.handler == nullptr && free_slot == nullptr) free_slot = &entry;
    }
    VerifyOrReturnError(free_slot != nullptr, CHIP_ERROR_NO_MEMORY);
    free_slot->protocol = protocol;
    free_slot->type = type;
    free_slot->handler = handler;
    return CHIP_NO_ERROR;
}

// Removes only an exact match, so unregistering a type leaves a protocol-wide kAnyType handler in
// place.
CHIP_ERROR ExchangeManager::Unregister(Protocols::Id protocol, int16_t type) {
    for (Handler& entry : mHandlers) {
        if (entry.handler != nullptr && entry.protocol == protocol && entry.type == type) {
            entry = Handler();
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NO_MESSAGE_HANDLER;
}

CHIP_ERROR ExchangeManager::RegisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol,
                                                                         UnsolicitedMessageHandler* handler) {
    return Register(protocol, kAnyType, handler);
}

CHIP_ERROR ExchangeManager::UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::Id protocol) {
    return Unregister(protocol, kAnyType);
}

CHIP_ERROR ExchangeManager::RegisterUnsolicitedMessageHandlerForType(Protocols::Id protocol, uint8_t type,
                                                                     UnsolicitedMessageHandler* handler) {
    return Register(protocol, type, handler);
}

CHIP_ERROR ExchangeManager::UnregisterUnsolicitedMessageHandlerForType(Protocols::Id protocol, uint8_t type) {
    return Unregister(protocol, type);
}

// Draws 8 random bytes into a little-endian node id, and draws again while it is undefined or
// above the operational range. For example, all 0xFF exceeds kMaxOperationalNodeId and is drawn
// again. A failing random source gives null.
Transport::UnsecuredSession* ExchangeManager::NewUnsecuredSession(const Inet::PeerAddress& peer,
                                                                  const ReliableMessageProtocolConfig& peer_mrp) {
    NodeId id = kUndefinedNodeId;
    while (id == kUndefinedNodeId || id > kMaxOperationalNodeId) {
        uint8_t random[8] = {};
        if (Crypto::DRBG_get_bytes(random, sizeof random) != CHIP_NO_ERROR) return nullptr;
        id = 0;
        for (size_t i = 0; i < sizeof random; ++i) id |= NodeId{random[i]} << (8 * i);
    }
    // Passing SessionInUse with this manager lets the session table ask whether any exchange still
    // uses a session.
    Transport::UnsecuredSession* session =
        mSessions.CreateUnsecured(Transport::SessionRole::kInitiator, id, peer, SessionInUse, this);
    if (session != nullptr) session->SetPeerMrpConfig(peer_mrp);
    return session;
}

// When the table is full, the session table names a session to give way. That session is expired
// like any other, its exchanges aborted and observers told, before one more try. A second failure
// is returned.
CHIP_ERROR ExchangeManager::EstablishSecureSession(const Transport::SecureSessionParams& params,
                                                   Transport::SecureSession*& session) {
    VerifyOrReturnError(IsInitialized(), CHIP_ERROR_INCORRECT_STATE);
    CHIP_ERROR err = mSessions.CreateSecure(params, session);
    if (err == CHIP_ERROR_NO_MEMORY) {
        Transport::SecureSession* victim = mSessions.EvictionCandidate(params, SessionInUse, this);
        if (victim != nullptr) {
            ChipLogProgress(ExchangeManager, "Session %u (fabric %u) gives way to a new session",
                            static_cast<unsigned>(victim->GetLocalSessionId()), static_cast<unsigned>(victim->GetFabricIndex()));
            ExpireSession(victim);
            err = mSessions.CreateSecure(params, session);
        }
    }
    ReturnErrorOnFailure(err);
    ChipLogProgress(ExchangeManager, "Secure session %u established as %s (peer session %u)",
                    static_cast<unsigned>(params.local_session_id),
                    params.role == Transport::SessionRole::kInitiator ? "initiator" : "responder",
                    static_cast<unsigned>(params.peer_session_id));
    return CHIP_NO_ERROR;
}

// A session that is not live is ignored, so a second expiry does nothing. Exchanges are aborted
// first, then observers told, then the session released.
void ExchangeManager::ExpireSession(Transport::Session* session) {
    if (session == nullptr || !mSessions.IsLive(session)) return;
    for (Slot& slot : mExchanges) {
        if (slot.used && slot.context.mSession == session) slot.context.Abort();
    }
    for (SessionReleaseObserver* observer = mSessionObservers; observer != nullptr;) {
        // The next link is read first because an observer may remove itself while being told.
        SessionReleaseObserver* next = observer->next;
        observer->OnSessionReleased(session);
        observer = next;
    }
    if (session->IsSecure()) {
        mSessions.Release(static_cast<Transport::SecureSession*>(session));
    } else {
        mSessions.Release(static_cast<Transport::UnsecuredSession*>(session));
    }
    ScheduleTimer();
}

// Removing first keeps an observer from being linked twice. The newest observer is told first.
void ExchangeManager::AddSessionReleaseObserver(SessionReleaseObserver* observer) {
    RemoveSessionReleaseObserver(observer);
    observer->next = mSessionObservers;
    mSessionObservers = observer;
}

// Walks the links by address, so the head and inner entries are unlinked alike. An observer not in
// the list is left alone.
void ExchangeManager::RemoveSessionReleaseObserver(SessionReleaseObserver* observer) {
    for (SessionReleaseObserver** link = &mSessionObservers; *link != nullptr; link = &(*link)->next) {
        if (*link == observer) {
            *link = observer->next;
            observer->next = nullptr;
            return;
        }
    }
}

// Tries successive ids, wrapping from 65535 to 0. With kMaxExchanges slots, kMaxExchanges + 1 ids
// contain at least one not held as initiator on this session. AllocateExchange can still refuse by
// its per-kind limits.
ExchangeContext* ExchangeManager::NewContext(Transport::Session* session, ExchangeDelegate* delegate) {
    VerifyOrReturnValue(IsInitialized() && session != nullptr && mSessions.IsLive(session), nullptr);
    for (size_t tries = 0; tries < kMaxExchanges + 1; ++tries) {
        const uint16_t id = mNextExchangeId++;
        if (FindExchange(session, id, true) == nullptr) return AllocateExchange(session, id, true, delegate);
    }
    return nullptr;
}

size_t ExchangeManager::ActiveExchangeCount() const {
    size_t count = 0;
    for (const Slot& slot : mExchanges) count += slot.used ? 1 : 0;
    return count;
}

// An exchange is keyed by session, id and role. The same id can be open twice on one session, once
// as initiator and once as responder.
ExchangeContext* ExchangeManager::FindExchange(const Transport::Session* session, uint16_t exchange_id, bool initiator) {
    for (Slot& slot : mExchanges) {
        ExchangeContext& ec = slot.context;
        if (slot.used && ec.mSession == session && ec.mExchangeId == exchange_id && ec.mInitiator == initiator) return &ec;
    }
    return nullptr;
}

// Secure and unsecured exchanges have separate limits, counted over used slots whose session is of
// the same kind. For example, with kMaxUnsecuredExchanges unsecured ones open, another unsecured
// one is refused even when slots are free.
ExchangeContext* ExchangeManager::AllocateExchange(Transport::Session* session, uint16_t exchange_id, bool initiator,
                                                   ExchangeDelegate* delegate) {
    size_t of_kind = 0;
    for (const Slot& slot : mExchanges) {
        of_kind += slot.used && slot.context.mSession != nullptr && slot.context.mSession->IsSecure() == session->IsSecure();
    }
    if (of_kind >= (session->IsSecure() ? kMaxSecureExchanges : kMaxUnsecuredExchanges)) return nullptr;
    for (Slot& slot : mExchanges) {
        if (slot.used) continue;
        slot.used = true;
        slot.context = ExchangeContext();
        slot.context.mManager = this;
        slot.context.mSession = session;
        slot.context.mDelegate = delegate;
        slot.context.mExchangeId = exchange_id;
        slot.context.mSerial = ++mNextSerial;
        slot.context.mInitiator = initiator;
        return &slot.context;
    }
    return nullptr;
}

// Frees the retransmission copy and resets the slot. A pointer not in the table changes nothing.
void ExchangeManager::ReleaseExchange(ExchangeContext* ec) {
    for (Slot& slot : mExchanges) {
        if (!slot.used || &slot.context != ec) continue;
        if (ec->mRetransmit.message != nullptr) Platform::MemoryFree(ec->mRetransmit.message);
        slot.context = ExchangeContext();
        slot.used = false;
    }
}

bool ExchangeManager::SessionHasExchanges(const Transport::Session* session) const {
    for (const Slot& slot : mExchanges) {
        if (slot.used && slot.context.mSession == session) return true;
    }
    return false;
}

// Static form of SessionHasExchanges for the session table, with `self` being the manager.
bool ExchangeManager::SessionInUse(const Transport::Session* session, void* self) {
    return static_cast<ExchangeManager*>(self)->SessionHasExchanges(session);
}

// ---- Receiving

void ExchangeManager::OnMessageReceived(const uint8_t* data, size_t size, const Inet::PeerAddress& source) {
    // Ignored before Init. The datagram is copied into mReceiveBuffer, which gives decryption a
    // writable buffer of bounded size; longer datagrams are dropped.
    if (!IsInitialized()) return;
    mCounters.received++;
    char peer[48];
    if (size > sizeof mReceiveBuffer) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Message of %u bytes from [%s]:%u dropped: too long", static_cast<unsigned>(size),
                        address_text(source, peer), static_cast<unsigned>(source.port));
        return;
    }
    memcpy(mReceiveBuffer, data, size);
    PacketHeader header;
    size_t header_length = 0;
    if (header.Decode(ByteSpan(mReceiveBuffer, size), header_length) != CHIP_NO_ERROR) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Message from [%s]:%u dropped: malformed message header",
                        address_text(source, peer), static_cast<unsigned>(source.port));
        return;
    }
    // Secured group messages go to the group receiver when one is set. Otherwise they fall through
    // and are dropped below as unsupported.
    if (header.GetSessionType() == SessionType::kGroup && !header.IsUnsecured() && mGroupReceiver != nullptr) {
        mCounters.group_messages++;
        mGroupReceiver->Receive(header, mReceiveBuffer, header_length, size);
        return;
    }
    // Only unicast messages without a group destination, privacy or control flags go further.
    if (header.GetSessionType() != SessionType::kUnicast || header.destination_group_id.HasValue() ||
        header.IsPrivacy() || header.IsControl()) {
        mCounters.dropped_unsupported++;
        ChipLogProgress(ExchangeManager, "Message from [%s]:%u dropped: security flags 0x%02x not supported",
                        address_text(source, peer), static_cast<unsigned>(source.port),
                        static_cast<unsigned>(header.security_flags));
        return;
    }
    if (header.IsUnsecured()) {
        ReceiveUnsecured(header, mReceiveBuffer, header_length, size, source);
    } else {
        ReceiveSecure(header, mReceiveBuffer, header_length, size, source);
    }
    // Receiving can leave acknowledgements owed and retransmissions settled, so the timer is
    // rescheduled.
    ScheduleTimer();
}

void ExchangeManager::ReceiveUnsecured(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                                       const Inet::PeerAddress& source) {
    char peer[48];
    // Unsecured messages have no tag, so the payload header is read straight after the message
    // header.
    const ByteSpan payload(message + header_length, length - header_length);
    PayloadHeader payload_header;
    size_t payload_header_length = 0;
    if (payload_header.Decode(payload, payload_header_length) != CHIP_NO_ERROR) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Unsecured message from [%s]:%u dropped: malformed protocol header",
                        address_text(source, peer), static_cast<unsigned>(source.port));
        return;
    }
    Transport::UnsecuredSession* session = nullptr;
    // A source node id marks an initiator, so only a session where this node responds matches. A
    // new responder session is made only when the protocol header says the sender initiates the
    // exchange.
    if (header.source_node_id.HasValue()) {
        // From an initiator, named by its ephemeral node id.
        session = mSessions.FindUnsecured(header.source_node_id.Value(), source);
        if (session != nullptr && session->GetRole() != Transport::SessionRole::kResponder) session = nullptr;
        if (session == nullptr && payload_header.IsInitiator()) {
            session = mSessions.CreateUnsecured(Transport::SessionRole::kResponder, header.source_node_id.Value(), source,
                                                SessionInUse, this);
        }
    } else if (header.destination_node_id.HasValue()) {
        // A responder's answer to this node's ephemeral id.
        session = mSessions.FindUnsecured(header.destination_node_id.Value(), source);
        // An answer must match a session this node opened as initiator.
        if (session != nullptr && session->GetRole() != Transport::SessionRole::kInitiator) session = nullptr;
    }
    if (session == nullptr) {
        mCounters.dropped_unknown_session++;
        ChipLogProgress(ExchangeManager, "Unsecured message from [%s]:%u dropped: no session for it",
                        address_text(source, peer), static_cast<unsigned>(source.port));
        return;
    }
    // With no authentication to wait for, the counter is checked and committed in one step.
    if (session->GetReceptionState().CheckAndCommit(header.message_counter) ==
        Transport::ReceptionState::Verdict::kDuplicate) {
        mCounters.dropped_duplicate++;
        ChipLogProgress(ExchangeManager, "Unsecured message %lu from [%s]:%u dropped: duplicate",
                        static_cast<unsigned long>(header.message_counter), address_text(source, peer),
                        static_cast<unsigned>(source.port));
        // A duplicate still gets an acknowledgement, since the peer resends when its
        // acknowledgement was lost. The ack's initiator flag is the opposite of the sender's.
        if (payload_header.NeedsAck()) {
            (void)SendStandaloneAck(session, payload_header.exchange_id, !payload_header.IsInitiator(),
                                    header.message_counter);
        }
        return;
    }
    // Only messages that pass the duplicate check refresh the session's receive time.
    session->MarkReceived(Now());
    Dispatch(session, header, payload_header, payload.SubSpan(payload_header_length));
}

void ExchangeManager::ReceiveSecure(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length,
                                    const Inet::PeerAddress& source) {
    char peer[48];
    // Secure messages find their session by session id alone; the source address plays no part in
    // the lookup.
    Transport::SecureSession* session = mSessions.FindSecure(header.session_id);
    if (session == nullptr) {
        mCounters.dropped_unknown_session++;
        ChipLogProgress(ExchangeManager, "Message from [%s]:%u dropped: unknown session %u", address_text(source, peer),
                        static_cast<unsigned>(source.port), static_cast<unsigned>(header.session_id));
        return;
    }
    // The counter is only checked here. It is committed after the message authenticates and
    // parses, so a message that fails authentication leaves the counter window unchanged.
    Transport::ReceptionState& reception = session->GetReceptionState();
    const bool duplicate = reception.Check(header.message_counter) == Transport::ReceptionState::Verdict::kDuplicate;
    MutableByteSpan payload;
    if (session->Decrypt(header, message, header_length, length, payload) != CHIP_NO_ERROR) {
        mCounters.dropped_bad_tag++;
        ChipLogProgress(ExchangeManager, "Message %lu on session %u from [%s]:%u dropped: authentication failed",
                        static_cast<unsigned long>(header.message_counter), static_cast<unsigned>(header.session_id),
                        address_text(source, peer), static_cast<unsigned>(source.port));
        return;
    }
    PayloadHeader payload_header;
    size_t payload_header_length = 0;
    if (payload_header.Decode(payload, payload_header_length) != CHIP_NO_ERROR) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Message on session %u dropped: malformed protocol header",
                        static_cast<unsigned>(header.session_id));
        return;
    }
    // Duplicates are reported only once authenticated, so the acknowledgement below answers a
    // genuine message.
    if (duplicate) {
        mCounters.dropped_duplicate++;
        ChipLogProgress(ExchangeManager, "Message %lu on session %u dropped: duplicate",
                        static_cast<unsigned long>(header.message_counter), static_cast<unsigned>(header.session_id));
        if (payload_header.NeedsAck()) {
            (void)SendStandaloneAck(session, payload_header.exchange_id, !payload_header.IsInitiator(),
                                    header.message_counter);
        }
        return;
    }
    reception.Commit(header.message_counter);
    // An authenticated message tells where the peer is now.
    session->SetPeerAddress(source);
    session->MarkReceived(Now());
    mSessions.MarkUsed(session);
    Dispatch(session, header, payload_header, payload.SubSpan(payload_header_length));
}

void ExchangeManager::Dispatch(Transport::Session* session, const PacketHeader& packet, const PayloadHeader& header,
                               ByteSpan payload) {
    // A piggybacked acknowledgement settles the exchange on this session whose kept message has
    // that counter. Its copy is freed, and CloseIfDone gets the chance to finish an exchange that
    // was closed while waiting.
    if (header.ack_counter.HasValue()) {
        for (Slot& slot : mExchanges) {
            ExchangeContext& ec = slot.context;
            if (slot.used && ec.mSession == session && ec.mRetransmit.active &&
                ec.mRetransmit.counter == header.ack_counter.Value()) {
                mCounters.acks_received++;
                ec.mRetransmit.active = false;
                Platform::MemoryFree(ec.mRetransmit.message);
                ec.mRetransmit.message = nullptr;
                CloseIfDone(&ec);
                break;
            }
        }
    }
    // A standalone acknowledgement carries nothing more to deliver.
    if (header.IsStandaloneAck()) return;

    // This end's exchange is the initiator's when the sender is not.
    ExchangeContext* ec = FindExchange(session, header.exchange_id, !header.IsInitiator());
    // A closed exchange takes no messages. If it is this id's responder, the check below also
    // keeps a handler from opening a second one, and the message is dropped with only an
    // acknowledgement.
    if (ec != nullptr && ec->mClosed) ec = nullptr;
    // Only a message from an initiator can open an exchange. A handler for the exact opcode wins;
    // otherwise the protocol's kAnyType handler is used.
    if (ec == nullptr && header.IsInitiator() && FindExchange(session, header.exchange_id, false) == nullptr) {
        UnsolicitedMessageHandler* handler = nullptr;
        for (const Handler& entry : mHandlers) {
            if (entry.handler == nullptr || !(entry.protocol == header.protocol)) continue;
            if (entry.type == header.opcode) {
                handler = entry.handler;
                break;
            }
            if (entry.type == kAnyType) handler = entry.handler;
        }
        if (handler != nullptr) {
            // The slot is taken before the handler runs, so a handler is never asked about a
            // message there is no room for.
            ec = AllocateExchange(session, header.exchange_id, false, nullptr);
            if (ec == nullptr) {
                // No room: the sender is not told it arrived, so it sends again.
                mCounters.dropped_no_exchange++;
                mCounters.dropped_no_room++;
                ChipLogProgress(ExchangeManager, "Message %lu (protocol 0x%04x opcode 0x%02x exchange %u) dropped: no room for its exchange",
                                static_cast<unsigned long>(packet.message_counter),
                                static_cast<unsigned>(header.protocol.protocol_id), static_cast<unsigned>(header.opcode),
                                static_cast<unsigned>(header.exchange_id));
                return;
            }
            ExchangeDelegate* delegate = nullptr;
            // The handler must succeed and supply a delegate. Otherwise the slot is given back and
            // the message is dropped below with an acknowledgement.
            if (ec != nullptr &&
                (handler->OnUnsolicitedMessageReceived(header, *session, delegate) != CHIP_NO_ERROR || delegate == nullptr)) {
                ReleaseExchange(ec);
                ec = nullptr;
            }
            if (ec != nullptr) ec->mDelegate = delegate;
        }
    }
    if (ec == nullptr) {
        mCounters.dropped_no_exchange++;
        ChipLogProgress(ExchangeManager, "Message %lu (protocol 0x%04x opcode 0x%02x exchange %u) dropped: no exchange takes it",
                        static_cast<unsigned long>(packet.message_counter),
                        static_cast<unsigned>(header.protocol.protocol_id), static_cast<unsigned>(header.opcode),
                        static_cast<unsigned>(header.exchange_id));
        // Acknowledged anyway, so the sender stops retransmitting a message that no exchange will
        // take.
        if (header.NeedsAck()) {
            (void)SendStandaloneAck(session, header.exchange_id, !header.IsInitiator(), packet.message_counter);
        }
        return;
    }
    // The acknowledgement is held for the next message sent on this exchange, with mAckDeadline
    // set kStandaloneAckTimeout ahead. Only the newest message's counter is kept.
    if (header.NeedsAck()) {
        // One acknowledgement owed at a time: an older one goes out now.
        if (ec->mAckOwed) FlushAck(ec);
        ec->mAckOwed = true;
        ec->mAckCounter = packet.message_counter;
        ec->mAckDeadline = Now() + System::Clock::Timestamp(kStandaloneAckTimeout.count());
    }
    // Any message on the exchange ends the wait for a response.
    ec->mAwaitingResponse = false;
    mCounters.delivered++;
    // Counted as delivered even when the exchange has no delegate to give it to.
    if (ec->mDelegate == nullptr) return;
    // A delegate's error is only logged, and the message stays acknowledged.
    const CHIP_ERROR err = ec->mDelegate->OnMessageReceived(ec, header, payload);
    if (err != CHIP_NO_ERROR) {
        ChipLogProgress(ExchangeManager, "Exchange %u: message 0x%02x not handled: %s", static_cast<unsigned>(header.exchange_id),
                        static_cast<unsigned>(header.opcode), err.Format());
    }
}

}  // namespace Messaging
}  // namespace chip
