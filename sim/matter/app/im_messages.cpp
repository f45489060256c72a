// The interaction model's information blocks and the small messages, in TLV.
#include "matter/app/im_messages.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::kInteractionModelRevision;
using Protocols::InteractionModel::kRevisionTag;
using Protocols::InteractionModel::MsgType;

// An unsigned field of the width of T; a value too large for T is malformed.
template <class T>
CHIP_ERROR get_unsigned(TLV::TLVReader& reader, Optional<T>& out) {
    // The type is checked before Get, so a signed integer is refused with
    // CHIP_ERROR_WRONG_TLV_TYPE even when its value would fit in T; a path with a signed endpoint
    // is refused this way.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    T value;
    ReturnErrorOnFailure(reader.Get(value));
    // out is set only after a successful read, so on any error it keeps whatever it held before.
    out.SetValue(value);
    return CHIP_NO_ERROR;
}

// Unlike get_unsigned there is no type check here; a non-boolean element is left for reader.Get to
// refuse.
CHIP_ERROR get_bool(TLV::TLVReader& reader, Optional<bool>& out) {
    bool value;
    ReturnErrorOnFailure(reader.Get(value));
    out.SetValue(value);
    return CHIP_NO_ERROR;
}

template <class T>
CHIP_ERROR put_optional(TLV::TLVWriter& writer, uint8_t tag, const Optional<T>& value) {
    // An absent value writes nothing at all, not even its tag, so a decoder sees the field as
    // missing; for example an attribute path holding only cluster 0x0031 encodes as 17 240331 18.
    if (!value.HasValue()) return CHIP_NO_ERROR;
    return writer.Put(TLV::ContextTag(tag), value.Value());
}

// This non-template overload is preferred over the template for Optional<bool>, so booleans are
// written with PutBoolean instead of going through writer.Put.
CHIP_ERROR put_optional(TLV::TLVWriter& writer, uint8_t tag, const Optional<bool>& value) {
    if (!value.HasValue()) return CHIP_NO_ERROR;
    return writer.PutBoolean(TLV::ContextTag(tag), value.Value());
}


// Picks how a path field is read from its value type: the non-template overload wins for
// Optional<bool> and reads a boolean, and every other Optional<T> is read as an unsigned integer
// of T's width.
CHIP_ERROR get_field(TLV::TLVReader& reader, Optional<bool>& out) { return get_bool(reader, out); }
template <class T>
CHIP_ERROR get_field(TLV::TLVReader& reader, Optional<T>& out) {
    return get_unsigned(reader, out);
}

// One optional field of a path: its tag and its value (what is written, or where what is
// read goes).
template <class O>
struct PathField {
    uint8_t tag;
    // A reference, not a copy: a PathField must not outlive the Optional it names, which holds
    // here because each one lives only for the encode_path or decode_path call it is passed to.
    O& value;
};
// The non-const overload makes the writable PathField that decode_path fills; inside a const
// Encode the members are const, so the overload below is chosen and gives what encode_path takes.
template <class T>
PathField<Optional<T>> field(uint8_t tag, Optional<T>& value) {
    return {tag, value};
}
template <class T>
PathField<const Optional<T>> field(uint8_t tag, const Optional<T>& value) {
    return {tag, value};
}

// A path (a list) of optional fields under `tag`.
template <class... T>
CHIP_ERROR encode_path(TLV::TLVWriter& writer, TLV::Tag tag, PathField<const Optional<T>>... fields) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
    // The fold below writes the fields in argument order; once a put fails, err keeps that failure
    // and the remaining puts are skipped, so the container is never ended after an error.
    CHIP_ERROR err = CHIP_NO_ERROR;
    ((err = err.IsSuccess() ? put_optional(writer, fields.tag, fields.value) : err), ...);
    ReturnErrorOnFailure(err);
    return writer.EndContainer(outer);
}

