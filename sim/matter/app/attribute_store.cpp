// The attribute store over the device's endpoint tables: storage for every attribute that
// is not external (singletons once for all endpoints), defaults, persistence of the
// attributes marked so, range checks on writes, change hooks and data versions.
#include <stdio.h>
#include <string.h>

#include "attribute_storage_i.h"
#include "matter/app/data_model.h"
#include "matter/core/logging.h"
#include "matter/core/memory.h"
#include "matter/crypto/crypto.h"
#include "matter/platform/kvs.h"

using namespace chip;
using chip::app::ConcreteAttributePath;
using chip::Protocols::InteractionModel::Status;
using namespace chip::app::Storage;

namespace {

// Sizes of the fixed arrays: gEndpoints has kMaxEndpoints slots and each endpoint's versions array
// has kMaxClustersPerEndpoint. emberAfSetEndpointComposition dies on any composition that exceeds
// either.
constexpr uint16_t kMaxEndpoints = 8;
constexpr uint8_t kMaxClustersPerEndpoint = 16;

// Runtime state for one endpoint of the composition, kept at the same index as its definition.
struct EndpointState {
    // Points into the array passed to emberAfSetEndpointComposition, so that array must outlive
    // the store.
    const EmberAfEndpointDefinition* definition = nullptr;
    // Allocated by InitDataModel, with endpointSize bytes zeroed, and freed by ShutdownDataModel.
    // It holds the non-external attributes back to back, in table order.
    uint8_t* storage = nullptr;
    // One data version per cluster slot, indexed by the cluster's position in the endpoint's table
    // (see cluster_index). InitDataModel fills them with random bytes.
    DataVersion versions[kMaxClustersPerEndpoint] = {};
    // Set only by InitDataModel. locate reports UnsupportedEndpoint while it is false, so typed
    // reads and writes fail before init and after shutdown.
    bool enabled = false;
};

const EmberAfEndpointDefinition* gComposition = nullptr;
uint16_t gCompositionCount = 0;
EndpointState gEndpoints[kMaxEndpoints];
PersistentStorageDelegate* gStorage = nullptr;
bool gInitialized = false;
// Head of a singly linked observer list; the most recently added observer comes first.
app::AttributeChangeObserver* gObservers = nullptr;

void notify_observers(const app::ConcreteAttributePath& path) {
    for (app::AttributeChangeObserver* observer = gObservers; observer;) {
        // next is saved before the callback, so an observer can remove itself from the list while
        // it is being notified.
        app::AttributeChangeObserver* next = observer->next;
        observer->OnAttributeChanged(path);
        observer = next;
    }
}

// The bytes a string's value takes: its length prefix and its characters.
size_t string_used(const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    const size_t prefix = StringPrefix(meta.attributeType);
    // For a short string of length 3 the prefix is 1 byte, giving 4; a long string of length 3 has
    // a 2-byte prefix, giving 5.
    return prefix + static_cast<size_t>(ReadLe(data, prefix));
}

EndpointState* find_endpoint(EndpointId endpoint) {
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        // Only the first gCompositionCount slots are used; an endpoint id not in the composition
        // gives null.
        if (gEndpoints[i].definition && gEndpoints[i].definition->endpoint == endpoint) return &gEndpoints[i];
    }
    return nullptr;
}

int cluster_index(const EmberAfEndpointType* type, ClusterId cluster) {
    for (uint8_t i = 0; i < type->clusterCount; ++i) {
        // Only server clusters match. The returned index is the position in the full cluster
        // array, client entries included, and it is also the index into versions.
        if (type->cluster[i].clusterId == cluster && type->cluster[i].IsServer()) return i;
    }
    return -1;
}

