#include "board/matter_side.h"

#include <inttypes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

#include "cpu/cpu.h"
#include "flash/flash.h"
#include "mainproc/matter_client.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/platform/platform_manager.h"
#include "matter/platform/providers.h"
#include "matter/setup/payload.h"
#include "matter_testing/air_commissioner.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "matter_testing/stack_thread.h"
#include "nwp/air.h"
#include "toolbox/crc32_calc.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace sim::board {

namespace {

using sim::mainproc::MatterMessage;
using sim::mainproc::MatterType;

// Partition Main: its records lie from byte 0 on; a record fits when its end (offset, 28
// header bytes and its data) is at most the bound 0x3FFF, so its last byte stays unused.
constexpr uint32_t kMainPartitionBound = 0x3FFF;
constexpr uint32_t kMainPartitionSize = 0x4000;
constexpr uint32_t kCrcHeaderBytes = 24;
constexpr uint32_t kHeaderBytes = sizeof(VexoHalCryptoKeyHeader);

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// A record of the chain in partition Main.
struct StoredRecord {
    uint32_t at;
    uint32_t length;  // header and data
    uint32_t type;
    uint32_t id;
};

// The chain from byte 0 up to the first header that is not a record's (erased flash).
std::vector<StoredRecord> main_chain(const std::vector<uint8_t>& common) {
    std::vector<StoredRecord> chain;
    uint32_t at = 0;
    while (at + kHeaderBytes <= kMainPartitionBound && le32(common, at) == VEXO_HAL_CRYPTO_KEY_MAGIC) {
        const uint32_t length = kHeaderBytes + (common[at + 6] | common[at + 7] << 8);
        if (at + length > kMainPartitionBound) break;
        chain.push_back({at, length, le32(common, at + 8), le32(common, at + 16)});
        at += length;
    }
    return chain;
}

const StoredRecord* find(const std::vector<StoredRecord>& chain, uint32_t type, uint32_t id) {
    for (const StoredRecord& record : chain) {
        if (record.type == type && record.id == id) return &record;
    }
    return nullptr;
}

// Earlier builds of the simulation wrote filler in place of the credentials (text where
// the certificates go, a made-up verifier); an image that holds it gets the real records.
bool holds_filler(const std::vector<uint8_t>& common, const std::vector<StoredRecord>& chain) {
    static constexpr char kFillerCertificate[] = "device attestation certificate";
    constexpr uint32_t kFillerLength = sizeof(kFillerCertificate) - 1;
    const StoredRecord* dac = find(chain, VexoHalCryptoKeyTypeMatterAttestation, 1);
    return dac != nullptr && dac->length == kHeaderBytes + kFillerLength &&
           memcmp(common.data() + dac->at + kHeaderBytes, kFillerCertificate, kFillerLength) == 0;
}

// A factory record as it lies in flash: the header, whose CRC covers its first 24 bytes
// and the data zero-filled to 996 bytes, then the data. Written without the engine, a
// key goes in plain.
std::vector<uint8_t> stored_form(const matter_testing::FactoryRecord& record) {
    VexoHalCryptoKeyHeader header{};
    header.magic_number = VEXO_HAL_CRYPTO_KEY_MAGIC;
    header.reserved = 0xFFFF;
    header.size = static_cast<uint16_t>(record.data.size());
    header.type = static_cast<VexoHalCryptoKeyType>(record.type);
    header.flags = static_cast<VexoHalCryptoKeyFlag>(record.flags & ~uint32_t{VexoHalCryptoKeyFlagWrap});
    header.id = record.id;
    header.reserved1 = 0xFFFFFFFF;
    uint8_t data[VEXO_HAL_CRYPTO_KEY_DATA_SIZE] = {};
    memcpy(data, record.data.data(), record.data.size());
    header.crc32 = crc32_calc_buffer(crc32_calc_buffer(0, &header, kCrcHeaderBytes), data, sizeof(data));
    std::vector<uint8_t> bytes(kHeaderBytes + record.data.size());
    memcpy(bytes.data(), &header, kHeaderBytes);
    memcpy(bytes.data() + kHeaderBytes, data, record.data.size());
    return bytes;
}

}  // namespace

