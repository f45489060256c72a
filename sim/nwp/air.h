// The 2.4 GHz air around the board: access points (each with its network name, BSSID,
// channel, security, passphrase and signal), and hosts on each access point's network,
// or on the LAN behind all of them, that exchange Ethernet frames with whatever station
// is associated there. A bridge may join the LAN to a network outside the simulation
// (the run command's TAP device).
//
// The network processor's station (station.h) scans this air, authenticates and
// associates with an access point, notices when it goes silent, and carries frames to
// and from its network. Tests and the run command build the air; everything here runs on
// the simulated CPU with the run token held (tests configure it from their body or
// before the scheduler starts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::nwp {

using Mac = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

// The station's security modes, by the SDK's numbers.
enum class Security : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaEnterprise = 4,
    Wpa2Enterprise = 5,
    WpaWpa2Mixed = 6,
    Wpa3 = 7,
    Wpa3Transition = 8,
    Wpa3Enterprise = 9,
    Wpa3TransitionEnterprise = 10,
};

struct AccessPoint {
    std::string ssid;
    Mac bssid{};
    uint8_t channel = 1;
    Security security = Security::Wpa2;
    std::string passphrase;
    int8_t rssi_dbm = -50;
    // In range: it beacons, answers probes and carries frames.
    bool present = true;
    // Answers authentication; a silent one lets an association attempt run out of time.
    bool answers = true;
    // Frames a listening radio hears from it on its channel each second (beacons and
    // traffic).
    uint32_t frames_per_second = 10;
};

// A signal generator beside the board (an RF test in a shield box): test frames on one
// channel at a level.
struct TestSignal {
    uint16_t channel = 1;
    uint32_t frames_per_second = 1000;
    int8_t rssi_dbm = -40;
};

// A host on an access point's network. It sees every frame the station sends there
// whose destination is its address or a group address.
using FrameSink = std::function<void(const Frame& frame)>;

class Air {
public:
    // Returns the access point's index.
    size_t add_access_point(const AccessPoint& access_point);
    size_t access_point_count() const { return access_points_.size(); }
    AccessPoint& access_point(size_t index);
    // The first access point with this name, or -1.
    int find(const std::string& ssid) const;

    // Loss of signal and its return; a changed passphrase. The station notices.
    void set_present(size_t index, bool present);
    void set_passphrase(size_t index, const std::string& passphrase);

    // A host on the network of access point `index`, or with kLan on the LAN behind all
    // of them (the access points bridge to one network); returns its handle.
    static constexpr size_t kLan = SIZE_MAX;
    size_t attach_host(size_t index, const Mac& mac, FrameSink sink);
    void detach_host(size_t handle);
    // A frame from a host to the network: it reaches the station associated with that
    // access point when its destination is the station's address or a group address.
    void host_send(size_t handle, const Frame& frame);

    // ---- The station's side (station.h).
    using StationSink = std::function<void(const Frame& frame)>;
    void set_station(StationSink sink) { station_sink_ = std::move(sink); }
    // Which access point's network the station's frames reach (-1: none).
    void set_station_network(int index) { station_network_ = index; }
    int station_network() const { return station_network_; }
    void set_station_mac(const Mac& mac) { station_mac_ = mac; }
    // A frame from the station to its network, to the hosts it is addressed to.
    void station_send(const Frame& frame);
    // Called when an access point changes (presence, passphrase).
    std::function<void(size_t index)> on_change;

    // ---- A bridge on the LAN to a network outside the simulation. It hears what a port
    // of a learning switch would: every group frame on the LAN and every frame for an
    // address that nothing on the air has (the associated station's, an attached
    // host's), from the station and from the hosts, unchanged. What it sends reaches the
    // LAN as a host's frame on the LAN does: the station when addressed to it or to a
    // group, and the hosts it is addressed to. Null: no bridge.
    void set_bridge(FrameSink sink) { bridge_sink_ = std::move(sink); }
    // A frame from the bridge's network (at least an Ethernet header); whether anything
    // on the air takes it: a group frame always, a unicast frame when its destination is
    // the associated station or an attached host.
    bool bridge_send(const Frame& frame);

    // ---- Receive conditions: the level of the air's noise, and a signal generator.
    void set_noise_floor_dbm(int8_t dbm) { noise_floor_dbm_ = dbm; }
    int8_t noise_floor_dbm() const { return noise_floor_dbm_; }
    void set_test_signal(const TestSignal& signal) { test_signal_ = signal; }
    void clear_test_signal() { test_signal_.reset(); }
    const std::optional<TestSignal>& test_signal() const { return test_signal_; }

    // Frames in the air take this long.
    static constexpr uint64_t kLatencyUs = 40;

    // The defaults of the run command: a few networks to scan and join (README).
    void add_default_access_points();

private:
    struct Host {
        size_t network;
        Mac mac;
        FrameSink sink;
        bool attached;
    };

    // Whether a host there hears the LAN now (its access point in range).
    bool reachable(const Host& host) const;
    // The bridge hears `frame` from the air, unless something on the air has its address.
    void to_bridge(const Frame& frame);

    std::vector<AccessPoint> access_points_;
    std::vector<Host> hosts_;
    StationSink station_sink_;
    FrameSink bridge_sink_;
    int8_t noise_floor_dbm_ = -95;
    std::optional<TestSignal> test_signal_;
    int station_network_ = -1;
    Mac station_mac_{};
};

// The board's one air.
Air& air();

// Whether a frame's destination is a group (broadcast or multicast) address.
inline bool is_group(const Frame& frame) { return !frame.empty() && (frame[0] & 1u) != 0; }

}  // namespace sim::nwp
