// The Wi-Fi service against the main processor's stand-in on channel 1 and the network
// processor's station on the simulated air, in simulated time: start-up, Init, scans,
// connect and disconnect, wrong passphrases, the access point lost and found again, the
// 120 s limit, the backend-information push, what bad requests get, and that no
// passphrase reaches the log.
#include <cstring>
#include <string>

#include "core/kernel.h"
#include "core/log.h"
#include "lwip/tcpip.h"
#include "nwp/nwp.h"
#include "sdk/driver.h"
#include "sdk/station.h"
#include "wifi/wifi_test_support.h"

namespace {

using sim::mainproc::WifiReply;
using wifitest::connect_home;
using wifitest::log_has;
using wifitest::published;
using wifitest::start;
using wifitest::wait_log;
using wifitest::world;

// Shorthands for the simulated network processor's model, which records boot settings and can fail
// commands, and for the air that holds the access points.
sim::nwp::Model& model() { return sim::nwp::model(); }
sim::nwp::Air& air() { return sim::nwp::air(); }

// Builds a wait_reply filter on the reply's type byte: 0 Init, 1 scan, 2 connect, 3 disconnect and
// 4 the backend-information push, as the tests below use them.
auto of_type(uint8_t type) {
    return [type](const WifiReply& r) { return r.type == type; };
}

// ---- Start-up

TEST(WifiStart, BootsTheNetworkProcessorAddsTheInterfaceThenCreatesTheRecord) {
    // Each test body runs inside simtest::run under wifitest::options(), so every delay and
    // time-out below is simulated time.
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        ASSERT_NE(w.wifi, nullptr);
        // The expected values are the settings the service hands the SDK at boot, checked as they
        // stand. No MAC override is passed, and the interface below carries kStationMac from the
        // station.
        const sim::nwp::BootConfiguration& boot = model().boot_configuration();
        EXPECT_EQ(boot.boot_option, 0x31);
        EXPECT_EQ(boot.coex_mode, 13);
        EXPECT_EQ(boot.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
        EXPECT_EQ(boot.ble_feature_bit_map, 0xE81E1A50u);
        EXPECT_FALSE(boot.mac_address.has_value());
        EXPECT_EQ(model().station().beacon_missed_count(), 40u);
        EXPECT_EQ(model().station().scan_interval_s(), 5u);
        // Both announcements, 1 and 2, must reach the main processor's client within 100 ms each.
        EXPECT_TRUE(w.client->wait_announced(1, 100));
        EXPECT_TRUE(w.client->wait_announced(2, 100));
        // The netif belongs to the lwIP core, so its fields are read under the core lock.
        LOCK_TCPIP_CORE();
        const struct netif& netif = w.wifi->netif;
        EXPECT_EQ(netif.name[0], 'W');
        EXPECT_EQ(netif.name[1], 'L');
        EXPECT_EQ(netif.mtu, 1500);
        EXPECT_EQ(netif.flags, 0x6A);
        EXPECT_EQ(netif.hwaddr_len, 6);
        EXPECT_EQ(std::memcmp(netif.hwaddr, wifitest::kStationMac.data(), 6), 0);
        EXPECT_EQ(netif_default, &w.wifi->netif);
        UNLOCK_TCPIP_CORE();
        EXPECT_EQ(w.wifi->state, WifiBackendStateDisconnected);
        // Being disconnected at start-up is not published as a state change.
        EXPECT_TRUE(published().empty());
    }, wifitest::options()));
}

TEST(WifiStart, ANetworkProcessorThatFailsToBootStillGivesTheRecordAndErrorAnswers) {
    EXPECT_SIM_OK(simtest::run([] {
        // The boot fails with 0x1234, which the service logs in hex without a prefix, as "1234".
        model().fail_command(sim::nwp::Command::Boot, 0x1234);
        wifitest::World& w = start();
        EXPECT_TRUE(log_has("[E][Wifi] Failed to initialise Wifi: 1234"));
        ASSERT_NE(w.wifi, nullptr);
        EXPECT_FALSE(w.wifi->netif_added);  // no interface without the station's MAC
        EXPECT_EQ(netif_default, nullptr);
        // Without a MAC the service still answers Init, with Error, and logs why the address read
        // failed.
        w.client->init();
        auto init = w.client->wait_reply(100, of_type(0));
        ASSERT_TRUE(init);
        EXPECT_EQ(init->status, WifiStatusError);
        EXPECT_TRUE(log_has("[E][Wifi] Failed to get MAC address: 11"));
    }, wifitest::options()));
}

// ---- Init and scan

TEST(WifiRequests, InitAnswersWithTheStationMac) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        w.client->init();
        // The Init reply is the full 1016-byte frame. Everything from byte 10 to the end must be
        // zero, so only the header and the MAC carry data.
        auto reply = w.client->wait_reply(100);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, 0);
        EXPECT_EQ(reply->status, WifiStatusOk);
        EXPECT_EQ(reply->mac(), wifitest::kStationMac);
        EXPECT_EQ(reply->bytes.size(), 1016u);
        for (size_t i = 10; i < reply->bytes.size(); ++i) ASSERT_EQ(reply->bytes[i], 0) << i;
        EXPECT_TRUE(log_has("[D][Wifi] Init"));
    }, wifitest::options()));
}

