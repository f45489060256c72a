// The TLV forms of the CASE messages and of the data under their signatures and
// encryption.
#include "matter/secure_channel/case_messages.h"

#include "establishment_tlv_i.h"
#include "matter/core/tlv.h"

namespace chip {
namespace Case {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVWriter;
using namespace EstablishmentTlv;

// Writes and reads the TLV forms of the three CASE Sigma messages and of the signed (TBS) and
// encrypted (TBE) data they carry. Each Encode first refuses lengths it cannot write, then hands
// WriteMessage a lambda that puts the fields under context tags in ascending order. Each Decode
// resets its output, then hands ReadMessage the set of required tags and a lambda called once per
// element, which fills the field for that tag and skips tags it does not know. Byte strings of
// variable length come back as spans into the payload, so a decoded Sigma2, Sigma3 or TbeData is
// usable only while that payload lives. The minimum encrypted length asks for at least one byte
// beyond the MIC: with a 16-byte MIC, a 16-byte part is refused and a 17-byte one is taken.
constexpr size_t kMinEncryptedLength = kMicLength + 1;

bool CertificateLengthOk(ByteSpan certificate, bool required) {
    // An empty span means the certificate is absent. That is acceptable for the optional ICAC and
    // refused for the NOC; a present certificate may be at most kMaxCertificateLength bytes.
    if (certificate.empty()) return !required;
    return certificate.size() <= kMaxCertificateLength;
}

bool EncryptedLengthOk(ByteSpan encrypted) {
    return encrypted.size() >= kMinEncryptedLength && encrypted.size() <= kMaxEncryptedLength;
}

// A byte string of `min` to `max` bytes, as a span into the payload.
CHIP_ERROR ReadBytes(const TLVReader& reader, size_t min, size_t max, ByteSpan& out) {
    // The type is checked before Get, so an integer or structure under this tag gives
    // CHIP_ERROR_WRONG_TLV_TYPE rather than a length error.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    ByteSpan value;
    ReturnErrorOnFailure(reader.Get(value));
    // A length outside [min, max] gives CHIP_ERROR_INVALID_ARGUMENT, the error the session layer
    // counts as an invalid value rather than a malformed message. `out` is untouched on every
    // failure.
    VerifyOrReturnError(value.size() >= min && value.size() <= max, CHIP_ERROR_INVALID_ARGUMENT);
    out = value;
    return CHIP_NO_ERROR;
}

// The NOC always goes under tag 1, so callers must check that it is present. The ICAC goes under
// tag 2 only when present, which suits Decode(TbeData): it refuses an ICAC element of zero bytes.
CHIP_ERROR PutCertificates(TLVWriter& writer, ByteSpan noc, ByteSpan icac) {
    ReturnErrorOnFailure(writer.Put(ContextTag(1), noc));
    if (!icac.empty()) ReturnErrorOnFailure(writer.Put(ContextTag(2), icac));
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- Sigma1

CHIP_ERROR Encode(const Sigma1& message, MutableByteSpan& out) {
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.initiator_random, kRandomLength));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), message.initiator_session_id));
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(3), message.destination_id, kDestinationIdLength));
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(4), message.initiator_eph_pub_key, kPublicKeyLength));
        if (message.initiator_session_params.HasValue()) {
            ReturnErrorOnFailure(WriteSessionParameters(writer, 5, message.initiator_session_params.Value()));
        }
        // Tags 6 and 7 each follow their own flag; the encoder does not require both or neither,
        // while the responder checks the pair on receipt.
        if (message.has_resumption_id) {
            ReturnErrorOnFailure(writer.PutBytes(ContextTag(6), message.resumption_id, kResumptionIdLength));
        }
        if (message.has_initiator_resume_mic) {
            ReturnErrorOnFailure(writer.PutBytes(ContextTag(7), message.initiator_resume_mic, kMicLength));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan payload, Sigma1& message) {
    // Resetting first clears the optional parameters and both resumption flags left by an earlier
    // decode into the same object, because only tags that are present set them.
    message = Sigma1();
    // Tags 1 to 4 are required. The tests show that a missing one fails with CHIP_ERROR_NOT_FOUND,
    // a repeated tag or bytes after the structure with CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, and a
    // session id wider than 16 bits with CHIP_ERROR_INVALID_INTEGER_VALUE.
    return ReadMessage(payload, Bits(1, 2, 3, 4), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.initiator_random, kRandomLength);
        case 2:
            return reader.Get(message.initiator_session_id);
        case 3:
            return ReadFixedBytes(reader, message.destination_id, kDestinationIdLength);
        case 4:
            return ReadFixedBytes(reader, message.initiator_eph_pub_key, kPublicKeyLength);
        case 5:
            return ReadSessionParameters(reader, message.initiator_session_params.Emplace());
        case 6:
            // The flag is raised before the read, but a wrong length fails the whole decode, so a
            // raised flag with an unread buffer is not returned as success.
            message.has_resumption_id = true;
            return ReadFixedBytes(reader, message.resumption_id, kResumptionIdLength);
        case 7:
            message.has_initiator_resume_mic = true;
            return ReadFixedBytes(reader, message.initiator_resume_mic, kMicLength);
        // Unknown tags are skipped, not refused; the tests append tag 9 and still get
        // CHIP_NO_ERROR.
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// ---- Sigma2

CHIP_ERROR Encode(const Sigma2& message, MutableByteSpan& out) {
    // The encrypted part is checked before anything is written. An empty, MIC-only or oversize
    // part returns CHIP_ERROR_INVALID_ARGUMENT without WriteMessage being called.
    VerifyOrReturnError(EncryptedLengthOk(message.encrypted2), CHIP_ERROR_INVALID_ARGUMENT);
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.responder_random, kRandomLength));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), message.responder_session_id));
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(3), message.responder_eph_pub_key, kPublicKeyLength));
        ReturnErrorOnFailure(writer.Put(ContextTag(4), message.encrypted2));
        if (message.responder_session_params.HasValue()) {
            ReturnErrorOnFailure(WriteSessionParameters(writer, 5, message.responder_session_params.Value()));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan payload, Sigma2& message) {
    message = Sigma2();
    return ReadMessage(payload, Bits(1, 2, 3, 4), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.responder_random, kRandomLength);
        case 2:
            return reader.Get(message.responder_session_id);
        case 3:
            return ReadFixedBytes(reader, message.responder_eph_pub_key, kPublicKeyLength);
        case 4:
            // These are the encoder's bounds, so a part of exactly kMicLength bytes is refused
            // here as an invalid value before any decryption is tried.
            return ReadBytes(reader, kMinEncryptedLength, kMaxEncryptedLength, message.encrypted2);
        case 5:
            return ReadSessionParameters(reader, message.responder_session_params.Emplace());
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// ---- Sigma3

CHIP_ERROR Encode(const Sigma3& message, MutableByteSpan& out) {
    VerifyOrReturnError(EncryptedLengthOk(message.encrypted3), CHIP_ERROR_INVALID_ARGUMENT);
    return WriteMessage(out, [&](TLVWriter& writer) {
        return writer.Put(ContextTag(1), message.encrypted3);
    });
}

CHIP_ERROR Decode(ByteSpan payload, Sigma3& message) {
    message = Sigma3();
    return ReadMessage(payload, Bits(1), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        return tag == 1 ? ReadBytes(reader, kMinEncryptedLength, kMaxEncryptedLength, message.encrypted3) : CHIP_NO_ERROR;
    });
}

