// The network processor's station on the air, through the SDK's calls: connecting with
// the right and wrong credentials and their times, a silent access point and the
// caller's limit, loss of signal and rejoining, scans by their type and the name they ask
// for, and frames both ways.
#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "nwp/air.h"
#include "nwp/nwp.h"
#include "sdk/net_hooks.h"
#include "sl_wifi.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::Frame;

// Shorthands for sim::nwp::model() and sim::nwp::air(): the tests read the station's state from
// the first and add, hide or silence access points through the second.
sim::nwp::Model& model() { return sim::nwp::model(); }
sim::nwp::Air& air() { return sim::nwp::air(); }

// What the SDK callbacks below record: each module-state event's two bytes with the simulated time
// it arrived, and each received frame as the receive hook handed it over; tests compare these
// after their delays.
struct Seen {
    std::vector<std::pair<uint8_t, uint8_t>> states;  // module state, reason
    // One entry per entry of states, at the same index, in microseconds of simulated time.
    std::vector<uint64_t> times_us;
    std::vector<Frame> frames;
};
Seen seen;

// Only module-state events of at least 6 bytes are recorded, since bytes 4 and 5 are read; other
// events and shorter data are still answered with OK.
sl_status_t on_stats(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    if (event == SL_WIFI_STATS_MODULE_STATE_EVENT && length >= 6) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        seen.states.emplace_back(bytes[4], bytes[5]);
        seen.times_us.push_back(simtest::now_us());
    }
    return SL_STATUS_OK;
}

// The receive hook copies the whole buffer as the SDK presents it, prefix included: the frame test
// finds the payload's length in the first two bytes and the payload itself from byte 16.
sl_status_t on_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    uint16_t length = 0;
    const auto* bytes = static_cast<const uint8_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    seen.frames.emplace_back(bytes, bytes + length);
    return SL_STATUS_OK;
}

// Booted, with one WPA2 network "Home" (passphrase "secret-1") in range.
size_t boot_with_home() {
    // The access point goes onto the air before sl_wifi_init, and the index returned below names
    // it in later air() calls.
    sim::nwp::AccessPoint ap;
    ap.ssid = "Home";
    ap.bssid = {2, 0, 0, 0, 0, 1};
    ap.security = sim::nwp::Security::Wpa2;
    ap.passphrase = "secret-1";
    const size_t home = air().add_access_point(ap);
    sl_wifi_device_configuration_t configuration{};
    EXPECT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
    sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, on_stats, nullptr, nullptr);
    sim::sdk::set_receive_hook(on_frame);
    return home;
}

// The ssid is copied without a terminator and sized by length 4; credential_id 1 is the slot
// connect() fills through sl_net_set_credential, so the two numbers must stay equal.
sl_wifi_client_configuration_t home_config(sl_wifi_security_t security) {
    sl_wifi_client_configuration_t c{};
    std::memcpy(c.ssid.value, "Home", 4);
    c.ssid.length = 4;
    c.security = security;
    c.credential_id = 1;
    return c;
}

// Stores the passphrase as PSK credential 1 on every call, so each case can bring its own, then
// connects; limit is in milliseconds, as the silent access point test shows: 3000 gives 3,000,000
// µs, so the default 120000 is 120 s.
sl_status_t connect(const char* passphrase, sl_wifi_security_t security = SL_WIFI_WPA2, uint32_t limit = 120000) {
    sl_net_set_credential(1, SL_NET_WIFI_PSK, passphrase, static_cast<uint32_t>(std::strlen(passphrase)));
    const sl_wifi_client_configuration_t c = home_config(security);
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &c, limit);
}

