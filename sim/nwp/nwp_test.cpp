// The network processor behind the SDK's calls: boot and shutdown, the refused second
// boot, the firmware version and the MAC addresses, the network layer's interfaces and
// the events that reach callbacks on the driver's event thread.
#include <cstring>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core/thread.h"
#include "nwp/nwp.h"
#include "rsi_bt.h"
#include "sdk/net_hooks.h"
#include "sl_net.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"
#include "task.h"
#include "test/sim_test.h"

namespace {

using sim::nwp::Command;
using sim::nwp::Mac;
using sim::nwp::State;
using simtest::trace;
using simtest::trace_joined;

// Drives the simulated network processor through the SDK's public calls and checks each result
// against the model behind them. Every test runs inside simtest::run. Most tests boot through
// sl_wifi_init with one of the two configurations below. They then read the model's state, boot
// count and recorded boot configuration, or inject failures and events with fail_command and
// post_wifi_event. Ordering between tasks is checked with trace and trace_joined, and timing with
// simtest::now_us. The network-layer tests install station hooks that route sl_net_init and
// sl_net_deinit to the driver's own init and deinit, and the event tests record each callback into
// one shared Seen value.
sim::nwp::Model& model() { return sim::nwp::model(); }

// The station's boot configuration of the Wi-Fi service.
sl_wifi_device_configuration_t client_configuration() {
    // Value-initialised, so every field not set below starts at zero.
    sl_wifi_device_configuration_t c{};
    c.boot_option = 0x31;
    c.band = SL_WIFI_BAND_MODE_2_4GHZ;
    c.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    c.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    c.boot_config.coex_mode = 13;
    c.boot_config.feature_bit_map = 0x00000037;
    c.boot_config.tcp_ip_feature_bit_map = 0x80000001;
    c.boot_config.custom_feature_bit_map = 0x81000400;
    c.boot_config.ext_custom_feature_bit_map = 0xA8402000;
    c.boot_config.bt_feature_bit_map = 0xC0000000;
    c.boot_config.ext_tcp_ip_feature_bit_map = 0x80000000;
    c.boot_config.ble_feature_bit_map = 0xE81E1A50;
    c.boot_config.ble_ext_feature_bit_map = 0x00004C02;
    c.boot_config.config_feature_bit_map = 0x00000001;
    // BootsWithTheConfigurationAfterTheBootTime compares each of these values field by field with
    // what the model recorded, so a change here needs the same change there.
    c.ta_pool = {1, 1, 1};
    return c;
}

// A transmit-test boot configuration.
sl_wifi_device_configuration_t transmit_test_configuration() {
    // Band, coex mode and the other maps stay zero; its distinct oper_mode is what later tests
    // read back to tell which configuration a boot used.
    sl_wifi_device_configuration_t c{};
    c.boot_option = 0x31;
    c.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    c.boot_config.oper_mode = SL_WIFI_TRANSMIT_TEST_MODE;
    c.boot_config.feature_bit_map = 0x81;
    c.boot_config.tcp_ip_feature_bit_map = 0x80000004;
    c.boot_config.config_feature_bit_map = 1;
    return c;
}

sl_status_t boot(const sl_wifi_device_configuration_t& configuration) {
    // Returns the driver's status as it comes, so tests can compare it directly with injected
    // codes such as 0x10001 or 0xBAD.
    return sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler);
}

std::string mac_text(const uint8_t* bytes) {
    // Eighteen bytes hold six two-digit hex pairs, five colons and the terminating NUL; lower-case
    // hex matches expected strings such as "02:aa:bb:cc:dd:ee".
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    // The characters are copied into the returned std::string before the local buffer goes out of
    // scope.
    return text;
}

// ---- Boot and shutdown

