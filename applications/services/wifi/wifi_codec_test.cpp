// The Wi-Fi service's translations: the SDK's statuses to the link's, the link's
// security modes to the SDK's and back, the network name and the passphrase length.
#include <cstring>

#include "test/sim_test.h"
#include "wifi/wifi_i.h"

namespace {

// The table uses raw SDK numbers, so it also pins the values of the WIFI_SL_STATUS_ constants.
// SL_STATUS_TIMEOUT, SL_STATUS_IN_PROGRESS, the unnamed 0x10004 and 0xFFFFFFFF all check that only
// the named statuses escape WifiStatusError.
TEST(WifiCodec, StatusMapping) {
    const struct {
        sl_status_t sdk;
        WifiStatus link;
    } cases[] = {
        {0, WifiStatusOk},
        {0x10002, WifiStatusScanNotPossible},
        {0x10003, WifiStatusAccessPointNotFound},
        {0x10008, WifiStatusAuthenticationFailed},
        {0x10028, WifiStatusAuthenticationFailed},
        {SL_STATUS_TIMEOUT, WifiStatusError},
        {SL_STATUS_IN_PROGRESS, WifiStatusError},
        {0x10004, WifiStatusError},
        {0xFFFFFFFF, WifiStatusError},
    };
    // On failure the SDK status is printed in hex, the form the table uses.
    for (const auto& c : cases) EXPECT_EQ(wifi_decode_sl_status(c.sdk), c.link) << std::hex << c.sdk;
}

// expected is indexed by the link's mode, 0 through 7, and values pins the SDK constants' numbers.
// The last entry checks that Unsupported encodes as open.
TEST(WifiCodec, SecurityEncoding) {
    const sl_wifi_security_t expected[] = {SL_WIFI_OPEN, SL_WIFI_WPA, SL_WIFI_WPA2, SL_WIFI_WEP,
                                           SL_WIFI_WPA_WPA2_MIXED, SL_WIFI_WPA3, SL_WIFI_WPA3_TRANSITION,
                                           SL_WIFI_OPEN};
    const uint8_t values[] = {0, 1, 2, 3, 6, 7, 8, 0};
    // The bound is inclusive, so all eight link modes are checked.
    for (uint8_t mode = 0; mode <= WifiSecurityModeUnsupported; ++mode) {
        EXPECT_EQ(wifi_encode_security_mode(static_cast<WifiSecurityMode>(mode)), expected[mode]) << int(mode);
        EXPECT_EQ(expected[mode], values[mode]);
    }
}

// Indexed by the SDK's number, 0 through 10. SDK numbers 4, 5, 9 and 10 have no link mode and
// decode as Unsupported. Above 3 the two numberings differ: SDK 6 decodes to link mode 4.
TEST(WifiCodec, SecurityDecoding) {
    const WifiSecurityMode expected[] = {
        WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
        WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
    };
    for (uint8_t sdk = 0; sdk <= 10; ++sdk) EXPECT_EQ(wifi_decode_security_mode(sdk), expected[sdk]) << int(sdk);
    // Bytes past 10, up to 0xFF, go through the default case.
    for (unsigned sdk : {11u, 12u, 0x7Fu, 0xFFu}) {
        EXPECT_EQ(wifi_decode_security_mode(static_cast<uint8_t>(sdk)), WifiSecurityModeUnsupported);
    }
}

// Each case copies field_size bytes of its text into a zeroed 34-byte field, so a case without a
// terminator holds exactly those bytes.
TEST(WifiCodec, NetworkNameTakesAtMost32BytesUpToItsEnd) {
    const struct {
        const char* field;  // up to 34 bytes, the rest zero
        size_t field_size;
        const char* value;
        uint8_t length;
    } cases[] = {
        {"KovaHome", 8, "KovaHome", 8},
        {"", 0, "", 0},
        {"abcdefghijklmnopqrstuvwxyz012345", 32, "abcdefghijklmnopqrstuvwxyz012345", 32},
        // A field without its terminator: 32 bytes are taken, never more.
        {"abcdefghijklmnopqrstuvwxyz01234567", 34, "abcdefghijklmnopqrstuvwxyz012345", 32},
    };
    for (const auto& c : cases) {
        char field[WIFI_SSID_FIELD_SIZE] = {};
        std::memcpy(field, c.field, c.field_size);
        sl_wifi_ssid_t ssid;
        // Filled with 0xAA so the check below proves that wifi_encode_ssid zeroes every byte after
        // the name itself.
        std::memset(&ssid, 0xAA, sizeof ssid);
        wifi_encode_ssid(field, &ssid);
        EXPECT_EQ(ssid.length, c.length) << c.field;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ssid.value), ssid.length), c.value);
        // Every byte of value past the length must be zero, in the unterminated 34-byte case too.
        for (size_t i = ssid.length; i < sizeof ssid.value; ++i) EXPECT_EQ(ssid.value[i], 0) << i;
    }
}

