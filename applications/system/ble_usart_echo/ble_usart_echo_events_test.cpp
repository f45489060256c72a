// The serial echo demonstration's callbacks: each copies its event into the current app
// and raises the worker's flag for it; a write's length is held to the value bytes its
// record carries; with no app running an event is dropped.
#include <cstring>

#include "ble_usart_echo/ble_usart_echo_i.h"
#include "ble_usart_echo/ble_usart_echo_test_support.h"

namespace {

using namespace echotest;

// An app whose worker is the calling thread, current while it lives.
struct CurrentApp {
    // Zeroing makes every field start at 0, and making the calling thread the worker means the
    // callbacks' flags land on the test itself.
    CurrentApp() {
        std::memset(&app, 0, sizeof app);
        app.thread = vexo_thread_get_current();
        // After the app is made current, any flags already pending are cleared with a zero-timeout
        // wait, so each check sees only what the callbacks raise.
        ble_usart_echo_app_set_current(&app);
        (void)vexo_thread_flags_wait(BLE_USART_ECHO_FLAGS_ALL, VexoFlagWaitAny, 0);
    }
    // Clearing the current app on exit means events in later tests reach nothing.
    ~CurrentApp() { ble_usart_echo_app_set_current(nullptr); }
    // The flags raised so far, cleared.
    uint32_t flags() {
        // A zero-timeout wait both returns and clears the raised flags. When none are raised it
        // returns a value with the error bit set, reported here as 0.
        const uint32_t raised = vexo_thread_flags_wait(BLE_USART_ECHO_FLAGS_ALL, VexoFlagWaitAny, 0);
        return (raised & VexoFlagError) != 0 ? 0 : raised;
    }
    BLEUsartEchoApp app;
};

TEST(BleUsartEchoEvents, AWriteLengthIsHeldToTheValueBytesOfItsRecord) {
    const struct {
        uint8_t claimed;
        uint8_t used;
    } cases[] = {{0, 0}, {1, 1}, {239, 239}, {240, 240}, {241, 240}, {255, 240}};
    for (const auto& c : cases) {
        rsi_ble_event_write_t event{};
        event.length = c.claimed;
        EXPECT_EQ(ble_usart_echo_app_write_length(&event), c.used) << int{c.claimed};
    }
    EXPECT_SIM_OK(simtest::run([] {
        CurrentApp current;
        for (uint8_t claimed : {uint8_t{3}, uint8_t{241}, uint8_t{255}}) {
            rsi_ble_event_write_t event{};
            event.pkt_type = RSI_BLE_WRITE_REQUEST_EVENT;
            event.handle[0] = 0x12;
            event.length = claimed;
            // The value bytes are filled past any claimed length, so the clamped length is what
            // keeps the copy's extra bytes out of use.
            std::memset(event.att_value, 'z', sizeof event.att_value);
            ble_usart_echo_app_on_gatt_write_event(0, &event);
            EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_WRITE);
            EXPECT_EQ(current.app.app_ble_write_event.length, claimed > 240 ? 240 : claimed);
            // The handle and packet type must survive the whole-record copy unchanged.
            EXPECT_EQ(current.app.app_ble_write_event.handle[0], 0x12);
            EXPECT_EQ(current.app.app_ble_write_event.pkt_type, RSI_BLE_WRITE_REQUEST_EVENT);
        }
    }));
}

