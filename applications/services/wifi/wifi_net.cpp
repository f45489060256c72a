// The frame bridge between the radio, the local IPv6 stack and the main processor, the
// stack's interface "WL", and the SDK's station, access-point and receive hooks.
//
// Every Ethernet frame the radio receives goes to the local stack when it is IPv6
// (ethertype 0x86DD) and to the main processor on channel 2 otherwise; frames from the
// main processor and from the local stack go to the radio. Both stacks use the station's
// MAC address.
//
// Changes of the interface run on the stack thread: "WifiSrv" posts them and waits on
// tcpip_lock, so each is a synchronous call.
//
// The bridge knows the service from its start, before the interface exists: when the
// network processor's start failed part of the way, there is no interface, and the hooks
// and the receive path say so and go on (frames that are not IPv6 need none).
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip_port.h"
#include "wifi/wifi_i.h"

namespace {

constexpr size_t kDescriptorBytes = 16;
constexpr size_t kMinFrameBytes = 60;
constexpr size_t kMaxFrameBytes = 1514;
constexpr size_t kMacBytes = 6;
constexpr uint8_t kNetifFlags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
static_assert(kNetifFlags == 0x6A, "interface flags");

Wifi* wifi_net_instance = nullptr;

Wifi* instance() {
    vexo_check(wifi_net_instance != nullptr);
    return wifi_net_instance;
}

unsigned long count_arg(uint32_t count) { return static_cast<unsigned long>(count); }

// ---- Posted to the stack thread

struct AddContext {
    Wifi* wifi;
    uint8_t mac[kMacBytes];
};

void add_netif(void* context) {
    auto* add = static_cast<AddContext*>(context);
    struct netif* netif = &add->wifi->netif;
    vexo_check(netif_add_noaddr(netif, nullptr, wifi_net_tcpip_netif_init_callback, tcpip_input) != nullptr);
    netif_set_default(netif);
    netif->hwaddr_len = kMacBytes;
    memcpy(netif->hwaddr, add->mac, kMacBytes);
    add->wifi->netif_added = true;
    wifi_net_tcpip_unlock();
}

void bring_up(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    struct netif* netif = &wifi->netif;
    // Going up reports slot 0 as the last connection left it, still valid after a
    // disconnect or a lost access point: only the address made here may end the wait.
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif_set_ip6_autoconfig_enabled(netif, 1);
    wifi->ipv6_address_made = true;
    netif_create_ip6_linklocal_address(netif, 1);
    wifi_net_tcpip_unlock();
}

void take_down(void* context) {
    struct netif* netif = &static_cast<Wifi*>(context)->netif;
    netif_set_link_down(netif);
    netif_set_down(netif);
    wifi_net_tcpip_unlock();
}

void set_status_callback(Wifi* wifi, netif_status_callback_fn callback) {
    LOCK_TCPIP_CORE();
    wifi->ipv6_address_made = false;
    netif_set_status_callback(&wifi->netif, callback);
    UNLOCK_TCPIP_CORE();
}

bool interface_is_up(Wifi* wifi) {
    if (!wifi->netif_added) return false;
    LOCK_TCPIP_CORE();
    const bool up = netif_is_up(&wifi->netif);
    UNLOCK_TCPIP_CORE();
    return up;
}

}  // namespace

