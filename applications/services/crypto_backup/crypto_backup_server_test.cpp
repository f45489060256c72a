// The key backup server on the board, end to end through the main processor's stand-in
// on channel 6: a backup of the whole area, a wipe, a restore, key storage reading back
// what it held, commands one at a time, flash failures, and every bad message's outcome.
#include "crypto_backup/crypto_backup_server.h"

#include <string>

#include "flash/flash.h"
#include "mainproc/device_services.h"
#include "nwp/nwp.h"
#include "test/device_services_board.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace {

using devicetest::Bytes;
using devicetest::kKeyBackup;
using sim::flash::Area;
using sim::mainproc::BackupMessage;
namespace mp = sim::mainproc;

// 0x5000 / 512 = 40 Read packets per backup.
constexpr size_t kPackets = 40;

// Gives the area real content: a certificate and a wrapped private key, both with id 17.
void provision_some() {
    devicetest::provision({
        {VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, devicetest::certificate(700, 0x33)},
        {VexoHalCryptoKeyTypeEcdsaPriv256, 17, devicetest::device_private_key(), VexoHalCryptoKeyFlagWrap},
    });
}

// The area's bytes as the simulated flash holds them, read without going through the server.
Bytes common_area() { return sim::flash::area_bytes(Area::Common); }

// Reads a record through key storage on the main partition. The status goes to the out parameter;
// the bytes are the record's data, sized by its header.
Bytes read_record(VexoHalCryptoKeyType type, uint32_t id, VexoHalCryptoStatus* status) {
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
    *status = vexo_hal_crypto_storage_read(key, type, id);
    Bytes data(key->data, key->data + key->header.size);
    vexo_hal_crypto_storage_free(key);
    return data;
}

TEST(CryptoBackupRead, AnAcknowledgementThenFortyPacketsOfTheAreaInOrderTenMsApart) {
    provision_some();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kKeyBackup).services;
        const Bytes flash = common_area();
        services.backup_command(mp::kBackupRead);
        // 41 messages: one acknowledgement and 40 packets.
        ASSERT_TRUE(services.wait(3000, [&] { return services.backup_messages().size() == 1 + kPackets; }));
        // A predicate that is never true makes this a plain 200 ms wait, so an extra message after
        // the 41st would show in the size check below.
        services.wait(200, [] { return false; });
        const std::vector<BackupMessage>& got = services.backup_messages();
        ASSERT_EQ(got.size(), 1 + kPackets);
        EXPECT_EQ(got[0].cmd, mp::kBackupAsk);
        EXPECT_EQ(got[0].address, 0u);
        EXPECT_EQ(got[0].data_size, 0u);
        // The acknowledgement goes out on a fresh event: no address, size or data.
        EXPECT_EQ(got[0].data, Bytes(512, 0));
        for (size_t i = 1; i <= kPackets; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].cmd, mp::kBackupRead);
            EXPECT_EQ(got[i].address, 0u);
            EXPECT_EQ(got[i].data_size, 512u);
            // Packet i holds bytes (i-1)*512 up to i*512. Packet 40, for example, covers 0x4E00 to
            // 0x4FFF.
            EXPECT_EQ(got[i].data, Bytes(flash.begin() + static_cast<long>((i - 1) * 512),
                                         flash.begin() + static_cast<long>(i * 512)));
            // For packet 1 the gap is measured from the acknowledgement. Each gap is the server's
            // 10 ms delay plus under 2 ms of transfer.
            const uint64_t gap = got[i].time_us - got[i - 1].time_us;
            EXPECT_GE(gap, 10'000u);
            EXPECT_LT(gap, 12'000u);
        }
        EXPECT_TRUE(devicetest::log_has("[I][CryptoBackupServer] Server Init"));
        EXPECT_TRUE(devicetest::log_has("[D][CryptoBackupServer] Get command received"));
        EXPECT_TRUE(devicetest::log_has("[D][CryptoBackupServer] Stop"));
        // The certificate bytes crossed the link but must never appear in the log.
        EXPECT_FALSE(devicetest::log_shows(devicetest::certificate(700, 0x33)));
    }, devicetest::options()));
}

