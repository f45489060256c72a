// The RF test's receive statistics: runs over the simulated air typed in the shell, and
// the statistics handler's counting and averages on their own.
#include <cstring>
#include <string>
#include <vector>

#include "core/memmgr.h"
#include "wifi_rf_test/wifi_rf_test_i.h"
#include "wifi_rf_test/wifi_rf_test_test_support.h"

namespace {

using namespace rftest;

const std::string kNote =
    "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).";

std::string packet(uint32_t n, uint32_t fail, uint32_t pass, uint32_t rssi) {
    return "WIFI STATS Recieved packet# " + std::to_string(n) + "\r\nRx Stats\r\ncrc_fail_cnt: " + std::to_string(fail) +
           "\r\ncrc_pass_cnt: " + std::to_string(pass) + "\r\nrssi: -" + std::to_string(rssi);
}

std::string summary(const char* pass_avg, const char* fail_avg, uint32_t total_pass, uint32_t total_fail) {
    return std::string("\r\nCRC Average pass% = ") + pass_avg + ",         CRC Average fail% = " + fail_avg +
           "\r\nTotal : total_crc_pass " + std::to_string(total_pass) + ", total_crc_fail " +
           std::to_string(total_fail);
}

// A signal generator and a weak access point on channel 1: 950 frames that pass and 50
// that fail each second, heard at -40 dBm.
void shield_box() {
    air().set_test_signal(sim::nwp::TestSignal{1, 950, -40});
    sim::nwp::AccessPoint weak;
    weak.ssid = "Weak";
    weak.channel = 1;
    weak.rssi_dbm = -91;  // 4 dB over the noise floor: every frame fails
    weak.frames_per_second = 50;
    air().add_access_point(weak);
}

TEST(WifiRfTestStats, ThreeReportsThenTheAveragesAndBackToIdle) {
    with_shell([](Rig& rig) {
        shield_box();
        (void)open(rig);
        EXPECT_EQ(sub(rig, "rx 3"), "Receive Statistics...\r\n" + kNote);
        EXPECT_TRUE(radio().reporting());
        EXPECT_EQ(radio().report_channel(), 1);
        EXPECT_EQ(sub(rig, "rx"), "Receive test already enabled\r\n");
        EXPECT_EQ(rig.collect(5000),
                  notification(packet(1, 50, 950, 40)) + notification(packet(2, 50, 950, 40)) +
                      notification(packet(3, 50, 950, 40) + summary("95.000000", "5.000000", 2850, 150)));
        EXPECT_FALSE(radio().reporting());
        EXPECT_EQ(radio().reports_sent(), 4u);
        EXPECT_NE(simtest::collected_log().find("Stop Statistics Report"), std::string::npos)
            << simtest::collected_log();
        EXPECT_EQ(sub(rig, "set_power 5"), "Power set to 5\r\n");
        (void)leave(rig);
    });
}

// What the air holds decides what the reports show: a change mid-run changes them.
TEST(WifiRfTestStats, AChangeOfTheAirChangesTheReports) {
    with_shell([](Rig& rig) {
        air().add_default_access_points();  // KovaHome on channel 6 at -42 dBm
        (void)open(rig);
        EXPECT_EQ(sub(rig, "set_channel 6"), "Channel set: 2437 MHz\r\n");
        const uint32_t start = vexo_get_tick();
        EXPECT_EQ(sub(rig, "rx 4"), "Receive Statistics...\r\n" + kNote);
        std::string text = rig.collect(3500 - (vexo_get_tick() - start));
        air().set_present(static_cast<size_t>(air().find("KovaHome")), false);
        sim::nwp::AccessPoint far;
        far.ssid = "Far";
        far.channel = 6;
        far.rssi_dbm = -85;  // 10 dB over the noise floor: 3 of its 10 frames pass
        air().add_access_point(far);
        text += rig.collect(3000);
        EXPECT_EQ(text,
                  notification(packet(1, 0, 10, 42)) + notification(packet(2, 0, 10, 42)) +
                      notification(packet(3, 7, 3, 85)) +
                      notification(packet(4, 7, 3, 85) + summary("65.000000", "35.000000", 26, 14)));
        (void)leave(rig);
    });
}

// Nothing on the channel: every report is empty, heard at the noise floor, and the
// averages are 0, not "nan".
TEST(WifiRfTestStats, AQuietChannelAveragesZero) {
    with_shell([](Rig& rig) {
        air().set_noise_floor_dbm(-97);
        (void)open(rig);
        EXPECT_EQ(sub(rig, "rx 2"), "Receive Statistics...\r\n" + kNote);
        EXPECT_EQ(rig.collect(3500),
                  notification(packet(1, 0, 0, 97)) +
                      notification(packet(2, 0, 0, 97) + summary("0.000000", "0.000000", 0, 0)));
        (void)leave(rig);
    });
}

TEST(WifiRfTestStats, ACountOfZeroOrNoNumberIsRefusedAndTheStateStaysReceive) {
    with_shell([](Rig& rig) {
        (void)open(rig);
        for (const char* line : {"rx 0", "rx abc", "rx 65536", "rx -1"}) {
            EXPECT_EQ(sub(rig, line), "\033[31minvalid argument\r\n\033[0m" + kNote) << line;
            EXPECT_FALSE(radio().reporting());
            EXPECT_EQ(sub(rig, "rx 5"), "Receive test already enabled\r\n");
            // tx_start leaves the receive state; tx_stop goes back to Idle.
            EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
            EXPECT_EQ(sub(rig, "tx_stop"), "Transmit test stop Success\r\n");
        }
        (void)leave(rig);
    });
}

// More reports than 8 bits can count, and more frames than 16 bits can total.
TEST(WifiRfTestStats, LongRunsEndAndTheirTotalsDoNotWrap) {
    with_shell([](Rig& rig) {
        air().set_test_signal(sim::nwp::TestSignal{1, 60000, -40});
        (void)open(rig);
        EXPECT_EQ(sub(rig, "rx 257"), "Receive Statistics...\r\n" + kNote);
        const std::string text = rig.collect(260'000);
        EXPECT_NE(text.find(notification(packet(257, 0, 60000, 40) +
                                         summary("100.000000", "0.000000", 257u * 60000u, 0))),
                  std::string::npos)
            << text.substr(text.size() > 600 ? text.size() - 600 : 0);
        EXPECT_EQ(text.find("packet# 258"), std::string::npos);
        EXPECT_FALSE(radio().reporting());
        EXPECT_EQ(sub(rig, "set_power 5"), "Power set to 5\r\n");
        (void)leave(rig);
    });
}

// tx_start in a receive run ends the run and its status thread: no report follows.
TEST(WifiRfTestStats, TxStartEndsTheReceiveRun) {
    with_shell([](Rig& rig) {
        shield_box();
        (void)open(rig);
        EXPECT_EQ(sub(rig, "rx 10"), "Receive Statistics...\r\n" + kNote);
        EXPECT_EQ(rig.collect(2500), notification(packet(1, 50, 950, 40)));
        EXPECT_EQ(sub(rig, "tx_start"), "Transmit test start Success\r\n");
        EXPECT_FALSE(radio().reporting());
        EXPECT_EQ(rig.collect(3000), "");
        EXPECT_NE(simtest::collected_log().find("[WifiRfTestApp] \033[0mStop\r\n"), std::string::npos)
            << simtest::collected_log();
        EXPECT_EQ(sub(rig, "set_power 5"), red("invalid state 2; expected to be in state 0\r\n"));
        // A new run starts its count over.
        EXPECT_EQ(sub(rig, "rx 1"), "Transmit test stop Success\r\nReceive Statistics...\r\n" + kNote);
        EXPECT_EQ(rig.collect(2500),
                  notification(packet(1, 50, 950, 40) + summary("95.000000", "5.000000", 950, 50)));
        (void)leave(rig);
    });
}

// Leaving in the middle of a run stops the reports and shuts the network processor down.
TEST(WifiRfTestStats, LeavingDuringARunEndsIt) {
    with_shell([](Rig& rig) {
        shield_box();
        (void)open(rig);
        EXPECT_EQ(sub(rig, "rx"), "Receive Statistics...\r\n" + kNote);
        vexo_delay_ms(2500);
        EXPECT_EQ(leave(rig).rfind(notification(packet(1, 50, 950, 40)) + "exit\r\n", 0), 0u);
        EXPECT_EQ(model().state(), sim::nwp::State::Off);
        EXPECT_FALSE(radio().reporting());
        EXPECT_EQ(rig.collect(3000), "");
    });
}

// ---- The handler on its own, on the SDK's event thread's behalf.

struct HandlerRig {
    WifiRfTestApp* app = nullptr;

    explicit HandlerRig(uint16_t count) {
        app = vexo_alloc<WifiRfTestApp>();
        std::memset(app, 0, sizeof *app);
        app->msg = vexo_string_alloc();
        app->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        app->max_receive_stats_count = count;
        app->callback_status = SL_STATUS_IN_PROGRESS;
        app->run_active = true;
    }
    ~HandlerRig() {
        vexo_string_free(app->msg);
        vexo_mutex_free(app->lock);
        free(app);
    }
    sl_status_t report(uint16_t pass, uint16_t fail, uint16_t rssi = 50) {
        sl_wifi_async_stats_response_t stats = {0, pass, fail, rssi};
        return wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_ASYNC_EVENT, &stats, sizeof stats, app);
    }
    std::string text() const { return vexo_string_get_cstr(app->msg); }
};

TEST(WifiRfTestStatsHandler, CountsFromTheSecondReportAndSumsTheRun) {
    shelltest::run_on_tester([] {
        HandlerRig rig(2);
        EXPECT_EQ(rig.report(1, 1), SL_STATUS_OK);
        EXPECT_EQ(rig.app->stats_count, 1u);
        EXPECT_FALSE(rig.app->msg_send);
        EXPECT_EQ(rig.app->callback_status, SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(rig.report(40000, 0), SL_STATUS_OK);
        EXPECT_EQ(rig.text(), packet(1, 0, 40000, 50));
        EXPECT_TRUE(rig.app->msg_send);
        EXPECT_EQ(rig.app->callback_status, SL_STATUS_OK);
        // No frames: 0 % each, not nan.
        EXPECT_EQ(rig.report(0, 0), SL_STATUS_OK);
        EXPECT_EQ(rig.text(), packet(2, 0, 0, 50) + summary("50.000000", "0.000000", 40000, 0));
        EXPECT_EQ(rig.app->stats_count, 3u);
        // The run is complete: a later report changes nothing.
        EXPECT_EQ(rig.report(40000, 7), SL_STATUS_OK);
        EXPECT_EQ(rig.app->stats_count, 3u);
        EXPECT_EQ(rig.text(), packet(2, 0, 0, 50) + summary("50.000000", "0.000000", 40000, 0));
        EXPECT_EQ(rig.app->total_crc_pass, 40000u);
    });
}

TEST(WifiRfTestStatsHandler, TotalsPastSixteenBitsAndCountsPastEightBits) {
    shelltest::run_on_tester([] {
        HandlerRig rig(300);
        for (int i = 0; i <= 300; ++i) EXPECT_EQ(rig.report(60000, 4000), SL_STATUS_OK);
        EXPECT_EQ(rig.app->stats_count, 301u);
        EXPECT_EQ(rig.text(), packet(300, 4000, 60000, 50) +
                                  summary("93.750000", "6.250000", 300u * 60000u, 300u * 4000u));
    });
}

TEST(WifiRfTestStatsHandler, ShortReportsOtherEventsAndFailures) {
    shelltest::run_on_tester([] {
        HandlerRig rig(2);
        sl_wifi_async_stats_response_t stats = {0, 10, 10, 40};
        // Shorter than a report: not read.
        EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_ASYNC_EVENT, &stats, sizeof stats - 1, rig.app),
                  SL_STATUS_OK);
        EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_ASYNC_EVENT, nullptr, 0, rig.app), SL_STATUS_OK);
        // Another event of the group: ignored.
        EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_MODULE_STATE_EVENT, &stats, sizeof stats, rig.app),
                  SL_STATUS_OK);
        EXPECT_EQ(rig.app->stats_count, 0u);
        // A failure indication keeps its status; a short one keeps "fail".
        const uint32_t status = 0x1234;
        EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_STATS_ASYNC_EVENT | SL_WIFI_EVENT_FAIL_INDICATION,
                                                     const_cast<uint32_t*>(&status), sizeof status, rig.app),
                  SL_STATUS_FAIL);
        EXPECT_EQ(rig.app->callback_status, 0x1234u);
        EXPECT_EQ(wifi_rf_test_stats_receive_handler(SL_WIFI_EVENT_FAIL_INDICATION, &stats, 2, rig.app),
                  SL_STATUS_FAIL);
        EXPECT_EQ(rig.app->callback_status, SL_STATUS_FAIL);
        EXPECT_EQ(rig.app->stats_count, 0u);
        // Outside a run nothing is counted.
        rig.app->run_active = false;
        EXPECT_EQ(rig.report(1, 1), SL_STATUS_OK);
        EXPECT_EQ(rig.app->stats_count, 0u);
    });
}

