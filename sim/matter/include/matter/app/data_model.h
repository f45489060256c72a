// The data model: paths, interaction-model statuses, the command handler, the encoding of
// command fields, the endpoint tables the device supplies (ember style) and the attribute
// store over them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>
#include <utility>

#include "matter/access/access_control.h"
#include "matter/core/error.h"
#include "matter/core/span.h"
#include "matter/core/tlv.h"
#include "matter/core/types.h"
#include "matter/platform/kvs.h"

namespace chip {

namespace Transport {
class SecureSession;
}

namespace Protocols {
namespace InteractionModel {

enum class Status : uint8_t {
    Success = 0x00,
    Failure = 0x01,
    InvalidSubscription = 0x7D,
    UnsupportedAccess = 0x7E,
    UnsupportedEndpoint = 0x7F,
    InvalidAction = 0x80,
    UnsupportedCommand = 0x81,
    InvalidCommand = 0x85,
    UnsupportedAttribute = 0x86,
    ConstraintError = 0x87,
    UnsupportedWrite = 0x88,
    ResourceExhausted = 0x89,
    NotFound = 0x8B,
    UnreportableAttribute = 0x8C,
    InvalidDataType = 0x8D,
    UnsupportedRead = 0x8F,
    DataVersionMismatch = 0x92,
    Timeout = 0x94,
    Busy = 0x9C,
    UnsupportedCluster = 0xC3,
    NoUpstreamSubscription = 0xC5,
    NeedsTimedInteraction = 0xC6,
    UnsupportedEvent = 0xC7,
    PathsExhausted = 0xC8,
    TimedRequestMismatch = 0xC9,
    FailsafeRequired = 0xCA,
};

}  // namespace InteractionModel
}  // namespace Protocols

// A status of the interaction model as an error value (the stack's own range, sub-range 5).
constexpr ChipError ChipErrorFromStatus(Protocols::InteractionModel::Status status) {
    return status == Protocols::InteractionModel::Status::Success
               ? ChipError(0u)
               : ChipError(ChipError::SdkPart::kIMGlobalStatus, static_cast<uint8_t>(status));
}
// The status an error value stands for: its own for interaction-model errors, Failure for
// others, Success for none.
Protocols::InteractionModel::Status StatusFromChipError(ChipError error);

#define CHIP_IM_GLOBAL_STATUS(type) ::chip::ChipErrorFromStatus(::chip::Protocols::InteractionModel::Status::type)

namespace app {

using Protocols::InteractionModel::Status;

constexpr CommandId kInvalidCommandId = 0xFFFFFFFF;
constexpr AttributeId kInvalidAttributeId = 0xFFFFFFFF;
constexpr EventId kInvalidEventId = 0xFFFFFFFF;

// Global attributes of every cluster.
namespace Globals {
namespace Attributes {
constexpr AttributeId GeneratedCommandList = 0xFFF8;
constexpr AttributeId AcceptedCommandList = 0xFFF9;
constexpr AttributeId AttributeList = 0xFFFB;
constexpr AttributeId FeatureMap = 0xFFFC;
constexpr AttributeId ClusterRevision = 0xFFFD;
}  // namespace Attributes
}  // namespace Globals

struct ConcreteClusterPath {
    constexpr ConcreteClusterPath(EndpointId endpoint, ClusterId cluster) : mEndpointId(endpoint), mClusterId(cluster) {}
    EndpointId mEndpointId;
    ClusterId mClusterId;
};

struct ConcreteAttributePath : ConcreteClusterPath {
    constexpr ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteClusterPath(endpoint, cluster), mAttributeId(attribute) {}
    bool operator==(const ConcreteAttributePath& other) const {
        return mEndpointId == other.mEndpointId && mClusterId == other.mClusterId && mAttributeId == other.mAttributeId;
    }
    AttributeId mAttributeId;
};

struct ConcreteCommandPath : ConcreteClusterPath {
    constexpr ConcreteCommandPath(EndpointId endpoint, ClusterId cluster, CommandId command)
        : ConcreteClusterPath(endpoint, cluster), mCommandId(command) {}
    CommandId mCommandId;
};

// ---- Encoding and decoding of values and command fields.

namespace DataModel {

// A list of a command's fields, read when iterated.
template <class T>
class DecodableList {
public:
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
        mReader = reader;
        mPresent = true;
        return CHIP_NO_ERROR;
    }
    class Iterator {
    public:
        explicit Iterator(const TLV::TLVReader& list, bool present);
        // Moves to the next entry; false at the end or on an error (see GetStatus).
        bool Next();
        const T& GetValue() const { return mValue; }
        CHIP_ERROR GetStatus() const { return mStatus; }

