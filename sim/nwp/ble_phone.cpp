/*
 * A simulated BLE phone acting as central toward a controller: it scans, connects, runs ATT
 * requests and SMP pairing, and discovers a GATT database. Every PDU the phone sends is scheduled
 * as a CPU event after the controller's air latency. Replies come back through att_from_device and
 * smp_from_device, which update the phone's state and call wake(). ATT requests wait in a queue
 * and go out one at a time; each gets a 1-based id that indexes results_. The blocking calls start
 * an operation and then sleep on the shared TaskWaker until their predicate holds or the timeout
 * passes.
 */
#include "nwp/ble_phone.h"

#include <algorithm>
#include <cstring>

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "freertos/task_waker.h"
#include "nwp/ble_controller.h"
#include "nwp/nwp.h"
#include "task.h"

namespace sim::nwp {

namespace {

// A blocking call sleeps until the phone hears something or its time runs out. Its
// sleeps are cut to steps of kPhonePollMs (unless the caller asks for none) so that
// conditions that change without the air (advertising starts) are seen.
sim::kernel::TaskWaker waker{127};
// Pause between connect attempts while the advertiser is not yet taking connections. With a 1000
// ms timeout this allows roughly 200 attempts.
constexpr uint64_t kConnectRetryUs = 5'000;
// Whether what the phone hears wakes the waiting task (or only wake_waiter()).
bool news_wake = true;

// result() returns this for an id it never issued (0, or beyond results_), so callers get a fixed
// value instead of indexing out of range.
const AttResult kNoResult{false, true, 0, {}, {}, 0};

}  // namespace

// Linear search in service order; the first service with a matching UUID wins, and the result is
// null when none matches.
const GattService* GattDatabase::service(const Uuid& uuid) const {
    for (const GattService& s : services) {
        if (s.uuid == uuid) return &s;
    }
    return nullptr;
}

// Searches the characteristics of every service, so a UUID that appears in two services returns
// the one from the earlier service.
const GattCharacteristic* GattDatabase::characteristic(const Uuid& uuid) const {
    for (const GattService& s : services) {
        for (const GattCharacteristic& c : s.characteristics) {
            if (c.uuid == uuid) return &c;
        }
    }
    return nullptr;
}

// Finds a characteristic by its value handle, not its declaration handle, using the same
// first-match order.
const GattCharacteristic* GattDatabase::by_value_handle(uint16_t handle) const {
    for (const GattService& s : services) {
        for (const GattCharacteristic& c : s.characteristics) {
            if (c.value_handle == handle) return &c;
        }
    }
    return nullptr;
}

// Delegates to the second constructor, using the controller that model().ble() returns.
Phone::Phone(PhoneConfig config) : Phone(std::move(config), model().ble()) {}

// Registration must happen before after() is used, because every scheduled event checks
// phone_alive(this). The MTU starts at the ATT default until a link or an exchange changes it.
Phone::Phone(PhoneConfig config, BleController& controller) : config_(std::move(config)), controller_(controller) {
    phone_register(this, true);
    mtu_ = kAttDefaultMtu;
    pick_address();
}

// The controller is told first, then the phone is unregistered. Events still queued by after()
// then find it dead and do nothing.
Phone::~Phone() {
    controller_.phone_gone(*this);
    phone_register(this, false);
}

// Both bond setters report through on_bond_changed, as does successful key distribution in
// smp_from_device.
void Phone::set_bond(const PhoneBond& bond) {
    bond_ = bond;
    if (on_bond_changed) on_bond_changed();
}

void Phone::forget_bond() {
    bond_.reset();
    if (on_bond_changed) on_bond_changed();
}

// Without privacy the phone uses its identity address. With privacy, each call bumps rotation_ and
// mixes it with the identity bytes into a seed, so each connect attempt gets a fresh resolvable
// address from the IRK.
void Phone::pick_address() {
    if (!config_.privacy) {
        address_ = config_.identity;
        address_type_ = config_.identity_type;
        return;
    }
    uint32_t seed = 0x9E3779B9u * (++rotation_);
    for (uint8_t b : config_.identity) seed = seed * 31 + b;
    address_ = make_resolvable(config_.irk, seed);
    address_type_ = kAddressRandom;
}

// Schedules action us microseconds ahead in CPU cycles. The phone_alive check makes events from a
// destroyed phone harmless, since they capture this.
template <typename Action>
void Phone::after(uint64_t us, Action action) {
    cpu::event_at(cpu::cycles() + us * kCyclesPerUs, [this, action = std::move(action)]() mutable {
        if (phone_alive(this)) action();
    });
}

// on_change always runs. The waiter is woken only when the current blocking call asked to be woken
// by news (see sleep_until).
void Phone::wake() {
    if (on_change) on_change();
    if (news_wake) wake_waiter();
}

void Phone::wake_waiter() { waker.wake(); }

// The address is replaced by the bonded identity only when the phone holds a bond and the reported
// address is resolvable and resolves with the device IRK stored in that bond.
std::optional<AdvertisingReport> Phone::scan_now() const {
    std::optional<AdvertisingReport> report = controller_.advertising_seen_by(*this);
    if (report && bond_ && is_resolvable(report->address, report->address_type) &&
        resolves(bond_->device_irk, report->address)) {
        report->resolved_identity = bond_->device_identity;
    }
    return report;
}

// ---- The connection

void Phone::start_connect(uint32_t timeout_ms) {
    // A second call while connected or connecting is ignored, so the first deadline stands.
    if (link_ != 0 || connecting_) return;
    connecting_ = true;
    // The multiply is done in 64 bits so that large millisecond timeouts cannot overflow.
    connect_deadline_us_ = cpu::now_us() + uint64_t{timeout_ms} * 1000;
    // Each connection attempt advertises a new address when privacy is on.
    pick_address();
    after(controller_.air_latency_us(), [this] { try_connect(); });
}

void Phone::try_connect() {
    // Returns if the attempt has already ended, e.g. link_up ran while a retry was scheduled.
    if (!connecting_) return;
    std::string why;
    // On success the controller completes the link later by calling link_up.
    if (controller_.connect_request(*this, &why)) return;  // link_up() follows
    last_failure_ = why;
    // A refusal by the filter policy is final for this try; otherwise it listens on for
    // the advertiser until its time is up.
    if (why != "not admitted" && cpu::now_us() + kConnectRetryUs < connect_deadline_us_) {
        after(kConnectRetryUs, [this] { try_connect(); });
        return;
    }
    // Giving up clears connecting_, which is what connect() waits for besides connected().
    connecting_ = false;
    wake();
}

// A new link always starts unencrypted, with the MTU the controller chose, and clears the failure
// text of any earlier attempt.
void Phone::link_up(uint32_t link, uint16_t mtu) {
    link_ = link;
    connecting_ = false;
    encrypted_ = false;
    mtu_ = mtu;
    ++connections_;
    last_failure_.clear();
    if (on_connected) on_connected();
    wake();
}

void Phone::link_down(uint32_t link, uint8_t reason) {
    // Reports for another link, or for no link, are ignored, so a late teardown of an old link
    // cannot drop a newer one.
    if (link == 0 || link != link_) return;
    link_ = 0;
    encrypted_ = false;
    encrypting_ = false;
    disconnect_reason_ = reason;
    char text[48];
    snprintf(text, sizeof text, "disconnected (reason 0x%02X)", reason);
    last_failure_ = text;
    // Each queued request is marked timed out, so wait_result returns false instead of waiting out
    // its timeout.
    for (const Pending& p : requests_) results_[p.id - 1].timed_out = true;
    requests_.clear();
    request_in_flight_ = false;
    std::vector<std::shared_ptr<Discovery>> discoveries;
    // The list is swapped out before callbacks run, so a callback that starts a new discovery does
    // not change the vector being walked.
    discoveries.swap(discoveries_);
    for (const auto& d : discoveries) d->done(std::nullopt);
    // A pairing cut off by disconnection counts as failed with an unspecified reason, which ends
    // pair()'s wait.
    if (pairing_active_) {
        pairing_active_ = false;
        pairing_failure_ = kSmpUnspecified;
    }
    // Indications awaiting a manual confirm belong to the dead link and are dropped.
    unconfirmed_ = 0;
    if (on_disconnected) on_disconnected(reason);
    wake();
}

void Phone::start_disconnect() {
    if (link_ == 0) return;
    // Captures the link id now, so the delayed teardown targets this link even if link_ changes
    // before it runs.
    const uint32_t id = link_;
    after(controller_.air_latency_us(), [this, id] {
        controller_.disconnect_from_phone(id);
        link_down(id, kReasonLocalHostTerminated);
    });
}

// ---- The attribute protocol

uint32_t Phone::queue_request(AttPdu pdu) {
    // Ids are results_ indices plus one, so 0 never names a request. Without a link the slot is
    // created already timed out, and waits on it end at once.
    results_.push_back(AttResult{});
    const uint32_t id = static_cast<uint32_t>(results_.size());
    if (link_ == 0) {
        results_.back().timed_out = true;
        return id;
    }
    // Requests queue behind the one in flight; the queue only advances in finish_request.
    requests_.push_back(Pending{id, std::move(pdu)});
    next_request();
    return id;
}

void Phone::next_request() {
    // Only one ATT request is outstanding at a time. Its reply, through finish_request, sends the
    // next one.
    if (request_in_flight_ || requests_.empty()) return;
    request_in_flight_ = true;
    send_att(requests_.front().pdu);
}

void Phone::send_att(AttPdu pdu) {
    // Links the PDU to the link current when it was sent; the controller receives that id after
    // the delay.
    const uint32_t id = link_;
    after(controller_.air_latency_us(), [this, id, pdu = std::move(pdu)] { controller_.att_from_phone(id, pdu); });
}

void Phone::send_smp(const SmpPdu& pdu) {
    const uint32_t id = link_;
    after(controller_.air_latency_us(), [this, id, pdu] { controller_.smp_from_phone(id, pdu); });
}

void Phone::clear_results() {
    // Ids index results_, so emptying it while requests are queued would leave their ids naming no
    // slot; that case is reported as a simulation fault.
    if (!requests_.empty()) cpu::sim_fault("phone: results cleared while a request is pending");
    results_.clear();
}

void Phone::set_link_mtu(uint16_t mtu) {
    if (link_ == 0) return;
    // Never below the ATT default, e.g. asking for less than the default gives the default.
    mtu_ = std::max(mtu, kAttDefaultMtu);
    controller_.set_link_mtu(link_, mtu_);
}

const AttResult& Phone::result(uint32_t id) const {
    // Ids are 1-based; 0 and ids beyond the vector get kNoResult.
    if (id == 0 || id > results_.size()) return kNoResult;
    return results_[id - 1];
}

void Phone::finish_request(const AttPdu& answer) {
    // Any reply is matched to the front of the queue, and only while a request is in flight;
    // unsolicited answers are dropped.
    if (!request_in_flight_ || requests_.empty()) return;
    const Pending pending = std::move(requests_.front());
    requests_.pop_front();
    request_in_flight_ = false;
    AttResult& r = results_[pending.id - 1];
    r.done = true;
    r.time_us = cpu::now_us();
    switch (answer.op) {
        case AttPdu::Op::Error:
            r.error = answer.error;
            break;
        case AttPdu::Op::ReadResponse:
            r.value = answer.value;
            break;
        case AttPdu::Op::FindInformation:
            r.entries = answer.entries;
            break;
        case AttPdu::Op::MtuResponse:
            // The link MTU is the smaller of what the phone asked and what the device offered,
            // floored at the default. For example, asking 247 and being offered 185 gives 185.
            mtu_ = std::max(std::min(pending.pdu.mtu, answer.mtu), kAttDefaultMtu);
            break;
        default:
            break;
    }
    // Order matters: waiters and discovery see the result first, since discovery may queue more
    // reads; then the next request is sent.
    wake();
    discovery_step(pending.id);
    if (on_result) on_result(pending.id, r);
    next_request();
}

void Phone::att_from_device(uint32_t link, const AttPdu& pdu) {
    if (link == 0 || link != link_) return;
    // Notifications and indications are stored and never complete a request. Every other op is
    // taken as the answer to the request in flight.
    switch (pdu.op) {
        case AttPdu::Op::Notification:
        case AttPdu::Op::Indication: {
            const bool indication = pdu.op == AttPdu::Op::Indication;
            received_.push_back(Received{pdu.handle, pdu.value, indication, cpu::now_us()});
            if (on_received) on_received(received_.back());
            if (indication) {
                // Auto confirms after the configured delay, but only if the link is still the one
                // the indication came on. Manual leaves the count for confirm(). Any other policy
                // sends nothing.
                if (config_.confirm == ConfirmPolicy::Auto) {
                    after(config_.confirm_delay_us, [this, link] {
                        if (link != link_) return;
                        AttPdu confirmation;
                        confirmation.op = AttPdu::Op::Confirmation;
                        send_att(confirmation);
                    });
                } else if (config_.confirm == ConfirmPolicy::Manual) {
                    ++unconfirmed_;
                }
            }
            wake();
            return;
        }
        default:
            finish_request(pdu);
            return;
    }
}

// Only indications that arrive later follow the new policy; those already counted keep waiting for
// confirm().
void Phone::set_confirm_policy(ConfirmPolicy policy, uint64_t delay_us) {
    config_.confirm = policy;
    config_.confirm_delay_us = delay_us;
}

bool Phone::confirm() {
    // Returns false when no indication awaits confirmation or there is no link; otherwise it sends
    // one confirmation and counts it off.
    if (unconfirmed_ == 0 || link_ == 0) return false;
    --unconfirmed_;
    AttPdu confirmation;
    confirmation.op = AttPdu::Op::Confirmation;
    send_att(confirmation);
    return true;
}

uint32_t Phone::start_mtu_exchange(uint16_t mtu) {
    AttPdu pdu;
    pdu.op = AttPdu::Op::MtuRequest;
    pdu.mtu = mtu;
    return queue_request(pdu);
}

uint32_t Phone::start_read(uint16_t handle, uint16_t offset) {
    AttPdu pdu;
    pdu.op = AttPdu::Op::ReadRequest;
    pdu.handle = handle;
    pdu.offset = offset;
    return queue_request(pdu);
}

uint32_t Phone::start_write(uint16_t handle, std::vector<uint8_t> value) {
    AttPdu pdu;
    pdu.op = AttPdu::Op::WriteRequest;
    pdu.handle = handle;
    pdu.value = std::move(value);
    return queue_request(pdu);
}

// A write command expects no reply, so it skips the request queue and is silently dropped without
// a link.
void Phone::write_command(uint16_t handle, std::vector<uint8_t> value) {
    if (link_ == 0) return;
    AttPdu pdu;
    pdu.op = AttPdu::Op::WriteCommand;
    pdu.handle = handle;
    pdu.value = std::move(value);
    send_att(pdu);
}

uint32_t Phone::start_prepare_write(uint16_t handle, uint16_t offset, std::vector<uint8_t> value) {
    AttPdu pdu;
    pdu.op = AttPdu::Op::PrepareWrite;
    pdu.handle = handle;
    pdu.offset = offset;
    pdu.value = std::move(value);
    return queue_request(pdu);
}

uint32_t Phone::start_execute_write(bool execute) {
    AttPdu pdu;
    pdu.op = AttPdu::Op::ExecuteWrite;
    // The execute flag travels in the offset field: 1 commits the prepared writes and 0 cancels
    // them.
    pdu.offset = execute ? 1 : 0;
    return queue_request(pdu);
}

// ---- Security

void Phone::start_pairing() {
    // Ignored without a link or while a pairing runs. pairing_ starts empty and fills from the
    // device's key distribution.
    if (link_ == 0 || pairing_active_) return;
    pairing_active_ = true;
    pairing_failure_ = 0;
    pairing_ = PhoneBond{};
    SmpPdu request;
    request.op = SmpPdu::Op::PairingRequest;
    request.io_capability = config_.io_capability;
    // Bonding is always requested; secure connections only when configured. Both sides are asked
    // to distribute encryption and identity keys.
    request.auth_req = static_cast<uint8_t>(kAuthBonding | (config_.secure_connections ? kAuthSecureConnections : 0));
    request.initiator_keys = static_cast<uint8_t>(kKeyEnc | kKeyId);
    request.responder_keys = static_cast<uint8_t>(kKeyEnc | kKeyId);
    request.secure_connections = config_.secure_connections;
    send_smp(request);
}

void Phone::start_encryption() {
    if (link_ == 0 || encrypting_) return;
    // Encryption needs a stored bond. Without one it fails at once with kEncryptionKeyMissing and
    // never reaches the device.
    if (!bond_) {
        encryption_failure_ = kEncryptionKeyMissing;
        wake();
        return;
    }
    encrypting_ = true;
    encryption_failure_ = 0;
    SmpPdu request;
    request.op = SmpPdu::Op::StartEncryption;
    request.ltk = bond_->ltk;
    request.ediv = bond_->ediv;
    request.rand = bond_->rand;
    send_smp(request);
}

void Phone::smp_from_device(uint32_t link, const SmpPdu& pdu) {
    if (link == 0 || link != link_) return;
    switch (pdu.op) {
        case SmpPdu::Op::PairingResponse:
            // A pairing response is not acted on; pairing advances when the device's keys arrive.
            return;
        case SmpPdu::Op::PairingFailed:
            if (!pairing_active_) return;
            pairing_active_ = false;
            // A zero reason is mapped to unspecified, so a nonzero pairing_failure_ always means
            // failure.
            pairing_failure_ = pdu.reason != 0 ? pdu.reason : kSmpUnspecified;
            if (on_paired) on_paired(false);
            wake();
            return;
        case SmpPdu::Op::EncryptionChange: {
            // Encryption that comes from pairing does not fire on_encrypted; only one started by
            // start_encryption does.
            const bool by_pairing = pairing_active_;
            encrypting_ = false;
            if (pdu.reason == 0) {
                encrypted_ = true;
                encryption_failure_ = 0;
            } else {
                encryption_failure_ = pdu.reason;
            }
            if (!by_pairing && on_encrypted) on_encrypted(pdu.reason == 0);
            wake();
            return;
        }
        case SmpPdu::Op::KeyDistribution: {
            if (!pairing_active_) return;
            // The device's keys are kept in pairing_ and become the bond only after the phone has
            // answered with its own.
            pairing_.device_irk = pdu.irk;
            pairing_.device_identity = pdu.identity;
            pairing_.device_identity_type = pdu.identity_type;
            pairing_.ltk = pdu.ltk;
            pairing_.ediv = pdu.ediv;
            pairing_.rand = pdu.rand;
            pairing_.secure_connections = pdu.secure_connections;
            SmpPdu keys;
            keys.op = SmpPdu::Op::KeyDistribution;
            // The phone sends its IRK only with privacy on, and a zero key otherwise.
            keys.irk = config_.privacy ? config_.irk : Key{};
            keys.identity = config_.identity;
            keys.identity_type = config_.identity_type;
            if (!pdu.secure_connections) {
                // Legacy pairing: the phone distributes a key of its own too.
                for (size_t i = 0; i < keys.ltk.size(); ++i) keys.ltk[i] = static_cast<uint8_t>(0xA0 + i);
                keys.ediv = 0x1234;
            }
            send_smp(keys);
            bond_ = pairing_;
            pairing_active_ = false;
            if (on_bond_changed) on_bond_changed();
            if (on_paired) on_paired(true);
            wake();
            return;
        }
        default:
            return;
    }
}

// ---- Blocking

bool Phone::wait(uint32_t timeout_ms, const std::function<bool()>& done, uint32_t poll_ms) {
    // Sleeps in steps of poll_ms and also ends early when wake() reports news.
    return sleep_until(timeout_ms, done, poll_ms, true);
}

bool Phone::wait_for_waker(uint32_t timeout_ms, const std::function<bool()>& done) {
    // No poll steps, and news does not wake it: only wake_waiter() or the timeout end the sleep.
    return sleep_until(timeout_ms, done, 0, false);
}

bool Phone::sleep_until(uint32_t timeout_ms, const std::function<bool()>& done, uint32_t poll_ms, bool on_news) {
    // news_wake is shared by all phones and is set back afterwards, so a later wait() is woken by
    // news again.
    news_wake = on_news;
    const bool found = waker.sleep_until(timeout_ms, poll_ms, done);
    news_wake = true;
    return found;
}

std::optional<AdvertisingReport> Phone::scan(uint32_t timeout_ms) {
    std::optional<AdvertisingReport> report;
    // scan_now() is re-evaluated on each wake or poll step until some advertising is seen.
    wait(timeout_ms, [&] {
        report = scan_now();
        return report.has_value();
    });
    return report;
}

bool Phone::connect(uint32_t timeout_ms) {
    start_connect(timeout_ms);
    // The extra 100 ms lets the wait outlast the connect deadline, so it sees connecting_ drop
    // rather than timing out first.
    wait(timeout_ms + 100, [&] { return connected() || !connecting_; });
    return connected();
}

bool Phone::disconnect(uint32_t timeout_ms) {
    start_disconnect();
    return wait_disconnected(timeout_ms);
}

bool Phone::wait_disconnected(uint32_t timeout_ms) {
    return wait(timeout_ms, [&] { return !connected(); });
}

bool Phone::wait_result(uint32_t id, uint32_t timeout_ms) {
    // True only for a reply; a request dropped by disconnection ends the wait but yields false.
    return wait(timeout_ms, [&] { return result(id).done || result(id).timed_out; }) && result(id).done;
}

uint16_t Phone::exchange_mtu(uint16_t mtu, uint32_t timeout_ms) {
    const uint32_t id = start_mtu_exchange(mtu);
    // Returns the negotiated MTU, or 0 when the exchange timed out or was refused.
    return wait_result(id, timeout_ms) && result(id).ok() ? mtu_ : 0;
}

bool Phone::pair(uint32_t timeout_ms) {
    start_pairing();
    wait(timeout_ms, [&] { return !pairing_active_; });
    // Success needs the pairing to have ended with no failure reason and a bond in place.
    return !pairing_active_ && pairing_failure_ == 0 && bond_.has_value();
}

bool Phone::encrypt(uint32_t timeout_ms) {
    start_encryption();
    wait(timeout_ms, [&] { return !encrypting_; });
    return encrypted_;
}

AttResult Phone::read(uint16_t handle, uint32_t timeout_ms) {
    // One deadline covers the whole long read; each part gets only the time still left.
    const uint64_t deadline = cpu::now_us() + uint64_t{timeout_ms} * 1000;
    AttResult whole;
    uint16_t offset = 0;
    for (;;) {
        const uint64_t now = cpu::now_us();
        const uint32_t left = now < deadline ? static_cast<uint32_t>((deadline - now) / 1000) : 0;
        const uint32_t id = start_read(handle, offset);
        if (!wait_result(id, left)) {
            whole.timed_out = true;
            return whole;
        }
        const AttResult& part = result(id);
        whole.done = true;
        whole.time_us = part.time_us;
        if (part.error != 0) {
            // A blob read past the end ends a long read that filled its last PDU.
            if (offset == 0 || part.error != kAttInvalidOffset) whole.error = part.error;
            return whole;
        }
        whole.value.insert(whole.value.end(), part.value.begin(), part.value.end());
        // A part shorter than MTU-1 ends the read, as does reaching 512 bytes. With MTU 23, a
        // 50-byte value arrives as 22, 22 and 6 bytes.
        if (part.value.size() < static_cast<size_t>(mtu_ - 1) || whole.value.size() >= 512) return whole;
        offset = static_cast<uint16_t>(whole.value.size());
    }
}

AttResult Phone::write(uint16_t handle, const std::vector<uint8_t>& value, uint32_t timeout_ms) {
    const uint32_t id = start_write(handle, value);
    wait_result(id, timeout_ms);
    AttResult r = result(id);
    // The result is a copy, so marking it timed out leaves results_ unchanged; a write cut by
    // disconnection or the timeout reports timed out.
    if (!r.done) r.timed_out = true;
    return r;
}

AttResult Phone::subscribe(uint16_t cccd_handle, uint16_t value, uint32_t timeout_ms) {
    // The value goes little-endian, e.g. 0x0002 is written as {0x02, 0x00}.
    return write(cccd_handle, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}, timeout_ms);
}

