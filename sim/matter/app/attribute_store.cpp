// The attribute store over the device's endpoint tables: storage for every attribute that
// is not external (singletons once for all endpoints), defaults, persistence of the
// attributes marked so, range checks on writes, change hooks and data versions.
#include <stdio.h>
#include <string.h>

#include "matter/app/data_model.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/kvs.h"

using namespace chip;
using chip::app::ConcreteAttributePath;
using chip::Protocols::InteractionModel::Status;

namespace {

constexpr uint16_t kMaxEndpoints = 8;
constexpr uint8_t kMaxClustersPerEndpoint = 16;

struct EndpointState {
    const EmberAfEndpointDefinition* definition = nullptr;
    uint8_t* storage = nullptr;
    DataVersion versions[kMaxClustersPerEndpoint] = {};
    bool enabled = false;
};

const EmberAfEndpointDefinition* gComposition = nullptr;
uint16_t gCompositionCount = 0;
EndpointState gEndpoints[kMaxEndpoints];
PersistentStorageDelegate* gStorage = nullptr;
bool gInitialized = false;
app::AttributeChangeObserver* gObservers = nullptr;

bool is_string(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_OCTET_STRING_ATTRIBUTE_TYPE ||
           type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE;
}

bool is_long_string(EmberAfAttributeType type) {
    return type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE;
}

bool is_signed(EmberAfAttributeType type) {
    return type == ZCL_INT8S_ATTRIBUTE_TYPE || type == ZCL_INT16S_ATTRIBUTE_TYPE || type == ZCL_INT32S_ATTRIBUTE_TYPE;
}

bool is_number(EmberAfAttributeType type) {
    return !is_string(type) && type != ZCL_ARRAY_ATTRIBUTE_TYPE && type != ZCL_STRUCT_ATTRIBUTE_TYPE;
}

uint64_t read_le(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

void write_le(uint8_t* data, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t null_marker(size_t size) { return size >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1; }

// The bytes a string's value takes: its length prefix and its characters.
size_t string_used(const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    const size_t prefix = is_long_string(meta.attributeType) ? 2 : 1;
    return prefix + static_cast<size_t>(read_le(data, prefix));
}

EndpointState* find_endpoint(EndpointId endpoint) {
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        if (gEndpoints[i].definition && gEndpoints[i].definition->endpoint == endpoint) return &gEndpoints[i];
    }
    return nullptr;
}

int cluster_index(const EmberAfEndpointType* type, ClusterId cluster) {
    for (uint8_t i = 0; i < type->clusterCount; ++i) {
        if (type->cluster[i].clusterId == cluster && type->cluster[i].IsServer()) return i;
    }
    return -1;
}

// Where an attribute's value lives: the endpoint's storage, at the offset of the non-external
// attributes before it in table order.
uint8_t* storage_in_endpoint(EndpointState& state, ClusterId cluster, AttributeId attribute) {
    if (state.storage == nullptr) return nullptr;
    size_t offset = 0;
    const EmberAfEndpointType* type = state.definition->type;
    for (uint8_t c = 0; c < type->clusterCount; ++c) {
        const EmberAfCluster& cl = type->cluster[c];
        for (uint16_t a = 0; a < cl.attributeCount; ++a) {
            const EmberAfAttributeMetadata& meta = cl.attributes[a];
            if (meta.IsExternal()) continue;
            if (cl.clusterId == cluster && meta.attributeId == attribute && cl.IsServer()) return state.storage + offset;
            offset += meta.size;
        }
    }
    return nullptr;
}

// The storage of an attribute, for a singleton that of the first endpoint holding it.
uint8_t* locate_storage(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                        const EmberAfAttributeMetadata& meta) {
    if (meta.IsSingleton()) {
        for (uint16_t i = 0; i < gCompositionCount; ++i) {
            if (emberAfLocateAttributeMetadata(gEndpoints[i].definition->endpoint, cluster, attribute)) {
                return storage_in_endpoint(gEndpoints[i], cluster, attribute);
            }
        }
        return nullptr;
    }
    EndpointState* state = find_endpoint(endpoint);
    return state ? storage_in_endpoint(*state, cluster, attribute) : nullptr;
}

Status locate(EndpointId endpoint, ClusterId cluster, AttributeId attribute, const EmberAfAttributeMetadata*& meta,
              uint8_t*& storage) {
    EndpointState* state = find_endpoint(endpoint);
    if (state == nullptr || !state->enabled) return Status::UnsupportedEndpoint;
    if (cluster_index(state->definition->type, cluster) < 0) return Status::UnsupportedCluster;
    meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    storage = meta->IsExternal() ? nullptr : locate_storage(endpoint, cluster, attribute, *meta);
    if (!meta->IsExternal() && storage == nullptr) return Status::Failure;
    return Status::Success;
}

uint32_t default_number(const EmberAfAttributeMetadata& meta) {
    return meta.HasMinMax() ? meta.defaultValue.ptrToMinMaxValue->defaultValue.defaultValue : meta.defaultValue.defaultValue;
}

void load_default(const EmberAfAttributeMetadata& meta, uint8_t* data) {
    memset(data, 0, meta.size);
    if (is_string(meta.attributeType)) {
        const char* text = reinterpret_cast<const char*>(meta.defaultValue.ptrToDefaultValue);
        const size_t prefix = is_long_string(meta.attributeType) ? 2 : 1;
        const size_t length = text ? strlen(text) : 0;
        if (length + prefix > meta.size) return;
        write_le(data, prefix, length);
        if (length) memcpy(data + prefix, text, length);
    } else if (is_number(meta.attributeType)) {
        if (meta.size <= 4) {
            write_le(data, meta.size, default_number(meta));
        } else if (!meta.HasMinMax() && meta.defaultValue.ptrToDefaultValue) {
            memcpy(data, meta.defaultValue.ptrToDefaultValue, meta.size);
        }
    }
}

void persistence_key(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], const ConcreteAttributePath& path) {
    snprintf(key, sizeof(key), "g/a/%x/%x/%x", static_cast<unsigned>(path.mEndpointId),
             static_cast<unsigned>(path.mClusterId), static_cast<unsigned>(path.mAttributeId));
}

void restore_persisted(const ConcreteAttributePath& path, const EmberAfAttributeMetadata& meta, uint8_t* data) {
    if (gStorage == nullptr) return;
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    persistence_key(key, path);
    uint8_t buffer[256 + 2];
    uint16_t size = sizeof(buffer) < meta.size ? static_cast<uint16_t>(sizeof(buffer)) : meta.size;
    if (gStorage->SyncGetKeyValue(key, buffer, size) != CHIP_NO_ERROR) return;
    // A stored value that does not fit the attribute is ignored: the default stays.
    if (is_string(meta.attributeType)) {
        const size_t prefix = is_long_string(meta.attributeType) ? 2 : 1;
        if (size < prefix || string_used(meta, buffer) != size) return;
    } else if (size != meta.size) {
        return;
    }
    memset(data, 0, meta.size);
    memcpy(data, buffer, size);
}

void persist(const ConcreteAttributePath& path, const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    if (gStorage == nullptr) return;
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    persistence_key(key, path);
    const size_t size = is_string(meta.attributeType) ? string_used(meta, data) : meta.size;
    const CHIP_ERROR err = gStorage->SyncSetKeyValue(key, data, static_cast<uint16_t>(size));
    if (err != CHIP_NO_ERROR) ChipLogError(Zcl, "Attribute %s not persisted: %s", key, err.Format());
}

EmberAfGenericClusterFunction cluster_function(const EmberAfCluster& cluster, EmberAfClusterMask bit) {
    if ((cluster.mask & bit) == 0 || cluster.functions == nullptr) return nullptr;
    constexpr EmberAfClusterMask kFunctionBits[] = {CLUSTER_MASK_INIT_FUNCTION, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
                                                    CLUSTER_MASK_SHUTDOWN_FUNCTION};
    size_t index = 0;
    for (EmberAfClusterMask b : kFunctionBits) {
        if (b == bit) break;
        if (cluster.mask & b) ++index;
    }
    return cluster.functions[index];
}

// The range and nullability rules of a number.
bool number_allowed(const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    const uint64_t raw = read_le(data, meta.size);
    if (meta.IsNullable() && raw == null_marker(meta.size)) return true;
    if (meta.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE && raw > 1) return false;
    if (!meta.HasMinMax()) return true;
    const EmberAfAttributeMinMaxValue* range = meta.defaultValue.ptrToMinMaxValue;
    if (is_signed(meta.attributeType)) {
        const unsigned bits = 8 * meta.size;
        auto sign_extend = [bits](uint64_t v) {
            const uint64_t m = uint64_t{1} << (bits - 1);
            return static_cast<int64_t>((v ^ m) - m);
        };
        const int64_t v = sign_extend(raw);
        return v >= sign_extend(range->minValue.defaultValue) && v <= sign_extend(range->maxValue.defaultValue);
    }
    return raw >= range->minValue.defaultValue && raw <= range->maxValue.defaultValue;
}

}  // namespace