    private:
        TLV::TLVReader mReader;
        TLV::TLVType mOuter = TLV::kTLVType_NotSpecified;
        T mValue{};
        CHIP_ERROR mStatus = CHIP_NO_ERROR;
        bool mEntered = false;
        bool mDone = false;
    };
    Iterator begin() const { return Iterator(mReader, mPresent); }
    // The number of entries, or an error for a malformed list.
    CHIP_ERROR ComputeSize(size_t* size) const;

private:
    TLV::TLVReader mReader;
    bool mPresent = false;
};

// Values of the data model in TLV.
inline CHIP_ERROR Decode(TLV::TLVReader& reader, bool& value) { return reader.Get(value); }
template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, DecodableList<T>& value);
template <class T, typename std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& value) {
    return reader.Get(value);
}
template <class T, typename std::enable_if_t<std::is_enum_v<T>, int> = 0>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& value) {
    std::underlying_type_t<T> raw;
    ReturnErrorOnFailure(reader.Get(raw));
    value = static_cast<T>(raw);
    return CHIP_NO_ERROR;
}
template <class Flag, class Storage>
CHIP_ERROR Decode(TLV::TLVReader& reader, BitFlags<Flag, Storage>& value) {
    Storage raw;
    ReturnErrorOnFailure(reader.Get(raw));
    value = BitFlags<Flag, Storage>(raw);
    return CHIP_NO_ERROR;
}
inline CHIP_ERROR Decode(TLV::TLVReader& reader, ByteSpan& value) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    return reader.Get(value);
}
inline CHIP_ERROR Decode(TLV::TLVReader& reader, CharSpan& value) { return reader.Get(value); }
template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, Nullable<T>& value) {
    if (reader.IsNull()) {
        value.SetNull();
        return CHIP_NO_ERROR;
    }
    T inner{};
    ReturnErrorOnFailure(Decode(reader, inner));
    value.SetNonNull(inner);
    return CHIP_NO_ERROR;
}
template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, Optional<T>& value) {
    T inner{};
    ReturnErrorOnFailure(Decode(reader, inner));
    value.SetValue(inner);
    return CHIP_NO_ERROR;
}
template <class T>
CHIP_ERROR Decode(TLV::TLVReader& reader, DecodableList<T>& value) {
    return value.Decode(reader);
}
// Structures decode themselves.
template <class T, typename std::enable_if_t<std::is_class_v<T>, int> = 0,
          typename = decltype(std::declval<T&>().Decode(std::declval<TLV::TLVReader&>()))>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& value) {
    return value.Decode(reader);
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, bool value) { return writer.PutBoolean(tag, value); }
template <class T, typename std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, T value) {
    return writer.Put(tag, value);
}
template <class T, typename std::enable_if_t<std::is_enum_v<T>, int> = 0>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, T value) {
    return writer.Put(tag, static_cast<std::underlying_type_t<T>>(value));
}
inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, ByteSpan value) { return writer.Put(tag, value); }
inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, CharSpan value) { return writer.PutString(tag, value); }
template <class T>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const Nullable<T>& value) {
    if (value.IsNull()) return writer.PutNull(tag);
    return Encode(writer, tag, value.Value());
}
template <class T>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const Optional<T>& value) {
    if (!value.HasValue()) return CHIP_NO_ERROR;
    return Encode(writer, tag, value.Value());
}
template <class T>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const List<T>& value) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for (const auto& item : value) ReturnErrorOnFailure(Encode(writer, TLV::AnonymousTag(), item));
    return writer.EndContainer(outer);
}
template <class T, typename std::enable_if_t<std::is_class_v<T>, int> = 0,
          typename = decltype(std::declval<const T&>().Encode(std::declval<TLV::TLVWriter&>(), TLV::Tag()))>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const T& value) {
    return value.Encode(writer, tag);
}

