// Identifiers of the data model and small value types: optional and nullable values,
// bit flags.
#pragma once

#include <stdint.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "matter/core/error.h"
#include "matter/core/span.h"

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DeviceTypeId = uint32_t;
using FabricIndex = uint8_t;
using FabricId = uint64_t;
using NodeId = uint64_t;
using GroupId = uint16_t;
using KeysetId = uint16_t;
using VendorId = uint16_t;
using DataVersion = uint32_t;

// The largest uint16_t value, so no valid endpoint number can equal it.
constexpr EndpointId kInvalidEndpointId = 0xFFFF;
constexpr EndpointId kRootEndpointId = 0;
constexpr FabricIndex kUndefinedFabricIndex = 0;
constexpr FabricIndex kMinValidFabricIndex = 1;
// Valid fabric indexes run from 1 to 0xFE. Index 0 is the undefined one, and 0xFF lies outside the
// valid range.
constexpr FabricIndex kMaxValidFabricIndex = 0xFE;
constexpr NodeId kUndefinedNodeId = 0;

// A value that may be absent.
template <class T>
class Optional {
public:
    constexpr Optional() = default;
    constexpr Optional(const T& value) : mValue(value) {}
    static constexpr Optional Missing() { return Optional(); }
    template <class... Args>
    T& Emplace(Args&&... args) {
        // Any value already held is destroyed first. The returned reference is to the newly built
        // value.
        return mValue.emplace(std::forward<Args>(args)...);
    }
    void SetValue(const T& value) { mValue = value; }
    void ClearValue() { mValue.reset(); }
    constexpr bool HasValue() const { return mValue.has_value(); }
    const T& Value() const {
        // Callers must check HasValue first, because an empty Optional fails this VerifyOrDie
        // check.
        VerifyOrDie(HasValue());
        return *mValue;
    }
    T& Value() {
        VerifyOrDie(HasValue());
        return *mValue;
    }
    // The result may refer to `other`, so `other` must outlive every use of the returned
    // reference.
    const T& ValueOr(const T& other) const { return HasValue() ? *mValue : other; }
    // Two empty values are equal, and an empty one never equals a present one. Otherwise T's
    // operator== decides.
    bool operator==(const Optional& other) const { return mValue == other.mValue; }

private:
    std::optional<T> mValue;
};

namespace app {
namespace DataModel {

struct NullNullable {};
// Passing this tag selects the constructor that leaves a Nullable null.
constexpr NullNullable NullNullableValue;

// A value of the data model that may be null.
template <class T>
class Nullable {
public:
    constexpr Nullable() = default;
    constexpr Nullable(NullNullable) {}
    constexpr Nullable(const T& value) : mValue(value) {}
    constexpr bool IsNull() const { return !mValue.has_value(); }
    void SetNull() { mValue.reset(); }
    // Replaces any current value and returns a reference to the stored copy.
    T& SetNonNull(const T& value) { return mValue.emplace(value); }
    const T& Value() const {
        VerifyOrDie(!IsNull());
        return *mValue;
    }
    T& Value() {
        VerifyOrDie(!IsNull());
        return *mValue;
    }
    const T& ValueOr(const T& other) const { return IsNull() ? other : *mValue; }
    // Two null values compare equal, the same way as for Optional.
    bool operator==(const Nullable& other) const { return mValue == other.mValue; }

private:
    std::optional<T> mValue;
};

// A list attribute's value: a span of its entries.
template <class T>
class List : public Span<T> {
public:
    using Span<T>::Span;
    List() = default;
    // Lets a plain Span be given wherever a List is expected.
    List(Span<T> span) : Span<T>(span) {}
};

}  // namespace DataModel
}  // namespace app

// A set of flags of an enumeration.
template <class Flag, class Storage = std::underlying_type_t<Flag>>
class BitFlags {
public:
    constexpr BitFlags() = default;
    constexpr BitFlags(Flag flag) : mValue(static_cast<Storage>(flag)) {}
    // Explicit, so an integer is not taken as flags by accident. Every bit of `value` is kept,
    // including bits that match no Flag.
    constexpr explicit BitFlags(Storage value) : mValue(value) {}
    constexpr BitFlags& Set(Flag flag, bool on = true) {
        // The casts turn the promoted int result back into Storage. For example, 0b0101 with
        // Set(0b0100, false) becomes 0b0001.
        mValue = on ? static_cast<Storage>(mValue | static_cast<Storage>(flag))
                    : static_cast<Storage>(mValue & ~static_cast<Storage>(flag));
        return *this;
    }
    constexpr BitFlags& Clear(Flag flag) { return Set(flag, false); }
    // True only when every bit of `flag` is set, so a flag whose value is 0 always tests true.
    constexpr bool Has(Flag flag) const { return (mValue & static_cast<Storage>(flag)) == static_cast<Storage>(flag); }
    constexpr Storage Raw() const { return mValue; }
    constexpr bool operator==(const BitFlags& other) const { return mValue == other.mValue; }

private:
    Storage mValue = 0;
};

}  // namespace chip
