// Attribute reads and writes in TLV: stored values by their type, external ones through
// their access interfaces, and the global lists of every cluster.
#include <string.h>

#include "attribute_storage_i.h"
#include "matter/app/data_model.h"

namespace chip {
namespace app {

namespace {

// Head of a singly linked list of registered access interfaces, threaded through each interface's
// next field. New registrations go in front, so find_accessor returns the most recently registered
// match.
AttributeAccessInterface* gAccessors = nullptr;
// gContext always points at some context: kNoContext when no scope is active.
// CurrentAttributeAccessContext can therefore dereference it with no null check.
const AttributeAccessContext kNoContext;
const AttributeAccessContext* gContext = &kNoContext;

// Walks the list from its head, and the first interface whose Matches accepts the cluster path
// wins. It returns nullptr when none match or nothing is registered.
AttributeAccessInterface* find_accessor(const ConcreteClusterPath& path) {
    for (AttributeAccessInterface* a = gAccessors; a; a = a->next) {
        if (a->Matches(path)) return a;
    }
    return nullptr;
}

// Writes the ids as an anonymous-tagged TLV array and stops at the first element equal to
// terminator. A null ids pointer yields an empty array. A non-null list must end with terminator,
// because the loop has no other bound.
CHIP_ERROR encode_id_list(TLV::TLVWriter& writer, TLV::Tag tag, const uint32_t* ids, uint32_t terminator) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for (const uint32_t* id = ids; id && *id != terminator; ++id) ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), *id));
    return writer.EndContainer(outer);
}

// Lists the stored metadata ids in cluster order, then always appends the three global list ids.
// For example, a cluster with 2 attributes encodes an array of 5 entries.
CHIP_ERROR encode_attribute_list(TLV::TLVWriter& writer, TLV::Tag tag, const EmberAfCluster& cluster) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for (uint16_t a = 0; a < cluster.attributeCount; ++a) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), cluster.attributes[a].attributeId));
    }
    for (AttributeId global : {Globals::Attributes::GeneratedCommandList, Globals::Attributes::AcceptedCommandList,
                               Globals::Attributes::AttributeList}) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), global));
    }
    return writer.EndContainer(outer);
}

CHIP_ERROR encode_stored(TLV::TLVWriter& writer, TLV::Tag tag, const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    switch (meta.attributeType) {
    case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
    case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE:
    case ZCL_OCTET_STRING_ATTRIBUTE_TYPE:
    case ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE: {
        // Reads the prefix width's bytes little-endian as the length, and the payload follows
        // right after the prefix in data.
        const size_t prefix = Storage::StringPrefix(meta.attributeType);
        const size_t length = static_cast<size_t>(Storage::ReadLe(data, prefix));
        if (Storage::IsText(meta.attributeType)) {
            return writer.PutString(tag, reinterpret_cast<const char*>(data + prefix), length);
        }
        return writer.PutBytes(tag, data + prefix, length);
    }
    // Flat storage cannot hold array and struct values, so reading one reports UnsupportedRead.
    case ZCL_ARRAY_ATTRIBUTE_TYPE:
    case ZCL_STRUCT_ATTRIBUTE_TYPE:
        return CHIP_IM_GLOBAL_STATUS(UnsupportedRead);
    default:
        break;
    }
    // Scalars are read little-endian from meta.size bytes into a uint64. A nullable attribute
    // whose raw value equals the width's NullMarker encodes as TLV null rather than a number.
    const uint64_t raw = Storage::ReadLe(data, meta.size);
    if (meta.IsNullable() && raw == Storage::NullMarker(meta.size)) return writer.PutNull(tag);
    switch (meta.attributeType) {
    case ZCL_BOOLEAN_ATTRIBUTE_TYPE:
        return writer.PutBoolean(tag, raw != 0);
    // Signed types are narrowed to their width so the two's complement bits become negative. For
    // example, an int8 stored as 0xFF reads as raw 255, and the cast gives -1.
    case ZCL_INT8S_ATTRIBUTE_TYPE:
        return writer.Put(tag, static_cast<int8_t>(raw));
    case ZCL_INT16S_ATTRIBUTE_TYPE:
        return writer.Put(tag, static_cast<int16_t>(raw));
    case ZCL_INT32S_ATTRIBUTE_TYPE:
        return writer.Put(tag, static_cast<int32_t>(raw));
    default:
        return writer.Put(tag, raw);
    }
}

