/*
 * Runs the board's Bluetooth LE side: a BleClient for the built-in main processor, when there is
 * one, and a simulated phone whose callbacks, set in the constructor, log what happens through
 * note. The phone's attach is a chain: attached exchanges the MTU and starts pairing or encryption
 * with a timed fallback, security_done ends that wait, and after_security starts discovery, whose
 * result discovered keeps in db_ to subscribe, read and resolve names. ATT callbacks wait in
 * pending_ under their request id until on_result delivers them. poll and the Init reply drive the
 * main processor's setup, and text actions drive both sides.
 */
#include "board/ble_board.h"

#include <cstdio>

#include "cpu/cpu.h"

namespace sim::board {

namespace {

using mainproc::BleFrame;

// Maps a status byte to its name by position; any status of 7 or more gives "?".
const char* status_name(uint8_t status) {
    static const char* const names[] = {"Reset", "Initialization", "Ready", "Advertising",
                                        "Connectable", "Connected", "Error"};
    return status < 7 ? names[status] : "?";
}

// Maps a command byte to its name by position among the nine entries; 9 or more gives "?".
const char* command_name(uint8_t command) {
    static const char* const names[] = {"Unknown", "Init",      "Deinit",        "Enable",       "Disable",
                                        "GetStatus", "SetStatus", "ForgetPairing", "SetDeviceName"};
    return command < 9 ? names[command] : "?";
}

// Each character of text becomes one byte, with no terminator; used for the first values and for
// written text.
std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// How long the phone waits for an answer to its pairing or encryption request before it
// goes on without, as a phone's app does with a peripheral that never answers one.
constexpr uint64_t kSecurityAnswerUs = 2'000'000;

}  // namespace

// Gives each NAME the actions accept its main-processor service and index and the UUID the phone
// finds; the null entry ends both searches. The service and index pairs are the ones
// listen_to_client fills and names in on_write.
const BleBoard::Named* BleBoard::find_named(const std::string& name) {
    static const Named table[] = {
        {"serial", 0, 0, "2A25"},
        {"hardware", 0, 1, "2A27"},
        {"software", 0, 2, "2A26"},
        {"battery", 1, 0, "2A19"},
        {"battery-status", 1, 1, "2BED"},
        {"uart-rx", 2, 0, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E"},
        {"uart-tx", 2, 1, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E"},
        {"uart-cnt", 2, 2, "6E400004-B5A3-F393-E0A9-E50E24DCCA9E"},
        {"hm10-rx", 3, 0, "0000FFE2-0000-1000-8000-00805F9B34FB"},
        {"hm10-tx", 3, 1, "0000FFE1-0000-1000-8000-00805F9B34FB"},
        {"events", 4, 0, "AF569D01-716A-452D-BE64-66E465766C29"},
        {nullptr, 0, 0, nullptr},
    };
    for (const Named* n = table; n->name != nullptr; ++n) {
        if (name == n->name) return n;
    }
    // Lookup by UUID goes through the same table.
    for (const Named* n = table; n->name != nullptr; ++n) {
        // A NAME that is no table name is tried as a UUID, compared as parsed Uuid values; the
        // size check keeps a text that parses to an empty Uuid from matching anything.
        if (nwp::Uuid::parse(name) == nwp::Uuid::parse(n->uuid) && nwp::Uuid::parse(name).size != 0) return n;
    }
    return nullptr;
}

// Goes through the UUID's text, so it finds an entry only when that text parses back to the same
// Uuid in find_named's second search.
const BleBoard::Named* BleBoard::find_by_uuid(const nwp::Uuid& uuid) { return find_named(uuid.text()); }

// Nonempty values made only of printable ASCII (0x20 to 0x7E) show as quoted text, and anything
// else as spaced hex bytes: {0x01, 0x00} gives "01 00". An empty value fails the text test and
// leaves out empty, so it shows as "(empty)".
std::string BleBoard::describe_value(const std::vector<uint8_t>& value) {
    bool text = !value.empty();
    for (uint8_t b : value) text = text && b >= 0x20 && b < 0x7F;
    if (text) return "\"" + std::string(value.begin(), value.end()) + "\"";
    std::string out;
    char pair[4];
    for (uint8_t b : value) {
        snprintf(pair, sizeof pair, "%02X ", b);
        out += pair;
    }
    if (!out.empty()) out.pop_back();
    return out.empty() ? "(empty)" : out;
}

// Before discovery, or for a handle that is no characteristic's value handle, the text is "handle
// 0x%04X", which fits text[16]. Known characteristics show their NAME and others their UUID.
std::string BleBoard::name_of_handle(uint16_t handle) const {
    if (db_) {
        if (const nwp::GattCharacteristic* c = db_->by_value_handle(handle)) {
            if (const Named* n = find_by_uuid(c->uuid)) return n->name;
            return c->uuid.text();
        }
    }
    char text[16];
    snprintf(text, sizeof text, "handle 0x%04X", handle);
    return text;
}

// client_ exists only with a built-in peer, and only then does the board listen to it.
BleBoard::BleBoard(mainproc::MainProcessor* peer, Log log)
    : client_(peer != nullptr ? std::make_unique<mainproc::BleClient>(*peer) : nullptr),
      phone_(std::make_unique<nwp::Phone>()),
      log_(std::move(log)) {
    if (client_) listen_to_client();
    phone_->on_connected = [this] { attached(); };
    phone_->on_disconnected = [this](uint8_t reason) {
        char text[64];
        snprintf(text, sizeof text, "phone disconnected (reason 0x%02X)", reason);
        note(text);
    };
    phone_->on_received = [this](const nwp::Received& r) {
        note("phone got " + name_of_handle(r.handle) + (r.indication ? " (indication) " : " (notification) ") +
             describe_value(r.value));
    };
    phone_->on_result = [this](uint32_t id, const nwp::AttResult& result) {
        const auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // The callback is moved out and its entry erased before it runs, so each callback runs at
        // most once and may itself add requests to pending_; ids not in pending_ are ignored.
        const auto done = std::move(it->second);
        pending_.erase(it);
        done(result);
    };
}

void BleBoard::listen_to_client() {
    client_->on_frame = [this](const BleFrame& f) {
        // Only system responses are logged. The Enable reply adds the status from its first data
        // byte, and the GetStatus reply adds the status and the address.
        if (!f.is_system() || f.frame_type != mainproc::kBleResponse) return;
        std::string text = std::string("main processor got the ") + command_name(f.command) + " reply, result " +
                           std::to_string(f.result);
        if (f.command == mainproc::kBleEnable && !f.data.empty()) text += std::string(", ") + status_name(f.data[0]);
        if (f.command == mainproc::kBleGetStatus) text += std::string(", ") + status_name(f.status()) + " " + f.address();
        note(text);
        // The first Init reply sends each service's first values and then Enable; services_sent_
        // keeps later Init replies from sending them again.
        if (f.command == mainproc::kBleInit && !services_sent_) {
            services_sent_ = true;
            client_->init_service(0, {{0, bytes("KV-SIM-000001")}, {1, bytes("R27")}, {2, bytes("1.0.0")}});
            client_->init_service(1, {{0, {87}}, {1, {0x01, 0x00, 0x00}}});
            client_->init_service(2, {{1, bytes("hello from the main processor")}, {2, {0, 0, 0, 0}}});
            client_->init_service(3, {{0, bytes("-")}, {1, bytes("hello")}});
            client_->init_service(4, {{0, {0, 0, 0, 0}}});
            client_->enable();
        }
    };
    client_->on_status = [this](const BleFrame& f) {
        note(std::string("device status ") + status_name(f.status()) +
             (f.address().empty() ? "" : " with " + f.address()));
    };
    client_->on_write = [this](const mainproc::BleWrite& w) {
        // The names table repeats find_named's service and index pairs; a pair outside it, or one
        // on a null entry, keeps the "service N index M" text.
        std::string name = "service " + std::to_string(w.service) + " index " + std::to_string(w.index);
        static const char* const names[5][3] = {{"serial", "hardware", "software"},
                                                {"battery", "battery-status", nullptr},
                                                {"uart-rx", "uart-tx", "uart-cnt"},
                                                {"hm10-rx", "hm10-tx", nullptr},
                                                {"events", nullptr, nullptr}};
        if (w.service < 5 && w.index < 3 && names[w.service][w.index] != nullptr) name = names[w.service][w.index];
        note("main processor got " + name + " = " + describe_value(w.value));
    };
}

BleBoard::~BleBoard() {
    // The pending security event captures this, so it is cancelled rather than left to run after
    // the board is gone.
    if (security_wait_ != 0) cpu::event_cancel(security_wait_);
}

void BleBoard::poll() {
    // Without a client there is no main-processor side to drive. The chip's announcement is acted
    // on once: announce, then the system Init, whose reply on_frame answers with the services.
    if (!client_) return;
    client_->poll();
    if (!initialised_ && client_->chip_announced()) {
        initialised_ = true;
        client_->announce();
        client_->init();
    }
}

// A result can already be final (done or timed out) when the request starts; then done runs at
// once and nothing is stored. Otherwise done waits in pending_, where a second request with the
// same id replaces it.
void BleBoard::request(uint32_t id, std::function<void(const nwp::AttResult&)> done) {
    const nwp::AttResult& r = phone_->result(id);
    if (r.done || r.timed_out) {
        done(r);
        return;
    }
    pending_[id] = std::move(done);
}

void BleBoard::attached() {
    note("phone connected as " + nwp::address_text(phone_->address()));
    // Whatever the MTU exchange's result, the chain goes on: a bonded phone encrypts with its
    // stored key, any other phone pairs, and either way wait_for_security arms the fallback.
    request(phone_->start_mtu_exchange(247), [this](const nwp::AttResult&) {
        note("phone MTU " + std::to_string(phone_->mtu()));
        if (phone_->bond()) {
            phone_->on_encrypted = [this](bool ok) {
                note(ok ? "phone encrypted the link with its stored key" : "phone could not encrypt the link");
                security_done();
            };
            phone_->start_encryption();
            wait_for_security("its encryption request");
        } else {
            phone_->on_paired = [this](bool ok) {
                note(ok ? "phone paired (Just Works) and keeps the bond" : "phone pairing failed");
                security_done();
            };
            phone_->start_pairing();
            wait_for_security("its pairing request");
        }
    });
}

// A device that does not answer the phone's pairing (or, bonded, encryption) request in
// time is used without: the phone goes on to its attribute table.
void BleBoard::wait_for_security(const std::string& request) {
    // Cancels any earlier timer first, so only one security wait is armed. The connection count
    // taken now lets the timer ignore a later connection: after a disconnect and reconnect within
    // the wait, connections() differs and the old timer does nothing.
    end_security_wait();
    const uint32_t connection = phone_->connections();
    // kSecurityAnswerUs is in microseconds, so it is scaled by kCyclesPerUs to a cycle count from
    // now.
    security_wait_ = cpu::event_at(cpu::cycles() + kSecurityAnswerUs * kCyclesPerUs, [this, connection, request] {
        // Cleared first, so end_security_wait in security_done does not try to cancel the event
        // that is running.
        security_wait_ = 0;
        if (!phone_->connected() || phone_->connections() != connection) return;
        note("phone got no answer to " + request + " in 2 s: it goes on unpaired");
        security_done();
    });
}

void BleBoard::end_security_wait() {
    if (security_wait_ == 0) return;
    cpu::event_cancel(security_wait_);
    security_wait_ = 0;
}

void BleBoard::security_done() {
    // Reached from the answer or the timeout, whichever comes first; clearing both callbacks and
    // the timer makes the other do nothing, so discovery starts once per security step.
    phone_->on_paired = nullptr;
    phone_->on_encrypted = nullptr;
    end_security_wait();
    after_security();
}

void BleBoard::after_security() {
    phone_->start_discover([this](const std::optional<nwp::GattDatabase>& db) { discovered(db); });
}

void BleBoard::discovered(const std::optional<nwp::GattDatabase>& db) {
    // On a failed discovery db_ keeps what it held, and nothing is subscribed or read.
    if (!db) {
        note("phone could not read the attribute table");
        return;
    }
    db_ = db;
    note("phone found " + std::to_string(db->services.size()) + " services");
    for (const nwp::GattService& s : db->services) {
        for (const nwp::GattCharacteristic& c : s.characteristics) {
            const std::string name = name_of_handle(c.value_handle);
            if (c.cccd_handle != 0) {
                // A characteristic that can indicate gets 2 (indications), even when it can also
                // notify; otherwise it gets 1. The value goes out as two bytes, low byte first.
                const uint16_t value = (c.properties & nwp::kPropIndicate) != 0 ? 2 : 1;
                request(phone_->start_write(c.cccd_handle, {static_cast<uint8_t>(value), 0}),
                        [this, name, value](const nwp::AttResult& r) {
                            if (!r.ok()) note("phone could not subscribe to " + name);
                            else note("phone subscribed to " + name + (value == 2 ? " (indications)" : " (notifications)"));
                        });
            }
            if ((c.properties & nwp::kPropRead) != 0 && find_by_uuid(c.uuid) != nullptr) {
                request(phone_->start_read(c.value_handle), [this, name](const nwp::AttResult& r) {
                    note("phone read " + name + " = " + (r.ok() ? describe_value(r.value) : "(failed)"));
                });
            }
        }
    }
}

uint16_t BleBoard::handle_of(const Named& named) const {
    // 0 stands for not found: no table has been discovered yet, or no characteristic has that
    // UUID. Callers report it as missing.
    if (!db_) return 0;
    const nwp::GattCharacteristic* c = db_->characteristic(nwp::Uuid::parse(named.uuid));
    return c == nullptr ? 0 : c->value_handle;
}

// Goes through the write action, so the same checks apply; its ActionResult is not used.
void BleBoard::write_line(const std::string& text) { (void)phone_action("write uart-rx " + text); }

ActionResult BleBoard::phone_action(const std::string& args) {
    const size_t space = args.find(' ');
    const std::string verb = args.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : args.substr(space + 1);
    if (verb == "connect") {
        if (phone_->connected()) return ActionResult{false, 0, "the phone is connected already"};
        phone_->start_connect(5000);
        return ActionResult{true, 2'000'000, ""};
    }
    if (verb == "disconnect") {
        if (!phone_->connected()) return ActionResult{false, 0, "the phone is not connected"};
        phone_->start_disconnect();
        return ActionResult{true, 200'000, ""};
    }
    if (verb == "forget") {
        phone_->forget_bond();
        note("phone forgot its bond");
        return ActionResult{};
    }
    if (verb == "scan") {
        const std::optional<nwp::AdvertisingReport> report = phone_->scan_now();
        if (!report) {
            note("phone sees no advertising");
            return ActionResult{};
        }
        std::vector<uint8_t> data = report->data;
        note("phone sees \"" + report->name() + "\" at " + nwp::address_text(report->address) + ": advertising " +
             describe_value(data) + (report->scan_response ? ", scan response " + describe_value(*report->scan_response)
                                                           : ", no scan response"));
        return ActionResult{};
    }
    if (verb == "read" || verb == "write") {
        // The checks run in order: a known NAME, an attached phone with a table, then a handle on
        // the device. So an unknown NAME is reported even when the phone is not attached.
        const std::string name = rest.substr(0, rest.find(' '));
        const Named* named = find_named(name);
        if (named == nullptr) return ActionResult{false, 0, "no characteristic \"" + name + "\""};
        if (!phone_->connected() || !db_) return ActionResult{false, 0, "the phone is not attached"};
        const uint16_t handle = handle_of(*named);
        if (handle == 0) return ActionResult{false, 0, "the device has no " + name};
        const std::string label = named->name;
        if (verb == "read") {
            request(phone_->start_read(handle), [this, label](const nwp::AttResult& r) {
                note("phone read " + label + " = " + (r.ok() ? describe_value(r.value) : "(failed)"));
            });
            return ActionResult{true, 200'000, ""};
        }
        // The text is everything after the NAME, inner spaces kept: "uart-rx a b" writes "a b",
        // and a NAME alone writes an empty value.
        const size_t text_at = rest.find(' ');
        const std::string text = text_at == std::string::npos ? "" : rest.substr(text_at + 1);
        request(phone_->start_write(handle, bytes(text)), [this, label, text](const nwp::AttResult& r) {
            char code[8];
            snprintf(code, sizeof code, "0x%02X", r.error);
            // ok gives "done", a finished request that failed gives its error code, and one that
            // never finished gives "no answer".
            note("phone wrote " + label + " \"" + text + "\": " +
                 (r.ok() ? "done" : r.done ? std::string("error ") + code : "no answer"));
        });
        return ActionResult{true, 500'000, ""};
    }
    return ActionResult{false, 0, "phone connect|disconnect|scan|forget|read NAME|write NAME TEXT"};
}

ActionResult BleBoard::ble_action(const std::string& args) {
    if (!client_) return ActionResult{false, 0, needs_the_built_in_main_processor("ble")};
    const size_t space = args.find(' ');
    const std::string verb = args.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : args.substr(space + 1);
    if (verb == "push") {
        const std::string name = rest.substr(0, rest.find(' '));
        const Named* named = find_named(name);
        if (named == nullptr) return ActionResult{false, 0, "no characteristic \"" + name + "\""};
        const size_t text_at = rest.find(' ');
        const std::string text = text_at == std::string::npos ? "" : rest.substr(text_at + 1);
        // push takes the same NAME table as the phone, but sends the entry's service and index
        // rather than its UUID.
        client_->push(named->service, named->index, bytes(text));
        return ActionResult{true, 500'000, ""};
    }
    if (verb == "name") {
        client_->set_device_name(rest);
        return ActionResult{true, 200'000, ""};
    }
    if (verb == "forget") {
        client_->forget_pairing();
        return ActionResult{true, 200'000, ""};
    }
    if (verb == "status") {
        client_->get_status();
        return ActionResult{true, 100'000, ""};
    }
    if (verb == "enable") {
        client_->enable();
        return ActionResult{true, 200'000, ""};
    }
    if (verb == "disable") {
        client_->disable();
        return ActionResult{true, 200'000, ""};
    }
    return ActionResult{false, 0, "ble push NAME TEXT|name TEXT|forget|status|enable|disable"};
}

void BleBoard::add_actions(BoardActions& actions) {
    actions.add("phone", "phone connect|disconnect|scan|forget|read NAME|write NAME TEXT (a simulated phone)",
                [this](std::string_view args) { return phone_action(std::string(args)); });
    actions.add("ble", "ble push NAME TEXT|name TEXT|forget|status|enable|disable (the main processor's BLE)",
                [this](std::string_view args) { return ble_action(std::string(args)); });
}

void BleBoard::add_keys(EscapeKeys& keys) {
    keys.add('p', "phone connect", "attach the phone: connect, pair, subscribe and read");
    keys.add('P', "phone disconnect", "the phone disconnects");
}

}  // namespace sim::board
