// The messages of passcode-authenticated session establishment (PASE) in the secure
// channel protocol, and their TLV forms. Every message is an anonymous structure with
// context tags:
//
//   PBKDFParamRequest  {1 initiatorRandom (32 bytes), 2 initiatorSessionId (u16),
//                       3 passcodeId (u16), 4 hasPBKDFParameters (bool),
//                       5 initiatorSessionParams (optional)}
//   PBKDFParamResponse {1 initiatorRandom (32 bytes), 2 responderRandom (32 bytes),
//                       3 responderSessionId (u16),
//                       4 pbkdf_parameters {1 iterations (u32), 2 salt (16..32 bytes)} (optional),
//                       5 responderSessionParams (optional)}
//   Pake1              {1 pA (65 bytes)}
//   Pake2              {1 pB (65 bytes), 2 cB (32 bytes)}
//   Pake3              {1 cA (32 bytes)}
//
// Session parameters: {1 idle interval (u32 ms), 2 active interval (u32 ms),
// 3 active threshold (u16 ms)}, each optional. Decoding checks types, lengths and
// ranges, refuses a repeated or missing required element and bytes after the structure,
// and skips context tags it does not know (later revisions add elements).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Pase {

// Opcodes of the secure channel protocol (protocol id 0x0000) that PASE uses.
enum class Opcode : uint8_t {
    kPbkdfParamRequest = 0x20,
    kPbkdfParamResponse = 0x21,
    kPake1 = 0x22,
    kPake2 = 0x23,
    kPake3 = 0x24,
    kStatusReport = 0x40,
};

constexpr uint16_t kSecureChannelProtocolId = 0x0000;

// StatusReport general codes and the secure channel's protocol codes that PASE gives.
constexpr uint16_t kGeneralCodeSuccess = 0;
constexpr uint16_t kGeneralCodeFailure = 1;
constexpr uint16_t kProtocolCodeSessionEstablishmentSuccess = 0x0000;
constexpr uint16_t kProtocolCodeInvalidParameter = 0x0002;

constexpr size_t kRandomLength = 32;
constexpr size_t kShareLength = Crypto::kP256_Point_Length;      // pA, pB
constexpr size_t kConfirmationLength = Crypto::kSHA256_Hash_Length;  // cA, cB
constexpr uint16_t kDefaultPasscodeId = 0;

// Room for the largest PASE message this stack writes or accepts (the response, whose
// salt and session parameters are its variable parts, stays far below it).
constexpr size_t kMaxMessageLength = 256;

// The session parameters a node offers during establishment: the MRP intervals the peer
// uses when it retransmits to this node.
struct SessionParameters {
    Optional<uint32_t> idle_interval_ms;
    Optional<uint32_t> active_interval_ms;
    Optional<uint16_t> active_threshold_ms;
    bool operator==(const SessionParameters& other) const {
        return idle_interval_ms == other.idle_interval_ms && active_interval_ms == other.active_interval_ms &&
               active_threshold_ms == other.active_threshold_ms;
    }
};

struct PbkdfParameters {
    uint32_t iterations = 0;
    uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
    size_t salt_length = 0;
    ByteSpan Salt() const { return ByteSpan(salt, salt_length); }
};

struct PbkdfParamRequest {
    uint8_t initiator_random[kRandomLength] = {};
    uint16_t initiator_session_id = 0;
    uint16_t passcode_id = kDefaultPasscodeId;
    bool has_pbkdf_parameters = false;
    Optional<SessionParameters> initiator_session_params;
};

struct PbkdfParamResponse {
    uint8_t initiator_random[kRandomLength] = {};
    uint8_t responder_random[kRandomLength] = {};
    uint16_t responder_session_id = 0;
    Optional<PbkdfParameters> pbkdf_parameters;
    Optional<SessionParameters> responder_session_params;
};

struct Pake1 {
    uint8_t pA[kShareLength] = {};
};

struct Pake2 {
    uint8_t pB[kShareLength] = {};
    uint8_t cB[kConfirmationLength] = {};
};

struct Pake3 {
    uint8_t cA[kConfirmationLength] = {};
};

// Encoders write the message into `out` and shorten it to the bytes written
// (CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit). An iteration count or salt outside
// the standard's ranges is refused with CHIP_ERROR_INVALID_ARGUMENT.
[[nodiscard]] CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const Pake1& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const Pake2& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const Pake3& message, MutableByteSpan& out);

// Decoders: a TLV error for malformed encodings, CHIP_ERROR_INVALID_ARGUMENT for a
// wrong length or a value out of range, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT for a repeated
// element or bytes after the structure, CHIP_ERROR_NOT_FOUND for a missing one.
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, PbkdfParamRequest& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, PbkdfParamResponse& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Pake1& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Pake2& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Pake3& message);

}  // namespace Pase
}  // namespace chip
