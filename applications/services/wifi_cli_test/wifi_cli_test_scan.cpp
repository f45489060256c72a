// wifi_scan: one scan with the SDK's default configuration, its result handed over by the
// scan-result callback, which is taken over for the scan and given back to the Wi-Fi
// service after it.
//
// The callback writes only into the results of a scan that still waits: a result that
// arrives after the wait timed out finds no destination and is dropped, so it never
// reaches freed memory. It reads the event's data only within its length.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "wifi_callbacks/wifi_callbacks.h"
#include "wifi_cli_test/wifi_cli_test_i.h"

namespace {

constexpr uint32_t kHeaderBytes = offsetof(sl_wifi_scan_result_t, scan_info);
constexpr uint32_t kEntryBytes = sizeof(sl_wifi_scan_info_t);
constexpr uint32_t kPollMs = 1;

sl_status_t callback_status = SL_STATUS_OK;
volatile bool scan_results_complete = false;
// The results of the scan that waits, or null.
sl_wifi_scan_result_t* volatile waiting_results = nullptr;

void put_results(sl_wifi_scan_result_t* results, const uint8_t* data, uint32_t data_length) {
    memset(results, 0, sizeof *results);
    if (data == nullptr || data_length < kHeaderBytes) return;
    memcpy(results, data, kHeaderBytes);
    uint32_t count = results->scan_count;
    if (count > SL_WIFI_SCAN_RESULT_MAX_ENTRIES) count = SL_WIFI_SCAN_RESULT_MAX_ENTRIES;
    const uint32_t present = (data_length - kHeaderBytes) / kEntryBytes;
    if (count > present) count = present;
    results->scan_count = count;
    memcpy(results->scan_info, data + kHeaderBytes, count * kEntryBytes);
}

}  // namespace

extern "C" {

sl_status_t scan_callback_handler(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    (void)arg;
    const int32_t lock = vexo_kernel_lock();
    sl_wifi_scan_result_t* results = waiting_results;
    sl_status_t result = SL_STATUS_OK;
    if (results != nullptr) {
        if ((event & SL_WIFI_EVENT_FAIL_INDICATION) != 0) {
            uint32_t status = SL_STATUS_FAIL;
            if (data != nullptr && data_length >= sizeof status) memcpy(&status, data, sizeof status);
            callback_status = status;
            result = SL_STATUS_FAIL;
        } else {
            put_results(results, static_cast<const uint8_t*>(data), data_length);
        }
        scan_results_complete = true;
    }
    vexo_kernel_restore_lock(lock);
    return result;
}

sl_status_t show_scan_results(const sl_wifi_scan_result_t* results) {
    if (results == nullptr) return WIFI_CLI_TEST_STATUS_NO_RESULTS;
    printf("%lu scan results:\r\n", static_cast<unsigned long>(results->scan_count));
    if (results->scan_count != 0) printf("\r\n   %s %24s %s", "SSID", "SECURITY", "NETWORK");
    printf("%12s %12s %s\r\n", "BSSID", "CHANNEL", "RSSI");
    for (uint32_t i = 0; i < results->scan_count && i < SL_WIFI_SCAN_RESULT_MAX_ENTRIES; ++i) {
        const sl_wifi_scan_info_t& entry = results->scan_info[i];
        // The name field need not be terminated.
        char ssid[sizeof entry.ssid + 1] = {};
        memcpy(ssid, entry.ssid, sizeof entry.ssid);
        printf("%-24s %4u,  %4u, ", ssid, static_cast<unsigned>(entry.security_mode),
               static_cast<unsigned>(entry.network_type));
        printf("  %02x:%02x:%02x:%02x:%02x:%02x, %4u,  -%u\r\n", entry.bssid[0], entry.bssid[1], entry.bssid[2],
               entry.bssid[3], entry.bssid[4], entry.bssid[5], static_cast<unsigned>(entry.rf_channel),
               static_cast<unsigned>(entry.rssi_val));
    }
    printf("End");
    return SL_STATUS_OK;
}

sl_status_t wifi_scan_command_handler(void) {
    callback_status = SL_STATUS_OK;
    scan_results_complete = false;
    const sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    sl_wifi_scan_result_t* results = vexo_alloc<sl_wifi_scan_result_t>();

    // The scan results are the Wi-Fi service's again afterwards.
    waiting_results = results;
    sl_status_t status = wifi_callbacks_take_over(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback_handler, nullptr);
    const bool taken = status == SL_STATUS_OK;
    if (taken) {
        status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
        if (status == SL_STATUS_IN_PROGRESS) {
            puts("Scanning...\r");
            const uint32_t start = vexo_get_tick();
            while (!scan_results_complete && vexo_get_tick() - start <= WIFI_CLI_TEST_SCAN_TIMEOUT_MS) {
                vexo_delay_ms(kPollMs);
            }
        }
    }

    const int32_t lock = vexo_kernel_lock();
    waiting_results = nullptr;
    const bool complete = scan_results_complete;
    vexo_kernel_restore_lock(lock);
    if (taken) (void)wifi_callbacks_give_back(SL_WIFI_SCAN_RESULT_EVENTS);

    if (status == SL_STATUS_IN_PROGRESS) {
        if (!complete) {
            status = WIFI_CLI_TEST_STATUS_SCAN_TIMEOUT;
        } else {
            status = callback_status;
            (void)show_scan_results(results);
        }
    }
    free(results);
    return status;
}

}  // extern "C"