template <class T>
DecodableList<T>::Iterator::Iterator(const TLV::TLVReader& list, bool present) : mReader(list), mDone(!present) {}

template <class T>
bool DecodableList<T>::Iterator::Next() {
    if (mDone) return false;
    if (!mEntered) {
        mStatus = mReader.EnterContainer(mOuter);
        mEntered = true;
        if (mStatus != CHIP_NO_ERROR) {
            mDone = true;
            return false;
        }
    }
    const CHIP_ERROR err = mReader.Next();
    if (err != CHIP_NO_ERROR) {
        mStatus = err == CHIP_END_OF_TLV ? CHIP_NO_ERROR : err;
        mDone = true;
        return false;
    }
    mStatus = DataModel::Decode(mReader, mValue);
    if (mStatus != CHIP_NO_ERROR) {
        mDone = true;
        return false;
    }
    return true;
}

template <class T>
CHIP_ERROR DecodableList<T>::ComputeSize(size_t* size) const {
    size_t count = 0;
    Iterator it = begin();
    while (it.Next()) ++count;
    ReturnErrorOnFailure(it.GetStatus());
    *size = count;
    return CHIP_NO_ERROR;
}

// One field of a structure: its context tag, whether it must be there, and where it goes.
template <class T>
struct FieldRef {
    uint8_t tag;
    bool required;
    T& value;
};
template <class T>
FieldRef<T> Required(uint8_t tag, T& value) {
    return {tag, true, value};
}
template <class T>
FieldRef<T> Optionally(uint8_t tag, T& value) {
    return {tag, false, value};
}

namespace Internal {
template <class T>
CHIP_ERROR DecodeIfTag(TLV::TLVReader& reader, uint8_t tag, FieldRef<T>& field, bool& seen, bool& matched) {
    if (matched || tag != field.tag) return CHIP_NO_ERROR;
    matched = true;
    VerifyOrReturnError(!seen, CHIP_IM_GLOBAL_STATUS(InvalidCommand));  // a field twice
    seen = true;
    return Decode(reader, field.value);
}
}  // namespace Internal

// Reads a structure (the reader is on it) field by field: fields of unknown tags are
// stepped over; a required field that is missing, a field twice or an element that is not
// a context-tagged member make the structure invalid (InvalidCommand).
template <class... T>
CHIP_ERROR DecodeStruct(TLV::TLVReader& reader, FieldRef<T>... fields) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    bool seen[sizeof...(T) + 1] = {};
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        VerifyOrReturnError(TLV::IsContextTag(reader.GetTag()), CHIP_IM_GLOBAL_STATUS(InvalidCommand));
        const uint8_t tag = static_cast<uint8_t>(TLV::TagNumFromTag(reader.GetTag()));
        bool matched = false;
        size_t index = 0;
        CHIP_ERROR field_err = CHIP_NO_ERROR;
        ((field_err = field_err.IsSuccess() ? Internal::DecodeIfTag(reader, tag, fields, seen[index], matched)
                                            : field_err,
          ++index),
         ...);
        ReturnErrorOnFailure(field_err);
        (void)tag;
        (void)matched;
    }
    (void)seen;
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    size_t index = 0;
    bool complete = true;
    ((complete = complete && (!fields.required || seen[index]), ++index), ...);
    VerifyOrReturnError(complete, CHIP_IM_GLOBAL_STATUS(InvalidCommand));
    return reader.ExitContainer(outer);
}

// Writes a structure of the given fields under `tag`.
template <class... T>
CHIP_ERROR EncodeStruct(TLV::TLVWriter& writer, TLV::Tag tag, FieldRef<T>... fields) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    CHIP_ERROR err = CHIP_NO_ERROR;
    ((err = err.IsSuccess() ? Encode(writer, TLV::ContextTag(fields.tag), fields.value) : err), ...);
    ReturnErrorOnFailure(err);
    return writer.EndContainer(outer);
}