TEST(CryptoBackupRestore, BackupWipeRestoreGivesKeyStorageBackWhatItHeld) {
    provision_some();
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kKeyBackup).services;
        const Bytes before = common_area();
        // The backup must equal the raw area byte for byte.
        const std::optional<Bytes> backup = services.backup_region();
        ASSERT_TRUE(backup.has_value());
        EXPECT_EQ(*backup, before);

        EXPECT_EQ(services.backup_exchange(mp::kBackupWipe), mp::kBackupAsk);
        // Erased flash reads 0xFF over all 0x5000 bytes.
        EXPECT_EQ(common_area(), Bytes(0x5000, 0xFF));
        EXPECT_TRUE(devicetest::log_has("[D][CryptoBackupServer] Wiped NWP flash"));
        VexoHalCryptoStatus status;
        (void)read_record(VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, &status);
        // After the wipe, key storage finds nothing for the same type and id.
        EXPECT_EQ(status, VexoHalCryptoStatusNotFound);

        // Writes the backup back, then checks both the raw bytes and the records that key storage
        // reads.
        EXPECT_TRUE(services.restore_region(*backup));
        EXPECT_EQ(common_area(), before);
        EXPECT_EQ(read_record(VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, &status), devicetest::certificate(700, 0x33));
        EXPECT_EQ(status, VexoHalCryptoStatusOk);
        (void)read_record(VexoHalCryptoKeyTypeEcdsaPriv256, 17, &status);
        EXPECT_EQ(status, VexoHalCryptoStatusOk);
        // A second backup reads the same bytes again.
        EXPECT_EQ(services.backup_region(), backup);
    }, devicetest::options()));
}

// Writes and what they leave: the reply, and whether the bytes reached the flash. The
// bounds hold against the whole area, and without an overflow of address plus size.
struct WriteCase {
    const char* name;
    uint32_t address;
    uint32_t data_size;
    uint32_t reply;
};

TEST(CryptoBackupWrite, WritesInsideTheAreaAreAcknowledgedAndOthersRefusedWithNothingWritten) {
    // The key rows: 0x4FFF + 1 ends exactly at 0x5000. 0x4F00 + 512 = 0x5100 overruns by 256.
    // 0xFFFFFF00 + 512 wraps to 0x100 in 32 bits, which a summed check would let through.
    const std::vector<WriteCase> table = {
        {"512 bytes at 0x4E00", 0x4E00, 512, mp::kBackupAsk},
        {"1 byte at 0x4FFF", 0x4FFF, 1, mp::kBackupAsk},
        {"nothing at 0x5000", 0x5000, 0, mp::kBackupAsk},
        {"600 bytes", 0x0000, 600, mp::kBackupNack},
        {"513 bytes", 0x1000, 513, mp::kBackupNack},
        {"512 bytes at 0x4F00", 0x4F00, 512, mp::kBackupNack},
        {"2 bytes at 0x4FFF", 0x4FFF, 2, mp::kBackupNack},
        {"1 byte at 0x5000", 0x5000, 1, mp::kBackupNack},
        {"512 bytes at 0xFFFFFF00 (the sum wraps)", 0xFFFFFF00u, 512, mp::kBackupNack},
        {"1 byte at 0xFFFFFFFF", 0xFFFFFFFFu, 1, mp::kBackupNack},
        {"size 2^32-1", 0x0000, 0xFFFFFFFFu, mp::kBackupNack},
    };
    for (const WriteCase& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh simulation per row, so every row starts from the same flash and an empty log.
        EXPECT_SIM_OK(simtest::run_with_scrubber([row] {
            auto& services = *devicetest::start(kKeyBackup).services;
            const Bytes before = common_area();
            Bytes data(512);
            // A pattern that makes each byte's position visible: data[0] = 0xA5, data[1] = 0xA4.
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA5 ^ i);
            // data_size travels as its own field and may claim more than the 512 bytes carried, as
            // in the 600 row.
            services.backup_command(mp::kBackupWrite, row.address, data, row.data_size);
            // Index 0: the first message back, the Write's only reply.
            const std::optional<BackupMessage> reply = services.wait_backup(0, 2000);
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->cmd, row.reply);
            EXPECT_EQ(reply->address, 0u);
            EXPECT_EQ(reply->data_size, 0u);
            Bytes expected = before;
            if (row.reply == mp::kBackupAsk) {
                // A flash write can only clear bits, so the expected bytes are the old ones ANDed
                // with the new.
                for (uint32_t i = 0; i < row.data_size; ++i) expected[row.address + i] &= data[i];
            }
            EXPECT_EQ(common_area(), expected);
            EXPECT_TRUE(devicetest::log_has("[D][CryptoBackupServer] Set command received"));
            // A refused write never reaches the network processor, whose common flash
            // goes on past the area.
            EXPECT_EQ(devicetest::log_has_prefix("[E][CryptoBackupServer] Write of "), row.reply == mp::kBackupNack);
            EXPECT_FALSE(devicetest::log_has_prefix("[E][CryptoBackupServer] Failed to write to NWP flash"));
        }, devicetest::options()));
    }
}