TEST(Boot, BootsWithTheConfigurationAfterTheBootTime) {
    EXPECT_SIM_OK(simtest::run([] {
        // Set before the boot so this boot uses it; the checks below accept up to 2 ms of
        // simulated time beyond it for the driver's own steps.
        model().set_boot_time_us(250'000);
        sl_wifi_device_configuration_t configuration = client_configuration();
        // simtest::now_us reads simulated time, so the window does not depend on how fast the host
        // runs.
        uint64_t start = simtest::now_us();
        EXPECT_EQ(boot(configuration), SL_STATUS_OK);
        uint64_t took = simtest::now_us() - start;
        EXPECT_GE(took, 250'000u);
        EXPECT_LT(took, 252'000u);
        EXPECT_EQ(model().state(), State::Ready);
        EXPECT_EQ(model().boot_count(), 1u);
        const sim::nwp::BootConfiguration& seen = model().boot_configuration();
        EXPECT_EQ(seen.boot_option, 0x31);
        // No mac_address pointer was given, so the model records none.
        EXPECT_FALSE(seen.mac_address.has_value());
        EXPECT_EQ(seen.region_code, SL_WIFI_REGION_WORLD_DOMAIN);
        EXPECT_EQ(seen.oper_mode, SL_WIFI_CLIENT_MODE);
        EXPECT_EQ(seen.coex_mode, 13);
        EXPECT_EQ(seen.feature_bit_map, 0x37u);
        EXPECT_EQ(seen.tcp_ip_feature_bit_map, 0x80000001u);
        EXPECT_EQ(seen.custom_feature_bit_map, 0x81000400u);
        EXPECT_EQ(seen.ext_custom_feature_bit_map, 0xA8402000u);
        EXPECT_EQ(seen.bt_feature_bit_map, 0xC0000000u);
        EXPECT_EQ(seen.ext_tcp_ip_feature_bit_map, 0x80000000u);
        EXPECT_EQ(seen.ble_feature_bit_map, 0xE81E1A50u);
        EXPECT_EQ(seen.ble_ext_feature_bit_map, 0x4C02u);
        EXPECT_EQ(seen.config_feature_bit_map, 1u);
        EXPECT_EQ(seen.ta_pool, (std::array<uint8_t, 3>{1, 1, 1}));
    }));
}

TEST(Boot, OtherTasksRunWhileTheNetworkProcessorBoots) {
    EXPECT_SIM_OK(simtest::run([] {
        // The expected trace "ticker,booted" holds only if the boot lasts longer than this
        // 100-tick delay and blocks the calling task without keeping the priority-10 ticker from
        // running.
        simtest::spawn("ticker", 10, [] {
            vTaskDelay(100);
            trace("ticker");
        });
        sl_wifi_device_configuration_t configuration = client_configuration();
        EXPECT_EQ(boot(configuration), SL_STATUS_OK);
        trace("booted");
        EXPECT_EQ(trace_joined(), "ticker,booted");
    }));
}

// As on the chip, the SDK's calls fail until its driver runs: during the boot too, at
// once, without waiting for it.
TEST(Boot, CallsWhileTheNetworkProcessorBootsFailAtOnce) {
    EXPECT_SIM_OK(simtest::run([] {
        // Runs while the main task is inside the boot and issues three different SDK reads against
        // the unfinished driver.
        simtest::spawn("early", 10, [] {
            vTaskDelay(100);
            // After 100 ticks the boot is still running, so the refusals below happen during the
            // boot and not before it.
            EXPECT_EQ(model().state(), State::Booting);
            const uint64_t start = simtest::now_us();
            sl_wifi_firmware_version_t version{};
            EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
            uint8_t address[6] = {};
            // The Bluetooth call returns int32_t, so the status is cast for the comparison.
            EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
            uint8_t flash[16] = {};
            EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, sizeof flash, flash), SL_STATUS_NOT_INITIALIZED);
            // No simulated time passes across the three refused calls, which shows they return
            // without waiting for the boot to finish.
            EXPECT_EQ(simtest::now_us(), start);
            trace("refused");
        });
        sl_wifi_device_configuration_t configuration = client_configuration();
        EXPECT_EQ(boot(configuration), SL_STATUS_OK);
        trace("booted");
        EXPECT_EQ(trace_joined(), "refused,booted");
        uint8_t address[6] = {};
        // Once the boot has finished, the same Bluetooth read succeeds and returns 0.
        EXPECT_EQ(rsi_bt_get_local_device_address(address), 0);
    }));
}

TEST(Boot, SecondInitWhileTheDriverRunsIsRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t client = client_configuration();
        sl_wifi_device_configuration_t transmit_test = transmit_test_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        uint64_t start = simtest::now_us();
        // The transmit-test configuration is turned away while the client boot stands.
        EXPECT_EQ(boot(transmit_test), SL_STATUS_ALREADY_INITIALIZED);
        // The refusal must come within 1 ms; it does not repeat the boot delay.
        EXPECT_LT(simtest::now_us() - start, 1000u);
        // The boot count and recorded oper_mode still show the first boot, so the refused call
        // never reached the model.
        EXPECT_EQ(model().boot_count(), 1u);
        EXPECT_EQ(model().boot_configuration().oper_mode, SL_WIFI_CLIENT_MODE);
        EXPECT_EQ(model().state(), State::Ready);
    }));
}

