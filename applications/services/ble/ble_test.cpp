// The BLE service on channel 5, from the main processor's side: the system commands and
// their exact replies, frames that are refused, the mailbox, the link going down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble/ble_test_support.h"

namespace bletest {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BleService, GetStatusRightAfterStart) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        send({0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
        auto reply = expect(3000);
        ASSERT_TRUE(reply.has_value());
        Bytes expected = {0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x13, 0x00, 0x00, 0x00};
        expected.resize(33, 0x00);
        EXPECT_EQ(reply->bytes, expected);
    }, options()));
}

TEST(BleService, RefusedFramesAreDroppedAndTheServiceGoesOn) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        std::vector<Bytes> bad;
        Bytes long_frame = system_frame(BleCommandGetStatus, Bytes(991, 0));
        bad.push_back(long_frame);                                        // 1005 bytes
        bad.push_back(Bytes{0x00, 0x05, 0, 0, 0, 0, 0, 0, 0x01, 0x01});   // 10 bytes
        Bytes short_data = header(0, BleCommandGetStatus, 0, 0, 1, 1, 100);
        short_data.resize(14 + 20, 0);
        bad.push_back(short_data);                                        // says 100, carries 20
        bad.push_back(header(0, BleCommandGetStatus, 0, 0, 1, 1, 0xFFFFFFF2u));  // wraps a 32-bit sum
        bad.push_back(header(0, BleCommandGetStatus, 0, 0, 0, 1, 0));     // source 0
        bad.push_back(header(0, BleCommandGetStatus, 0, 0, 3, 1, 0));     // source 3
        bad.push_back(header(0, BleCommandGetStatus, 0, 0, 1, 0, 0));     // type 0
        bad.push_back(header(0, BleCommandGetStatus, 0, 0, 1, 3, 0));     // type 3
        bad.push_back(service_frame(BleServiceCommandInit, 5, payload({})));
        bad.push_back(service_frame(BleServiceCommandInit, 0xFFFF, payload({})));
        for (const Bytes& frame : bad) send(frame);
        EXPECT_TRUE(quiet(500));
        EXPECT_EQ(status(), BleServiceStatusReset);
        size_t drops = 0;
        for (const std::string& line : log_lines()) {
            if (line.rfind("[W][BLE] Dropped", 0) == 0) ++drops;
        }
        EXPECT_EQ(drops, bad.size());
    }, options()));
}

TEST(BleService, SystemFramesWithoutAHandlerAreUnknown) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        const std::vector<Bytes> frames = {
            system_frame(BleCommandUnknown),
            system_frame(BleCommandSetStatus),
            system_frame(BleCommandCount),
            system_frame(255),
            system_frame(BleCommandDeinit, {}, BleIntercomFrameTypeResponse),
            system_frame(BleCommandSetStatus, {}, BleIntercomFrameTypeResponse),
        };
        for (const Bytes& frame : frames) {
            send(frame);
            wait_ms(50);
        }
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(log_count("[W][BLE] Unknown frame"), frames.size());
        // Responses the main processor may send are taken silently.
        send(system_frame(BleCommandGetStatus, {}, BleIntercomFrameTypeResponse));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(log_count("[W][BLE] Unknown frame"), frames.size());
        EXPECT_EQ(status(), BleServiceStatusReset);
    }, options()));
}

TEST(BleService, CommandsBeforeInitAnswerNoSuccess) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        auto enable = request(BleCommandEnable);
        ASSERT_TRUE(enable.has_value());
        EXPECT_EQ(enable->result, 0);
        EXPECT_EQ(enable->data, Bytes{BleServiceStatusReset});
        auto forget = request(BleCommandForgetPairing, {1, 2});
        ASSERT_TRUE(forget.has_value());
        EXPECT_EQ(forget->result, 0);
        EXPECT_EQ(forget->data, (Bytes{1, 2}));
        auto rename = request(BleCommandSetDeviceName, {'a', 'b'});
        ASSERT_TRUE(rename.has_value());
        EXPECT_EQ(rename->result, 0);
        EXPECT_EQ(rename->data, (Bytes{'a', 'b'}));
        EXPECT_EQ(status(), BleServiceStatusReset);
        // Disable has nothing to stop and says Ready.
        auto disable = request(BleCommandDisable);
        ASSERT_TRUE(disable.has_value());
        EXPECT_EQ(disable->result, 1);
        EXPECT_EQ(disable->data_size, 0u);
        EXPECT_EQ(status(), BleServiceStatusReady);
    }, options()));
}