// Reads a path (the reader is on the list): each field of the given tags; `other` takes
// the rest.
template <class Other, class... T>
CHIP_ERROR decode_path(TLV::TLVReader& reader, Other&& other, PathField<Optional<T>>... fields) {
    // Paths are TLV lists; a structure holding the same fields is refused here with
    // CHIP_ERROR_WRONG_TLV_TYPE.
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    return ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        // For each field read, the fold tries the given fields in order and decodes into the first
        // whose tag matches; matched keeps any later field from being tried, and a tag none of
        // them claims goes to other. In CommandPathIB, tag 2 fills command, while a tag of 9 goes
        // to no_other_fields and is stepped over.
        bool matched = false;
        CHIP_ERROR err = CHIP_NO_ERROR;
        ((err = (!matched && tag == fields.tag) ? (matched = true, get_field(r, fields.value)) : err), ...);
        return matched ? err : other(tag, r);
    });
}

// The `other` for paths with no extra fields: every unclaimed tag is accepted and ignored.
CHIP_ERROR no_other_fields(uint8_t, TLV::TLVReader&) { return CHIP_NO_ERROR; }

// A structure of one block of two: `first` under tag 0 or `second` under tag 1.
template <class A, class B>
CHIP_ERROR decode_either(TLV::TLVReader& reader, A& first, bool& has_first, B& second, bool& has_second) {
    // Both flags are cleared before the type check, so they are false when the element is not a
    // structure.
    has_first = false;
    has_second = false;
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    // Tags other than 0 and 1 are stepped over; a failing Decode of either block ends the walk
    // with its error.
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        if (tag == 0) {
            has_first = true;
            return first.Decode(r);
        }
        if (tag == 1) {
            has_second = true;
            return second.Decode(r);
        }
        return CHIP_NO_ERROR;
    }));
    // Exactly one of the two blocks must be present: a structure with both, or with neither, is
    // refused with CHIP_ERROR_INVALID_TLV_ELEMENT.
    VerifyOrReturnError(has_first != has_second, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

// A path under tag 0 and a StatusIB under tag 1, both required; `other` takes the rest.
template <class Path, class Other>
CHIP_ERROR decode_path_status(TLV::TLVReader& reader, Path& path, StatusIB& status, Other&& other) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    // Presence is tracked by hand because path and status have no empty state to test afterwards;
    // a missing path or a missing status is refused at the end.
    bool has_path = false;
    bool has_status = false;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            has_path = true;
            return path.Decode(r);
        case 1:
            has_status = true;
            return status.Decode(r);
        default:
            return other(tag, r);
        }
    }));
    VerifyOrReturnError(has_path && has_status, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- Paths.

AttributePathIB AttributePathIB::Concrete(const ConcreteAttributePath& path) {
    // Only endpoint, cluster and attribute are set; node, has_list_index and
    // enable_tag_compression keep their defaults, so (1, 6, 0) encodes as 17 240201 240306 240400
    // 18.
    AttributePathIB ib;
    ib.endpoint.SetValue(path.mEndpointId);
    ib.cluster.SetValue(path.mClusterId);
    ib.attribute.SetValue(path.mAttributeId);
    return ib;
}

// Written by hand rather than through encode_path because tag 5 has three states: absent when
// has_list_index is false, a TLV null, or an unsigned index.
CHIP_ERROR AttributePathIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
    ReturnErrorOnFailure(put_optional(writer, 0, enable_tag_compression));
    ReturnErrorOnFailure(put_optional(writer, 1, node));
    ReturnErrorOnFailure(put_optional(writer, 2, endpoint));
    ReturnErrorOnFailure(put_optional(writer, 3, cluster));
    ReturnErrorOnFailure(put_optional(writer, 4, attribute));
    // has_list_index separates a missing index from a null one; endpoint 1, cluster 0x001F,
    // attribute 0 with a null index ends in 3405, a null under tag 5.
    if (has_list_index) {
        if (list_index.IsNull()) {
            ReturnErrorOnFailure(writer.PutNull(TLV::ContextTag(5)));
        } else {
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(5), list_index.Value()));
        }
    }
    return writer.EndContainer(outer);
}