TEST(WifiScan, NoImmediateAnswerThenOneWithTheNetworksInRange) {
    struct Case {
        size_t extra_networks;
        uint8_t count;
    };
    // Each case adds networks to the two built-in ones, home and open. 0 extra gives 2 entries and
    // 26 extra give 28. 38 extra also give 28, so the reply holds at most 28 entries.
    for (const Case c : {Case{0, 2}, Case{26, 28}, Case{38, 28}}) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = start();
            for (size_t i = 0; i < c.extra_networks; ++i) {
                sim::nwp::AccessPoint ap;
                ap.ssid = "net-" + std::to_string(i);
                // Distinct BSSIDs, and an enterprise mode that the reply shows as unsupported.
                // RSSIs run from -80 to -71 dBm, all weaker than home (-42) and open (-70), which
                // stay first.
                ap.bssid = {0x02, 0, 0, 0, 1, static_cast<uint8_t>(i)};
                ap.security = sim::nwp::Security::Wpa2Enterprise;
                ap.rssi_dbm = static_cast<int8_t>(-80 + static_cast<int>(i % 10));
                air().add_access_point(ap);
            }
            w.client->scan();
            // The scan takes 1.5 s, so nothing arrives in the first second and the answer arrives
            // within the second.
            EXPECT_FALSE(w.client->wait_reply(1000));  // the scan takes 1.5 s
            auto reply = w.client->wait_reply(1000);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->type, 1);
            EXPECT_EQ(reply->status, WifiStatusOk);
            EXPECT_EQ(reply->scan_count(), c.count);
            const auto entries = reply->scan();
            ASSERT_EQ(entries.size(), c.count);
            EXPECT_EQ(entries[0].ssid, wifitest::kHomeSsid);
            EXPECT_EQ(entries[0].security, WifiSecurityModeWpa2);
            // The RSSI is sent as a magnitude: -42 dBm becomes 42.
            EXPECT_EQ(entries[0].rssi, 42);
            EXPECT_EQ(entries[1].ssid, wifitest::kOpenSsid);
            EXPECT_EQ(entries[1].security, WifiSecurityModeOpen);
            EXPECT_EQ(entries[1].rssi, 70);
            if (c.count > 2) {
                EXPECT_EQ(entries[2].ssid, "net-0");
                EXPECT_EQ(entries[2].security, WifiSecurityModeUnsupported);
            }
            // Entries beyond the count, and the bytes after it, are zero.
            for (size_t i = 4 + 36 * c.count; i < 1012; ++i) ASSERT_EQ(reply->bytes[i], 0) << i;
            // Entries are 36 bytes from offset 4, so with 2 entries the zeros start at byte 76,
            // and at 28 entries they end at 1012. Byte 1012 is left unchecked.
            for (size_t i = 1013; i < 1016; ++i) ASSERT_EQ(reply->bytes[i], 0) << i;
            // The SDK's scan database is emptied after the answer, and a wait of 3 s, two further
            // scan lengths, brings no second reply.
            EXPECT_EQ(sim::sdk::scan_database_size(), 0u);  // flushed
            EXPECT_FALSE(w.client->wait_reply(3000));        // exactly one answer
        }, wifitest::options()));
    }
}

TEST(WifiScan, NoNetworksInRangeGiveCountZeroAndOk) {
    EXPECT_SIM_OK(simtest::run([] {
        // Started with arguments (true, false), under which the air has no network in range; the
        // scan still answers Ok with a count of zero.
        wifitest::World& w = start(true, false);
        w.client->scan();
        auto reply = w.client->wait_reply(3000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, 1);
        EXPECT_EQ(reply->status, WifiStatusOk);
        EXPECT_EQ(reply->scan_count(), 0);
    }, wifitest::options()));
}

TEST(WifiScan, FailuresAtTheStartAndAtTheEndAreAnsweredWithTheirStatus) {
    struct Case {
        bool at_start;
        uint32_t status;
        uint8_t link_status;
        const char* line;
    };
    // Status 0x10002 maps to ScanNotPossible and any other status to Error. A failed start logs
    // the code in hex without a prefix, while a failed completion logs it with "0x".
    const Case cases[] = {
        {true, 0x10002, WifiStatusScanNotPossible, "[E][Wifi] Failed to initiate scan: 10002"},
        {true, 0x21, WifiStatusError, "[E][Wifi] Failed to initiate scan: 21"},
        {false, 0x10002, WifiStatusScanNotPossible, "[E][Wifi] Scan finished with error: 0x10002"},
        {false, 0x4C, WifiStatusError, "[E][Wifi] Scan finished with error: 0x4C"},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = start();
            // Either the Scan command itself is refused, or the scan starts and its completion
            // event carries the failure.
            if (c.at_start) {
                model().fail_command(sim::nwp::Command::Scan, c.status);
            } else {
                model().station().fail_next_scan_completion(c.status);
            }
            w.client->scan();
            auto reply = w.client->wait_reply(3000);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->type, 1);
            EXPECT_EQ(reply->status, c.link_status);
            EXPECT_EQ(reply->scan_count(), 0);
            EXPECT_TRUE(log_has(c.line)) << c.line;
        }, wifitest::options()));
    }
}