// A status thread that waits in a notification nobody prints (the shell does not run) is
// let go within the stop's wait by dropping that notification, ends by itself, and the
// stop completes.
TEST(WifiRfTestStatsHandler, AStatusThreadStuckInANotificationIsReleasedByDroppingIt) {
    shelltest::run_on_tester([] {
        simtest::collect_log();
        PipeSideBundle pipe = pipe_alloc(256, 1);
        CliRegistry* registry = cli_registry_alloc();
        CliShell* shell = cli_shell_alloc(shelltest::greeting, nullptr, pipe.bobs_side, registry, nullptr);
        HandlerRig rig(5);
        rig.app->shell = shell;
        wifi_rf_test_app_show_status_start(rig.app);
        EXPECT_EQ(rig.report(1, 1), SL_STATUS_OK);
        EXPECT_EQ(rig.report(1, 1), SL_STATUS_OK);
        vexo_delay_ms(50);  // the thread has taken the report and waits to see it printed
        EXPECT_FALSE(rig.app->msg_send);
        EXPECT_FALSE(rig.app->thread_done);
        const uint32_t start = vexo_get_tick();
        wifi_rf_test_app_show_status_stop(rig.app);
        EXPECT_LE(vexo_get_tick() - start, 110u);
        EXPECT_EQ(rig.app->thread, nullptr);
        EXPECT_EQ(rig.app->stats_count, 0u);
        EXPECT_NE(simtest::collected_log().find("[WifiRfTestApp] \033[0mStop\r\n"), std::string::npos);
        cli_shell_free(shell);
        cli_registry_free(registry);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// The status thread must end while the shell cannot print its report (a sub-command
// runs): past the stop's wait the report's notification is dropped, and the thread
// frees its copy and its notification's event flag itself. Nothing of it is left: the
// heap holds what it held before the thread started, and back at the prompt the shell
// prints no report.
HandlerRig* stopped_rig;

void run_and_stop_while_a_report_waits(PipeSide*, VexoString*, void*) {
    WifiRfTestApp* app = stopped_rig->app;
    // The report's text has its room already.
    EXPECT_EQ(stopped_rig->report(1, 1), SL_STATUS_OK);
    EXPECT_EQ(stopped_rig->report(1, 1), SL_STATUS_OK);
    wifi_rf_test_app_reset_run(app);
    app->msg_send = false;

    const size_t free_before = memmgr_get_free_heap();
    wifi_rf_test_app_show_status_start(app);
    EXPECT_EQ(stopped_rig->report(1, 1), SL_STATUS_OK);
    EXPECT_EQ(stopped_rig->report(1, 1), SL_STATUS_OK);
    vexo_delay_ms(50);  // the thread has taken the report and waits in its notification
    EXPECT_FALSE(app->msg_send);
    EXPECT_FALSE(app->thread_done);
    const uint32_t start = vexo_get_tick();
    wifi_rf_test_app_show_status_stop(app);
    EXPECT_LE(vexo_get_tick() - start, 110u);
    EXPECT_EQ(app->thread, nullptr);
    EXPECT_EQ(app->stats_count, 0u);
    vexo_delay_ms(1);  // the scrubber frees the thread
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
    printf("stopped");
}

TEST(WifiRfTestStatsHandler, AStatusThreadEndedInItsNotificationLeavesNothingBehind) {
    shelltest::run_on_tester([] {
        simtest::collect_log();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "rx_stop", CliCommandFlagDefault, run_and_stop_while_a_report_waits,
                                 nullptr);
        Rig rig;
        rig.start(registry, kPromptName.c_str());
        HandlerRig handler(5);
        handler.app->shell = rig.shell;
        stopped_rig = &handler;
        EXPECT_EQ(rig.run("rx_stop", kPromptName), "rx_stop\r\nstopped" + kPrompt);
        EXPECT_EQ(rig.collect(100), "");
        EXPECT_NE(simtest::collected_log().find("[WifiRfTestApp] \033[0mStop\r\n"), std::string::npos);
        rig.stop();
        cli_registry_free(registry);
    });
}

}  // namespace
