// The BLE controller's air side: what phones see of its advertising, their connection
// requests (the filter policy, the accept list and address resolution), the attribute
// protocol and the security manager of the one connection, and its end.
#include <algorithm>
#include <cstring>
#include <set>

#include "cpu/cpu.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_controller_i.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"

namespace sim::nwp {

using namespace ble_detail;

namespace {

// Phones register here while they exist. Scheduled deliveries hold raw Phone pointers and call a
// phone only if its pointer is still in this set. The set is never freed, so it stays usable
// during static destruction.
std::set<const Phone*>& live_phones() {
    static auto* phones = new std::set<const Phone*>();
    return *phones;
}

}  // namespace

// True only between a phone's registration with alive set and its registration with alive cleared.
bool phone_alive(const Phone* phone) { return live_phones().count(phone) != 0; }

// Registering a phone twice, or unregistering one that is not in the set, leaves the set as it
// was, because std::set ignores duplicates and missing keys.
void phone_register(Phone* phone, bool alive) {
    if (alive) {
        live_phones().insert(phone);
    } else {
        live_phones().erase(phone);
    }
}

// Yields the first resolving-list entry whose peer IRK resolves the address. It yields nothing
// when resolution is off or when is_resolvable rejects the address, so such an address never maps
// to an identity here.
std::optional<ResolvingEntry> BleController::resolve(const BleAddress& address, uint8_t type) const {
    if (!resolution_enabled_ || !is_resolvable(address, type)) return std::nullopt;
    for (const ResolvingEntry& e : resolving_list_) {
        if (resolves(e.peer_irk, address)) return e;
    }
    return std::nullopt;
}

bool BleController::admitted(const Phone& phone, bool for_connection) const {
    const uint8_t filter = adv_params_.filter_type;
    // The filter type holds two bits: bit 0 puts scan requests under the accept list, and bit 1
    // does the same for connection requests. Filter 3 does both; filter 0 does neither.
    const bool uses_list = for_connection ? (filter & 2) != 0 : (filter & 1) != 0;
    BleAddress address = phone.address();
    uint8_t type = phone.address_type();
    // A resolved private address is replaced by the peer's identity, so the accept list is matched
    // against identities rather than the address on air.
    if (const std::optional<ResolvingEntry> entry = resolve(address, type)) {
        address = entry->peer_identity;
        type = entry->peer_type;
    } else if (resolution_enabled_) {
        // Network privacy: a peer with a known key must show a private address.
        for (const ResolvingEntry& e : resolving_list_) {
            // With resolution on, an entry for identity A that has a peer key and privacy mode 0
            // refuses a phone that shows A itself. Setting that entry to privacy mode 1 admits the
            // phone. This refusal applies even when the filter does not use the accept list.
            if (e.peer_identity == address && e.peer_type == type && !key_is_zero(e.peer_irk) && e.privacy_mode == 0) {
                return false;
            }
        }
    }
    if (!uses_list) return true;
    // Both the address and its type must match an entry.
    return std::find(accept_list_.begin(), accept_list_.end(), AcceptEntry{address, type}) != accept_list_.end();
}

std::optional<AdvertisingReport> BleController::advertising_seen_by(const Phone& phone) const {
    // No report is given while advertising is off or the model is not running.
    if (!advertising_ || !model_.running()) return std::nullopt;
    AdvertisingReport report;
    report.address = adv_address_;
    report.address_type = adv_address_type_;
    report.adv_type = adv_params_.adv_type;
    report.connectable = connectable_type(adv_params_.adv_type);
    report.data = adv_data_;
    // Only these two advertising types carry a scan response, and only to a phone the filter
    // admits for scanning. Other phones see the advertising data alone.
    const bool scannable = adv_params_.adv_type == 0x80 || adv_params_.adv_type == 0x82;
    if (scannable && admitted(phone, false)) report.scan_response = scan_response_;
    return report;
}

// A refusal writes its reason to why, when why is given, and leaves the controller unchanged. The
// checks run in order, so the first one that fails names the reason.
bool BleController::connect_request(Phone& phone, std::string* why) {
    const auto refuse = [why](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (!model_.running() || !advertising_) return refuse("not advertising");
    if (!connectable_type(adv_params_.adv_type)) return refuse("not connectable");
    if (link_) return refuse("busy");
    if (!admitted(phone, true)) return refuse("not admitted");
    Link link;
    // Link ids only grow, so callbacks scheduled for an earlier link can tell it apart from this
    // one.
    link.id = next_link_id_++;
    link.phone = &phone;
    link.address = phone.address();
    link.address_type = phone.address_type();
    if (const std::optional<ResolvingEntry> entry = resolve(link.address, link.address_type)) {
        link.identity = entry->peer_identity;
        link.identity_type = entry->peer_type;
    }
    // Connectable advertising ends with the connection.
    advertising_ = false;
    // The link is in place at once, so a second request is refused as busy before the connection
    // event reaches the host.
    link_ = link;
    const uint32_t id = link.id;
    Phone* target = &phone;
    // The host learns of the connection one air latency later. The callback does nothing if this
    // link has ended or been replaced in the meantime.
    schedule([this, id, target] {
        if (!link_ || link_->id != id) return;
        rsi_ble_event_enhance_conn_status_t e{};
        e.dev_addr_type = host_address_type();
        std::memcpy(e.dev_addr, host_address().data(), 6);
        e.role = 1;
        e.conn_interval = 24;
        e.conn_latency = 0;
        e.supervision_timeout = 400;
        e.status = 0;
        post(BleEvent::EnhanceConnect, 0, e);
        // The phone hears of the link, starting at the default ATT MTU, only if the phone still
        // exists.
        if (phone_alive(target)) target->link_up(id, kAttDefaultMtu);
        // The controller reads the phone's features at once.
        schedule([this, id, target] {
            // Runs one further latency later. The phone must still exist, because its features are
            // read at this point, not at connection time.
            if (!link_ || link_->id != id || !phone_alive(target)) return;
            rsi_ble_event_remote_features_t f{};
            std::memcpy(f.remote_dev_addr, host_address().data(), 6);
            const uint64_t features = target->config().features;
            // Packs the 64-bit feature mask least significant byte first: features 0x0102 give
            // bytes 02 and 01, then six zeros.
            for (size_t i = 0; i < 8; ++i) f.remote_features[i] = static_cast<uint8_t>(features >> (8 * i));
            post(BleEvent::RemoteFeatures, 0, f);
        });
    });
    return true;
}

// Stamps the PDU with the current link's id. It is delivered one latency later only if that same
// link still exists and the phone is alive. With no link, the PDU is dropped.
void BleController::to_phone_att(AttPdu pdu) {
    if (!link_) return;
    const uint32_t id = link_->id;
    Phone* phone = link_->phone;
    schedule([this, id, phone, pdu = std::move(pdu)] {
        if (link_ && link_->id == id && phone_alive(phone)) phone->att_from_device(id, pdu);
    });
}

// The SMP counterpart of to_phone_att, with the same id and liveness checks.
void BleController::to_phone_smp(const SmpPdu& pdu) {
    if (!link_) return;
    const uint32_t id = link_->id;
    Phone* phone = link_->phone;
    schedule([this, id, phone, pdu] {
        if (link_ && link_->id == id && phone_alive(phone)) phone->smp_from_device(id, pdu);
    });
}

void BleController::end_link(uint8_t reason, bool tell_phone) {
    if (!link_) return;
    // The event record is filled before link_ is cleared, because host_address and
    // host_address_type return zeros when there is no link.
    rsi_ble_event_disconnect_t e{};
    std::memcpy(e.dev_addr, host_address().data(), 6);
    e.dev_type = host_address_type();
    // A pending pairing timeout is cancelled so that it cannot fire against a later link.
    if (link_->pairing_timer_armed) cpu::event_cancel(link_->pairing_timer);
    const uint32_t id = link_->id;
    Phone* phone = link_->phone;
    link_.reset();
    post(BleEvent::Disconnect, reason, e);
    // The phone is told one latency later, and only when it did not end the link itself and still
    // exists.
    if (tell_phone) {
        schedule([id, phone, reason] {
            if (phone_alive(phone)) phone->link_down(id, reason);
        });
    }
}

// A stale link id from the phone is ignored. The host sees a remote-termination disconnect, and
// the phone, which ended the link, is not told again.
void BleController::disconnect_from_phone(uint32_t link) {
    if (link_ && link_->id == link) end_link(kReasonRemoteUserTerminated, false);
}

void BleController::set_link_mtu(uint32_t link, uint16_t mtu) {
    if (link_ && link_->id == link) link_->mtu = mtu;
}

// A phone going away looks to the host like a supervision timeout. Only the link to this phone is
// ended.
void BleController::phone_gone(Phone& phone) {
    if (link_ && link_->phone == &phone) end_link(kReasonSupervisionTimeout, false);
}

// PDUs for any link other than the current one are dropped. The error lambda answers with the
// failed request's opcode and the handle, and returning it ends the handling of that request.
void BleController::att_from_phone(uint32_t link, const AttPdu& pdu) {
    if (!link_ || link_->id != link) return;
    AttPdu answer;
    const auto error = [&](uint8_t code, uint16_t handle) {
        answer.op = AttPdu::Op::Error;
        answer.request = pdu.op;
        answer.handle = handle;
        answer.error = code;
        to_phone_att(std::move(answer));
    };
    switch (pdu.op) {
        case AttPdu::Op::MtuRequest: {
            // The agreed MTU is the smaller of the phone's and the server's, and the link never
            // goes below the default. A phone asking for less than kAttDefaultMtu leaves the link
            // at the default, while the host event reports the smaller agreed value. The response
            // always carries the server's own MTU.
            const uint16_t agreed = std::min(pdu.mtu, kAttServerMtu);
            link_->mtu = std::max(agreed, kAttDefaultMtu);
            rsi_ble_event_mtu_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.mtu_size = agreed;
            post(BleEvent::Mtu, 0, e);
            answer.op = AttPdu::Op::MtuResponse;
            answer.mtu = kAttServerMtu;
            to_phone_att(std::move(answer));
            return;
        }
        case AttPdu::Op::FindInformation:
            for (const Attribute& a : attributes_) {
                // The handle range is inclusive at both ends. Entries come in attributes_ order,
                // which AddAttribute keeps sorted by handle.
                if (a.handle >= pdu.handle && a.handle <= pdu.end) answer.entries.push_back({a.handle, to_uuid(a.type)});
            }
            if (answer.entries.empty()) return error(kAttAttributeNotFound, pdu.handle);
            answer.op = AttPdu::Op::FindInformation;
            to_phone_att(std::move(answer));
            return;
        case AttPdu::Op::ReadRequest: {
            const Attribute* a = find(pdu.handle);
            // Handle 0 is refused even if an attribute carries it.
            if (a == nullptr || pdu.handle == 0) return error(kAttInvalidHandle, pdu.handle);
            if ((a->property & kPropRead) == 0) return error(kAttReadNotPermitted, pdu.handle);
            const std::vector<uint8_t> value = phone_view(*a);
            // An offset equal to the value's length is allowed and reads back an empty value.
            if (pdu.offset > value.size()) return error(kAttInvalidOffset, pdu.handle);
            // A read response holds at most MTU minus one bytes. With MTU 23, room is 22, so a
            // 30-byte value reads 22 bytes at offset 0 and the last 8 bytes at offset 22.
            const size_t room = static_cast<size_t>(link_->mtu - 1);
            const size_t length = std::min(room, value.size() - pdu.offset);
            answer.op = AttPdu::Op::ReadResponse;
            answer.handle = pdu.handle;
            answer.value.assign(value.begin() + pdu.offset, value.begin() + pdu.offset + static_cast<std::ptrdiff_t>(length));
            to_phone_att(std::move(answer));
            return;
        }
        case AttPdu::Op::WriteRequest:
        case AttPdu::Op::WriteCommand:
            handle_write(pdu, pdu.op == AttPdu::Op::WriteCommand);
            return;
        // The host is told of the prepared write, with the handle and offset split low byte first
        // and the value cut to the record's buffer. The phone still gets a request-not-supported
        // error.
        case AttPdu::Op::PrepareWrite: {
            rsi_ble_event_prepare_write_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.handle[0] = static_cast<uint8_t>(pdu.handle);
            e.handle[1] = static_cast<uint8_t>(pdu.handle >> 8);
            e.offset[0] = static_cast<uint8_t>(pdu.offset);
            e.offset[1] = static_cast<uint8_t>(pdu.offset >> 8);
            const size_t length = std::min<size_t>(pdu.value.size(), sizeof e.att_value);
            e.length = static_cast<uint16_t>(length);
            if (length != 0) std::memcpy(e.att_value, pdu.value.data(), length);
            post(BleEvent::PrepareWrite, 0, e);
            return error(kAttRequestNotSupported, pdu.handle);
        }
        case AttPdu::Op::ExecuteWrite: {
            rsi_ble_execute_write_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            // The execute flag travels in the PDU's offset field.
            e.exeflag = static_cast<uint8_t>(pdu.offset);
            post(BleEvent::ExecuteWrite, 0, e);
            return error(kAttRequestNotSupported, 0);
        }
        case AttPdu::Op::Confirmation:
            // Clearing the flag lets the host send the next indication; IndicateValue refuses
            // while the flag is set.
            if (!link_->indication_pending) return;  // nothing to confirm: dropped
            link_->indication_pending = false;
            {
                rsi_ble_set_att_resp_t e{};
                std::memcpy(e.dev_addr, host_address().data(), 6);
                post(BleEvent::IndicationConfirm, 0, e);
            }
            return;
        default:
            return error(kAttRequestNotSupported, pdu.handle);
    }
}

// Every refusal returns before anything is stored or posted.
void BleController::handle_write(const AttPdu& pdu, bool command) {
    AttPdu answer;
    const auto refuse = [&](uint8_t code) {
        if (command) return;  // a command gets no answer, not even an error
        answer.op = AttPdu::Op::Error;
        answer.request = pdu.op;
        answer.handle = pdu.handle;
        answer.error = code;
        to_phone_att(std::move(answer));
    };
    Attribute* a = find(pdu.handle);
    if (a == nullptr || pdu.handle == 0) return refuse(kAttInvalidHandle);
    // A command is accepted with either write property; a request needs the write property itself.
    const uint8_t needed = command ? static_cast<uint8_t>(kPropWrite | kPropWriteWithoutResponse) : kPropWrite;
    if ((a->property & needed) == 0) return refuse(kAttWriteNotPermitted);
    // The value may fill MTU minus three bytes, capped by the host record's buffer. With MTU 23,
    // that is 20 bytes.
    const size_t room = std::min<size_t>(static_cast<size_t>(link_->mtu - 3), RSI_BLE_MAX_ATT_VALUE);
    if (pdu.value.size() > room) return refuse(kAttInvalidAttributeValueLength);
    // A two-byte write to a client configuration attribute is stored per link, low byte first:
    // bytes 01 00 give 0x0001. Writes of other lengths leave the link's setting as it was.
    if (is_type(a->type, kUuidClientConfiguration) && pdu.value.size() == 2) {
        link_->cccd[a->handle] = static_cast<uint16_t>(pdu.value[0] | pdu.value[1] << 8);
    }
    // A host-defined attribute with bit 0x10 of its config bitmap set is answered by the host. Its
    // stored value is left alone, and the response waits for the host's WriteResponse call.
    const bool host_answers = !a->built_in && (a->config_bitmap & 0x10) != 0;
    // Client configuration values live in the link's cccd map, not in the attribute, and
    // phone_view reads them from there.
    if (!host_answers && !is_type(a->type, kUuidClientConfiguration)) a->value = pdu.value;
    // Writes to built-in attributes stay inside the controller; the host is told only of writes to
    // its own attributes.
    if (!a->built_in) {
        rsi_ble_event_write_t e{};
        std::memcpy(e.dev_addr, host_address().data(), 6);
        e.pkt_type = command ? RSI_BLE_WRITE_CMD_EVENT : RSI_BLE_WRITE_REQUEST_EVENT;
        e.handle[0] = static_cast<uint8_t>(pdu.handle);
        e.handle[1] = static_cast<uint8_t>(pdu.handle >> 8);
        e.length = static_cast<uint8_t>(pdu.value.size());
        if (!pdu.value.empty()) std::memcpy(e.att_value, pdu.value.data(), pdu.value.size());
        post(BleEvent::Write, 0, e);
    }
    if (command) return;
    // write_pending is cleared by the host's WriteResponse call, which sends either the response
    // or an error.
    if (host_answers) {
        link_->write_pending = true;
        return;
    }
    answer.op = AttPdu::Op::WriteResponse;
    to_phone_att(std::move(answer));
}

// Clears the pairing state and the timer before telling the host and the phone, so a later pairing
// request is accepted again.
void BleController::pairing_failed(uint8_t reason) {
    if (!link_) return;
    link_->pairing_pending = false;
    link_->keys_expected = false;
    if (link_->pairing_timer_armed) cpu::event_cancel(link_->pairing_timer);
    link_->pairing_timer_armed = false;
    rsi_bt_event_smp_failed_t e{};
    std::memcpy(e.dev_addr, host_address().data(), 6);
    post(BleEvent::SmpFailed, reason, e);
    SmpPdu failed;
    failed.op = SmpPdu::Op::PairingFailed;
    failed.reason = reason;
    to_phone_smp(failed);
}

// Called only while keys_expected is set, that is, after this side has sent its own keys. It
// reports the phone's keys to the host.
void BleController::finish_pairing(const SmpPdu& phone_keys) {
    link_->keys_expected = false;
    rsi_bt_event_le_security_keys_t e{};
    // dev_addr here is the address on air, not the identity, unlike the events that use
    // host_address.
    std::memcpy(e.dev_addr, link_->address.data(), 6);
    std::memcpy(e.local_irk, local_irk_.data(), 16);
    // The phone's identity key and address count only if the pairing request listed the identity
    // key among the initiator's keys. From then on, host_address reports that identity.
    const bool has_id = (link_->pairing_request.initiator_keys & kKeyId) != 0;
    // The phone's encryption keys are taken only when the link does not use secure connections.
    const bool has_enc = (link_->pairing_request.initiator_keys & kKeyEnc) != 0 && !link_->secure_connections;
    if (has_id) {
        std::memcpy(e.remote_irk, phone_keys.irk.data(), 16);
        e.Identity_addr_type = phone_keys.identity_type;
        std::memcpy(e.Identity_addr, phone_keys.identity.data(), 6);
        link_->identity = phone_keys.identity;
        link_->identity_type = phone_keys.identity_type;
    } else {
        e.Identity_addr_type = link_->address_type;
        std::memcpy(e.Identity_addr, link_->address.data(), 6);
    }
    if (has_enc) {
        e.remote_ediv = phone_keys.ediv;
        std::memcpy(e.remote_rand, phone_keys.rand.data(), 8);
        std::memcpy(e.remote_ltk, phone_keys.ltk.data(), 16);
    }
    e.dev_addr_type = link_->address_type;
    post(BleEvent::SecurityKeys, 0, e);
}

// SMP PDUs for any other link are dropped.
void BleController::smp_from_phone(uint32_t link, const SmpPdu& pdu) {
    if (!link_ || link_->id != link) return;
    switch (pdu.op) {
        case SmpPdu::Op::PairingRequest: {
            // A second request during a pairing, or while keys are awaited, is ignored without an
            // answer.
            if (link_->pairing_pending || link_->keys_expected) return;
            link_->pairing_pending = true;
            link_->pairing_request = pdu;
            rsi_bt_event_smp_resp_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.io_capability = pdu.io_capability;
            e.oob_data_flag = 0;
            e.auth_req = pdu.auth_req;
            // The host event's minimum key size field carries the phone's maximum key size.
            e.min_req_key_size = pdu.max_key_size;
            e.ini_key_distribution = pdu.initiator_keys;
            e.rsp_key_distribution = pdu.responder_keys;
            post(BleEvent::SmpResponse, 0, e);
            const uint32_t id = link_->id;
            link_->pairing_timer_armed = true;
            // 30,000,000 us is 30 seconds of simulated time. The timer fails only a pairing that
            // is still waiting for the host's SmpPairResponse, and that call cancels the timer.
            link_->pairing_timer = cpu::event_at(cpu::cycles() + 30'000'000ull * kCyclesPerUs, [this, id] {
                if (!link_ || link_->id != id) return;
                link_->pairing_timer_armed = false;
                if (link_->pairing_pending) pairing_failed(kSmpUnspecified);
            });
            return;
        }
        // A failure from the phone clears the state without an event to the host. An armed pairing
        // timer stays armed, but it finds nothing pending when it fires.
        case SmpPdu::Op::PairingFailed:
            link_->pairing_pending = false;
            link_->keys_expected = false;
            return;
        case SmpPdu::Op::KeyDistribution:
            // Keys that arrive when none are expected are ignored.
            if (link_->keys_expected) finish_pairing(pdu);
            return;
        case SmpPdu::Op::StartEncryption: {
            // An encryption start is ignored during pairing, or while an earlier key request still
            // awaits LtkReqReply.
            if (link_->ltk_pending || link_->pairing_pending) return;
            link_->ltk_pending = true;
            link_->ltk_request = pdu;
            rsi_bt_event_le_ltk_request_t e{};
            std::memcpy(e.dev_addr, host_address().data(), 6);
            e.localediv = pdu.ediv;
            std::memcpy(e.localrand, pdu.rand.data(), 8);
            e.dev_addr_type = host_address_type();
            post(BleEvent::LtkRequest, 0, e);
            return;
        }
        default:
            return;
    }
}

}  // namespace sim::nwp