// The storage bytes of a TLV value for a stored attribute.
CHIP_ERROR decode_stored(TLV::TLVReader& reader, const EmberAfAttributeMetadata& meta, uint8_t* data) {
    // Zero-fills meta.size bytes first, so the unused string tail and the high bytes that the
    // scalar loop skips are left at zero.
    memset(data, 0, meta.size);
    switch (meta.attributeType) {
    case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
    case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE:
    case ZCL_OCTET_STRING_ATTRIBUTE_TYPE:
    case ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE: {
        const bool is_text = Storage::IsText(meta.attributeType);
        // The TLV type must match text versus bytes: a byte string sent for a char string
        // attribute fails with InvalidDataType.
        VerifyOrReturnError(reader.GetType() == (is_text ? TLV::kTLVType_UTF8String : TLV::kTLVType_ByteString),
                            CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        ByteSpan value;
        ReturnErrorOnFailure(reader.Get(value));
        const size_t prefix = Storage::StringPrefix(meta.attributeType);
        // Prefix plus payload must fit in meta.size. For example, with a 1-byte prefix and
        // meta.size 10, at most 9 bytes are accepted.
        VerifyOrReturnError(value.size() + prefix <= meta.size, CHIP_IM_GLOBAL_STATUS(ConstraintError));
        // Stores the length little-endian across the prefix bytes: 300 bytes with a 2-byte prefix
        // becomes 0x2C, 0x01.
        for (size_t i = 0; i < prefix; ++i) data[i] = static_cast<uint8_t>(value.size() >> (8 * i));
        if (!value.empty()) memcpy(data + prefix, value.data(), value.size());
        return CHIP_NO_ERROR;
    }
    case ZCL_ARRAY_ATTRIBUTE_TYPE:
    case ZCL_STRUCT_ATTRIBUTE_TYPE:
        return CHIP_IM_GLOBAL_STATUS(UnsupportedWrite);
    default:
        break;
    }
    uint64_t raw = 0;
    // TLV null is accepted only for nullable attributes and is stored as the width's NullMarker.
    if (reader.IsNull()) {
        VerifyOrReturnError(meta.IsNullable(), CHIP_IM_GLOBAL_STATUS(ConstraintError));
        raw = Storage::NullMarker(meta.size);
    } else if (meta.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
        bool value;
        // Any Get failure, such as a wrong TLV type, is reported as InvalidDataType instead of the
        // reader's own error.
        VerifyOrReturnError(reader.Get(value) == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        raw = value;
    } else if (meta.attributeType == ZCL_INT8S_ATTRIBUTE_TYPE || meta.attributeType == ZCL_INT16S_ATTRIBUTE_TYPE ||
               meta.attributeType == ZCL_INT32S_ATTRIBUTE_TYPE) {
        int64_t value;
        VerifyOrReturnError(reader.Get(value) == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        // limit is 2^(8*size-1). For int16 that is 32768, giving an accepted range of -32768 to
        // 32767.
        const int64_t limit = static_cast<int64_t>(uint64_t{1} << (8 * meta.size - 1));
        VerifyOrReturnError(value >= -limit && value < limit, CHIP_IM_GLOBAL_STATUS(ConstraintError));
        // The cast keeps the two's complement bits, and the final loop keeps only the low
        // meta.size bytes. For example, -1 as int16 is stored as FF FF.
        raw = static_cast<uint64_t>(value);
    } else {
        VerifyOrReturnError(reader.Get(raw) == CHIP_NO_ERROR, CHIP_IM_GLOBAL_STATUS(InvalidDataType));
        // For widths under 8 bytes, values above the width's NullMarker are rejected. 8-byte
        // values skip this bound.
        VerifyOrReturnError(meta.size >= 8 || raw <= Storage::NullMarker(meta.size), CHIP_IM_GLOBAL_STATUS(ConstraintError));
        // The null value is not a value of a nullable attribute.
        VerifyOrReturnError(!meta.IsNullable() || raw != Storage::NullMarker(meta.size), CHIP_IM_GLOBAL_STATUS(ConstraintError));
    }
    // Writes the low meta.size bytes of raw in little-endian order.
    for (size_t i = 0; i < meta.size; ++i) data[i] = static_cast<uint8_t>(raw >> (8 * i));
    return CHIP_NO_ERROR;
}

}  // namespace

}  // namespace app

// Success maps to Success. Errors from the IM global status part carry the status in their SDK
// code. Every other error becomes Failure.
Protocols::InteractionModel::Status StatusFromChipError(ChipError error) {
    using Protocols::InteractionModel::Status;
    if (error.IsSuccess()) return Status::Success;
    if (error.IsPart(ChipError::SdkPart::kIMGlobalStatus)) return static_cast<Status>(error.GetSdkCode());
    return Status::Failure;
}

namespace app {

const AttributeAccessContext& CurrentAttributeAccessContext() { return *gContext; }

// Saves the previous context and installs the new one, and the destructor restores the saved one,
// so scopes nest last-in-first-out. Only the address is kept, so the context must outlive the
// scope.
ScopedAttributeAccessContext::ScopedAttributeAccessContext(const AttributeAccessContext& context) : mPrevious(gContext) {
    gContext = &context;
}

ScopedAttributeAccessContext::~ScopedAttributeAccessContext() { gContext = mPrevious; }

// Duplicates are refused with false, which keeps the list from forming a cycle. A new entry is
// pushed at the head.
bool registerAttributeAccessOverride(AttributeAccessInterface* attribute_access) {
    for (AttributeAccessInterface* a = gAccessors; a; a = a->next) {
        if (a == attribute_access) return false;
    }
    attribute_access->next = gAccessors;
    gAccessors = attribute_access;
    return true;
}

void unregisterAttributeAccessOverride(AttributeAccessInterface* attribute_access) {
    // Walking pointer-to-link unlinks a node without tracking its predecessor. A pointer not in
    // the list is a no-op.
    for (AttributeAccessInterface** link = &gAccessors; *link; link = &(*link)->next) {
        if (*link == attribute_access) {
            *link = attribute_access->next;
            return;
        }
    }
}

// Checks run in order: enabled endpoint, then server cluster. The three global lists are answered
// from cluster metadata before any accessor is consulted, so accessors cannot override them.
CHIP_ERROR ReadAttribute(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) {
    VerifyOrReturnError(emberAfEndpointIsEnabled(path.mEndpointId), CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint));
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    VerifyOrReturnError(cluster != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedCluster));
    switch (path.mAttributeId) {
    case Globals::Attributes::AcceptedCommandList:
        return encode_id_list(writer, tag, cluster->acceptedCommandList, kInvalidCommandId);
    case Globals::Attributes::GeneratedCommandList:
        return encode_id_list(writer, tag, cluster->generatedCommandList, kInvalidCommandId);
    case Globals::Attributes::AttributeList:
        return encode_attribute_list(writer, tag, *cluster);
    default:
        break;
    }
    const EmberAfAttributeMetadata* meta =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    // The attribute needs metadata even when an accessor would serve it.
    VerifyOrReturnError(meta != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));
    // An accessor returning CHIP_ERROR_NOT_FOUND falls back to storage. Any other result, success
    // included, is returned as is.
    if (AttributeAccessInterface* accessor = find_accessor(path)) {
        const CHIP_ERROR err = accessor->Read(path, writer, tag);
        if (err != CHIP_ERROR_NOT_FOUND) return err;
    }
    // An external attribute has no storage here, so without an accessor answer the read is
    // UnsupportedRead.
    VerifyOrReturnError(!meta->IsExternal(), CHIP_IM_GLOBAL_STATUS(UnsupportedRead));
    // The stack buffer holds 258 bytes. Metadata sized larger is rejected with ResourceExhausted
    // before any storage read.
    uint8_t data[256 + 2];
    VerifyOrReturnError(meta->size <= sizeof(data), CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
    ReturnErrorOnFailure(ChipErrorFromStatus(
        emberAfReadAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, data, sizeof(data))));
    return encode_stored(writer, tag, *meta, data);
}