TEST(BleService, ADeinitRequestEndsTheServiceWithoutAReply) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        send(system_frame(BleCommandDeinit));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(status(), BleServiceStatusError);
        EXPECT_EQ(std::string(ble_get_error(ble())), "Intercom error");
        // Disable and a further Deinit leave Error, without a reply.
        send(system_frame(BleCommandDisable));
        send(system_frame(BleCommandDeinit));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(status(), BleServiceStatusError);
    }, options()));
}

TEST(BleService, BackToBackSystemFramesAreAllAnswered) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        for (int i = 0; i < 4; ++i) send(system_frame(BleCommandGetStatus));
        int replies = 0;
        while (expect(1000, [](const Ch5Frame& f) { return f.command == BleCommandGetStatus; })) ++replies;
        EXPECT_EQ(replies, 4);
        EXPECT_EQ(log_count("[W][BLE] Packet lost!"), 0u);
    }, options()));
}

TEST(BleService, AServiceFrameBeforeInitIsNotAnswered) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        // No worker yet: the registration fails, nothing is answered, and the values go
        // back so that the service can be initialised later.
        send(service_frame(BleServiceCommandInit, BleServiceIndexBattery, payload(init_entries(BleServiceIndexBattery))));
        EXPECT_TRUE(quiet(300));
        BleServiceObject* battery = ble()->services[BleServiceIndexBattery];
        EXPECT_EQ(std::string(ble_service_get_error(battery)), "Failed to register service");
        for (uint8_t i = 0; i < 2; ++i) {
            EXPECT_EQ(battery->chars[i]->state, BleCharacteristicStateInit);
            EXPECT_EQ(vexo_semaphore_get_count(battery->chars[i]->lock), 1u);
        }
        // An empty Init and a frame with result 0 are refused with their texts.
        send(service_frame(BleServiceCommandInit, BleServiceIndexBattery, {}));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(std::string(ble_service_get_error(battery)), "Empty init data");
        send(service_frame(BleServiceCommandUpdate, BleServiceIndexBattery, payload({}), 0));
        EXPECT_TRUE(quiet(300));
        EXPECT_EQ(std::string(ble_service_get_error(battery)), "Error, frame_type: 1, cmd: 4");
        // An unknown service command is dropped.
        send(service_frame(9, BleServiceIndexBattery, payload({})));
        EXPECT_TRUE(quiet(300));
    }, options()));
}

// A service Init before the system Init fails its registration; retried once a worker
// exists, it is registered and answered, and its first values become the attributes'
// values without being handed to the worker as pushes (no attribute 0 is written).
TEST(BleService, AServiceInitRetriedAfterAFailedRegistrationIsRegisteredCleanly) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        start();
        const std::vector<Entry> entries = init_entries(BleServiceIndexBattery);
        send(service_frame(BleServiceCommandInit, BleServiceIndexBattery, payload(entries)));
        EXPECT_TRUE(quiet(300));
        BleServiceObject* battery = ble()->services[BleServiceIndexBattery];
        for (uint8_t i = 0; i < 2; ++i) {
            EXPECT_EQ(battery->chars[i]->update_cb, nullptr);
            EXPECT_EQ(battery->chars[i]->tx_done_cb, nullptr);
        }
        ASSERT_TRUE(request(BleCommandInit).has_value());
        auto reply = service(BleServiceCommandInit, BleServiceIndexBattery, entries);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->frame_type, BleIntercomFrameTypeResponse);
        EXPECT_TRUE(ble_service_is_ready(battery));
        EXPECT_EQ(log_count("[W][BleWorker] SET_VALUE: 0000"), 0u) << ble_log();
        for (const std::string& line : log_lines()) EXPECT_EQ(line.rfind("[W][BleWorker] Send fail", 0), std::string::npos);
    }, options()));
}

TEST(BleService, ALinkErrorEndsTheService) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        World& w = start();
        EXPECT_EQ(status(), BleServiceStatusReset);
        // A frame with a wrong check: the link ends for good.
        w.peer->send_raw_frame(5, 4, {1, 2, 3, 4}, 0x1234);
        ASSERT_TRUE(sim::mainproc::poll_until(3000, [] {}, [] { return ble()->status == BleServiceStatusError; }));
        EXPECT_EQ(std::string(ble_get_error(ble())), "Intercom error");
        EXPECT_TRUE(quiet(300));
    }, options()));
}

}  // namespace
}  // namespace bletest
