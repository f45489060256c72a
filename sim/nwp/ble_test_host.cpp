/*
 * Acts as the device's host for the phone tests. host_up boots the simulated network processor and
 * registers callbacks that log each BLE event by name into the global Seen record, keeping each
 * event's payload. build_table adds three services through the SDK's attribute calls.
 * advertise_open starts advertising. wait_seen and subscribe let a test task wait on the phone
 * until the log shows an event. host_up must run first, since every callback and helper here reads
 * or writes through seen.
 */
#include "nwp/ble_test_host.h"

#include <cstring>

#include "FreeRTOS.h"
#include "nwp/nwp.h"
#include "rsi_bt.h"
#include "sl_wifi.h"
#include "task.h"
#include "test/sim_test.h"

namespace blehost {

using sim::nwp::Phone;
using sim::nwp::Uuid;

// The event log and last payloads for the current run. host_up replaces it with a fresh one, so it
// is null until host_up has run.
Seen* seen;


// Appends the event's name to the log. The first event noted from any task other than the SDK's
// async receive task clears on_event_thread, and nothing here sets it again.
static void note(const std::string& text) {
    const char* name = pcTaskGetName(nullptr);
    if (std::strcmp(name, "si91x_async_rx_event") != 0) seen->on_event_thread = false;
    seen->events.push_back(text);
}

// Searches the whole log, so an event noted earlier in the run still counts. A caller that needs a
// fresh occurrence must compare log sizes, as subscribe does.
bool saw(const std::string& text) {
    for (const std::string& e : seen->events) {
        if (e == text) return true;
    }
    return false;
}

static void on_disconnect(uint16_t reason, const rsi_ble_event_disconnect_t*) {
    seen->disconnect_reason = reason;
    note("disconnect");
}
// Keeps the whole connection event; peer() reads the device address from it for later host calls,
// even after the link has ended.
static void on_connect(uint16_t, const rsi_ble_event_enhance_conn_status_t* e) {
    seen->connection = *e;
    note("connect");
}
static void on_features(uint16_t, const rsi_ble_event_remote_features_t*) { note("features"); }
static void on_phy(uint16_t status, const rsi_ble_event_phy_update_t* e) {
    note("phy " + std::to_string(status) + " " + std::to_string(e->TxPhy));
}
static void on_length(uint16_t, const rsi_ble_event_data_length_update_t* e) {
    note("length " + std::to_string(e->MaxTxOctets));
}
// The log entry carries the write's pkt_type, so tests wait for a tag such as "write 2".
static void on_write(uint16_t, const rsi_ble_event_write_t* e) {
    seen->write = *e;
    note("write " + std::to_string(e->pkt_type));
}
static void on_mtu(uint16_t, const rsi_ble_event_mtu_t* e) {
    seen->mtu = e->mtu_size;
    note("mtu");
}
static void on_confirm(uint16_t, const rsi_ble_set_att_resp_t*) { note("confirm"); }
static void on_smp_response(uint16_t, const rsi_bt_event_smp_resp_t*) { note("pairing request"); }
static void on_smp_failed(uint16_t status, const rsi_bt_event_smp_failed_t*) { note("pairing failed " + std::to_string(status)); }
static void on_encrypt(uint16_t, const rsi_bt_event_encryption_enabled_t* e) {
    seen->encryption = *e;
    note("encrypted");
}
static void on_ltk(uint16_t, const rsi_bt_event_le_ltk_request_t* e) {
    seen->ltk_request = *e;
    note("ltk request");
}
static void on_keys(uint16_t, const rsi_bt_event_le_security_keys_t* e) {
    seen->keys = *e;
    note("keys");
}

// Boot settings for sl_wifi_init; every field not set here stays zero.
static sl_wifi_device_configuration_t configuration() {
    sl_wifi_device_configuration_t c{};
    c.boot_option = 0x31;
    c.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    c.boot_config.coex_mode = 13;
    return c;
}

// Boots the network processor and registers the callbacks.
void host_up() {
    seen = new Seen();
    sl_wifi_device_configuration_t c = configuration();
    ASSERT_EQ(sl_wifi_init(&c, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
    // Slots passed as nullptr get no handler from this harness.
    rsi_ble_gap_register_callbacks(nullptr, nullptr, on_disconnect, nullptr, on_phy, on_length, on_connect, nullptr,
                                   nullptr, nullptr);
    rsi_ble_gap_extended_register_callbacks(on_features, nullptr);
    rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, on_write, nullptr, nullptr, on_mtu, nullptr,
                                    on_confirm);
    rsi_ble_smp_register_callbacks(nullptr, on_smp_response, nullptr, on_smp_failed, on_encrypt, nullptr, nullptr,
                                   on_ltk, on_keys, nullptr, nullptr);
}

// ---- The host's attribute table, built the way the device's firmware builds it.

// A 128-bit UUID from its text, in the SDK's uuid_t form.
uuid_t uuid128(const char* text) {
    const Uuid u = Uuid::parse(text);
    const auto& t = u.bytes;
    uuid_t uuid{};
    uuid.size = 16;
    // data1 to data3 are built big-endian from parsed bytes 0 to 7, so the first parsed byte lands
    // in data1's top byte; data4 takes bytes 8 to 15 in the order listed below.
    uuid.val.val128.data1 = static_cast<uint32_t>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
    uuid.val.val128.data2 = static_cast<uint16_t>(t[4] << 8 | t[5]);
    uuid.val.val128.data3 = static_cast<uint16_t>(t[6] << 8 | t[7]);
    const uint8_t d4[8] = {t[9], t[8], t[11], t[10], t[15], t[14], t[13], t[12]};
    std::memcpy(uuid.val.val128.data4, d4, 8);
    return uuid;
}

uuid_t uuid16(uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}



// Adds one attribute at `handle` to the service and returns the SDK status, which callers expect
// to be 0; the value is copied into the request's fixed data array.
int32_t add(void* service, uint16_t handle, const uuid_t& type, uint8_t property, uint16_t bitmap,
            const std::vector<uint8_t>& data) {
    rsi_ble_req_add_att_t a{};
    a.serv_handler = service;
    a.handle = handle;
    a.config_bitmap = bitmap;
    a.att_uuid = type;
    a.property = property;
    a.data_len = static_cast<uint16_t>(data.size());
    std::memcpy(a.data, data.data(), data.size());
    return rsi_ble_add_attribute(&a);
}

// Lays out handles from the service's start s. Each characteristic takes a declaration at s+1, its
// value at s+2 and, when it notifies or indicates, a client configuration at s+3; s then moves to
// the last handle used. With start 10, a read-only characteristic takes 11 and 12, and a following
// notifying one takes 13, 14 and 15.
Built add_service(const uuid_t& uuid, const std::vector<Characteristic>& characteristics) {
    Built built;
    rsi_ble_resp_add_serv_t response{};
    EXPECT_EQ(rsi_ble_add_service(uuid, &response), 0);
    built.start = response.start_handle;
    uint16_t h = response.start_handle;
    for (const Characteristic& c : characteristics) {
        // The declaration's value is the properties, a zero byte, the value handle low byte first,
        // then the characteristic UUID: 2 bytes, or the 16 bytes of val128 as stored.
        std::vector<uint8_t> declaration = {c.properties, 0x00, static_cast<uint8_t>(h + 2),
                                            static_cast<uint8_t>((h + 2) >> 8)};
        if (c.uuid.size == 2) {
            declaration.push_back(static_cast<uint8_t>(c.uuid.val.val16));
            declaration.push_back(static_cast<uint8_t>(c.uuid.val.val16 >> 8));
        } else {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&c.uuid.val.val128);
            declaration.insert(declaration.end(), bytes, bytes + 16);
        }
        EXPECT_EQ(add(response.serv_handler, h + 1, uuid16(0x2803), 0x02, 0, declaration), 0);
        EXPECT_EQ(add(response.serv_handler, h + 2, c.uuid, c.properties, 0x10, c.value), 0);
        built.value_handles.push_back(static_cast<uint16_t>(h + 2));
        // The 0x30 mask covers the notify and indicate bits. Such a characteristic gets a client
        // configuration starting at 0 (off). Others push 0, so cccd_handles stays indexed by
        // characteristic like value_handles.
        if ((c.properties & 0x30) != 0) {
            EXPECT_EQ(add(response.serv_handler, h + 3, uuid16(0x2902), 0x0A, 0x10, {0, 0}), 0);
            built.cccd_handles.push_back(static_cast<uint16_t>(h + 3));
            h = static_cast<uint16_t>(h + 3);
        } else {
            built.cccd_handles.push_back(0);
            h = static_cast<uint16_t>(h + 2);
        }
    }
    return built;
}



// Device Information, Battery and the Nordic UART service, in that order.
Table build_table() {
    Table t;
    // Services are added in this order, so each starts after the last handle of the one before.
    // Tests refer to characteristics by their index into value_handles and cccd_handles.
    t.device_info = add_service(uuid16(0x180A), {{uuid16(0x2A25), 0x02, {'S', 'N', '1'}},
                                                 {uuid16(0x2A27), 0x02, {'R', '2', '7'}},
                                                 {uuid16(0x2A26), 0x02, {'1', '.', '0'}}});
    t.battery = add_service(uuid16(0x180F), {{uuid16(0x2A19), 0x12, {87}}, {uuid16(0x2BED), 0x12, {1, 2, 3}}});
    t.uart = add_service(uuid128(kUartService), {{uuid128(kUartRx), 0x08, std::vector<uint8_t>(20, 0)},
                                                  {uuid128(kUartTx), 0x22, {'h', 'i'}},
                                                  {uuid128(kUartCnt), 0x0A, {0, 0, 0, 0}}});
    return t;
}

// The extern declaration gives this namespace-scope const external linkage, which a const variable
// would otherwise lack, so other files can use it.
extern const std::vector<uint8_t> kAdvertising;
const std::vector<uint8_t> kAdvertising = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF,
                                           0xFF, 0xFF, 0x03, 0x02, 0x8A, 0x30, 0x03, 0x09, 'K', 'V'};