// An all-zero field gives 0, six bytes then zeros give 6, and 64 'p' bytes with no terminator give
// the whole field, 64.
TEST(WifiCodec, PassphraseLengthStopsAtTheFirstZeroOrTheFieldsEnd) {
    char field[WIFI_PASSPHRASE_FIELD_SIZE] = {};
    EXPECT_EQ(wifi_passphrase_length(field), 0u);
    std::memcpy(field, "secret", 6);
    EXPECT_EQ(wifi_passphrase_length(field), 6u);
    std::memset(field, 'p', sizeof field);
    EXPECT_EQ(wifi_passphrase_length(field), 64u);
}

// Pins every field of the constant configurations from wifi_config.cpp, so any change there must
// be made here as well. The numbers are checked as they stand.
TEST(WifiCodec, BootConfigurationFieldByField) {
    const sl_wifi_device_configuration_t& c = wifi_config_client;
    EXPECT_EQ(c.boot_option, 0x31);
    EXPECT_EQ(c.mac_address, nullptr);
    EXPECT_EQ(c.band, SL_WIFI_BAND_MODE_2_4GHZ);
    EXPECT_EQ(c.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
    EXPECT_EQ(c.boot_config.oper_mode, 0);
    EXPECT_EQ(c.boot_config.coex_mode, 13);
    EXPECT_EQ(c.boot_config.feature_bit_map, 0x00000037u);
    EXPECT_EQ(c.boot_config.tcp_ip_feature_bit_map, 0x80000001u);
    EXPECT_EQ(c.boot_config.custom_feature_bit_map, 0x81000400u);
    EXPECT_EQ(c.boot_config.ext_custom_feature_bit_map, 0xA8402000u);
    EXPECT_EQ(c.boot_config.bt_feature_bit_map, 0xC0000000u);
    EXPECT_EQ(c.boot_config.ext_tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_EQ(c.boot_config.ble_feature_bit_map, 0xE81E1A50u);
    EXPECT_EQ(c.boot_config.ble_ext_feature_bit_map, 0x00004C02u);
    EXPECT_EQ(c.boot_config.config_feature_bit_map, 0x00000001u);
    EXPECT_EQ(c.ta_pool.tx_ratio_in_buffer_pool, 1);
    EXPECT_EQ(c.ta_pool.rx_ratio_in_buffer_pool, 1);
    EXPECT_EQ(c.ta_pool.global_ratio_in_buffer_pool, 1);
    EXPECT_EQ(c.efuse_data_type, 0);
    EXPECT_EQ(c.nwp_fw_image_number, 0);
    // The advanced client configuration is checked the same way, field by field.
    const sl_wifi_advanced_client_configuration_t& a = wifi_advanced_client_configuration;
    EXPECT_EQ(a.max_retry_attempts, 0xFFFFFFFFu);
    EXPECT_EQ(a.scan_interval, 5u);
    EXPECT_EQ(a.beacon_missed_count, 40u);
    EXPECT_EQ(a.first_time_retry_enable, 0u);
}

}  // namespace
