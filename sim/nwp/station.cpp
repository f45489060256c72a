/*
 * Models a Wi-Fi station against the shared Air. Connect, scan, disconnect, frame sending and
 * queries are driven by the network processor's model; loss and rejoin timers and the Air's
 * callbacks drive the station on their own. A connect finds and judges its target first and
 * associates only in after_connect_answered, so the "associated" event follows the command's
 * answer. While associated, the Air's changes to that access point arm a loss timer or drop the
 * station at once. A lost association retries every scan interval until it rejoins, fails
 * authentication or gives up. The loss, rejoin and scan timers are cpu events, each with an armed
 * flag so it can be cancelled.
 */
#include "nwp/station.h"

#include <cstring>

#include "cpu/cpu.h"
#include "nwp/nwp.h"
#include "sl_status.h"
#include "sl_wifi.h"

namespace sim::nwp {

namespace {

// One beacon interval; the loss delay is beacon_missed_count_ of these, e.g. the default 40 ×
// 102,400 = 4,096,000 us.
constexpr uint64_t kBeaconIntervalUs = 102'400;
// Scan-result layout: an 8-byte header holding the entry count at offset 0, then 46 bytes per
// access point (channel, security, RSSI magnitude, network type, SSID at 4, BSSID at 38).
constexpr size_t kScanHeaderBytes = 8;
constexpr size_t kScanEntryBytes = 46;

// cpu events are scheduled in cycles, so every microsecond delay passes through here.
uint64_t us_to_cycles(uint64_t us) { return us * kCyclesPerUs; }

bool is_zero(const Mac& mac) {
    for (uint8_t b : mac) {
        if (b != 0) return false;
    }
    return true;
}

// Whether a station asking for `wanted` can join a network of `offered`.
bool security_compatible(Security offered, Security wanted) {
    if (offered == wanted) return true;
    switch (offered) {
        case Security::WpaWpa2Mixed:
            return wanted == Security::Wpa || wanted == Security::Wpa2;
        case Security::Wpa3Transition:
            return wanted == Security::Wpa2 || wanted == Security::Wpa3;
        default:
            return false;
    }
}

// Little-endian; the caller must size `out` to at least at + 4 bytes.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

Station::Station(Model& model) : model_(model) {}

void Station::set_advanced(uint32_t beacon_missed_count, uint32_t scan_interval_s) {
    beacon_missed_count_ = beacon_missed_count;
    scan_interval_s_ = scan_interval_s;
}

// Returns the lowest-index present access point with the SSID, so duplicates resolve to the first.
// An all-zero BSSID matches any access point.
int Station::find_target(const ConnectParameters& parameters) const {
    Air& a = air();
    for (size_t i = 0; i < a.access_point_count(); ++i) {
        const AccessPoint& ap = a.access_point(i);
        if (!ap.present || ap.ssid != parameters.ssid) continue;
        if (!is_zero(parameters.bssid) && ap.bssid != parameters.bssid) continue;
        return static_cast<int>(i);
    }
    return -1;
}

// Security is checked before the passphrase, so a wrong security reports 0x10008 even when the
// passphrase is wrong too. Open networks skip the passphrase.
uint32_t Station::judge(const AccessPoint& ap, const ConnectParameters& parameters) const {
    if (!security_compatible(ap.security, parameters.security)) return kStatusSecurityMismatch;
    if (ap.security != Security::Open && ap.passphrase != parameters.passphrase) return kStatusWrongPassphrase;
    return SL_STATUS_OK;
}

// A missing access point still gets an answer, after the search time, and connect() then reports
// not found. Only a present but silent one yields no answer.
std::optional<uint64_t> Station::connect_time_us(const ConnectParameters& parameters) const {
    const int target = find_target(parameters);
    if (target < 0) return search_time_us_;
    if (!air().access_point(static_cast<size_t>(target)).answers) return std::nullopt;
    return association_time_us_;
}

// The current association is dropped only once the new target is found and accepted, so a failed
// connect leaves it in place.
uint32_t Station::connect(const ConnectParameters& parameters) {
    const int target = find_target(parameters);
    if (target < 0) return kStatusAccessPointNotFound;
    const uint32_t status = judge(air().access_point(static_cast<size_t>(target)), parameters);
    if (status != SL_STATUS_OK) return status;
    leave();
    joined_ = parameters;
    pending_associate_ = target;
    return SL_STATUS_OK;
}

void Station::after_connect_answered() {
    if (pending_associate_ < 0) return;
    const size_t index = static_cast<size_t>(pending_associate_);
    pending_associate_ = -1;
    associate(index);
}

// The Air's station callbacks are replaced on each association. If the access point left before
// this point, the loss timer starts at once.
void Station::associate(size_t index) {
    associated_ = static_cast<int>(index);
    rejoining_ = false;
    Air& a = air();
    a.set_station_mac(model_.station_mac());
    a.set_station_network(associated_);
    a.set_station([this](const Frame& frame) { frame_from_air(frame); });
    a.on_change = [this](size_t changed) { air_changed(changed); };
    post_module_state(kStateAssociated, 0);
    if (!a.access_point(index).present) air_changed(index);
}

// Cancels the loss and rejoin timers but leaves a running scan alone.
void Station::leave() {
    cancel_events();
    associated_ = -1;
    rejoining_ = false;
    air().set_station_network(-1);
}

void Station::cancel_events() {
    if (loss_armed_) cpu::event_cancel(loss_event_);
    if (rejoin_armed_) cpu::event_cancel(rejoin_event_);
    loss_armed_ = false;
    rejoin_armed_ = false;
}

uint32_t Station::disconnect() {
    leave();
    return SL_STATUS_OK;
}

void Station::after_disconnect_answered() { post_module_state(kStateNotAssociated, kReasonUserRequest); }

// Only the associated access point matters. The loss callback checks presence again, so an access
// point that returns within the missed-beacon window keeps the station associated. The armed flag
// keeps repeated absences from stacking timers.
void Station::air_changed(size_t index) {
    if (associated_ != static_cast<int>(index)) return;
    const AccessPoint& ap = air().access_point(index);
    if (!ap.present) {
        if (loss_armed_) return;
        // The station notices after the missed beacons.
        loss_armed_ = true;
        const uint64_t after = uint64_t{beacon_missed_count_} * kBeaconIntervalUs;
        loss_event_ = cpu::event_at(cpu::cycles() + us_to_cycles(after), [this] {
            loss_armed_ = false;
            if (associated_ >= 0 && !air().access_point(static_cast<size_t>(associated_)).present) lost_signal();
        });
        return;
    }
    if (judge(ap, joined_) != SL_STATUS_OK) {
        // The access point's credentials changed: it drops the station.
        lost_signal();
    }
}

// leave() runs first, so the "not associated" event carries no channel, RSSI or BSSID. lost_at_us_
// starts the give-up clock.
void Station::lost_signal() {
    const int network = associated_;
    leave();
    rejoining_ = true;
    lost_at_us_ = cpu::now_us();
    (void)network;
    post_module_state(kStateNotAssociated, kReasonNoResponse);
    schedule_rejoin();
}

void Station::schedule_rejoin() {
    rejoin_armed_ = true;
    // A zero scan interval is treated as 1 s so retries never fire back to back.
    const uint64_t after = uint64_t{scan_interval_s_ == 0 ? 1 : scan_interval_s_} * 1'000'000;
    rejoin_event_ = cpu::event_at(cpu::cycles() + us_to_cycles(after), [this] {
        rejoin_armed_ = false;
        rejoin_attempt();
    });
}

// Stops without rescheduling once rejoining ends or the model is not Ready. With give_up_ms_
// 10,000 and a 5 s interval, the 5 s attempt retries and the 10 s attempt gives up with reason 3.
// A silent access point keeps retrying with no give-up check.
void Station::rejoin_attempt() {
    if (!rejoining_ || model_.state() != State::Ready) return;
    const int target = find_target(joined_);
    if (target < 0) {
        if (give_up_ms_ != 0 && cpu::now_us() - lost_at_us_ >= uint64_t{give_up_ms_} * 1000) {
            rejoining_ = false;
            post_module_state(kStateNotAssociated, kReasonNotFound);
            return;
        }
        schedule_rejoin();
        return;
    }
    const AccessPoint& ap = air().access_point(static_cast<size_t>(target));
    if (!ap.answers) {
        schedule_rejoin();
        return;
    }
    if (judge(ap, joined_) != SL_STATUS_OK) {
        rejoining_ = false;
        post_module_state(kStateNotAssociated, kReasonAuthenticationFailed);
        return;
    }
    associate(static_cast<size_t>(target));
}

// Layout: a millisecond timestamp (truncated to 32 bits), state, reason, then, only while
// associated, channel, RSSI magnitude and BSSID at 8. The rest of the SDK-sized buffer stays zero.
void Station::post_module_state(uint8_t state, uint8_t reason) {
    std::vector<uint8_t> data(sizeof(sl_wifi_module_state_stats_response_t), 0);
    put_u32(data, 0, static_cast<uint32_t>(cpu::now_us() / 1000));
    data[4] = state;
    data[5] = reason;
    if (associated_ >= 0) {
        const AccessPoint& ap = air().access_point(static_cast<size_t>(associated_));
        data[6] = ap.channel;
        data[7] = static_cast<uint8_t>(-ap.rssi_dbm);
        std::memcpy(&data[8], ap.bssid.data(), 6);
    }
    model_.post_wifi_event(SL_WIFI_STATS_MODULE_STATE_EVENT, std::move(data));
}

// scan_ is kept for the completion event. A queued failure is consumed by exactly one scan.
uint32_t Station::start_scan(const ScanParameters& parameters) {
    if (parameters.type != SL_WIFI_SCAN_TYPE_ACTIVE && parameters.type != SL_WIFI_SCAN_TYPE_EXTENDED) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // One scan at a time.
    if (scan_armed_) return kStatusScanNotPossible;
    ++scans_;
    scan_armed_ = true;
    scan_ = parameters;
    scan_event_ = cpu::event_at(cpu::cycles() + us_to_cycles(scan_time_us_), [this] {
        scan_armed_ = false;
        if (scan_failure_) {
            std::vector<uint8_t> data(4, 0);
            put_u32(data, 0, *scan_failure_);
            scan_failure_.reset();
            model_.post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, std::move(data),
                                   scan_.type);
            return;
        }
        // The access points in range that answer the scan's probe: every one to the
        // wildcard name, only those of its name to a named one.
        Air& a = air();
        std::vector<size_t> found;
        for (size_t i = 0; i < a.access_point_count(); ++i) {
            const AccessPoint& ap = a.access_point(i);
            // An empty SSID is the wildcard that every present access point answers.
            if (ap.present && (scan_.ssid.empty() || ap.ssid == scan_.ssid)) found.push_back(i);
        }
        std::vector<uint8_t> data(kScanHeaderBytes + kScanEntryBytes * found.size(), 0);
        put_u32(data, 0, static_cast<uint32_t>(found.size()));
        for (size_t n = 0; n < found.size(); ++n) {
            const AccessPoint& ap = a.access_point(found[n]);
            uint8_t* entry = &data[kScanHeaderBytes + kScanEntryBytes * n];
            entry[0] = ap.channel;
            entry[1] = static_cast<uint8_t>(ap.security);
            entry[2] = static_cast<uint8_t>(-ap.rssi_dbm);
            entry[3] = 1;  // infrastructure
            // SSIDs longer than 34 bytes are cut; shorter ones leave the zero fill as padding.
            std::memcpy(entry + 4, ap.ssid.data(), ap.ssid.size() < 34 ? ap.ssid.size() : 34);
            std::memcpy(entry + 38, ap.bssid.data(), 6);
        }
        model_.post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, std::move(data), scan_.type);
    });
    return SL_STATUS_IN_PROGRESS;
}