void provision_matter_records() {
    const std::vector<uint8_t> common = sim::flash::area_bytes(sim::flash::Area::Common);
    const std::vector<StoredRecord> chain = main_chain(common);
    const bool filler = holds_filler(common, chain);
    if (!filler && find(chain, VexoHalCryptoKeyTypeMatterSetup, 3) != nullptr) return;
    const std::vector<matter_testing::FactoryRecord> records = matter_testing::FactoryRecords();

    // Partition Main as it will be: the records it keeps, then the factory's. An image
    // without Matter's records keeps its whole chain; one with the filler keeps every
    // record but those the factory's replace.
    std::vector<uint8_t> main;
    for (const StoredRecord& stored : chain) {
        bool replaced = false;
        for (const matter_testing::FactoryRecord& record : records) {
            replaced = replaced || (filler && record.type == stored.type && record.id == stored.id);
        }
        if (!replaced) main.insert(main.end(), common.begin() + stored.at, common.begin() + stored.at + stored.length);
    }
    for (const matter_testing::FactoryRecord& record : records) {
        const std::vector<uint8_t> stored = stored_form(record);
        if (main.size() + stored.size() > kMainPartitionBound) break;
        main.insert(main.end(), stored.begin(), stored.end());
    }
    if (filler) {
        // As a programmer does it: the partition erased and written again.
        main.resize(kMainPartitionSize, 0xFF);
        sim::flash::factory_write(sim::flash::Area::Common, 0, main.data(), main.size());
        return;
    }
    const uint32_t end = chain.empty() ? 0 : chain.back().at + chain.back().length;
    sim::flash::factory_write(sim::flash::Area::Common, end, main.data() + end, main.size() - end);
}

// The commissioner is a part of the simulation acting from its events: a command is
// taken as outside input and goes through its steps one after another on the simulation's
// commissioner on the air (PASE, the interaction model, CASE, all over the network), a
// look at the device's state on the Matter thread one work item that waits for nothing;
// each result comes back in an event, as a note. Commands given meanwhile wait their turn.
// The fabric it commissioned last is the one its commands go to; its fabrics are kept in
// the peers' side file (when it has one), so the next run on the same image reaches the
// device by CASE.
struct MatterSide::Impl {
    using Kept = matter_testing::AirCommissioner::KeptFabric;
    std::function<void(const std::string&)> note;
    // The built-in main processor's side of channel 8; null with an outside one.
    std::unique_ptr<sim::mainproc::MatterClient> client;
    bool initialized = false;
    bool ready = false;
    std::string manual_code;
    std::deque<std::string> commands;
    bool busy = false;
    // Made at the first command (after the chip's Matter stack started).
    std::unique_ptr<matter_testing::AirCommissioner> air;
    PeersFile* peers = nullptr;
    std::optional<Kept> fabric;
    chip::FabricId next_fabric_id = 0xFAB1;

    Impl(sim::mainproc::MainProcessor* peer, std::function<void(const std::string&)> n)
        : note(std::move(n)),
          client(peer != nullptr ? std::make_unique<sim::mainproc::MatterClient>(*peer) : nullptr) {}

    // Whether the chip's Matter service is up: the built-in main processor heard it say
    // so; with an outside one, its server has started.
    bool service_up() const { return client ? ready : chip::Server::GetInstance().IsInitialized(); }

    void queue(std::string command) {
        commands.push_back(std::move(command));
        matter_testing::RunInEvent([this] { next(); });
    }

    // In an event: the next command, once the one before it has ended.
    void next() {
        if (busy || commands.empty()) return;
        const std::string command = commands.front();
        commands.pop_front();
        busy = true;
        run(command);
    }
    // In an event: the command ends with `text`.
    void end(const std::string& text) {
        note(text);
        busy = false;
        next();
    }
    // From the Matter thread: the command ends with `text`, in an event.
    void end_later(std::string text) {
        matter_testing::RunInEvent([this, text = std::move(text)] { end(text); });
    }
    // `step` on the Matter thread.
    void on_stack(std::function<void()> step) {
        matter_testing::ScheduleFromEvent(std::move(step), [this] { end("matter: the Matter thread took no work"); });
    }
    matter_testing::AirCommissioner& commissioner() {
        if (!air) air = std::make_unique<matter_testing::AirCommissioner>(sim::nwp::Air::kLan);
        return *air;
    }

    void keep(PeersFile& file);
    void run(const std::string& command);
    void commission(const std::string& code);
    void commission_on_air(uint32_t passcode);
    void window_closed(const std::string& why);
    void invoke(chip::EndpointId endpoint, chip::ClusterId cluster, chip::CommandId command,
                const matter_testing::FieldWriter& fields, const std::string& what,
                std::function<void(const matter_testing::AirCommissioner::InvokeOutcome&)> then = nullptr);
    void remove();
};

