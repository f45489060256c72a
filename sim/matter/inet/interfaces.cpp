// The interface iterators over the IP stack's interface list.
#include "matter/inet/interfaces.h"

// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/def.h>
#include <lwip/ip_addr.h>
#include <lwip/netif.h>
}
#include <stdio.h>
#include <string.h>

#include "core_lock.h"

namespace chip {
namespace Inet {

namespace {

// Index 0 stands for no interface and gives null without asking the stack. Every caller in this
// file holds the core lock around it.
netif* find(uint8_t index) { return index ? netif_get_by_index(index) : nullptr; }

// The interface after the one of `index` (the first for 0), or 0.
uint8_t next_after(uint8_t index) {
    netif* n = index ? find(index) : netif_list;
    // If the interface of `index` has left the list, n is null here, and the walk ends with 0
    // instead of starting over.
    if (index && n) n = n->next;
    return n ? netif_get_index(n) : 0;
}

// The IPv4 address counts only when it is not the any address 0.0.0.0. Without IPv4 support,
// nothing counts.
bool valid_v4(netif* n) {
#if LWIP_IPV4
    return !ip4_addr_isany_val(*netif_ip4_addr(n));
#else
    (void)n;
    return false;
#endif
}

// A slot counts when lwIP's state for it is a valid one, so empty and tentative slots are skipped.
bool valid_v6(netif* n, int slot) {
#if LWIP_IPV6
    return ip6_addr_isvalid(netif_ip6_addr_state(n, slot));
#else
    (void)n;
    (void)slot;
    return false;
#endif
}

// Builds the two-letter name followed by the number. For example, 's','t',0 gives "st0", which
// needs 4 bytes with its terminator. snprintf returns the full length even when it truncates, so a
// size of 3 is reported as too small.
CHIP_ERROR name_of(netif* n, char* name, size_t size) {
    VerifyOrReturnError(n != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const int length = snprintf(name, size, "%c%c%u", n->name[0], n->name[1], static_cast<unsigned>(n->num));
    VerifyOrReturnError(length >= 0 && static_cast<size_t>(length) < size, CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

}  // namespace

// A null id (index 0), or an interface the stack no longer has, gives CHIP_ERROR_INCORRECT_STATE.
CHIP_ERROR InterfaceId::GetInterfaceName(char* name, size_t size) const {
    CoreLock lock;
    return name_of(find(mIndex), name, size);
}

// Addresses are kept as four network-order words, and IPv4 is held in the mapped form
// ::ffff:a.b.c.d. So the first two words are zero and the third is 0x0000FFFF in network order.
bool IPAddress::IsIPv4() const { return Addr[0] == 0 && Addr[1] == 0 && Addr[2] == lwip_htonl(0xFFFF); }

// Converts the first word to host order and keeps its top 10 bits. fe80::/10 gives 0xFE800000
// after the mask, while fec0:: gives 0xFEC00000 and fails.
bool IPAddress::IsIPv6LinkLocal() const { return (lwip_ntohl(Addr[0]) & 0xFFC00000u) == 0xFE800000u; }

// The words are already in network order, so a plain byte copy yields the address bytes in wire
// order.
void IPAddress::ToIPv6Bytes(uint8_t (&bytes)[16]) const { memcpy(bytes, Addr, sizeof(bytes)); }

IPAddress IPAddress::FromIPv6Bytes(const uint8_t (&bytes)[16]) {
    IPAddress address;
    memcpy(address.Addr, bytes, sizeof(address.Addr));
    return address;
}

// Compares all 16 bytes, so an IPv4 address equals only its mapped form.
bool IPAddress::operator==(const IPAddress& other) const { return memcmp(Addr, other.Addr, sizeof(Addr)) == 0; }

// IPv4-mapped addresses print dotted; a last word of 0xC0A80001 gives 192.168.0.1. Others print
// all eight groups in hex, without leading zeros or :: compression, e.g. 2001:db8:0:0:0:0:0:1.
char* IPAddress::ToString(char* buffer, size_t size) const {
    if (IsIPv4()) {
        const uint32_t v = lwip_ntohl(Addr[3]);
        snprintf(buffer, size, "%u.%u.%u.%u", static_cast<unsigned>(v >> 24), static_cast<unsigned>((v >> 16) & 0xFF),
                 static_cast<unsigned>((v >> 8) & 0xFF), static_cast<unsigned>(v & 0xFF));
        return buffer;
    }
    uint8_t bytes[16];
    ToIPv6Bytes(bytes);
    size_t at = 0;
    // A truncating snprintf returns the length it wanted, so `at` can reach `size` and end the
    // loop. The text is then cut short but stays terminated.
    for (int i = 0; i < 8 && at < size; ++i) {
        const int n = snprintf(buffer + at, size - at, i ? ":%x" : "%x", static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]));
        if (n < 0) break;
        at += static_cast<size_t>(n);
    }
    return buffer;
}

// Starts on the first interface of the stack's list. When there is none it starts on 0, so
// HasCurrent is false at once.
InterfaceIterator::InterfaceIterator() {
    CoreLock lock;
    mCurrent = next_after(0);
}

bool InterfaceIterator::Next() {
    CoreLock lock;
    // Once the walk has ended it stays ended. The result says whether a current interface remains.
    if (mCurrent) mCurrent = next_after(mCurrent);
    return mCurrent != 0;
}

CHIP_ERROR InterfaceIterator::GetInterfaceName(char* name, size_t size) const {
    CoreLock lock;
    return name_of(find(mCurrent), name, size);
}

bool InterfaceIterator::IsUp() const {
    CoreLock lock;
    netif* n = find(mCurrent);
    return n && netif_is_up(n);
}

// Either IGMP (IPv4) or MLD (IPv6) support counts as multicast.
bool InterfaceIterator::SupportsMulticast() const {
    CoreLock lock;
    netif* n = find(mCurrent);
    return n && (n->flags & (NETIF_FLAG_IGMP | NETIF_FLAG_MLD6)) != 0;
}

bool InterfaceIterator::HasBroadcastAddress() const {
    CoreLock lock;
    netif* n = find(mCurrent);
    return n && (n->flags & NETIF_FLAG_BROADCAST) != 0;
}

// The stack gives no interface type, so this always fails and leaves the argument untouched.
CHIP_ERROR InterfaceIterator::GetInterfaceType(InterfaceType&) const { return CHIP_ERROR_NOT_IMPLEMENTED; }

// On any error, address_size is left as it was. For example, a 6-byte hardware address with
// buffer_size 5 gives CHIP_ERROR_BUFFER_TOO_SMALL.
CHIP_ERROR InterfaceIterator::GetHardwareAddress(uint8_t* address, uint8_t& address_size, uint8_t buffer_size) const {
    VerifyOrReturnError(address != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    CoreLock lock;
    netif* n = find(mCurrent);
    VerifyOrReturnError(n != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(n->hwaddr_len <= buffer_size, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(address, n->hwaddr, n->hwaddr_len);
    address_size = n->hwaddr_len;
    return CHIP_NO_ERROR;
}

// mSlot -1 stands for the interface's IPv4 address, and 0 and up for its IPv6 slots. Settle then
// moves to the first valid address, or sets mInterface to 0 when there is none.
InterfaceAddressIterator::InterfaceAddressIterator() {
    CoreLock lock;
    mInterface = next_after(0);
    mSlot = -1;
    Settle();
}

// Stays put if the current position holds a valid address. Otherwise it scans the remaining IPv6
// slots, then each following interface starting from its IPv4 address. The caller holds the core
// lock.
void InterfaceAddressIterator::Settle() {
    while (mInterface) {
        netif* n = find(mInterface);
        if (n) {
            if (mSlot < 0 && valid_v4(n)) return;
            if (mSlot < 0) mSlot = 0;
            for (; mSlot < LWIP_IPV6_NUM_ADDRESSES; ++mSlot) {
                if (valid_v6(n, mSlot)) return;
            }
        }
        // For an interface gone from the list, next_after gives 0, which ends the walk.
        mInterface = next_after(mInterface);
        mSlot = -1;
    }
}

bool InterfaceAddressIterator::Next() {
    CoreLock lock;
    if (!mInterface) return false;
    // From -1 this moves to IPv6 slot 0, and from slot k to k+1. Settle then skips whatever is not
    // valid.
    ++mSlot;
    Settle();
    return mInterface != 0;
}

CHIP_ERROR InterfaceAddressIterator::GetAddress(IPAddress& address) const {
    CoreLock lock;
    netif* n = find(mInterface);
    VerifyOrReturnError(n != nullptr, CHIP_ERROR_INCORRECT_STATE);
    address = IPAddress();
#if LWIP_IPV4
    if (mSlot < 0) {
        // The IPv4 address goes out in mapped form. lwIP's word is already in network order, so it
        // is stored unchanged in the last word.
        address.Addr[2] = lwip_htonl(0xFFFF);
        address.Addr[3] = ip4_addr_get_u32(netif_ip4_addr(n));
        return CHIP_NO_ERROR;
    }
#endif
    memcpy(address.Addr, netif_ip6_addr(n, mSlot)->addr, sizeof(address.Addr));
    return CHIP_NO_ERROR;
}

uint8_t InterfaceAddressIterator::GetPrefixLength() const {
    if (mSlot >= 0) return 64;
    CoreLock lock;
    netif* n = find(mInterface);
    if (n == nullptr) return 0;
#if LWIP_IPV4
    const uint32_t mask = lwip_ntohl(ip4_addr_get_u32(netif_ip4_netmask(n)));
    return static_cast<uint8_t>(__builtin_popcount(mask));
#else
    return 0;
#endif
}

bool InterfaceAddressIterator::IsUp() const {
    CoreLock lock;
    netif* n = find(mInterface);
    return n && netif_is_up(n);
}

// Returns the interface of the first address, in iteration order, that sits on an up interface and
// for which IsIPv6 holds. Returns the null id when there is none.
InterfaceId FindNetworkInterface() {
    for (InterfaceAddressIterator it; it.HasCurrent(); it.Next()) {
        IPAddress address;
        if (it.IsUp() && it.GetAddress(address) == CHIP_NO_ERROR && address.IsIPv6()) return it.GetInterfaceId();
    }
    return InterfaceId::Null();
}

}  // namespace Inet
}  // namespace chip