// Starts from a default path so fields missing from the input are absent afterwards rather than
// left from an earlier decode; tag 5 is handled by list_index_field as decode_path's `other`,
// since decode_path reads only optional unsigned and boolean fields.
CHIP_ERROR AttributePathIB::Decode(TLV::TLVReader& reader) {
    *this = AttributePathIB();
    auto list_index_field = [this](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        // Only tag 5 is taken here; any other unclaimed tag is ignored.
        if (tag != 5) return CHIP_NO_ERROR;
        has_list_index = true;
        if (r.IsNull()) {
            list_index.SetNull();
            return CHIP_NO_ERROR;
        }
        // Read as a 16-bit unsigned value, so text or an index wider than 16 bits is refused;
        // get_unsigned sets the Optional on success, so it holds a value below.
        Optional<uint16_t> index;
        ReturnErrorOnFailure(get_unsigned(r, index));
        list_index.SetNonNull(index.Value());
        return CHIP_NO_ERROR;
    };
    return decode_path(reader, list_index_field, field(0, enable_tag_compression), field(1, node), field(2, endpoint),
                       field(3, cluster), field(4, attribute));
}

// As with attribute paths, only endpoint, cluster and command are set; (1, 6, 2) encodes as 240001
// 240106 240202 inside the list.
CommandPathIB CommandPathIB::Concrete(const ConcreteCommandPath& path) {
    CommandPathIB ib;
    ib.endpoint.SetValue(path.mEndpointId);
    ib.cluster.SetValue(path.mClusterId);
    ib.command.SetValue(path.mCommandId);
    return ib;
}

CHIP_ERROR CommandPathIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    // Command paths use tags 0, 1 and 2 for endpoint, cluster and command, with no node field.
    return encode_path(writer, tag, field(0, endpoint), field(1, cluster), field(2, command));
}

CHIP_ERROR CommandPathIB::Decode(TLV::TLVReader& reader) {
    *this = CommandPathIB();
    return decode_path(reader, no_other_fields, field(0, endpoint), field(1, cluster), field(2, command));
}

CHIP_ERROR ClusterPathIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    // Cluster paths use tag 0 for node, 1 for endpoint and 2 for cluster; endpoint 1 with cluster
    // 6 encodes as 240101 240206.
    return encode_path(writer, tag, field(0, node), field(1, endpoint), field(2, cluster));
}

CHIP_ERROR ClusterPathIB::Decode(TLV::TLVReader& reader) {
    *this = ClusterPathIB();
    return decode_path(reader, no_other_fields, field(0, node), field(1, endpoint), field(2, cluster));
}

CHIP_ERROR EventPathIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    // is_urgent sits under tag 4 and is written as a boolean, so true appears as 2904.
    return encode_path(writer, tag, field(0, node), field(1, endpoint), field(2, cluster), field(3, event),
                       field(4, is_urgent));
}

CHIP_ERROR EventPathIB::Decode(TLV::TLVReader& reader) {
    *this = EventPathIB();
    return decode_path(reader, no_other_fields, field(0, node), field(1, endpoint), field(2, cluster), field(3, event),
                       field(4, is_urgent));
}

CHIP_ERROR DataVersionFilterIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    TLV::TLVType outer;
    // A filter is a structure, not a list: its cluster path under tag 0, then the data version,
    // always written, under tag 1.
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(path.Encode(writer, TLV::ContextTag(0)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), data_version));
    return writer.EndContainer(outer);
}