// Each case boots in its own simulation run, sets whether Home is on the air, then checks the
// status, the simulated time the call took within 2000 µs, the association and the state events. A
// wrong passphrase and a WPA3 request against the WPA2 network are answered after 30,000 µs; an
// absent network only after 2,000,000 µs.
TEST(Station, ConnectOutcomesAndTheirTimes) {
    struct Case {
        const char* passphrase;
        sl_wifi_security_t security;
        bool present;
        uint32_t status;
        uint64_t took_us;
    };
    const Case cases[] = {
        {"secret-1", SL_WIFI_WPA2, true, SL_STATUS_OK, 30'000},
        {"secret-2", SL_WIFI_WPA2, true, sim::nwp::kStatusWrongPassphrase, 30'000},
        {"secret-1", SL_WIFI_WPA3, true, sim::nwp::kStatusSecurityMismatch, 30'000},
        {"secret-1", SL_WIFI_WPA2, false, sim::nwp::kStatusAccessPointNotFound, 2'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            const size_t home = boot_with_home();
            air().access_point(home).present = c.present;
            const uint64_t start = simtest::now_us();
            EXPECT_EQ(connect(c.passphrase, c.security), c.status);
            EXPECT_NEAR(static_cast<double>(simtest::now_us() - start), static_cast<double>(c.took_us), 2000);
            // Lets events queued by the connect reach on_stats before the counts are checked.
            vTaskDelay(2);
            const bool joined = c.status == SL_STATUS_OK;
            // associated_with gives the access point's index, or -1 while the station is on none.
            EXPECT_EQ(model().station().associated_with(), joined ? static_cast<int>(home) : -1);
            EXPECT_EQ(seen.states.size(), joined ? 1u : 0u);
            if (joined) {
                EXPECT_EQ(seen.states[0], (std::pair<uint8_t, uint8_t>{0x80, 0}));
            }
        }));
    }
}

TEST(Station, ASilentAccessPointRunsOutTheCallersLimitAndAnswersNothingLater) {
    EXPECT_SIM_OK(simtest::run([] {
        const size_t home = boot_with_home();
        // With answers off, Home is on the air but never replies, so the connect runs out the
        // caller's 3000 ms: 3,000,000 µs measured below.
        air().access_point(home).answers = false;
        const uint64_t start = simtest::now_us();
        EXPECT_EQ(connect("secret-1", SL_WIFI_WPA2, 3000), SL_STATUS_TIMEOUT);
        EXPECT_NEAR(static_cast<double>(simtest::now_us() - start), 3e6, 2000);
        // The driver takes the next command at once.
        sl_mac_address_t mac;
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        // The timeout leaves the station unassociated.
        EXPECT_EQ(model().station().associated_with(), -1);
    }));
}

TEST(Station, LossAfterTheMissedBeaconsThenRejoinEveryScanInterval) {
    EXPECT_SIM_OK(simtest::run([] {
        const size_t home = boot_with_home();
        // The 3 and the 20 here show up in the timing below: the loss event is expected 20 ×
        // 102,400 µs = 2,048,000 µs after Home leaves the air, and the rejoin 3,000,000 µs after
        // that loss event.
        const sl_wifi_advanced_client_configuration_t advanced = {0xFFFFFFFFu, 3, 20, 0};
        EXPECT_EQ(sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &advanced), SL_STATUS_OK);
        ASSERT_EQ(connect("secret-1"), SL_STATUS_OK);
        // One tick so the join's state event is recorded before the loss clock starts.
        vTaskDelay(1);
        const uint64_t gone = simtest::now_us();
        air().set_present(home, false);
        // This wait has to outlast the 2,048,000 µs loss time for the second state to be there;
        // Home stays absent meanwhile, so the station is left rejoining.
        vTaskDelay(3000);
        ASSERT_EQ(seen.states.size(), 2u);
        EXPECT_EQ(seen.states[1], (std::pair<uint8_t, uint8_t>{0x90, 1}));
        EXPECT_NEAR(static_cast<double>(seen.times_us[1] - gone), 20 * 102'400.0, 2000);
        EXPECT_TRUE(model().station().rejoining());
        air().set_present(home, true);
        // Home is back; this wait has to reach the next attempt, 3,000,000 µs after the loss
        // event.
        vTaskDelay(4000);
        ASSERT_EQ(seen.states.size(), 3u);
        EXPECT_EQ(seen.states[2], (std::pair<uint8_t, uint8_t>{0x80, 0}));
        // Rejoined at the next attempt, a scan interval after the loss.
        EXPECT_NEAR(static_cast<double>(seen.times_us[2] - seen.times_us[1]), 3e6, 2000);
        EXPECT_EQ(model().station().associated_with(), static_cast<int>(home));
    }));
}

TEST(Station, DisconnectReportsTheUsersRequestAndFramesNeedAnAssociation) {
    EXPECT_SIM_OK(simtest::run([] {
        const size_t home = boot_with_home();
        std::vector<Frame> heard;
        // A host on Home's network with address 02:00:00:00:00:09; frames the station sends to it
        // land in heard.
        const size_t host = air().attach_host(home, {2, 0, 0, 0, 0, 9}, [&heard](const Frame& f) { heard.push_back(f); });
        Frame frame(60, 0x42);
        // The first 6 bytes become the host's address, so the frame is addressed to it; the other
        // 54 stay 0x42.
        std::memcpy(&frame[0], "\x02\x00\x00\x00\x00\x09", 6);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60), sim::nwp::kStatusNotAssociated);
        ASSERT_EQ(connect("secret-1"), SL_STATUS_OK);
        // After joining, a 13-byte frame is refused as invalid while the 60-byte one goes out and
        // reaches the host unchanged.
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 13), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60), SL_STATUS_OK);
        vTaskDelay(1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], frame);
        // From the network: for the station or a group, as the SDK hands it over.
        Frame to_station(42, 0x17);
        // Addressed to the station's own address, so this frame reaches the receive hook.
        std::memcpy(&to_station[0], model().station_mac().data(), 6);
        air().host_send(host, to_station);
        Frame to_other(42, 0x18);
        // Bytes 0 to 5 become 02 18 18 18 18 18: a unicast address, its first byte's group bit
        // clear, and not the station's, so the test expects it dropped.
        to_other[0] = 0x02;
        air().host_send(host, to_other);
        vTaskDelay(2);
        ASSERT_EQ(seen.frames.size(), 1u);
        // 16 bytes of prefix plus the 42-byte frame; the prefix opens with the frame length,
        // little-endian: 42 arrives as 0x2A, 0x00.
        ASSERT_EQ(seen.frames[0].size(), 16u + 42u);
        EXPECT_EQ(seen.frames[0][0] | (seen.frames[0][1] << 8), 42);
        EXPECT_TRUE(std::equal(to_station.begin(), to_station.end(), seen.frames[0].begin() + 16));
        EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
        vTaskDelay(1);
        // The disconnect's own state event is the last one recorded.
        EXPECT_EQ(seen.states.back(), (std::pair<uint8_t, uint8_t>{0x90, 6}));
        // After the disconnect a frame to the station is no longer delivered, so the count stays
        // 1.
        air().host_send(host, to_station);
        vTaskDelay(2);
        EXPECT_EQ(seen.frames.size(), 1u);
    }));
}