bool Phone::wait_received(size_t count, uint32_t timeout_ms) {
    // Counts every notification and indication received so far, not just those since the call.
    return wait(timeout_ms, [&] { return received_.size() >= count; });
}

std::optional<GattDatabase> Phone::discover(uint32_t timeout_ms) {
    bool finished = false;
    std::optional<GattDatabase> found;
    start_discover([&](const std::optional<GattDatabase>& db) {
        finished = true;
        found = db;
    });
    // The callback holds references to finished and found in this frame.
    if (!wait(timeout_ms, [&] { return finished; })) {
        discoveries_.clear();  // its callback refers to this frame
        return std::nullopt;
    }
    return found;
}

void Phone::start_discover(std::function<void(const std::optional<GattDatabase>&)> done) {
    auto d = std::make_shared<Discovery>();
    d->done = std::move(done);
    AttPdu search;
    search.op = AttPdu::Op::FindInformation;
    // A single Find Information covers the whole handle range 1 to 0xFFFF.
    search.handle = 1;
    search.end = 0xFFFF;
    discoveries_.push_back(d);
    d->search = queue_request(search);
    // Without a link the search result is already timed out and no reply will come, so the step
    // runs now to fail the discovery and call done.
    if (result(d->search).timed_out) discovery_step(d->search);
}

