// The configuration store's forms and errors, on the flash object store.
#include <string.h>

#include "platform_test_support.h"

namespace {

using namespace platform_test;

// UniqueId is 0x87000 | (3 << 8) | 0x18 = 0x87318, inside the block 0x87200 to 0x876FF, so every
// typed, string and binary call below accepts it.
constexpr uint32_t kKey = SilabsConfig::kConfigKey_UniqueId;

// Starts the store alone (no Matter thread).
Nvm* start_store() {
    // Init waits until the object store exists, so the services that hold it are started before
    // Init is called.
    Nvm* nvm = start_services().nvm;
    vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
    return nvm;
}

TEST(ConfigStore, ValidKeysAreTheMatterBlockAndTheLowKeys) {
    EXPECT_SIM_OK(run_device([] {
        // Each boundary that must pass: 0xFFFF is the top of the low keys, 0x87200 and 0x876FF are
        // both ends of the block (inclusive), and 0x87322 is the top runtime key.
        for (uint32_t key : {0x0u, 0xFFFFu, 0x87200u, 0x87322u, 0x876FFu}) EXPECT_TRUE(SilabsConfig::ValidConfigKey(key)) << key;
        // Each is one step outside a valid range: 0x10000 just above the low keys, 0x871FF just
        // below the block, 0x87700 just above it.
        for (uint32_t key : {0x10000u, 0x10001u, 0x871FFu, 0x87700u, 0x88000u}) EXPECT_FALSE(SilabsConfig::ValidConfigKey(key)) << key;
    }));
}

TEST(ConfigStore, IntegersAreStoredLittleEndianAndReadOnlyAtTheirWidth) {
    EXPECT_SIM_OK(run_device([] {
        Nvm* nvm = start_store();
        EXPECT_EQ(SilabsConfig::WriteConfigValue(kKey, uint32_t{0x11223344}), CHIP_NO_ERROR);
        uint8_t raw[4] = {};
        ASSERT_TRUE(nvm_read(nvm, kKey, raw, 4));
        // Little-endian, so the lowest byte 0x44 comes first and the highest byte 0x11 comes last.
        EXPECT_EQ(raw[0], 0x44);
        EXPECT_EQ(raw[3], 0x11);
        uint32_t u32 = 0;
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u32), CHIP_NO_ERROR);
        EXPECT_EQ(u32, 0x11223344u);
        uint16_t u16 = 0;
        uint64_t u64 = 0;
        bool flag = false;
        // The stored object is 4 bytes, so reading it at 2 or 8 bytes fails because the width must
        // match exactly.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u16), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u64), CHIP_ERROR_INVALID_ARGUMENT);
        // A write at another width replaces the object, and after that only the 8-byte read
        // succeeds.
        EXPECT_EQ(SilabsConfig::WriteConfigValue(kKey, uint64_t{0x0102030405060708}), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u64), CHIP_NO_ERROR);
        EXPECT_EQ(u64, 0x0102030405060708u);
        EXPECT_EQ(SilabsConfig::WriteConfigValue(kKey, true), CHIP_NO_ERROR);
        size_t size = 0;
        EXPECT_TRUE(SilabsConfig::ConfigValueExists(kKey, size));
        // A bool is stored as a single byte.
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, flag), CHIP_NO_ERROR);
        EXPECT_TRUE(flag);
        EXPECT_EQ(SilabsConfig::WriteConfigValue(kKey, uint16_t{0xBEEF}), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u32), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(SilabsConfig::ReadConfigValue(kKey, u16), CHIP_NO_ERROR);
        EXPECT_EQ(u16, 0xBEEF);

        // BootCount is valid but was never written, so the read reports not found.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        // An invalid key reads as not found, but a typed write to it gives INVALID_ARGUMENT and
        // stores nothing.
        EXPECT_EQ(SilabsConfig::ReadConfigValue(0x10001, u32), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::WriteConfigValue(0x10001, uint32_t{1}), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_FALSE(nvm_exists(nvm, 0x10001, nullptr));
    }));
}

TEST(ConfigStore, StringsKeepTheirLengthAndTheEmptyStringIsOneZeroByte) {
    EXPECT_SIM_OK(run_device([] {
        Nvm* nvm = start_store();
        char buf[8];
        size_t length = 99;

        // Length 0 means the text's own length, so "abc" is stored as 3 bytes with no terminator.
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "abc", 0), CHIP_NO_ERROR);
        size_t size = 0;
        EXPECT_TRUE(nvm_exists(nvm, kKey, &size));
        EXPECT_EQ(size, 3u);
        // Length 2 stores only "ab", and the read adds the terminator.
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "abc", 2), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_NO_ERROR);
        EXPECT_STREQ(buf, "ab");
        EXPECT_EQ(length, 2u);

        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "", 0), CHIP_NO_ERROR);
        // raw starts at 0xFF, so reading back 0 proves that the empty string wrote a zero byte.
        uint8_t raw = 0xFF;
        ASSERT_TRUE(nvm_read(nvm, kKey, &raw, 1));
        EXPECT_EQ(raw, 0);
        // The buffer is filled with 'x' so that the string compare only passes if the read wrote
        // the terminator itself.
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(buf, "");
        // With a null buffer the read reports the length only; the single zero byte counts as
        // length 0, while "a" below gives 1.
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "a", 0), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 1u);

        // Exactly the buffer's size leaves no room for the terminator.
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, "12345678", 0), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_ERROR_BUFFER_TOO_SMALL);
        // On failure the length is 0, but a null-buffer query still reports the stored 8.
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 8u);

        // A null string writes nothing.
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(kKey, nullptr, 5), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, nullptr, 0, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 8u);

        // An object of size 0 is not how an empty string is stored, so a string read rejects it.
        ASSERT_TRUE(nvm_write(nvm, kKey, &raw, 0));
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(kKey, buf, sizeof(buf), length), CHIP_ERROR_INVALID_STRING_LENGTH);
        // A string write to an invalid key gives not found, where a typed write gives
        // INVALID_ARGUMENT.
        EXPECT_EQ(SilabsConfig::WriteConfigValueStr(0x10001, "a", 1), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::ReadConfigValueStr(0x10001, buf, sizeof(buf), length), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    }));
}

