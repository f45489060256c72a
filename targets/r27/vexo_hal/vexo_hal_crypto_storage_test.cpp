// Key storage on the network processor's common flash: the record's bytes and CRC, the
// chain's append, lookup and iteration in both partitions, the bounds, duplicates, damage
// in flash, wrapped records, and power cuts during a write.
#include "vexo_hal/vexo_hal_crypto_storage.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/log.h"
#include "flash/flash.h"
#include "nwp/crypto_engine.h"
#include "nwp/nwp.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"
#include "test/power_cut.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto.h"
#include "vexo_hal/vexo_hal_crypto_storage_i.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"

namespace {

using cryptotest::Bytes;
using cryptotest::counting;
using cryptotest::hex;
using cryptotest::log_has;
using cryptotest::make_key;
using cryptotest::run_storage;
using sim::flash::Area;

// User's first byte: Main runs from 0 to its bound 0x3FFF, and User runs from here to its bound
// 0x4FFF.
constexpr uint32_t kUserStart = 0x4000;

// Copies the whole common flash area and returns `size` bytes from `offset`; callers keep offset +
// size inside the area, since the iterators are not range-checked.
Bytes common(uint32_t offset, size_t size) {
    const Bytes all = sim::flash::area_bytes(Area::Common);
    return Bytes(all.begin() + offset, all.begin() + offset + size);
}

// Appends a record; its status.
VexoHalCryptoStatus append(VexoHalCryptoPartition partition, VexoHalCryptoKeyType type, uint32_t id, const Bytes& data,
                           uint32_t flags = 0, uint32_t* address = nullptr) {
    // Builds a buffer, writes it, then copies out the address the write left in it whatever the
    // status; the buffer is freed only after that copy.
    VexoHalCryptoKey* key = make_key(partition, type, id, data, flags);
    const VexoHalCryptoStatus status = vexo_hal_crypto_storage_write(key);
    if (address != nullptr) *address = key->address;
    vexo_hal_crypto_storage_free(key);
    return status;
}

// One lookup's result: the status, the buffer's data cut at its header size, and the buffer's
// address, which after NotFound is the chain's end where the walk stopped.
struct Found {
    VexoHalCryptoStatus status;
    Bytes data;
    uint32_t address;
};

Found lookup(VexoHalCryptoPartition partition, VexoHalCryptoKeyType type, uint32_t id) {
    // A new buffer for each lookup, so nothing from an earlier read can carry over between calls.
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    Found found;
    found.status = vexo_hal_crypto_storage_read(key, type, id);
    // Copied whatever the status, so after ErrorCrc the damaged bytes reach the caller too.
    found.data = Bytes(key->data, key->data + key->header.size);
    found.address = key->address;
    vexo_hal_crypto_storage_free(key);
    return found;
}

// A full iteration's outcome: each record's (type, id) and address in chain order, and the status
// that ended the walk.
struct Listed {
    std::vector<std::pair<uint32_t, uint32_t>> records;  // (type, id)
    std::vector<uint32_t> addresses;
    VexoHalCryptoStatus end;
};

Listed list(VexoHalCryptoPartition partition) {
    Listed listed;
    VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
    // get_next_key advances the same buffer from the record it last held, so one buffer serves the
    // whole walk. The loop stops at the first status that isn't Ok: NotFound at a clean end,
    // StorageFull at the bound, Fail for a damaged chain or a failed read.
    for (;;) {
        const VexoHalCryptoStatus status = vexo_hal_crypto_storage_get_next_key(key);
        if (status != VexoHalCryptoStatusOk) {
            listed.end = status;
            break;
        }
        // Taken from the header before the next call overwrites the buffer.
        const uint32_t type = key->header.type;
        const uint32_t id = key->header.id;
        listed.records.emplace_back(type, id);
        listed.addresses.push_back(key->address);
    }
    vexo_hal_crypto_storage_free(key);
    return listed;
}

// Erases one partition through the network processor's common flash command: Main's 0x4000 bytes
// from 0, otherwise User's 0x1000 bytes from 0x4000. Callers expect status 0.
sl_status_t wipe(VexoHalCryptoPartition partition) {
    return partition == VexoHalCryptoPartitionMain
               ? sl_si91x_command_to_write_common_flash(0x0000, nullptr, 0x4000, SL_SI91X_COMMON_FLASH_ERASE)
               : sl_si91x_command_to_write_common_flash(0x4000, nullptr, 0x1000, SL_SI91X_COMMON_FLASH_ERASE);
}

// ---- The record's bytes

TEST(KeyRecord, CrcVectorsOverTheHeaderAndTheZeroFilledData) {
    EXPECT_SIM_OK(simtest::run([] {
        struct Case {
            VexoHalCryptoKeyType type;
            uint32_t id;
            uint32_t flags;
            Bytes data;
            uint32_t crc;
        };
        // Fixed CRC values for the record format. The cases vary type, id, flags (the last one all
        // ones) and size, and each covers the zero-filled tail of the 996 data bytes.
        const Case cases[] = {{VexoHalCryptoKeyTypeAes128, 0, 0, {}, 0x8E26A1E7u},
                              {VexoHalCryptoKeyTypeHmacSha256, 0xA0, 0, counting(32), 0x1448C016u},
                              {VexoHalCryptoKeyTypeMatterDeviceInfo, 8, 0xFFFFFFFFu, {0x01}, 0xD644F3B2u}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            VexoHalCryptoKey* key = make_key(VexoHalCryptoPartitionMain, c.type, c.id, c.data, c.flags);
            EXPECT_EQ(vexo_hal_crypto_storage_crc(key), c.crc);
            vexo_hal_crypto_storage_free(key);
        }
    }));
}

TEST(KeyRecord, StoredHeaderAndDataAreTheFormatsBytesWithErasedFlashBehind) {
    EXPECT_SIM_OK(run_storage([] {
        // Seeded with a value neither write should leave there, so a write that doesn't set the
        // address is caught.
        uint32_t first = 0xDEAD;
        uint32_t second = 0xDEAD;
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 0, {}, 0, &first), VexoHalCryptoStatusOk);
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeHmacSha256, 0xA0, counting(32), 0, &second),
                  VexoHalCryptoStatusOk);
        // The first record sits at Main's first byte. It has no data, so the second follows right
        // after its 28-byte header: 0 + 28 + 0 = 28.
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 28u);
        // Stored headers compared byte for byte with the format; the last four bytes of each are
        // the CRC from the matching vector above, least significant byte first.
        EXPECT_EQ(hex(common(0, 28)), "4C415651FFFF0000000000000000000000000000FFFFFFFFE7A1268E");
        EXPECT_EQ(hex(common(28, 28)), "4C415651FFFF20000400000000000000A0000000FFFFFFFF16C04814");
        // The second record's 32 data bytes start at 56 = 28 + 28, right after its own header.
        EXPECT_EQ(common(56, 32), counting(32));
        // From 88 (56 + 32) up to 0x5000, one past User's bound, nothing else was written in
        // either partition.
        EXPECT_EQ(common(88, 0x5000 - 88), Bytes(0x5000 - 88, 0xFF));
    }));
}