// Called with each finished request id; it finds the discovery owning that id, either its search
// or one of its reads.
void Phone::discovery_step(uint32_t id) {
    for (size_t i = 0; i < discoveries_.size(); ++i) {
        std::shared_ptr<Discovery> d = discoveries_[i];
        bool finished = false;
        if (id == d->search) {
            const AttResult& r = result(id);
            if (!r.ok()) {
                d->failed = true;
                finished = true;
            } else {
                d->entries = r.entries;
                for (const AttPdu::Entry& e : d->entries) {
                    const bool read = e.type == Uuid::of16(kUuidPrimaryService) || e.type == Uuid::of16(kUuidCharacteristic);
                    // reads stays parallel to entries, with 0 for entries that are not read, so
                    // build_database can index both by the same position.
                    d->reads.push_back(read ? queue_request([&] {
                        AttPdu pdu;
                        pdu.op = AttPdu::Op::ReadRequest;
                        pdu.handle = e.handle;
                        return pdu;
                    }()) : 0);
                    if (read) ++d->waiting;
                }
                // A search that finds no service or characteristic declarations finishes at once.
                finished = d->waiting == 0;
            }
        } else {
            for (uint32_t read : d->reads) {
                if (read != id) continue;
                if (!result(id).ok()) d->failed = true;
                --d->waiting;
                finished = d->waiting == 0;
            }
        }
        if (!finished) continue;
        // The discovery is removed before done runs, so the callback may start another. Only one
        // discovery is finished per call.
        discoveries_.erase(discoveries_.begin() + static_cast<std::ptrdiff_t>(i));
        if (d->failed) {
            d->done(std::nullopt);
        } else {
            d->done(build_database(*d, *this));
        }
        return;
    }
}