// Calls visit(cluster, attribute, offset) for every stored (not external) attribute of the
// endpoint's tables in table order, with its offset in the endpoint's storage; stops at the
// first visit that returns true, and says whether one did.
template <class Visit>
bool for_each_stored(const EmberAfEndpointType* type, Visit visit) {
    // External attributes take no space. With stored sizes 2, external and 4, the visits see
    // offsets 0 and 2, and the total is 6.
    size_t offset = 0;
    for (uint8_t c = 0; c < type->clusterCount; ++c) {
        const EmberAfCluster& cl = type->cluster[c];
        for (uint16_t a = 0; a < cl.attributeCount; ++a) {
            const EmberAfAttributeMetadata& meta = cl.attributes[a];
            if (meta.IsExternal()) continue;
            if (visit(cl, meta, offset)) return true;
            offset += meta.size;
        }
    }
    return false;
}

// Where an attribute's value lives: the endpoint's storage, at the offset of the non-external
// attributes before it in table order.
uint8_t* storage_in_endpoint(EndpointState& state, ClusterId cluster, AttributeId attribute) {
    // Storage exists only between InitDataModel and ShutdownDataModel; before or after that no
    // address is found.
    if (state.storage == nullptr) return nullptr;
    uint8_t* found = nullptr;
    for_each_stored(state.definition->type, [&](const EmberAfCluster& cl, const EmberAfAttributeMetadata& meta, size_t offset) {
        if (cl.clusterId != cluster || meta.attributeId != attribute || !cl.IsServer()) return false;
        found = state.storage + offset;
        return true;
    });
    return found;
}

// The storage of an attribute, for a singleton that of the first endpoint holding it.
uint8_t* locate_storage(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                        const EmberAfAttributeMetadata& meta) {
    // A singleton's slot on later endpoints stays unused: every endpoint reads and writes through
    // the first endpoint in composition order whose server cluster has that attribute.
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
    // The checks run in a fixed order, so the status names the first level that is missing:
    // endpoint (or disabled endpoint), then server cluster, then attribute.
    if (state == nullptr || !state->enabled) return Status::UnsupportedEndpoint;
    if (cluster_index(state->definition->type, cluster) < 0) return Status::UnsupportedCluster;
    meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    // External attributes succeed with null storage; callers test IsExternal before touching the
    // bytes.
    storage = meta->IsExternal() ? nullptr : locate_storage(endpoint, cluster, attribute, *meta);
    if (!meta->IsExternal() && storage == nullptr) return Status::Failure;
    return Status::Success;
}

uint32_t default_number(const EmberAfAttributeMetadata& meta) {
    // When the attribute has a range, its default sits inside the min/max record instead of in the
    // metadata itself.
    return meta.HasMinMax() ? meta.defaultValue.ptrToMinMaxValue->defaultValue.defaultValue : meta.defaultValue.defaultValue;
}

void load_default(const EmberAfAttributeMetadata& meta, uint8_t* data) {
    // Zeroing first means a string default that does not fit leaves an empty string, and a wide
    // number without a usable default stays 0.
    memset(data, 0, meta.size);
    if (IsString(meta.attributeType)) {
        const char* text = reinterpret_cast<const char*>(meta.defaultValue.ptrToDefaultValue);
        const size_t prefix = StringPrefix(meta.attributeType);
        const size_t length = text ? strlen(text) : 0;
        if (length + prefix > meta.size) return;
        WriteLe(data, prefix, length);
        if (length) memcpy(data + prefix, text, length);
    } else if (IsNumber(meta.attributeType)) {
        if (meta.size <= 4) {
            // Numbers of up to four bytes take their default inline. Wider ones copy from the
            // default pointer, and only when there is no min/max record.
            WriteLe(data, meta.size, default_number(meta));
        } else if (!meta.HasMinMax() && meta.defaultValue.ptrToDefaultValue) {
            memcpy(data, meta.defaultValue.ptrToDefaultValue, meta.size);
        }
    }
}

void persistence_key(char (&key)[PersistentStorageDelegate::kKeyLengthMax + 1], const ConcreteAttributePath& path) {
    // Keys are the endpoint, cluster and attribute ids in hex; endpoint 1, cluster 6, attribute 0
    // gives "g/a/1/6/0".
    snprintf(key, sizeof(key), "g/a/%x/%x/%x", static_cast<unsigned>(path.mEndpointId),
             static_cast<unsigned>(path.mClusterId), static_cast<unsigned>(path.mAttributeId));
}

