/*
 * Rebuilds the Matter store from input-chosen objects and then reads everything back on the Matter
 * thread. On the first call, start_platform brings up the records the platform needs and a thread
 * that starts the stack, and that thread then runs its event loop. Each input is handled in two
 * passes handed to that thread. The first pass erases the store, writes the objects, runs the
 * migrations and initialises the key-value manager. A short delay then lets the cleanup thread
 * run. The second pass reads every key in every form, round-trips a new key-value entry and
 * cancels any scheduled table save. store_ready carries the key-value manager's init result from
 * the first pass to the second.
 */
#include "matter_config_records_harness.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "kvx/device_info_provider_impl.h"
#include "kvx/key_value_store_manager_impl.h"
#include "kvx/migration_manager.h"
#include "kvx/silabs_config.h"
#include "matter/platform/configuration_manager.h"
#include "matter/platform/diagnostics.h"
#include "matter/platform/kvs.h"
#include "matter/platform/platform_manager.h"
#include "matter_testing/stack_thread.h"
#include "network/network.h"
#include "nvm/nvm.h"
#include "vexo_hal/vexo_hal_random.h"
#include "wifi/wifi.h"

namespace fuzz {
namespace {

using namespace chip;
using namespace chip::DeviceLayer;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

// The keys an input's objects go to: the key-value table and its first slots, the
// migration counter and every key the migrations read or write, and a few of the
// configuration's own.
const uint32_t kKeys[] = {
    0x87500, 0x87501, 0x87502, 0x87503, 0x87504, 0x87505, 0x87506, 0x87507, 0x87508, 0x87509, 0x8750A,
    0x8750B, 0x8750C, 0x8750D, 0x8750E, 0x8750F, 0x87510, 0x875FF, 0x87403, 0x87321, 0x87322, 0x87323,
    0x87328, 0x87400, 0x87401, 0x87402, 0x87308, 0x87218, 0x87220, 0x87318, 0x87300, 0x87306,
};
// Selector indices wrap over this count.
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Key-value names that are read back after the table loads.
const char* const kKvsKeys[] = {"g/userlbl/1", "g/userlbl/1/0", "g/userlbl/1/1", "a", "g/fidx", "f/1/n"};

// The order matters: the Wi-Fi and network records and the NVM must exist before the stack starts.
// The semaphore, with a maximum of 1 and an initial count of 0, blocks this caller until the
// thread has finished InitChipStack.
Nvm* start_platform() {
    vexo_hal_random_init();
    vexo_record_create(RECORD_WIFI, vexo_pubsub_alloc());
    nvm_on_system_start();
    vexo_record_create(RECORD_NETWORK, nullptr);
    // It is static so that the capture-less lambda can reach it.
    static VexoSemaphore* ready = vexo_semaphore_alloc(1, 0);
    VexoThread* thread = vexo_thread_alloc_ex(
        "MatterSrv", 8192,
        [](void*) -> int32_t {
            // If the stack fails to start, this stops the system rather than returning.
            vexo_check(PlatformMgr().InitChipStack() == CHIP_NO_ERROR, "the Matter stack does not start");
            vexo_check(vexo_semaphore_release(ready) == VexoStatusOk);
            // RunEventLoop does not return while the stack runs, so the thread keeps serving the
            // work that later inputs hand to it.
            PlatformMgr().RunEventLoop();
            return 0;
        },
        nullptr);
    vexo_thread_start(thread);
    vexo_check(vexo_semaphore_acquire(ready, VexoWaitForever) == VexoStatusOk);
    // This is the NVM handle that every later input uses.
    return static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
}

// The input as objects: a selector byte (key index in its low 6 bits, bit 6: a 16-bit
// length follows, high byte first, else an 8-bit one; bit 7: a counter), the length, then
// the bytes.
void write_objects(Nvm* nvm, const uint8_t* data, size_t size) {
    size_t at = 0;
    // A record needs at least a selector byte and one length byte.
    while (at + 2 <= size) {
        const uint8_t selector = data[at++];
        size_t length = data[at++];
        // For selector 0x45 followed by 0x01 0x2C, the key index is 5 and the length is 300.
        if (selector & 0x40) {
            // When the second length byte is missing, parsing stops.
            if (at >= size) break;
            length = (length << 8) | data[at++];
        }
        // Lengths past the input are clipped, and at advances by the clipped length.
        length = std::min(length, size - at);
        // Indices 0 to 63 wrap over the key list: 40 picks kKeys[8].
        const uint32_t key = kKeys[(selector & 0x3F) % kKeyCount];
        // A counter takes up to the first four bytes, little-endian, with missing bytes as zero:
        // 01 02 gives 0x0201. Its write result is ignored.
        if (selector & 0x80) {
            uint8_t bytes[4] = {};
            memcpy(bytes, data + at, std::min<size_t>(length, 4));
            (void)nvm_write_counter(nvm, key, bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24));
        } else {
            // For a zero length this points at a local byte, because data + at may be one past the
            // input.
            const uint8_t none = 0;
            (void)nvm_write(nvm, key, length > 0 ? data + at : &none, length);
        }
        at += length;
    }
}

// Each integer width is tried on the same key. Only a stop counts, so the results are ignored.
void read_every_form(uint32_t key) {
    bool flag;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    (void)SilabsConfig::ReadConfigValue(key, flag);
    (void)SilabsConfig::ReadConfigValue(key, u16);
    (void)SilabsConfig::ReadConfigValue(key, u32);
    (void)SilabsConfig::ReadConfigValue(key, u64);

    char text[33];
    // Filling with 0xAA keeps a missing terminator from being masked by a zero that happens to be
    // in the buffer.
    memset(text, 0xAA, sizeof(text));
    size_t length = 0;
    if (SilabsConfig::ReadConfigValueStr(key, text, sizeof(text), length) == CHIP_NO_ERROR) {
        vexo_check(length < sizeof(text) && text[length] == '\0', "a string read back unterminated");
    }
    (void)SilabsConfig::ReadConfigValueStr(key, nullptr, 0, length);

    uint8_t blob[64];
    // Binary reads are tried at three offsets on the same key.
    for (size_t offset : {size_t{0}, size_t{1}, size_t{600}}) {
        // A read that fails but still reports a length is held to the same bound.
        if (SilabsConfig::ReadConfigValueBin(key, blob, sizeof(blob), length, offset) == CHIP_NO_ERROR ||
            length != 0) {
            vexo_check(length <= sizeof(blob), "a binary read past its buffer");
        }
    }
}

// The delegate is static and reused, so the provider keeps a live pointer between inputs.
void read_labels() {
    static KvsPersistentStorageDelegate storage;
    DeviceInfoProviderImpl& provider = DeviceInfoProviderImpl::GetDefaultInstance();
    provider.SetStorageDelegate(&storage);
    DeviceInfoProvider::UserLabelIterator* it = provider.IterateUserLabel(1);
    DeviceInfoProvider::UserLabelType label;
    // The cap of 16 bounds the loop whatever the stored label list holds.
    for (int n = 0; n < 16 && it->Next(label); ++n) {
        vexo_check(label.label.size() <= DeviceInfoProvider::kMaxLabelNameLength, "a label name too long");
        vexo_check(label.value.size() <= DeviceInfoProvider::kMaxLabelValueLength, "a label value too long");
        // An empty name is a span without data (nothing to terminate).
        vexo_check(label.label.empty() || label.label.data()[label.label.size()] == '\0', "a label name unterminated");
    }
    // The iterator comes from the provider and is handed back through Release.
    it->Release();
}

}  // namespace

