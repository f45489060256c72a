// The storage form of attribute values, shared by the store and its TLV reads and writes:
// numbers little-endian in their width (null is the largest value of a nullable one),
// strings a length prefix (two bytes for the long forms) then the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/app/data_model.h"

namespace chip {
namespace app {
namespace Storage {

inline bool IsString(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_OCTET_STRING_ATTRIBUTE_TYPE ||
           type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE;
}

inline bool IsText(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
}

inline size_t StringPrefix(EmberAfAttributeType type) {
    return type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_OCTET_STRING_ATTRIBUTE_TYPE ? 2 : 1;
}

inline bool IsSigned(EmberAfAttributeType type) {
    return type == ZCL_INT8S_ATTRIBUTE_TYPE || type == ZCL_INT16S_ATTRIBUTE_TYPE || type == ZCL_INT32S_ATTRIBUTE_TYPE;
}

inline bool IsNumber(EmberAfAttributeType type) {
    return !IsString(type) && type != ZCL_ARRAY_ATTRIBUTE_TYPE && type != ZCL_STRUCT_ATTRIBUTE_TYPE;
}

inline uint64_t ReadLe(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return value;
}

inline void WriteLe(uint8_t* data, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t NullMarker(size_t size) { return size >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1; }

}  // namespace Storage
}  // namespace app
}  // namespace chip