void restore_persisted(const ConcreteAttributePath& path, const EmberAfAttributeMetadata& meta, uint8_t* data) {
    if (gStorage == nullptr) return;
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    persistence_key(key, path);
    uint8_t buffer[256 + 2];
    // size is both input and output: it caps the read at the smaller of the buffer and the
    // attribute, and then holds the length actually stored.
    uint16_t size = sizeof(buffer) < meta.size ? static_cast<uint16_t>(sizeof(buffer)) : meta.size;
    if (gStorage->SyncGetKeyValue(key, buffer, size) != CHIP_NO_ERROR) return;
    // A stored value that does not fit the attribute is ignored: the default stays.
    if (IsString(meta.attributeType)) {
        const size_t prefix = StringPrefix(meta.attributeType);
        // A string is accepted only if its length prefix plus characters add up exactly to the
        // stored length. A number must be exactly the attribute's width.
        if (size < prefix || string_used(meta, buffer) != size) return;
    } else if (size != meta.size) {
        return;
    }
    // Clearing first leaves a shorter restored string with zeroed trailing bytes, just as a write
    // does.
    memset(data, 0, meta.size);
    memcpy(data, buffer, size);
}

void persist(const ConcreteAttributePath& path, const EmberAfAttributeMetadata& meta, const uint8_t* data) {
    if (gStorage == nullptr) return;
    char key[PersistentStorageDelegate::kKeyLengthMax + 1];
    persistence_key(key, path);
    // Strings are stored with only their used bytes, so the stored length matches what
    // restore_persisted checks for.
    const size_t size = IsString(meta.attributeType) ? string_used(meta, data) : meta.size;
    const CHIP_ERROR err = gStorage->SyncSetKeyValue(key, data, static_cast<uint16_t>(size));
    // A failed save is logged but not reported to the writer; the value in memory has already
    // changed.
    if (err != CHIP_NO_ERROR) ChipLogError(Zcl, "Attribute %s not persisted: %s", key, err.Format());
}

EmberAfGenericClusterFunction cluster_function(const EmberAfCluster& cluster, EmberAfClusterMask bit) {
    if ((cluster.mask & bit) == 0 || cluster.functions == nullptr) return nullptr;
    // cluster.functions holds entries only for the bits that are set, in this order. For a mask
    // with INIT and SHUTDOWN, asking for SHUTDOWN returns functions[1].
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
    const uint64_t raw = ReadLe(data, meta.size);
    // For a nullable attribute the all-ones value is null and is accepted whatever the range: for
    // size 2 that is 0xFFFF.
    if (meta.IsNullable() && raw == NullMarker(meta.size)) return true;
    if (meta.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE && raw > 1) return false;
    if (!meta.HasMinMax()) return true;
    const EmberAfAttributeMinMaxValue* range = meta.defaultValue.ptrToMinMaxValue;
    if (IsSigned(meta.attributeType)) {
        // Sign extension from the attribute's width: for size 1, 0xFF gives (0xFF ^ 0x80) - 0x80 =
        // -1. The range bounds are extended the same way before comparing.
        const unsigned bits = 8 * meta.size;
        auto sign_extend = [bits](uint64_t v) {
            const uint64_t m = uint64_t{1} << (bits - 1);
            return static_cast<int64_t>((v ^ m) - m);
        };
        const int64_t v = sign_extend(raw);
        return v >= sign_extend(range->minValue.defaultValue) && v <= sign_extend(range->maxValue.defaultValue);
    }
    // Unsigned and other numbers compare raw against the bounds, both inclusive.
    return raw >= range->minValue.defaultValue && raw <= range->maxValue.defaultValue;
}

}  // namespace

// ---- The tables.

void emberAfSetEndpointComposition(const EmberAfEndpointDefinition* endpoints, uint16_t count) {
    // Must be called before InitDataModel. It resets every slot, so stale definitions or storage
    // pointers from an earlier composition are not kept.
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
    // An index past the composition gives kInvalidEndpointId.
    return index < gCompositionCount ? gComposition[index].endpoint : kInvalidEndpointId;
}

