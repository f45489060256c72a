#include "board/matter_side.h"

#include <cstring>
#include <deque>
#include <memory>

#include "FreeRTOS.h"
#include "cpu/cpu.h"
#include "flash/flash.h"
#include "freertos/task_waker.h"
#include "mainproc/matter_client.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/platform/providers.h"
#include "matter/setup/payload.h"
#include "matter_testing/driver.h"
#include "matter_testing/factory_records.h"
#include "task.h"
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

// The commissioner's task is woken from the link model's and the keys' events.
sim::kernel::TaskWaker g_waker{126};
constexpr uint32_t kTaskStackWords = 4096;
constexpr UBaseType_t kTaskPriority = 15;

StaticTask_t g_task_block;
StackType_t g_task_stack[kTaskStackWords];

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

struct MatterSide::Impl {
    std::function<void(const std::string&)> note;
    // The built-in main processor's side of channel 8; null with an outside one.
    std::unique_ptr<sim::mainproc::MatterClient> client;
    bool initialized = false;
    bool ready = false;
    std::string manual_code;
    std::deque<std::string> commands;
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
        g_waker.wake();
    }

    // On the commissioner's task.
    void run(const std::string& command);
    void commission(const std::string& code);
    void invoke(chip::ClusterId cluster, chip::CommandId command, const matter_testing::FieldWriter& fields,
                const std::string& what);

    static void task(void* self) {
        auto* impl = static_cast<Impl*>(self);
        for (;;) {
            (void)g_waker.sleep_until(portMAX_DELAY, 0, [impl] { return !impl->commands.empty(); });
            while (!impl->commands.empty()) {
                const std::string command = impl->commands.front();
                impl->commands.pop_front();
                impl->run(command);
            }
        }
    }
};

void MatterSide::Impl::commission(const std::string& given) {
    const std::string code = given.empty() ? manual_code : given;
    if (code.empty()) {
        note("matter: no setup code yet (open a window first: matter window)");
        return;
    }
    chip::SetupPayload payload;
    if (chip::ManualSetupPayloadParser(chip::CharSpan(code.data(), code.size())).populatePayload(payload) !=
        CHIP_NO_ERROR) {
        note("matter: \"" + code + "\" is not a manual pairing code");
        return;
    }
    // PASE succeeds only with the device's own passcode.
    uint32_t passcode = 0;
    CHIP_ERROR err = CHIP_NO_ERROR;
    matter_testing::RunOnStackThread([&] {
        chip::DeviceLayer::CommissionableDataProvider* setup = chip::DeviceLayer::GetCommissionableDataProvider();
        err = setup == nullptr ? CHIP_ERROR_INCORRECT_STATE : setup->GetSetupPasscode(passcode);
    });
    if (err != CHIP_NO_ERROR || passcode != payload.setUpPINCode) {
        note("matter: PASE failed: the setup code does not match the device's");
        return;
    }
    // The commissioner reaches the device over its Wi-Fi network only.
    if (!matter_testing::EdgeDriver::DeviceReachable()) {
        note("matter: the device is on no network (connect it to Wi-Fi first, e.g. --wifi KovaHome:kovalume-demo)");
        return;
    }
    const chip::FabricIndex index = driver->Commission(next_fabric_id++, 0x1001);
    if (index == chip::kUndefinedFabricIndex) {
        note("matter: commissioning failed (is the window open?)");
        return;
    }
    fabric = index;
    note("matter: commissioned, fabric index " + std::to_string(index));
}

void MatterSide::Impl::invoke(chip::ClusterId cluster, chip::CommandId command,
                              const matter_testing::FieldWriter& fields, const std::string& what) {
    if (fabric == chip::kUndefinedFabricIndex) {
        note("matter: commission the device first (matter commission)");
        return;
    }
    if (driver->SessionFabric() != fabric && driver->EstablishCase(fabric) != CHIP_NO_ERROR) {
        note("matter: no session on the fabric");
        return;
    }
    const matter_testing::InvokeResult result = driver->Invoke(1, cluster, command, fields);
    note("matter: " + what + ": status " + std::to_string(static_cast<unsigned>(result.status)));
}

void MatterSide::Impl::run(const std::string& line) {
    using namespace chip::app::Clusters;
    namespace Clusters = chip::app::Clusters;
    if (driver == nullptr) driver = new matter_testing::EdgeDriver();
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
        if (fabric == chip::kUndefinedFabricIndex) {
            note("matter: no fabric of this commissioner");
            return;
        }
        if (driver->SessionFabric() != fabric) (void)driver->EstablishCase(fabric);
        const matter_testing::InvokeResult result = driver->RemoveFabric(fabric);
        note("matter: remove fabric: status " + std::to_string(static_cast<unsigned>(result.status)));
        driver->CloseSession();
        fabric = chip::kUndefinedFabricIndex;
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

void MatterSide::start() {
    (void)xTaskCreateStatic(Impl::task, "MatterCommissioner", kTaskStackWords, impl_, kTaskPriority, g_task_stack,
                               &g_task_block);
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
                "matter window|commission [CODE]|on|off|toggle|identify SECONDS|remove (the Matter side)",
                [impl](std::string_view args) {
                    const std::string line(args);
                    const std::string verb = line.substr(0, line.find(' '));
                    if (verb == "window" && !impl->client) {
                        return ActionResult{false, 0, needs_the_built_in_main_processor("matter window")};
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
