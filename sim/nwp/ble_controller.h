// The network processor's BLE controller, part of its model (nwp.h): the host (the SDK,
// sim/sdk) reaches it through the model's mailbox with one BleRequest per SDK call, and
// it sends the host its events through the model's outbox; the simulated phones
// (ble_phone.h) reach it over the air.
//
// What it holds and does:
// - The local address, a random address, the device name (at most 49 characters, also
//   the GAP Device Name attribute).
// - Advertising: the data and scan response (at most 31 bytes each), the parameters of
//   each start (type, filter policy, own address type, interval, channel map), the
//   accept list and the resolving list with address resolution and privacy mode.
//   Connectable advertising stops when a phone connects. Filter policy 1 or 3 answers
//   scan requests only from the accept list; 2 or 3 admits connections only from it. A
//   phone's resolvable private address is resolved through the resolving list (while
//   resolution is on) before the accept list is consulted. Own address type 2 or 3
//   advertises with a private address made from the local key of the resolving list's
//   entry for the directed peer (type 2 falls back to the public address, 3 to the random
//   one).
// - One connection at a time, with its MTU, data length, PHY and parameters.
// - The GATT server: a built-in table at handles 1 to 9 (1 GAP service 0x1800; 2/3
//   Device Name declaration and value; 4/5 Appearance 0x2A01; 6 GATT service 0x1801; 7/8/9
//   Service Changed declaration, value and client configuration), then the host's
//   services: rsi_ble_add_service gives the next free handle as the service's start, and
//   the host adds its attributes at the handles after it. A characteristic declaration
//   added as [properties, 0, value handle (2), UUID] reads back in the standard form
//   [properties, value handle, UUID]. UUIDs are held as the SDK's uuid_t gives them
//   (a 128-bit one as data1, data2, data3 read most significant first, then data4 in the
//   order 1, 0, 3, 2, 7, 6, 5, 4), and phones see them in the attribute protocol's order.
// - A phone's reads are answered from the attribute values. Its writes of an attribute
//   with the write property (or write without response) go to the host as write events;
//   a write request is answered when the host sends its write response. Unknown handles,
//   attributes without the property and values longer than the MTU allows (or than 240
//   bytes) are refused with the attribute protocol's error, without the host.
// - Notifications: setting a value that has a client configuration with notifications on
//   notifies the connected phone; indications wait for the phone's confirmation, which
//   reaches the host as an indication-confirmation event; another indication meanwhile
//   is refused with RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS. A PDU carries at most MTU - 3
//   value bytes (the rest is cut, and counted).
// - Just Works pairing: the phone's pairing request reaches the host through the
//   security "response" callback, the host answers with rsi_ble_smp_pair_response; then
//   encryption (encryption-started event) and the distribution of keys (security-keys
//   event with the local identity key, the phone's identity key and identity address).
//   Pairing needs one side without input and output; otherwise it fails. No answer from
//   the host within 30 s fails it too.
// - Encryption with a stored key: the phone's request reaches the host as an LTK request;
//   a positive reply with the phone's key encrypts the link (encryption-started event),
//   another key ends the connection (MIC failure), a negative reply leaves it
//   unencrypted.
// - Disconnection by either side, with its reason.
// - The connection's RSSI: the connected phone's signal at the board (its setting,
//   Phone::rssi_dbm()).
// - The radio test modes (packet error rate and direct test mode), by named state
//   (ble_test_mode.h).
//
// The MTU event carries the figure the phone offered (below 23 too, which the protocol
// forbids), so that the host's own check is what guards against it; the controller's own
// PDUs use at least 23.
//
// Statuses: 0 for success; RSI_ERROR_BLE_CONTROLLER_BUSY (0x4E0C, "command disallowed")
// for a call the state does not allow; kStatusUnknownConnection for an address that is
// not the connected phone's; kStatusInvalidParameter for bad arguments.
//
// Everything runs on the simulated CPU with the run token held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ble_test_mode.h"
#include "nwp/ble_types.h"
#include "rsi_ble.h"