// The first scan ends while a connect holds the service, and a second scan request is
// queued before that completion: the network processor takes the second scan (the first
// is over), so two completions come and each request gets its own answer.
TEST(WifiScan, AScanStartedBeforeTheLastCompletionWasHandledIsAnsweredToo) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // The first scan is under way when the connect arrives, and the connect then holds the
        // service through its three 2 s searches for a missing network. The second scan request
        // waits in the queue behind it.
        w.client->scan();
        w.client->connect("Nowhere", "whatever", 2);  // three searches of 2 s
        w.client->scan();
        auto connected = w.client->wait_reply(20000, of_type(2));
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->status, WifiStatusAccessPointNotFound);
        // The first scan's answer comes after the connect's, because its completion is handled
        // only once the connect lets go.
        auto first = w.client->wait_reply(1000, of_type(1));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, WifiStatusOk);
        EXPECT_EQ(first->scan_count(), 2);
        auto second = w.client->wait_reply(3000, of_type(1));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->status, WifiStatusOk);
        EXPECT_EQ(second->scan_count(), 2);
        // At least 1.4 s between the two answers, and two scans counted by the station, show that
        // the second answer came from a fresh scan and did not reuse the first one's results.
        EXPECT_GE(second->time_us - first->time_us, 1'400'000u);  // a scan of its own (1.5 s)
        EXPECT_EQ(model().station().scans(), 2u);
        EXPECT_FALSE(log_has("[W][Wifi] BUG: Unexpected scan response from NWP"));
        // The in-progress counter returns to zero, and no third answer follows.
        EXPECT_EQ(w.wifi->scan_in_progress, 0);
        EXPECT_FALSE(w.client->wait_reply(3000, of_type(1)));  // no third answer
    }, wifitest::options()));
}

TEST(WifiScan, ACompletionNobodyAskedForSendsNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // A scan-result event with 8 zero bytes and no scan pending is logged as a bug and
        // answered to no one.
        std::vector<uint8_t> data(8, 0);
        model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, data);
        EXPECT_TRUE(wait_log("[W][Wifi] BUG: Unexpected scan response from NWP", 100));
        EXPECT_FALSE(w.client->wait_reply(500));
    }, wifitest::options()));
}

// ---- Connect and disconnect

TEST(WifiConnect, TheRightPassphraseConnectsPublishesAndPushesTheBackendInfo) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // connect_home returns the status of the connect reply. A first successful connect
        // publishes Connected exactly once and associates with the home access point.
        EXPECT_EQ(connect_home(), WifiStatusOk);
        EXPECT_EQ(w.wifi->state, WifiBackendStateConnected);
        ASSERT_EQ(published().size(), 1u);
        EXPECT_EQ(published()[0], WifiBackendStateConnected);
        EXPECT_EQ(model().station().associated_with(), static_cast<int>(w.home));
        // The link-local address is formed from the station MAC in EUI-64 form, and it is logged
        // before the answer goes.
        EXPECT_TRUE(log_has("[I][Wifi] IPv6 link-local addr: FE80::211:22FF:FE33:4455"));
        // The first push follows within 200 ms: state, the home BSSID, -42 dBm and channel 6. Byte
        // 11 and everything from byte 18 on are zero.
        auto info = w.client->wait_reply(200, of_type(4));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, WifiStatusOk);
        EXPECT_EQ(info->info_state(), WifiBackendStateConnected);
        EXPECT_EQ(info->info_bssid(), wifitest::kHomeBssid);
        EXPECT_EQ(info->info_rssi(), -42);
        EXPECT_EQ(info->info_channel(), 6);
        EXPECT_EQ(info->bytes[11], 0);
        for (size_t i = 18; i < 1016; ++i) ASSERT_EQ(info->bytes[i], 0) << i;
        // Then every 15 s while associated.
        auto next = w.client->wait_reply(15100, of_type(4));
        ASSERT_TRUE(next);
        // Pushes repeat every 15 s, allowed to drift by 20 ms.
        EXPECT_NEAR(static_cast<double>(next->time_us - info->time_us), 15e6, 20e3);
    }, wifitest::options()));
}

TEST(WifiConnect, ConnectingTwicePublishesConnectedOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        start();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        // Reconnecting to the same network while connected publishes nothing new and does not fall
        // into the 5 s IPv6 time-out. It finishes within 3 s, the time of one more address probe.
        const uint64_t again = simtest::now_us();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        EXPECT_EQ(published().size(), 1u);
        EXPECT_FALSE(log_has("[W][Wifi] IPv6 configuration failed in 5000 ms, continuing anyway"));
        EXPECT_LT(simtest::now_us() - again, 3'000'000u);  // one more address probe
    }, wifitest::options()));
}

