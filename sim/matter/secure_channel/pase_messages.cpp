// The TLV forms of the PASE messages.
#include "matter/secure_channel/pase_messages.h"

#include "matter/core/tlv.h"

namespace chip {
namespace Pase {

namespace {

using TLV::AnonymousTag;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

constexpr uint8_t kTagSessionIdleInterval = 1;
constexpr uint8_t kTagSessionActiveInterval = 2;
constexpr uint8_t kTagSessionActiveThreshold = 3;
constexpr uint8_t kTagPbkdfIterations = 1;
constexpr uint8_t kTagPbkdfSalt = 2;

bool PbkdfParametersInRange(const PbkdfParameters& parameters) {
    return parameters.iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
           parameters.iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations &&
           parameters.salt_length >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
           parameters.salt_length <= Crypto::kSpake2p_Max_PBKDF_Salt_Length;
}

// ---- Writing

// Writes the anonymous structure that `body` fills, and shortens `out` to it.
template <class Body>
CHIP_ERROR WriteMessage(MutableByteSpan& out, Body&& body) {
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(body(writer));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    out.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

CHIP_ERROR WriteSessionParameters(TLVWriter& writer, uint8_t tag, const SessionParameters& parameters) {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(tag), TLV::kTLVType_Structure, outer));
    if (parameters.idle_interval_ms.HasValue()) {
        ReturnErrorOnFailure(writer.Put(ContextTag(kTagSessionIdleInterval), parameters.idle_interval_ms.Value()));
    }
    if (parameters.active_interval_ms.HasValue()) {
        ReturnErrorOnFailure(writer.Put(ContextTag(kTagSessionActiveInterval), parameters.active_interval_ms.Value()));
    }
    if (parameters.active_threshold_ms.HasValue()) {
        ReturnErrorOnFailure(
            writer.Put(ContextTag(kTagSessionActiveThreshold), parameters.active_threshold_ms.Value()));
    }
    return writer.EndContainer(outer);
}

// ---- Reading

// Reads the elements of the structure the reader is on: `element(tag number, reader)`
// reads one it knows and leaves others alone (they are skipped). A context tag seen
// twice is refused; `seen` collects the tag numbers met (below 32).
template <class Element>
CHIP_ERROR ReadStructure(TLVReader& reader, uint32_t& seen, Element&& element) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    seen = 0;
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const TLV::Tag tag = reader.GetTag();
        if (!TLV::IsContextTag(tag)) continue;
        const uint32_t number = TLV::TagNumFromTag(tag);
        if (number < 32) {
            const uint32_t bit = 1u << number;
            VerifyOrReturnError((seen & bit) == 0, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
            seen |= bit;
        }
        ReturnErrorOnFailure(element(number, reader));
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Reads a whole message: one anonymous structure and nothing after it. `required` are
// the bits of the tag numbers that must be present.
template <class Element>
CHIP_ERROR ReadMessage(ByteSpan payload, uint32_t required, Element&& element) {
    TLVReader reader;
    reader.Init(payload);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, AnonymousTag()));
    uint32_t seen = 0;
    ReturnErrorOnFailure(ReadStructure(reader, seen, element));
    const CHIP_ERROR err = reader.Next();
    VerifyOrReturnError(err != CHIP_NO_ERROR, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    VerifyOrReturnError((seen & required) == required, CHIP_ERROR_NOT_FOUND);
    return CHIP_NO_ERROR;
}

constexpr uint32_t Bits(uint8_t a) { return 1u << a; }
template <class... More>
constexpr uint32_t Bits(uint8_t a, More... more) {
    return (1u << a) | Bits(more...);
}

// A byte string of exactly `length` bytes.
CHIP_ERROR ReadFixedBytes(const TLVReader& reader, uint8_t* out, size_t length) {
    ByteSpan value;
    ReturnErrorOnFailure(reader.Get(value));
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(value.size() == length, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, value.data(), length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ReadSessionParameters(TLVReader& reader, SessionParameters& parameters) {
    parameters = SessionParameters();
    uint32_t seen = 0;
    return ReadStructure(reader, seen, [&](uint32_t tag, TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case kTagSessionIdleInterval: {
            uint32_t value;
            ReturnErrorOnFailure(r.Get(value));
            parameters.idle_interval_ms.SetValue(value);
            return CHIP_NO_ERROR;
        }
        case kTagSessionActiveInterval: {
            uint32_t value;
            ReturnErrorOnFailure(r.Get(value));
            parameters.active_interval_ms.SetValue(value);
            return CHIP_NO_ERROR;
        }
        case kTagSessionActiveThreshold: {
            uint16_t value;
            ReturnErrorOnFailure(r.Get(value));
            parameters.active_threshold_ms.SetValue(value);
            return CHIP_NO_ERROR;
        }
        default:
            return CHIP_NO_ERROR;
        }
    });
}

CHIP_ERROR ReadPbkdfParameters(TLVReader& reader, PbkdfParameters& parameters) {
    parameters = PbkdfParameters();
    uint32_t seen = 0;
    ReturnErrorOnFailure(ReadStructure(reader, seen, [&](uint32_t tag, TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case kTagPbkdfIterations:
            return r.Get(parameters.iterations);
        case kTagPbkdfSalt: {
            VerifyOrReturnError(r.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
            ByteSpan salt;
            ReturnErrorOnFailure(r.Get(salt));
            VerifyOrReturnError(salt.size() <= sizeof(parameters.salt), CHIP_ERROR_INVALID_ARGUMENT);
            memcpy(parameters.salt, salt.data(), salt.size());
            parameters.salt_length = salt.size();
            return CHIP_NO_ERROR;
        }
        default:
            return CHIP_NO_ERROR;
        }
    }));
    VerifyOrReturnError((seen & Bits(kTagPbkdfIterations, kTagPbkdfSalt)) == Bits(kTagPbkdfIterations, kTagPbkdfSalt),
                        CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(PbkdfParametersInRange(parameters), CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- PBKDFParamRequest

CHIP_ERROR Encode(const PbkdfParamRequest& message, MutableByteSpan& out) {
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
            return ReadSessionParameters(reader, message.initiator_session_params.Emplace());
        default:
            return CHIP_NO_ERROR;
        }
    });
}

// ---- PBKDFParamResponse

CHIP_ERROR Encode(const PbkdfParamResponse& message, MutableByteSpan& out) {
    if (message.pbkdf_parameters.HasValue()) {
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
    return ReadMessage(payload, Bits(1, 2, 3), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        switch (tag) {
        case 1:
            return ReadFixedBytes(reader, message.initiator_random, kRandomLength);
        case 2:
            return ReadFixedBytes(reader, message.responder_random, kRandomLength);
        case 3:
            return reader.Get(message.responder_session_id);
        case 4:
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
    return WriteMessage(out, [&](TLVWriter& writer) { return writer.PutBytes(ContextTag(1), message.pA, kShareLength); });
}

CHIP_ERROR Decode(ByteSpan payload, Pake1& message) {
    message = Pake1();
    return ReadMessage(payload, Bits(1), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        return tag == 1 ? ReadFixedBytes(reader, message.pA, kShareLength) : CHIP_NO_ERROR;
    });
}

CHIP_ERROR Encode(const Pake2& message, MutableByteSpan& out) {
    return WriteMessage(out, [&](TLVWriter& writer) -> CHIP_ERROR {
        ReturnErrorOnFailure(writer.PutBytes(ContextTag(1), message.pB, kShareLength));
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
    return ReadMessage(payload, Bits(1), [&](uint32_t tag, TLVReader& reader) -> CHIP_ERROR {
        return tag == 1 ? ReadFixedBytes(reader, message.cA, kConfirmationLength) : CHIP_NO_ERROR;
    });
}

}  // namespace Pase
}  // namespace chip