namespace sim::nwp {

class Model;
class Phone;

constexpr uint32_t kStatusBleCommandDisallowed = 0x4E0C;
constexpr uint32_t kStatusUnknownConnection = 0x4E02;
constexpr uint32_t kStatusBleInvalidParameter = 0x4E12;
constexpr uint32_t kStatusBleUnsupportedRemoteFeature = 0x4E1A;
constexpr uint32_t kStatusAttributeNotFound = 0x4A0A;
constexpr uint32_t kStatusAttributeExists = 0x4A0B;
constexpr int32_t kStatusIndicationInProgress = -39;

// One SDK call, carried through the mailbox.
enum class BleOp : uint8_t {
    SetRandomAddress,            // address
    GetDeviceState,              // -> u8
    SetAdvertiseData,            // data
    SetScanResponseData,         // data
    StartAdvertising,            // (the default parameters)
    StartAdvertisingWithValues,  // adv
    StopAdvertising,
    AddToAcceptList,   // address, type
    ClearAcceptList,
    Disconnect,        // address
    SetDataLength,     // address, value16[0] octets, value16[1] time
    SetPhy,            // address, type tx, value8 rx, value16[0] coded
    ConnParamsUpdate,  // address, value16[0..3] min, max, latency, timeout
    MtuExchange,       // address, value16[0]
    AddService,        // uuid -> handle, service
    AddAttribute,      // attribute
    SetLocalAttValue,  // value16[0] handle, data
    GetLocalAttValue,  // value16[0] handle -> handle, data
    NotifyValue,       // address, value16[0] handle, data
    IndicateValue,     // address, value16[0] handle, data
    IndicateConfirm,   // address
    WriteResponse,     // address, type
    SetBufferInfo,     // address, type mode, value8 count
    SmpPairResponse,   // address, type io capability, value8 MITM
    LtkReqReply,       // address, type reply, data key (16)
    SetLocalIrk,       // data (16)
    ResolvList,        // type process, value8 peer type, address peer, data peer IRK + local IRK (32)
    GetResolvingListSize,     // -> u8
    SetAddrResolutionEnable,  // type enable, value16[0] timeout
    SetPrivacyMode,           // value8 peer type, address, type mode
    SetLocalName,             // data
    GetLocalName,             // -> data
    GetRssi,                  // address -> u8 (as int8)
    PerTransmit,              // data: the request record
    PerReceive,               // data: the request record
    PerStats,                 // -> data: the statistics record
    TxTestMode,               // type channel, value8 phy, value16[0] length, value16[1] payload
    RxTestMode,               // type channel, value8 phy, value16[0] modulation
    EndTestMode,              // -> value16 packets
    Count,
};

struct BleRequest {
    BleOp op = BleOp::GetDeviceState;
    BleAddress address{};
    uint8_t type = 0;
    uint8_t value8 = 0;
    std::array<uint16_t, 4> value16{};
    std::vector<uint8_t> data;
    uuid_t uuid{};
    rsi_ble_req_adv_t adv{};
    rsi_ble_req_add_att_t attribute{};
};

// A new field is also reset in Model::fresh_response() (nwp.cpp).
struct BleResponse {
    uint16_t handle = 0;
    uint8_t value8 = 0;
    uint16_t value16 = 0;
    std::vector<uint8_t> data;
    void* service = nullptr;
};

// The events to the host, by the callback they reach.
enum class BleEvent : uint16_t {
    AdvReport,
    Connect,  // the plain connection event (when no enhanced one is registered)
    EnhanceConnect,
    Disconnect,
    PhyUpdate,
    DataLengthUpdate,
    ConnUpdateComplete,
    RemoteConnParamsRequest,
    RemoteFeatures,
    MoreDataRequest,
    Write,
    PrepareWrite,
    ExecuteWrite,
    Mtu,
    GattErrorResponse,
    IndicationConfirm,
    SmpRequest,
    SmpResponse,
    SmpPasskey,
    SmpFailed,
    EncryptStarted,
    LtkRequest,
    SecurityKeys,
    Count,
};

// A resolving list entry.
struct ResolvingEntry {
    uint8_t peer_type = 0;
    BleAddress peer_identity{};
    Key peer_irk{};
    Key local_irk{};
    uint8_t privacy_mode = 0;  // 0 network, 1 device
};

class BleController {
public:
    explicit BleController(Model& model);

    // ---- Configuration (tests)
    // Air time of one PDU, each way.
    void set_air_latency_us(uint64_t us) { air_latency_us_ = us; }
    uint64_t air_latency_us() const { return air_latency_us_; }
    // The next `count` calls of `op` fail with `status`.
    void fail(BleOp op, int32_t status, uint32_t count = 1);
    // The test modes' state, with the running tests' counts up to now.
    BleTestModeState& test_mode() {
        accrue_test_counts();
        return test_mode_;
    }