// ---- The tables.

void emberAfSetEndpointComposition(const EmberAfEndpointDefinition* endpoints, uint16_t count) {
    VerifyOrDie(count <= kMaxEndpoints && (endpoints != nullptr || count == 0));
    VerifyOrDie(!gInitialized);
    gComposition = endpoints;
    gCompositionCount = count;
    for (uint16_t i = 0; i < kMaxEndpoints; ++i) gEndpoints[i] = EndpointState();
    for (uint16_t i = 0; i < count; ++i) {
        VerifyOrDie(endpoints[i].type->clusterCount <= kMaxClustersPerEndpoint);
        gEndpoints[i].definition = &endpoints[i];
    }
}

uint16_t emberAfEndpointCount() { return gCompositionCount; }

EndpointId emberAfEndpointFromIndex(uint16_t index) {
    return index < gCompositionCount ? gComposition[index].endpoint : kInvalidEndpointId;
}

bool emberAfEndpointIsEnabled(EndpointId endpoint) {
    EndpointState* state = find_endpoint(endpoint);
    return state && state->enabled;
}

const EmberAfEndpointDefinition* emberAfFindEndpoint(EndpointId endpoint) {
    EndpointState* state = find_endpoint(endpoint);
    return state ? state->definition : nullptr;
}

const EmberAfCluster* emberAfFindServerCluster(EndpointId endpoint, ClusterId cluster) {
    EndpointState* state = find_endpoint(endpoint);
    if (state == nullptr) return nullptr;
    const int index = cluster_index(state->definition->type, cluster);
    return index < 0 ? nullptr : &state->definition->type->cluster[index];
}

