// The packet error rate test's status thread: its reports every 500 ms of simulated time,
// their figures as the controller's model has them (the transmitter's packets; the
// receiver's from a tester on the air, or none), leaving the shell during a run, and a
// stop that finds the thread waiting in a notification the shell cannot print yet.
#include <cstring>
#include <string>

#include "ble_per_test/ble_per_test_test_support.h"
#include "ble_per_test/ble_test_i.h"
#include "core/memmgr.h"
#include "nwp/ble_test_mode.h"
#include "sl_wifi.h"

namespace {

using namespace pertest;

// The reports of `count` status periods after `typed`, each with the simulated time at
// which its last line arrived.
struct Report {
    std::string text;
    uint32_t at_ms;
};

std::vector<Report> reports(Shell& shell, const Typed& typed, size_t count) {
    std::vector<Report> found;
    std::string pending = typed.after;
    for (int waited = 0; waited < 10'000 && found.size() < count; ++waited) {
        const std::vector<std::string> whole = notifications(pending);
        for (size_t i = found.size(); i < whole.size() && found.size() < count; ++i) {
            found.push_back({whole[i], vexo_get_tick()});
        }
        vexo_delay_ms(1);
        pending += shelltest::drain(shell.terminal());
    }
    return found;
}

int tx_dones_of(const std::string& report) {
    const std::string head = "Tx Stats\r\ntx_dones: ";
    EXPECT_EQ(report.rfind(head, 0), 0u) << report;
    return atoi(report.c_str() + head.size());
}

TEST(BlePerTestStatus, TransmitReportsEvery500msCountThePacketsSent) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // LE 2M, 32 bytes, bursts: one packet every 625 us, 800 in a period.
        const Typed typed = shell.type("tx");
        ASSERT_EQ(typed.output.rfind("BLE PER test Tx started", 0), 0u);
        const std::vector<Report> found = reports(shell, typed, 6);
        ASSERT_EQ(found.size(), 6u);
        // The first read comes as the test starts.
        EXPECT_LE(tx_dones_of(found[0].text), 1);
        // The first report came with the typed line's output, so its time is when it was
        // read; the periods are measured from the second on.
        for (size_t i = 1; i < found.size(); ++i) {
            // The packets of the period since the read before, at 625 us each.
            const int sent = tx_dones_of(found[i].text);
            EXPECT_GE(sent, 800) << i;
            EXPECT_LE(sent, 816) << i;  // a period of at most 510 ms
            if (i < 2) continue;
            const uint32_t period = found[i].at_ms - found[i - 1].at_ms;
            EXPECT_GE(period, 500u) << i;
            EXPECT_LE(period, 510u) << i;
            EXPECT_LE(sent, static_cast<int>(period * 1000 / 625) + 1) << i;
        }
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Tx stopped\r\n");
        EXPECT_EQ(shell.collect(1200), "");

        // LE 1M, 255 bytes: 2500 us a packet, 200 a period.
        EXPECT_EQ(shell.line("phy_rate 0"), "PHY rate set to 0");
        EXPECT_EQ(shell.line("payload_len 255"), "Payload length set to 255");
        const Typed slower = shell.type("tx");
        const std::vector<Report> fewer = reports(shell, slower, 3);
        ASSERT_EQ(fewer.size(), 3u);
        EXPECT_EQ(tx_dones_of(fewer[1].text), 200);
        EXPECT_EQ(tx_dones_of(fewer[2].text), 200);
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Tx stopped\r\n");
    }));
}

TEST(BlePerTestStatus, ReceiveReportsShowNothingWithoutATester) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        const Typed typed = shell.type("rx");
        ASSERT_EQ(typed.output.rfind("BLE PER test Rx started", 0), 0u);
        const std::vector<Report> found = reports(shell, typed, 4);
        ASSERT_EQ(found.size(), 4u);
        for (const Report& r : found) EXPECT_EQ(r.text, rx_stats(0, 0, 0));
        for (size_t i = 2; i < found.size(); ++i) {
            EXPECT_GE(found[i].at_ms - found[i - 1].at_ms, 500u);
            EXPECT_LE(found[i].at_ms - found[i - 1].at_ms, 510u);
        }
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");
    }));
}