bool emberAfEndpointIsEnabled(EndpointId endpoint) {
    EndpointState* state = find_endpoint(endpoint);
    // A known endpoint reads as disabled until InitDataModel has run.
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

// Found through the server cluster only; this lookup ignores whether the endpoint is enabled.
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
    // Null for an unknown endpoint or for a cluster that is not a server cluster there.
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
    // The caller's buffer must hold the attribute's full width; the whole slot is copied,
    // including any unused string bytes.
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
    // The caller must state the exact table type; there is no conversion between types.
    if (type != meta->attributeType) return Status::InvalidDataType;

    size_t size = meta->size;
    if (IsString(meta->attributeType)) {
        // For strings only the prefix and characters are compared and copied; a length that
        // exceeds the slot is a ConstraintError.
        size = string_used(*meta, data);
        if (size > meta->size) return Status::ConstraintError;
    } else if (IsNumber(meta->attributeType)) {
        if (!number_allowed(*meta, data)) return Status::ConstraintError;
    }
    // An identical value returns Success without persisting, changing the version or calling any
    // hook. Strings also need the same stored length.
    if (memcmp(storage, data, size) == 0 && (!IsString(meta->attributeType) || size == string_used(*meta, storage))) {
        return Status::Success;  // unchanged: no change to report
    }
    // The new value is in storage before the persistence, version bump, cluster hook, post-change
    // callback and observers run, in that order, so each of them reads the new bytes.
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
    notify_observers(path);
    return Status::Success;
}

// Weak definitions are empty defaults; a strong definition elsewhere in the program replaces them
// at link time.
__attribute__((weak)) void MatterPostAttributeChangeCallback(const ConcreteAttributePath&, uint8_t, uint16_t, uint8_t*) {}

__attribute__((weak)) void emberAfClusterInitCallback(EndpointId, ClusterId) {}

namespace chip {
namespace app {

CHIP_ERROR InitDataModel(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(!gInitialized, CHIP_ERROR_INCORRECT_STATE);
    gStorage = storage;
    // First pass: every endpoint gets its storage before any defaults load, because a singleton on
    // a later endpoint resolves to an earlier endpoint's storage.
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        EndpointState& state = gEndpoints[i];
        const EmberAfEndpointType* type = state.definition->type;
        size_t needed = 0;
        for_each_stored(type, [&](const EmberAfCluster&, const EmberAfAttributeMetadata& meta, size_t offset) {
            // The last visit leaves the end offset of the final stored attribute, that is, the
            // bytes this endpoint actually needs.
            needed = offset + meta.size;
            return false;
        });
        // The tables' own figure for the endpoint must hold its attributes.
        VerifyOrDie(needed <= type->endpointSize);
        state.storage = static_cast<uint8_t*>(Platform::MemoryCalloc(1, type->endpointSize ? type->endpointSize : 1));
        // Versions start random; a failure here returns with gInitialized still false.
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(state.versions), sizeof(state.versions)));
        state.enabled = true;
    }
    for (uint16_t i = 0; i < gCompositionCount; ++i) {
        EndpointState& state = gEndpoints[i];
        const EndpointId endpoint = state.definition->endpoint;
        for_each_stored(state.definition->type,
                        [&](const EmberAfCluster& cl, const EmberAfAttributeMetadata& meta, size_t offset) {
                            uint8_t* data = state.storage + offset;
                            // A singleton is set up once, by the endpoint that holds its storage.
                            if (locate_storage(endpoint, cl.clusterId, meta.attributeId, meta) != data) return false;
                            load_default(meta, data);
                            if (meta.IsNonVolatile()) {
                                restore_persisted(ConcreteAttributePath(endpoint, cl.clusterId, meta.attributeId), meta,
                                                  data);
                            }
                            return false;
                        });
    }
    // Set before the init callbacks run, so those callbacks can already read and write attributes.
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

// Shutdown functions run before storage is freed, so they can still read attributes. The
// composition stays set, which lets InitDataModel run again.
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
    // Only stored numbers of at most 8 bytes; strings, arrays, structs and external attributes
    // give InvalidDataType.
    if (meta->IsExternal() || !IsNumber(meta->attributeType) || meta->size > 8) return Status::InvalidDataType;
    value = ReadLe(storage, meta->size);
    return Status::Success;
}

