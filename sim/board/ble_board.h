// The run command's Bluetooth LE: the main processor's side of link channel 5 (its BLE
// client) and a simulated phone near the board that a person attaches.
//
// Once the chip announces channel 5, the main processor announces it too, sends the
// system Init, then each service's Init with its first values (a serial number, revisions,
// a battery level, the serial services' greetings), then Enable; it writes the replies,
// the device's status reports and every value a phone wrote (as it reaches the main
// processor) to the log.
//
// The phone ("phone connect", Ctrl+T p): it connects, exchanges the MTU, pairs (or,
// bonded, encrypts with its stored key), discovers the attribute table, subscribes to
// every characteristic that notifies or indicates, and reads every readable one; the log
// shows what it reads and every value it receives. A device that answers no pairing (or
// encryption) request within 2 s is used unpaired. Board actions:
//
//     phone connect | disconnect | scan | forget      phone read NAME      phone write NAME TEXT
//     ble push NAME TEXT (the main processor's new value)   ble name TEXT   ble forget
//     ble status   ble enable   ble disable
//
// NAME is one of serial, hardware, software, battery, battery-status, uart-rx, uart-tx,
// uart-cnt, hm10-rx, hm10-tx, events. At a terminal Ctrl+T w asks for a line that the
// phone writes to uart-rx.
//
// With an outside main processor on the link there is no BLE client of ours: the phone
// works as ever (what it writes goes to the outside program), and the `ble` actions say
// that they need the built-in main processor.
//
// All calls are made on the simulated CPU (the frame listener, board actions, events).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_controls.h"
#include "board/escape_keys.h"
#include "mainproc/ble_client.h"
#include "nwp/ble_phone.h"

namespace sim::board {

class BleBoard {
public:
    using Log = std::function<void(const std::string& line)>;
    // `peer`: the built-in main processor, null when an outside one is on the link.
    BleBoard(mainproc::MainProcessor* peer, Log log);
    ~BleBoard();

    // After each frame from the chip.
    void poll();
    void add_actions(BoardActions& actions);
    void add_keys(EscapeKeys& keys);
    // The phone writes this text to uart-rx.
    void write_line(const std::string& text);

    nwp::Phone& phone() { return *phone_; }

private:
    struct Named {
        const char* name;
        uint16_t service;
        uint16_t index;
        const char* uuid;
    };
    static const Named* find_named(const std::string& name);
    static const Named* find_by_uuid(const nwp::Uuid& uuid);
    void listen_to_client();
    void attached();
    void wait_for_security(const std::string& request);
    void end_security_wait();
    void security_done();
    void after_security();
    void discovered(const std::optional<nwp::GattDatabase>& db);
    void request(uint32_t id, std::function<void(const nwp::AttResult&)> done);
    uint16_t handle_of(const Named& named) const;
    ActionResult phone_action(const std::string& args);
    ActionResult ble_action(const std::string& args);
    void note(const std::string& text) { log_("ble: " + text); }
    static std::string describe_value(const std::vector<uint8_t>& value);
    std::string name_of_handle(uint16_t handle) const;

    std::unique_ptr<mainproc::BleClient> client_;  // null with an outside main processor
    std::unique_ptr<nwp::Phone> phone_;
    Log log_;
    bool initialised_ = false;
    bool services_sent_ = false;
    std::optional<nwp::GattDatabase> db_;
    std::map<uint32_t, std::function<void(const nwp::AttResult&)>> pending_;
    uint64_t security_wait_ = 0;  // the event that ends the wait for a security answer; 0: none
};

}  // namespace sim::board