TEST(CryptoBackupCommands, OtherCommandsAndBadSizesGetTheirRepliesAndTheServerGoesOn) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kKeyBackup).services;
        const Bytes before = common_area();
        EXPECT_EQ(services.backup_exchange(mp::kBackupNwpInit), mp::kBackupAsk);
        EXPECT_EQ(services.backup_exchange(mp::kBackupNwpDeinit), mp::kBackupAsk);
        // Reply codes 5 and 6, the count 7 and the Error value itself are all outside the request
        // set, and so is 0x80000000.
        for (uint32_t cmd : {5u, 6u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(cmd);
            const size_t index = services.backup_messages().size();
            services.backup_command(cmd, 0x100, Bytes(512, 0x5A));
            const std::optional<BackupMessage> reply = services.wait_backup(index, 2000);
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->cmd, mp::kBackupError);
            EXPECT_EQ(reply->data_size, 0u);
            EXPECT_EQ(reply->address, 0u);
            // The request carried address 0x100 and 0x5A data, yet the reply is all zero apart
            // from cmd.
            EXPECT_EQ(reply->data, Bytes(512, 0));
        }
        EXPECT_TRUE(devicetest::log_has("[E][CryptoBackupServer] Unknown command: 7"));
        // Messages of the wrong size are dropped unanswered.
        const size_t replies = services.backup_messages().size();
        // Sizes just either side of 524, plus empty, one byte, and nearly two messages' worth.
        for (size_t size : {0u, 1u, 523u, 525u, 1019u}) {
            Bytes payload(size, 0);  // a Read, were it whole
            services.send_backup_payload(payload);
        }
        // A plain 200 ms wait, so any late reply would still be counted.
        services.wait(200, [] { return false; });
        EXPECT_EQ(services.backup_messages().size(), replies);
        EXPECT_TRUE(devicetest::log_has("[W][CryptoBackupServer] Message of 523 bytes dropped, expected 524"));
        EXPECT_TRUE(devicetest::log_has("[W][CryptoBackupServer] Message of 525 bytes dropped, expected 524"));
        EXPECT_EQ(common_area(), before);
        // After all the malformed input, a valid command is still answered.
        EXPECT_EQ(services.backup_exchange(mp::kBackupNwpInit), mp::kBackupAsk);
        EXPECT_EQ(services.bad_payloads(6), 0u);
    }, devicetest::options()));
}

// Read and NwpInit are sent back to back. NwpInit waits in the receive callback's acquire until
// the Read thread stops, so its Ask follows all 40 packets.
TEST(CryptoBackupCommands, ASecondCommandWaitsForTheFirstToEnd) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kKeyBackup).services;
        services.backup_command(mp::kBackupRead);
        services.backup_command(mp::kBackupNwpInit);
        ASSERT_TRUE(services.wait(3000, [&] { return services.backup_messages().size() == 2 + kPackets; }));
        const std::vector<BackupMessage>& got = services.backup_messages();
        EXPECT_EQ(got[0].cmd, mp::kBackupAsk);
        for (size_t i = 1; i <= kPackets; ++i) EXPECT_EQ(got[i].cmd, mp::kBackupRead);
        EXPECT_EQ(got[1 + kPackets].cmd, mp::kBackupAsk);
        EXPECT_GT(got[1 + kPackets].time_us, got[kPackets].time_us);
    }, devicetest::options()));
}

TEST(CryptoBackupFailures, AFailedReadEndsTheStreamAndFailedWritesAndWipesAreNacked) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        auto& services = *devicetest::start(kKeyBackup).services;
        services.backup_command(mp::kBackupRead);
        // The fourth read fails: three packets, then nothing.
        ASSERT_TRUE(services.wait(3000, [&] { return services.backup_messages().size() == 4; }));
        // Injected during the 10 ms gap after the third packet, so the fourth read is the one that
        // fails.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21);
        services.wait(500, [] { return false; });
        // A failed read sends no Nack; the stream just stops at the acknowledgement and three
        // packets.
        EXPECT_EQ(services.backup_messages().size(), 4u);
        EXPECT_TRUE(devicetest::log_has("[E][CryptoBackupServer] Failed to read from NWP flash: 0x00000021"));

        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashWrite, 0x22);
        EXPECT_EQ(services.backup_exchange(mp::kBackupWrite, 0, Bytes(16, 0)), mp::kBackupNack);
        EXPECT_TRUE(devicetest::log_has("[E][CryptoBackupServer] Failed to write to NWP flash: 0x00000022"));
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashErase, 0x23);
        EXPECT_EQ(services.backup_exchange(mp::kBackupWipe), mp::kBackupNack);
        EXPECT_TRUE(devicetest::log_has("[E][CryptoBackupServer] Failed to wipe NWP flash: 0x00000023"));
        // After three failed commands the server still answers.
        EXPECT_EQ(services.backup_exchange(mp::kBackupNwpInit), mp::kBackupAsk);
    }, devicetest::options()));
}

}  // namespace