TEST(BlePerTestStatus, ReceiveReportsCountATesterOnTheChannelWithTheAccessAddress) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        // A tester on channel 10 with the default access address, LE 2M, 32 bytes: one
        // packet every 625 us, 800 a period, of which 1 % fail.
        sim::nwp::BlePerTester tester;
        tester.rssi_dbm = -47;
        tester.crc_fail_per_thousand = 10;
        radio().per_tester = tester;
        const Typed typed = shell.type("rx");
        const std::vector<Report> found = reports(shell, typed, 4);
        ASSERT_EQ(found.size(), 4u);
        for (size_t i = 1; i < found.size(); ++i) {
            int fail = 0, pass = 0, rssi = 0;
            ASSERT_EQ(sscanf(found[i].text.c_str(), "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d", &fail,
                             &pass, &rssi),
                      3)
                << found[i].text;
            EXPECT_GE(pass + fail, 800) << found[i].text;
            EXPECT_LE(pass + fail, 817) << found[i].text;  // a period of at most 510 ms
            EXPECT_GE(fail, 7) << found[i].text;
            EXPECT_LE(fail, 9) << found[i].text;
            EXPECT_EQ(rssi, -47);
        }
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");

        // The tester on another access address: the receiver hears nothing.
        radio().per_tester->access_address = 0x12345678;
        const Typed other = shell.type("rx");
        const std::vector<Report> none = reports(shell, other, 3);
        ASSERT_EQ(none.size(), 3u);
        for (const Report& r : none) EXPECT_EQ(r.text, rx_stats(0, 0, 0));
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");

        // Back on the address but on channel 11, then the receiver follows it there.
        radio().per_tester->access_address = 0x71764129;
        radio().per_tester->channel = 11;
        radio().per_tester->crc_fail_per_thousand = 0;
        const Typed elsewhere = shell.type("rx");
        const std::vector<Report> still_none = reports(shell, elsewhere, 2);
        ASSERT_EQ(still_none.size(), 2u);
        EXPECT_EQ(still_none[1].text, rx_stats(0, 0, 0));
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");
        EXPECT_EQ(shell.line("channel 11"), "BLE channel set to 11");
        const Typed followed = shell.type("rx");
        const std::vector<Report> heard = reports(shell, followed, 2);
        ASSERT_EQ(heard.size(), 2u);
        int fail = -1, pass = -1, rssi = 0;
        ASSERT_EQ(sscanf(heard[1].text.c_str(), "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d", &fail,
                         &pass, &rssi),
                  3);
        EXPECT_EQ(fail, 0);
        EXPECT_GE(pass, 800);
        EXPECT_EQ(rssi, -47);
        (void)shell.next_notification();
        EXPECT_EQ(shell.type("stop").output, "BLE PER test Rx stopped\r\n");
    }));
}

// Leaving in the middle of a run ends the status thread and shuts the processor down.
TEST(BlePerTestStatus, LeavingDuringARunEndsIt) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        {
            Shell shell;
            const Typed typed = shell.type("rx");
            ASSERT_EQ(reports(shell, typed, 2).size(), 2u);
        }
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        EXPECT_FALSE(radio().per_receiving);
    }));
}

// Stops typed at every moment of the period: each completes with its line, and no
// report follows it for long.
TEST(BlePerTestStatus, AStopAtAnyMomentOfThePeriodCompletes) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        Shell shell;
        for (uint32_t offset = 0; offset < 520; offset += 40) {
            SCOPED_TRACE(offset);
            const Typed typed = shell.type(offset % 80 == 0 ? "tx" : "rx");
            ASSERT_NE(typed.output.find("test"), std::string::npos);
            (void)shell.next_notification();
            vexo_delay_ms(offset);
            const uint32_t from = vexo_get_tick();
            const Typed stopped = shell.type("stop");
            EXPECT_NE(stopped.output.find("stopped\r\n"), std::string::npos) << stopped.output;
            EXPECT_LE(vexo_get_tick() - from, 100u);
            // At most the report that was waiting for the stop to end.
            const std::string rest = stopped.after + shell.collect(1200);
            EXPECT_LE(notifications(rest).size(), 1u);
        }
    }));
}

// The thread waits in a notification that a shell that does not run yet cannot print:
// the stop lets the run go at once; the run ends once the shell has printed it, and is
// freed by the next stop.
TEST(BlePerTestStatus, AStopLetsARunWaitingInANotificationGoAndFreesItLater) {
    EXPECT_SIM_OK(simtest::run_with_scrubber([] {
        sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), SL_STATUS_OK);
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliRegistry* registry = cli_registry_alloc();
        CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell, "ble_per");
        BLEPerTestApp* app = vexo_alloc<BLEPerTestApp>();
        app->shell = shell;
        app->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        app->state = BLEPerTestStateTx;
        ble_per_test_app_show_status_start(app);
        EXPECT_NE(app->thread, nullptr);
        vexo_delay_ms(50);  // the thread has read the counters and waits to see them printed
        BLEPerTestStatusRun* run = app->status;
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(run->notifying);
        const uint32_t from = vexo_get_tick();
        ble_per_test_app_show_status_stop(app);
        EXPECT_LE(vexo_get_tick() - from, 1u);
        EXPECT_EQ(app->thread, nullptr);
        EXPECT_EQ(app->status, nullptr);
        EXPECT_EQ(app->let_go, run);
        EXPECT_TRUE(run->exit);
        // The next run starts beside it; its stop, too, finds the shell not printing.
        ble_per_test_app_show_status_start(app);
        vexo_delay_ms(50);
        BLEPerTestStatusRun* second = app->status;
        ble_per_test_app_show_status_stop(app);
        EXPECT_EQ(app->let_go, second);
        EXPECT_EQ(second->next, run);
        EXPECT_EQ(vexo_thread_get_state(run->thread), VexoThreadStateRunning);

        // The shell runs and prints both; they end, and a stop with no run frees them.
        cli_shell_start(shell);
        vexo_delay_ms(50);
        const std::string printed = shelltest::drain(pipe.alices_side);
        EXPECT_EQ(notifications(printed), (std::vector<std::string>{tx_stats(0), tx_stats(0)})) << printed;
        ble_per_test_app_show_status_stop(app);
        EXPECT_EQ(app->let_go, nullptr);

        // A run let go while the shell has ended is freed by the waiting reap.
        ble_per_test_app_show_status_start(app);
        vexo_delay_ms(600);
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        ble_per_test_app_show_status_stop(app);
        ble_per_test_app_show_status_reap(app, true);
        EXPECT_EQ(app->let_go, nullptr);

        cli_shell_free(shell);
        cli_registry_free(registry);
        pipe_free(pipe.bobs_side);
        vexo_mutex_free(app->lock);
        free(app);
    }));
}

}  // namespace
