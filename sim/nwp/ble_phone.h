// A simulated phone: a BLE central near the board, a test peer of our own. It scans the
// network processor's advertising (the raw advertising and scan-response bytes),
// connects (admitted or refused by the controller's filter policy and accept list),
// exchanges the MTU (any figure, one below 23 included), pairs with Just Works and keeps
// the bond, encrypts a later connection with the stored key, discovers the attribute
// table and reads, writes (request or command, any length, any handle), subscribes,
// receives notifications and indications (confirming them by its policy) and
// disconnects. Several phones can be near the board at once; one is connected at a time.
//
// A phone with privacy on (the default) shows a new resolvable private address at each
// connection, made from its identity resolving key, and distributes that key and its
// identity address when it pairs.
//
// Every PDU takes the controller's air time (ble_controller.h) each way, in simulated
// time. All calls are made on the simulated CPU with the run token held. The `start_*`
// calls and the callbacks work anywhere there (events, the run command); the blocking
// calls wait in simulated time and only from a task (a test body).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ble_types.h"

namespace sim::nwp {

class BleController;

// The blocking calls' steps between looks at their condition, in simulated ms.
constexpr uint32_t kPhonePollMs = 10;

struct GattCharacteristic {
    uint16_t declaration_handle = 0;
    uint8_t properties = 0;
    uint16_t value_handle = 0;
    Uuid uuid;
    uint16_t cccd_handle = 0;  // 0 when it has no client configuration
};

struct GattService {
    uint16_t start_handle = 0;
    uint16_t end_handle = 0;
    Uuid uuid;
    std::vector<GattCharacteristic> characteristics;
};

struct GattDatabase {
    std::vector<GattService> services;
    const GattService* service(const Uuid& uuid) const;
    // The first characteristic of that UUID in any service.
    const GattCharacteristic* characteristic(const Uuid& uuid) const;
    const GattCharacteristic* by_value_handle(uint16_t handle) const;
};

// The outcome of one attribute protocol request.
struct AttResult {
    bool done = false;       // an answer came
    bool timed_out = false;  // none came in time (or the link went down first)
    uint8_t error = 0;       // the attribute protocol error, 0 for success
    std::vector<uint8_t> value;  // a read's value
    std::vector<AttPdu::Entry> entries;  // a search's attributes
    uint64_t time_us = 0;        // when the answer came
    bool ok() const { return done && error == 0; }
};

// A value the device sent to the phone.
struct Received {
    uint16_t handle = 0;
    std::vector<uint8_t> value;
    bool indication = false;
    uint64_t time_us = 0;
};

// What the phone keeps of a bonded device.
struct PhoneBond {
    BleAddress device_identity{};
    uint8_t device_identity_type = kAddressPublic;
    Key device_irk{};
    Key ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    bool secure_connections = false;
};

enum class ConfirmPolicy : uint8_t {
    Auto,    // each indication is confirmed after the confirm delay
    Manual,  // confirm() confirms the oldest unconfirmed indication
    Never,
};

struct PhoneConfig {
    std::string name = "phone";
    BleAddress identity{0x01, 0x00, 0x00, 0xAA, 0x5E, 0xC0};  // C0:5E:AA:00:00:01
    uint8_t identity_type = kAddressPublic;
    // A new resolvable private address at each connection.
    bool privacy = true;
    Key irk{0x50, 0x48, 0x4F, 0x4E, 0x45, 0x2D, 0x49, 0x52, 0x4B, 0x2D, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31};
    // The MTU it offers in its exchange (exchange_mtu() may offer another).
    uint16_t mtu = 247;
    uint64_t features = kFeatureDataLengthExtension | kFeature2mPhy;
    bool secure_connections = true;
    uint8_t io_capability = kIoDisplayYesNo;
    ConfirmPolicy confirm = ConfirmPolicy::Auto;
    uint64_t confirm_delay_us = 2'000;
    // Its signal at the board's antenna, as the controller measures it on the connection.
    int8_t rssi_dbm = -58;
};

class Phone {
public:
    // In range of the board's controller (the network processor's) from now on.
    explicit Phone(PhoneConfig config = {});
    Phone(PhoneConfig config, BleController& controller);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    const PhoneConfig& config() const { return config_; }
    // The address it shows now (its identity, or its private address of this connection).
    BleAddress address() const { return address_; }
    uint8_t address_type() const { return address_type_; }