bool emberAfContainsServer(EndpointId endpoint, ClusterId cluster) {
    return emberAfFindServerCluster(endpoint, cluster) != nullptr;
}

const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(EndpointId endpoint, ClusterId cluster,
                                                               AttributeId attribute) {
    const EmberAfCluster* cl = emberAfFindServerCluster(endpoint, cluster);
    if (cl == nullptr) return nullptr;
    for (uint16_t a = 0; a < cl->attributeCount; ++a) {
        if (cl->attributes[a].attributeId == attribute) return &cl->attributes[a];
    }
    return nullptr;
}

DataVersion* emberAfDataVersionStorage(const app::ConcreteClusterPath& path) {
    EndpointState* state = find_endpoint(path.mEndpointId);
    if (state == nullptr) return nullptr;
    const int index = cluster_index(state->definition->type, path.mClusterId);
    return index < 0 ? nullptr : &state->versions[index];
}

// ---- Reads and writes of storage bytes.

Status emberAfReadAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint8_t* data,
                            uint16_t read_length) {
    const EmberAfAttributeMetadata* meta = nullptr;
    uint8_t* storage = nullptr;
    const Status status = locate(endpoint, cluster, attribute, meta, storage);
    if (status != Status::Success) return status;
    if (meta->IsExternal()) return Status::UnsupportedRead;
    if (read_length < meta->size) return Status::ResourceExhausted;
    memcpy(data, storage, meta->size);
    return Status::Success;
}