TEST(WifiConnect, FailuresTakeThreeAttemptsAndAnswerTheLastStatus) {
    struct Case {
        const char* ssid;
        const char* passphrase;
        uint8_t security;
        uint8_t status;
        const char* line;
    };
    // A wrong passphrase fails with 0x10028, and the right passphrase sent with mode 0 (open) to a
    // WPA2 access point fails with 0x10008; both answer AuthenticationFailed. An unknown SSID
    // fails with 0x10003 and answers AccessPointNotFound. Codes are logged in hex without a
    // prefix.
    const Case cases[] = {
        {wifitest::kHomeSsid, "wrong horse", 2, WifiStatusAuthenticationFailed,
         "[E][Wifi] Failed to bring Wifi interface UP: 10028"},
        {wifitest::kHomeSsid, wifitest::kHomePassphrase, 0, WifiStatusAuthenticationFailed,
         "[E][Wifi] Failed to bring Wifi interface UP: 10008"},
        {"Nowhere", "whatever", 2, WifiStatusAccessPointNotFound, "[E][Wifi] Failed to bring Wifi interface UP: 10003"},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = start();
            const uint64_t sent = simtest::now_us();
            w.client->connect(c.ssid, c.passphrase, c.security);
            auto reply = w.client->wait_reply(20000, of_type(2));
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, c.status);
            // The three attempts and their pauses take at least 750 ms before the answer.
            EXPECT_GE(reply->time_us - sent, 750'000u);
            EXPECT_TRUE(log_has(c.line)) << c.line;
            // After a failed connect the service stays Disconnected, publishes nothing and is
            // associated with nothing.
            EXPECT_EQ(w.wifi->state, WifiBackendStateDisconnected);
            EXPECT_TRUE(published().empty());
            EXPECT_EQ(model().station().associated_with(), -1);
        }, wifitest::options()));
    }
}

TEST(WifiConnect, ASecondAttemptThatSucceedsConnects) {
    EXPECT_SIM_OK(simtest::run([] {
        start();
        // The first two Connect commands fail, so the third attempt joins. Its two pauses of 250
        // ms give the lower bound of 500 ms.
        model().fail_command(sim::nwp::Command::Connect, 0x10003, 2);
        const uint64_t sent = simtest::now_us();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        EXPECT_GE(simtest::now_us() - sent, 500'000u);
        EXPECT_EQ(published().size(), 1u);
    }, wifitest::options()));
}

TEST(WifiConnect, TheAssociationLimitIs120SecondsAnAttempt) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // Silent through the first attempt, answering from the second on.
        air().access_point(w.home).answers = false;
        // Scheduled on simulated time 120.1 s after now, just after the first attempt's limit.
        w.peer->after(120'100, [&w] { air().access_point(w.home).answers = true; });
        const uint64_t sent = simtest::now_us();
        w.client->connect(wifitest::kHomeSsid, wifitest::kHomePassphrase, 2);
        auto reply = w.client->wait_reply(130'000, of_type(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        // The first attempt ran out at 120 s, the second began after the pause of 250 ms
        // and took its 30 ms (the address probe follows before the answer).
        const uint64_t took = reply->time_us - sent;
        EXPECT_GE(took, 120'000'000u + 250'000u + 30'000u);
        // The upper bound leaves 3 s for the address probe after association.
        EXPECT_LT(took, 120'000'000u + 250'000u + 30'000u + 3'000'000u);
        // The first attempt's time-out is not logged as a failure, because a later attempt
        // succeeded.
        EXPECT_FALSE(log_has("[E][Wifi] Failed to bring Wifi interface UP: 7"));
        EXPECT_EQ(published().size(), 1u);
    }, wifitest::options()));
}

TEST(WifiConnect, ThreeAttemptsRunningOutOfTimeAnswerError) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // Every attempt ends in the driver's time-out, as at the limit above.
        model().fail_command(sim::nwp::Command::Connect, SL_STATUS_TIMEOUT, 3);
        w.client->connect(wifitest::kHomeSsid, wifitest::kHomePassphrase, 2);
        auto reply = w.client->wait_reply(10'000, of_type(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusError);
        EXPECT_TRUE(log_has("[E][Wifi] Failed to bring Wifi interface UP: 7"));
        EXPECT_TRUE(published().empty());
    }, wifitest::options()));
}

TEST(WifiConnect, OpenNetworksStoreNoCredentialAndLongPassphrasesPassWhole) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // 64 characters, the full passphrase field, with no room left for a terminator.
        const std::string long_passphrase(64, 'q');
        sim::nwp::AccessPoint ap;
        ap.ssid = "Long";
        ap.bssid = {2, 2, 2, 2, 2, 2};
        ap.security = sim::nwp::Security::Wpa2;
        ap.passphrase = long_passphrase;
        air().add_access_point(ap);
        w.client->connect("Long", long_passphrase, 2);
        auto reply = w.client->wait_reply(10000, of_type(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        ASSERT_NE(sim::sdk::credential(1), nullptr);
        // Credential slot 1 keeps all 64 characters.
        EXPECT_EQ(*sim::sdk::credential(1), long_passphrase);

        // A passphrase sent with mode 0 is not stored, so slot 1 keeps the earlier one.
        w.client->connect(wifitest::kOpenSsid, "not stored", 0);
        reply = w.client->wait_reply(10000, of_type(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        EXPECT_EQ(*sim::sdk::credential(1), long_passphrase);  // untouched
        EXPECT_EQ(model().station().associated_with(), static_cast<int>(w.open));
    }, wifitest::options()));
}