TEST(Boot, DeinitShutsDownAndANewBootTakesTheNewConfiguration) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t client = client_configuration();
        sl_wifi_device_configuration_t transmit_test = transmit_test_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        // Deinit brings the model back to Off, after which reads and a second deinit report not
        // initialised.
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(model().state(), State::Off);
        sl_wifi_firmware_version_t version{};
        EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);

        EXPECT_EQ(boot(transmit_test), SL_STATUS_OK);
        // The count reaches 2 here, so it keeps counting across a deinit rather than restarting.
        EXPECT_EQ(model().boot_count(), 2u);
        EXPECT_EQ(model().boot_configuration().oper_mode, SL_WIFI_TRANSMIT_TEST_MODE);
        EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
    }));
}

TEST(Boot, DeinitBeforeAnyBootIsNotInitialised) {
    EXPECT_SIM_OK(simtest::run([] { EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED); }));
}

TEST(Boot, FailedBootLeavesTheDriverDownAndTheNextBootWorks) {
    EXPECT_SIM_OK(simtest::run([] {
        // The injected status comes back unchanged from sl_wifi_init and the model falls back to
        // Off; the later boot succeeding shows this injection is used up by one boot.
        model().fail_command(Command::Boot, 0x10001);
        sl_wifi_device_configuration_t client = client_configuration();
        EXPECT_EQ(boot(client), 0x10001u);
        EXPECT_EQ(model().state(), State::Off);
        // A failed boot leaves nothing to shut down.
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(boot(client), SL_STATUS_OK);
        EXPECT_EQ(model().state(), State::Ready);
    }));
}

TEST(Boot, NoConfigurationIsRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        // A null configuration is refused before the model is asked to boot, so the boot count
        // stays 0.
        EXPECT_EQ(sl_wifi_init(nullptr, nullptr, sl_wifi_default_event_handler), SL_STATUS_NULL_POINTER);
        EXPECT_EQ(model().boot_count(), 0u);
    }));
}

// ---- Device information

TEST(Radio, RegionAndWlanRadioNeedTheDriverAndChangeTheModel) {
    EXPECT_SIM_OK(simtest::run([] {
        // Both radio calls are refused while no driver runs, and they leave the model untouched.
        EXPECT_EQ(sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US),
                  SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_disable_radio(), SL_STATUS_NOT_INITIALIZED);
        sl_wifi_device_configuration_t configuration = client_configuration();
        ASSERT_EQ(boot(configuration), SL_STATUS_OK);
        EXPECT_EQ(model().region(), SL_WIFI_REGION_WORLD_DOMAIN);
        EXPECT_TRUE(model().wlan_radio_enabled());
        EXPECT_EQ(sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US),
                  SL_STATUS_OK);
        EXPECT_EQ(model().region(), SL_WIFI_REGION_US);
        // The injected failure leaves the radio on; the next disable call, with no failure
        // pending, turns it off.
        model().fail_command(Command::DisableRadio, SL_STATUS_FAIL);
        EXPECT_EQ(sl_si91x_disable_radio(), SL_STATUS_FAIL);
        EXPECT_TRUE(model().wlan_radio_enabled());
        EXPECT_EQ(sl_si91x_disable_radio(), SL_STATUS_OK);
        EXPECT_FALSE(model().wlan_radio_enabled());
        // A new boot brings the radio back with the boot configuration's region.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        ASSERT_EQ(boot(configuration), SL_STATUS_OK);
        EXPECT_TRUE(model().wlan_radio_enabled());
        EXPECT_EQ(model().region(), SL_WIFI_REGION_WORLD_DOMAIN);
    }));
}

