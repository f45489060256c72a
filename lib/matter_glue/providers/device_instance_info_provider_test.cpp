// The identity from key storage (numbers, texts that always end, the date) and the
// hardware version from the main processor.
#include <cstring>
#include <string>

#include "providers/kvx_providers.h"
#include "providers_test_support.h"

namespace {

using namespace chip;
using chip::DeviceLayer::KVX::DeviceInstanceInfoProviderImpl;
using providerstest::Bytes;
using providerstest::le;
using providerstest::put;
using providerstest::put_text;
using providerstest::run;

constexpr VexoHalCryptoKeyType kIdentity = VexoHalCryptoKeyTypeMatterDeviceInfo;

using TextGetter = CHIP_ERROR (DeviceInstanceInfoProviderImpl::*)(char*, size_t);

TEST(DeviceInstanceInfo, EachTextComesFromItsRecordTerminated) {
    EXPECT_SIM_OK(run([] {
        const struct {
            uint32_t id;
            TextGetter getter;
            const char* text;
        } cases[] = {
            {2, &DeviceInstanceInfoProviderImpl::GetVendorName, "Kovalume"},
            {3, &DeviceInstanceInfoProviderImpl::GetProductName, "Status light"},
            {4, &DeviceInstanceInfoProviderImpl::GetPartNumber, "KV-917"},
            {5, &DeviceInstanceInfoProviderImpl::GetProductURL, "https://kovalume.example"},
            {6, &DeviceInstanceInfoProviderImpl::GetProductLabel, "Kova"},
            {7, &DeviceInstanceInfoProviderImpl::GetSerialNumber, "SN-000042"},
        };
        // All six records exist before the first read, each under its own id.
        for (const auto& c : cases) put_text(kIdentity, c.id, c.text);
        DeviceInstanceInfoProviderImpl* provider = DeviceLayer::KVX::GetDeviceInstanceInfoProvider();
        for (const auto& c : cases) {
            char buffer[65];
            // Filled with 'x', so the string compare passes only if the getter wrote a terminator
            // right after the text.
            memset(buffer, 'x', sizeof(buffer));
            // A member-function pointer lets one loop call each getter; the text labels any
            // failure.
            EXPECT_EQ((provider->*c.getter)(buffer, sizeof(buffer)), CHIP_NO_ERROR) << c.text;
            EXPECT_STREQ(buffer, c.text);
        }
    }));
}

TEST(DeviceInstanceInfo, AVendorNameFitsA33ByteBufferOnlyWhenShorter) {
    EXPECT_SIM_OK(run([] {
        // A local instance, but the records still come from the same key storage.
        DeviceInstanceInfoProviderImpl provider;
        char buffer[33] = {};
        put_text(kIdentity, 2, "0123456789");
        EXPECT_EQ(provider.GetVendorName(buffer, sizeof(buffer)), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(buffer), "0123456789");
        // Only the text and its terminator are written, so the rest of the zeroed buffer stays 0.
        for (size_t i = 10; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0);
        // 40 and 33 bytes do not fit with their terminator; 32 do.
        put_text(kIdentity, 3, std::string(40, 'n'));
        // 40 bytes exceed the 32 that a 33-byte buffer leaves for text, giving buffer-too-small
        // (0x19).
        EXPECT_EQ(provider.GetProductName(buffer, sizeof(buffer)).AsInteger(), 0x19u);
        put_text(kIdentity, 4, std::string(33, 'p'));
        EXPECT_EQ(provider.GetPartNumber(buffer, sizeof(buffer)).AsInteger(), 0x19u);
        put_text(kIdentity, 5, std::string(32, 'u'));
        EXPECT_EQ(provider.GetProductURL(buffer, sizeof(buffer)), CHIP_NO_ERROR);
        // 32 bytes plus the terminator fill the 33-byte buffer exactly.
        EXPECT_EQ(std::string(buffer), std::string(32, 'u'));
        // No serial-number record was stored, so the getter gives not-found (0xA0).
        EXPECT_EQ(provider.GetSerialNumber(buffer, sizeof(buffer)).AsInteger(), 0xA0u);
    }));
}

TEST(DeviceInstanceInfo, NumbersAndTheDate) {
    EXPECT_SIM_OK(run([] {
        DeviceInstanceInfoProviderImpl provider;
        uint16_t year = 1;
        uint8_t month = 2, day = 3;
        // With no date record, the getter gives not-found and the outputs keep their preset
        // values.
        EXPECT_EQ(provider.GetManufacturingDate(year, month, day).AsInteger(), 0xA0u);
        EXPECT_EQ(year, 1);
        EXPECT_EQ(month, 2);
        put(kIdentity, 0, le(0xFFF1, 2));
        put(kIdentity, 1, le(0x8005, 2));
        // Year 0x07E8 lowest byte first, then month 5 and day 17.
        put(kIdentity, 8, Bytes{0xE8, 0x07, 5, 17});
        uint16_t vendor = 0, product = 0;
        EXPECT_EQ(provider.GetVendorId(vendor), CHIP_NO_ERROR);
        EXPECT_EQ(vendor, 0xFFF1);
        EXPECT_EQ(provider.GetProductId(product), CHIP_NO_ERROR);
        EXPECT_EQ(product, 0x8005);
        EXPECT_EQ(provider.GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
        EXPECT_EQ(year, 2024);
        EXPECT_EQ(month, 5);
        EXPECT_EQ(day, 17);
        uint8_t id[16];
        MutableByteSpan span(id);
        EXPECT_EQ(provider.GetRotatingDeviceIdUniqueId(span), CHIP_NO_ERROR);
        // The unique id comes back empty.
        EXPECT_EQ(span.size(), 0u);
    }));
}

TEST(DeviceInstanceInfo, TheHardwareVersionNeedsItsText) {
    // The hardware version lives only in the provider's fields, so this test touches no key
    // storage.
    DeviceInstanceInfoProviderImpl provider;
    uint16_t number = 0;
    char text[20];
    // A fresh provider has no version text, so both getters give incorrect-state (0x03).
    EXPECT_EQ(provider.GetHardwareVersion(number).AsInteger(), 0x03u);
    EXPECT_EQ(provider.GetHardwareVersionString(text, sizeof(text)).AsInteger(), 0x03u);
    // A number with an empty string still counts as unset.
    provider.SetHardwareVersion(7, "");
    EXPECT_EQ(provider.GetHardwareVersion(number).AsInteger(), 0x03u);
    provider.SetHardwareVersion(2, "rev B");
    EXPECT_EQ(provider.GetHardwareVersion(number), CHIP_NO_ERROR);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(provider.GetHardwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "rev B");
    // At most 19 characters are kept; a small buffer gets what fits, terminated.
    provider.SetHardwareVersion(3, "0123456789abcdefghijKLMN");
    EXPECT_EQ(provider.GetHardwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
    EXPECT_STREQ(text, "0123456789abcdefghi");
    char small[4];
    // A 4-byte buffer gets 3 characters and the terminator.
    EXPECT_EQ(provider.GetHardwareVersionString(small, sizeof(small)), CHIP_NO_ERROR);
    EXPECT_STREQ(small, "012");
    // The number is stored whole, however the text was cut.
    EXPECT_EQ(provider.GetHardwareVersion(number), CHIP_NO_ERROR);
    EXPECT_EQ(number, 3);
}

}  // namespace