// The SDK's default scan configuration with only its type replaced.
sl_wifi_scan_configuration_t scan_configuration(sl_wifi_scan_type_t type) {
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = type;
    return configuration;
}

// The stored results of extended scans, up to 4 networks.
std::vector<sl_wifi_extended_scan_result_t> stored_results() {
    // Room for 4 results; the SDK writes how many it filled into count, and the vector is cut to
    // that, so it is empty when nothing is stored.
    std::vector<sl_wifi_extended_scan_result_t> results(4);
    uint16_t count = 0;
    sl_wifi_extended_scan_parameters_t parameters{};
    parameters.scan_results = results.data();
    parameters.array_length = 4;
    parameters.result_count = &count;
    EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters), SL_STATUS_OK);
    results.resize(count);
    return results;
}

std::vector<std::string> stored_networks() {
    std::vector<std::string> names;
    for (const sl_wifi_extended_scan_result_t& result : stored_results()) {
        // Each ssid is read as a terminated C string.
        names.emplace_back(reinterpret_cast<const char*>(result.ssid));
    }
    return names;
}

TEST(Station, ExtendedScansReportTheNetworksInRangeAndOneScanAtATime) {
    EXPECT_SIM_OK(simtest::run([] {
        const size_t home = boot_with_home();
        sim::nwp::AccessPoint away;
        away.ssid = "Away";
        away.present = false;
        air().add_access_point(away);
        const sl_wifi_scan_configuration_t configuration = scan_configuration(SL_WIFI_SCAN_TYPE_EXTENDED);
        // The first start answers in progress; a second one before it ends is refused with
        // kStatusScanNotPossible.
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  sim::nwp::kStatusScanNotPossible);
        // Waits for the scan to end before its stored results are read.
        vTaskDelay(1600);
        const std::vector<sl_wifi_extended_scan_result_t> results = stored_results();
        // Away is off the air, so only Home is stored.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_STREQ(reinterpret_cast<const char*>(results[0].ssid), "Home");
        EXPECT_EQ(results[0].security_mode, SL_WIFI_WPA2);
        EXPECT_EQ(results[0].rssi, 50);
        EXPECT_EQ(std::memcmp(results[0].bssid, air().access_point(home).bssid.data(), 6), 0);
        // The flush empties what the next read of stored results sees.
        sli_wifi_flush_scan_results_database();
        EXPECT_EQ(stored_results().size(), 0u);
    }));
}

// The networks of each scan-result event's data, and how many events came.
struct ScanEvents {
    // Counts every scan-result event handed to on_scan, failure indications included.
    uint32_t events = 0;
    std::vector<std::string> networks;
};
ScanEvents scan_events;