// ---- Append, lookup, iteration

TEST(KeyStorage, AnErasedPartitionHasNothingAndTakesItsFirstRecordAtItsFirstByte) {
    // The same steps run in each partition, each in a storage run of its own.
    for (VexoHalCryptoPartition partition : {VexoHalCryptoPartitionMain, VexoHalCryptoPartitionUser}) {
        SCOPED_TRACE(partition);
        EXPECT_SIM_OK(run_storage([partition] {
            const uint32_t start = partition == VexoHalCryptoPartitionMain ? 0 : kUserStart;
            // An erased partition answers NotFound to a lookup and to iteration alike.
            EXPECT_EQ(lookup(partition, VexoHalCryptoKeyTypeEcdsaPriv256, 17).status, VexoHalCryptoStatusNotFound);
            VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(partition);
            EXPECT_EQ(vexo_hal_crypto_storage_get_next_key(key), VexoHalCryptoStatusNotFound);
            // Main's iteration takes its first byte as the buffer's address at once.
            EXPECT_EQ(key->address, partition == VexoHalCryptoPartitionMain ? 0u : VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE);
            vexo_hal_crypto_storage_free(key);
            uint32_t address = 0;
            EXPECT_EQ(append(partition, VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 1), 0, &address),
                      VexoHalCryptoStatusOk);
            // A partition's first record lands on its first byte: 0 for Main, 0x4000 for User.
            EXPECT_EQ(address, start);
        }));
    }
}

TEST(KeyStorage, RecordsChainBackToBackAndAreFoundAndListedInOrder) {
    EXPECT_SIM_OK(run_storage([] {
        struct Record {
            VexoHalCryptoKeyType type;
            uint32_t id;
            Bytes data;
        };
        // Mixed types, a record with no data, and ids out of order. The same id may repeat under
        // different types, and listing follows write order, not id.
        const Record records[] = {{VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 1)},
                                  {VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, counting(800, 3)},
                                  {VexoHalCryptoKeyTypeMatterSetup, 3, {0x34, 0x12}},
                                  {VexoHalCryptoKeyTypeMatterDeviceInfo, 0, {}},
                                  {VexoHalCryptoKeyTypeEcdsaPriv256, 16, counting(32, 9)}};
        // Each record should start where the previous one ended: 0, 60, 888, 918, 946. The chain
        // ends at 1006 (946 + 28 + 32).
        uint32_t expected = 0;
        std::vector<uint32_t> addresses;
        for (const Record& r : records) {
            uint32_t address = 0;
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, r.type, r.id, r.data, 0, &address), VexoHalCryptoStatusOk);
            EXPECT_EQ(address, expected);
            addresses.push_back(address);
            expected += 28 + static_cast<uint32_t>(r.data.size());
        }
        for (size_t i = 0; i < std::size(records); ++i) {
            SCOPED_TRACE(i);
            const Found found = lookup(VexoHalCryptoPartitionMain, records[i].type, records[i].id);
            EXPECT_EQ(found.status, VexoHalCryptoStatusOk);
            EXPECT_EQ(found.data, records[i].data);
            EXPECT_EQ(found.address, addresses[i]);
        }
        // MatterSetup is stored with id 3, so only the type matches here and the lookup must still
        // fail.
        const Found missing = lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeMatterSetup, 4);
        EXPECT_EQ(missing.status, VexoHalCryptoStatusNotFound);
        EXPECT_EQ(missing.address, expected);  // where the walk stopped: the chain's end
        const Listed listed = list(VexoHalCryptoPartitionMain);
        ASSERT_EQ(listed.records.size(), std::size(records));
        for (size_t i = 0; i < std::size(records); ++i) {
            // Types are compared as uint32_t because the header keeps them as plain numbers.
            EXPECT_EQ(listed.records[i], std::make_pair(static_cast<uint32_t>(records[i].type), records[i].id));
        }
        EXPECT_EQ(listed.addresses, addresses);
        // A clean chain ends the iteration with NotFound, not Fail.
        EXPECT_EQ(listed.end, VexoHalCryptoStatusNotFound);
    }));
}