    // ---- What tests observe
    bool advertising() const { return advertising_; }
    const rsi_ble_req_adv_t& advertising_parameters() const { return adv_params_; }
    const std::vector<uint8_t>& advertising_data() const { return adv_data_; }
    const std::vector<uint8_t>& scan_response_data() const { return scan_response_; }
    struct AcceptEntry {
        BleAddress address;
        uint8_t type;
        bool operator==(const AcceptEntry&) const = default;
    };
    const std::vector<AcceptEntry>& accept_list() const { return accept_list_; }
    const std::vector<ResolvingEntry>& resolving_list() const { return resolving_list_; }
    bool address_resolution() const { return resolution_enabled_; }
    uint16_t resolution_timeout_s() const { return resolution_timeout_s_; }
    uint8_t privacy_mode() const { return privacy_mode_; }
    const Key& local_irk() const { return local_irk_; }
    const BleAddress& random_address() const { return random_address_; }
    const std::string& local_name() const { return local_name_; }
    const Phone* connected_phone() const { return link_ ? link_->phone : nullptr; }
    bool connected() const { return link_.has_value(); }
    bool link_encrypted() const { return link_ && link_->encrypted; }
    uint16_t link_mtu() const { return link_ ? link_->mtu : 0; }
    uint8_t link_tx_phy() const { return link_ ? link_->tx_phy : 0; }
    uint16_t link_tx_octets() const { return link_ ? link_->tx_octets : 0; }
    uint8_t buffer_mode() const { return buffer_mode_; }
    uint8_t buffer_count() const { return buffer_count_; }
    // The value of an attribute; none when the handle has none.
    std::optional<std::vector<uint8_t>> attribute_value(uint16_t handle) const;
    uint16_t last_handle() const;
    // The client configuration a phone wrote for the characteristic of this value
    // handle (0 when none).
    uint16_t client_configuration(uint16_t value_handle) const;
    // Value bytes that did not fit into a PDU and were cut.
    uint32_t cut_bytes() const { return cut_bytes_; }
    // Every SDK call handled, in order, by its name ("rsi_ble_set_advertise_data").
    const std::vector<std::string>& calls() const;
    // The value PDUs sent to phones: handle and length, in order.
    struct SentValue {
        uint16_t handle;
        uint16_t length;  // as the host gave it
        bool indication;
    };
    const std::vector<SentValue>& sent_values() const { return sent_values_; }
    // Forgets the calls and sent values recorded so far.
    void clear_history() {
        call_ops_.clear();
        calls_.clear();
        sent_values_.clear();
    }

    // ---- The model's side
    // One SDK call; returns its status (an SDK status, 0 for success).
    int32_t answer(const BleRequest& request, BleResponse* response);
    // The network processor shut down (or boots anew): everything ends.
    void reset();

    // ---- The phones' side
    std::optional<AdvertisingReport> advertising_seen_by(const Phone& phone) const;
    // A connection request; the phone hears back by link_up() or not at all (the reason
    // for tests in `why`).
    bool connect_request(Phone& phone, std::string* why);
    void att_from_phone(uint32_t link, const AttPdu& pdu);
    void smp_from_phone(uint32_t link, const SmpPdu& pdu);
    void disconnect_from_phone(uint32_t link);
    // The connection's MTU as an exchange would set it (Phone::set_link_mtu).
    void set_link_mtu(uint32_t link, uint16_t mtu);
    // A phone went out of range (destroyed): its link ends without a word to it.
    void phone_gone(Phone& phone);

private:
    struct Attribute {
        uint16_t handle = 0;
        uuid_t type{};  // as the host gave it
        uint8_t property = 0;
        uint16_t config_bitmap = 0;
        std::vector<uint8_t> value;
        uint16_t max_length = RSI_BLE_MAX_ATT_VALUE;
        bool built_in = false;
        uint16_t service = 0;  // the handle of its service declaration
    };
    struct Link {
        uint32_t id = 0;
        Phone* phone = nullptr;
        BleAddress address{};  // on the air
        uint8_t address_type = 0;
        std::optional<BleAddress> identity;
        uint8_t identity_type = 0;
        uint16_t mtu = kAttDefaultMtu;
        uint16_t tx_octets = 27;
        uint8_t tx_phy = 1;
        uint8_t rx_phy = 1;
        bool encrypted = false;
        bool secure_connections = false;
        Key ltk{};
        uint16_t ediv = 0;
        std::array<uint8_t, 8> rand{};
        // Pairing: the phone's request, waiting for the host's answer.
        bool pairing_pending = false;
        SmpPdu pairing_request;
        uint64_t pairing_timer = 0;
        bool pairing_timer_armed = false;
        bool keys_expected = false;
        // Encryption with a stored key, waiting for the host's LTK reply.
        bool ltk_pending = false;
        SmpPdu ltk_request;
        // A write request waiting for the host's response.
        bool write_pending = false;
        // An indication waiting for the phone's confirmation.
        bool indication_pending = false;
        std::map<uint16_t, uint16_t> cccd;  // client configuration handle -> value
    };