Status GetAttributeNullableUnsigned(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                                    DataModel::Nullable<uint64_t>& value) {
    uint64_t raw = 0;
    const Status status = GetAttributeUnsigned(endpoint, cluster, attribute, raw);
    if (status != Status::Success) return status;
    // Cannot be null here because the read above has already succeeded for the same path.
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta->IsNullable() && raw == NullMarker(meta->size)) {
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
        // When the metadata is missing, locate is run only to return the precise status:
        // unsupported endpoint, cluster or attribute.
        return locate(endpoint, cluster, attribute, unused, storage);
    }
    if (!IsNumber(meta->attributeType) || meta->size > 8) return Status::InvalidDataType;
    // The value must fit the width: for size 1, 300 is greater than 0xFF and gives
    // ConstraintError.
    if (meta->size < 8 && value > NullMarker(meta->size)) return Status::ConstraintError;
    // The null value only through SetAttributeNull.
    if (meta->IsNullable() && value == NullMarker(meta->size)) return Status::ConstraintError;
    uint8_t data[8];
    WriteLe(data, meta->size, value);
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

Status SetAttributeNull(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    if (!meta->IsNullable() || !IsNumber(meta->attributeType) || meta->size > 8) return Status::ConstraintError;
    uint8_t data[8];
    // Writes the all-ones null value through the normal write path, so versions, hooks and
    // persistence follow.
    WriteLe(data, meta->size, NullMarker(meta->size));
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

Status GetAttributeBool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool& value) {
    uint64_t raw = 0;
    const Status status = GetAttributeUnsigned(endpoint, cluster, attribute, raw);
    // Any nonzero stored byte reads as true.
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
    if (meta->IsExternal() || !IsString(meta->attributeType)) return Status::InvalidDataType;
    const size_t prefix = StringPrefix(meta->attributeType);
    const size_t length = string_used(*meta, storage) - prefix;
    if (length > value.size()) return Status::ResourceExhausted;
    if (length) memcpy(value.data(), storage + prefix, length);
    value.reduce_size(length);
    return Status::Success;
}

Status SetAttributeString(EndpointId endpoint, ClusterId cluster, AttributeId attribute, CharSpan value) {
    const EmberAfAttributeMetadata* meta = emberAfLocateAttributeMetadata(endpoint, cluster, attribute);
    if (meta == nullptr) return Status::UnsupportedAttribute;
    if (!IsString(meta->attributeType)) return Status::InvalidDataType;
    const size_t prefix = StringPrefix(meta->attributeType);
    // Rejected if it would not fit the attribute's slot or the local 258-byte buffer.
    if (value.size() + prefix > meta->size) return Status::ConstraintError;
    uint8_t data[256 + 2];
    if (value.size() + prefix > sizeof(data)) return Status::ConstraintError;
    WriteLe(data, prefix, value.size());
    if (!value.empty()) memcpy(data + prefix, value.data(), value.size());
    return emberAfWriteAttribute(endpoint, cluster, attribute, data, meta->attributeType);
}

void ReportAttributeChanged(const ConcreteAttributePath& path) {
    // For values kept outside the store: bumps the version and notifies observers without touching
    // storage.
    if (DataVersion* version = emberAfDataVersionStorage(path)) ++*version;
    notify_observers(path);
}

void AddAttributeChangeObserver(AttributeChangeObserver* observer) {
    // Pushes onto the front of the list; adding the same observer twice would link it to itself.
    observer->next = gObservers;
    gObservers = observer;
}

void RemoveAttributeChangeObserver(AttributeChangeObserver* observer) {
    // Walks the links rather than the nodes, so the head and inner nodes are unlinked the same
    // way; an observer that is not in the list is ignored.
    for (AttributeChangeObserver** link = &gObservers; *link; link = &(*link)->next) {
        if (*link == observer) {
            *link = observer->next;
            return;
        }
    }
}

}  // namespace app
}  // namespace chip