TEST(DeviceInformation, DefaultFirmwareVersionIsReadBack) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        sl_wifi_firmware_version_t v{};
        ASSERT_EQ(sl_wifi_get_firmware_version(&v), SL_STATUS_OK);
        char text[40];
        // chip_id and rom_id are printed in hex back to back, and only the low byte of build_num
        // is shown, so the default 0x0105 prints its last field as 5.
        snprintf(text, sizeof text, "%x%x.%u.%u.%u.%u.%u.%u", v.chip_id, v.rom_id, v.major, v.minor,
                 v.security_version, v.patch_num, v.customer_id, static_cast<unsigned>(v.build_num & 0xFF));
        EXPECT_STREQ(text, "917.2.10.1.0.0.5");
        EXPECT_EQ(v.build_num, 0x0105);
    }));
}

TEST(DeviceInformation, ConfiguredVersionAndAddressesAreReadBack) {
    EXPECT_SIM_OK(simtest::run([] {
        // The fields fill in order chip_id, rom_id, major, minor, security_version, patch_num,
        // customer_id, build_num, as the checks below show.
        model().set_firmware_version({0x9, 0x17, 3, 1, 2, 4, 7, 0x0203});
        // Set before the boot; the reads after the boot return these values.
        model().set_station_mac({0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
        model().set_ble_address({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);

        sl_wifi_firmware_version_t v{};
        ASSERT_EQ(sl_wifi_get_firmware_version(&v), SL_STATUS_OK);
        EXPECT_EQ(v.chip_id, 0x9);
        EXPECT_EQ(v.rom_id, 0x17);
        EXPECT_EQ(v.major, 3);
        EXPECT_EQ(v.minor, 1);
        EXPECT_EQ(v.security_version, 2);
        EXPECT_EQ(v.patch_num, 4);
        EXPECT_EQ(v.customer_id, 7);
        EXPECT_EQ(v.build_num, 0x0203);

        // Both client interface values answer with the same station MAC.
        for (sl_wifi_interface_t interface : {SL_WIFI_CLIENT_INTERFACE, SL_WIFI_CLIENT_2_4GHZ_INTERFACE}) {
            sl_mac_address_t mac{};
            ASSERT_EQ(sl_wifi_get_mac_address(interface, &mac), SL_STATUS_OK) << interface;
            EXPECT_EQ(mac_text(mac.octet), "10:20:30:40:50:60") << interface;
        }
        uint8_t address[6] = {};
        ASSERT_EQ(rsi_bt_get_local_device_address(address), 0);
        EXPECT_EQ(mac_text(address), "01:02:03:04:05:06");
        // Sized by the SDK's own address-string length constant.
        uint8_t text[RSI_DEV_ADDR_STR_LEN];
        // The call returns its output buffer and writes the bytes in reverse order, so 01…06 reads
        // back as "06:05:04:03:02:01".
        EXPECT_EQ(rsi_6byte_dev_address_to_ascii(text, address), text);
        EXPECT_STREQ(reinterpret_cast<const char*>(text), "06:05:04:03:02:01");
    }));
}

// The model keeps its answer's buffers from one answer to the next: each answer has only
// its own fields set, whatever the one before it set.
TEST(DeviceInformation, AnAnswerCarriesNothingOfTheOneBefore) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        // Submits a raw request straight to the model, bypassing the SDK. It polls one tick at a
        // time until a response is pending and then takes it.
        const auto answer = [](Command command) {
            sim::nwp::Request request;
            request.command = command;
            // With length 4, a common-flash read answers four bytes of 0xFF, as the check below
            // expects.
            request.length = 4;
            model().submit(request);
            while (!model().response_pending()) vTaskDelay(1);
            sim::nwp::Response response;
            EXPECT_TRUE(model().take_response(&response));
            return response;
        };
        // Each of these commands fills a different part of Response, and the flash read after it
        // must show only its own data.
        for (const Command before : {Command::FirmwareVersion, Command::StationMac, Command::WirelessInfo,
                                     Command::CommonFlashRead}) {
            (void)answer(before);
            const sim::nwp::Response read = answer(Command::CommonFlashRead);
            // A default-constructed Response gives the untouched value of each field to compare
            // against.
            const sim::nwp::Response plain{};
            EXPECT_EQ(read.command, Command::CommonFlashRead);
            EXPECT_EQ(read.status, SL_STATUS_OK);
            EXPECT_EQ(read.data, std::vector<uint8_t>(4, 0xFF));
            EXPECT_EQ(read.version, plain.version) << static_cast<int>(before);
            EXPECT_EQ(read.mac, plain.mac) << static_cast<int>(before);
            // Only the wireless answer carries a pointer; after any other answer it must be null
            // again.
            EXPECT_EQ(read.wireless, nullptr) << static_cast<int>(before);
            EXPECT_EQ(read.rssi, plain.rssi) << static_cast<int>(before);
            EXPECT_TRUE(read.ble.data.empty()) << static_cast<int>(before);
            EXPECT_FALSE(read.calibration.written) << static_cast<int>(before);
        }
        // The answer before a read is still whole when taken.
        EXPECT_EQ(answer(Command::StationMac).mac, model().station_mac());
    }));
}

