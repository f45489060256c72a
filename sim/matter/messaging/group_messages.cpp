// Group messages received: the key found, the message authenticated and decrypted, the
// sender's counter checked, the payload handed on.
#include "matter/messaging/group_messages.h"

#include <inttypes.h>
#include <string.h>

#include "matter/core/logging.h"
#include "matter/transport/session.h"

namespace chip {
namespace Messaging {

namespace {

// These are the HKDF info labels. The lengths passed below leave out the terminating NUL.
constexpr char kGroupKeyInfo[] = "GroupKey v1.0";
constexpr char kGroupKeyHashInfo[] = "GroupKeyHash";

// Wipes key material so that the compiler keeps the stores.
void wipe(void* data, size_t length) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

}  // namespace

// Derives the operational group key with HKDF-SHA256, using the epoch key as input and the
// compressed fabric id as salt.
CHIP_ERROR DeriveOperationalGroupKey(const uint8_t (&epoch_key)[kGroupKeyLength], uint64_t compressed_fabric_id,
                                     uint8_t (&key)[kGroupKeyLength]) {
    uint8_t salt[8];
    // The salt is the id in big-endian order: 0x0102030405060708 gives the bytes 01 02 03 04 05 06
    // 07 08.
    for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(compressed_fabric_id >> (8 * (7 - i)));
    Crypto::HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(epoch_key, sizeof epoch_key, salt, sizeof salt, reinterpret_cast<const uint8_t*>(kGroupKeyInfo),
                            sizeof kGroupKeyInfo - 1, key, sizeof key);
}

// The session id is the first two bytes of an unsalted HKDF-SHA256 over the key.
CHIP_ERROR DeriveGroupSessionId(const uint8_t (&key)[kGroupKeyLength], uint16_t& session_id) {
    uint8_t hash[2];
    Crypto::HKDF_sha hkdf;
    ReturnErrorOnFailure(hkdf.HKDF_SHA256(key, sizeof key, nullptr, 0, reinterpret_cast<const uint8_t*>(kGroupKeyHashInfo),
                                          sizeof kGroupKeyHashInfo - 1, hash, sizeof hash));
    // The bytes are read big-endian, so hash {0xAB, 0xCD} gives 0xABCD.
    session_id = static_cast<uint16_t>(hash[0] << 8 | hash[1]);
    return CHIP_NO_ERROR;
}

void GroupMessageReceiver::Init(GroupKeySource* keys, GroupMessageDelegate* delegate) {
    mKeys = keys;
    mDelegate = delegate;
    // Clears every peer's replay history and all counters, so calling Init again also resets a
    // receiver that was already used.
    for (Peer& peer : mPeers) peer = Peer();
    mCounters = Counters();
}

void GroupMessageReceiver::Shutdown() {
    // Peer history stays until the next Init.
    mKeys = nullptr;
    mDelegate = nullptr;
}

// Searches linearly by fabric and node, and returns nullptr when the sender has no history yet.
GroupMessageReceiver::Peer* GroupMessageReceiver::FindPeer(FabricIndex fabric, NodeId node) {
    for (Peer& peer : mPeers) {
        if (peer.used && peer.fabric == fabric && peer.node == node) return &peer;
    }
    return nullptr;
}

// Takes the first free entry, or otherwise the entry with the smallest last_heard, meaning the
// sender delivered from longest ago. The entry is reset so its replay state starts fresh.
GroupMessageReceiver::Peer& GroupMessageReceiver::NewPeer(FabricIndex fabric, NodeId node) {
    Peer* slot = &mPeers[0];
    for (Peer& peer : mPeers) {
        if (!peer.used) {
            slot = &peer;
            break;
        }
        // This line is reached only while every entry seen so far is in use.
        if (peer.last_heard < slot->last_heard) slot = &peer;
    }
    *slot = Peer();
    slot->used = true;
    slot->fabric = fabric;
    slot->node = node;
    return *slot;
}

// Drops the replay history of every sender on this fabric.
void GroupMessageReceiver::ForgetFabric(FabricIndex fabric) {
    for (Peer& peer : mPeers) {
        if (peer.used && peer.fabric == fabric) peer = Peer();
    }
}

void GroupMessageReceiver::Receive(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length) {
    if (!IsInitialized()) return;
    mCounters.received++;
    // The message needs a group id and a source id, no privacy or control flag, and room for the
    // tag after the header. The length test also keeps the subtraction below from wrapping.
    if (!header.destination_group_id.HasValue() || !header.source_node_id.HasValue() || header.IsPrivacy() ||
        header.IsControl() || length < header_length + Transport::kMessageTagLength) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Group message dropped: it needs a group, a source, no privacy and no control flag");
        return;
    }
    const GroupId group = header.destination_group_id.Value();
    const NodeId source = header.source_node_id.Value();
    GroupKeyCandidate keys[kMaxKeysTried];
    // Several keys may match one 16-bit session id, so up to kMaxKeysTried candidates are tried.
    const size_t count = mKeys->FindGroupKeys(group, header.session_id, keys, kMaxKeysTried);
    uint8_t nonce[Crypto::kAES_CCM128_Nonce_Length];
    // The nonce is built from the security flags, the counter and the source node, and is the same
    // for every candidate key.
    Transport::BuildMessageNonce(header.security_flags, header.message_counter, source, nonce);
    const size_t encrypted = length - header_length - Transport::kMessageTagLength;
    // The ciphertext follows the header and ends where the tag begins. The header itself is passed
    // as authenticated data.
    uint8_t* data = message + header_length;
    uint8_t plain[Transport::kMaxMessageLength];
    FabricIndex fabric = kUndefinedFabricIndex;
    // The first key that authenticates the message wins, and setting its fabric ends the loop.
    for (size_t i = 0; i < count && fabric == kUndefinedFabricIndex; ++i) {
        Crypto::Aes128KeyHandle handle;
        memcpy(handle.AsMutable<Crypto::Symmetric128BitsKeyByteArray>(), keys[i].key, kGroupKeyLength);
        if (Crypto::AES_CCM_decrypt(data, encrypted, message, header_length, data + encrypted, Transport::kMessageTagLength,
                                    handle, nonce, sizeof nonce, plain) == CHIP_NO_ERROR) {
            fabric = keys[i].fabric;
        }
        wipe(handle.AsMutable<Crypto::Symmetric128BitsKeyByteArray>(), kGroupKeyLength);
    }
    // The candidate keys are wiped whether or not one of them worked.
    wipe(keys, sizeof keys);
    if (fabric == kUndefinedFabricIndex) {
        mCounters.dropped_no_key++;
        ChipLogProgress(ExchangeManager, "Group message %" PRIu32 " for group 0x%04x dropped: no key of session 0x%04x opens it",
                        header.message_counter, static_cast<unsigned>(group), static_cast<unsigned>(header.session_id));
        return;
    }
    // The replay check comes only after authentication, so a message that fails it never touches
    // counter state.
    Peer* peer = FindPeer(fabric, source);
    // A sender with no history has nothing to check against, so its message passes this step.
    if (peer != nullptr && peer->reception.Check(header.message_counter) == Transport::ReceptionState::Verdict::kDuplicate) {
        mCounters.dropped_replayed++;
        ChipLogProgress(ExchangeManager, "Group message %" PRIu32 " from node 0x%016" PRIx64 " dropped: replayed",
                        header.message_counter, source);
        return;
    }
    PayloadHeader payload_header;
    size_t payload_header_length = 0;
    // The decrypted data starts with the protocol header, and its decoded length marks where the
    // application payload begins.
    if (payload_header.Decode(ByteSpan(plain, encrypted), payload_header_length) != CHIP_NO_ERROR) {
        mCounters.dropped_malformed++;
        ChipLogProgress(ExchangeManager, "Group message %" PRIu32 " dropped: malformed protocol header", header.message_counter);
        return;
    }
    // The peer is created and the counter committed only after the header decodes. This way a
    // malformed message neither evicts a peer nor uses up a counter.
    if (peer == nullptr) peer = &NewPeer(fabric, source);
    peer->reception.Commit(header.message_counter);
    // mHeard is a running sequence that gives the order NewPeer evicts by.
    peer->last_heard = ++mHeard;
    mCounters.delivered++;
    // The delegate receives the payload without the protocol header. It lives in the local plain
    // buffer, so it is only valid during this call.
    mDelegate->OnGroupMessage(fabric, group, source, payload_header,
                              ByteSpan(plain + payload_header_length, encrypted - payload_header_length));
}

}  // namespace Messaging
}  // namespace chip