Status emberAfWriteAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute, const uint8_t* data,
                             EmberAfAttributeType type) {
    const EmberAfAttributeMetadata* meta = nullptr;
    uint8_t* storage = nullptr;
    const Status status = locate(endpoint, cluster, attribute, meta, storage);
    if (status != Status::Success) return status;
    if (meta->IsExternal()) return Status::UnsupportedWrite;
    if (type != meta->attributeType) return Status::InvalidDataType;

    size_t size = meta->size;
    if (is_string(meta->attributeType)) {
        size = string_used(*meta, data);
        if (size > meta->size) return Status::ConstraintError;
    } else if (is_number(meta->attributeType)) {
        if (!number_allowed(*meta, data)) return Status::ConstraintError;
    }
    if (memcmp(storage, data, size) == 0 && (!is_string(meta->attributeType) || size == string_used(*meta, storage))) {
        return Status::Success;  // unchanged: no change to report
    }
    memset(storage, 0, meta->size);
    memcpy(storage, data, size);

    const ConcreteAttributePath path(endpoint, cluster, attribute);
    if (meta->IsNonVolatile()) persist(path, *meta, storage);
    if (DataVersion* version = emberAfDataVersionStorage(path)) ++*version;
    const EmberAfCluster* cl = emberAfFindServerCluster(endpoint, cluster);
    if (EmberAfGenericClusterFunction f = cluster_function(*cl, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION)) {
        reinterpret_cast<EmberAfClusterAttributeChangedCallback>(f)(path);
    }
    MatterPostAttributeChangeCallback(path, meta->attributeType, meta->size, storage);
    for (app::AttributeChangeObserver* observer = gObservers; observer;) {
        app::AttributeChangeObserver* next = observer->next;
        observer->OnAttributeChanged(path);
        observer = next;
    }
    return Status::Success;
}

__attribute__((weak)) void MatterPostAttributeChangeCallback(const ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}

__attribute__((weak)) void emberAfClusterInitCallback(EndpointId, ClusterId) {}

namespace chip {
namespace app {

CHIP_ERROR InitDataModel(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(!gInitialized, CHIP_ERROR_INCORRECT_STATE);
    gStorage = storage;
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        EndpointState& state = gEndpoints[i];
        const EmberAfEndpointType* type = state.definition->type;
        size_t needed = 0;
        for (uint8_t c = 0; c < type->clusterCount; ++c) {
            for (uint16_t a = 0; a < type->cluster[c].attributeCount; ++a) {
                if (!type->cluster[c].attributes[a].IsExternal()) needed += type->cluster[c].attributes[a].size;
            }
        }
        // The tables' own figure for the endpoint must hold its attributes.
        VerifyOrDie(needed <= type->endpointSize);
        state.storage = static_cast<uint8_t*>(Platform::MemoryCalloc(1, type->endpointSize ? type->endpointSize : 1));
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(state.versions), sizeof(state.versions)));
        state.enabled = true;
    }
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        EndpointState& state = gEndpoints[i];
        const EmberAfEndpointType* type = state.definition->type;
        for (uint8_t c = 0; c < type->clusterCount; ++c) {
            const EmberAfCluster& cl = type->cluster[c];
            for (uint16_t a = 0; a < cl.attributeCount; ++a) {
                const EmberAfAttributeMetadata& meta = cl.attributes[a];
                if (meta.IsExternal()) continue;
                uint8_t* data = locate_storage(state.definition->endpoint, cl.clusterId, meta.attributeId, meta);
                // A singleton is set up once, by the endpoint that holds its storage.
                if (data != storage_in_endpoint(state, cl.clusterId, meta.attributeId)) continue;
                load_default(meta, data);
                if (meta.IsNonVolatile()) {
                    restore_persisted(ConcreteAttributePath(state.definition->endpoint, cl.clusterId, meta.attributeId),
                                      meta, data);
                }
            }
        }
    }
    gInitialized = true;
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        const EmberAfEndpointDefinition& def = *gEndpoints[i].definition;
        for (uint8_t c = 0; c < def.type->clusterCount; ++c) {
            const EmberAfCluster& cl = def.type->cluster[c];
            if (!cl.IsServer()) continue;
            emberAfClusterInitCallback(def.endpoint, cl.clusterId);
            if (EmberAfGenericClusterFunction f = cluster_function(cl, CLUSTER_MASK_INIT_FUNCTION)) {
                reinterpret_cast<EmberAfClusterInitFunction>(f)(def.endpoint);
            }
        }
    }
    return CHIP_NO_ERROR;
}

void ShutdownDataModel() {
    if (!gInitialized) return;
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        const EmberAfEndpointDefinition& def = *gEndpoints[i].definition;
        for (uint8_t c = 0; c < def.type->clusterCount; ++c) {
            if (EmberAfGenericClusterFunction f = cluster_function(def.type->cluster[c], CLUSTER_MASK_SHUTDOWN_FUNCTION)) {
                reinterpret_cast<EmberAfClusterShutdownFunction>(f)(def.endpoint);
            }
        }
    }
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        Platform::MemoryFree(gEndpoints[i].storage);
        gEndpoints[i].storage = nullptr;
        gEndpoints[i].enabled = false;
    }
    gStorage = nullptr;
    gInitialized = false;
}