TEST(DeviceInformation, PrintedVersionLineGoesToTheThreadsOutput) {
    // Static so the lambda passed as the stdout callback can reach it without a capture and so
    // still convert to a plain function pointer.
    static std::string out;
    EXPECT_SIM_OK(simtest::run([] {
        vexo_thread_set_stdout_callback([](const char* data, size_t size, void*) { out.append(data, size); }, nullptr);
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        sl_wifi_firmware_version_t v{};
        ASSERT_EQ(sl_wifi_get_firmware_version(&v), SL_STATUS_OK);
        print_firmware_version(&v);
        // Flushes every stream, so output still held by stdio reaches the callback before the
        // comparison.
        fflush(nullptr);
        // The printed line ends in 261, which is build_num 0x0105 in decimal; the test above masks
        // it to its low byte, 5.
        EXPECT_EQ(out, "\r\nFirmware version is: 917.2.10.1.0.0.261\r\n");
    }));
}

TEST(DeviceInformation, BootConfigurationMacBecomesTheStationMac) {
    EXPECT_SIM_OK(simtest::run([] {
        // The configuration keeps only a pointer to this address, so it must stay alive for the
        // boot call.
        const sl_mac_address_t own = {{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}};
        sl_wifi_device_configuration_t client = client_configuration();
        client.mac_address = &own;
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        sl_mac_address_t mac{};
        ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(mac_text(mac.octet), "02:aa:bb:cc:dd:ee");
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        // With the pointer cleared, the next boot goes back to kDefaultStationMac: an address from
        // an earlier boot's configuration is not kept.
        client.mac_address = nullptr;
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(mac_text(mac.octet), mac_text(sim::nwp::kDefaultStationMac.data()));
    }));
}

TEST(DeviceInformation, ReadsFailWhileTheDriverIsDownOrForANonStationInterface) {
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_firmware_version_t version{};
        sl_mac_address_t mac{};
        uint8_t address[6] = {};
        EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(rsi_bt_get_local_device_address(address), static_cast<int32_t>(SL_STATUS_NOT_INITIALIZED));
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        // After boot, only the station interface is served, and a null output pointer is rejected.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_AP_INTERFACE, &mac), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, nullptr), SL_STATUS_NULL_POINTER);
    }));
}

