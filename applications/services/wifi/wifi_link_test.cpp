// Sending to the main processor once the link has failed: responses and frames are
// dropped and counted, the failure is logged once, and the service goes on.
#include <string>

#include "core/kernel.h"
#include "lwip/tcpip.h"
#include "nwp/nwp.h"
#include "wifi/wifi_test_support.h"

namespace {

using sim::nwp::Mac;
using wifitest::log_count;

constexpr Mac kLanHostMac{0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr const char* kLinkDown =
    "[W][Wifi] Link to the main processor is down: dropping what Wifi sends it from now on";

sim::nwp::Air& air() { return sim::nwp::air(); }

TEST(WifiLink, AfterALinkErrorResponsesAndFramesAreDroppedCountedAndLoggedOnce) {
    struct Case {
        bool wrong_check;  // else the main processor stops reading
        const char* error;
    };
    const Case cases[] = {
        {true, "[E][Intercom] Corrupt frame received"},
        {false, "[E][Intercom] Other side is not responding"},
    };
    for (const Case& c : cases) {
        EXPECT_SIM_OK(simtest::run([c] {
            wifitest::World& w = wifitest::start();
            EXPECT_EQ(wifitest::connect_home(), WifiStatusOk);
            ASSERT_TRUE(w.client->wait_reply(200, [](const sim::mainproc::WifiReply& r) { return r.type == 4; }));
            if (c.wrong_check) {
                w.peer->send_raw_frame(3, 6, {1, 2, 3, 4, 5, 6}, 0xBAD0);
            } else {
                w.peer->set_reading(false);
            }
            ASSERT_TRUE(wifitest::wait_log(c.error, 10000)) << c.error;
            EXPECT_EQ(w.wifi->response_drop_count, 0u);
            EXPECT_EQ(w.wifi->intercom_drop_count, 0u);

            // Frames for the main processor, one line for them all.
            const size_t host = air().attach_host(w.home, kLanHostMac, [](const sim::nwp::Frame&) {});
            for (int i = 0; i < 3; ++i) air().host_send(host, wifitest::ethernet(kBroadcast, kLanHostMac, 0x0806, 28));
            vexo_delay_ms(50);
            EXPECT_EQ(w.wifi->intercom_drop_count, 3u);
            EXPECT_EQ(log_count(kLinkDown), 1u);
            // The periodic push, and the one of the access point's loss.
            vexo_delay_ms(15000);
            EXPECT_EQ(w.wifi->response_drop_count, 1u);
            air().set_present(w.home, false);
            ASSERT_TRUE(wifitest::wait_log("[D][Wifi] No response from AP, current state: 2", 10000));
            vexo_delay_ms(10);
            EXPECT_EQ(w.wifi->response_drop_count, 2u);
            EXPECT_EQ(w.wifi->state, WifiBackendStateReconnecting);
            LOCK_TCPIP_CORE();
            EXPECT_FALSE(netif_is_up(&w.wifi->netif));
            UNLOCK_TCPIP_CORE();
            EXPECT_EQ(log_count(kLinkDown), 1u);
            EXPECT_EQ(log_count("[W][Wifi] Dropped frame for the main processor (1 total), link not ready"), 0u);
        }, wifitest::options()));
    }
}

}  // namespace
