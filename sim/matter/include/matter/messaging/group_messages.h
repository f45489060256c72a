// Group messages: a message secured with an operational group key (session type group,
// the group id as its destination, the sender's node id as its source) to every node of
// a group, with no session, no exchange and no acknowledgement.
//
// The receiver asks its key source for the keys of the group whose group session id is
// the message's, and tries each until one authenticates the message (the session id
// narrows the keys, it does not name one). The sender's counter is kept per fabric and
// source node: the first message of a peer is trusted as it is (trust-first), then a
// counter seen before, or one behind the window of 32 below the largest, is a replay.
// What passes goes to the delegate with the fabric, the group and the sender. Messages
// without a key, replayed, malformed, control messages and private ones are dropped with
// a log line. Everything runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/transport/message_counter.h"
#include "matter/transport/message_header.h"

namespace chip {
namespace Messaging {

constexpr size_t kGroupKeyLength = Crypto::kAES_CCM128_Key_Length;

// The operational group key of an epoch key: HKDF-SHA256 with the compressed fabric id
// (8 bytes, big-endian) as salt and "GroupKey v1.0" as info.
CHIP_ERROR DeriveOperationalGroupKey(const uint8_t (&epoch_key)[kGroupKeyLength], uint64_t compressed_fabric_id,
                                     uint8_t (&key)[kGroupKeyLength]);
// Its group session id: 2 bytes of HKDF-SHA256 with no salt and "GroupKeyHash" as info,
// big-endian.
CHIP_ERROR DeriveGroupSessionId(const uint8_t (&key)[kGroupKeyLength], uint16_t& session_id);

// A key a message of a group may be secured with, and the fabric it is of.
struct GroupKeyCandidate {
    FabricIndex fabric = kUndefinedFabricIndex;
    uint8_t key[kGroupKeyLength] = {};
};

class GroupKeySource {
public:
    virtual ~GroupKeySource() = default;
    // Fills up to `max` keys of `group` whose session id is `session_id`; returns how many.
    virtual size_t FindGroupKeys(GroupId group, uint16_t session_id, GroupKeyCandidate* keys, size_t max) = 0;
};

class GroupMessageDelegate {
public:
    virtual ~GroupMessageDelegate() = default;
    virtual void OnGroupMessage(FabricIndex fabric, GroupId group, NodeId source, const PayloadHeader& header,
                                ByteSpan payload) = 0;
};

class GroupMessageReceiver {
public:
    // Senders whose counters are kept (the least recently heard goes first); keys tried
    // per message.
    static constexpr size_t kMaxPeers = 16;
    static constexpr size_t kMaxKeysTried = 8;

    struct Counters {
        uint32_t received = 0;
        uint32_t delivered = 0;
        uint32_t dropped_malformed = 0;
        uint32_t dropped_no_key = 0;
        uint32_t dropped_replayed = 0;
    };

    void Init(GroupKeySource* keys, GroupMessageDelegate* delegate);
    void Shutdown();
    bool IsInitialized() const { return mKeys != nullptr; }

    // A message whose header says group; `message` is decrypted in place.
    void Receive(const PacketHeader& header, uint8_t* message, size_t header_length, size_t length);
    // The counters of a fabric's senders go (its removal).
    void ForgetFabric(FabricIndex fabric);

    Counters GetCounters() const { return mCounters; }

private:
    struct Peer {
        bool used = false;
        FabricIndex fabric = kUndefinedFabricIndex;
        NodeId node = 0;
        uint32_t last_heard = 0;
        Transport::ReceptionState reception{Transport::ReceptionState::Kind::kGroup};
    };
    Peer* FindPeer(FabricIndex fabric, NodeId node);
    Peer& NewPeer(FabricIndex fabric, NodeId node);

    GroupKeySource* mKeys = nullptr;
    GroupMessageDelegate* mDelegate = nullptr;
    Peer mPeers[kMaxPeers];
    uint32_t mHeard = 0;
    Counters mCounters;
};

}  // namespace Messaging
}  // namespace chip
