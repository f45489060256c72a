// Scans on the booted device: the main processor's Scan request is answered once with the
// networks in range, which the Wi-Fi service reads from the stored results of its
// extended scan for every network; the shell's scan test, an active scan, prints the same
// networks from its scan's event, on the same running device, and gives the service its
// scan-result callback back.
#include <string>

#include <gtest/gtest.h>

#include "device/booted_device.h"
#include "sdk/wifi_events.h"

namespace {

using sim::mainproc::WifiReply;

bool is_scan_answer(const WifiReply& reply) { return reply.type == 1; }

// The main processor's Scan, answered once: the run command's three networks in the
// air's order, with their link security modes and RSSI magnitudes.
void expect_scan_answer(booted::Device& d) {
    d.wifi.scan();
    const auto reply = d.wifi.wait_reply(5000, is_scan_answer);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->bytes.size(), 1016u);
    EXPECT_EQ(reply->scan_count(), 3);
    const auto entries = reply->scan();
    ASSERT_EQ(entries.size(), 3u);
    const struct {
        const char* ssid;
        uint8_t security;
        uint8_t rssi;
    } expected[] = {{"KovaHome", 2, 42}, {"KovaCafe", 0, 67}, {"KovaOffice", 5, 58}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].ssid, expected[i].ssid) << i;
        EXPECT_EQ(entries[i].security, expected[i].security) << i;
        EXPECT_EQ(entries[i].rssi, expected[i].rssi) << i;
    }
    // No second answer follows.
    EXPECT_FALSE(d.wifi.wait_reply(3000, is_scan_answer).has_value());
}

TEST(WifiScanOnTheDevice, TheServicesScanAndTheShellsScanEachListTheNetworksInRange) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        expect_scan_answer(d);
        const sim::sdk::WifiCallback service = sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS);
        ASSERT_NE(service.function, nullptr);

        ASSERT_TRUE(booted::shell_open());
        const std::string shown = booted::shell_command("wifi_cli_test wifi_scan");
        EXPECT_NE(shown.find("Scanning...\r\n3 scan results:\r\n"
                             "\r\n   SSID                 SECURITY NETWORK       BSSID      CHANNEL RSSI\r\n"
                             "KovaHome                    2,     1,   02:4b:41:50:00:01,    6,  -42\r\n"
                             "KovaCafe                    0,     1,   02:4b:41:50:00:02,   11,  -67\r\n"
                             "KovaOffice                  7,     1,   02:4b:41:50:00:03,    1,  -58\r\n"
                             "End"),
                  std::string::npos)
            << shown;

        // The service's callback is registered again, and it scans as before once the
        // shell's scan is over.
        EXPECT_EQ(sim::sdk::wifi_registered_callback(SL_WIFI_SCAN_RESULT_EVENTS), service);
        expect_scan_answer(d);
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

}  // namespace
