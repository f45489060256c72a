#include "crypto_backup_rx_harness.h"

#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "core/semaphore.h"
#include "crypto_backup/crypto_backup_server.h"
#include "crypto_backup/crypto_backup_server_i.h"
#include "device_world.h"
#include "flash/flash.h"

namespace fuzz {
namespace {

constexpr uint32_t kAnswerLimitMs = 2000;
constexpr IntercomChannelId kChannel = IntercomChannelIdCryptoBackup;
constexpr size_t kBlocks = CRYPTO_BACKUP_REGION_SIZE / CRYPTO_BACKUP_DATA_SIZE;
static_assert(CRYPTO_BACKUP_REGION_SIZE == sim::flash::kCommonSize, "the region is the whole common flash");

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// What the area must hold: the provisioned area at the start of an input, and what each
// command left since.
std::vector<uint8_t>& expected_area() {
    static std::vector<uint8_t>* bytes = new std::vector<uint8_t>(CRYPTO_BACKUP_REGION_SIZE);
    return *bytes;
}

// The device's program and erase operations counted when the area last held what it
// must (as it does when an input starts); kNotLooked after it did not.
constexpr uint64_t kNotLooked = UINT64_MAX;
uint64_t operations_when_looked = kNotLooked;

uint64_t flash_operations() { return sim::flash::counters().operations; }

// The area holds what it must (read into a buffer of the harness's own: no copy of the
// area is made per message). Its bytes change only by the device's program and erase
// operations: after none since the last look, and with nothing else expected, it holds
// what it held then (most messages change nothing, and 20 KB compared after each were
// much of an input's time).
bool area_as_expected(bool expected_changed) {
    static std::vector<uint8_t>* now = new std::vector<uint8_t>(CRYPTO_BACKUP_REGION_SIZE);
    const uint64_t operations = flash_operations();
    if (!expected_changed && operations == operations_when_looked) return true;
    vexo_check(sim::flash::read(sim::flash::Area::Common, 0, now->data(), now->size()));
    const bool held = *now == expected_area();
    operations_when_looked = held ? operations : kNotLooked;
    return held;
}

void expect_reply(size_t index, uint32_t cmd, const char* failure) {
    const std::vector<uint8_t>& reply = device::sent(kChannel)[index];
    vexo_check(u32_at(reply, 0) == cmd, failure);
    vexo_check(u32_at(reply, 4) == 0 && u32_at(reply, 8) == 0, "a reply with an address or a size");
}

// The server is idle again: the command's thread has stopped and been cleaned up, and
// its clean-up has given back the server's one-command token. The harness waits for that
// token itself and gives it back at once, so that it wakes once a command, when the
// command is over, and not at each of its frames.
void wait_idle() {
    VexoSemaphore* token = crypto_backup_server_get()->access_semaphore;
    if (vexo_semaphore_get_count(token) == 1) return;
    vexo_check(vexo_semaphore_acquire(token, vexo_ms_to_ticks(kAnswerLimitMs)) == VexoStatusOk,
               "a command's thread never ended");
    vexo_check(vexo_semaphore_release(token) == VexoStatusOk);
}

void send(const std::vector<uint8_t>& payload) {
    std::vector<std::vector<uint8_t>>& sent = device::sent(kChannel);
    const size_t before = sent.size();
    std::vector<uint8_t>& expected = expected_area();
    device::deliver(kChannel, payload.data(), payload.size());
    // Every frame of the answer has been handed to the link once the command is over; the
    // last may still be on its way out.
    wait_idle();
    if (payload.size() != sizeof(CryptoBackupEvent)) {
        vexo_check(sent.size() == before, "a message of another size was answered");
        vexo_check(area_as_expected(false), "a message of another size changed the flash");
        return;
    }
    const uint32_t cmd = u32_at(payload, 0);
    const uint32_t address = u32_at(payload, 4);
    const uint32_t data_size = u32_at(payload, 8);
    bool expected_changed = false;
    switch (cmd) {
        case CryptoBackupCmdRead:
            device::wait_sent(kChannel, before + 1 + kBlocks, kAnswerLimitMs);
            expect_reply(before, CryptoBackupCmdAsk, "a Read without its acknowledgement");
            for (size_t i = 0; i < kBlocks; ++i) {
                const std::vector<uint8_t>& packet = sent[before + 1 + i];
                vexo_check(u32_at(packet, 0) == CryptoBackupCmdRead && u32_at(packet, 8) == CRYPTO_BACKUP_DATA_SIZE,
                           "a Read's packet of another kind");
                vexo_check(memcmp(packet.data() + 12, expected.data() + i * CRYPTO_BACKUP_DATA_SIZE,
                                  CRYPTO_BACKUP_DATA_SIZE) == 0,
                           "a Read's packet that is not the area's block");
            }
            break;
        case CryptoBackupCmdWrite: {
            device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
            const bool fits = data_size <= CRYPTO_BACKUP_DATA_SIZE && address <= CRYPTO_BACKUP_REGION_SIZE &&
                              data_size <= CRYPTO_BACKUP_REGION_SIZE - address;
            expect_reply(before, fits ? CryptoBackupCmdAsk : CryptoBackupCmdNack, "a Write with the wrong reply");
            for (uint32_t i = 0; fits && i < data_size; ++i) expected[address + i] &= payload[12 + i];
            expected_changed = fits && data_size > 0;
            break;
        }
        case CryptoBackupCmdNwpInit:
        case CryptoBackupCmdNwpDeinit:
            device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
            expect_reply(before, CryptoBackupCmdAsk, "NwpInit or NwpDeinit not acknowledged");
            break;
        case CryptoBackupCmdUserDataWipe:
            device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
            expect_reply(before, CryptoBackupCmdAsk, "a Wipe not acknowledged");
            expected.assign(CRYPTO_BACKUP_REGION_SIZE, 0xFF);
            expected_changed = true;
            break;
        default:
            device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
            expect_reply(before, CryptoBackupCmdError, "an unknown command not answered with Error");
            break;
    }
    for (const std::vector<uint8_t>& message : sent) {
        vexo_check(message.size() == sizeof(CryptoBackupEvent), "a message of another size than 524");
    }
    vexo_check(area_as_expected(expected_changed), "the flash does not hold what the command left");
    sent.clear();
}

void expect_a_working_server() {
    std::vector<uint8_t> init(sizeof(CryptoBackupEvent), 0);
    init[0] = CryptoBackupCmdNwpInit;
    send(init);
}

size_t start() {
    device::world_up();
    expected_area() = device::provisioned_area();
    crypto_backup_server_init();
    device::wait_open(kChannel);
    expect_a_working_server();
    return memmgr_get_free_heap();
}

}  // namespace

void crypto_backup_rx_feed(const uint8_t* data, size_t size) {
    static const size_t heap_free = start();
    // Every input starts on the provisioned area.
    const std::vector<uint8_t>& provisioned = device::provisioned_area();
    sim::flash::factory_write(sim::flash::Area::Common, 0, provisioned.data(), provisioned.size());
    expected_area() = provisioned;
    operations_when_looked = flash_operations();
    device::for_each_payload(data, size, sizeof(CryptoBackupEvent), send);
    expect_a_working_server();
    vexo_check(memmgr_get_free_heap() == heap_free, "the key backup server leaked");
}

}  // namespace fuzz