    // ---- Scanning: what it sees now; none while the controller does not advertise.
    std::optional<AdvertisingReport> scan_now() const;

    // ---- The connection
    bool connected() const { return link_ != 0; }
    // A connection attempt (start_connect) has neither succeeded nor given up yet.
    bool connecting() const { return connecting_; }
    bool encrypted() const { return encrypted_; }
    uint16_t mtu() const { return mtu_; }
    // Both ends of the connection take `mtu` (at least 23) as if an exchange had agreed
    // it, with nothing on the air and no word to the host: a harness puts the link back
    // where its run started.
    void set_link_mtu(uint16_t mtu);
    // Why the last connection attempt failed ("not advertising", "not admitted"), or
    // ended (the reason of the last disconnection).
    const std::string& last_failure() const { return last_failure_; }
    uint8_t disconnect_reason() const { return disconnect_reason_; }
    uint32_t connections() const { return connections_; }

    // ---- Its signal at the board, from now on (a phone carried nearer or farther).
    int8_t rssi_dbm() const { return config_.rssi_dbm; }
    void set_rssi_dbm(int8_t dbm) { config_.rssi_dbm = dbm; }

    // ---- Bonding
    const std::optional<PhoneBond>& bond() const { return bond_; }
    void set_bond(const PhoneBond& bond);
    void forget_bond();
    // Called after the bond changed: a pairing stored a new one, or set_bond() or
    // forget_bond() (what a phone keeps across runs writes it down).
    std::function<void()> on_bond_changed;
    // The last pairing failed with this reason (0: none failed).
    uint8_t pairing_failure() const { return pairing_failure_; }
    // The last encryption attempt failed with this status (0: none failed).
    uint8_t encryption_failure() const { return encryption_failure_; }