namespace {

PeersMemory::CommissionerFabric to_record(const matter_testing::AirCommissioner::KeptFabric& kept) {
    PeersMemory::CommissionerFabric record{};
    memcpy(record.root_key, kept.root_key, sizeof record.root_key);
    record.fabric_id = kept.fabric_id;
    record.node_id = kept.node_id;
    memcpy(record.node_key, kept.node_key, sizeof record.node_key);
    record.device_node_id = kept.device_node_id;
    memcpy(record.ipk_epoch_key, kept.ipk_epoch_key, sizeof record.ipk_epoch_key);
    record.device_fabric_index = kept.device_fabric_index;
    record.vendor_id = kept.vendor_id;
    return record;
}

matter_testing::AirCommissioner::KeptFabric from_record(const PeersMemory::CommissionerFabric& record) {
    matter_testing::AirCommissioner::KeptFabric kept;
    memcpy(kept.root_key, record.root_key, sizeof kept.root_key);
    kept.fabric_id = record.fabric_id;
    kept.node_id = record.node_id;
    memcpy(kept.node_key, record.node_key, sizeof kept.node_key);
    kept.device_node_id = record.device_node_id;
    memcpy(kept.ipk_epoch_key, record.ipk_epoch_key, sizeof kept.ipk_epoch_key);
    kept.device_fabric_index = record.device_fabric_index;
    kept.vendor_id = record.vendor_id;
    return kept;
}

std::string hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%" PRIX64, value);
    return text;
}

std::string error_text(CHIP_ERROR err) { return "error " + hex(err.AsInteger()); }

// A command's fields as the commissioner sends them (one anonymous structure).
std::vector<uint8_t> fields_of(const matter_testing::FieldWriter& fields) {
    std::vector<uint8_t> buffer(1024);
    chip::TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    if (fields(writer) != CHIP_NO_ERROR) return {};
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

}  // namespace

void MatterSide::Impl::keep(PeersFile& file) {
    peers = &file;
    const std::vector<PeersMemory::CommissionerFabric>& kept = file.memory().commissioner_fabrics;
    for (const PeersMemory::CommissionerFabric& record : kept) {
        next_fabric_id = std::max<chip::FabricId>(next_fabric_id, record.fabric_id + 1);
    }
    if (kept.empty()) return;
    fabric = from_record(kept.back());
    note("matter: the commissioner keeps fabric " + hex(fabric->fabric_id) + " (fabric index " +
         std::to_string(fabric->device_fabric_index) + " on the device) from an earlier run");
}

void MatterSide::Impl::commission(const std::string& given) {
    const std::string code = given.empty() ? manual_code : given;
    if (code.empty()) {
        end("matter: no setup code yet (open a window first: matter window)");
        return;
    }
    chip::SetupPayload payload;
    if (chip::ManualSetupPayloadParser(chip::CharSpan(code.data(), code.size())).populatePayload(payload) !=
        CHIP_NO_ERROR) {
        end("matter: \"" + code + "\" is not a manual pairing code");
        return;
    }
    (void)commissioner();
    const uint32_t given_passcode = payload.setUpPINCode;
    on_stack([this, given_passcode] {
        chip::Server& server = chip::Server::GetInstance();
        // The commissioner reaches the device over its Wi-Fi network only.
        if (!server.IsOperationalPortBound()) {
            end_later("matter: the device is on no network (connect it to Wi-Fi first, e.g. --wifi KovaHome:kovalume-demo)");
            return;
        }
        chip::CommissioningWindowManager& window = server.GetCommissioningWindowManager();
        if (!window.IsCommissioningWindowOpen()) {
            const uint8_t fabrics = server.GetFabricTable().FabricCount();
            matter_testing::RunInEvent([this, fabrics] {
                window_closed(fabrics == 0 ? "the device has no fabric"
                                           : "the device has " + std::to_string(fabrics) + " fabric" +
                                                 (fabrics == 1 ? "" : "s"));
            });
            return;
        }
        if (window.IsPaseActive()) {
            end_later("matter: another commissioner holds the window (a PASE session is under way)");
            return;
        }
        // PASE succeeds only with the device's own passcode.
        uint32_t passcode = 0;
        chip::DeviceLayer::CommissionableDataProvider* setup = chip::DeviceLayer::GetCommissionableDataProvider();
        const CHIP_ERROR err = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
        if (err != CHIP_NO_ERROR || passcode != given_passcode) {
            end_later("matter: PASE failed: the setup code does not match the device's");
            return;
        }
        matter_testing::RunInEvent([this, passcode] { commission_on_air(passcode); });
    });
}