// Reads one value of the data model that stands alone (an attribute's value).
template <class T>
CHIP_ERROR DecodeValue(ByteSpan tlv, T& value) {
    TLV::TLVReader reader;
    reader.Init(tlv);
    ReturnErrorOnFailure(reader.Next());
    return Decode(reader, value);
}

}  // namespace DataModel

// ---- The command handler: where a command's outcome goes.

class CommandHandler {
public:
    // Something that writes a response's fields.
    class ResponseEncoder {
    public:
        virtual CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const = 0;

    protected:
        ~ResponseEncoder() = default;
    };

    virtual ~CommandHandler() = default;
    virtual void AddStatus(const ConcreteCommandPath& path, Status status, const char* context = nullptr) = 0;
    // A status specific to the command's cluster.
    virtual void AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t cluster_status) = 0;
    virtual CHIP_ERROR AddResponseData(const ConcreteCommandPath& path, CommandId response, const ResponseEncoder& encoder) = 0;
    // The fabric of the session the command came on (0 without one).
    virtual FabricIndex GetAccessingFabricIndex() const = 0;
    // The session's attestation challenge (signed with attestation and CSR responses).
    virtual ByteSpan GetAttestationChallenge() const { return ByteSpan(); }
    // The session the command came on (null outside one): AddNOC binds a PASE session to
    // the fabric it adds.
    virtual Transport::SecureSession* GetSecureSession() const { return nullptr; }

    template <class Response>
    void AddResponse(const ConcreteCommandPath& path, const Response& response) {
        struct Adapter final : ResponseEncoder {
            explicit Adapter(const Response& r) : response(r) {}
            CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const override { return response.Encode(writer, tag); }
            const Response& response;
        } adapter(response);
        if (AddResponseData(path, Response::GetCommandId(), adapter) != CHIP_NO_ERROR) {
            AddStatus(path, Status::Failure);
        }
    }
};

// Routes a command to its cluster's server (the device supplies it with its tables). The
// reader is on the command's fields.
void DispatchSingleClusterCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader, CommandHandler* handler);

// A handler of a whole cluster's commands, ahead of the dispatcher (the stack's General
// Commissioning server is one).
class CommandHandlerInterface {
public:
    CommandHandlerInterface(Optional<EndpointId> endpoint, ClusterId cluster) : mEndpoint(endpoint), mCluster(cluster) {}
    virtual ~CommandHandlerInterface() = default;
    // Returns true when it took the command (and added its outcome).
    virtual bool InvokeCommand(const ConcreteCommandPath& path, TLV::TLVReader& reader, CommandHandler* handler) = 0;
    bool Matches(const ConcreteCommandPath& path) const {
        return path.mClusterId == mCluster && (!mEndpoint.HasValue() || mEndpoint.Value() == path.mEndpointId);
    }
    CommandHandlerInterface* next = nullptr;

private:
    Optional<EndpointId> mEndpoint;
    ClusterId mCluster;
};
CHIP_ERROR RegisterCommandHandler(CommandHandlerInterface* handler);
void UnregisterCommandHandler(CommandHandlerInterface* handler);

// Serves the reads (and writes) of attributes the tables mark external.
class AttributeAccessInterface {
public:
    AttributeAccessInterface(Optional<EndpointId> endpoint, ClusterId cluster) : mEndpoint(endpoint), mCluster(cluster) {}
    virtual ~AttributeAccessInterface() = default;
    // Writes the value as one element under `tag`. CHIP_ERROR_NOT_FOUND: not served here.
    virtual CHIP_ERROR Read(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag) = 0;
    virtual CHIP_ERROR Write(const ConcreteAttributePath&, TLV::TLVReader&) { return CHIP_IM_GLOBAL_STATUS(UnsupportedWrite); }
    bool Matches(const ConcreteClusterPath& path) const {
        return path.mClusterId == mCluster && (!mEndpoint.HasValue() || mEndpoint.Value() == path.mEndpointId);
    }
    AttributeAccessInterface* next = nullptr;

private:
    Optional<EndpointId> mEndpoint;
    ClusterId mCluster;
};
bool registerAttributeAccessOverride(AttributeAccessInterface* attribute_access);