TEST(WifiConnect, AnUnsupportedModeStoresThePassphraseButJoinsAsOpen) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // Mode 7 is accepted: the passphrase is stored, yet the open network is joined. Modes from
        // 8 up are rejected outright further down.
        w.client->connect(wifitest::kOpenSsid, "kept", 7);
        auto reply = w.client->wait_reply(10000, of_type(2));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        ASSERT_NE(sim::sdk::credential(1), nullptr);
        EXPECT_EQ(*sim::sdk::credential(1), "kept");
    }, wifitest::options()));
}

TEST(WifiConnect, DisconnectTakesTheInterfaceDownAndStopsThePushes) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        // The disconnect answers with type 3 and publishes Disconnected, and the interface is then
        // both down and link-down.
        w.client->disconnect();
        auto reply = w.client->wait_reply(1000, of_type(3));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        EXPECT_TRUE(log_has("[D][Wifi] Disconnect"));
        EXPECT_EQ(w.wifi->state, WifiBackendStateDisconnected);
        ASSERT_EQ(published().size(), 2u);
        EXPECT_EQ(published()[1], WifiBackendStateDisconnected);
        LOCK_TCPIP_CORE();
        EXPECT_FALSE(netif_is_up(&w.wifi->netif));
        EXPECT_FALSE(netif_is_link_up(&w.wifi->netif));
        UNLOCK_TCPIP_CORE();
        // The station's own report of the user's disconnect stops the timer and pushes
        // the state once.
        auto push = w.client->wait_reply(1000, of_type(4));
        ASSERT_TRUE(push);
        EXPECT_EQ(push->info_state(), WifiBackendStateDisconnected);
        EXPECT_EQ(push->status, WifiStatusOk);
        EXPECT_FALSE(w.client->wait_reply(31000, of_type(4)));
        EXPECT_FALSE(log_has("[W][Wifi] Deassociation by user request while disconnected"));
    }, wifitest::options()));
}

// Still associated, so the interface comes back, its new address awaited before the
// answer as at a connect.
TEST(WifiConnect, ADisconnectThatFailsLeavesTheStateAndBringsTheInterfaceBack) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        // The Disconnect command fails with 0x55. The answer is Error and the backend state stays
        // Connected, with nothing more published.
        model().fail_command(sim::nwp::Command::Disconnect, 0x55);
        w.client->disconnect();
        auto reply = w.client->wait_reply(6000, of_type(3));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusError);
        EXPECT_TRUE(log_has("[E][Wifi] Failed to bring Wifi interface DOWN: 55"));
        EXPECT_EQ(w.wifi->state, WifiBackendStateConnected);
        EXPECT_EQ(published().size(), 1u);
        // One "address is valid" line comes from the connect and one from bringing the interface
        // back up. The second probe finishes without the 5 s fallback and leaves the address
        // preferred.
        EXPECT_EQ(wifitest::log_count("[D][Wifi] IPv6 address is valid"), 2u);
        EXPECT_FALSE(log_has("[W][Wifi] IPv6 configuration failed in 5000 ms, continuing anyway"));
        LOCK_TCPIP_CORE();
        EXPECT_TRUE(netif_is_up(&w.wifi->netif));
        EXPECT_TRUE(netif_is_link_up(&w.wifi->netif));
        EXPECT_EQ(netif_ip6_addr_state(&w.wifi->netif, 0), IP6_ADDR_PREFERRED);
        UNLOCK_TCPIP_CORE();
    }, wifitest::options()));
}

// ---- Loss of the access point

TEST(WifiReconnect, ALostAccessPointMakesItReconnectingAndItsReturnConnectedAgain) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        // The first push is consumed here, so the next push seen must be the one the loss causes.
        ASSERT_TRUE(w.client->wait_reply(200, of_type(4)));
        air().set_present(w.home, false);
        // Once the access point is gone, the station reports the loss within 6 s. The service
        // moves to Reconnecting, publishes it, pushes it with status Ok and takes the interface
        // down. The state logged, 2, is the one held at the time.
        auto lost = w.client->wait_reply(6000, of_type(4));
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->info_state(), WifiBackendStateReconnecting);
        EXPECT_EQ(lost->status, WifiStatusOk);
        ASSERT_EQ(published().size(), 2u);
        EXPECT_EQ(published()[1], WifiBackendStateReconnecting);
        EXPECT_TRUE(log_has("[D][Wifi] No response from AP, current state: 2"));
        LOCK_TCPIP_CORE();
        EXPECT_FALSE(netif_is_up(&w.wifi->netif));
        UNLOCK_TCPIP_CORE();
        // No pushes while away.
        EXPECT_FALSE(w.client->wait_reply(16000, of_type(4)));

        // Once the access point is back, the station rejoins by itself. The service publishes and
        // pushes Connected with the home BSSID, the interface comes up, and the 15 s pushes
        // resume.
        air().set_present(w.home, true);
        auto back = w.client->wait_reply(6000, of_type(4));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->info_state(), WifiBackendStateConnected);
        EXPECT_EQ(back->info_bssid(), wifitest::kHomeBssid);
        ASSERT_EQ(published().size(), 3u);
        EXPECT_EQ(published()[2], WifiBackendStateConnected);
        LOCK_TCPIP_CORE();
        EXPECT_TRUE(netif_is_up(&w.wifi->netif));
        UNLOCK_TCPIP_CORE();
        EXPECT_TRUE(w.client->wait_reply(15100, of_type(4)));  // pushes again
    }, wifitest::options()));
}

