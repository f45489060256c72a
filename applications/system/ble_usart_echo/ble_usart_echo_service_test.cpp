// The serial echo demonstration's GATT service: the SDK's form of its UUIDs, the six
// attributes it adds as the controller holds them, and a step the controller refuses.
#include <cstring>

#include "ble_usart_echo/ble_usart_echo_i.h"
#include "ble_usart_echo/ble_usart_echo_test_support.h"

namespace {

using namespace echotest;

// Fields come from the text bytes: 6E400001, B5A3 and F393 read high byte first, and data4 is
// built by reordering the last eight bytes.
TEST(BleUsartEchoService, AUuidIsHandedOverInTheSdkForm) {
    const uint8_t text_order[16] = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                    0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
    uuid128_t uuid{};
    ble_usart_echo_app_prepare_128bit_uuid(text_order, &uuid);
    EXPECT_EQ(uuid.data1, 0x6E400001u);
    EXPECT_EQ(uuid.data2, 0xB5A3);
    EXPECT_EQ(uuid.data3, 0xF393);
    const uint8_t data4[8] = {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
    EXPECT_EQ(std::memcmp(uuid.data4, data4, sizeof data4), 0);
}

// The UUID bytes of a declaration: the SDK's 128-bit form as it lies in memory.
std::vector<uint8_t> sdk_bytes(uint8_t last) {
    uint8_t text_order[16] = {0x6E, 0x40, 0x00, last, 0xB5, 0xA3, 0xF3, 0x93,
                              0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
    uuid128_t uuid{};
    ble_usart_echo_app_prepare_128bit_uuid(text_order, &uuid);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&uuid);
    return std::vector<uint8_t>(bytes, bytes + sizeof uuid);
}

TEST(BleUsartEchoService, AddsTheReceiveAndTransmitCharacteristicsAfterTheServiceHandle) {
    EXPECT_SIM_OK(simtest::run([] {
        const sl_wifi_device_configuration_t configuration{};
        // The simulated device must be initialised before the service is added; the asserts stop
        // the test if that fails.
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        // The service is expected at the handle just after the last one the controller has used.
        const uint16_t h = static_cast<uint16_t>(controller().last_handle() + 1);
        BLEUsartEchoApp app;
        std::memset(&app, 0, sizeof app);
        EXPECT_TRUE(ble_usart_echo_app_add_simple_chat_serv(&app));
        EXPECT_EQ(app.ble_att1_val_hndl, h + 2);
        EXPECT_EQ(app.ble_att2_val_hndl, h + 4);
        // The six attributes take exactly h to h + 5.
        EXPECT_EQ(controller().last_handle(), h + 5);

        std::vector<uint8_t> initial = bytes_of("kvx_ble_sampletest");
        // Each value is the full 240-byte buffer: the text followed by zeros.
        initial.resize(240, 0);
        // Declarations read back as properties, value handle, UUID.
        std::vector<uint8_t> receive = {0x0A, static_cast<uint8_t>(h + 2), static_cast<uint8_t>((h + 2) >> 8)};
        const std::vector<uint8_t> receive_uuid = sdk_bytes(0x02);
        receive.insert(receive.end(), receive_uuid.begin(), receive_uuid.end());
        std::vector<uint8_t> transmit = {0x12, static_cast<uint8_t>(h + 4), static_cast<uint8_t>((h + 4) >> 8)};
        const std::vector<uint8_t> transmit_uuid = sdk_bytes(0x03);
        transmit.insert(transmit.end(), transmit_uuid.begin(), transmit_uuid.end());
        EXPECT_EQ(controller().attribute_value(h), sdk_bytes(0x01));
        EXPECT_EQ(controller().attribute_value(h + 1), receive);
        EXPECT_EQ(controller().attribute_value(h + 2), initial);
        EXPECT_EQ(controller().attribute_value(h + 3), transmit);
        EXPECT_EQ(controller().attribute_value(h + 4), initial);
        // The transmit value's configuration starts with notifications off.
        EXPECT_EQ(controller().attribute_value(h + 5), (std::vector<uint8_t>{0x00, 0x00}));
        EXPECT_FALSE(controller().attribute_value(h + 6).has_value());
    }));
}

TEST(BleUsartEchoService, AStepTheControllerRefusesIsReported) {
    EXPECT_SIM_OK(simtest::run([] {
        const sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        const uint16_t before = controller().last_handle();
        BLEUsartEchoApp app;
        std::memset(&app, 0, sizeof app);
        // A refused service adds nothing: the result is false, both handles stay 0 and no handle
        // is used.
        controller().fail(sim::nwp::BleOp::AddService, 0x4E01);
        EXPECT_FALSE(ble_usart_echo_app_add_simple_chat_serv(&app));
        EXPECT_EQ(app.ble_att1_val_hndl, 0);
        EXPECT_EQ(app.ble_att2_val_hndl, 0);
        EXPECT_EQ(controller().last_handle(), before);

        // The receive declaration refused: its value still works.
        controller().fail(sim::nwp::BleOp::AddAttribute, 0x4E01);
        // The refused first call used no handle, so the service now starts at before + 1. Only the
        // receive declaration at before + 2 is refused, and both value handles are still set.
        EXPECT_FALSE(ble_usart_echo_app_add_simple_chat_serv(&app));
        EXPECT_EQ(app.ble_att1_val_hndl, before + 3);
        EXPECT_EQ(app.ble_att2_val_hndl, before + 5);
        EXPECT_FALSE(controller().attribute_value(before + 2).has_value());
    }));
}

}  // namespace