// In an event: no window to commission in. A fabric the commissioner keeps may reach the
// device all the same.
void MatterSide::Impl::window_closed(const std::string& why) {
    const std::string closed = "matter: the commissioning window is not open (" + why + "); open one first: matter window";
    if (!fabric) {
        end(closed);
        return;
    }
    const Kept kept = *fabric;
    commissioner().StartCase(kept, [this, kept, closed](CHIP_ERROR result) {
        if (result == CHIP_NO_ERROR) {
            end("matter: the device is already commissioned by this commissioner (fabric " + hex(kept.fabric_id) +
                ", fabric index " + std::to_string(kept.device_fabric_index) + "): reached it by CASE");
            return;
        }
        end(closed + " (its kept fabric " + hex(kept.fabric_id) + " does not reach the device by CASE: " +
            error_text(result) + ")");
    });
}

void MatterSide::Impl::commission_on_air(uint32_t passcode) {
    matter_testing::AirCommissioner::CommissionOptions options;
    options.fabric_id = next_fabric_id++;
    options.device_node_id = 0x1001;
    commissioner().StartCommissioning(passcode, options, [this](const matter_testing::AirCommissioner::CommissionOutcome& o) {
        if (o.result != CHIP_NO_ERROR) {
            end("matter: commissioning failed at " + o.step + (o.detail.empty() ? "" : ": " + o.detail));
            return;
        }
        fabric = o.fabric;
        if (peers != nullptr) peers->keep_commissioner_fabric(to_record(o.fabric));
        end("matter: commissioned, fabric index " + std::to_string(o.fabric_index));
    });
}

void MatterSide::Impl::invoke(chip::EndpointId endpoint, chip::ClusterId cluster, chip::CommandId command,
                              const matter_testing::FieldWriter& fields, const std::string& what,
                              std::function<void(const matter_testing::AirCommissioner::InvokeOutcome&)> then) {
    if (!fabric) {
        end("matter: commission the device first (matter commission)");
        return;
    }
    commissioner().StartInvoke(
        *fabric, endpoint, cluster, command, fields_of(fields),
        [this, what, then](const matter_testing::AirCommissioner::InvokeOutcome& answer) {
            if (answer.result != CHIP_NO_ERROR) {
                end("matter: " + what + ": no answer over CASE (" + error_text(answer.result) + ")");
                return;
            }
            if (then) then(answer);
            end("matter: " + what + ": status " + std::to_string(static_cast<unsigned>(answer.status)));
        });
}

void MatterSide::Impl::remove() {
    if (!fabric) {
        end("matter: no fabric of this commissioner");
        return;
    }
    const chip::FabricIndex index = fabric->device_fabric_index;
    const chip::FabricId id = fabric->fabric_id;
    invoke(0, chip::app::Clusters::OperationalCredentials::Id,
           chip::app::Clusters::OperationalCredentials::Commands::RemoveFabric::Id,
           [index](chip::TLV::TLVWriter& w) {
               chip::TLV::TLVType outer;
               ReturnErrorOnFailure(w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, outer));
               ReturnErrorOnFailure(w.Put(chip::TLV::ContextTag(0), index));
               return w.EndContainer(outer);
           },
           "remove fabric", [this, id](const matter_testing::AirCommissioner::InvokeOutcome& answer) {
               if (answer.status != chip::Protocols::InteractionModel::Status::Success) return;
               fabric.reset();
               if (peers != nullptr) peers->forget_commissioner_fabric(id);
           });
}

void MatterSide::Impl::run(const std::string& line) {
    using namespace chip::app::Clusters;
    namespace Clusters = chip::app::Clusters;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "commission") {
        commission(args);
    } else if (verb == "on" || verb == "off" || verb == "toggle") {
        const chip::CommandId command = verb == "on" ? OnOff::Commands::On::Id
                                        : verb == "off" ? OnOff::Commands::Off::Id
                                                        : OnOff::Commands::Toggle::Id;
        invoke(1, OnOff::Id, command, matter_testing::NoFields(), "On/Off " + verb);
    } else if (verb == "identify") {
        const uint16_t seconds = static_cast<uint16_t>(std::strtoul(args.c_str(), nullptr, 10));
        invoke(1, Clusters::Identify::Id, Clusters::Identify::Commands::Identify::Id, [seconds](chip::TLV::TLVWriter& w) {
            chip::TLV::TLVType outer;
            ReturnErrorOnFailure(w.StartContainer(chip::TLV::AnonymousTag(), chip::TLV::kTLVType_Structure, outer));
            ReturnErrorOnFailure(w.Put(chip::TLV::ContextTag(0), seconds));
            return w.EndContainer(outer);
        }, "identify " + std::to_string(seconds) + " s");
    } else if (verb == "remove") {
        remove();
    } else {
        busy = false;
        next();
    }
}