// Who reads or writes, as the interaction model tells the attribute servers while it
// serves a path: the subject of the session (no fabric, no subject outside one) and,
// for a read, whether it asked for its own fabric's entries only (fabric-scoped lists).
struct AttributeAccessContext {
    Access::SubjectDescriptor subject;
    bool fabric_filtered = false;
    // For a write: the value is one item to append to the list (a null ListIndex), not
    // the whole list.
    bool list_append = false;
};
// The context of the access under way; outside any, the default one.
const AttributeAccessContext& CurrentAttributeAccessContext();
// Sets the context for its lifetime (they nest).
class ScopedAttributeAccessContext {
public:
    explicit ScopedAttributeAccessContext(const AttributeAccessContext& context);
    ~ScopedAttributeAccessContext();
    ScopedAttributeAccessContext(const ScopedAttributeAccessContext&) = delete;
    ScopedAttributeAccessContext& operator=(const ScopedAttributeAccessContext&) = delete;

private:
    const AttributeAccessContext* mPrevious;
};
void unregisterAttributeAccessOverride(AttributeAccessInterface* attribute_access);

}  // namespace app
}  // namespace chip

// ---- The endpoint tables, in the stack's attribute-store form.

using EmberAfAttributeType = uint8_t;
using EmberAfAttributeMask = uint8_t;
using EmberAfClusterMask = uint8_t;
using EmberAfGenericClusterFunction = void (*)(void);
using EmberAfClusterInitFunction = void (*)(chip::EndpointId endpoint);
using EmberAfClusterShutdownFunction = void (*)(chip::EndpointId endpoint);
using EmberAfClusterAttributeChangedCallback = void (*)(const chip::app::ConcreteAttributePath& path);

// Attribute types of the tables and their storage: numbers little-endian in their width,
// strings as a length (one byte, two for the long forms) then the bytes.
enum : EmberAfAttributeType {
    ZCL_BOOLEAN_ATTRIBUTE_TYPE = 0x10,
    ZCL_BITMAP8_ATTRIBUTE_TYPE = 0x18,
    ZCL_BITMAP16_ATTRIBUTE_TYPE = 0x19,
    ZCL_BITMAP32_ATTRIBUTE_TYPE = 0x1B,
    ZCL_INT8U_ATTRIBUTE_TYPE = 0x20,
    ZCL_INT16U_ATTRIBUTE_TYPE = 0x21,
    ZCL_INT32U_ATTRIBUTE_TYPE = 0x23,
    ZCL_INT64U_ATTRIBUTE_TYPE = 0x27,
    ZCL_INT8S_ATTRIBUTE_TYPE = 0x28,
    ZCL_INT16S_ATTRIBUTE_TYPE = 0x29,
    ZCL_INT32S_ATTRIBUTE_TYPE = 0x2B,
    ZCL_ENUM8_ATTRIBUTE_TYPE = 0x30,
    ZCL_ENUM16_ATTRIBUTE_TYPE = 0x31,
    ZCL_OCTET_STRING_ATTRIBUTE_TYPE = 0x41,
    ZCL_CHAR_STRING_ATTRIBUTE_TYPE = 0x42,
    ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE = 0x43,
    ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE = 0x44,
    ZCL_ARRAY_ATTRIBUTE_TYPE = 0x48,
    ZCL_STRUCT_ATTRIBUTE_TYPE = 0x4C,
    ZCL_VENDOR_ID_ATTRIBUTE_TYPE = 0xD1,
    ZCL_FABRIC_IDX_ATTRIBUTE_TYPE = 0xD2,
    ZCL_EPOCH_S_ATTRIBUTE_TYPE = 0xD3,
};

#define ATTRIBUTE_MASK_WRITABLE 0x01
#define ATTRIBUTE_MASK_NONVOLATILE 0x02
#define ATTRIBUTE_MASK_MIN_MAX 0x04
#define ATTRIBUTE_MASK_EXTERNAL_STORAGE 0x10
#define ATTRIBUTE_MASK_SINGLETON 0x20
#define ATTRIBUTE_MASK_NULLABLE 0x40

