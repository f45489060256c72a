// The BLE controller's host side: the SDK calls through the mailbox, by family.
#include "nwp/ble_controller.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "nwp/ble_controller_i.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_bt.h"

namespace sim::nwp {

using namespace ble_detail;

namespace {

// Adding an entry beyond this many returns kStatusCapacityExceeded; re-adding an existing entry
// does not count against the limit.
constexpr size_t kAcceptListCapacity = 8;
constexpr size_t kResolvingListCapacity = 8;
// Returned when the accept list or the resolving list is full.
constexpr int32_t kStatusCapacityExceeded = 0x4E07;
// Service tokens handed to the host are this base plus the service's one-based position in
// service_handles_. Tokens are therefore never null, and each maps back to a service handle.
constexpr uintptr_t kServiceTokenBase = 0x5E000;
// The name after a reset, and therefore the built-in device name attribute's initial value.
constexpr const char* kDefaultName = "BLE Device";

// Indexed by BleOp's numeric value, so the order must follow the enum. The static_assert catches a
// count mismatch but not two swapped names.
const char* const kCallNames[] = {
    "rsi_ble_set_random_address_with_value",
    "rsi_ble_get_device_state",
    "rsi_ble_set_advertise_data",
    "rsi_ble_set_scan_response_data",
    "rsi_ble_start_advertising",
    "rsi_ble_start_advertising_with_values",
    "rsi_ble_stop_advertising",
    "rsi_ble_addto_acceptlist",
    "rsi_ble_clear_acceptlist",
    "rsi_ble_disconnect",
    "rsi_ble_set_data_len",
    "rsi_ble_setphy",
    "rsi_ble_conn_params_update",
    "rsi_ble_mtu_exchange_event",
    "rsi_ble_add_service",
    "rsi_ble_add_attribute",
    "rsi_ble_set_local_att_value",
    "rsi_ble_get_local_att_value",
    "rsi_ble_notify_value",
    "rsi_ble_indicate_value",
    "rsi_ble_indicate_confirm",
    "rsi_ble_gatt_write_response",
    "rsi_ble_set_wo_resp_notify_buf_info",
    "rsi_ble_smp_pair_response",
    "rsi_ble_ltk_req_reply",
    "rsi_ble_set_local_irk_value",
    "rsi_ble_resolvlist",
    "rsi_ble_get_resolving_list_size",
    "rsi_ble_set_addr_resolution_enable",
    "rsi_ble_set_privacy_mode",
    "rsi_bt_set_local_name",
    "rsi_bt_get_local_name",
    "rsi_bt_get_rssi",
    "rsi_ble_per_transmit",
    "rsi_ble_per_receive",
    "rsi_bt_per_stats",
    "rsi_ble_tx_test_mode",
    "rsi_ble_rx_test_mode",
    "rsi_ble_end_test_mode",
};
static_assert(sizeof kCallNames / sizeof kCallNames[0] == static_cast<size_t>(BleOp::Count));

// Reads a 16-byte key at offset. Data too short for the whole key gives all zeros rather than a
// partial key.
Key key_at(const std::vector<uint8_t>& data, size_t offset) {
    Key key{};
    if (data.size() >= offset + key.size()) std::memcpy(key.data(), data.data() + offset, key.size());
    return key;
}

}  // namespace

// The controller starts in the reset state, with the built-in attribute table.
BleController::BleController(Model& model) : model_(model) { reset(); }

// The next count calls of op return status without doing anything else. A later fail for the same
// op replaces the remaining count, and a count of 0 turns the failure off.
void BleController::fail(BleOp op, int32_t status, uint32_t count) {
    failures_[static_cast<size_t>(op)] = {status, count};
}

// An open link ends as a supervision timeout, with the phone told and the host sent a disconnect
// event. Call history, injected failures, the link id counter and the random state survive a
// reset.
void BleController::reset() {
    if (link_) end_link(kReasonSupervisionTimeout, true);
    link_.reset();
    random_address_ = {};
    local_name_ = kDefaultName;
    adv_data_.clear();
    scan_response_.clear();
    adv_params_ = {};
    advertising_ = false;
    accept_list_.clear();
    resolving_list_.clear();
    resolution_enabled_ = false;
    resolution_timeout_s_ = 0;
    privacy_mode_ = 0;
    local_irk_ = {};
    service_handles_.clear();
    buffer_mode_ = 0;
    buffer_count_ = 0;
    // Only the test-mode flags are cleared; the rest of test_mode_ is left as it was.
    test_mode_.per_transmitting = false;
    test_mode_.per_receiving = false;
    test_mode_.dtm_tx = false;
    test_mode_.dtm_rx = false;
    built_in_table();
}

// Rebuilds the nine built-in attributes at handles 1 to 9 and drops every host-added attribute.
// The device name attribute at handle 3 is built from local_name_, so reset sets the name before
// calling this.
void BleController::built_in_table() {
    attributes_.clear();
    const auto add = [this](uint16_t handle, uint16_t type, uint8_t property, std::vector<uint8_t> value) {
        Attribute a;
        a.handle = handle;
        a.type = uuid16(type);
        a.property = property;
        a.value = std::move(value);
        a.built_in = true;
        attributes_.push_back(std::move(a));
    };
    add(1, kUuidPrimaryService, kPropRead, {0x00, 0x18});
    add(2, kUuidCharacteristic, kPropRead, {kPropRead, 0x03, 0x00, 0x00, 0x2A});
    add(3, kUuidDeviceName, kPropRead, std::vector<uint8_t>(local_name_.begin(), local_name_.end()));
    add(4, kUuidCharacteristic, kPropRead, {kPropRead, 0x05, 0x00, 0x01, 0x2A});
    add(5, kUuidAppearance, kPropRead, {0x00, 0x00});
    add(6, kUuidPrimaryService, kPropRead, {0x01, 0x18});
    add(7, kUuidCharacteristic, kPropRead, {kPropIndicate, 0x08, 0x00, 0x05, 0x2A});
    add(8, kUuidServiceChanged, kPropIndicate, {0x01, 0x00, 0xFF, 0xFF});
    add(9, kUuidClientConfiguration, kPropRead | kPropWrite, {0x00, 0x00});
    // Service membership by handle: handles below 6 belong to the service declared at 1, the rest
    // to the one declared at 6.
    for (Attribute& a : attributes_) a.service = a.handle < 6 ? 1 : 6;
}

// A xorshift step with shifts 13, 17 and 5 on random_state_. The sequence is deterministic, so the
// same state yields the same keys and addresses again.
uint32_t BleController::next_random() {
    random_state_ ^= random_state_ << 13;
    random_state_ ^= random_state_ >> 17;
    random_state_ ^= random_state_ << 5;
    return random_state_;
}

// Every air-side delivery and every host event that follows a call waits air_latency_us_
// microseconds of simulated time.
void BleController::schedule(std::function<void()> action) {
    cpu::event_at(cpu::cycles() + air_latency_us_ * kCyclesPerUs, std::move(action));
}

// Copies size bytes of the record into the event. Whether the model accepts the event is ignored.
void BleController::post(BleEvent event, uint16_t status, const void* record, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    (void)model_.post_ble_event(static_cast<uint16_t>(event), status, std::vector<uint8_t>(bytes, bytes + size));
}

// A linear search by handle. AddAttribute refuses duplicate handles, so at most one attribute
// matches.
BleController::Attribute* BleController::find(uint16_t handle) {
    for (Attribute& a : attributes_) {
        if (a.handle == handle) return &a;
    }
    return nullptr;
}

const BleController::Attribute* BleController::find(uint16_t handle) const {
    for (const Attribute& a : attributes_) {
        if (a.handle == handle) return &a;
    }
    return nullptr;
}

// Names are made lazily: each call fills calls_ up to the length of call_ops_, so answer only has
// to record the op.
const std::vector<std::string>& BleController::calls() const {
    while (calls_.size() < call_ops_.size()) calls_.emplace_back(kCallNames[static_cast<size_t>(call_ops_[calls_.size()])]);
    return calls_;
}

// attributes_ is kept sorted, so the last element holds the highest handle; AddService numbers the
// next service after it.
uint16_t BleController::last_handle() const { return attributes_.empty() ? 0 : attributes_.back().handle; }

std::optional<std::vector<uint8_t>> BleController::attribute_value(uint16_t handle) const {
    const Attribute* a = find(handle);
    if (a == nullptr) return std::nullopt;
    return a->value;
}

// Finds the first client configuration attribute after the value handle, and stops with 0 at the
// next characteristic or service declaration. In the built-in table, value handle 8 gives 9 and
// value handle 3 gives 0.
uint16_t BleController::cccd_of(uint16_t value_handle) const {
    bool after = false;
    for (const Attribute& a : attributes_) {
        if (a.handle == value_handle) {
            after = true;
            continue;
        }
        if (!after) continue;
        if (is_type(a.type, kUuidCharacteristic) || is_type(a.type, kUuidPrimaryService)) return 0;
        if (is_type(a.type, kUuidClientConfiguration)) return a.handle;
    }
    return 0;
}

// Zero when there is no link, when the characteristic has no client configuration, or when the
// phone never wrote it.
uint16_t BleController::client_configuration(uint16_t value_handle) const {
    if (!link_) return 0;
    const uint16_t cccd = cccd_of(value_handle);
    const auto it = link_->cccd.find(cccd);
    return cccd == 0 || it == link_->cccd.end() ? 0 : it->second;
}

// The identity once it is known (resolved at connection or learned from pairing keys), else the
// address on air; zeros without a link.
BleAddress BleController::host_address() const {
    if (!link_) return {};
    return link_->identity ? *link_->identity : link_->address;
}

// A known identity is reported as its type plus kAddressResolvedPublic, which marks the address as
// resolved.
uint8_t BleController::host_address_type() const {
    if (!link_) return 0;
    return link_->identity ? static_cast<uint8_t>(link_->identity_type + kAddressResolvedPublic) : link_->address_type;
}

// A host call may name the peer either by its address on air or by its identity.
bool BleController::is_peer(const BleAddress& address) const {
    if (!link_) return false;
    return address == link_->address || (link_->identity && address == *link_->identity);
}

// Every call is logged first. An armed failure for the op then answers with the injected status
// and uses up one count, before any validation. The remaining calls go to one handler per family.
int32_t BleController::answer(const BleRequest& request, BleResponse* response) {
    const size_t op = static_cast<size_t>(request.op);
    // The op is range-checked before it indexes failures_ or kCallNames.
    if (op >= static_cast<size_t>(BleOp::Count)) cpu::sim_fault("BLE controller: no such call");
    call_ops_.push_back(request.op);
    std::pair<int32_t, uint32_t>& failure = failures_[op];
    if (failure.second > 0) {
        --failure.second;
        return failure.first;
    }
    switch (request.op) {
        case BleOp::SetRandomAddress:
        case BleOp::GetDeviceState:
        case BleOp::SetAdvertiseData:
        case BleOp::SetScanResponseData:
        case BleOp::StartAdvertising:
        case BleOp::StartAdvertisingWithValues:
        case BleOp::StopAdvertising:
        case BleOp::AddToAcceptList:
        case BleOp::ClearAcceptList:
        case BleOp::Disconnect:
        case BleOp::SetDataLength:
        case BleOp::SetPhy:
        case BleOp::ConnParamsUpdate:
        case BleOp::MtuExchange:
        case BleOp::SetLocalName:
        case BleOp::GetLocalName:
        case BleOp::GetRssi:
            return answer_gap(request, response);
        case BleOp::AddService:
        case BleOp::AddAttribute:
        case BleOp::SetLocalAttValue:
        case BleOp::GetLocalAttValue:
        case BleOp::NotifyValue:
        case BleOp::IndicateValue:
        case BleOp::IndicateConfirm:
        case BleOp::WriteResponse:
        case BleOp::SetBufferInfo:
            return answer_gatt(request, response);
        case BleOp::SmpPairResponse:
        case BleOp::LtkReqReply:
        case BleOp::SetLocalIrk:
        case BleOp::ResolvList:
        case BleOp::GetResolvingListSize:
        case BleOp::SetAddrResolutionEnable:
        case BleOp::SetPrivacyMode:
            return answer_security(request, response);
        case BleOp::PerTransmit:
        case BleOp::PerReceive:
        case BleOp::PerStats:
        case BleOp::TxTestMode:
        case BleOp::RxTestMode:
        case BleOp::EndTestMode:
            return answer_test_mode(request, response);
        case BleOp::Count:
            break;
    }
    // Reached only for BleOp::Count.
    cpu::sim_fault("BLE controller: no such call");
}

// ---- Device, advertising and the connection

BleAddress BleController::advertiser_address(uint8_t* type) const {
    // Own types 2 and 3 try a resolvable private address built from the local key of the resolving
    // entry that matches the directed-advertising peer. When no entry matches, type 3 falls back
    // to the random address and type 2 to the public address.
    const uint8_t own = adv_params_.own_addr_type;
    if (own == 2 || own == 3) {
        BleAddress peer;
        std::memcpy(peer.data(), adv_params_.direct_addr, peer.size());
        for (const ResolvingEntry& e : resolving_list_) {
            if (e.peer_identity == peer && e.peer_type == adv_params_.direct_addr_type && !key_is_zero(e.local_irk)) {
                *type = kAddressRandom;
                // The const_cast is needed because drawing a random number advances random_state_
                // inside this const method.
                return make_resolvable(e.local_irk, const_cast<BleController*>(this)->next_random());
            }
        }
    }
    if (own == 1 || own == 3) {
        *type = kAddressRandom;
        return random_address_;
    }
    *type = kAddressPublic;
    return model_.ble_address();
}

int32_t BleController::start_advertising(const rsi_ble_req_adv_t& p) {
    // A second start while advertising is refused. So is a type that connectable_type accepts
    // while a link exists; other types may run alongside the link.
    if (advertising_) return static_cast<int32_t>(kStatusBleCommandDisallowed);
    if (link_ && connectable_type(p.adv_type)) return static_cast<int32_t>(kStatusBleCommandDisallowed);
    const bool type_ok = p.adv_type >= 0x80 && p.adv_type <= 0x84;
    // p.status must be 1, the type 0x80 to 0x84, the filter and own address type 0 to 3, the
    // intervals ordered within 0x20 to 0x4000, and the channel map nonzero within three bits.
    // Nothing changes when a parameter is invalid.
    if (p.status != 1 || !type_ok || p.filter_type > 3 || p.own_addr_type > 3 || p.adv_int_min > p.adv_int_max ||
        p.adv_int_min < 0x20 || p.adv_int_max > 0x4000 || p.adv_channel_map == 0 || p.adv_channel_map > 7) {
        return static_cast<int32_t>(kStatusBleInvalidParameter);
    }
    adv_params_ = p;
    // The advertising address is fixed at start, so a later SetRandomAddress or resolving-list
    // change affects only the next start.
    adv_address_ = advertiser_address(&adv_address_type_);
    advertising_ = true;
    return 0;
}

int32_t BleController::answer_gap(const BleRequest& request, BleResponse* response) {
    const int32_t unknown = static_cast<int32_t>(kStatusUnknownConnection);
    const int32_t invalid = static_cast<int32_t>(kStatusBleInvalidParameter);
    const int32_t disallowed = static_cast<int32_t>(kStatusBleCommandDisallowed);
    switch (request.op) {
        case BleOp::SetRandomAddress:
            random_address_ = request.address;
            return 0;
        case BleOp::GetDeviceState:
            // Bit 0 means advertising and bit 2 means connected, so a controller that is both
            // reports 5.
            response->value8 = static_cast<uint8_t>((advertising_ ? 1 : 0) | (link_ ? 4 : 0));
            return 0;
        case BleOp::SetAdvertiseData:
        case BleOp::SetScanResponseData:
            // Oversized data is refused, and the old data is kept.
            if (request.data.size() > RSI_BLE_MAX_ADV_DATA) return invalid;
            (request.op == BleOp::SetAdvertiseData ? adv_data_ : scan_response_) = request.data;
            return 0;
        case BleOp::StartAdvertising: {
            // A plain start uses fixed values: type 0x80, intervals 0x100 to 0x200 and channel map
            // 7. Because p is zero-filled, the filter and own address type are 0.
            rsi_ble_req_adv_t p{};
            p.status = 1;
            p.adv_type = 0x80;
            p.adv_int_min = 0x100;
            p.adv_int_max = 0x200;
            p.adv_channel_map = 7;
            return start_advertising(p);
        }
        case BleOp::StartAdvertisingWithValues:
            return start_advertising(request.adv);
        case BleOp::StopAdvertising:
            advertising_ = false;
            return 0;
        case BleOp::AddToAcceptList:
        case BleOp::ClearAcceptList: {
            // The list may not change while advertising consults it.
            if (advertising_ && adv_params_.filter_type != 0) return disallowed;
            if (request.op == BleOp::ClearAcceptList) {
                accept_list_.clear();
                return 0;
            }
            // Only address types 0 and 1 are accepted.
            if (request.type > 1) return invalid;
            const AcceptEntry entry{request.address, request.type};
            // Re-adding an existing entry succeeds without using capacity.
            if (std::find(accept_list_.begin(), accept_list_.end(), entry) != accept_list_.end()) return 0;
            if (accept_list_.size() >= kAcceptListCapacity) return kStatusCapacityExceeded;
            accept_list_.push_back(entry);
            return 0;
        }
        case BleOp::Disconnect:
            if (!is_peer(request.address)) return unknown;
            // The phone is told one latency later, while end_link posts the host's Disconnect
            // event during this call.
            end_link(kReasonLocalHostTerminated, true);
            return 0;
        case BleOp::SetDataLength: {
            if (!is_peer(request.address)) return unknown;
            const uint16_t octets = request.value16[0];
            const uint16_t time = request.value16[1];
            // Octets must lie in 27 to 251 and time in 328 to 17040.
            if (octets < 27 || octets > 251 || time < 328 || time > 17040) return invalid;
            // With a phone that lacks data length extension, the call still succeeds, but no
            // update is posted and tx_octets stays as it was.
            if ((link_->phone->config().features & kFeatureDataLengthExtension) == 0) return 0;
            link_->tx_octets = octets;
            rsi_ble_event_data_length_update_t e{};
            std::memcpy(e.remote_dev_address, host_address().data(), 6);
            e.MaxTxOctets = octets;
            e.MaxTxTime = time;
            e.MaxRxOctets = 251;
            e.MaxRxTime = 17040;
            const uint32_t id = link_->id;
            schedule([this, id, e] {
                if (link_ && link_->id == id) post(BleEvent::DataLengthUpdate, 0, e);
            });
            return 0;
        }
        case BleOp::SetPhy: {
            if (!is_peer(request.address)) return unknown;
            // 2M is asked for if the transmit preference (type) or the receive preference (value8)
            // has bit 1 set. Each direction moves to 2 only if its own preference has the bit:
            // type 2 and value8 1 with a capable phone give tx 2 and rx 1.
            const bool wants_2m = (request.type & 2) != 0 || (request.value8 & 2) != 0;
            const bool has_2m = (link_->phone->config().features & kFeature2mPhy) != 0;
            uint16_t status = 0;
            if (wants_2m && has_2m) {
                link_->tx_phy = (request.type & 2) != 0 ? 2 : 1;
                link_->rx_phy = (request.value8 & 2) != 0 ? 2 : 1;
            } else if (wants_2m) {
                // The PHYs stay unchanged, and the update event still goes out with this status.
                status = 0x1A;  // unsupported remote feature
            }
            // When neither preference asks for 2M, the event reports the current PHYs with status
            // 0.
            rsi_ble_event_phy_update_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.TxPhy = link_->tx_phy;
            e.RxPhy = link_->rx_phy;
            const uint32_t id = link_->id;
            schedule([this, id, e, status] {
                if (link_ && link_->id == id) post(BleEvent::PhyUpdate, status, e);
            });
            return 0;
        }
        case BleOp::ConnParamsUpdate: {
            if (!is_peer(request.address)) return unknown;
            // value16 holds the minimum interval, maximum interval, latency and timeout. The
            // minimum must be at least 6 and no greater than the maximum, and the event reports
            // the maximum as the interval.
            if (request.value16[0] > request.value16[1] || request.value16[0] < 6) return invalid;
            rsi_ble_event_conn_update_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.conn_interval = request.value16[1];
            e.conn_latency = request.value16[2];
            e.timeout = request.value16[3];
            const uint32_t id = link_->id;
            schedule([this, id, e] {
                if (link_ && link_->id == id) post(BleEvent::ConnUpdateComplete, 0, e);
            });
            return 0;
        }
        case BleOp::MtuExchange:
            // The client (the phone) starts an exchange; the server only takes note.
            return is_peer(request.address) ? 0 : unknown;
        case BleOp::SetLocalName: {
            // Names longer than RSI_BT_LOCAL_NAME_MAX are cut. The device name attribute at handle
            // 3 follows the new name, if that attribute exists.
            const size_t length = std::min<size_t>(request.data.size(), RSI_BT_LOCAL_NAME_MAX);
            local_name_.assign(request.data.begin(), request.data.begin() + static_cast<std::ptrdiff_t>(length));
            if (Attribute* name = find(3)) name->value.assign(local_name_.begin(), local_name_.end());
            return 0;
        }
        case BleOp::GetLocalName:
            response->data.assign(local_name_.begin(), local_name_.end());
            return 0;
        case BleOp::GetRssi:
            if (!is_peer(request.address)) return unknown;
            // The signed dBm value is narrowed to a byte, so -60 becomes 196.
            response->value8 = static_cast<uint8_t>(link_->phone->rssi_dbm());
            return 0;
        default:
            cpu::sim_fault("BLE controller: not a device call");
    }
}

// ---- The GATT server

std::vector<uint8_t> BleController::phone_view(const Attribute& a) const {
    // Service declarations hold the UUID in the host's byte form and are converted for the phone.
    if (is_type(a.type, kUuidPrimaryService)) return from_host_bytes(a.value.data(), a.value.size()).att_bytes();
    // The first three bytes pass unchanged and the UUID after them is converted. A declaration
    // shorter than three bytes falls through and is sent raw.
    if (is_type(a.type, kUuidCharacteristic) && a.value.size() >= 3) {
        std::vector<uint8_t> out(a.value.begin(), a.value.begin() + 3);
        const std::vector<uint8_t> uuid = from_host_bytes(a.value.data() + 3, a.value.size() - 3).att_bytes();
        out.insert(out.end(), uuid.begin(), uuid.end());
        return out;
    }
    // With a link, a client configuration value is read from that link's map; without one, the
    // stored attribute value is shown.
    if (is_type(a.type, kUuidClientConfiguration) && link_) {
        const auto it = link_->cccd.find(a.handle);
        const uint16_t value = it == link_->cccd.end() ? 0 : it->second;
        return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    }
    return a.value;
}

// The host reads back the stored value, unlike phone_view: a client configuration attribute
// returns its stored bytes, not the link's setting.
std::vector<uint8_t> BleController::read_back(const Attribute& a) const { return a.value; }

// Every notification and indication is logged with its full length before any cut. A value longer
// than MTU minus three is cut, and the lost bytes are counted in cut_bytes_: MTU 50 gives room 47,
// so a 60-byte value sends 47 bytes and adds 13.
void BleController::send_value(uint16_t handle, const std::vector<uint8_t>& value, bool indication) {
    sent_values_.push_back(SentValue{handle, static_cast<uint16_t>(value.size()), indication});
    AttPdu pdu;
    pdu.op = indication ? AttPdu::Op::Indication : AttPdu::Op::Notification;
    pdu.handle = handle;
    // A link MTU below the default is treated as the default.
    const size_t room = static_cast<size_t>(std::max<uint16_t>(link_->mtu, kAttDefaultMtu) - 3);
    pdu.value = value;
    if (pdu.value.size() > room) {
        cut_bytes_ += static_cast<uint32_t>(pdu.value.size() - room);
        pdu.value.resize(room);
    }
    to_phone_att(std::move(pdu));
}

int32_t BleController::answer_gatt(const BleRequest& request, BleResponse* response) {
    const int32_t unknown = static_cast<int32_t>(kStatusUnknownConnection);
    const int32_t invalid = static_cast<int32_t>(kStatusBleInvalidParameter);
    const int32_t disallowed = static_cast<int32_t>(kStatusBleCommandDisallowed);
    const int32_t not_found = static_cast<int32_t>(kStatusAttributeNotFound);
    switch (request.op) {
        case BleOp::AddService: {
            // The service UUID must be 2, 4 or 16 bytes.
            if (request.uuid.size != 2 && request.uuid.size != 4 && request.uuid.size != 16) return invalid;
            Attribute a;
            // A new service takes the handle after the highest existing one, and its attributes
            // must be added with handles above it.
            a.handle = static_cast<uint16_t>(last_handle() + 1);
            a.type = uuid16(kUuidPrimaryService);
            a.property = kPropRead;
            a.value = host_bytes(request.uuid);
            a.service = a.handle;
            attributes_.push_back(a);
            service_handles_.push_back(a.handle);
            response->handle = a.handle;
            // The second service added gets token kServiceTokenBase + 2, which AddAttribute maps
            // back to service_handles_[1].
            response->service = reinterpret_cast<void*>(kServiceTokenBase + service_handles_.size());
            return 0;
        }
        case BleOp::AddAttribute: {
            const rsi_ble_req_add_att_t& r = request.attribute;
            const uintptr_t token = reinterpret_cast<uintptr_t>(r.serv_handler);
            // Tokens outside the range issued so far are refused.
            if (token <= kServiceTokenBase || token > kServiceTokenBase + service_handles_.size()) return invalid;
            const uint16_t service = service_handles_[token - kServiceTokenBase - 1];
            // An attribute's handle must come after its service's handle, and its data must fit
            // RSI_BLE_MAX_ATT_VALUE.
            if (r.handle <= service || r.data_len > RSI_BLE_MAX_ATT_VALUE) return invalid;
            if (find(r.handle) != nullptr) return static_cast<int32_t>(kStatusAttributeExists);
            // A service's attributes follow its declaration, before the next service's.
            for (uint16_t other : service_handles_) {
                // With services at 10 and 20, an attribute for service 10 is accepted at handle 15
                // but refused at 20 or 25.
                if (other > service && r.handle >= other) return invalid;
            }
            Attribute a;
            a.handle = r.handle;
            a.type = r.att_uuid;
            a.property = r.property;
            a.config_bitmap = r.config_bitmap;
            a.service = service;
            a.value.assign(r.data, r.data + r.data_len);
            if (is_type(a.type, kUuidCharacteristic) && (a.value.size() == 6 || a.value.size() == 20)) {
                // [properties, 0, value handle, UUID] is held in the standard form.
                a.value.erase(a.value.begin() + 1);
            }
            // Inserted before the first higher handle so attributes_ stays sorted, which
            // last_handle, cccd_of and FindInformation rely on.
            const auto at = std::find_if(attributes_.begin(), attributes_.end(),
                                         [&](const Attribute& x) { return x.handle > a.handle; });
            attributes_.insert(at, std::move(a));
            return 0;
        }
        case BleOp::SetLocalAttValue: {
            Attribute* a = find(request.value16[0]);
            if (a == nullptr) return not_found;
            if (request.data.size() > RSI_BLE_MAX_ATT_VALUE) return invalid;
            a->value = request.data;
            // The new value is pushed to the phone as a notification only if the link's client
            // configuration for this handle has bit 0 set.
            if (link_ && (client_configuration(a->handle) & 1u) != 0) send_value(a->handle, a->value, false);
            return 0;
        }
        case BleOp::GetLocalAttValue: {
            // Built-in attributes can be read this way too.
            const Attribute* a = find(request.value16[0]);
            if (a == nullptr) return not_found;
            response->handle = a->handle;
            response->data = read_back(*a);
            return 0;
        }
        case BleOp::NotifyValue:
        case BleOp::IndicateValue: {
            if (!is_peer(request.address)) return unknown;
            if (find(request.value16[0]) == nullptr) return not_found;
            if (request.data.size() > RSI_BLE_MAX_ATT_VALUE) return invalid;
            const bool indication = request.op == BleOp::IndicateValue;
            if (indication) {
                // One indication at a time: the next waits for the phone's Confirmation, which
                // clears indication_pending.
                if (link_->indication_pending) return kStatusIndicationInProgress;
                link_->indication_pending = true;
            }
            send_value(request.value16[0], request.data, indication);
            return 0;
        }
        case BleOp::IndicateConfirm:
            // A server has no indication of its own to confirm: nothing goes on the air.
            return is_peer(request.address) ? 0 : unknown;
        case BleOp::WriteResponse: {
            if (!is_peer(request.address)) return unknown;
            // Only a write that handle_write left for the host can be answered, and only once.
            if (!link_->write_pending) return disallowed;
            link_->write_pending = false;
            AttPdu pdu;
            // Type 0 sends a write response; any other value is sent to the phone as the ATT error
            // code.
            if (request.type == 0) {
                pdu.op = AttPdu::Op::WriteResponse;
            } else {
                pdu.op = AttPdu::Op::Error;
                pdu.request = AttPdu::Op::WriteRequest;
                pdu.error = request.type;
            }
            to_phone_att(std::move(pdu));
            return 0;
        }
        case BleOp::SetBufferInfo:
            if (!is_peer(request.address)) return unknown;
            // Only type 0 or 1 with a nonzero count is accepted, and both values are just stored.
            if (request.type > 1 || request.value8 == 0) return invalid;
            buffer_mode_ = request.type;
            buffer_count_ = request.value8;
            return 0;
        default:
            cpu::sim_fault("BLE controller: not a GATT call");
    }
}

// ---- Security and privacy

int32_t BleController::answer_security(const BleRequest& request, BleResponse* response) {
    const int32_t unknown = static_cast<int32_t>(kStatusUnknownConnection);
    const int32_t invalid = static_cast<int32_t>(kStatusBleInvalidParameter);
    const int32_t disallowed = static_cast<int32_t>(kStatusBleCommandDisallowed);
    switch (request.op) {
        case BleOp::SmpPairResponse: {
            if (!is_peer(request.address)) return unknown;
            if (!link_->pairing_pending) return disallowed;
            // The IO capability may be at most kIoNoInputNoOutput + 1.
            if (request.type > kIoNoInputNoOutput + 1) return invalid;
            link_->pairing_pending = false;
            // The host answered in time, so the pairing timeout is cancelled.
            if (link_->pairing_timer_armed) cpu::event_cancel(link_->pairing_timer);
            link_->pairing_timer_armed = false;
            SmpPdu answer;
            answer.op = SmpPdu::Op::PairingResponse;
            answer.io_capability = request.type;
            // The response always asks for bonding and secure connections, and adds MITM when
            // value8 is nonzero.
            answer.auth_req = static_cast<uint8_t>(kAuthBonding | (request.value8 != 0 ? kAuthMitm : 0) |
                                                   kAuthSecureConnections);
            answer.initiator_keys = link_->pairing_request.initiator_keys;
            answer.responder_keys = link_->pairing_request.responder_keys;
            // The phone gets the response even when pairing then fails just below.
            to_phone_smp(answer);
            // Just Works needs one side without input and output.
            if (request.type != kIoNoInputNoOutput && link_->pairing_request.io_capability != kIoNoInputNoOutput) {
                // The phone gets the response followed by a failure, and the host's call still
                // returns 0.
                pairing_failed(kSmpAuthenticationRequirements);
                return 0;
            }
            // Secure connections are used only if the phone's request asked for them.
            link_->secure_connections = link_->pairing_request.secure_connections;
            // The LTK is filled four bytes at a time from the generator.
            for (size_t i = 0; i < link_->ltk.size(); i += 4) {
                const uint32_t r = next_random();
                std::memcpy(link_->ltk.data() + i, &r, 4);
            }
            link_->ediv = 0;
            link_->rand = {};
            // Pairing without secure connections also draws ediv and rand; with secure
            // connections, both stay zero.
            if (!link_->secure_connections) {
                link_->ediv = static_cast<uint16_t>(next_random());
                for (uint8_t& b : link_->rand) b = static_cast<uint8_t>(next_random());
            }
            const uint32_t id = link_->id;
            // One latency later the link is encrypted: the host gets EncryptStarted with the local
            // keys, and the phone gets an encryption change and this side's keys. keys_expected
            // then routes the phone's KeyDistribution to finish_pairing.
            schedule([this, id] {
                if (!link_ || link_->id != id) return;
                link_->encrypted = true;
                rsi_bt_event_encryption_enabled_t e{};
                std::memcpy(e.dev_addr, host_address().data(), 6);
                e.enabled = 1;
                e.sc_enable = link_->secure_connections ? 1 : 0;
                e.localediv = link_->ediv;
                std::memcpy(e.localrand, link_->rand.data(), 8);
                std::memcpy(e.localltk, link_->ltk.data(), 16);
                e.dev_addr_type = host_address_type();
                post(BleEvent::EncryptStarted, 0, e);
                SmpPdu change;
                change.op = SmpPdu::Op::EncryptionChange;
                change.secure_connections = link_->secure_connections;
                to_phone_smp(change);
                // This side's keys first, then the phone's (smp_from_phone).
                SmpPdu keys;
                keys.op = SmpPdu::Op::KeyDistribution;
                keys.ltk = link_->ltk;
                keys.ediv = link_->ediv;
                keys.rand = link_->rand;
                keys.irk = local_irk_;
                keys.identity = model_.ble_address();
                keys.identity_type = kAddressPublic;
                keys.secure_connections = link_->secure_connections;
                link_->keys_expected = true;
                to_phone_smp(keys);
            });
            return 0;
        }
        case BleOp::LtkReqReply: {
            if (!is_peer(request.address)) return unknown;
            if (!link_->ltk_pending) return disallowed;
            link_->ltk_pending = false;
            SmpPdu change;
            change.op = SmpPdu::Op::EncryptionChange;
            // Bit 0 of type says whether the host has a key. Without it, the phone gets a
            // key-missing encryption change, and the link stays unencrypted.
            if ((request.type & 1u) == 0) {
                change.reason = kEncryptionKeyMissing;
                to_phone_smp(change);
                return 0;
            }
            const Key key = key_at(request.data, 0);
            // The host's key is compared with the key that the phone's StartEncryption carried.
            if (key != link_->ltk_request.ltk) {
                // The two sides' keys differ: the first encrypted packet fails its check.
                end_link(kReasonMicFailure, true);
                return 0;
            }
            link_->encrypted = true;
            link_->ltk = key;
            // Bit 0x80 of type marks the key as a secure connections key.
            link_->secure_connections = (request.type & 0x80u) != 0;
            rsi_bt_event_encryption_enabled_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.enabled = 1;
            e.sc_enable = link_->secure_connections ? 1 : 0;
            e.localediv = link_->ltk_request.ediv;
            std::memcpy(e.localrand, link_->ltk_request.rand.data(), 8);
            std::memcpy(e.localltk, key.data(), 16);
            e.dev_addr_type = host_address_type();
            const uint32_t id = link_->id;
            // The host's EncryptStarted arrives one latency later, while the phone's change is
            // sent within this call.
            schedule([this, id, e] {
                if (link_ && link_->id == id) post(BleEvent::EncryptStarted, 0, e);
            });
            change.secure_connections = link_->secure_connections;
            to_phone_smp(change);
            return 0;
        }
        case BleOp::SetLocalIrk:
            // The key must be exactly 16 bytes.
            if (request.data.size() != 16) return invalid;
            local_irk_ = key_at(request.data, 0);
            return 0;
        case BleOp::ResolvList: {
            // The list may change only while resolution is off or nothing is advertising.
            if (resolution_enabled_ && advertising_) return disallowed;
            ResolvingEntry entry;
            entry.peer_type = request.value8;
            entry.peer_identity = request.address;
            // The peer IRK is in bytes 0 to 15 and the local IRK in bytes 16 to 31; a short buffer
            // leaves the missing key at zero.
            entry.peer_irk = key_at(request.data, 0);
            entry.local_irk = key_at(request.data, 16);
            const auto same = [&](const ResolvingEntry& e) {
                return e.peer_identity == entry.peer_identity && e.peer_type == entry.peer_type;
            };
            // Type 1 adds or replaces the entry with the same identity and type, type 2 removes
            // it, and type 3 clears the list.
            switch (request.type) {
                case 1: {
                    const auto it = std::find_if(resolving_list_.begin(), resolving_list_.end(), same);
                    if (it != resolving_list_.end()) {
                        *it = entry;
                        return 0;
                    }
                    if (resolving_list_.size() >= kResolvingListCapacity) return kStatusCapacityExceeded;
                    resolving_list_.push_back(entry);
                    return 0;
                }
                case 2: {
                    const auto it = std::find_if(resolving_list_.begin(), resolving_list_.end(), same);
                    if (it == resolving_list_.end()) return unknown;
                    resolving_list_.erase(it);
                    return 0;
                }
                case 3:
                    resolving_list_.clear();
                    return 0;
                default:
                    return invalid;
            }
        }
        case BleOp::GetResolvingListSize:
            // Reports the capacity, not the current number of entries.
            response->value8 = static_cast<uint8_t>(kResolvingListCapacity);
            return 0;
        case BleOp::SetAddrResolutionEnable:
            if (request.type > 1) return invalid;
            // Enabling needs a timeout from 1 to 0xA1B8; disabling accepts any timeout value and
            // stores it.
            if (request.type == 1 && (request.value16[0] == 0 || request.value16[0] > 0xA1B8)) return invalid;
            resolution_enabled_ = request.type == 1;
            resolution_timeout_s_ = request.value16[0];
            return 0;
        case BleOp::SetPrivacyMode: {
            if (request.type > 1) return invalid;
            for (ResolvingEntry& e : resolving_list_) {
                if (e.peer_identity == request.address && e.peer_type == request.value8) {
                    // privacy_mode_ also records the last mode set. An unknown peer gets the
                    // unknown-connection status and changes nothing.
                    e.privacy_mode = request.type;
                    privacy_mode_ = request.type;
                    return 0;
                }
            }
            return unknown;
        }
        default:
            cpu::sim_fault("BLE controller: not a security call");
    }
}

// The radio test modes are answered in ble_test_mode.cpp.

}  // namespace sim::nwp