TEST(DeviceInformation, InjectedFailuresEndAfterTheirCount) {
    struct Row {
        Command command;
        // A plain function pointer, which the captureless lambdas below convert to.
        sl_status_t (*read)();
    };
    // Static so the lambda given to simtest::run can use the table without capturing it.
    static const Row rows[] = {
        {Command::FirmwareVersion,
         [] {
             sl_wifi_firmware_version_t version{};
             return sl_wifi_get_firmware_version(&version);
         }},
        {Command::StationMac,
         [] {
             sl_mac_address_t mac{};
             return sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
         }},
        {Command::BleAddress,
         [] {
             uint8_t address[6];
             // The Bluetooth read returns int32_t; the cast lets it be compared with 0xBAD like
             // the other two reads.
             return static_cast<sl_status_t>(rsi_bt_get_local_device_address(address));
         }},
    };
    EXPECT_SIM_OK(simtest::run([] {
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        for (const Row& row : rows) {
            // A count of 2 makes exactly two reads fail with the injected status; the third gets
            // SL_STATUS_OK again.
            model().fail_command(row.command, 0xBAD, 2);
            EXPECT_EQ(row.read(), 0xBADu);
            EXPECT_EQ(row.read(), 0xBADu);
            EXPECT_EQ(row.read(), SL_STATUS_OK);
        }
    }));
}

// ---- The network layer

sl_status_t station_init(sl_net_interface_t, const void* configuration, void*, sl_net_event_handler_t) {
    // Adapts the network layer's init hook to the driver: the interface, context and handler are
    // ignored and only the configuration is passed on.
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}

sl_status_t station_deinit(sl_net_interface_t) { return sl_wifi_deinit(); }

void use_station_hooks() {
    // The hooks are handed over by address, so the table is static rather than local to this
    // function.
    static const sim::sdk::StationHooks hooks{station_init, station_deinit};
    sim::sdk::set_station_hooks(&hooks);
}

TEST(NetworkLayer, StationInterfaceBootsOnceAndTheDriverRefusesAnotherBoot) {
    EXPECT_SIM_OK(simtest::run([] {
        use_station_hooks();
        sl_wifi_device_configuration_t client = client_configuration();
        sl_wifi_device_configuration_t transmit_test = transmit_test_configuration();
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(model().state(), State::Ready);
        // A second client interface reaches the same driver, which is already running, so it is
        // refused and the boot count stays 1.
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &transmit_test, nullptr, nullptr),
                  SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_EQ(boot(transmit_test), SL_STATUS_ALREADY_INITIALIZED);
        EXPECT_EQ(model().boot_count(), 1u);

        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
        EXPECT_EQ(model().state(), State::Off);
        // Once the interface has been deinitialised, a second deinit reports not initialised, and
        // a new init may boot with another configuration.
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &transmit_test, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(model().boot_configuration().oper_mode, SL_WIFI_TRANSMIT_TEST_MODE);
    }));
}

TEST(NetworkLayer, DeinitOfAnInterfaceThatWasNotInitialisedLeavesTheDriverRunning) {
    EXPECT_SIM_OK(simtest::run([] {
        use_station_hooks();
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        // This interface was never started through sl_net_init, so its deinit is refused and the
        // driver booted directly keeps running.
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(model().state(), State::Ready);
        // A boot through the interface while the driver runs fails in the hook.
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &client, nullptr, nullptr), SL_STATUS_ALREADY_INITIALIZED);
    }));
}

TEST(NetworkLayer, DriverShutdownEndsTheInterface) {
    EXPECT_SIM_OK(simtest::run([] {
        use_station_hooks();
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &client, nullptr, nullptr), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        // Shutting the driver down directly ends the interface as well, so the interface's deinit
        // finds nothing and a new init boots again.
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &client, nullptr, nullptr), SL_STATUS_OK);
    }));
}