#define CLUSTER_MASK_INIT_FUNCTION 0x01
#define CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION 0x02
#define CLUSTER_MASK_SHUTDOWN_FUNCTION 0x10
#define CLUSTER_MASK_SERVER 0x40
#define CLUSTER_MASK_CLIENT 0x80

// A default: a number of up to 4 bytes, or a pointer to the storage bytes (a text for
// strings).
union EmberAfDefaultAttributeValue {
    constexpr EmberAfDefaultAttributeValue(uint32_t value) : defaultValue(value) {}
    constexpr EmberAfDefaultAttributeValue(const uint8_t* ptr) : ptrToDefaultValue(ptr) {}
    const uint8_t* ptrToDefaultValue;
    uint32_t defaultValue;
};

struct EmberAfAttributeMinMaxValue {
    EmberAfDefaultAttributeValue defaultValue;
    EmberAfDefaultAttributeValue minValue;
    EmberAfDefaultAttributeValue maxValue;
};

union EmberAfDefaultOrMinMaxAttributeValue {
    constexpr EmberAfDefaultOrMinMaxAttributeValue(uint32_t value) : defaultValue(value) {}
    constexpr EmberAfDefaultOrMinMaxAttributeValue(const uint8_t* ptr) : ptrToDefaultValue(ptr) {}
    constexpr EmberAfDefaultOrMinMaxAttributeValue(const EmberAfAttributeMinMaxValue* ptr) : ptrToMinMaxValue(ptr) {}
    const uint8_t* ptrToDefaultValue;
    uint32_t defaultValue;
    const EmberAfAttributeMinMaxValue* ptrToMinMaxValue;
};

struct EmberAfAttributeMetadata {
    EmberAfDefaultOrMinMaxAttributeValue defaultValue;
    chip::AttributeId attributeId;
    // Storage bytes: a number's width, a string's maximum length plus its length prefix.
    uint16_t size;
    EmberAfAttributeType attributeType;
    EmberAfAttributeMask mask;

    bool IsWritable() const { return mask & ATTRIBUTE_MASK_WRITABLE; }
    bool IsNonVolatile() const { return mask & ATTRIBUTE_MASK_NONVOLATILE; }
    bool HasMinMax() const { return mask & ATTRIBUTE_MASK_MIN_MAX; }
    bool IsExternal() const { return mask & ATTRIBUTE_MASK_EXTERNAL_STORAGE; }
    bool IsSingleton() const { return mask & ATTRIBUTE_MASK_SINGLETON; }
    bool IsNullable() const { return mask & ATTRIBUTE_MASK_NULLABLE; }
};

struct EmberAfCluster {
    chip::ClusterId clusterId;
    const EmberAfAttributeMetadata* attributes;
    uint16_t attributeCount;
    uint16_t clusterSize;
    EmberAfClusterMask mask;
    // In the order of their mask bits: init, attribute changed, shutdown.
    const EmberAfGenericClusterFunction* functions;
    // Ended by kInvalidCommandId; null for none.
    const chip::CommandId* acceptedCommandList;
    const chip::CommandId* generatedCommandList;
    const chip::EventId* eventList;
    uint16_t eventCount;

    bool IsServer() const { return mask & CLUSTER_MASK_SERVER; }
};

struct EmberAfDeviceType {
    chip::DeviceTypeId deviceId;
    uint8_t deviceVersion;
};

struct EmberAfEndpointType {
    const EmberAfCluster* cluster;
    uint8_t clusterCount;
    uint16_t endpointSize;
};

// One endpoint of the device.
struct EmberAfEndpointDefinition {
    chip::EndpointId endpoint;
    const EmberAfEndpointType* type;
    const EmberAfDeviceType* deviceTypes;
    uint8_t deviceTypeCount;
    chip::EndpointId parentEndpoint;
};

// Installs the device's endpoints (the generated tables do, at start-up). The tables must
// outlive the store.
void emberAfSetEndpointComposition(const EmberAfEndpointDefinition* endpoints, uint16_t count);

