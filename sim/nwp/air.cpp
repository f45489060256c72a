/*
 * Models a shared medium that carries Ethernet frames among hosts, one associated station and an
 * optional bridge, and defers each delivery by kLatencyUs on the simulated CPU's event queue.
 * Hosts live in hosts_ by handle and sit on one access point's network or on the LAN, which hears
 * every network. The station's network and address are set from outside. Each send path filters
 * receivers by network, attachment, access-point presence and destination address. Delivery
 * lambdas check attachment or the station's network again when they run, so a receiver that leaves
 * during the latency gets nothing.
 */
#include "nwp/air.h"

#include <cstring>

#include "cpu/cpu.h"

namespace sim::nwp {

namespace {

// A frame shorter than six bytes has no full destination address and reaches nobody. Otherwise a
// group destination matches every address, and a unicast one must equal mac byte for byte.
bool addressed_to(const Frame& frame, const Mac& mac) {
    return frame.size() >= 6 && (is_group(frame) || std::memcmp(frame.data(), mac.data(), 6) == 0);
}

// Whether hosts on these networks hear each other (one of them on the LAN, or both on
// one access point's).
bool same_network(size_t a, size_t b) { return a == b || a == Air::kLan || b == Air::kLan; }

// Converts the air's latency from microseconds to CPU cycles, so each delivery lands kLatencyUs
// after its send.
void later(std::function<void()> action) {
    cpu::event_at(cpu::cycles() + Air::kLatencyUs * kCyclesPerUs, std::move(action));
}

}  // namespace

// Indices are positions in access_points_. They stay valid because access points are only appended
// here, never removed.
size_t Air::add_access_point(const AccessPoint& access_point) {
    access_points_.push_back(access_point);
    return access_points_.size() - 1;
}

AccessPoint& Air::access_point(size_t index) {
    // An out-of-range index is reported through sim_fault rather than returned.
    if (index >= access_points_.size()) cpu::sim_fault("air: no access point %zu", index);
    return access_points_[index];
}

int Air::find(const std::string& ssid) const {
    for (size_t i = 0; i < access_points_.size(); ++i) {
        if (access_points_[i].ssid == ssid) return static_cast<int>(i);
    }
    return -1;
}

// The change listener runs after the field is written, so it sees the new value.
void Air::set_present(size_t index, bool present) {
    access_point(index).present = present;
    if (on_change) on_change(index);
}

void Air::set_passphrase(size_t index, const std::string& passphrase) {
    access_point(index).passphrase = passphrase;
    if (on_change) on_change(index);
}

size_t Air::attach_host(size_t index, const Mac& mac, FrameSink sink) {
    // The call only checks that the index exists, faulting otherwise. kLan skips the check because
    // it names no access point.
    if (index != kLan) (void)access_point(index);
    hosts_.push_back(Host{index, mac, std::move(sink), true});
    return hosts_.size() - 1;
}

// Handles are never reused: a detached host keeps its slot, marked unattached. An unknown handle
// is ignored.
void Air::detach_host(size_t handle) {
    if (handle < hosts_.size()) hosts_[handle].attached = false;
}

void Air::host_send(size_t handle, const Frame& frame) {
    if (handle >= hosts_.size() || !hosts_[handle].attached) cpu::sim_fault("air: no host %zu", handle);
    const Host& host = hosts_[handle];
    // A host whose access point is out of range sends nothing at all, not even to the bridge.
    if (host.network != kLan && !access_points_[host.network].present) return;
    // Other hosts on the same network hear it too, and the bridge on the LAN.
    for (size_t i = 0; i < hosts_.size(); ++i) {
        if (i == handle || !hosts_[i].attached || !same_network(hosts_[i].network, host.network)) continue;
        if (!addressed_to(frame, hosts_[i].mac)) continue;
        // The lambda captures the index and a copy of the frame. It checks attachment again at
        // delivery, so a host detached during the latency gets nothing.
        later([this, i, frame] {
            if (hosts_[i].attached) hosts_[i].sink(frame);
        });
    }
    // to_bridge decides for itself whether the bridge hears this frame.
    to_bridge(frame);
    // The station hears it through its access point.
    if (station_network_ < 0 || !addressed_to(frame, station_mac_)) return;
    const size_t network = static_cast<size_t>(station_network_);
    // A host on network 1 reaches a station on network 1, and a host on kLan reaches it on any
    // network. A host on network 2 does not reach it. The station's access point must also be
    // present.
    if (!same_network(host.network, network) || !access_points_[network].present) return;
    later([this, network, frame] {
        // If the station moved to another network, or to none (-1), during the latency, the frame
        // is dropped.
        if (station_network_ == static_cast<int>(network) && station_sink_) station_sink_(frame);
    });
}

void Air::station_send(const Frame& frame) {
    // With no network (-1), the station's frames go nowhere, not even to the bridge.
    if (station_network_ < 0) return;
    const size_t network = static_cast<size_t>(station_network_);
    for (size_t i = 0; i < hosts_.size(); ++i) {
        if (!hosts_[i].attached || !same_network(hosts_[i].network, network)) continue;
        if (!addressed_to(frame, hosts_[i].mac)) continue;
        later([this, i, frame] {
            if (hosts_[i].attached) hosts_[i].sink(frame);
        });
    }
    to_bridge(frame);
}

bool Air::reachable(const Host& host) const {
    // Hosts on kLan are reachable whenever they are attached; other hosts also need their access
    // point present.
    return host.attached && (host.network == kLan || access_points_[host.network].present);
}

void Air::to_bridge(const Frame& frame) {
    if (!bridge_sink_ || frame.size() < 6) return;
    // Group frames always go to the bridge. A unicast frame goes only if neither the associated
    // station nor any attached host has its destination address.
    if (!is_group(frame)) {
        if (station_network_ >= 0 && std::memcmp(frame.data(), station_mac_.data(), 6) == 0) return;
        for (const Host& host : hosts_) {
            if (host.attached && std::memcmp(frame.data(), host.mac.data(), 6) == 0) return;
        }
    }
    later([this, frame] {
        if (bridge_sink_) bridge_sink_(frame);
    });
}

bool Air::bridge_send(const Frame& frame) {
    // A frame shorter than a 14-byte Ethernet header is refused outright, and nothing is
    // delivered.
    if (frame.size() < 14) return false;
    // A group frame counts as taken even when no receiver is present.
    bool taken = is_group(frame);
    for (size_t i = 0; i < hosts_.size(); ++i) {
        if (!reachable(hosts_[i]) || !addressed_to(frame, hosts_[i].mac)) continue;
        taken = true;
        later([this, i, frame] {
            if (hosts_[i].attached) hosts_[i].sink(frame);
        });
    }
    // Unlike host_send, there is no network check here: the LAN reaches the station on any
    // network, as long as its access point is present.
    if (station_network_ < 0 || !addressed_to(frame, station_mac_)) return taken;
    const size_t network = static_cast<size_t>(station_network_);
    if (!access_points_[network].present) return taken;
    later([this, network, frame] {
        if (station_network_ == static_cast<int>(network) && station_sink_) station_sink_(frame);
    });
    // Returns true here even though the delivery is dropped later if the station leaves within the
    // latency.
    return true;
}

void Air::add_default_access_points() {
    AccessPoint home;
    home.ssid = "KovaHome";
    home.bssid = {0x02, 0x4B, 0x41, 0x50, 0x00, 0x01};
    home.channel = 6;
    home.security = Security::Wpa2;
    home.passphrase = "kovalume-demo";
    home.rssi_dbm = -42;
    add_access_point(home);

    AccessPoint cafe;
    cafe.ssid = "KovaCafe";
    cafe.bssid = {0x02, 0x4B, 0x41, 0x50, 0x00, 0x02};
    cafe.channel = 11;
    cafe.security = Security::Open;
    cafe.rssi_dbm = -67;
    add_access_point(cafe);

    AccessPoint office;
    office.ssid = "KovaOffice";
    office.bssid = {0x02, 0x4B, 0x41, 0x50, 0x00, 0x03};
    office.channel = 1;
    office.security = Security::Wpa3;
    office.passphrase = "office-secret-3";
    office.rssi_dbm = -58;
    add_access_point(office);
}

Air& air() {
    // Allocated once and never deleted, so it stays usable during static destruction.
    static Air* instance = new Air();
    return *instance;
}

}  // namespace sim::nwp