TEST(WifiReconnect, ChangedCredentialsOrAGoneAccessPointEndInDisconnected) {
    // A changed passphrase makes the station's rejoin fail on authentication. In the other case
    // the access point disappears and the station gives up rejoining after 20 s.
    for (bool credentials : {true, false}) {
        EXPECT_SIM_OK(simtest::run([credentials] {
            wifitest::World& w = start();
            EXPECT_EQ(connect_home(), WifiStatusOk);
            if (credentials) {
                air().set_passphrase(w.home, "a new passphrase");
            } else {
                model().station().set_rejoin_give_up_ms(20000);
                air().set_present(w.home, false);
            }
            // The Reconnecting push within 1 s is required only in the credentials case; in the
            // other case the wait's result is ignored. Both cases must still publish Reconnecting
            // before Disconnected.
            ASSERT_TRUE(w.client->wait_reply(1000, [](const WifiReply& r) {
                return r.type == 4 && r.info_state() == WifiBackendStateReconnecting;
            }) || !credentials);
            auto end = w.client->wait_reply(40000, [](const WifiReply& r) {
                return r.type == 4 && r.info_state() == WifiBackendStateDisconnected;
            });
            ASSERT_TRUE(end);
            EXPECT_EQ(w.wifi->state, WifiBackendStateDisconnected);
            ASSERT_EQ(published().size(), 3u);
            EXPECT_EQ(published()[1], WifiBackendStateReconnecting);
            EXPECT_EQ(published()[2], WifiBackendStateDisconnected);
            if (credentials) {
                EXPECT_TRUE(log_has("[W][Wifi] AP credentials were changed, disconnecting"));
            } else {
                EXPECT_TRUE(log_has("[D][Wifi] AP not found, current state: 0"));
            }
        }, wifitest::options()));
    }
}

// ---- Module-state events, straight from the network processor

void post_state(uint8_t state, uint8_t reason) {
    // A zeroed module-state payload with the state at byte 4 and the reason at byte 5, posted as
    // the network processor's own event.
    std::vector<uint8_t> data(sizeof(sl_wifi_module_state_stats_response_t), 0);
    data[4] = state;
    data[5] = reason;
    model().post_wifi_event(SL_WIFI_STATS_MODULE_STATE_EVENT, data);
}

TEST(WifiModuleState, EventsByStateAndReason) {
    struct Case {
        bool connected_first;
        uint8_t state;
        uint8_t reason;
        WifiBackendState after;
        bool pushes;
        const char* line;  // or empty
    };
    // While disconnected, an association (0x80) or a lost response leaves the service
    // Disconnected. While connected, reasons 1, 16 and 0x81, and state 0x9A with reason 1, make it
    // Reconnecting. Authentication errors, a missing access point, a user request and unknown
    // reasons leave it Connected. State 0x20 is only traced and pushes nothing.
    const Case cases[] = {
        {false, 0x80, 0, WifiBackendStateDisconnected, true, "[W][Wifi] Association while disconnected"},
        {false, 0x90, 1, WifiBackendStateDisconnected, true, "[D][Wifi] No response from AP, current state: 0"},
        {true, 0x90, 16, WifiBackendStateReconnecting, true, "[D][Wifi] No response from AP, current state: 2"},
        {true, 0x90, 0x81, WifiBackendStateReconnecting, true, "[D][Wifi] No response from AP, current state: 2"},
        {true, 0x90, 2, WifiBackendStateConnected, true, "[T][Wifi] Authentication error"},
        {true, 0x90, 3, WifiBackendStateConnected, true, "[D][Wifi] AP not found, current state: 1"},
        {true, 0x90, 6, WifiBackendStateConnected, true, "[W][Wifi] Deassociation by user request while disconnected"},
        {true, 0x90, 9, WifiBackendStateConnected, true, "[E][Wifi] BUG: Unhandled reason code 0x9, please report"},
        {true, 0x9A, 1, WifiBackendStateReconnecting, true, "[D][Wifi] No response from AP, current state: 2"},
        {true, 0x20, 5, WifiBackendStateConnected, false, "[T][Wifi] Module state: 0x20, reason: 0x5"},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            // Trace level, so that the "[T]" lines in the table reach the log.
            vexo_log_set_level(VexoLogLevelTrace);
            wifitest::World& w = start();
            if (c.connected_first) {
                EXPECT_EQ(connect_home(), WifiStatusOk);
                // The connect's first push is consumed, so that the wait below sees only the push
                // caused by the event.
                ASSERT_TRUE(w.client->wait_reply(200, of_type(4)));
            }
            post_state(c.state, c.reason);
            EXPECT_TRUE(wait_log(c.line, 200)) << c.line;
            EXPECT_EQ(w.wifi->state, c.after);
            auto push = w.client->wait_reply(200, of_type(4));
            EXPECT_EQ(push.has_value(), c.pushes);
            if (push) {
                EXPECT_EQ(push->info_state(), c.after);
            }
        }, wifitest::options()));
    }
}