TEST(KeyStorage, ADuplicateTypeAndIdIsRefusedAndWritesNothing) {
    EXPECT_SIM_OK(run_storage([] {
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeHmacSha256, 0xA0, counting(32)),
                  VexoHalCryptoStatusOk);
        // Same id as the first record under another type: accepted, because a duplicate is judged
        // on the (type, id) pair.
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeHmacSha1, 0xA0, counting(20)),
                  VexoHalCryptoStatusOk);
        // Snapshot of the whole common area, so the refused write can be shown to change no byte.
        const Bytes before = sim::flash::area_bytes(Area::Common);
        // Same (type, id) as the first record but with other data and length: refused whatever the
        // content.
        EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeHmacSha256, 0xA0, counting(16, 7)),
                  VexoHalCryptoStatusDuplicate);
        // The log gives the type as its number and the id in hex.
        EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mKey with type 4 and id 0x000000a0 already exists\r\n"))
            << simtest::collected_log();
        EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
    }));
}

TEST(KeyStorage, PartitionsHoldTheirOwnChains) {
    EXPECT_SIM_OK(run_storage([] {
        // The same (type, id) goes into both partitions without a duplicate, because each
        // partition's chain is walked on its own.
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes256, 1, counting(32, 1)), VexoHalCryptoStatusOk);
        uint32_t address = 0;
        ASSERT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes256, 1, counting(32, 2), 0, &address),
                  VexoHalCryptoStatusOk);
        // User's first record goes at User's own first byte, not after Main's record.
        EXPECT_EQ(address, kUserStart);
        ASSERT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes128, 2, counting(16, 3)), VexoHalCryptoStatusOk);
        EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes256, 1).data, counting(32, 1));
        EXPECT_EQ(lookup(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes256, 1).data, counting(32, 2));
        EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 2).status, VexoHalCryptoStatusNotFound);
        EXPECT_EQ(list(VexoHalCryptoPartitionMain).records.size(), 1u);
        const Listed user = list(VexoHalCryptoPartitionUser);
        // User's second record follows its first at 0x4000 + 28 + 32.
        EXPECT_EQ(user.addresses, (std::vector<uint32_t>{kUserStart, kUserStart + 60}));
        // Wiping one partition leaves the other.
        ASSERT_EQ(wipe(VexoHalCryptoPartitionUser), 0u);
        // After the wipe User lists nothing, while Main's record is still found.
        EXPECT_EQ(list(VexoHalCryptoPartitionUser).records.size(), 0u);
        EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes256, 1).status, VexoHalCryptoStatusOk);
    }));
}

TEST(KeyStorage, RecordsFitUpToThePartitionsLastByteWhichStaysUnused) {
    EXPECT_SIM_OK(run_storage([] {
        // A 996-byte record in an empty Main partition ends at 1024.
        uint32_t address = 0;
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 1, counting(996), 0, &address),
                  VexoHalCryptoStatusOk);
        EXPECT_EQ(address, 0u);
        // The four bytes after the record are still erased: the write touches only its 28 + size
        // bytes.
        EXPECT_EQ(common(1024, 4), Bytes(4, 0xFF));
        // User: three records of 1024 bytes, then one that would end past 0x4FFF.
        for (uint32_t id = 0; id < 3; ++id) {
            // Records of 1024 bytes at 0x4000, 0x4400 and 0x4800, which leaves 0x4C00 as the next
            // place.
            ASSERT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeCrtDerEcdsa256, id, counting(996, 5)),
                      VexoHalCryptoStatusOk);
        }
        // Cleared so the log checks below see only this append's lines.
        simtest::collected_log().clear();
        // At 0x4C00 a 1024-byte record would end at 0x5000, past the bound 0x4FFF. Both the limit
        // error and the no-space error are logged.
        EXPECT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeCrtDerEcdsa256, 3, counting(996, 5)),
                  VexoHalCryptoStatusStorageFull);
        EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mKey exceeds storage limits\r\n"));
        EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mNo free space for key storage\r\n"));
        // 995 bytes end exactly at the bound.
        ASSERT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeCrtDerEcdsa256, 4, counting(995, 6), 0, &address),
                  VexoHalCryptoStatusOk);
        // 0x4C00 + 28 + 995 = 0x4FFF, exactly the bound, which the fit rule still allows.
        EXPECT_EQ(address, 0x4C00u);
        // The byte at the bound itself is never written, because a record's last byte sits one
        // before its end.
        EXPECT_EQ(common(0x4FFF, 1), Bytes{0xFF});
        // Nothing more fits, even an empty record.
        EXPECT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes128, 9, {}), VexoHalCryptoStatusStorageFull);
        // Iteration reaches the bound after the fourth record and ends with StorageFull instead of
        // NotFound.
        const Listed user = list(VexoHalCryptoPartitionUser);
        EXPECT_EQ(user.records.size(), 4u);
        EXPECT_EQ(user.end, VexoHalCryptoStatusStorageFull);
        // The refused empty record left nothing behind to find.
        EXPECT_EQ(lookup(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes128, 9).status, VexoHalCryptoStatusNotFound);
        // The record that ends at the bound reads back whole.
        EXPECT_EQ(lookup(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeCrtDerEcdsa256, 4).data, counting(995, 6));
    }));
}

