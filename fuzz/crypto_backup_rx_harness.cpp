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

// The area holds what it must (read into a buffer of the harness's own: no copy of the
// area is made per message).
bool area_as_expected() {
    static std::vector<uint8_t>* now = new std::vector<uint8_t>(CRYPTO_BACKUP_REGION_SIZE);
    vexo_check(sim::flash::read(sim::flash::Area::Common, 0, now->data(), now->size()));
    return *now == expected_area();
}

void expect_reply(size_t index, uint32_t cmd, const char* failure) {
    const std::vector<uint8_t>& reply = device::sent(kChannel)[index];
    vexo_check(u32_at(reply, 0) == cmd, failure);
    vexo_check(u32_at(reply, 4) == 0 && u32_at(reply, 8) == 0, "a reply with an address or a size");
}

// The server is idle again: the command's thread has stopped and been cleaned up.
void wait_idle() {
    CryptoBackupServer* server = crypto_backup_server_get();
    for (uint32_t waited = 0; vexo_semaphore_get_count(server->access_semaphore) != 1; ++waited) {
        vexo_check(waited < kAnswerLimitMs, "a command's thread never ended");
        vexo_delay_tick(1);
    }
}

void send(const std::vector<uint8_t>& payload) {
    std::vector<std::vector<uint8_t>>& sent = device::sent(kChannel);
    const size_t before = sent.size();
    std::vector<uint8_t>& expected = expected_area();
    device::deliver(kChannel, payload.data(), payload.size());
    if (payload.size() != sizeof(CryptoBackupEvent)) {
        wait_idle();
        vexo_check(sent.size() == before, "a message of another size was answered");
        vexo_check(area_as_expected(), "a message of another size changed the flash");
        return;
    }
    const uint32_t cmd = u32_at(payload, 0);
    const uint32_t address = u32_at(payload, 4);
    const uint32_t data_size = u32_at(payload, 8);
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
            break;
        default:
            device::wait_sent(kChannel, before + 1, kAnswerLimitMs);
            expect_reply(before, CryptoBackupCmdError, "an unknown command not answered with Error");
            break;
    }
    wait_idle();
    for (const std::vector<uint8_t>& message : sent) {
        vexo_check(message.size() == sizeof(CryptoBackupEvent), "a message of another size than 524");
    }
    vexo_check(area_as_expected(), "the flash does not hold what the command left");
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
    device::for_each_payload(data, size, sizeof(CryptoBackupEvent), send);
    expect_a_working_server();
    vexo_check(memmgr_get_free_heap() == heap_free, "the key backup server leaked");
}

}  // namespace fuzz
