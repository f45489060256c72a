// The messages of certificate-authenticated session establishment (CASE) in the secure
// channel protocol, and their TLV forms. Every message is an anonymous structure with
// context tags:
//
//   Sigma1   {1 initiatorRandom (32 bytes), 2 initiatorSessionId (u16),
//             3 destinationId (32 bytes), 4 initiatorEphPubKey (65 bytes),
//             5 initiatorSessionParams (optional), 6 resumptionID (16 bytes, optional),
//             7 initiatorResumeMIC (16 bytes, optional)}
//   Sigma2   {1 responderRandom (32 bytes), 2 responderSessionId (u16),
//             3 responderEphPubKey (65 bytes), 4 encrypted2 (TBEData2 and its 16-byte MIC),
//             5 responderSessionParams (optional)}
//   Sigma3   {1 encrypted3 (TBEData3 and its 16-byte MIC)}
//
// and, inside the encrypted parts and under the signatures:
//
//   TBSData2 {1 responderNOC, 2 responderICAC (optional), 3 responderEphPubKey, 4 initiatorEphPubKey}
//   TBEData2 {1 responderNOC, 2 responderICAC (optional), 3 signature (64 bytes), 4 resumptionID (16 bytes)}
//   TBSData3 {1 initiatorNOC, 2 initiatorICAC (optional), 3 initiatorEphPubKey, 4 responderEphPubKey}
//   TBEData3 {1 initiatorNOC, 2 initiatorICAC (optional), 3 signature (64 bytes)}
//
// The session parameters are PASE's. Decoding checks types, lengths and presence, refuses
// a repeated element and bytes after the structure, and skips context tags it does not
// know. Byte strings of variable length (certificates, the encrypted parts) are spans into
// the decoded payload: valid as long as it is.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"
#include "matter/secure_channel/pase_messages.h"
#include "matter/transport/session.h"

namespace chip {
namespace Case {

// Opcodes of the secure channel protocol (protocol id 0x0000) that CASE uses.
enum class Opcode : uint8_t {
    kSigma1 = 0x30,
    kSigma2 = 0x31,
    kSigma3 = 0x32,
    kSigma2Resume = 0x33,
    kStatusReport = 0x40,
};

using SessionParameters = Pase::SessionParameters;

constexpr size_t kRandomLength = 32;
constexpr size_t kDestinationIdLength = Crypto::kSHA256_Hash_Length;
constexpr size_t kPublicKeyLength = Crypto::kP256_PublicKey_Length;
constexpr size_t kResumptionIdLength = 16;
constexpr size_t kMicLength = Crypto::kAES_CCM128_Tag_Length;
constexpr size_t kSignatureLength = Crypto::kP256_ECDSA_Signature_Length_Raw;
constexpr size_t kIpkLength = Crypto::kAES_CCM128_Key_Length;
// The longest certificate (NOC or ICAC) in its TLV form.
constexpr size_t kMaxCertificateLength = 400;

// The TBEData parts with their MIC, at their longest (two certificates, the signature, the
// resumption id, the TLV around them).
constexpr size_t kMaxTbeDataLength = 2 * kMaxCertificateLength + kSignatureLength + kResumptionIdLength + 32;
constexpr size_t kMaxEncryptedLength = kMaxTbeDataLength + kMicLength;
// The TBSData at its longest: two certificates (with two-byte lengths), two keys.
constexpr size_t kMaxTbsDataLength = 2 * (4 + kMaxCertificateLength) + 2 * (3 + kPublicKeyLength) + 2;
// Room for the largest CASE message this stack writes or accepts (Sigma2 at its longest).
constexpr size_t kMaxMessageLength = kMaxEncryptedLength + kRandomLength + kPublicKeyLength + 64;
static_assert(kMaxMessageLength <= Transport::kMaxMessageLength - 64, "a Sigma2 fits one message with its headers");

struct Sigma1 {
    uint8_t initiator_random[kRandomLength] = {};
    uint16_t initiator_session_id = 0;
    uint8_t destination_id[kDestinationIdLength] = {};
    uint8_t initiator_eph_pub_key[kPublicKeyLength] = {};
    Optional<SessionParameters> initiator_session_params;
    bool has_resumption_id = false;
    uint8_t resumption_id[kResumptionIdLength] = {};
    bool has_initiator_resume_mic = false;
    uint8_t initiator_resume_mic[kMicLength] = {};
};

struct Sigma2 {
    uint8_t responder_random[kRandomLength] = {};
    uint16_t responder_session_id = 0;
    uint8_t responder_eph_pub_key[kPublicKeyLength] = {};
    ByteSpan encrypted2;  // 17 to kMaxEncryptedLength bytes
    Optional<SessionParameters> responder_session_params;
};

struct Sigma3 {
    ByteSpan encrypted3;  // 17 to kMaxEncryptedLength bytes
};

// TBSData2 and TBSData3 have one form: the sender's certificates, its ephemeral key, then
// the receiver's.
struct TbsData {
    ByteSpan noc;
    ByteSpan icac;  // empty: none
    uint8_t sender_eph_pub_key[kPublicKeyLength] = {};
    uint8_t receiver_eph_pub_key[kPublicKeyLength] = {};
};

// TBEData2 (with the resumption id) and TBEData3 (without).
struct TbeData {
    ByteSpan noc;
    ByteSpan icac;  // empty: none
    uint8_t signature[kSignatureLength] = {};
    bool has_resumption_id = false;
    uint8_t resumption_id[kResumptionIdLength] = {};
};

// Encoders write the message into `out` and shorten it to the bytes written
// (CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit); a certificate or encrypted part of a
// length the decoder would refuse gives CHIP_ERROR_INVALID_ARGUMENT.
[[nodiscard]] CHIP_ERROR Encode(const Sigma1& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const Sigma2& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const Sigma3& message, MutableByteSpan& out);
[[nodiscard]] CHIP_ERROR Encode(const TbsData& data, MutableByteSpan& out);
// TBEData2 when `data.has_resumption_id`, TBEData3 otherwise.
[[nodiscard]] CHIP_ERROR Encode(const TbeData& data, MutableByteSpan& out);

// Decoders: a TLV error for malformed encodings, CHIP_ERROR_INVALID_ARGUMENT for a
// wrong length, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT for a repeated element or bytes after
// the structure, CHIP_ERROR_NOT_FOUND for a missing one.
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Sigma1& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Sigma2& message);
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, Sigma3& message);
// TBEData2 (the resumption id required) when `with_resumption_id`, TBEData3 otherwise (a
// resumption id there is an unknown element, skipped).
[[nodiscard]] CHIP_ERROR Decode(ByteSpan payload, TbeData& data, bool with_resumption_id);

}  // namespace Case
}  // namespace chip