TEST(BleUsartEchoEvents, EachEventIsCopiedAndRaisesItsFlag) {
    EXPECT_SIM_OK(simtest::run([] {
        CurrentApp current;
        BLEUsartEchoApp& app = current.app;
        // The raw bytes are in the reverse of their text order, as peer_text shows.
        const uint8_t peer[RSI_DEV_ADDR_LEN] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x41};
        const std::string peer_text = "41:02:03:04:05:06";
        const auto text = [](const uint8_t* t) { return std::string(reinterpret_cast<const char*>(t)); };

        rsi_ble_event_enhance_conn_status_t enhanced{};
        std::memcpy(enhanced.dev_addr, peer, sizeof peer);
        ble_usart_echo_app_on_enhance_conn_status_event(0, &enhanced);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_CONNECT);
        EXPECT_EQ(std::memcmp(app.remote_dev_address, peer, sizeof peer), 0);
        EXPECT_EQ(text(app.str_remote_address), peer_text);

        rsi_ble_event_conn_status_t plain{};
        // Only the first byte is set, which is enough to see that the plain connect event replaced
        // the address left by the enhanced one.
        plain.dev_addr[0] = 0x99;
        ble_usart_echo_app_on_connect_event(0, &plain);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_CONNECT);
        EXPECT_EQ(app.remote_dev_address[0], 0x99);

        rsi_ble_event_conn_update_t update{};
        std::memcpy(update.dev_addr, peer, sizeof peer);
        update.conn_interval = 8;
        update.timeout = 2000;
        ble_usart_echo_app_on_conn_update_complete_event(0, &update);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_CONN_UPDATE);
        EXPECT_EQ(app.event_conn_update_complete.timeout, 2000);
        // The update event also brings back the raw peer bytes that the plain connect had
        // overwritten.
        EXPECT_EQ(std::memcmp(app.remote_dev_address, peer, sizeof peer), 0);

        rsi_ble_event_remote_features_t features{};
        features.remote_features[0] = 0x20;
        features.remote_features[1] = 0x01;
        ble_usart_echo_app_simple_peripheral_on_remote_features_event(0, &features);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_REMOTE_FEATURES);
        EXPECT_EQ(app.remote_dev_feature.remote_features[1], 0x01);

        rsi_ble_event_data_length_update_t length{};
        length.MaxTxOctets = 251;
        ble_usart_echo_app_data_length_change_event(0, &length);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_DATA_LENGTH);
        EXPECT_EQ(app.data_length_update.MaxTxOctets, 251);

        rsi_ble_event_phy_update_t phy{};
        phy.TxPhy = 2;
        ble_usart_echo_app_phy_update_complete_event(0, &phy);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_PHY_UPDATE);
        EXPECT_EQ(app.app_phy_update_complete.TxPhy, 2);

        rsi_ble_event_le_dev_buf_ind_t more{};
        ble_usart_echo_app_more_data_req_event(0, &more);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_MORE_DATA);

        rsi_ble_event_mtu_t mtu{};
        std::memcpy(mtu.dev_addr, peer, sizeof peer);
        // Changing only the first byte makes the text end in ":07", which shows the MTU event
        // rewrote the text address.
        mtu.dev_addr[0] = 0x07;
        mtu.mtu_size = 247;
        ble_usart_echo_app_on_mtu_event(0, &mtu);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_MTU);
        EXPECT_EQ(app.app_ble_mtu_event.mtu_size, 247);
        EXPECT_EQ(text(app.str_remote_address), "41:02:03:04:05:07");

        rsi_ble_event_disconnect_t gone{};
        std::memcpy(gone.dev_addr, peer, sizeof peer);
        // The reason 0x13 is ignored; the disconnect restores the text from its own address.
        ble_usart_echo_app_on_disconnect_event(0x13, &gone);
        EXPECT_EQ(current.flags(), BLE_USART_ECHO_FLAG_DISCONNECT);
        EXPECT_EQ(text(app.str_remote_address), peer_text);

        rsi_ble_event_adv_report_t report{};
        ble_usart_echo_app_on_adv_report_event(0, &report);
        // An advertising report raises no flag and only sets device_found.
        EXPECT_EQ(current.flags(), 0u);
        EXPECT_EQ(app.device_found, 1);
    }));
}

// After the app has gone (or before one runs) an event reaches nothing.
TEST(BleUsartEchoEvents, WithNoAppAnEventIsDropped) {
    EXPECT_SIM_OK(simtest::run([] {
        // This app is never made current, so the callbacks below must leave it untouched.
        BLEUsartEchoApp app;
        std::memset(&app, 0, sizeof app);
        app.thread = vexo_thread_get_current();
        ble_usart_echo_app_set_current(nullptr);
        (void)vexo_thread_flags_wait(BLE_USART_ECHO_FLAGS_ALL, VexoFlagWaitAny, 0);
        rsi_ble_event_write_t event{};
        event.length = 3;
        ble_usart_echo_app_on_gatt_write_event(0, &event);
        rsi_ble_event_disconnect_t gone{};
        ble_usart_echo_app_on_disconnect_event(0x13, &gone);
        // With both events dropped no flag was raised, so the zero-timeout wait returns the
        // resource error.
        EXPECT_EQ(vexo_thread_flags_wait(BLE_USART_ECHO_FLAGS_ALL, VexoFlagWaitAny, 0), VexoFlagErrorResource);
        EXPECT_EQ(app.app_ble_write_event.length, 0);
    }));
}

}  // namespace
