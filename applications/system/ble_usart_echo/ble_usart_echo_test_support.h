// The serial echo demonstration under test: the command entered from an outer shell, its
// notifications read as they come, and a simulated phone that connects, subscribes and
// writes.
#pragma once

#include <string>
#include <vector>

#include "ble_usart_echo/ble_usart_echo.h"
#include "cli/shell/cli_shell_line_test_support.h"
#include "nwp/ble_controller.h"
#include "nwp/ble_phone.h"
#include "nwp/nwp.h"
#include "rsi_bt.h"
#include "sl_wifi.h"

namespace echotest {

inline const std::string kGreeting =
    "\r\n+-----------------------------+\r\n| Welcome to BLE USART shell! |\r\n"
    "+-----------------------------+\r\n\r\n"
    "This application emulates an BLE USART named \"KVX_Usart_Echo\" with the ability to connect to it.\r\n";

inline const sim::nwp::Uuid kServiceUuid = sim::nwp::Uuid::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
inline const sim::nwp::Uuid kReceiveUuid = sim::nwp::Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
inline const sim::nwp::Uuid kTransmitUuid = sim::nwp::Uuid::parse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");

// One notification line as the shell prints it (each "\r\n" piece of a text is one).
inline std::string label(const std::string& text) {
    std::string lines;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find("\r\n", start);
        lines += "\033[96m[ble_usart]\033[0m " + text.substr(start, at == std::string::npos ? at : at - start) +
                 "\033[0m\033[0K\r\n";
        if (at == std::string::npos) return lines;
        start = at + 2;
    }
}
inline std::string red(const std::string& text) { return label("\033[31m" + text + "\033[0m"); }

// The notification lines in what the shell printed (without the prompt's redraws).
inline std::string notifications(const std::string& printed) {
    const std::string start = "\033[96m[ble_usart]";
    const std::string end = "\033[0K\r\n";
    std::string lines;
    for (size_t at = printed.find(start); at != std::string::npos; at = printed.find(start, at)) {
        const size_t stop = printed.find(end, at);
        if (stop == std::string::npos) break;
        lines += printed.substr(at, stop + end.size() - at);
        at = stop + end.size();
    }
    return lines;
}

// What the shell printed until its notifications hold `until` (or `limit_ms` of
// simulated time passed).
inline std::string read_until(PipeSide* terminal, const std::string& until, int limit_ms = 10'000) {
    std::string printed;
    for (int waited = 0; waited < limit_ms; waited += 20) {
        vexo_delay_ms(20);
        printed += shelltest::drain(terminal);
        if (!until.empty() && notifications(printed).find(until) != std::string::npos) break;
    }
    return printed;
}

inline sim::nwp::BleController& controller() { return sim::nwp::model().ble(); }

inline std::string address_text(const uint8_t* address) {
    uint8_t text[RSI_DEV_ADDR_STR_LEN] = {};
    rsi_6byte_dev_address_to_ascii(text, address);
    return std::string(reinterpret_cast<char*>(text));
}

// The version line as the network processor reports its version.
inline std::string version_line() {
    sl_wifi_firmware_version_t v{};
    EXPECT_EQ(sl_wifi_get_firmware_version(&v), SL_STATUS_OK);
    char text[80];
    snprintf(text, sizeof text, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
             v.security_version, v.patch_num, v.customer_id, v.build_num);
    return text;
}

inline const std::string kAdvertising = "Start advertising ... Local Name : KVX_Usart_Echo";

// The demonstration entered from the outer shell; its start's notifications read off until
// `until` (by default the last line of a good start), "exit" typed at the end.
struct Shell {
    explicit Shell(const std::string& until = label(kAdvertising)) : outer("ble_usart_echo", ble_usart_echo_command, 2048) {
        const std::string typed = "ble_usart_echo\r";
        EXPECT_EQ(pipe_send(terminal(), typed.data(), typed.size()), typed.size());
        const std::string printed = read_until(terminal(), until);
        EXPECT_EQ(printed.rfind("ble_usart_echo\r\n" + kGreeting + "\r\nble_usart>: ", 0), 0u) << printed;
        start_notes = notifications(printed);
    }
    ~Shell() {
        if (!exited) exit();
    }
    void exit() {
        EXPECT_EQ(shelltest::type_line(terminal(), "exit", "917"), "");
        exited = true;
    }
    std::string line(const std::string& text) { return shelltest::type_line(terminal(), text, "ble_usart"); }
    // The next notifications, until `until` has come.
    std::string next(const std::string& until, int limit_ms = 10'000) {
        return notifications(read_until(terminal(), until, limit_ms));
    }
    // Every notification within the next `ms` of simulated time.
    std::string during(int ms) { return notifications(read_until(terminal(), "", ms)); }
    PipeSide* terminal() const { return outer.terminal(); }

    shelltest::CommandShell outer;
    std::string start_notes;
    bool exited = false;
};

// What a phone's connection shows in the shell: the connection, the phone's features,
// the connection parameters, the data length and, half a second later, the 2M PHY.
inline std::string connection_notes(const std::string& peer) {
    return label("Connected, str_remote_address : " + peer) + label("Feature received is 0x20") +
           label("Connection parameters update completed \r\n Connection interval = 8, Latency = 0, Supervision "
                 "Timeout = 2000") +
           label("Max_tx_octets: 251\r\nMax_tx_time: 17040\r\nMax_rx_octets: 251\r\nMax_rx_time: 17040") +
           label("Tx Phy rate = 0x2  and Rx Phy rate = 0x2");
}

// The handles of the service as the phone discovered it.
struct Handles {
    uint16_t receive = 0;
    uint16_t transmit = 0;
    uint16_t transmit_cccd = 0;
};

inline Handles handles_of(const sim::nwp::GattDatabase& db) {
    Handles h;
    const sim::nwp::GattCharacteristic* receive = db.characteristic(kReceiveUuid);
    const sim::nwp::GattCharacteristic* transmit = db.characteristic(kTransmitUuid);
    if (receive != nullptr) h.receive = receive->value_handle;
    if (transmit != nullptr) {
        h.transmit = transmit->value_handle;
        h.transmit_cccd = transmit->cccd_handle;
    }
    return h;
}

inline std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// `count` printable bytes that differ along the way.
inline std::string pattern(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('A' + i % 26));
    return text;
}

}  // namespace echotest
