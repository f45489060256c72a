// The network processor's Wi-Fi station on the air (air.h): scans, authentication with
// the right or wrong passphrase, association, loss of signal and rejoining, and raw
// Ethernet frames both ways. It is part of the network processor's model (nwp.h), which
// hands it the station's commands and carries its answers and events to the host.
//
// What it reports, as the SDK's events and statuses:
// - a scan: "in progress", then after the scan time a scan-result event with every
//   access point in range, or with those of the one name the scan asks for (or, when
//   told to, a failed event with a status); a scan while one runs: 0x10002; a scan type
//   the SDK does not define: SL_STATUS_INVALID_PARAMETER. The event answers a scan of
//   the type asked for: the SDK keeps the networks of an extended scan for reading,
//   while those of an active scan come in the event only;
// - a connect: after the association time success, followed by a module-state event
//   "associated" (0x80); an access point not in range: 0x10003 after the search; the
//   wrong security: 0x10008; the wrong passphrase: 0x10028; a silent access point: no
//   answer at all (the caller's time limit ends the attempt);
// - the access point going silent while associated: after the missed beacons a
//   module-state event "not associated" (0x90) with reason 1, then a rejoin attempt
//   every scan interval: success gives "associated" again; a passphrase that no longer
//   matches gives reason 2 and ends the attempts; an access point still away after the
//   give-up time (when one is set) gives reason 3 and ends them;
// - a disconnect: success, then "not associated" with reason 6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nwp/air.h"

namespace sim::nwp {

class Model;

// Statuses of the station's failures, as the SDK reports them.
constexpr uint32_t kStatusAccessPointNotFound = 0x10003;
constexpr uint32_t kStatusSecurityMismatch = 0x10008;
constexpr uint32_t kStatusWrongPassphrase = 0x10028;
// A scan while another runs.
constexpr uint32_t kStatusScanNotPossible = 0x10002;
// A frame to send while not associated.
constexpr uint32_t kStatusNotAssociated = 0x0003;

// Module-state codes and reasons.
constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateNotAssociated = 0x90;
constexpr uint8_t kReasonNoResponse = 1;
constexpr uint8_t kReasonAuthenticationFailed = 2;
constexpr uint8_t kReasonNotFound = 3;
constexpr uint8_t kReasonUserRequest = 6;

struct ConnectParameters {
    std::string ssid;
    Security security = Security::Open;
    std::string passphrase;
    Mac bssid{};  // all zero: any
};

// What a scan asks for.
struct ScanParameters {
    uint8_t type = 0;  // SL_WIFI_SCAN_TYPE_ACTIVE or SL_WIFI_SCAN_TYPE_EXTENDED
    std::string ssid;  // the one network looked for; empty: every network
};

struct ScanEntry {
    uint8_t channel = 0;
    Security security = Security::Open;
    uint8_t rssi = 0;  // magnitude of the negative dBm value
    std::string ssid;
    Mac bssid{};
};

struct WirelessInfo {
    uint16_t channel = 0;
    std::string ssid;
    Mac mac{};
    Security security = Security::Open;
    std::string key;  // the network's key material
    Mac bssid{};
};

class Station {
public:
    explicit Station(Model& model);

    // ---- Configuration (tests)
    void set_scan_time_us(uint64_t us) { scan_time_us_ = us; }
    void set_association_time_us(uint64_t us) { association_time_us_ = us; }
    void set_search_time_us(uint64_t us) { search_time_us_ = us; }
    // An absent access point stops the rejoin attempts after this long (0: never).
    void set_rejoin_give_up_ms(uint32_t ms) { give_up_ms_ = ms; }
    // The next scan completes with a failed event carrying `status`.
    void fail_next_scan_completion(uint32_t status) { scan_failure_ = status; }

    // ---- What tests observe
    int associated_with() const { return associated_; }  // access point index, or -1
    bool rejoining() const { return rejoining_; }
    uint32_t frames_sent() const { return frames_sent_; }
    uint32_t frames_received() const { return frames_received_; }
    uint32_t scans() const { return scans_; }
    uint32_t beacon_missed_count() const { return beacon_missed_count_; }
    uint32_t scan_interval_s() const { return scan_interval_s_; }

    // ---- The model's side
    void set_advanced(uint32_t beacon_missed_count, uint32_t scan_interval_s);
    // The time the connect takes to answer; none when it never does.
    std::optional<uint64_t> connect_time_us(const ConnectParameters& parameters) const;
    uint32_t connect(const ConnectParameters& parameters);  // at its answer
    void after_connect_answered();
    uint32_t start_scan(const ScanParameters& parameters);
    uint32_t disconnect();
    void after_disconnect_answered();
    uint32_t wireless_info(WirelessInfo* info) const;
    uint32_t signal_strength(int32_t* rssi) const;
    // A frame from the host to the air: immediate, outside the command path.
    uint32_t send_frame(const Frame& frame);
    // The network processor was shut down: everything ends.
    void reset();

private:
    void air_changed(size_t index);
    void frame_from_air(const Frame& frame);
    void associate(size_t index);
    void leave();
    void lost_signal();
    void schedule_rejoin();
    void rejoin_attempt();
    void post_module_state(uint8_t state, uint8_t reason);
    int find_target(const ConnectParameters& parameters) const;
    uint32_t judge(const AccessPoint& ap, const ConnectParameters& parameters) const;
    void cancel_events();

    Model& model_;
    uint64_t scan_time_us_ = 1'500'000;
    uint64_t association_time_us_ = 30'000;
    uint64_t search_time_us_ = 2'000'000;
    uint32_t give_up_ms_ = 0;
    std::optional<uint32_t> scan_failure_;
    ScanParameters scan_;  // what the running scan asks for
    uint32_t beacon_missed_count_ = 40;
    uint32_t scan_interval_s_ = 5;

    ConnectParameters joined_;  // what the last successful connect asked for
    int associated_ = -1;
    int pending_associate_ = -1;
    bool rejoining_ = false;
    uint64_t lost_at_us_ = 0;
    uint64_t loss_event_ = 0;
    uint64_t rejoin_event_ = 0;
    uint64_t scan_event_ = 0;
    bool loss_armed_ = false;
    bool rejoin_armed_ = false;
    bool scan_armed_ = false;
    uint32_t frames_sent_ = 0;
    uint32_t frames_received_ = 0;
    uint32_t scans_ = 0;
};

}  // namespace sim::nwp
