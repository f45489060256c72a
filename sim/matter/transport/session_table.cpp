// The fixed tables of unsecured and secure sessions, and the local session ids.
#include "matter/transport/session.h"

namespace chip {
namespace Transport {

namespace {

// Two peer addresses match only when port, interface index and address all agree.
bool same_peer(const Inet::PeerAddress& a, const Inet::PeerAddress& b) {
    return a.port == b.port && a.interface_index == b.interface_index && a.address == b.address;
}

}  // namespace

// Resets the table. Secure slots still in use are cleared so their keys are wiped, and all
// reservations are dropped. The next session id starts at a random 16-bit value from two DRBG
// bytes, low byte first: bytes 34 12 give 0x1234. A result of 0 becomes 1, since 0 marks a free
// reservation and CreateSecure refuses it.
CHIP_ERROR SessionTable::Init() {
    for (UnsecuredSlot& slot : mUnsecured) slot.used = false;
    for (SecureSlot& slot : mSecure) {
        if (slot.used) slot.session.Clear();
        slot.used = false;
    }
    for (uint16_t& id : mReservedIds) id = 0;
    ReturnErrorOnFailure(mGlobalUnsecuredCounter.Init());
    uint8_t random[2] = {};
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof random));
    mNextSessionId = static_cast<uint16_t>(random[0] | random[1] << 8);
    if (mNextSessionId == 0) mNextSessionId = 1;
    return CHIP_NO_ERROR;
}

// Linear search over used slots; both the ephemeral id and the peer address must match.
UnsecuredSession* SessionTable::FindUnsecured(NodeId ephemeral_initiator_node_id, const Inet::PeerAddress& peer) {
    for (UnsecuredSlot& slot : mUnsecured) {
        if (slot.used && slot.session.GetEphemeralInitiatorNodeId() == ephemeral_initiator_node_id &&
            same_peer(slot.session.GetPeerAddress(), peer)) {
            return &slot.session;
        }
    }
    return nullptr;
}

// Takes the first free slot. With none free, it reuses the used slot with the earliest last
// receive time among those in_use does not mark busy; ties keep the earlier slot, as the
// comparison is strict. A null in_use counts no session as busy. Returns null only when every slot
// is busy; otherwise the chosen slot is reinitialised for the new peer.
UnsecuredSession* SessionTable::CreateUnsecured(SessionRole role, NodeId ephemeral_initiator_node_id,
                                                const Inet::PeerAddress& peer, bool (*in_use)(const Session*, void*),
                                                void* context) {
    UnsecuredSlot* chosen = nullptr;
    for (UnsecuredSlot& slot : mUnsecured) {
        if (!slot.used) {
            chosen = &slot;
            break;
        }
    }
    if (chosen == nullptr) {
        for (UnsecuredSlot& slot : mUnsecured) {
            if (in_use != nullptr && in_use(&slot.session, context)) continue;
            if (chosen == nullptr || slot.session.GetLastReceiveTime() < chosen->session.GetLastReceiveTime()) {
                chosen = &slot;
            }
        }
    }
    if (chosen == nullptr) return nullptr;
    chosen->used = true;
    chosen->session.Init(role, ephemeral_initiator_node_id, peer);
    return &chosen->session;
}

// Only marks the matching slot free; the session object is not cleared, and a pointer not in the
// table changes nothing.
void SessionTable::Release(UnsecuredSession* session) {
    for (UnsecuredSlot& slot : mUnsecured) {
        if (&slot.session == session) slot.used = false;
    }
}

// An id is taken while it is reserved or while a used secure slot holds it as its local id.
bool SessionTable::IsSessionIdTaken(uint16_t id) const {
    for (const uint16_t reserved : mReservedIds) {
        if (reserved == id) return true;
    }
    for (const SecureSlot& slot : mSecure) {
        if (slot.used && slot.session.GetLocalSessionId() == id) return true;
    }
    return false;
}