extern "C" {

Wifi* wifi_net_get_instance(void) { return wifi_net_instance; }

// ---- Running work on the stack thread

void wifi_net_tcpip_callback(WifiNetCallback callback, void* context) {
    Wifi* wifi = instance();
    vexo_check(tcpip_callback(callback, context) == ERR_OK);
    vexo_check(vexo_semaphore_acquire(wifi->tcpip_lock, VexoWaitForever) == VexoStatusOk);
}

void wifi_net_tcpip_unlock(void) { vexo_check(vexo_semaphore_release(instance()->tcpip_lock) == VexoStatusOk); }

// ---- The interface

void wifi_net_attach(Wifi* wifi) {
    vexo_check(wifi != nullptr);
    vexo_check(wifi_net_instance == nullptr || wifi_net_instance == wifi);
    wifi_net_instance = wifi;
}

void wifi_net_tcpip_init(Wifi* wifi, sl_mac_address_t* mac_addr) {
    vexo_check(wifi != nullptr && mac_addr != nullptr);
    wifi_net_attach(wifi);
    vexo_check(!wifi->netif_added);
    AddContext add;
    add.wifi = wifi;
    memcpy(add.mac, mac_addr->octet, kMacBytes);
    wifi_net_tcpip_callback(add_netif, &add);
}

err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    vexo_check(netif != nullptr);
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = 1500;
    netif->flags = kNetifFlags;
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    return ERR_OK;
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    vexo_check(wifi != nullptr && wifi == instance());
    if (!wifi->netif_added) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "No local interface: IPv6 bring-up skipped");
        return;
    }
    // A result left over from an earlier bring-up must not end this one's wait.
    (void)vexo_semaphore_acquire(wifi->ipv6_ready_semaphore, 0);
    set_status_callback(wifi, wifi_net_tcpip_netif_status_callback);
    wifi_net_tcpip_callback(bring_up, wifi);
    const VexoStatus status = vexo_semaphore_acquire(wifi->ipv6_ready_semaphore, WIFI_IPV6_READY_TIMEOUT_MS);
    set_status_callback(wifi, nullptr);
    if (status == VexoStatusErrorTimeout) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "IPv6 configuration failed in %d ms, continuing anyway",
                              static_cast<int>(WIFI_IPV6_READY_TIMEOUT_MS));
    } else {
        vexo_check(status == VexoStatusOk);
    }
    char text[IP6ADDR_STRLEN_MAX];
    LOCK_TCPIP_CORE();
    ip6addr_ntoa_r(netif_ip6_addr(&wifi->netif, 0), text, sizeof(text));
    UNLOCK_TCPIP_CORE();
    vexo_log_print_format(VexoLogLevelInfo, WIFI_TAG, "IPv6 link-local addr: %s", text);
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    vexo_check(wifi != nullptr && wifi == instance());
    if (!wifi->netif_added) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "No local interface: IPv6 take-down skipped");
        return;
    }
    wifi_net_tcpip_callback(take_down, wifi);
}

void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    vexo_check(netif != nullptr);
    Wifi* wifi = instance();
    if (!wifi->ipv6_address_made) return;  // a state of the last connection's address
    const uint8_t state = netif_ip6_addr_state(netif, 0);
    vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "Netif ipv6 addr status changed: 0x%02x",
                          static_cast<unsigned>(state));
    if ((state & IP6_ADDR_VALID) != 0) {
        vexo_log_print_format(VexoLogLevelDebug, WIFI_TAG, "IPv6 address is valid");
        (void)vexo_semaphore_release(wifi->ipv6_ready_semaphore);  // already given: no matter
    } else if (state == IP6_ADDR_DUPLICATED) {
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Duplicate IPv6 address detected (possible false positive)");
        (void)vexo_semaphore_release(wifi->ipv6_ready_semaphore);
    }
}

// ---- Frames from the local stack to the radio (the stack thread)

err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    vexo_check(p != nullptr);
    if (p->next == nullptr) {
        return sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, p->payload, p->len) == SL_STATUS_OK ? ERR_OK
                                                                                                         : ERR_IF;
    }
    // A packet in several buffers goes out whole.
    if (p->tot_len > kMaxFrameBytes) return ERR_IF;
    auto* frame = static_cast<uint8_t*>(malloc(p->tot_len));
    const u16_t copied = pbuf_copy_partial(p, frame, p->tot_len, 0);
    const sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, copied);
    free(frame);
    return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

// ---- Frames from the radio (the SDK's receive thread)

