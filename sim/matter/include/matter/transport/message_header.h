// The message format of the stack's UDP protocol: the message header (message flags,
// session id, security flags, message counter, optional source and destination, message
// extensions) and the protocol header that begins every message's payload (exchange
// flags, opcode, exchange id, protocol, acknowledged counter, secured extensions). All
// integers are little-endian. Decoding checks lengths and reserved values and never reads
// past the input; extensions are skipped as their length says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"

namespace chip {

namespace Protocols {

// A protocol: the vendor that defines it (0 for the standard's) and its number.
struct Id {
    VendorId vendor_id = 0;
    uint16_t protocol_id = 0;
    constexpr bool operator==(const Id& other) const {
        return vendor_id == other.vendor_id && protocol_id == other.protocol_id;
    }
    constexpr bool operator!=(const Id& other) const { return !(*this == other); }
    // As StatusReport carries it: vendor id in the high half.
    constexpr uint32_t ToFullyQualified() const { return uint32_t{vendor_id} << 16 | protocol_id; }
    static constexpr Id FromFullyQualified(uint32_t value) {
        return Id{static_cast<VendorId>(value >> 16), static_cast<uint16_t>(value & 0xFFFFu)};
    }
};

constexpr Id kSecureChannel{0, 0x0000};
constexpr Id kInteractionModel{0, 0x0001};
constexpr Id kBdx{0, 0x0002};
constexpr Id kUserDirectedCommissioning{0, 0x0003};

namespace SecureChannel {
// The secure channel protocol's opcodes.
enum class MsgType : uint8_t {
    kMsgCounterSyncReq = 0x00,
    kMsgCounterSyncRsp = 0x01,
    kStandaloneAck = 0x10,
    kPBKDFParamRequest = 0x20,
    kPBKDFParamResponse = 0x21,
    kPASE_Pake1 = 0x22,
    kPASE_Pake2 = 0x23,
    kPASE_Pake3 = 0x24,
    kCASE_Sigma1 = 0x30,
    kCASE_Sigma2 = 0x31,
    kCASE_Sigma3 = 0x32,
    kCASE_Sigma2Resume = 0x33,
    kStatusReport = 0x40,
    kICD_CheckIn = 0x50,
};
}  // namespace SecureChannel

}  // namespace Protocols

// Security flags' session type (bits 0 and 1).
enum class SessionType : uint8_t {
    kUnicast = 0,
    kGroup = 1,
};

// The message header, up to and including the message extensions. A message of a secure
// session is followed by its encrypted payload and a 16-byte tag; that of an unsecured one
// by its plain payload.
struct PacketHeader {
    static constexpr uint8_t kVersion = 0;
    // Message flags (byte 0): version in bits 4 to 7, S in bit 2, DSIZ in bits 0 and 1.
    static constexpr uint8_t kFlagSourceNodeId = 0x04;
    static constexpr uint8_t kDsizMask = 0x03;
    static constexpr uint8_t kDsizNone = 0;
    static constexpr uint8_t kDsizNodeId = 1;
    static constexpr uint8_t kDsizGroupId = 2;
    // Security flags (byte 3): P, C, MX in bits 7, 6, 5; session type in bits 0 and 1.
    static constexpr uint8_t kFlagPrivacy = 0x80;
    static constexpr uint8_t kFlagControl = 0x40;
    static constexpr uint8_t kFlagExtensions = 0x20;
    static constexpr uint8_t kSessionTypeMask = 0x03;
    static constexpr size_t kMinLength = 8;
    // Flags, session id, security flags, counter, both node ids (no extensions).
    static constexpr size_t kMaxLength = 8 + 8 + 8;

    uint16_t session_id = 0;
    uint8_t security_flags = 0;
    uint32_t message_counter = 0;
    Optional<NodeId> source_node_id;
    Optional<NodeId> destination_node_id;
    Optional<GroupId> destination_group_id;
    // Message extensions carried (MX): only their length is kept, as nothing reads them.
    bool has_extensions = false;
    uint16_t extensions_length = 0;

    SessionType GetSessionType() const { return static_cast<SessionType>(security_flags & kSessionTypeMask); }
    bool IsPrivacy() const { return (security_flags & kFlagPrivacy) != 0; }
    bool IsControl() const { return (security_flags & kFlagControl) != 0; }
    // Unsecured: the unicast session 0.
    bool IsUnsecured() const { return session_id == 0 && GetSessionType() == SessionType::kUnicast; }
    // From a message's first `size` bytes alone: whether it says it is on a secure unicast
    // session (a session id other than 0), as a peer with a session sends. It proves
    // nothing (the tag does): it only sorts datagrams before they are decoded.
    static bool ClaimsSecureSession(const uint8_t* head, size_t size) {
        return size >= 4 && (head[1] | head[2]) != 0 && (head[3] & kSessionTypeMask) == 0;
    }

    // Reads the header from the start of `message`; `length` is set to its size. A
    // version other than 0, DSIZ 3 or session type 2 or 3 give CHIP_ERROR_INVALID_ARGUMENT;
    // a message that ends inside the header or its extensions CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR Decode(ByteSpan message, size_t& length);
    // Writes the header (without extensions: MX is written clear) into `out`; `length`
    // is set to its size. CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit.
    CHIP_ERROR Encode(MutableByteSpan out, size_t& length) const;
    size_t EncodedLength() const;
};

// The protocol header at the start of a message's (decrypted) payload.
struct PayloadHeader {
    // Exchange flags (byte 0).
    static constexpr uint8_t kFlagInitiator = 0x01;
    static constexpr uint8_t kFlagAck = 0x02;
    static constexpr uint8_t kFlagReliable = 0x04;
    static constexpr uint8_t kFlagSecuredExtensions = 0x08;
    static constexpr uint8_t kFlagVendor = 0x10;
    static constexpr size_t kMinLength = 6;
    static constexpr size_t kMaxLength = 6 + 2 + 4;

    uint8_t exchange_flags = 0;
    uint8_t opcode = 0;
    uint16_t exchange_id = 0;
    Protocols::Id protocol;
    Optional<uint32_t> ack_counter;
    bool has_secured_extensions = false;
    uint16_t secured_extensions_length = 0;

    bool IsInitiator() const { return (exchange_flags & kFlagInitiator) != 0; }
    bool NeedsAck() const { return (exchange_flags & kFlagReliable) != 0; }
    bool HasMessageType(Protocols::Id p, uint8_t type) const { return protocol == p && opcode == type; }
    bool IsStandaloneAck() const {
        return HasMessageType(Protocols::kSecureChannel,
                              static_cast<uint8_t>(Protocols::SecureChannel::MsgType::kStandaloneAck));
    }

    // Reads the header from the start of `payload`; `length` is its size (the application
    // payload follows). Flags in bits 5 to 7 are ignored as reserved; a payload that ends
    // inside the header or its secured extensions gives CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR Decode(ByteSpan payload, size_t& length);
    // Writes the header (V when the vendor is not 0, A when an acknowledged counter is
    // set; secured extensions never): `length` is its size.
    CHIP_ERROR Encode(MutableByteSpan out, size_t& length) const;
    size_t EncodedLength() const;
};

}  // namespace chip