CHIP_ERROR WriteAttribute(const ConcreteAttributePath& path, TLV::TLVReader& reader) {
    VerifyOrReturnError(emberAfEndpointIsEnabled(path.mEndpointId), CHIP_IM_GLOBAL_STATUS(UnsupportedEndpoint));
    VerifyOrReturnError(emberAfContainsServer(path.mEndpointId, path.mClusterId), CHIP_IM_GLOBAL_STATUS(UnsupportedCluster));
    const EmberAfAttributeMetadata* meta =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    VerifyOrReturnError(meta != nullptr, CHIP_IM_GLOBAL_STATUS(UnsupportedAttribute));
    // The writable flag is checked before the accessor, so accessors never receive writes to
    // read-only attributes.
    VerifyOrReturnError(meta->IsWritable(), CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
    if (AttributeAccessInterface* accessor = find_accessor(path)) {
        const CHIP_ERROR err = accessor->Write(path, reader);
        if (err != CHIP_ERROR_NOT_FOUND) return err;
    }
    VerifyOrReturnError(!meta->IsExternal(), CHIP_IM_GLOBAL_STATUS(UnsupportedWrite));
    uint8_t data[256 + 2];
    VerifyOrReturnError(meta->size <= sizeof(data), CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
    // The whole value is decoded and validated into the buffer before the store call, so a
    // rejected value leaves storage untouched.
    ReturnErrorOnFailure(decode_stored(reader, *meta, data));
    return ChipErrorFromStatus(
        emberAfWriteAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, data, meta->attributeType));
}

}  // namespace app
}  // namespace chip