// A record takes the room it has in flash, which for a wrapped key is its wrapped size:
// records that end one byte before the bound, at it, and one past it, plain and wrapped,
// behind a chain that fills Main up to where the case needs it, with a record in User.
TEST(KeyStorage, ARecordIsPlacedByItsStoredSizeAndNeverCrossesItsPartitionsEnd) {
    // Main's bound: a record fits when its place + 28 + stored size is at most 0x3FFF.
    constexpr uint32_t kMainBound = 0x3FFF;
    constexpr uint32_t kFillers = 15;  // of 996 data bytes: 1024 bytes each
    struct Case {
        const char* name;
        VexoHalCryptoKeyType type;
        size_t size;       // given
        uint32_t flags;
        uint32_t stored;   // in flash
        int32_t past;      // the record's end offset less the bound
    };
    // A 32-byte HMAC key is stored as 48 bytes and a 28-byte P-224 key as 32, so the room checked
    // is the stored size. In the "16 bytes over" case the given size alone would end exactly at
    // the bound.
    const Case cases[] = {
        {"plain, one byte to spare", VexoHalCryptoKeyTypeCrtDerEcdsa256, 40, 0, 40, -1},
        {"plain, up to the bound", VexoHalCryptoKeyTypeCrtDerEcdsa256, 40, 0, 40, 0},
        {"plain, one byte over", VexoHalCryptoKeyTypeCrtDerEcdsa256, 40, 0, 40, 1},
        {"wrapped HMAC, one byte to spare", VexoHalCryptoKeyTypeHmacSha256, 32, VexoHalCryptoKeyFlagWrap, 48, -1},
        {"wrapped HMAC, up to the bound", VexoHalCryptoKeyTypeHmacSha256, 32, VexoHalCryptoKeyFlagWrap, 48, 0},
        {"wrapped HMAC, one byte over", VexoHalCryptoKeyTypeHmacSha256, 32, VexoHalCryptoKeyFlagWrap, 48, 1},
        // Its plain bytes would end at the bound: its wrapping 16 bytes into User.
        {"wrapped HMAC, 16 bytes over", VexoHalCryptoKeyTypeHmacSha256, 32, VexoHalCryptoKeyFlagWrap, 48, 16},
        {"wrapped P-224, up to the bound", VexoHalCryptoKeyTypeEcdsaPriv224, 28, VexoHalCryptoKeyFlagWrap, 32, 0},
        {"wrapped P-224, one byte over", VexoHalCryptoKeyTypeEcdsaPriv224, 28, VexoHalCryptoKeyFlagWrap, 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(run_storage([&c] {
            // A record in User, which starts right after Main's bound, so a refused Main record
            // can be shown not to spill into it.
            const Bytes user_record = counting(32, 0x60);
            ASSERT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeHmacSha256, 0xA0, user_record),
                      VexoHalCryptoStatusOk);
            // Fifteen fillers of 28 + 996 bytes fill Main from 0 to 15360.
            for (uint32_t id = 0; id < kFillers; ++id) {
                ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 0x100 + id, counting(996)),
                          VexoHalCryptoStatusOk);
            }
            // The last filler puts the chain's end where the record ends `past` bytes past the bound.
            const uint32_t place = static_cast<uint32_t>(static_cast<int32_t>(kMainBound) + c.past) - 28 - c.stored;
            // The last filler's data size that makes the chain end at `place`. For the plain case:
            // 16315 − 15360 − 28 = 927. One record holds at most 996 data bytes, hence the check.
            const uint32_t last_filler = place - kFillers * 1024 - 28;
            ASSERT_LE(last_filler, 996u);
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 0x1FF, counting(last_filler)),
                      VexoHalCryptoStatusOk);
            const Bytes before = sim::flash::area_bytes(Area::Common);
            simtest::collected_log().clear();
            // Seeded with ADDRESS_NONE. append copies the buffer's address whatever the status,
            // and only the Ok branch looks at it.
            uint32_t address = VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE;
            const VexoHalCryptoStatus status =
                append(VexoHalCryptoPartitionMain, c.type, 0xB0, counting(c.size, 0x20), c.flags, &address);
            // A positive `past` means the stored end lies at least one byte beyond the bound.
            if (c.past > 0) {
                EXPECT_EQ(status, VexoHalCryptoStatusStorageFull);
                EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mKey exceeds storage limits\r\n"));
                EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mNo free space for key storage\r\n"));
                // A refused record writes nothing, not even its header.
                EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
                EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, c.type, 0xB0).status, VexoHalCryptoStatusNotFound);
            } else {
                EXPECT_EQ(status, VexoHalCryptoStatusOk);
                EXPECT_EQ(address, place);
                // Header bytes 6 and 7 hold the stored size, least significant first. Every stored
                // size here is below 256, so the second byte is 0.
                EXPECT_EQ(common(place + 6, 2), (Bytes{static_cast<uint8_t>(c.stored), 0}));
                // The bound byte stays erased even when the record ends exactly there.
                EXPECT_EQ(common(kMainBound, 1), Bytes{0xFF});
                const Found found = lookup(VexoHalCryptoPartitionMain, c.type, 0xB0);
                EXPECT_EQ(found.status, VexoHalCryptoStatusOk);
                // A wrapped record reads back at its stored size, not at the size it was given.
                EXPECT_EQ(found.data.size(), c.stored);
            }
            // Main lists its records, the new one last, and ends within its bound.
            const Listed main = list(VexoHalCryptoPartitionMain);
            // The fifteen fillers and the last filler, plus the new record when it fitted.
            EXPECT_EQ(main.records.size(), kFillers + 1 + (c.past > 0 ? 0 : 1));
            // Fail is ruled out; which clean ending appears depends on how close the chain's end
            // is to the bound.
            EXPECT_NE(main.end, VexoHalCryptoStatusFail);
            // User's record is as it was.
            const Found user = lookup(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeHmacSha256, 0xA0);
            EXPECT_EQ(user.status, VexoHalCryptoStatusOk);
            EXPECT_EQ(user.data, user_record);
            EXPECT_EQ(list(VexoHalCryptoPartitionUser).records.size(), 1u);
        }));
    }
}

