// The booted device itself: every service up, every channel announced and answered.
#include "device/booted_device.h"

#include <gtest/gtest.h>

namespace {

TEST(BootedDevice, BootsEveryServiceAndAnswersOnEveryChannel) {
    booted::expect_healthy(booted::run([](booted::Device& d) {
        EXPECT_TRUE(booted::wait_log("[I][Brimble] Startup complete", 10000));
        // The remote shell.
        ASSERT_TRUE(booted::shell_open());
        EXPECT_NE(booted::shell_command("free").find("Free heap size: "), std::string::npos);
        // Wi-Fi: the station's MAC address.
        ASSERT_TRUE(d.wifi.wait_announced(1, 5000));
        d.wifi.init();
        const auto reply = d.wifi.wait_reply(5000, [](const sim::mainproc::WifiReply& r) { return r.type == 0; });
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 0);
        // BLE: Init answered.
        ASSERT_TRUE(d.ble.wait(5000, [&] { return d.ble.chip_announced(); }));
        d.ble.init();
        EXPECT_TRUE(d.ble.wait_reply(sim::mainproc::kBleInit, 5000).has_value());
        // Matter: the Initialization made the backend ready.
        EXPECT_TRUE(d.matter.wait_type(sim::mainproc::MatterType::BackendReady, 10000).has_value());
        // Chip information reported at start.
        EXPECT_TRUE(d.services.wait(10000, [&] {
            return !d.services.chip_properties().empty() && d.services.chip_properties().back().is_last;
        }));
        EXPECT_TRUE(booted::error_lines().empty()) << booted::error_lines().front();
        // And it keeps running, quietly.
        booted::sleep_ms(60'000);
        EXPECT_NE(booted::shell_command("free").find("Free heap size: "), std::string::npos);
        for (const std::string& line : booted::error_lines()) ADD_FAILURE() << line;
    }));
}

}  // namespace