void wifi_net_tcpip_input(const uint8_t* data, size_t data_len) {
    Wifi* wifi = instance();
    if (!wifi->netif_added) {
        wifi_count(&wifi->ipv6_drop_count);
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped IPv6 frame (%lu total), no local interface",
                              count_arg(wifi->ipv6_drop_count));
        return;
    }
    struct netif* netif = &wifi->netif;
    if (netif_ip6_addr_state(netif, 0) != IP6_ADDR_PREFERRED) {
        // While the address is tentative, the own solicitations that come back are not
        // answers from another host.
        const bool from_self = memcmp(data + kMacBytes, netif->hwaddr, kMacBytes) == 0;
        const bool to_self = memcmp(data, netif->hwaddr, kMacBytes) == 0;
        if (from_self && !to_self) {
            vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropping packet");
            return;
        }
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(data_len), PBUF_POOL);
    if (p == nullptr) return;  // no buffer: dropped without a word
    // Across the chain, buffer by buffer, each up to its own length.
    if (pbuf_take(p, data, static_cast<u16_t>(data_len)) != ERR_OK) {
        pbuf_free(p);
        return;
    }
    if (netif->input(p, netif) != ERR_OK) pbuf_free(p);
}

void wifi_net_intercom_input(const uint8_t* data, size_t data_len) {
    Wifi* wifi = instance();
    // Never announced: the frame would wait for an announcement that may not come. (A
    // link that is down is logged once, in the send.)
    if (wifi_link_is_up(wifi) && !intercom_channel_is_announced(wifi->intercom_ch_data)) {
        wifi_count(&wifi->intercom_drop_count);
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped frame for the main processor (%lu total), link not ready",
                              count_arg(wifi->intercom_drop_count));
        return;
    }
    if (!wifi_link_send(wifi, wifi->intercom_ch_data, data, data_len)) wifi_count(&wifi->intercom_drop_count);
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    (void)interface;
    Wifi* wifi = instance();
    uint16_t available = 0;
    const auto* packet = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &available));
    size_t length = 0;
    if (packet != nullptr && available >= 2) length = static_cast<size_t>(packet[0] | (packet[1] << 8));
    if (packet == nullptr || available < kDescriptorBytes || length > available - kDescriptorBytes ||
        length > kMaxFrameBytes) {
        wifi_count(&wifi->rx_invalid_count);
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped received frame of %lu bytes (%lu total)",
                              static_cast<unsigned long>(length), count_arg(wifi->rx_invalid_count));
        return SL_STATUS_OK;
    }
    const uint8_t* frame = packet + kDescriptorBytes;
    uint8_t padded[kMinFrameBytes];
    if (length < kMinFrameBytes) {
        memset(padded, 0, sizeof(padded));
        memcpy(padded, frame, length);
        frame = padded;
        length = kMinFrameBytes;
    }
    if (frame[12] == 0x86 && frame[13] == 0xDD) {
        wifi_net_tcpip_input(frame, length);
    } else {
        wifi_net_intercom_input(frame, length);
    }
    return SL_STATUS_OK;
}

// ---- Frames from the main processor (the link's receive thread)

void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    vexo_check(wifi != nullptr);
    const sl_status_t status =
        sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, static_cast<uint16_t>(data_size));
    if (status != SL_STATUS_OK) {
        wifi_count(&wifi->drop_count);
        vexo_log_print_format(VexoLogLevelWarn, WIFI_TAG, "Dropped packet (%lu total), reason: 0x%lX",
                              count_arg(wifi->drop_count), static_cast<unsigned long>(status));
    }
}

// ---- The SDK's hooks

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    sl_net_wifi_client_profile_t profile;
    memset(&profile, 0, sizeof(profile));
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
    if (status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, WIFI_CONNECT_TIMEOUT_MS);
    if (status != SL_STATUS_OK) return status;
    wifi_net_tcpip_netif_up(instance());
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    Wifi* wifi = instance();
    const bool was_up = interface_is_up(wifi);
    wifi_net_tcpip_netif_down(wifi);
    const sl_status_t status = sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
    // Still associated: the interface comes back as at a connect, its address awaited,
    // so that local IPv6 agrees with the state the service keeps.
    if (status != SL_STATUS_OK && was_up) wifi_net_tcpip_netif_up(wifi);
    return status;
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