MatterSide::MatterSide(sim::mainproc::MainProcessor* peer, sim::mainproc::LightInputPeer* light,
                       std::function<void(const std::string&)> note)
    : impl_(new Impl(peer, std::move(note))) {
    if (!impl_->client || light == nullptr) return;
    impl_->client->on_message = [impl = impl_, light](const MatterMessage& message) {
        impl->note("matter: main processor got " + message.describe());
        switch (static_cast<MatterType>(message.type)) {
            case MatterType::BackendReady:
                impl->ready = true;
                break;
            case MatterType::SwitchState:
                // The main processor shows the light's state: white when on.
                light->run_preset(message.value() == 2 ? 1 : 0, 0xFFFFFFFF);
                break;
            case MatterType::PairingCodes:
                impl->manual_code = message.manual_code();
                break;
            default:
                break;
        }
    };
}

void MatterSide::poll() {
    if (!impl_->client) return;
    impl_->client->poll();
    if (!impl_->initialized && impl_->client->chip_announced()) {
        impl_->initialized = true;
        impl_->client->announce();
        impl_->client->initialize(1, "sim board", matter_testing::FactoryDeclaration());
    }
}

void MatterSide::keep_fabrics(PeersFile& file) { impl_->keep(file); }

void MatterSide::add_actions(BoardActions& actions) {
    Impl* impl = impl_;
    actions.add("matter",
                "matter window|switch on|off|startup off|on|toggle|last|commission [CODE]|on|off|toggle|identify SECONDS|remove (the Matter side)",
                [impl](std::string_view args) {
                    const std::string line(args);
                    const std::string verb = line.substr(0, line.find(' '));
                    if (verb == "window" && !impl->client) {
                        return ActionResult{false, 0, needs_the_built_in_main_processor("matter window")};
                    }
                    if ((verb == "switch" || verb == "startup") && !impl->client) {
                        return ActionResult{false, 0, needs_the_built_in_main_processor("matter " + verb)};
                    }
                    if (verb == "commission" && !impl->client && line.find(' ') == std::string::npos) {
                        return ActionResult{false, 0,
                                            "matter commission needs its CODE with an outside main processor (the "
                                            "pairing codes go to it)"};
                    }
                    if (!impl->service_up()) return ActionResult{false, 0, "the chip's Matter service is not ready"};
                    if (verb == "window") {
                        impl->client->commission();
                        return ActionResult{};
                    }
                    if (verb == "switch") {
                        // The main processor's own change of the light: SwitchState on channel 8.
                        const std::string state = line.substr(line.find(' ') + 1);
                        if (line.find(' ') == std::string::npos || (state != "on" && state != "off")) {
                            return ActionResult{false, 0, "matter switch needs on or off"};
                        }
                        impl->client->switch_state(state == "on" ? 2 : 1);
                        return ActionResult{};
                    }
                    if (verb == "startup") {
                        // The main processor's choice of the light's state at power-up:
                        // SwitchStartupMode on channel 8 (last: the state before it).
                        static const char* const modes[] = {"off", "on", "toggle", "last"};
                        const std::string mode = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
                        for (uint8_t m = 0; m < 4; ++m) {
                            if (mode != modes[m]) continue;
                            impl->client->startup_mode(m);
                            return ActionResult{};
                        }
                        return ActionResult{false, 0, "matter startup needs off, on, toggle or last"};
                    }
                    if (verb == "commission" || verb == "on" || verb == "off" || verb == "toggle" ||
                        verb == "identify" || verb == "remove") {
                        impl->queue(line);
                        return ActionResult{};
                    }
                    return ActionResult{false, 0, "no Matter action \"" + verb + "\""};
                });
}

void MatterSide::add_keys(EscapeKeys& keys) {
    keys.add('W', "matter window", "open a Matter commissioning window (the main processor asks)");
    keys.add('c', "matter commission", "commission the device with its setup code (the Matter side)");
    keys.add('m', "matter toggle", "toggle the light from the Matter side");
    keys.add('i', "matter identify 5", "identify the light for 5 s from the Matter side");
}

}  // namespace sim::board