TEST(WifiModuleState, AnAssociationWhileDisconnectedStartsTheTimerWithState0) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // An association reported while disconnected starts the push timer. Both the first push
        // and the one 15 s later carry state 0.
        post_state(0x80, 0);
        auto first = w.client->wait_reply(200, of_type(4));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->info_state(), 0);
        EXPECT_EQ(first->status, WifiStatusOk);
        auto second = w.client->wait_reply(15100, of_type(4));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->info_state(), 0);
    }, wifitest::options()));
}

// The SDK's event thread also carries received frames and BLE's events, so it waits for
// room in the full event queue only as long as one request can hold the service. Here
// the service waits on an Init whose MAC address the network processor takes longer
// than that to give.
TEST(WifiModuleState, TheSdkEventThreadWaitsForRoomOnlyAsLongAsOneRequestCanHoldTheService) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        EXPECT_EQ(connect_home(), WifiStatusOk);
        ASSERT_TRUE(w.client->wait_reply(200, of_type(4)));
        // Init's MAC read is made to take 2 s longer than the event thread's wait. The service
        // stays held by that request for longer than the event thread is willing to wait for room.
        model().set_command_time_us((WIFI_SDK_EVENT_WAIT_MS + 2000ull) * 1000ull);
        w.client->init();
        vexo_delay_ms(10);  // the service waits for the address
        // Restored once Init's command is under way, so that later commands run at normal speed.
        model().set_command_time_us(sim::nwp::kDefaultCommandTimeUs);
        // The event queue fills up while the service is held. The event thread then blocks on the
        // last event that does not fit.
        for (int i = 0; i < 4; ++i) post_state(0x20, 5);  // the fourth finds the queue full
        std::vector<uint8_t> packet(16, 0);
        // The packet sits behind the blocked event, so its bad length is counted only once the
        // thread gives up on the event and goes on reading: the count is 0 before the drop and 1
        // after it.
        packet[0] = 0xFF;  // an impossible length: counted as it is read
        model().post_raw_packet(packet);
        const char* dropped =
            "[W][Wifi] Dropped module state event from the network processor (1 total): the event queue stayed full";
        // One second before the limit nothing has been dropped yet. Within the next 2 s the drop
        // is logged with a running total of 1.
        vexo_delay_ms(WIFI_SDK_EVENT_WAIT_MS - 1000);
        EXPECT_FALSE(log_has(dropped));
        EXPECT_EQ(w.wifi->rx_invalid_count, 0u);
        EXPECT_TRUE(wait_log(dropped, 2000));
        vexo_delay_ms(10);
        EXPECT_EQ(w.wifi->rx_invalid_count, 1u);
        EXPECT_EQ(w.wifi->event_drop_count, 1u);
        // The address at last: the answer goes, and the service goes on.
        auto reply = w.client->wait_reply(5000, of_type(0));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, WifiStatusOk);
        EXPECT_EQ(w.wifi->state, WifiBackendStateConnected);
    }, wifitest::options()));
}

// ---- The backend-information push

TEST(WifiBackendInfo, APushIsOkOnlyWhenBothReadsWere) {
    struct Case {
        bool fail_info;
        bool fail_rssi;
        uint8_t status;
    };
    // In every case, including the one where only one read fails, the push is Error. BSSID,
    // channel and RSSI are all zero, so no half-filled push goes out.
    for (const Case c : {Case{false, true, WifiStatusError}, Case{true, false, WifiStatusError},
                         Case{true, true, WifiStatusError}}) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = start();
            EXPECT_EQ(connect_home(), WifiStatusOk);
            ASSERT_TRUE(w.client->wait_reply(200, of_type(4)));
            // The failures are armed after the first push, so they hit the reads of the periodic
            // push 15 s later. Codes are logged in hex without a prefix.
            if (c.fail_info) model().fail_command(sim::nwp::Command::WirelessInfo, 0x33);
            if (c.fail_rssi) model().fail_command(sim::nwp::Command::SignalStrength, 0x44);
            auto push = w.client->wait_reply(15100, of_type(4));
            ASSERT_TRUE(push);
            EXPECT_EQ(push->status, c.status);
            EXPECT_EQ(push->info_state(), WifiBackendStateConnected);
            EXPECT_EQ(push->info_bssid(), (sim::nwp::Mac{}));
            EXPECT_EQ(push->info_channel(), 0);
            EXPECT_EQ(push->info_rssi(), 0);
            EXPECT_EQ(log_has("[E][Wifi] Failed to get wireless info: 33"), c.fail_info);
            EXPECT_EQ(log_has("[E][Wifi] Failed to get RSSI: 44"), c.fail_rssi);
        }, wifitest::options()));
    }
}

