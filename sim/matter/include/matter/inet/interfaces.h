// The device's IP interfaces and their addresses, over the IP stack's interface list.
// Each step reads the list under the IP stack's core lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter/core/error.h"

namespace chip {
namespace Inet {

enum class InterfaceType : uint8_t {
    Unknown = 0,
    WiFi = 1,
    Ethernet = 2,
    Cellular = 3,
    Thread = 4,
};

// An interface of the IP stack, by its index (0 for none).
class InterfaceId {
public:
    constexpr InterfaceId() = default;
    constexpr explicit InterfaceId(uint8_t index) : mIndex(index) {}
    static constexpr InterfaceId Null() { return InterfaceId(); }
    bool IsPresent() const { return mIndex != 0; }
    uint8_t GetIndex() const { return mIndex; }
    // The stack's name of the interface: two letters and its number ("st1").
    CHIP_ERROR GetInterfaceName(char* name, size_t size) const;
    bool operator==(const InterfaceId& other) const { return mIndex == other.mIndex; }

private:
    uint8_t mIndex = 0;
};

class IPAddress {
public:
    // Network byte order, as in the stack: IPv4 in the last word with the IPv4-mapped
    // prefix before it.
    uint32_t Addr[4] = {};
    bool IsIPv4() const;
    bool IsIPv6() const { return !IsIPv4(); }
    bool IsIPv6LinkLocal() const;
    // The 16 bytes of an IPv6 address.
    void ToIPv6Bytes(uint8_t (&bytes)[16]) const;
    // Text form (at most 46 characters with the terminator).
    char* ToString(char* buffer, size_t size) const;
    static IPAddress FromIPv6Bytes(const uint8_t (&bytes)[16]);
    bool operator==(const IPAddress& other) const;
};

class InterfaceIterator {
public:
    // Starts at the first interface.
    InterfaceIterator();
    bool HasCurrent() const { return mCurrent != 0; }
    bool Next();
    InterfaceId GetInterfaceId() const { return InterfaceId(mCurrent); }
    CHIP_ERROR GetInterfaceName(char* name, size_t size) const;
    bool IsUp() const;
    bool SupportsMulticast() const;
    bool HasBroadcastAddress() const;
    // The stack cannot tell: CHIP_ERROR_NOT_IMPLEMENTED.
    CHIP_ERROR GetInterfaceType(InterfaceType& type) const;
    CHIP_ERROR GetHardwareAddress(uint8_t* address, uint8_t& address_size, uint8_t buffer_size) const;

private:
    uint8_t mCurrent = 0;
};

// Every address of every interface: the IPv4 address of an interface that has one, then
// its valid IPv6 addresses.
class InterfaceAddressIterator {
public:
    InterfaceAddressIterator();
    bool HasCurrent() const { return mInterface != 0; }
    bool Next();
    CHIP_ERROR GetAddress(IPAddress& address) const;
    uint8_t GetPrefixLength() const;
    InterfaceId GetInterfaceId() const { return InterfaceId(mInterface); }
    CHIP_ERROR GetInterfaceName(char* name, size_t size) const { return GetInterfaceId().GetInterfaceName(name, size); }
    bool IsUp() const;

private:
    // Moves to the first address at or after (interface, slot); slot -1 is the IPv4 one.
    void Settle();
    uint8_t mInterface = 0;
    int mSlot = -1;
};

// The interface the device is on its network with: the first that is up and has a valid
// IPv6 address (none: InterfaceId::Null()).
InterfaceId FindNetworkInterface();

}  // namespace Inet
}  // namespace chip
