#include "device_world.h"

#include <cstring>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "flash/flash.h"
#include "link_stand_in.h"
#include "sl_wifi.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace fuzz::device {
namespace {


// Shared by every input. The two payload lists only grow after world_up; `area` is the common area
// after provisioning, and `keys[0]` and `keys[1]` are the plain keys of ids 16 and 17.
struct World {
    Intercom* intercom = nullptr;
    std::vector<std::vector<uint8_t>> backup;
    std::vector<std::vector<uint8_t>> tls;
    std::vector<uint8_t> area;
    std::vector<uint8_t> keys[2];
};

// The world is allocated with new and never deleted, so no destructor of it runs at process end.
World& w() {
    static World* world = new World();
    return *world;
}

// Frames on IntercomChannelIdMax are dropped, and a frame on any channel other than 6 or 7 stops
// the system.
void chip_sent(const IntercomFrame& frame) {
    switch (frame.channel_id) {
        case IntercomChannelIdMax:
            return;
        case IntercomChannelIdCryptoBackup:
            w().backup.emplace_back(frame.data, frame.data + frame.data_size);
            return;
        case IntercomChannelIdTlsCrypto:
            w().tls.emplace_back(frame.data, frame.data + frame.data_size);
            return;
        default:
            vexo_crash("the chip sent on a channel no device service under test owns");
    }
}

// Allocates a key in the main partition, fills its header and data, and stops the system if the
// write fails; the key is freed again in either case.
void store(VexoHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data, uint32_t flags) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = static_cast<VexoHalCryptoKeyFlag>(flags);
    key->header.size = static_cast<uint16_t>(data.size());
    memcpy(key->data, data.data(), data.size());
    vexo_check(vexo_hal_crypto_storage_write(key) == VexoHalCryptoStatusOk, "provisioning failed");
    vexo_hal_crypto_storage_free(key);
}

// Byte i is seed + 29·i modulo 256; seed 0x21 gives 0x21, 0x3E, 0x5B, and so on.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 29 * i);
    return bytes;
}

}  // namespace

// A non-null intercom means the world is already built, so a later call returns at once.
void world_up() {
    if (w().intercom != nullptr) return;
    // Only errors are rendered. No handler takes the lines here, and the lines of warning
    // or information on these paths carry nothing but numbers (the size of a payload
    // dropped, "Using unwrapped private key", "Server Init"): rendering one per payload of
    // another size was a third of an input's time. The calls are still made.
    vexo_log_set_level(VexoLogLevelError);
    w().intercom = link_stand_in_start({IntercomChannelIdCryptoBackup, IntercomChannelIdTlsCrypto}, chip_sent);
    const sl_wifi_device_configuration_t configuration{};
    vexo_check(sl_wifi_init(&configuration, nullptr, nullptr) == 0, "the network processor did not boot");
    // The area is erased before the records are written, so provisioning starts from empty
    // storage.
    sim::flash::factory_write(sim::flash::Area::Common, 0, std::vector<uint8_t>(0x5000, 0xFF).data(), 0x5000);
    w().keys[0] = pattern(32, 0x21);
    w().keys[1] = pattern(32, 0x43);
    store(VexoHalCryptoKeyTypeCrtDerEcdsa256, 16, pattern(300, 0x30), 0);
    store(VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, pattern(800, 0x31), 0);
    // `keys` keeps the plain bytes, so private_key can return them whatever the wrap flag does to
    // what storage holds.
    store(VexoHalCryptoKeyTypeEcdsaPriv256, 16, w().keys[0], VexoHalCryptoKeyFlagWrap);
    store(VexoHalCryptoKeyTypeEcdsaPriv256, 17, w().keys[1], 0);
    // The copy is taken after all four writes, so it holds every provisioned record.
    w().area = sim::flash::area_bytes(sim::flash::Area::Common);
    vexo_record_create("wifi", vexo_pubsub_alloc());
}

// Any channel other than key backup maps to the TLS list.
std::vector<std::vector<uint8_t>>& sent(IntercomChannelId channel) {
    return channel == IntercomChannelIdCryptoBackup ? w().backup : w().tls;
}

void deliver(IntercomChannelId channel, const uint8_t* payload, size_t size) {
    Intercom* intercom = w().intercom;
    intercom_build_frame(&intercom->rx_frame, channel, payload, size);
    // The frame is processed on the caller's thread; a failed dispatch stops the system.
    vexo_check(intercom_rx_process_frame(intercom));
}

void wait_open(IntercomChannelId channel) {
    // Polls once per tick and gives up after 1000 ticks.
    for (uint32_t waited = 0; w().intercom->channels[channel].rx_callback == nullptr; ++waited) {
        vexo_check(waited < 1000, "a device service never opened its channel");
        vexo_delay_tick(1);
    }
}

void wait_sent(IntercomChannelId channel, size_t count, uint32_t limit_ms) {
    // `count` is cumulative since world_up, so callers pass the earlier total plus the answers
    // they expect.
    vexo_check(link_stand_in_wait_for([channel, count] { return sent(channel).size() >= count; }, limit_ms),
               "a device service never answered");
}

const std::vector<uint8_t>& provisioned_area() { return w().area; }
// Only ids 16 and 17 map to a key.
const std::vector<uint8_t>& private_key(uint32_t id) { return w().keys[id - 16]; }

}  // namespace fuzz::device