    int32_t answer_gap(const BleRequest& request, BleResponse* response);
    int32_t answer_gatt(const BleRequest& request, BleResponse* response);
    int32_t answer_security(const BleRequest& request, BleResponse* response);
    int32_t answer_test_mode(const BleRequest& request, BleResponse* response);
    int32_t start_advertising(const rsi_ble_req_adv_t& parameters);
    bool is_peer(const BleAddress& address) const;
    void post(BleEvent event, uint16_t status, const void* record, size_t size);
    template <typename T>
    void post(BleEvent event, uint16_t status, const T& record) {
        post(event, status, &record, sizeof record);
    }
    void to_phone_att(AttPdu pdu);
    void to_phone_smp(const SmpPdu& pdu);
    void end_link(uint8_t reason, bool tell_phone);
    void built_in_table();
    Attribute* find(uint16_t handle);
    const Attribute* find(uint16_t handle) const;
    std::vector<uint8_t> read_back(const Attribute& attribute) const;
    uint16_t cccd_of(uint16_t value_handle) const;
    void send_value(uint16_t handle, const std::vector<uint8_t>& value, bool indication);
    std::optional<ResolvingEntry> resolve(const BleAddress& address, uint8_t type) const;
    BleAddress advertiser_address(uint8_t* type) const;
    bool admitted(const Phone& phone, bool for_connection) const;
    void handle_write(const AttPdu& pdu, bool command);
    void pairing_failed(uint8_t reason);
    void finish_pairing(const SmpPdu& phone_keys);
    uint32_t next_random();
    void accrue_test_counts();
    BleAddress host_address() const;
    uint8_t host_address_type() const;
    std::vector<uint8_t> phone_view(const Attribute& attribute) const;
    void schedule(std::function<void()> action);

    Model& model_;
    uint64_t air_latency_us_ = 2'000;
    std::array<std::pair<int32_t, uint32_t>, static_cast<size_t>(BleOp::Count)> failures_{};
    BleAddress random_address_{};
    std::string local_name_;
    std::vector<uint8_t> adv_data_;
    std::vector<uint8_t> scan_response_;
    rsi_ble_req_adv_t adv_params_{};
    bool advertising_ = false;
    BleAddress adv_address_{};  // the address of this advertising run
    uint8_t adv_address_type_ = 0;
    std::vector<AcceptEntry> accept_list_;
    std::vector<ResolvingEntry> resolving_list_;
    bool resolution_enabled_ = false;
    uint16_t resolution_timeout_s_ = 0;
    uint8_t privacy_mode_ = 0;
    Key local_irk_{};
    std::vector<Attribute> attributes_;  // by handle, ascending
    uint32_t services_added_ = 0;
    std::optional<Link> link_;
    uint32_t next_link_id_ = 1;
    uint8_t buffer_mode_ = 0;
    uint8_t buffer_count_ = 0;
    uint32_t cut_bytes_ = 0;
    std::vector<BleOp> call_ops_;
    mutable std::vector<std::string> calls_;  // call_ops_ by name, as far as asked for
    std::vector<SentValue> sent_values_;
    uint32_t random_state_ = 0x2545F491u;
    BleTestModeState test_mode_;
    BleTestModeClock test_clock_;
    std::vector<uint16_t> service_handles_;  // by service token
};

// Whether a phone still exists (scheduled deliveries check before they reach it).
bool phone_alive(const Phone* phone);
void phone_register(Phone* phone, bool alive);

}  // namespace sim::nwp