TEST(ConfigStore, BinaryReadsFromAnOffsetDeliverWhatFitsAndAnEmptyWriteStoresAnEmptyObject) {
    EXPECT_SIM_OK(run_device([] {
        Nvm* nvm = start_store();
        const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(kKey, data, sizeof(data)), CHIP_NO_ERROR);
        uint8_t buf[4] = {};
        size_t length = 99;
        // From offset 3 the remainder is 7 bytes, which is more than the 4-byte buffer, so bytes 3
        // to 6 are delivered with length 4 and BUFFER_TOO_SMALL.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length, 3), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(buf[0], 3);
        EXPECT_EQ(buf[3], 6);
        // From offset 7 the remainder of 3 bytes fits, so the read succeeds with length 3.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length, 7), CHIP_NO_ERROR);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(buf[0], 7);
        // Unlike a string read, a null buffer of size 0 reports length 0, not the object's size.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(kKey, nullptr, 0, length, 0), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        // Offset 11 lies past the 10 stored bytes.
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length, 11), CHIP_ERROR_INVALID_ARGUMENT);

        // A null pointer with length 0 stores an object of size 0, unlike the string form's one
        // zero byte.
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(kKey, nullptr, 0), CHIP_NO_ERROR);
        size_t size = 99;
        EXPECT_TRUE(nvm_exists(nvm, kKey, &size));
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(kKey, buf, sizeof(buf), length, 0), CHIP_NO_ERROR);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(kKey, nullptr, 3), CHIP_ERROR_INVALID_ARGUMENT);
        // 0x87700 is one above the block.
        EXPECT_EQ(SilabsConfig::WriteConfigValueBin(0x87700, data, 1), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_BootCount, buf, 4, length, 0),
                  CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    }));
}

TEST(ConfigStore, CountersAreCounterObjectsOfTheCounterBlock) {
    EXPECT_SIM_OK(run_device([] {
        Nvm* nvm = start_store();
        uint32_t value = 0;
        // Index 2 maps to 0x87402, which does not exist yet.
        EXPECT_EQ(SilabsConfig::ReadConfigValueCounter(2, value), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        EXPECT_EQ(SilabsConfig::WriteConfigValueCounter(2, 41), CHIP_NO_ERROR);
        uint32_t stored = 0;
        EXPECT_TRUE(nvm_read_counter(nvm, 0x87402, &stored));
        EXPECT_EQ(stored, 41u);
        // The store increments the counter directly, and the read sees 42, so reads go to the
        // counter object itself.
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x87402, nullptr));
        EXPECT_EQ(SilabsConfig::ReadConfigValueCounter(2, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 42u);
    }));
}

TEST(ConfigStore, TheFactoryResetClearsTheRuntimeBlockOnly) {
    EXPECT_SIM_OK(run_device([] {
        Nvm* nvm = start_store();
        // These stay: the top of the factory base (0x872FF), a factory key, one above the runtime
        // maximum (0x87323), the counter base and the key-value base.
        const uint32_t kept[] = {0x872FFu, 0x87218u, 0x87323u, 0x87400u, 0x87500u};
        // Both ends of 0x87300 to 0x87322 and kKey itself.
        const uint32_t cleared[] = {0x87300u, 0x87318u, 0x87321u, 0x87322u};
        for (uint32_t key : kept) EXPECT_EQ(SilabsConfig::WriteConfigValue(key, uint32_t{1}), CHIP_NO_ERROR);
        for (uint32_t key : cleared) EXPECT_EQ(SilabsConfig::WriteConfigValue(key, uint32_t{1}), CHIP_NO_ERROR);
        EXPECT_EQ(SilabsConfig::FactoryResetConfig(), CHIP_NO_ERROR);
        for (uint32_t key : kept) EXPECT_TRUE(nvm_exists(nvm, key, nullptr)) << std::hex << key;
        for (uint32_t key : cleared) EXPECT_FALSE(nvm_exists(nvm, key, nullptr)) << std::hex << key;
        // Clearing what is not there succeeds.
        EXPECT_EQ(SilabsConfig::ClearConfigValue(0x87300), CHIP_NO_ERROR);
    }));
}

}  // namespace