rsi_ble_req_adv_t open_parameters() {
    rsi_ble_req_adv_t p{};
    p.status = 1;
    p.adv_type = 0x80;
    p.adv_int_min = 0x100;
    p.adv_int_max = 0x200;
    p.adv_channel_map = 7;
    return p;
}

// The data is set before advertising starts, so the first advertisement the phone can see already
// carries kAdvertising.
void advertise_open() {
    ASSERT_EQ(rsi_ble_set_advertise_data(kAdvertising.data(), static_cast<uint16_t>(kAdvertising.size())), 0);
    rsi_ble_req_adv_t p = open_parameters();
    ASSERT_EQ(rsi_ble_start_advertising_with_values(&p), 0);
}

// phone.wait looks at the log when the phone hears something and also every kPhonePollMs, so host
// events that cause no air traffic are still seen.
bool wait_seen(Phone& phone, const std::string& event, uint32_t timeout_ms) {
    return phone.wait(timeout_ms, [&] { return saw(event); });
}

const uint8_t* peer(const Seen& s) { return s.connection.dev_addr; }

// The phone writes a client configuration; the host answers it as the firmware does.
bool subscribe(Phone& phone, uint16_t cccd, uint16_t value) {
    const size_t before = seen->events.size();
    const uint32_t id = phone.start_write(cccd, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    // saw() would match an earlier write already in the log, so this waits for a new last entry
    // that is a write.
    if (!phone.wait(1000, [&] { return seen->events.size() > before && seen->events.back() == "write 2"; })) return false;
    // Answering with status 0 lets the phone's pending write request complete.
    if (rsi_ble_gatt_write_response(peer(*seen), 0) != 0) return false;
    return phone.wait_result(id, 1000) && phone.result(id).ok();
}


}  // namespace blehost