// ---- TBSData2 and TBSData3

CHIP_ERROR Encode(const TbsData& data, MutableByteSpan& out) {
    // A missing NOC, or either certificate over the maximum, returns CHIP_ERROR_INVALID_ARGUMENT.
    // This is how an overlong NOC stops SealCredentials before Sigma2 is sent.
    VerifyOrReturnError(CertificateLengthOk(data.noc, true) && CertificateLengthOk(data.icac, false),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(PutCertificates(writer, data.noc, data.icac));
        // Sender's key under tag 3 and receiver's under tag 4. The signer and the verifier each
        // build this with the keys placed from the signer's view, so both produce the same bytes.
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(3), data.sender_eph_pub_key, kPublicKeyLength));
        return writer.PutBytes(ContextTag(4), data.receiver_eph_pub_key, kPublicKeyLength);
    });
}

// ---- TBEData2 and TBEData3

CHIP_ERROR Encode(const TbeData& data, MutableByteSpan& out) {
    VerifyOrReturnError(CertificateLengthOk(data.noc, true) && CertificateLengthOk(data.icac, false),
                        CHIP_ERROR_INVALID_ARGUMENT);
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(PutCertificates(writer, data.noc, data.icac));
        // TBS and TBE share tags 1 and 2 for the certificates; from tag 3 the TBE holds the
        // signature where the TBS holds the keys.
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(3), data.signature, kSignatureLength));
        if (data.has_resumption_id) {
            ReturnErrorOnFailure(writer.PutBytes(ContextTag(4), data.resumption_id, kResumptionIdLength));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan payload, TbeData& data, bool with_resumption_id) {
    data = TbeData();
    // TBEData2 (with_resumption_id) must carry tags 1, 3 and 4, and TBEData3 only tags 1 and 3. A
    // TBEData3 payload read as TBEData2 therefore fails with CHIP_ERROR_NOT_FOUND.
    const uint32_t required = with_resumption_id ? Bits(1, 3, 4) : Bits(1, 3);
    return ReadMessage(payload, required, [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadBytes(reader, 1, kMaxCertificateLength, data.noc);
        case 2:
            // An ICAC element, if present, must hold at least one byte; when it is absent, the
            // reset left an empty span.
            return ReadBytes(reader, 1, kMaxCertificateLength, data.icac);
        case 3:
            return ReadFixedBytes(reader, data.signature, kSignatureLength);
        case 4:
            // In the TBEData3 form a resumption id is skipped, not refused, and the flag stays
            // false.
            if (!with_resumption_id) return CHIP_NO_ERROR;
            data.has_resumption_id = true;
            return ReadFixedBytes(reader, data.resumption_id, kResumptionIdLength);
        default:
            return CHIP_NO_ERROR;
        }
    });
}

}  // namespace Case
}  // namespace chip
