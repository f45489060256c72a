// The TLV forms of the PASE messages.
#include "matter/secure_channel/pase_messages.h"

#include "matter/core/tlv.h"
#include "establishment_tlv_i.h"

namespace chip {
namespace Pase {

namespace {

using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;
using namespace EstablishmentTlv;

// These tags are numbered inside the PBKDF parameter structure, which itself sits under tag 4 of
// the response.
constexpr uint8_t kTagPbkdfIterations = 1;
constexpr uint8_t kTagPbkdfSalt = 2;

// Both bounds are inclusive for iterations and for salt length. The tests show 1000 iterations
// accepted, 999 and 100001 refused, and salts of 15 or 33 bytes refused.
bool PbkdfParametersInRange(const PbkdfParameters& parameters) {
    return parameters.iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
           parameters.iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations &&
           parameters.salt_length >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
           parameters.salt_length <= Crypto::kSpake2p_Max_PBKDF_Salt_Length;
}

// The output is reset first and then filled element by element. Unknown tags are skipped. Presence
// is checked through the seen mask, and ranges are checked only after the whole structure has been
// read, so the order of the elements does not matter.
CHIP_ERROR ReadPbkdfParameters(TLVReader& reader, PbkdfParameters& parameters) {
    parameters = PbkdfParameters();
    uint32_t seen = 0;
    ReturnErrorOnFailure(ReadStructure(reader, seen, [&](uint32_t tag, TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case kTagPbkdfIterations:
            return r.Get(parameters.iterations);
        case kTagPbkdfSalt: {
            // Only a byte string is accepted as the salt. Any other type is refused with
            // CHIP_ERROR_WRONG_TLV_TYPE.
            VerifyOrReturnError(r.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
            ByteSpan salt;
            ReturnErrorOnFailure(r.Get(salt));
            // A salt too long for the fixed buffer is refused before any copy takes place.
            VerifyOrReturnError(salt.size() <= sizeof(parameters.salt), CHIP_ERROR_INVALID_ARGUMENT);
            memcpy(parameters.salt, salt.data(), salt.size());
            parameters.salt_length = salt.size();
            return CHIP_NO_ERROR;
        }
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // Each of the two elements is required. A structure missing the salt, as in the test, gives
    // CHIP_ERROR_NOT_FOUND.
    VerifyOrReturnError((seen & Bits(kTagPbkdfIterations, kTagPbkdfSalt)) == Bits(kTagPbkdfIterations, kTagPbkdfSalt),
                        CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(PbkdfParametersInRange(parameters), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- PBKDFParamRequest

CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan& out) {
    // Tags 1 to 4 are always written, in this order. Tag 5 is written only when session parameters
    // are set. The tests compare this output byte for byte.
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.initiator_random, kRandomLength));
        ReturnErrorOnFailure(writer.Put(ContextTag(2), message.initiator_session_id));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), message.passcode_id));
        ReturnErrorOnFailure(writer.PutBoolean(ContextTag(4), message.has_pbkdf_parameters));
        if (message.initiator_session_params.HasValue()) {
            ReturnErrorOnFailure(WriteSessionParameters(writer, 5, message.initiator_session_params.Value()));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan payload, PbkdfParamRequest& message) {
    message = PbkdfParamRequest();
    // The message is reset first, so optional fields left from earlier use do not survive. Bits(1,
    // 2, 3, 4) names the required tags: a missing one gives CHIP_ERROR_NOT_FOUND and a repeated
    // one gives CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, as the tests show.
    return ReadMessage(payload, Bits(1, 2, 3, 4), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.initiator_random, kRandomLength);
        case 2:
            return reader.Get(message.initiator_session_id);
        case 3:
            return reader.Get(message.passcode_id);
        case 4:
            return reader.Get(message.has_pbkdf_parameters);
        case 5:
            // Emplace marks the optional as present before reading into it. If reading fails, the
            // whole Decode fails.
            return ReadSessionParameters(reader, message.initiator_session_params.Emplace());
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// ---- PBKDFParamResponse

CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan& out) {
    if (message.pbkdf_parameters.HasValue()) {
        // Out-of-range parameters are refused before WriteMessage runs, so out is never written.
        VerifyOrReturnError(PbkdfParametersInRange(message.pbkdf_parameters.Value()), CHIP_ERROR_INVALID_ARGUMENT);
    }
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.initiator_random, kRandomLength));
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(2), message.responder_random, kRandomLength));
        ReturnErrorOnFailure(writer.Put(ContextTag(3), message.responder_session_id));
        if (message.pbkdf_parameters.HasValue()) {
            const PbkdfParameters& parameters = message.pbkdf_parameters.Value();
            TLVType outer;
            ReturnErrorOnFailure(writer.StartContainer(ContextTag(4), TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(writer.Put(ContextTag(kTagPbkdfIterations), parameters.iterations));
            ReturnErrorOnFailure(writer.PutBytes(ContextTag(kTagPbkdfSalt), parameters.salt, parameters.salt_length));
            ReturnErrorOnFailure(writer.EndContainer(outer));
        }
        if (message.responder_session_params.HasValue()) {
            ReturnErrorOnFailure(WriteSessionParameters(writer, 5, message.responder_session_params.Value()));
        }
        return CHIP_NO_ERROR;
    });
}

CHIP_ERROR Decode(ByteSpan payload, PbkdfParamResponse& message) {
    message = PbkdfParamResponse();
    // Only the two randoms and the responder session id are required. The PBKDF parameters (tag 4)
    // and the session parameters (tag 5) are optional.
    return ReadMessage(payload, Bits(1, 2, 3), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.initiator_random, kRandomLength);
        case 2:
            return ReadFixedBytes(reader, message.responder_random, kRandomLength);
        case 3:
            return reader.Get(message.responder_session_id);
        case 4:
            // Parameters that decode but fall outside the allowed range fail the whole response,
            // not just this field.
            return ReadPbkdfParameters(reader, message.pbkdf_parameters.Emplace());
        case 5:
            return ReadSessionParameters(reader, message.responder_session_params.Emplace());
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// ---- Pake1, Pake2, Pake3

CHIP_ERROR Encode(const Pake1& message, MutableByteSpan& out) {
    // pA has a fixed length of kShareLength bytes. The tests encode it as 65 bytes.
    return WriteMessage(out, [&](TLVWriter& writer) { return writer.PutBytes(ContextTag(1), message.pA, kShareLength); });
}

CHIP_ERROR Decode(ByteSpan payload, Pake1& message) {
    message = Pake1();
    return ReadMessage(payload, Bits(1), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        // ReadFixedBytes accepts only the exact length. The test with a 64-byte pA expects
        // CHIP_ERROR_INVALID_ARGUMENT.
        return tag == 1 ? ReadFixedBytes(reader, message.pA, kShareLength) : CHIP_NO_ERROR;
    });
}

CHIP_ERROR Encode(const Pake2& message, MutableByteSpan& out) {
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.pB, kShareLength));
        // pB comes before cB, and both are required when decoding.
        return writer.PutBytes(ContextTag(2), message.cB, kConfirmationLength);
    });
}

CHIP_ERROR Decode(ByteSpan payload, Pake2& message) {
    message = Pake2();
    return ReadMessage(payload, Bits(1, 2), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.pB, kShareLength);
        case 2:
            return ReadFixedBytes(reader, message.cB, kConfirmationLength);
        default:
            return CHIP_NO_ERROR;
        }
    });
}

CHIP_ERROR Encode(const Pake3& message, MutableByteSpan& out) {
    return WriteMessage(out,
                        [&](TLVWriter& writer) { return writer.PutBytes(ContextTag(1), message.cA, kConfirmationLength); });
}

CHIP_ERROR Decode(ByteSpan payload, Pake3& message) {
    message = Pake3();
    // A cA placed under any tag other than 1 is skipped as unknown, which then leaves tag 1
    // missing.
    return ReadMessage(payload, Bits(1), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        return tag == 1 ? ReadFixedBytes(reader, message.cA, kConfirmationLength) : CHIP_NO_ERROR;
    });
}

}  // namespace Pase
}  // namespace chip