// Reads a 4-byte count at the start of the data, then count entries of 46 bytes from byte 8,
// taking each entry's name as a C string 4 bytes into it; an entry that would run past length is
// not read. For example, count 2 needs length of at least 8 + 92 = 100; with 99 only the first is
// taken. Failure indications and data under 8 bytes are counted but list nothing.
sl_status_t on_scan(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    ++scan_events.events;
    if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0 || length < 8) return SL_STATUS_OK;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t count = 0;
    std::memcpy(&count, bytes, sizeof count);
    for (uint32_t i = 0; i < count && 8 + 46 * (i + 1) <= length; ++i) {
        scan_events.networks.emplace_back(reinterpret_cast<const char*>(bytes + 8 + 46 * i + 4));
    }
    return SL_STATUS_OK;
}

// A scan answers by its type and the name it asks for: its event lists the networks in
// range that answer its probe (a named scan only those of that name, a name of length 0
// is the wildcard one), and only an extended scan's networks are stored for reading.
TEST(Station, ScansAnswerByTheirTypeAndTheNameTheyAskFor) {
    // in_event is what on_scan lists from the one event; stored is what stored_networks reads
    // afterwards.
    struct Case {
        sl_wifi_scan_type_t type;
        const char* ssid;  // null: no name given
        uint32_t status;
        std::vector<std::string> in_event;
        std::vector<std::string> stored;
    };
    // Cafe is open and on the air, Away is not: a name of length 0 lists like no name at all, a
    // scan naming Away still yields one event but it lists nothing, and types 1 and 3 are refused
    // before any event.
    const Case cases[] = {
        {SL_WIFI_SCAN_TYPE_EXTENDED, nullptr, SL_STATUS_IN_PROGRESS, {"Home", "Cafe"}, {"Home", "Cafe"}},
        {SL_WIFI_SCAN_TYPE_ACTIVE, nullptr, SL_STATUS_IN_PROGRESS, {"Home", "Cafe"}, {}},
        {SL_WIFI_SCAN_TYPE_EXTENDED, "Cafe", SL_STATUS_IN_PROGRESS, {"Cafe"}, {"Cafe"}},
        {SL_WIFI_SCAN_TYPE_ACTIVE, "Cafe", SL_STATUS_IN_PROGRESS, {"Cafe"}, {}},
        {SL_WIFI_SCAN_TYPE_EXTENDED, "Away", SL_STATUS_IN_PROGRESS, {}, {}},
        {SL_WIFI_SCAN_TYPE_EXTENDED, "", SL_STATUS_IN_PROGRESS, {"Home", "Cafe"}, {"Home", "Cafe"}},
        {1, nullptr, SL_STATUS_INVALID_PARAMETER, {}, {}},
        {3, "Cafe", SL_STATUS_INVALID_PARAMETER, {}, {}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's type and name.
        SCOPED_TRACE(testing::Message() << "type " << unsigned{c.type} << ", name " << (c.ssid ? c.ssid : "none"));
        EXPECT_SIM_OK(simtest::run([&c] {
            (void)boot_with_home();
            sim::nwp::AccessPoint cafe;
            cafe.ssid = "Cafe";
            cafe.bssid = {2, 0, 0, 0, 0, 2};
            cafe.security = sim::nwp::Security::Open;
            air().add_access_point(cafe);
            sim::nwp::AccessPoint away;
            away.ssid = "Away";
            away.bssid = {2, 0, 0, 0, 0, 3};
            away.present = false;
            air().add_access_point(away);
            // Registered in each run after boot_with_home, so on_scan hears this run's scan result
            // event.
            ASSERT_EQ(sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, on_scan, nullptr, nullptr), SL_STATUS_OK);
            const sl_wifi_scan_configuration_t configuration = scan_configuration(c.type);
            sl_wifi_ssid_t ssid{};
            if (c.ssid != nullptr) {
                // The names here fit a uint8_t length; no terminator is copied into value.
                ssid.length = static_cast<uint8_t>(std::strlen(c.ssid));
                std::memcpy(ssid.value, c.ssid, ssid.length);
            }
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, c.ssid != nullptr ? &ssid : nullptr,
                                         &configuration),
                      c.status);
            vTaskDelay(1600);
            // One event for a started scan, none for a refused one.
            EXPECT_EQ(scan_events.events, c.status == SL_STATUS_IN_PROGRESS ? 1u : 0u);
            EXPECT_EQ(scan_events.networks, c.in_event);
            EXPECT_EQ(stored_networks(), c.stored);
        }));
    }
}

}  // namespace
