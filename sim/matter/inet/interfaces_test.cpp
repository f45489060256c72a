// The interface iterators over the IP stack's interfaces: names, state, hardware
// addresses, the interface type the stack cannot tell, and every address in order.
#include "matter/inet/interfaces.h"

#include <gtest/gtest.h>
// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/init.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>
}

#include <string>
#include <vector>

#include "matter_testing/printers.h"
#include "test/sim_test.h"

namespace {

using namespace chip;
using namespace chip::Inet;

// A station with the 6-byte MAC 02:11:22:33:44:55 and the broadcast and MLD flags, so both
// SupportsMulticast and HasBroadcastAddress hold for it.
err_t station_init(netif* n) {
    n->name[0] = 's';
    n->name[1] = 't';
    n->mtu = 1500;
    n->hwaddr_len = 6;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(n->hwaddr, mac, sizeof(mac));
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    return ERR_OK;
}

err_t no_input(pbuf*, netif*) { return ERR_OK; }

// No flags and no hardware address. This interface is never set up, so it reports down.
err_t other_init(netif* n) {
    n->name[0] = 'l';
    n->name[1] = 'o';
    return ERR_OK;
}

// Two interfaces: a station with a link-local and a global IPv6 address, and a loop-back
// style one without addresses, down.
void make_interfaces() {
    // Static because lwIP keeps pointers to added interfaces after this function returns.
    static netif station, other;
    lwip_init();
    // lwip_init does not create the mutex that LOCK_TCPIP_CORE and CoreLock take, so it is made
    // here.
    sys_mutex_new(&lock_tcpip_core);
    LOCK_TCPIP_CORE();
    ASSERT_NE(netif_add_noaddr(&station, nullptr, station_init, no_input), nullptr);
    // Slot 0 gets fe80::11:22ff:fe33:4455, built from the MAC with ff:fe inserted and the
    // universal/local bit flipped (0x02 becomes 0x00).
    netif_create_ip6_linklocal_address(&station, 1);
    ip6_addr_t global;
    ASSERT_TRUE(ip6addr_aton("2001:db8::1", &global));
    s8_t slot = -1;
    ASSERT_EQ(netif_add_ip6_address(&station, &global, &slot), ERR_OK);
    // Both addresses are marked preferred at once, skipping duplicate address detection, so the
    // iterator counts them as valid.
    netif_ip6_addr_set_state(&station, 0, IP6_ADDR_PREFERRED);
    netif_ip6_addr_set_state(&station, slot, IP6_ADDR_PREFERRED);
    netif_set_up(&station);
    // Added second, so it gets the higher number (lo1) and goes to the head of the stack's list.
    ASSERT_NE(netif_add_noaddr(&other, nullptr, other_init, no_input), nullptr);
    UNLOCK_TCPIP_CORE();
}

TEST(InetInterfaces, TheIteratorWalksTheStacksInterfaces) {
    EXPECT_SIM_OK(simtest::run([] {
        make_interfaces();
        std::vector<std::string> names;
        for (InterfaceIterator it; it.HasCurrent(); it.Next()) {
            char name[13];
            ASSERT_EQ(it.GetInterfaceName(name, sizeof(name)), CHIP_NO_ERROR);
            names.push_back(std::string(name) + (it.IsUp() ? " up" : " down"));
            InterfaceType type;
            EXPECT_EQ(it.GetInterfaceType(type), CHIP_ERROR_NOT_IMPLEMENTED);
        }
        // The stack lists the newest interface first.
        EXPECT_EQ(names, (std::vector<std::string>{"lo1 down", "st0 up"}));

        InterfaceIterator it;
        // A fresh iterator starts on lo1, and one Next reaches st0.
        ASSERT_TRUE(it.Next());
        uint8_t mac[8];
        uint8_t size = 0;
        ASSERT_EQ(it.GetHardwareAddress(mac, size, sizeof(mac)), CHIP_NO_ERROR);
        EXPECT_EQ(size, 6);
        EXPECT_EQ(mac[5], 0x55);
        // 5 is below the 6-byte hardware address.
        EXPECT_EQ(it.GetHardwareAddress(mac, size, 5), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_TRUE(it.SupportsMulticast());
        EXPECT_TRUE(it.HasBroadcastAddress());
        char tiny[3];
        // "st0" needs 4 bytes with its terminator.
        EXPECT_EQ(it.GetInterfaceName(tiny, sizeof(tiny)), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_FALSE(it.Next());
        EXPECT_FALSE(it.HasCurrent());
    }));
}

TEST(InetInterfaces, TheAddressIteratorGivesTheValidAddressesOfEachInterface) {
    EXPECT_SIM_OK(simtest::run([] {
        make_interfaces();
        std::vector<std::string> addresses;
        for (InterfaceAddressIterator it; it.HasCurrent(); it.Next()) {
            IPAddress address;
            ASSERT_EQ(it.GetAddress(address), CHIP_NO_ERROR);
            char text[64];
            char name[13];
            ASSERT_EQ(it.GetInterfaceName(name, sizeof(name)), CHIP_NO_ERROR);
            addresses.push_back(std::string(name) + " " + address.ToString(text, sizeof(text)) +
                                (address.IsIPv6LinkLocal() ? " link-local" : "") + "/" +
                                std::to_string(it.GetPrefixLength()));
        }
        // lo1 has no addresses and st0 has no IPv4 one, so only st0's two IPv6 slots appear. The
        // link-local slot 0 comes first, and each reports the fixed prefix length 64.
        EXPECT_EQ(addresses, (std::vector<std::string>{"st0 fe80:0:0:0:11:22ff:fe33:4455 link-local/64",
                                                       "st0 2001:db8:0:0:0:0:0:1/64"}));
    }));
}

}  // namespace
