#include "board/matter_side.h"

#include <cstring>
#include <deque>
#include <memory>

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
// taken as outside input and goes through its steps one after another, each step on the
// Matter thread one work item that waits for nothing, PASE on the simulation's
// commissioner on the air; each result comes back in an event, as a note. Commands given
// meanwhile wait their turn.
struct MatterSide::Impl {
    std::function<void(const std::string&)> note;
    // The built-in main processor's side of channel 8; null with an outside one.
    std::unique_ptr<sim::mainproc::MatterClient> client;
    bool initialized = false;
    bool ready = false;
    std::string manual_code;
    std::deque<std::string> commands;
    bool busy = false;
    // Made at the first command (after the chip's Matter stack started); the driver on the
    // Matter thread.
    std::unique_ptr<matter_testing::AirCommissioner> air;
    matter_testing::EdgeDriver* driver = nullptr;
    chip::FabricIndex fabric = chip::kUndefinedFabricIndex;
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

    void run(const std::string& command);
    void commission(const std::string& code);
    void pase(uint32_t passcode);
    void commission_on_pase();
    void invoke(chip::ClusterId cluster, chip::CommandId command, const matter_testing::FieldWriter& fields,
                const std::string& what);
    void remove();
};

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
    if (!air) air = std::make_unique<matter_testing::AirCommissioner>(sim::nwp::Air::kLan);
    const uint32_t given_passcode = payload.setUpPINCode;
    on_stack([this, given_passcode] {
        if (driver == nullptr) {
            driver = new matter_testing::EdgeDriver();
            driver->SetPaseCarrier(air.get());
        }
        // PASE succeeds only with the device's own passcode.
        uint32_t passcode = 0;
        chip::DeviceLayer::CommissionableDataProvider* setup = chip::DeviceLayer::GetCommissionableDataProvider();
        const CHIP_ERROR err = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
        if (err != CHIP_NO_ERROR || passcode != given_passcode) {
            end_later("matter: PASE failed: the setup code does not match the device's");
            return;
        }
        // The commissioner reaches the device over its Wi-Fi network only.
        if (!matter_testing::EdgeDriver::DeviceReachable()) {
            end_later("matter: the device is on no network (connect it to Wi-Fi first, e.g. --wifi KovaHome:kovalume-demo)");
            return;
        }
        if (driver->BeginPase() != CHIP_NO_ERROR) {
            end_later("matter: commissioning failed (is the window open?)");
            return;
        }
        matter_testing::RunInEvent([this, passcode] { pase(passcode); });
    });
}

void MatterSide::Impl::pase(uint32_t passcode) {
    // The commissioner's end of an earlier session goes first.
    air->EndSession([this, passcode] {
        air->StartPase(passcode, [this](const matter_testing::AirCommissioner::Outcome& outcome) {
            if (outcome.result != CHIP_NO_ERROR) {
                end_later("matter: commissioning failed (is the window open?)");
                return;
            }
            // The session's event is on the Matter thread's queue before this step.
            on_stack([this] { commission_on_pase(); });
        });
    });
}

// On the Matter thread.
void MatterSide::Impl::commission_on_pase() {
    driver->PaseEstablished();
    const chip::FabricIndex index = driver->CommissionOnPase(next_fabric_id++, 0x1001);
    if (index == chip::kUndefinedFabricIndex) {
        end_later("matter: commissioning failed (is the window open?)");
        return;
    }
    // The PASE session has done its part once the completion's event is dispatched.
    const CHIP_ERROR err = chip::DeviceLayer::PlatformMgr().ScheduleLambda([this, index] {
        driver->EndDevicePase();
        matter_testing::RunInEvent([this, index] {
            air->EndSession();
            fabric = index;
            end("matter: commissioned, fabric index " + std::to_string(index));
        });
    });
    if (err != CHIP_NO_ERROR) end_later("matter: the Matter thread took no work");
}

void MatterSide::Impl::invoke(chip::ClusterId cluster, chip::CommandId command,
                              const matter_testing::FieldWriter& fields, const std::string& what) {
    if (fabric == chip::kUndefinedFabricIndex) {
        end("matter: commission the device first (matter commission)");
        return;
    }
    const chip::FabricIndex on = fabric;
    on_stack([this, on, cluster, command, fields, what] {
        if (driver->SessionFabric() != on && driver->EstablishCase(on) != CHIP_NO_ERROR) {
            end_later("matter: no session on the fabric");
            return;
        }
        const matter_testing::InvokeResult result = driver->Invoke(1, cluster, command, fields);
        end_later("matter: " + what + ": status " + std::to_string(static_cast<unsigned>(result.status)));
    });
}

void MatterSide::Impl::remove() {
    if (fabric == chip::kUndefinedFabricIndex) {
        end("matter: no fabric of this commissioner");
        return;
    }
    const chip::FabricIndex on = fabric;
    fabric = chip::kUndefinedFabricIndex;
    on_stack([this, on] {
        if (driver->SessionFabric() != on) (void)driver->EstablishCase(on);
        const matter_testing::InvokeResult result = driver->RemoveFabric(on);
        driver->CloseSession();
        end_later("matter: remove fabric: status " + std::to_string(static_cast<unsigned>(result.status)));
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
        invoke(OnOff::Id, command, matter_testing::NoFields(), "On/Off " + verb);
    } else if (verb == "identify") {
        const uint16_t seconds = static_cast<uint16_t>(std::strtoul(args.c_str(), nullptr, 10));
        invoke(Clusters::Identify::Id, Clusters::Identify::Commands::Identify::Id, [seconds](chip::TLV::TLVWriter& w) {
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