TEST(KeyStorage, StrayBytesBehindTheSizeAreNeitherStoredNorCountedNorCarriedOver) {
    EXPECT_SIM_OK(run_storage([] {
        VexoHalCryptoKey* key = make_key(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeMatterSetup, 2, {0x10, 0x27});
        // Buffer bytes 2 to 101 are set beyond the record's size of 2. The CRC spans all 996 data
        // bytes, so the stored record must still match a read that zero-fills the tail.
        memset(key->data + 2, 0xA5, 100);
        EXPECT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
        vexo_hal_crypto_storage_free(key);
        // A 300-byte record, used below to fill the read buffer with a longer record first.
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 1, counting(300, 1)),
                  VexoHalCryptoStatusOk);
        // One buffer for a long record, then a short one: no false CRC mismatch.
        VexoHalCryptoKey* reused = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
        // The buffer now holds 300 data bytes.
        EXPECT_EQ(vexo_hal_crypto_storage_read(reused, VexoHalCryptoKeyTypeCrtDerEcdsa256, 1), VexoHalCryptoStatusOk);
        // Reading the 2-byte record into the same buffer. Its CRC covers all 996 data bytes, so
        // bytes left from the 300-byte record would cause a mismatch unless the read zeroes the
        // tail.
        EXPECT_EQ(vexo_hal_crypto_storage_read(reused, VexoHalCryptoKeyTypeMatterSetup, 2), VexoHalCryptoStatusOk);
        // Bytes 2 to 995 are zero: neither the stray 0xA5 bytes nor the longer record's bytes
        // remain.
        EXPECT_EQ(Bytes(reused->data + 2, reused->data + 996), Bytes(994, 0));
        vexo_hal_crypto_storage_free(reused);
    }));
}

TEST(KeyStorage, RecordsOutliveTheRunThatWroteThem) {
    // A fresh image, then two runs that both pass false. The second run finds what the first
    // wrote, so the image is kept between them.
    sim::flash::use_fresh_image();
    EXPECT_SIM_OK(run_storage(
        [] { ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 4)),
                       VexoHalCryptoStatusOk); },
        false));
    EXPECT_SIM_OK(run_storage(
        [] {
            const Found found = lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17);
            EXPECT_EQ(found.status, VexoHalCryptoStatusOk);
            EXPECT_EQ(found.data, counting(32, 4));
        },
        false));
}

// ---- Damage in flash

TEST(KeyStorageDamage, AnAlteredRecordFailsItsCrcOnLookupAndIsStillListed) {
    // Offset 33 is the first record's data byte 5 (28 + 5); offset 12 lies in its header's flags
    // field.
    for (uint32_t offset : {28u + 5u, 12u}) {  // a data byte, a flags byte
        SCOPED_TRACE(offset);
        EXPECT_SIM_OK(run_storage([offset] {
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 1)),
                      VexoHalCryptoStatusOk);
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 16, counting(32, 2)),
                      VexoHalCryptoStatusOk);
            // Flips the lowest bit of the stored byte.
            const uint8_t altered = static_cast<uint8_t>(common(offset, 1)[0] ^ 0x01);
            // Written beneath the storage layer, as if the flash had changed on its own.
            sim::flash::factory_write(Area::Common, offset, &altered, 1);
            simtest::collected_log().clear();
            VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
            // The chain is still intact, so the walk reaches the record, but the CRC over header
            // bytes 0 to 23 and the data no longer matches.
            EXPECT_EQ(vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeEcdsaPriv256, 17), VexoHalCryptoStatusErrorCrc);
            EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mError: Key CRC32 mismatch for read key\r\n\r\n"));
            // Header and data stay in the buffer.
            EXPECT_EQ(key->address, 0u);
            EXPECT_EQ(key->header.size, 32u);
            // At offset 33 the buffer's data byte 5 carries the flipped bit, so flipping it back
            // gives the counting value; at offset 12 the data is untouched.
            EXPECT_EQ(key->data[5] ^ (offset == 33 ? 1 : 0), counting(32, 1)[5]);
            vexo_hal_crypto_storage_free(key);
            // The damage doesn't stop the walk: the second record at 60 still reads Ok.
            EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 16).status,
                      VexoHalCryptoStatusOk);
            // Iteration doesn't drop a record whose CRC fails, so both records are listed.
            EXPECT_EQ(list(VexoHalCryptoPartitionMain).records.size(), 2u);
        }));
    }
}

TEST(KeyStorageDamage, ADamagedChainFailsEveryWalkPastItUntilTheWipe) {
    struct Case {
        const char* name;
        uint32_t offset;
        Bytes bytes;
    };
    // The second record's header at 60: its magic, or its size above 996.
    const Case cases[] = {{"magic", 60, {0x4C, 0x41, 0x00, 0x51}}, {"size", 66, {0xE5, 0x03}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(run_storage([&c] {
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 1)),
                      VexoHalCryptoStatusOk);
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 16, counting(32, 2)),
                      VexoHalCryptoStatusOk);
            // Overwrites part of the second header. In the first case that is one magic byte. In
            // the second it is the size field at 66 (60 + 6), set to 0x03E5, which is 997.
            sim::flash::factory_write(Area::Common, c.offset, c.bytes.data(), c.bytes.size());
            // The first record lies before the damage, so finding it never reads the second
            // header.
            EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17).status,
                      VexoHalCryptoStatusOk);
            // A lookup that has to pass the damaged header fails instead of answering NotFound.
            EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 16).status,
                      VexoHalCryptoStatusFail);
            const Listed listed = list(VexoHalCryptoPartitionMain);
            EXPECT_EQ(listed.records.size(), 1u);
            // The damaged header ends the walk with Fail after a single record.
            EXPECT_EQ(listed.end, VexoHalCryptoStatusFail);
            const Bytes before = sim::flash::area_bytes(Area::Common);
            // Appending needs the chain's end, so it fails as well and writes nothing.
            EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 1, counting(16)), VexoHalCryptoStatusFail);
            EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mFailed to find a clean place for key storage: 1\r\n"));
            EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
            // The other partition is untouched by the damage.
            EXPECT_EQ(append(VexoHalCryptoPartitionUser, VexoHalCryptoKeyTypeAes128, 1, counting(16)), VexoHalCryptoStatusOk);
            // Erasing Main recovers it: the next append starts again at 0, and the chain ends
            // cleanly.
            ASSERT_EQ(wipe(VexoHalCryptoPartitionMain), 0u);
            EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 1, counting(16)), VexoHalCryptoStatusOk);
            EXPECT_EQ(list(VexoHalCryptoPartitionMain).end, VexoHalCryptoStatusNotFound);
        }));
    }
}