// Starts from a default filter; the version is read into an Optional first so its absence can be
// detected, since data_version itself has no empty state.
CHIP_ERROR DataVersionFilterIB::Decode(TLV::TLVReader& reader) {
    *this = DataVersionFilterIB();
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    bool has_path = false;
    Optional<DataVersion> version;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            has_path = true;
            return path.Decode(r);
        case 1:
            return get_unsigned(r, version);
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // Both the path and the version are required; a filter holding only its path is refused.
    VerifyOrReturnError(has_path && version.HasValue(), CHIP_ERROR_INVALID_TLV_ELEMENT);
    data_version = version.Value();
    return CHIP_NO_ERROR;
}

// ---- Statuses.

CHIP_ERROR StatusIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    // The status is written as an 8-bit unsigned code under tag 0, and the cluster status under
    // tag 1 only when set; a default StatusIB under context tag 1 encodes as 3501 240000 18.
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    ReturnErrorOnFailure(put_optional(writer, 1, cluster_status));
    return writer.EndContainer(outer);
}

// The code is read into an 8-bit Optional, so a code wider than 8 bits is refused and a missing
// tag 0 can be told apart from a zero code.
CHIP_ERROR StatusIB::Decode(TLV::TLVReader& reader) {
    *this = StatusIB();
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    Optional<uint8_t> code;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            return get_unsigned(r, code);
        case 1:
            return get_unsigned(r, cluster_status);
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // A status block without tag 0 is refused even when its cluster status is present.
    VerifyOrReturnError(code.HasValue(), CHIP_ERROR_INVALID_TLV_ELEMENT);
    status = static_cast<Protocols::InteractionModel::Status>(code.Value());
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeStatusIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    // The path under tag 0 and the status under tag 1 are both always written, as
    // decode_path_status requires.
    ReturnErrorOnFailure(path.Encode(writer, TLV::ContextTag(0)));
    ReturnErrorOnFailure(status.Encode(writer, TLV::ContextTag(1)));
    return writer.EndContainer(outer);
}

CHIP_ERROR AttributeStatusIB::Decode(TLV::TLVReader& reader) {
    *this = AttributeStatusIB();
    // No extra tags are read, so anything beyond the path and the status is ignored.
    return decode_path_status(reader, path, status, no_other_fields);
}

CHIP_ERROR CommandStatusIB::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(path.Encode(writer, TLV::ContextTag(0)));
    ReturnErrorOnFailure(status.Encode(writer, TLV::ContextTag(1)));
    // The command reference follows under tag 2 only when it is set.
    ReturnErrorOnFailure(put_optional(writer, 2, command_ref));
    return writer.EndContainer(outer);
}

CHIP_ERROR CommandStatusIB::Decode(TLV::TLVReader& reader) {
    *this = CommandStatusIB();
    return decode_path_status(reader, path, status, [this](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        // Tag 2 is read at command_ref's width; every other unclaimed tag is ignored.
        return tag == 2 ? get_unsigned(r, command_ref) : CHIP_NO_ERROR;
    });
}

// ---- Data.

CHIP_ERROR StartAttributeData(TLV::TLVWriter& writer, TLV::Tag tag, const Optional<DataVersion>& version,
                              const AttributePathIB& path, TLV::TLVType& outer) {
    // The structure is left open after the version (tag 0, only if set) and the path (tag 1): the
    // caller writes the value, which AttributeDataIB::Decode reads from tag 2, and must then close
    // it with writer.EndContainer(outer).
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(put_optional(writer, 0, version));
    return path.Encode(writer, TLV::ContextTag(1));
}