uint32_t Station::wireless_info(WirelessInfo* info) const {
    if (associated_ < 0) return kStatusNotAssociated;
    const AccessPoint& ap = air().access_point(static_cast<size_t>(associated_));
    info->channel = ap.channel;
    info->ssid = ap.ssid;
    info->mac = model_.station_mac();
    info->security = ap.security;
    info->key = ap.passphrase;
    info->bssid = ap.bssid;
    return SL_STATUS_OK;
}

uint32_t Station::signal_strength(int32_t* rssi) const {
    if (associated_ < 0) return kStatusNotAssociated;
    *rssi = air().access_point(static_cast<size_t>(associated_)).rssi_dbm;
    return SL_STATUS_OK;
}

uint32_t Station::send_frame(const Frame& frame) {
    if (associated_ < 0) return kStatusNotAssociated;
    // 14 bytes is an Ethernet header (destination, source, type); anything shorter is rejected
    // before counting.
    if (frame.size() < 14) return SL_STATUS_INVALID_PARAMETER;
    ++frames_sent_;
    air().station_send(frame);
    return SL_STATUS_OK;
}

void Station::frame_from_air(const Frame& frame) {
    if (associated_ < 0) return;
    // Counted only when the model accepts the frame for the host.
    if (model_.post_data_frame(frame)) ++frames_received_;
}

// Also drops a connect awaiting its answer and cancels any running scan, so no timer outlives the
// shutdown.
void Station::reset() {
    leave();
    pending_associate_ = -1;
    if (scan_armed_) cpu::event_cancel(scan_event_);
    scan_armed_ = false;
}

}  // namespace sim::nwp
