// The network layer over the Wi-Fi driver: interfaces, profiles and credentials. Each
// interface call runs a hook that the system supplies (below).
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t sl_net_interface_t;
#define SL_NET_WIFI_CLIENT_INTERFACE ((sl_net_interface_t)8)
#define SL_NET_WIFI_CLIENT_1_INTERFACE SL_NET_WIFI_CLIENT_INTERFACE
#define SL_NET_WIFI_AP_INTERFACE ((sl_net_interface_t)16)
#define SL_NET_WIFI_AP_1_INTERFACE SL_NET_WIFI_AP_INTERFACE

typedef uint32_t sl_net_event_t;
// Network events for an interface; callers here pass none.
typedef sl_status_t (*sl_net_event_handler_t)(sl_net_event_t event, sl_status_t status, void* data,
                                              uint32_t data_length);

typedef uint32_t sl_net_profile_id_t;
#define SL_NET_PROFILE_ID_0 ((sl_net_profile_id_t)0)

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)

typedef uint32_t sl_net_credential_type_t;
#define SL_NET_WIFI_PSK ((sl_net_credential_type_t)1)

// Address settings of a profile; all zero: none.
typedef struct {
    uint8_t mode;
    uint8_t type;
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef sl_net_wifi_client_profile_t sl_net_profile_t;

// Initialises an interface: for a Wi-Fi interface `configuration` is the network
// processor's boot configuration (sl_wifi_device_configuration_t). Refused with
// SL_STATUS_ALREADY_INITIALIZED while the interface is initialised.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
// SL_STATUS_NOT_INITIALIZED when the interface is not initialised.
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id, const sl_net_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id, sl_net_profile_t* profile);
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length);

// ---- Supplied by the system: what each interface call does for a Wi-Fi interface. They
// run on the thread that made the call.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