// ---- What bad requests get

TEST(WifiBadRequests, FramesOfAnotherSizeAreDroppedWithoutAnswer) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // A request must be exactly 100 bytes. One short, one long, tiny and oversized frames are
        // each logged with their size and answered with nothing, and an Init afterwards is still
        // served.
        for (size_t size : {99u, 101u, 1u, 1019u}) {
            std::vector<uint8_t> payload(size, 0);
            w.client->send_control(payload);
            EXPECT_TRUE(wait_log("[W][Wifi] Dropped request of " + std::to_string(size) + " bytes, expected 100", 200))
                << size;
        }
        EXPECT_FALSE(w.client->wait_reply(300));
        w.client->init();  // still served
        EXPECT_TRUE(w.client->wait_reply(300));
    }, wifitest::options()));
}

TEST(WifiBadRequests, UnknownTypesAndSecurityModesAreAnsweredWithError) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // Unknown types are answered with the same type byte and Error. Type 4, which the push
        // uses, is not a valid request.
        for (unsigned type : {4u, 5u, 6u, 7u, 200u, 255u}) {
            w.client->request(static_cast<uint8_t>(type));
            auto reply = w.client->wait_reply(300);
            ASSERT_TRUE(reply) << type;
            EXPECT_EQ(reply->type, type);
            EXPECT_EQ(reply->status, WifiStatusError);
            EXPECT_TRUE(log_has("[E][Wifi] Unsupported request type: " + std::to_string(type)));
        }
        // Modes from 8 up are invalid. Each is answered Error on type 2 and logged once, with
        // nothing stored and no association.
        for (unsigned mode : {8u, 0x80u, 255u}) {
            w.client->connect(wifitest::kHomeSsid, wifitest::kHomePassphrase, static_cast<uint8_t>(mode));
            auto reply = w.client->wait_reply(300);
            ASSERT_TRUE(reply) << mode;
            EXPECT_EQ(reply->type, 2);
            EXPECT_EQ(reply->status, WifiStatusError);
        }
        EXPECT_EQ(wifitest::log_count("[E][Wifi] Invalid WifiSecurityMode value"), 3u);
        EXPECT_EQ(sim::sdk::credential(1), nullptr);  // nothing stored
        EXPECT_EQ(model().station().associated_with(), -1);
    }, wifitest::options()));
}

TEST(WifiBadRequests, NamesAndPassphrasesWithoutTerminatorsStayInTheirFields) {
    EXPECT_SIM_OK(simtest::run([] {
        wifitest::World& w = start();
        // Type 2 goes in byte 0 and mode 2 in byte 99, and every byte in between is 'x'. The
        // passphrase field is the 64 bytes from offset 35 up to the mode byte, and the SSID fills
        // the bytes before it.
        std::vector<uint8_t> request(100, 'x');
        request[0] = 2;
        request[99] = 2;
        w.client->send_control(request);
        auto reply = w.client->wait_reply(20000, of_type(2));
        ASSERT_TRUE(reply);
        // The unterminated SSID matches no network, and the passphrase is cut at its field's 64
        // bytes rather than running on into the mode byte.
        EXPECT_EQ(reply->status, WifiStatusAccessPointNotFound);
        ASSERT_NE(sim::sdk::credential(1), nullptr);
        EXPECT_EQ(sim::sdk::credential(1)->size(), 64u);
    }, wifitest::options()));
}

// ---- Secrets

TEST(WifiSecrets, NoPassphraseReachesTheLog) {
    EXPECT_SIM_OK(simtest::run([] {
        // Trace level lets every log line through, so the search below covers the most output.
        vexo_log_set_level(VexoLogLevelTrace);
        wifitest::World& w = start();
        // The secrets pass through a failed connect, a successful one, and a changed passphrase
        // that ends the connection.
        w.client->connect(wifitest::kHomeSsid, "wrong-passphrase-1234", 2);
        ASSERT_TRUE(w.client->wait_reply(20000, of_type(2)));
        EXPECT_EQ(connect_home(), WifiStatusOk);
        air().set_passphrase(w.home, "changed-passphrase-5678");
        ASSERT_TRUE(w.client->wait_reply(20000, [](const WifiReply& r) {
            return r.type == 4 && r.info_state() == WifiBackendStateDisconnected;
        }));
        // A 99-byte frame, dropped for its size, with a secret placed at the passphrase offset,
        // 35.
        std::vector<uint8_t> bad(99, 'z');
        std::memcpy(&bad[35], "short-frame-secret", 18);
        w.client->send_control(bad);
        vexo_delay_ms(100);
        const std::string& log = simtest::collected_log();
        // A non-empty log ensures that the searches below had something to look through.
        EXPECT_FALSE(log.empty());
        for (const char* secret : {wifitest::kHomePassphrase, "wrong-passphrase-1234", "changed-passphrase-5678",
                                   "short-frame-secret"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }, wifitest::options()));
}

}  // namespace