TEST(KeyStorageDamage, APlaceThatIsNotErasedIsNotWritten) {
    EXPECT_SIM_OK(run_storage([] {
        // One record ending at 44 (28 + 16).
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 1, counting(16)), VexoHalCryptoStatusOk);
        const uint8_t stray = 0x7F;
        // A byte that is not erased at 84, inside the span a further 16-byte record would take (44
        // to 88).
        sim::flash::factory_write(Area::Common, 44 + 40, &stray, 1);
        const Bytes before = sim::flash::area_bytes(Area::Common);
        // The slot check finds byte 84 not erased and refuses before writing anything.
        EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 2, counting(16)), VexoHalCryptoStatusFail);
        EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
        // A record short enough to end before the stray byte still fits.
        EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 3, counting(12)), VexoHalCryptoStatusOk);
    }));
}

TEST(KeyStorageDamage, FailedFlashCommandsAreLoggedAndReported) {
    struct Case {
        sim::nwp::Command command;
        uint32_t count;
        const char* line;
    };
    const Case cases[] = {
        {sim::nwp::Command::CommonFlashRead, 1, "[E][VexoHalCryptoStorage] \x1b[0mFailed to read from NWP flash: 0x00000021\r\n\r\n"},
        {sim::nwp::Command::CommonFlashWrite, 1, "[E][VexoHalCryptoStorage] \x1b[0mFailed to write to NWP flash: 0x00000021\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_SIM_OK(run_storage([&c] {
            // The given command is made to fail with status 0x21, which then appears in hex in the
            // log line.
            sim::nwp::model().fail_command(c.command, 0x21, c.count);
            // In the read case the append fails while walking to the chain's end. In the write
            // case the storing itself is what fails.
            EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 1, counting(16)), VexoHalCryptoStatusFail);
            EXPECT_TRUE(log_has(c.line)) << simtest::collected_log();
            // A new read failure is set up before each call, and it makes both a lookup and an
            // iteration report Fail, not NotFound.
            sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21, 1);
            EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 1).status, VexoHalCryptoStatusFail);
            sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21, 1);
            VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
            EXPECT_EQ(vexo_hal_crypto_storage_get_next_key(key), VexoHalCryptoStatusFail);
            vexo_hal_crypto_storage_free(key);
        }));
    }
}

// A lookup that asks to be told of a stopped network processor driver: that case alone
// is told apart, and its failed read is left unlogged; every lookup's status is as before.
TEST(KeyStorageDamage, ALookupTellsAStoppedDriverFromOtherFailedReads) {
    struct Case {
        const char* name;
        std::function<void()> before;
        VexoHalCryptoStatus status;
        VexoHalCryptoFlashAccess access;
        const char* logged;  // by the plain lookup, after the noting one
    };
    // sl_wifi_deinit stops the driver, after which the plain lookup logs its read failing with
    // 0x11. The failed-read case fails two reads, one for each lookup below.
    const Case cases[] = {
        {"driver shut down", [] { ASSERT_EQ(sl_wifi_deinit(), 0u); }, VexoHalCryptoStatusFail,
         VexoHalCryptoFlashAccessDriverDown,
         "[E][VexoHalCryptoStorage] \x1b[0mFailed to read from NWP flash: 0x00000011\r\n\r\n"},
        {"failed read",
         [] { sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, 0x21, 2); },
         VexoHalCryptoStatusFail, VexoHalCryptoFlashAccessAnswered,
         "[E][VexoHalCryptoStorage] \x1b[0mFailed to read from NWP flash: 0x00000021\r\n\r\n"},
        {"found", [] {}, VexoHalCryptoStatusOk, VexoHalCryptoFlashAccessAnswered, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SIM_OK(run_storage([&c] {
            ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, counting(32, 1)),
                      VexoHalCryptoStatusOk);
            c.before();
            simtest::collected_log().clear();
            VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
            // Seeded with the DriverDown value, so the Answered cases show that the call overwrote
            // it.
            VexoHalCryptoFlashAccess access = VexoHalCryptoFlashAccessDriverDown;
            EXPECT_EQ(vexo_hal_crypto_storage_read_noting_access(key, VexoHalCryptoKeyTypeEcdsaPriv256, 17, &access),
                      c.status);
            EXPECT_EQ(access, c.access);
            // With the driver down, the noting lookup logs nothing at all.
            if (c.access == VexoHalCryptoFlashAccessDriverDown) {
                EXPECT_EQ(simtest::collected_log(), "");
            }
            // The plain lookup returns the same status as the noting one and, unlike it, logs the
            // failed read.
            EXPECT_EQ(vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeEcdsaPriv256, 17), c.status);
            if (c.logged != nullptr) {
                EXPECT_TRUE(log_has(c.logged)) << simtest::collected_log();
            }
            if (c.status == VexoHalCryptoStatusOk) {
                EXPECT_EQ(Bytes(key->data, key->data + 32), counting(32, 1));
            }
            vexo_hal_crypto_storage_free(key);
        }));
    }
}

// ---- Wrapped records