    // ---- Values from the device
    const std::vector<Received>& received() const { return received_; }
    void clear_received() { received_.clear(); }
    void set_confirm_policy(ConfirmPolicy policy, uint64_t delay_us = 2'000);
    // Confirms the oldest unconfirmed indication (Manual); false when none waits.
    bool confirm();
    size_t unconfirmed() const { return unconfirmed_; }

    // ---- Asynchronous (anywhere on the CPU). An attribute request waits behind the one
    // in flight, as a phone's stack queues them; each returns an id for result().
    // Tries to connect until `timeout_ms` has passed (a refusal ends the try at once).
    void start_connect(uint32_t timeout_ms = 1000);
    void start_disconnect();
    uint32_t start_mtu_exchange(uint16_t mtu);
    void start_pairing();
    void start_encryption();  // with the stored bond's key
    uint32_t start_read(uint16_t handle, uint16_t offset = 0);
    uint32_t start_write(uint16_t handle, std::vector<uint8_t> value);
    void write_command(uint16_t handle, std::vector<uint8_t> value);
    uint32_t start_prepare_write(uint16_t handle, uint16_t offset, std::vector<uint8_t> value);
    uint32_t start_execute_write(bool execute);
    const AttResult& result(uint32_t id) const;
    // Forgets the outcomes kept so far (ids count from 1 again); only while no request
    // waits or is in flight.
    void clear_results();
    // Reads the attribute table and calls `done` with it (none when a request failed).
    void start_discover(std::function<void(const std::optional<GattDatabase>&)> done);
    // Called as things happen (the run command's log).
    std::function<void(const Received&)> on_received;
    std::function<void()> on_connected;
    std::function<void(uint8_t reason)> on_disconnected;
    std::function<void(bool ok)> on_paired;
    std::function<void(bool ok)> on_encrypted;
    std::function<void(uint32_t id, const AttResult& result)> on_result;
    // Called whenever a blocking call would look at its condition again: the phone heard
    // something, or gave up connecting (a harness that drives it from events).
    std::function<void()> on_change;
    // Makes a task in wait() or wait_for_waker() look at its condition again; anywhere
    // on the CPU.
    void wake_waiter();

    // ---- Blocking (a task only), in simulated time.
    std::optional<AdvertisingReport> scan(uint32_t timeout_ms = 1000);
    bool connect(uint32_t timeout_ms = 1000);
    bool disconnect(uint32_t timeout_ms = 1000);
    bool wait_disconnected(uint32_t timeout_ms);
    // The MTU agreed (0 when the exchange failed).
    uint16_t exchange_mtu(uint16_t mtu, uint32_t timeout_ms = 1000);
    bool pair(uint32_t timeout_ms = 35'000);
    bool encrypt(uint32_t timeout_ms = 5000);
    // Reads the attribute table (services, characteristics, client configurations).
    std::optional<GattDatabase> discover(uint32_t timeout_ms = 5000);
    // A whole value: a read and, for a long one, blob reads of the rest.
    AttResult read(uint16_t handle, uint32_t timeout_ms = 5000);
    AttResult write(uint16_t handle, const std::vector<uint8_t>& value, uint32_t timeout_ms = 30'000);
    // Writes the client configuration (1 notifications, 2 indications, 0 off).
    AttResult subscribe(uint16_t cccd_handle, uint16_t value, uint32_t timeout_ms = 5000);
    bool wait_received(size_t count, uint32_t timeout_ms);
    bool wait_result(uint32_t id, uint32_t timeout_ms);
    // Until `done` holds or `timeout_ms` passed. `done` is looked at whenever the phone
    // hears something (or gives up connecting) and, unless `poll_ms` is 0, every `poll_ms`
    // too, for conditions that change without the air (advertising that starts). With 0
    // the task sleeps until the air or the time limit wakes it.
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done, uint32_t poll_ms = kPhonePollMs);
    // The same, woken only by wake_waiter() (and the time limit): a harness whose events
    // drive the phone (on_change) wakes its task once they are done.
    bool wait_for_waker(uint32_t timeout_ms, const std::function<bool()>& done);

    // ---- The controller's side (ble_controller.cpp)
    void link_up(uint32_t link, uint16_t mtu);
    void link_down(uint32_t link, uint8_t reason);
    void att_from_device(uint32_t link, const AttPdu& pdu);
    void smp_from_device(uint32_t link, const SmpPdu& pdu);

private:
    struct Pending {
        uint32_t id;
        AttPdu pdu;
    };
    void send_att(AttPdu pdu);
    void next_request();
    void finish_request(const AttPdu& answer);
    void pick_address();
    void wake();
    bool sleep_until(uint32_t timeout_ms, const std::function<bool()>& done, uint32_t poll_ms, bool on_news);
    uint32_t queue_request(AttPdu pdu);
    void try_connect();
    template <typename Action>
    void after(uint64_t us, Action action);
    void send_smp(const SmpPdu& pdu);
    struct Discovery {
        std::function<void(const std::optional<GattDatabase>&)> done;
        uint32_t search = 0;
        std::vector<AttPdu::Entry> entries;
        std::vector<uint32_t> reads;  // by entry, 0 for entries not read
        size_t waiting = 0;
        bool failed = false;
    };
    void discovery_step(uint32_t id);
    static GattDatabase build_database(const Discovery& d, const Phone& phone);
    std::vector<std::shared_ptr<Discovery>> discoveries_;

    PhoneConfig config_;
    BleController& controller_;
    BleAddress address_{};
    uint8_t address_type_ = kAddressPublic;
    uint32_t link_ = 0;  // the controller's id of the connection, 0 when none
    bool connecting_ = false;
    uint64_t connect_deadline_us_ = 0;
    bool encrypting_ = false;
    bool encrypted_ = false;
    uint16_t mtu_ = kAttDefaultMtu;
    uint32_t connections_ = 0;
    uint8_t disconnect_reason_ = 0;
    std::string last_failure_;
    std::optional<PhoneBond> bond_;
    PhoneBond pairing_;  // keys gathered while pairing
    bool pairing_active_ = false;
    uint8_t pairing_failure_ = 0;
    uint8_t encryption_failure_ = 0;
    std::vector<Received> received_;
    size_t unconfirmed_ = 0;
    std::deque<Pending> requests_;  // the first is in flight
    bool request_in_flight_ = false;
    std::vector<AttResult> results_;  // by id - 1
    uint32_t rotation_ = 0;
};

}  // namespace sim::nwp