void matter_config_records_feed(const uint8_t* data, size_t size) {
    // The static initialiser starts the platform only on the first call.
    static Nvm* nvm = start_platform();
    static bool store_ready;

    matter_testing::RunOnStackThread([&] {
        // Erasing first keeps one input's objects from reaching the next.
        vexo_check(nvm_erase_all(nvm), "the store does not erase");
        write_objects(nvm, data, size);
        // The migrations run on the raw objects before the key-value table loads.
        Silabs::MigrationManager::GetMigrationInstance().applyMigrations();
        // A failed init only skips the new-entry round trip in the second pass.
        store_ready = KeyValueStoreMgrImpl().Init() == CHIP_NO_ERROR;
    });
    // The cleanup thread runs (at the lowest priority) and ends.
    vexo_delay_ms(5);

    matter_testing::RunOnStackThread([&] {
        for (uint32_t key : kKeys) read_every_form(key);
        // Counter indices 0 to 3 are read, and the results are ignored.
        for (uint8_t index = 0; index < 4; ++index) {
            uint32_t value = 0;
            (void)SilabsConfig::ReadConfigValueCounter(index, value);
        }
        uint8_t value[64];
        for (const char* key : kKvsKeys) {
            size_t read = 0;
            (void)KeyValueStoreMgrImpl().Get(key, value, sizeof(value), &read);
            // Get may fail, but the reported size must still fit the buffer.
            vexo_check(read <= sizeof(value), "a key-value read past its buffer");
        }
        read_labels();
        uint32_t count = 0;
        uint16_t short_count = 0;
        (void)ConfigurationMgr().GetRebootCount(count);
        (void)ConfigurationMgr().GetTotalOperationalHours(count);
        (void)GetDiagnosticDataProvider().GetRebootCount(short_count);

        if (store_ready) {
            // The last byte is the input size's low 8 bits, so the stored bytes vary from input to
            // input.
            const uint8_t entry[5] = {1, 2, 3, 4, static_cast<uint8_t>(size)};
            // A Put that fails, for example on a full store, skips the round trip rather than
            // counting as a stop.
            if (KeyValueStoreMgrImpl().Put("fuzz/new", entry, sizeof(entry)) == CHIP_NO_ERROR) {
                size_t read = 0;
                vexo_check(KeyValueStoreMgrImpl().Get("fuzz/new", value, sizeof(value), &read) == CHIP_NO_ERROR,
                           "a new entry does not read back");
                vexo_check(read == sizeof(entry) && memcmp(value, entry, sizeof(entry)) == 0,
                           "a new entry reads back changed");
                vexo_check(KeyValueStoreMgrImpl().Delete("fuzz/new") == CHIP_NO_ERROR, "a new entry does not delete");
            }
        }
        // No table save of this input may reach the next one.
        SystemLayer().CancelTimer(KeyValueStoreManagerImpl::OnScheduledKeyMapSave, &KeyValueStoreMgrImpl());
    });
}

}  // namespace fuzz