TEST(KeyStorageWrap, WrappedRecordsHoldTheEnginesWrappingAtItsLength) {
    struct Case {
        VexoHalCryptoKeyType type;
        size_t size;
        size_t stored;
    };
    // Stored sizes from the engine. Here 24 and 28 become 32 while 16 and 32 stay, HMAC keys gain
    // 16 bytes (64 → 80, 128 → 144), and the 992-byte certificate keeps its size.
    const Case cases[] = {{VexoHalCryptoKeyTypeAes128, 16, 16},       {VexoHalCryptoKeyTypeAes192, 24, 32},
                          {VexoHalCryptoKeyTypeEcdsaPriv224, 28, 32}, {VexoHalCryptoKeyTypeEcdsaPriv256, 32, 32},
                          {VexoHalCryptoKeyTypeHmacSha256, 64, 80},   {VexoHalCryptoKeyTypeHmacSha512, 128, 144},
                          {VexoHalCryptoKeyTypeCrtDerEcdsa256, 992, 992}};
    EXPECT_SIM_OK(run_storage([&cases] {
        uint32_t id = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            Bytes plain = counting(c.size, 0x11);
            // Every case uses flags 0x3 and a new id, so no two records clash.
            VexoHalCryptoKey* key = make_key(VexoHalCryptoPartitionMain, c.type, ++id, plain, 0x3);
            ASSERT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
            // The buffer holds what was stored.
            EXPECT_EQ(key->header.size, c.stored);
            EXPECT_EQ(key->header.flags, 0x3u);
            Bytes expected(c.stored);
            // HMAC types lie from HmacSha1 to HmacSha512, and the HMAC mode is the type's distance
            // from HmacSha1.
            if (c.type >= VexoHalCryptoKeyTypeHmacSha1 && c.type <= VexoHalCryptoKeyTypeHmacSha512) {
                size_t size = expected.size();
                ASSERT_TRUE(vexo_hal_crypto_hmac_wrap_key(
                    static_cast<uint32_t>(c.size), plain.data(),
                    static_cast<VexoHalCryptoHmacShaMode>(c.type - VexoHalCryptoKeyTypeHmacSha1), expected.data(), &size));
            } else {
                // The expected bytes come from the same engine calls, so the record must hold
                // exactly the engine's wrapping.
                ASSERT_TRUE(vexo_hal_crypto_wrap_key(static_cast<uint32_t>(c.size), plain.data(), expected.data()));
            }
            EXPECT_EQ(Bytes(key->data, key->data + c.stored), expected);
            // Flash holds the same bytes right after the 28-byte header.
            EXPECT_EQ(common(key->address + 28, c.stored), expected);
            // Header bytes 6 and 7 hold the stored size, least significant byte first; 992 needs
            // both bytes.
            EXPECT_EQ(common(key->address + 6, 2), (Bytes{static_cast<uint8_t>(c.stored), static_cast<uint8_t>(c.stored >> 8)}));
            vexo_hal_crypto_storage_free(key);
            const Found found = lookup(VexoHalCryptoPartitionMain, c.type, id);
            EXPECT_EQ(found.status, VexoHalCryptoStatusOk);
            // A lookup returns the wrapped bytes, not the plain key.
            EXPECT_EQ(found.data, expected);
        }
    }));
}

TEST(KeyStorageWrap, AStoredWrappedKeyWorksInTheEngineAsItsPlainKey) {
    EXPECT_SIM_OK(run_storage([] {
        Bytes plain = counting(16, 0x40);
        ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeAes128, 5, plain, VexoHalCryptoKeyFlagWrap),
                  VexoHalCryptoStatusOk);
        VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
        ASSERT_EQ(vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeAes128, 5), VexoHalCryptoStatusOk);
        // What is stored differs from the plain key.
        EXPECT_NE(Bytes(key->data, key->data + 16), plain);
        Bytes block = counting(16, 0x99);
        Bytes with_wrapped(16);
        Bytes with_plain(16);
        // The engine gets the stored bytes with wrapping mode on.
        VexoHalCryptoAes* aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, key->data, 16, VexoHalCryptoWrappingModeOn);
        ASSERT_TRUE(vexo_hal_crypto_aes_encrypt(aes, nullptr, block.data(), 16, with_wrapped.data()));
        vexo_hal_crypto_aes_deinit(aes);
        aes = vexo_hal_crypto_aes_init(VexoHalCryptoAesModeECB, plain.data(), 16, VexoHalCryptoWrappingModeOff);
        ASSERT_TRUE(vexo_hal_crypto_aes_encrypt(aes, nullptr, block.data(), 16, with_plain.data()));
        vexo_hal_crypto_aes_deinit(aes);
        // Both keys encrypt the same ECB block to the same result, so the stored record acts in
        // the engine as the plain key.
        EXPECT_EQ(with_wrapped, with_plain);
        vexo_hal_crypto_storage_free(key);
    }));
}

TEST(KeyStorageWrap, AWrappingThatWouldNotFitARecordFailsBeforeAnythingIsWritten) {
    // Certificates of 993 and 996 bytes asked to be wrapped are refused before the engine is
    // called.
    for (size_t size : {size_t{993}, size_t{996}}) {
        SCOPED_TRACE(size);
        EXPECT_SIM_OK(run_storage([size] {
            const Bytes before = sim::flash::area_bytes(Area::Common);
            EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 1, counting(size),
                             VexoHalCryptoKeyFlagWrap),
                      VexoHalCryptoStatusFail);
            // The engine's wrap operation was never called.
            EXPECT_EQ(sim::nwp::crypto_engine().calls(sim::nwp::CryptoOperation::Wrap), 0u);
            EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
        }));
    }
    // An HMAC key whose wrapping grows past 996 bytes.
    EXPECT_SIM_OK(run_storage([] {
        const Bytes before = sim::flash::area_bytes(Area::Common);
        // A 992-byte HMAC-SHA-512 key, whose 1008-byte wrapping exceeds the 996-byte data area;
        // the log gives that size.
        EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeHmacSha512, 1, counting(992),
                         VexoHalCryptoKeyFlagWrap),
                  VexoHalCryptoStatusFail);
        EXPECT_TRUE(log_has("[E][VexoHalCryptoStorage] \x1b[0mWrapped key of 1008 bytes exceeds storage record\r\n"));
        EXPECT_EQ(sim::flash::area_bytes(Area::Common), before);
    }));
}