// Entries come in handle order. Each service ends one handle before the next service starts; the
// last one ends at the final entry's handle.
GattDatabase Phone::build_database(const Discovery& d, const Phone& phone) {
    GattDatabase db;
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const AttPdu::Entry& e = d.entries[i];
        const std::vector<uint8_t>& value = phone.result(d.reads[i]).value;
        if (e.type == Uuid::of16(kUuidPrimaryService)) {
            if (!db.services.empty()) db.services.back().end_handle = static_cast<uint16_t>(e.handle - 1);
            GattService s;
            s.start_handle = e.handle;
            s.end_handle = d.entries.back().handle;
            s.uuid = Uuid::from_att(value.data(), value.size());
            db.services.push_back(s);
        } else if (e.type == Uuid::of16(kUuidCharacteristic) && !db.services.empty() && value.size() >= 5) {
            GattCharacteristic c;
            c.declaration_handle = e.handle;
            c.properties = value[0];
            // The value handle is little-endian: bytes 0x05, 0x00 give handle 5.
            c.value_handle = static_cast<uint16_t>(value[1] | value[2] << 8);
            c.uuid = Uuid::from_att(value.data() + 3, value.size() - 3);
            db.services.back().characteristics.push_back(c);
        } else if (e.type == Uuid::of16(kUuidClientConfiguration) && !db.services.empty() &&
                   !db.services.back().characteristics.empty()) {
            // A client configuration descriptor belongs to the most recent characteristic of the
            // current service.
            db.services.back().characteristics.back().cccd_handle = e.handle;
        }
    }
    return db;
}

}  // namespace sim::nwp