TEST(NetworkLayer, InterfacesWithoutHooksAreNotSupported) {
    EXPECT_SIM_OK(simtest::run([] {
        // The firmware's programs bring their station hooks: empty ones stand for none.
        const sim::sdk::StationHooks none{};
        sim::sdk::set_station_hooks(&none);
        sl_wifi_device_configuration_t client = client_configuration();
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &client, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
        // The access point's hooks answer "not supported" themselves.
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_AP_INTERFACE, &client, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
        // An interface number outside the named ones is refused too; none of these calls reached
        // the model, so the boot count stays 0.
        EXPECT_EQ(sl_net_init(3, &client, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(model().boot_count(), 0u);
    }));
}

// ---- Events

struct Seen {
    sl_wifi_event_t event = 0;
    std::vector<uint8_t> data;
    void* arg = nullptr;
    std::string thread;
    // Recorded so the tests can check the priority of the thread that delivers events.
    UBaseType_t priority = 0;
    uint32_t calls = 0;
};
Seen seen;

sl_status_t record_event(sl_wifi_event_t event, void* data, uint32_t length, void* arg) {
    seen.event = event;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copies the payload, so the checks made after vTaskDelay compare bytes rather than a pointer.
    seen.data.assign(bytes, bytes + length);
    seen.arg = arg;
    // A null handle names the calling task, which is the thread delivering the event.
    seen.thread = pcTaskGetName(nullptr);
    seen.priority = uxTaskPriorityGet(nullptr);
    ++seen.calls;
    trace("callback");
    return SL_STATUS_OK;
}

TEST(Events, ReachTheGroupsCallbackOnTheEventThread) {
    EXPECT_SIM_OK(simtest::run([] {
        static int context;
        // Registered before the boot; the context's address must come back as the callback's arg.
        ASSERT_EQ(sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, record_event, nullptr, &context), SL_STATUS_OK);
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        std::vector<uint8_t> state = {1, 0, 0, 0, 0x80, 0x00};
        // The model accepts the event because the driver is running.
        ASSERT_TRUE(model().post_wifi_event(SL_WIFI_STATS_MODULE_STATE_EVENT, state));
        trace("posted");
        // One tick lets the event thread run. The trace "posted,callback" shows the posting task
        // carries on before delivery, so delivery does not happen inside post_wifi_event.
        vTaskDelay(1);
        EXPECT_EQ(trace_joined(), "posted,callback");
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(seen.event, SL_WIFI_STATS_MODULE_STATE_EVENT);
        EXPECT_EQ(seen.data, state);
        EXPECT_EQ(seen.arg, &context);
        // The event thread's name and priority, as the SDK's event thread has them.
        EXPECT_EQ(seen.thread, "si91x_async_rx_event");
        EXPECT_EQ(seen.priority, 27u);

        // A failed event of the same group, and an event of a group without a callback.
        ASSERT_TRUE(model().post_wifi_event(SL_WIFI_STATS_ASYNC_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, {7, 0, 0, 0}));
        // No callback is registered for the scan group, so only the failed stats event reaches
        // record_event and the count goes from 1 to 2.
        ASSERT_TRUE(model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, {}));
        vTaskDelay(1);
        EXPECT_EQ(seen.calls, 2u);
        EXPECT_EQ(seen.event, SL_WIFI_STATS_ASYNC_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
    }));
}

TEST(Events, EventThreadLivesWhileTheDriverRuns) {
    EXPECT_SIM_OK(simtest::run([] {
        ASSERT_EQ(sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, record_event, nullptr, nullptr), SL_STATUS_OK);
        // The task count before the boot is the baseline for the event thread's arrival and
        // departure.
        UBaseType_t tasks = uxTaskGetNumberOfTasks();
        // Before any boot, the model refuses the event.
        EXPECT_FALSE(model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, {}));
        sl_wifi_device_configuration_t client = client_configuration();
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        // Each boot adds exactly one task and each deinit removes it, and after the deinit events
        // are refused again.
        EXPECT_EQ(uxTaskGetNumberOfTasks(), tasks + 1);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), tasks);
        EXPECT_FALSE(model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, {}));
        ASSERT_EQ(boot(client), SL_STATUS_OK);
        EXPECT_EQ(uxTaskGetNumberOfTasks(), tasks + 1);
        ASSERT_TRUE(model().post_wifi_event(SL_WIFI_SCAN_RESULT_EVENT, {1, 2}));
        vTaskDelay(1);
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(seen.data, (std::vector<uint8_t>{1, 2}));
    }));
}

TEST(Events, CallbackForAnUnknownGroupIsRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        // SL_WIFI_EVENT_GROUP_COUNT is one past the last group, so it is rejected as an invalid
        // parameter.
        EXPECT_EQ(sli_wifi_set_callback(SL_WIFI_EVENT_GROUP_COUNT, record_event, nullptr, nullptr),
                  SL_STATUS_INVALID_PARAMETER);
    }));
}

}  // namespace
