// The TLV forms the secure channel's session establishment messages share: a message is
// one anonymous structure of context-tagged elements; the session parameters a node offers
// are a structure of their own. Used by PASE and CASE.
#pragma once

#include <stdint.h>
#include <string.h>

#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/tlv.h"
#include "matter/secure_channel/pase_messages.h"

namespace chip {
namespace EstablishmentTlv {

using TLV::AnonymousTag;
using TLV::ContextTag;
using TLV::TLVReader;
using TLV::TLVType;
using TLV::TLVWriter;

constexpr uint8_t kTagSessionIdleInterval = 1;
constexpr uint8_t kTagSessionActiveInterval = 2;
constexpr uint8_t kTagSessionActiveThreshold = 3;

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

inline CHIP_ERROR WriteSessionParameters(TLVWriter& writer, uint8_t tag, const Pase::SessionParameters& parameters) {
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
inline CHIP_ERROR ReadFixedBytes(const TLVReader& reader, uint8_t* out, size_t length) {
    ByteSpan value;
    ReturnErrorOnFailure(reader.Get(value));
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(value.size() == length, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, value.data(), length);
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR ReadSessionParameters(TLVReader& reader, Pase::SessionParameters& parameters) {
    parameters = Pase::SessionParameters();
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

}  // namespace EstablishmentTlv
}  // namespace chip