// ---- Typed access.

Status GetAttributeUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint64_t& value) {
    const EmberAfAttributeMetadata* meta = nullptr;
    uint8_t* storage = nullptr;
    const Status status = locate(endpoint, cluster, attribute, meta, storage);
    if (status != Status::Success) return status;
    if (meta->IsExternal() || !is_number(meta->attributeType) || meta->size > 8) return Status::InvalidDataType;
    value = read_le(storage, meta->size);
    return Status::Success;
}

Status GetAttributeNullableUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                                    DataModel::Nullable<uint64_t>& value) {
    uint64_t raw = 0;
    const Status status = GetAttributeUnsigned(endpoint, cluster, attribute, raw);
    if (status != Status::Success) return status;
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta->IsNullable() && raw == null_marker(meta->size)) {
        value.SetNull();
    } else {
        value.SetNonNull(raw);
    }
    return Status::Success;
}

Status SetAttributeUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint64_t value) {
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) {
        const EmberAfAttributeMetadata* unused = nullptr;
        uint8_t* storage = nullptr;
        return locate(endpoint, cluster, attribute, unused, storage);
    }
    if (!is_number(meta->attributeType) || meta->size > 8) return Status::InvalidDataType;
    if (meta->size < 8 && value > null_marker(meta->size)) return Status::ConstraintError;
    // The null value only through SetAttributeNull.
    if (meta->IsNullable() && value == null_marker(meta->size)) return Status::ConstraintError;
    uint8_t data[8];
    write_le(data, meta->size, value);
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

Status SetAttributeNull(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    if (!meta->IsNullable() || !is_number(meta->attributeType) || meta->size > 8) return Status::ConstraintError;
    uint8_t data[8];
    write_le(data, meta->size, null_marker(meta->size));
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

Status GetAttributeBool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool& value) {
    uint64_t raw = 0;
    const Status status = GetAttributeUnsigned(endpoint, cluster, attribute, raw);
    if (status == Status::Success) value = raw != 0;
    return status;
}

Status SetAttributeBool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool value) {
    return SetAttributeUnsigned(endpoint, cluster, attribute, value ? 1 : 0);
}

Status GetAttributeString(EndpointId endpoint, ClusterId cluster, AttributeId attribute, MutableCharSpan& value) {
    const EmberAfAttributeMetadata* meta = nullptr;
    uint8_t* storage = nullptr;
    const Status status = locate(endpoint, cluster, attribute, meta, storage);
    if (status != Status::Success) return status;
    if (meta->IsExternal() || !is_string(meta->attributeType)) return Status::InvalidDataType;
    const size_t prefix = is_long_string(meta->attributeType) ? 2 : 1;
    const size_t length = string_used(*meta, storage) - prefix;
    if (length > value.size()) return Status::ResourceExhausted;
    if (length) memcpy(value.data(), storage + prefix, length);
    value.reduce_size(length);
    return Status::Success;
}

Status SetAttributeString(EndpointId endpoint, ClusterId cluster, AttributeId attribute, CharSpan value) {
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    if (!is_string(meta->attributeType)) return Status::InvalidDataType;
    const size_t prefix = is_long_string(meta->attributeType) ? 2 : 1;
    if (value.size() + prefix > meta->size) return Status::ConstraintError;
    uint8_t data[256 + 2];
    if (value.size() + prefix > sizeof(data)) return Status::ConstraintError;
    write_le(data, prefix, value.size());
    if (!value.empty()) memcpy(data + prefix, value.data(), value.size());
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

void AddAttributeChangeObserver(AttributeChangeObserver* observer) {
    observer->next = gObservers;
    gObservers = observer;
}

void RemoveAttributeChangeObserver(AttributeChangeObserver* observer) {
    for (AttributeChangeObserver** link = &gObservers; *link; link = &(*link)->next) {
        if (*link == observer) {
            *link = observer->next;
            return;
        }
    }
}

}  // namespace app
}  // namespace chip