// Needs a free reservation (an entry of 0) first, else CHIP_ERROR_NO_MEMORY. Candidates then run
// upward from mNextSessionId, skipping 0 and taken ids; 0xFFFF is followed by 1. At most 65536
// candidates are tried, enough to visit every value. The chosen id stays reserved until
// CreateSecure frees the reservation.
CHIP_ERROR SessionTable::AllocateSessionId(uint16_t& id) {
    uint16_t* free_reservation = nullptr;
    for (uint16_t& reserved : mReservedIds) {
        if (reserved == 0) {
            free_reservation = &reserved;
            break;
        }
    }
    VerifyOrReturnError(free_reservation != nullptr, CHIP_ERROR_NO_MEMORY);
    for (uint32_t tries = 0; tries < 0x10000u; ++tries) {
        const uint16_t candidate = mNextSessionId;
        mNextSessionId = static_cast<uint16_t>(mNextSessionId + 1);
        if (mNextSessionId == 0) mNextSessionId = 1;
        if (candidate == 0 || IsSessionIdTaken(candidate)) continue;
        *free_reservation = candidate;
        id = candidate;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

// Clears every reservation equal to id.
void SessionTable::FreeSessionId(uint16_t id) {
    for (uint16_t& reserved : mReservedIds) {
        if (reserved == id) reserved = 0;
    }
}

// A local id of 0 never belongs to a session, since CreateSecure refuses it.
SecureSession* SessionTable::FindSecure(uint16_t local_session_id) {
    if (local_session_id == 0) return nullptr;
    for (SecureSlot& slot : mSecure) {
        if (slot.used && slot.session.GetLocalSessionId() == local_session_id) return &slot.session;
    }
    return nullptr;
}

// Returns the first used slot on the fabric, in slot order. An undefined fabric never matches.
SecureSession* SessionTable::FindSecureOnFabric(FabricIndex fabric) {
    if (fabric == kUndefinedFabricIndex) return nullptr;
    for (SecureSlot& slot : mSecure) {
        if (slot.used && slot.session.GetFabricIndex() == fabric) return &slot.session;
    }
    return nullptr;
}

// Returns the first used slot of the given type, in slot order, or null.
SecureSession* SessionTable::FindSecureOfType(SecureSessionType type) {
    for (SecureSlot& slot : mSecure) {
        if (slot.used && slot.session.GetSecureSessionType() == type) return &slot.session;
    }
    return nullptr;
}

// Refuses id 0 and any id a live session already has, then fills the first free slot. The slot is
// marked used only after Init succeeds, then stamped as most recently used. The id's reservation
// is released, since the session now holds the id. A full table gives CHIP_ERROR_NO_MEMORY; this
// method evicts nothing.
CHIP_ERROR SessionTable::CreateSecure(const SecureSessionParams& params, SecureSession*& session) {
    VerifyOrReturnError(params.local_session_id != 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(FindSecure(params.local_session_id) == nullptr, CHIP_ERROR_INCORRECT_STATE);
    for (SecureSlot& slot : mSecure) {
        if (slot.used) continue;
        ReturnErrorOnFailure(slot.session.Init(params));
        slot.used = true;
        slot.last_use = ++mUseClock;
        FreeSessionId(params.local_session_id);
        session = &slot.session;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

// Clears the session, wiping its keys, and frees its slot. A pointer not in the table, or to a
// slot already free, is ignored.
void SessionTable::Release(SecureSession* session) {
    for (SecureSlot& slot : mSecure) {
        if (&slot.session == session && slot.used) {
            slot.session.Clear();
            slot.used = false;
        }
    }
}

// Counts used CASE slots on the fabric; each bool adds as 0 or 1.
size_t SessionTable::CaseSessionsOnFabric(FabricIndex fabric) const {
    size_t count = 0;
    for (const SecureSlot& slot : mSecure) {
        count += slot.used && slot.session.GetSecureSessionType() == SecureSessionType::kCASE &&
                 slot.session.GetFabricIndex() == fabric;
    }
    return count;
}

// Picks, without releasing it, the secure session to make room for incoming. Only CASE sessions
// can be chosen. An idle session beats any busy one; then the lower rank wins (same peer, then a
// fabric over its share, then any); then the older last_use. With a share of 3, an incoming CASE
// session on a fabric holding 3 makes the count 4, so that fabric's sessions rank
// kFabricOverShare. Returns null when no used CASE session exists.
SecureSession* SessionTable::EvictionCandidate(const SecureSessionParams& incoming,
                                               bool (*in_use)(const Session*, void*), void* context) {
    enum Rank : uint8_t { kSamePeer, kFabricOverShare, kAny, kNone };
    const auto rank = [&](const SecureSession& s) {
        if (s.GetSecureSessionType() != SecureSessionType::kCASE) return kNone;
        if (incoming.type == SecureSessionType::kCASE && s.GetFabricIndex() == incoming.fabric_index &&
            s.GetPeerNodeId() == incoming.peer_node_id) {
            return kSamePeer;
        }
        // The incoming session counts towards its own fabric's share.
        const size_t held = CaseSessionsOnFabric(s.GetFabricIndex()) +
                            (incoming.type == SecureSessionType::kCASE && s.GetFabricIndex() == incoming.fabric_index);
        return held > kCaseSessionsPerFabric ? kFabricOverShare : kAny;
    };
    SecureSlot* chosen = nullptr;
    bool chosen_busy = false;
    Rank chosen_rank = kNone;
    for (SecureSlot& slot : mSecure) {
        if (!slot.used) continue;
        const Rank r = rank(slot.session);
        if (r == kNone) continue;
        const bool busy = in_use != nullptr && in_use(&slot.session, context);
        const bool better = chosen == nullptr || (chosen_busy && !busy) ||
                            (busy == chosen_busy && (r < chosen_rank || (r == chosen_rank && slot.last_use < chosen->last_use)));
        if (better) {
            chosen = &slot;
            chosen_busy = busy;
            chosen_rank = r;
        }
    }
    return chosen != nullptr ? &chosen->session : nullptr;
}

// Stamps the session with the next clock value, making it the most recently used. Unsecured
// sessions take no part in this order.
void SessionTable::MarkUsed(const Session* session) {
    for (SecureSlot& slot : mSecure) {
        if (slot.used && &slot.session == session) slot.last_use = ++mUseClock;
    }
}

// True while the pointer names a used slot in either table.
bool SessionTable::IsLive(const Session* session) const {
    for (const UnsecuredSlot& slot : mUnsecured) {
        if (slot.used && &slot.session == session) return true;
    }
    for (const SecureSlot& slot : mSecure) {
        if (slot.used && &slot.session == session) return true;
    }
    return false;
}

size_t SessionTable::SecureSessionCount() const {
    size_t count = 0;
    for (const SecureSlot& slot : mSecure) count += slot.used ? 1 : 0;
    return count;
}

}  // namespace Transport
}  // namespace chip