CHIP_ERROR AttributeDataIB::Decode(TLV::TLVReader& reader) {
    // Only the version and the path are reset; data is left as it was until a tag 2 is found, and
    // the has_data check below keeps a stale reader from being accepted.
    data_version.ClearValue();
    path = AttributePathIB();
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    bool has_path = false;
    bool has_data = false;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            return get_unsigned(r, data_version);
        case 1:
            has_path = true;
            return path.Decode(r);
        case 2:
            has_data = true;
            // The reader is copied while positioned on the value, so data still reads from the
            // input bytes, which must stay alive for as long as data is used; the value itself is
            // not checked here.
            data = r;
            return CHIP_NO_ERROR;
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // The path and the value are required, the version is not.
    VerifyOrReturnError(has_path && has_data, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR AttributeReportIB::Decode(TLV::TLVReader& reader) {
    // Either a status under tag 0 or data under tag 1, never both.
    return decode_either(reader, status, has_status, data, has_data);
}

// Resets the path, the fields flag and the reference but leaves fields as it was; has_fields tells
// whether fields belongs to this decode.
CHIP_ERROR CommandDataIB::Decode(TLV::TLVReader& reader) {
    path = CommandPathIB();
    has_fields = false;
    command_ref.ClearValue();
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    bool has_path = false;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        switch (tag) {
        case 0:
            has_path = true;
            return path.Decode(r);
        case 1:
            // The command fields must be a structure; a boolean under tag 1 is refused here. Like
            // data in AttributeDataIB, fields is a copy of the reader and reads from the input
            // bytes.
            VerifyOrReturnError(r.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
            has_fields = true;
            fields = r;
            return CHIP_NO_ERROR;
        case 2:
            return get_unsigned(r, command_ref);
        default:
            return CHIP_NO_ERROR;
        }
    }));
    // Only the path is required; a command may come with no fields and no reference.
    VerifyOrReturnError(has_path, CHIP_ERROR_INVALID_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR InvokeResponseIB::Decode(TLV::TLVReader& reader) {
    // Either a command under tag 0 or a status under tag 1, never both.
    return decode_either(reader, command, has_command, status, has_status);
}

// ---- Messages.

CHIP_ERROR StartMessage(TLV::TLVWriter& writer, TLV::TLVType& outer) {
    // Every message is one anonymous structure; the caller writes its fields between this call and
    // EndMessage.
    return writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
}

CHIP_ERROR EndMessage(TLV::TLVWriter& writer, TLV::TLVType outer) {
    // The revision is always the last field, after the caller's fields; in the encoded messages it
    // appears as 24ff0b just before the closing 18.
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kRevisionTag), kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // Finalize is called here, so callers of EndMessage need not call it themselves.
    return writer.Finalize();
}

// Leaves the reader on the message's top-level structure without entering it; an empty payload
// fails at Next, and an array or a structure with a context tag is refused.
CHIP_ERROR OpenMessage(ByteSpan payload, TLV::TLVReader& reader) {
    reader.Init(payload);
    ReturnErrorOnFailure(reader.Next());
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(reader.GetTag() == TLV::AnonymousTag(), CHIP_ERROR_INVALID_TLV_TAG);
    return CHIP_NO_ERROR;
}

namespace {

// A message of one unsigned field under tag 0.
template <class T>
CHIP_ERROR encode_one_field(T value, MutableByteSpan& out) {
    TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    TLV::TLVType outer;
    ReturnErrorOnFailure(StartMessage(writer, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), value));
    ReturnErrorOnFailure(EndMessage(writer, outer));
    // out is shrunk to the bytes written, so the caller sees only the message; on any earlier
    // error it keeps its full size.
    out.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

template <class T>
CHIP_ERROR decode_one_field(ByteSpan payload, T& value) {
    TLV::TLVReader reader;
    ReturnErrorOnFailure(OpenMessage(payload, reader));
    // Tag 0 is read at T's width into an Optional so that a missing field is refused below; other
    // tags are ignored.
    Optional<T> field;
    ReturnErrorOnFailure(ForEachContextField(reader, [&](uint8_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
        return tag == 0 ? get_unsigned(r, field) : CHIP_NO_ERROR;
    }));
    VerifyOrReturnError(field.HasValue(), CHIP_ERROR_INVALID_TLV_ELEMENT);
    value = field.Value();
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR EncodeStatusResponse(Protocols::InteractionModel::Status status, MutableByteSpan& out) {
    // The status travels as its 8-bit code under tag 0.
    return encode_one_field(static_cast<uint8_t>(status), out);
}

CHIP_ERROR DecodeStatusResponse(ByteSpan payload, Protocols::InteractionModel::Status& status) {
    // Read at 8 bits, so a wider code is refused; status is written only on success.
    uint8_t code = 0;
    ReturnErrorOnFailure(decode_one_field(payload, code));
    status = static_cast<Protocols::InteractionModel::Status>(code);
    return CHIP_NO_ERROR;
}

// The timeout is a 16-bit unsigned field under tag 0.
CHIP_ERROR EncodeTimedRequest(uint16_t timeout_ms, MutableByteSpan& out) { return encode_one_field(timeout_ms, out); }

// Read at 16 bits, so a wider timeout is refused.
CHIP_ERROR DecodeTimedRequest(ByteSpan payload, uint16_t& timeout_ms) { return decode_one_field(payload, timeout_ms); }

// ---- Copying.

CHIP_ERROR CopyElement(TLV::TLVReader& reader, TLV::TLVWriter& writer, TLV::Tag tag) {
    // Writes the element the reader is on under `tag`, whatever tag it had, while members of a
    // container keep their own tags; the reader must already be on an element.
    switch (reader.GetType()) {
    case TLV::kTLVType_SignedInteger: {
        int64_t value;
        ReturnErrorOnFailure(reader.Get(value));
        // Integers are read at 64 bits and written back; the copy test expects one-byte integers
        // to come out the same bytes they went in as.
        return writer.Put(tag, value);
    }
    case TLV::kTLVType_UnsignedInteger: {
        uint64_t value;
        ReturnErrorOnFailure(reader.Get(value));
        return writer.Put(tag, value);
    }
    case TLV::kTLVType_Boolean: {
        bool value;
        ReturnErrorOnFailure(reader.Get(value));
        return writer.PutBoolean(tag, value);
    }
    case TLV::kTLVType_FloatingPointNumber: {
        double value;
        ReturnErrorOnFailure(reader.Get(value));
        return writer.Put(tag, value);
    }
    case TLV::kTLVType_UTF8String: {
        CharSpan value;
        ReturnErrorOnFailure(reader.Get(value));
        return writer.PutString(tag, value);
    }
    case TLV::kTLVType_ByteString: {
        ByteSpan value;
        ReturnErrorOnFailure(reader.Get(value));
        return writer.Put(tag, value);
    }
    case TLV::kTLVType_Null:
        // Null has no value to read.
        return writer.PutNull(tag);
    case TLV::kTLVType_Structure:
    case TLV::kTLVType_Array:
    case TLV::kTLVType_List: {
        // Containers keep their type. The writer's container is opened before the reader enters,
        // each member is copied by recursion under its own tag, and the loop stops only at
        // CHIP_END_OF_TLV; any other error from Next is returned before either container is
        // closed.
        const TLV::TLVType type = reader.GetType();
        TLV::TLVType reader_outer;
        TLV::TLVType writer_outer;
        ReturnErrorOnFailure(writer.StartContainer(tag, type, writer_outer));
        ReturnErrorOnFailure(reader.EnterContainer(reader_outer));
        CHIP_ERROR err;
        while ((err = reader.Next()) == CHIP_NO_ERROR) {
            ReturnErrorOnFailure(CopyElement(reader, writer, reader.GetTag()));
        }
        VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
        // ExitContainer leaves the reader after the container, on the level where it started.
        ReturnErrorOnFailure(reader.ExitContainer(reader_outer));
        return writer.EndContainer(writer_outer);
    }
    default:
        // Any other element type, such as an end of container, is refused.
        return CHIP_ERROR_INVALID_TLV_ELEMENT;
    }
}

}  // namespace app
}  // namespace chip