// ---- Power cuts

// A power cut in either flash operation of a write (its header, then its data), after any
// part of it: the device starts again, finds the record written before, reports the cut
// record as the cut left it (missing, ErrorCrc, or Fail for a chain torn in its header),
// never stops, and a wipe recovers the partition.
TEST(KeyStoragePowerCut, AtEveryOperationOfAWriteTheDeviceRestartsReportsAndRecoversByWipe) {
    // Static so that the lambdas below can use them without captures.
    static const Bytes device_key = counting(32, 1);
    static const Bytes certificate = counting(600, 7);
    struct Case {
        // How much of the cut flash operation completes, in thousandths: 0 is none of it and 1000
        // is all of it.
        uint32_t permille;
        VexoHalCryptoStatus header_cut;  // the certificate's lookup after a cut in its header
        VexoHalCryptoStatus data_cut;    // and after a cut in its data
    };
    const Case cases[] = {
        {0, VexoHalCryptoStatusNotFound, VexoHalCryptoStatusErrorCrc},     // nothing of the operation
        {100, VexoHalCryptoStatusFail, VexoHalCryptoStatusErrorCrc},       // a torn magic
        {250, VexoHalCryptoStatusFail, VexoHalCryptoStatusErrorCrc},       // a torn size
        {400, VexoHalCryptoStatusNotFound, VexoHalCryptoStatusErrorCrc},   // a torn type
        {950, VexoHalCryptoStatusErrorCrc, VexoHalCryptoStatusErrorCrc},   // a torn CRC
        {1000, VexoHalCryptoStatusErrorCrc, VexoHalCryptoStatusOk},        // all of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permille);
        sim::flash::use_fresh_image();
        // The device key is written in a run of its own before any cut, so every restart must
        // still find it.
        ASSERT_NO_FATAL_FAILURE(EXPECT_SIM_OK(run_storage(
            [] {
                ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, device_key),
                          VexoHalCryptoStatusOk);
            },
            false)));
        simtest::PowerCutOptions options;
        options.done_permille = c.permille;
        // The first function appends the certificate under the cuts, and the second checks the
        // device after each cut.
        const simtest::PowerCutSweep sweep = simtest::sweep_power_cuts(
            [] {
                // The network processor is booted before the storage is used.
                cryptotest::boot_network_processor();
                ASSERT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, certificate),
                          VexoHalCryptoStatusOk);
            },
            [&c](const simtest::PowerCutRun& run) {
                simtest::collect_log();
                // After a cut the network processor is booted again before any storage call.
                cryptotest::boot_network_processor();
                const Found key = lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17);
                EXPECT_EQ(key.status, VexoHalCryptoStatusOk);
                EXPECT_EQ(key.data, device_key);
                const Found cert = lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 17);
                // cut_at 1 is the header's operation; any other value is the data's.
                EXPECT_EQ(cert.status, run.cut_at == 1 ? c.header_cut : c.data_cut) << run.cut_at;
                const Listed listed = list(VexoHalCryptoPartitionMain);
                const VexoHalCryptoStatus next =
                    append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 16, device_key);
                // A torn magic or size breaks the chain: iteration stops with Fail after the
                // device key, and a further append fails too.
                if (cert.status == VexoHalCryptoStatusFail) {
                    EXPECT_EQ(listed.records.size(), 1u);
                    EXPECT_EQ(listed.end, VexoHalCryptoStatusFail);
                    EXPECT_EQ(next, VexoHalCryptoStatusFail);
                } else {
                    // Otherwise the chain still has a readable end, and a new record goes after
                    // it.
                    EXPECT_NE(listed.end, VexoHalCryptoStatusFail);
                    EXPECT_EQ(next, VexoHalCryptoStatusOk);
                }
                if (cert.status == VexoHalCryptoStatusOk) {
                    EXPECT_EQ(cert.data, certificate);
                }
                // Erasing Main recovers from every cut: both records can be written again and read
                // back.
                ASSERT_EQ(wipe(VexoHalCryptoPartitionMain), 0u);
                EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeEcdsaPriv256, 17, device_key),
                          VexoHalCryptoStatusOk);
                EXPECT_EQ(append(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 17, certificate),
                          VexoHalCryptoStatusOk);
                EXPECT_EQ(lookup(VexoHalCryptoPartitionMain, VexoHalCryptoKeyTypeCrtDerEcdsa256, 17).data, certificate);
            },
            options);
        // The certificate's append made two flash operations, header then data, and the sweep cut
        // each of them once.
        EXPECT_EQ(sweep.operations, 2u);
        EXPECT_EQ(sweep.cuts, 2u);
    }
}

// ---- Contract

TEST(KeyStorageContract, BadBuffersStopTheSystem) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"size above length",
         [] {
             VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
             // 997 is one above the 996-byte data area.
             key->header.size = 997;
             (void)vexo_hal_crypto_storage_write(key);
         }},
        {"no magic",
         [] {
             VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
             // A buffer without the magic number can't be iterated from.
             key->header.magic_number = 0;
             (void)vexo_hal_crypto_storage_get_next_key(key);
         }},
        {"partition 2",
         [] {
             // VexoHalCryptoPartitionMax is not a partition, so taking its bounds stops the
             // system.
             VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMax);
             (void)vexo_hal_crypto_storage_read(key, VexoHalCryptoKeyTypeAes128, 0);
         }},
        {"null", [] { (void)vexo_hal_crypto_storage_write(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const simtest::Outcome outcome = run_storage([&c] { c.call(); });
        // Each bad call halts the simulation with the check's message instead of returning a
        // status.
        EXPECT_SIM_HALTED(outcome, "vexo_check failed");
    }
}

}  // namespace