// Installs the composition when constructed: a static object of the generated tables.
struct EmberAfEndpointCompositionRegistration {
    EmberAfEndpointCompositionRegistration(const EmberAfEndpointDefinition* endpoints, uint16_t count) {
        emberAfSetEndpointComposition(endpoints, count);
    }
};

// ---- The attribute store.

uint16_t emberAfEndpointCount();
chip::EndpointId emberAfEndpointFromIndex(uint16_t index);
bool emberAfEndpointIsEnabled(chip::EndpointId endpoint);
const EmberAfCluster* emberAfFindServerCluster(chip::EndpointId endpoint, chip::ClusterId cluster);
const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                               chip::AttributeId attribute);
const EmberAfEndpointDefinition* emberAfFindEndpoint(chip::EndpointId endpoint);
bool emberAfContainsServer(chip::EndpointId endpoint, chip::ClusterId cluster);
// The cluster's data version (random at start, one more with every change).
chip::DataVersion* emberAfDataVersionStorage(const chip::app::ConcreteClusterPath& path);

// Reads an attribute's storage bytes (the whole value: `size` bytes of the table).
chip::Protocols::InteractionModel::Status emberAfReadAttribute(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                               chip::AttributeId attribute, uint8_t* data,
                                                               uint16_t read_length);
// Writes an attribute's storage bytes: the range and nullability are checked, a changed value
// is stored (and persisted when the table says so), the data version moves on, and the
// cluster's attribute-changed hook and MatterPostAttributeChangeCallback are called.
chip::Protocols::InteractionModel::Status emberAfWriteAttribute(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                                chip::AttributeId attribute, const uint8_t* data,
                                                                EmberAfAttributeType type);

// The application's hook after every attribute change (weak default: nothing).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& path, uint8_t type, uint16_t size,
                                       uint8_t* value);
// The device's hook for every cluster of an endpoint as the endpoint starts (weak default:
// nothing).
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId cluster);

namespace chip {
namespace app {

// Starts the data model: attributes take their defaults, persisted ones their stored values
// (from `storage`), data versions random values; then for every endpoint and cluster
// emberAfClusterInitCallback and the cluster's own init function.
CHIP_ERROR InitDataModel(PersistentStorageDelegate* storage);
// Runs the shutdown functions and forgets the stored values.
void ShutdownDataModel();

// Reads an attribute as one TLV element under `tag`: stored values, external ones through
// their access interface, and the global lists. Interaction-model statuses come as errors.
CHIP_ERROR ReadAttribute(const ConcreteAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag);
// Writes an attribute from its TLV element (the reader is on it).
CHIP_ERROR WriteAttribute(const ConcreteAttributePath& path, TLV::TLVReader& reader);

// Typed access to stored attributes.
Status GetAttributeBool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool& value);
Status SetAttributeBool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool value);
// Unsigned numbers, enumerations and bitmaps of up to 8 bytes.
Status GetAttributeUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint64_t& value);
Status SetAttributeUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint64_t value);
// A nullable one: null is the type's largest value.
Status GetAttributeNullableUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                                    DataModel::Nullable<uint64_t>& value);
Status SetAttributeNull(EndpointId endpoint, ClusterId cluster, AttributeId attribute);
Status GetAttributeString(EndpointId endpoint, ClusterId cluster, AttributeId attribute, MutableCharSpan& value);
Status SetAttributeString(EndpointId endpoint, ClusterId cluster, AttributeId attribute, CharSpan value);

// Observers of attribute changes beside the application's hook (the test driver).
class AttributeChangeObserver {
public:
    virtual ~AttributeChangeObserver() = default;
    virtual void OnAttributeChanged(const ConcreteAttributePath& path) = 0;
    AttributeChangeObserver* next = nullptr;
};
void AddAttributeChangeObserver(AttributeChangeObserver* observer);
void RemoveAttributeChangeObserver(AttributeChangeObserver* observer);
// An attribute that code of its own serves (outside the attribute storage) changed: its
// cluster's data version moves on and the observers (the subscriptions) hear of it.
void ReportAttributeChanged(const ConcreteAttributePath& path);

}  // namespace app
}  // namespace chip
