// The device-layer managers: boot count across restarts, versions and counters, the
// factory reset, the Wi-Fi state reaching the stack, user labels, locales, calendars
// and diagnostics.
#include <string.h>

#include <string>
#include <vector>

// Debian's lwipopts.h declares the core-lock hooks without C linkage of their own.
extern "C" {
#include <lwip/init.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>
}

#include "kvx/device_info_provider_impl.h"
#include "kvx/diagnostic_data_provider_impl.h"
#include "matter/app/clusters.h"
#include "matter/app/server.h"
#include "matter/core/tlv.h"
#include "matter_testing/composition.h"
#include "matter_testing/driver.h"
#include "matter_testing/example_providers.h"
#include "matter_testing/test_network.h"
#include "platform_test_support.h"

namespace {

using namespace platform_test;

// ---- Configuration manager.

TEST(ConfigurationManager, EveryStartCountsOneBoot) {
    // Each run_device starts the device again on the store that the previous run left behind, so
    // the boot count reads 1, 2 and 3 in turn.
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        EXPECT_SIM_OK(run_device([expected] {
            boot();
            uint32_t count = 0;
            EXPECT_EQ(ConfigurationMgr().GetRebootCount(count), CHIP_NO_ERROR);
            EXPECT_EQ(count, expected);
            uint16_t diagnostics = 0;
            // Diagnostics reports the same count, as a 16-bit value.
            EXPECT_EQ(GetDiagnosticDataProvider().GetRebootCount(diagnostics), CHIP_NO_ERROR);
            EXPECT_EQ(diagnostics, expected);
        }));
    }
}

TEST(ConfigurationManager, AStoreThatRefusesTheBootCountLogsAnErrorAndTheStackStarts) {
    EXPECT_SIM_OK(run_device([] {
        // The services are started without boot, so the store can be prepared before Matter
        // starts.
        Services& services = start_services();
        vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
        // A device of the current layout with its unique id: the count is all there is to write.
        vexo_check(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, uint32_t{4}) ==
                   CHIP_NO_ERROR);
        const char unique_id[] = "00112233445566778899AABBCCDDEEFF";
        vexo_check(SilabsConfig::WriteConfigValueStr(SilabsConfig::kConfigKey_UniqueId, unique_id, strlen(unique_id)) ==
                   CHIP_NO_ERROR);
        // Other objects fill every byte left, down to the room of one byte.
        static const uint8_t filler[1024] = {};
        // Filler objects take keys from 0x10000 upward. Each size (1024, 64, then 1) is written
        // until it no longer fits, which leaves no room for the 4-byte boot count.
        uint32_t key = 0x10000;
        for (size_t size : {sizeof filler, size_t{64}, size_t{1}}) {
            while (nvm_write(services.nvm, key, filler, size)) key++;
        }
        // Matter still starts, even though the boot count could not be written.
        EXPECT_EQ(start_matter(), CHIP_NO_ERROR);
        EXPECT_EQ(log_count("[E][Matter] \x08[DL] Failed to store the boot count: "), 1u) << plain_log();
        EXPECT_FALSE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_BootCount, nullptr));
        uint32_t count = 0;
        EXPECT_EQ(ConfigurationMgr().GetRebootCount(count), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
        // The stack runs its work.
        bool ran = false;
        // on_stack returns only after the lambda has run on the stack, so ran is already set when
        // it is checked.
        on_stack([&ran] { ran = true; });
        EXPECT_TRUE(ran);
    }));
}

TEST(ConfigurationManager, ARebootCountAboveSixteenBitsIsUnreadableForDiagnostics) {
    // The count stored before start grows by one. 0xFFFE becomes 0xFFFF, which still fits in 16
    // bits. 0xFFFF becomes 0x10000, which diagnostics refuses to read.
    for (uint32_t stored : {0xFFFEu, 0xFFFFu}) {
        EXPECT_SIM_OK(run_device([stored] {
            start_services();
            vexo_check(SilabsConfig::Init() == CHIP_NO_ERROR);
            // A device of the current layout (no migration moves the count).
            vexo_check(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_MigrationCounter, uint32_t{4}) == CHIP_NO_ERROR);
            // The boot count is written directly; start_matter then adds one to it.
            vexo_check(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_BootCount, stored) == CHIP_NO_ERROR);
            vexo_check(start_matter() == CHIP_NO_ERROR);
            uint16_t count = 0;
            EXPECT_EQ(GetDiagnosticDataProvider().GetRebootCount(count),
                      stored + 1 > 0xFFFF ? CHIP_ERROR_INVALID_INTEGER_VALUE : CHIP_NO_ERROR);
            if (stored + 1 <= 0xFFFF) {
                EXPECT_EQ(count, stored + 1);
            }
        }));
    }
}

TEST(ConfigurationManager, VersionsReasonsAndPersistedCounters) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        ConfigurationManager& config = ConfigurationMgr();
        uint32_t value = 0;
        EXPECT_EQ(config.GetSoftwareVersion(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 3u);
        char text[8];
        EXPECT_EQ(config.GetSoftwareVersionString(text, sizeof(text)), CHIP_NO_ERROR);
        EXPECT_STREQ(text, "3");
        // A 1-byte buffer cannot hold "3" and its terminator.
        EXPECT_EQ(config.GetSoftwareVersionString(text, 1), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(config.GetBootReason(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0u);
        uint8_t mac[6];
        EXPECT_EQ(config.GetPrimaryWiFiMACAddress(mac), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_TRUE(config.CanFactoryReset());
        // Setting 99 first shows that the getter writes 0 when no hours are stored.
        value = 99;
        EXPECT_EQ(config.GetTotalOperationalHours(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(config.StoreTotalOperationalHours(12), CHIP_NO_ERROR);
        EXPECT_EQ(config.GetTotalOperationalHours(value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 12u);
        uint32_t hours = 0;
        EXPECT_EQ(GetDiagnosticDataProvider().GetTotalOperationalHours(hours), CHIP_NO_ERROR);
        EXPECT_EQ(hours, 12u);

        // Key 0x102 has no value before the write.
        EXPECT_EQ(config.ReadPersistedStorageValue(0x102, value), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_EQ(config.WritePersistedStorageValue(0x102, 77), CHIP_NO_ERROR);
        uint32_t counter = 0;
        // The NVM record is opened directly, so the raw counter can be checked without going
        // through the configuration layer.
        EXPECT_TRUE(nvm_read_counter(static_cast<Nvm*>(vexo_record_open(RECORD_NVM)), 0x87402, &counter));
        EXPECT_EQ(counter, 77u);
        // The value written under key 0x102 is found under key 2. Both keys reach the one counter
        // at 0x87402.
        EXPECT_EQ(config.ReadPersistedStorageValue(2, value), CHIP_NO_ERROR);
        EXPECT_EQ(value, 77u);

        // The generic initialisation stored a unique id.
        char id[ConfigurationManager::kMaxUniqueIdLength + 1];
        EXPECT_EQ(config.GetUniqueId(id, sizeof(id)), CHIP_NO_ERROR);
        // The id is 32 characters long, the same length as the hex id written by hand in the
        // earlier test.
        EXPECT_EQ(strlen(id), 32u);
    }));
}

// ---- Factory reset.

void start_server() {
    // Every server step runs on the stack thread. params is static, so it stays alive after
    // on_stack returns.
    on_stack([] {
        matter_testing::InstallTestComposition();
        ASSERT_EQ(matter_testing::ExampleProviders::Install().attestation.Init(), CHIP_NO_ERROR);
        static CommonCaseDeviceServerInitParams params;
        ASSERT_EQ(params.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
        ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
        ASSERT_EQ(Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(), CHIP_NO_ERROR);
    });
}

// Counts removal callbacks. This shows that the reset removed the live fabric through the fabric
// table, and did not only clear the store.
struct RemovedFabrics : FabricTable::Delegate {
    int removed = 0;
    void OnFabricRemoved(const FabricTable&, FabricIndex) override { removed++; }
};

TEST(FactoryReset, ClearsTheRuntimeConfigurationAndTheStoreAndDropsTheLiveFabrics) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        start_server();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        matter_testing::EdgeDriver driver;
        ASSERT_NE(driver.Commission(0x1234, 0x55), kUndefinedFabricIndex);
        // Static, because the fabric table keeps the pointer after the lambda ends.
        static RemovedFabrics delegate;
        on_stack([] {
            EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 1u);
            EXPECT_EQ(Server::GetInstance().GetFabricTable().AddFabricDelegate(&delegate), CHIP_NO_ERROR);
            // The hardware version, counter 2 and the operational hours are written before the
            // reset, so that it can be seen which keys the reset keeps.
            EXPECT_EQ(SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_HardwareVersion, uint16_t{2}), CHIP_NO_ERROR);
            EXPECT_EQ(SilabsConfig::WriteConfigValueCounter(2, 9), CHIP_NO_ERROR);
            EXPECT_EQ(ConfigurationMgr().StoreTotalOperationalHours(4), CHIP_NO_ERROR);
            ConfigurationMgr().InitiateFactoryReset();
        });
        // The reset is only initiated here. The wait lets it finish before anything is checked.
        vexo_delay_ms(10);
        EXPECT_EQ(log_count("Performing factory reset"), 1u);
        on_stack([] {
            EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0u);
            EXPECT_FALSE(Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen());
        });
        EXPECT_EQ(delegate.removed, 1);
        // Every key in these two ranges must be gone. The hardware version, lifetime counter and
        // migration counter must remain.
        for (uint32_t key = 0x87300; key <= 0x87322; ++key) EXPECT_FALSE(nvm_exists(services.nvm, key, nullptr)) << std::hex << key;
        for (uint32_t key = 0x87500; key <= 0x875FF; ++key) EXPECT_FALSE(nvm_exists(services.nvm, key, nullptr)) << std::hex << key;
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_HardwareVersion, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_LifeTimeCounter, nullptr));
        EXPECT_TRUE(nvm_exists(services.nvm, SilabsConfig::kConfigKey_MigrationCounter, nullptr));
        // The device keeps running and stores again.
        on_stack([] {
            const uint8_t value = 1;
            EXPECT_EQ(KeyValueStoreMgrImpl().Put("after", &value, 1), CHIP_NO_ERROR);
            // The store takes writes again, and the fabric index key is gone.
            EXPECT_EQ(KeyValueStoreMgrImpl().Get("g/fidx", nullptr, 0), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        });
    }));
    // After a restart the device has no fabric and counts its first boot again.
    EXPECT_SIM_OK(run_device([] {
        // The second run starts on the reset store: the boot count is back to 1, and the
        // operational hours to 0.
        boot();
        EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_BootCount), 1u);
        EXPECT_EQ(config_u32(SilabsConfig::kConfigKey_TotalOperationalHours), 0u);
        start_server();
        on_stack([] { EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), 0u); });
    }));
}

TEST(FactoryReset, DuringCommissioningUndoesThePendingFabricAsItsExpiryWouldAndReportsItFirst) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        start_server();
        matter_testing::TestNetwork::Join();  // where commissioners reach the device
        matter_testing::EdgeDriver driver;
        // These steps stop after AddNOC, so the fabric exists but is pending under an armed
        // fail-safe.
        ASSERT_EQ(driver.EstablishPase(), CHIP_NO_ERROR);
        ASSERT_TRUE(driver.ArmFailSafe(60).has_response);
        ASSERT_TRUE(driver.RequestCsr().has_response);
        ASSERT_EQ(driver.AddTrustedRoot().status, chip::Protocols::InteractionModel::Status::Success);
        chip::app::Clusters::OperationalCredentials::Commands::NOCResponse::Type noc;
        ASSERT_EQ(driver.AddNoc(1, 2).Decode(noc), CHIP_NO_ERROR);
        ASSERT_EQ(noc.statusCode, chip::app::Clusters::OperationalCredentials::NodeOperationalCertStatusEnum::kOk);
        const FabricIndex pending = noc.fabricIndex.Value();
        on_stack([pending] {
            // The pending fabric already has its access-control entry, which the reset must
            // remove.
            EXPECT_EQ(Access::GetAccessControl().GetEntryCount(pending), 1u);
            ConfigurationMgr().InitiateFactoryReset();
        });
        vexo_delay_ms(10);
        // The expiry came first, as a fail-safe's would, then the reset.
        bool expired = false;
        // Every recorded fail-safe expiry must name the pending fabric and report that AddNOC was
        // invoked.
        for (const ChipDeviceEvent& event : driver.events) {
            if (event.Type != DeviceEventType::kFailSafeTimerExpired) continue;
            expired = true;
            EXPECT_EQ(event.FailSafeTimerExpired.fabricIndex, pending);
            EXPECT_TRUE(event.FailSafeTimerExpired.addNocCommandHasBeenInvoked);
        }
        EXPECT_TRUE(expired);
        EXPECT_EQ(log_count("Performing factory reset"), 1u);
        // An empty string means nothing of the fabric is left.
        EXPECT_EQ(matter_testing::EdgeDriver::LeftoversOfFabric(pending), "");
    }));
}

// ---- Connectivity.

std::vector<ChipDeviceEvent>& public_events() {
    // The vector is a function-level static, because record_event is a plain function with no
    // captures; it copies each event it receives.
    static std::vector<ChipDeviceEvent> events;
    return events;
}

void record_event(const ChipDeviceEvent* event, intptr_t) { public_events().push_back(*event); }

struct WifiCase {
    WifiBackendState state;
    ConnectivityChange change;
    InterfaceIpChangeType ip;
    bool connected;
};

TEST(Connectivity, EachWifiStateReachesTheStackAsFourEvents) {
    // Both Disconnected and Reconnecting must reach the stack as a loss.
    const WifiCase cases[] = {
        {WifiBackendStateConnected, kConnectivity_Established, InterfaceIpChangeType::kIpV6_Assigned, true},
        {WifiBackendStateDisconnected, kConnectivity_Lost, InterfaceIpChangeType::kIpV6_Lost, false},
        {WifiBackendStateReconnecting, kConnectivity_Lost, InterfaceIpChangeType::kIpV6_Lost, false},
    };
    for (const WifiCase& c : cases) {
        EXPECT_SIM_OK(run_device([c] {
            Services& services = boot();
            on_stack([] { EXPECT_EQ(PlatformMgr().AddEventHandler(record_event), CHIP_NO_ERROR); });
            // For the loss cases, the device connects first, so the state under test is a real
            // change.
            if (!c.connected) publish_wifi(services, WifiBackendStateConnected);
            vexo_delay_ms(5);
            // Clearing after the settle leaves only the events caused by the state under test.
            public_events().clear();
            publish_wifi(services, c.state);
            vexo_delay_ms(5);
            const std::vector<ChipDeviceEvent>& events = public_events();
            // A state reaches the stack as these four events, in this order.
            ASSERT_EQ(events.size(), 4u);
            EXPECT_EQ(events[0].Type, DeviceEventType::kWiFiConnectivityChange);
            EXPECT_EQ(events[0].WiFiConnectivityChange.Result, c.change);
            EXPECT_EQ(events[1].Type, DeviceEventType::kInternetConnectivityChange);
            EXPECT_EQ(events[1].InternetConnectivityChange.IPv4, kConnectivity_NoChange);
            EXPECT_EQ(events[1].InternetConnectivityChange.IPv6, c.change);
            EXPECT_EQ(events[2].Type, DeviceEventType::kInterfaceIpAddressChanged);
            EXPECT_EQ(events[2].InterfaceIpAddressChanged.Type, c.ip);
            EXPECT_EQ(events[3].Type, DeviceEventType::kDnssdRestartNeeded);
            EXPECT_EQ(ConnectivityMgr().IsWiFiStationConnected(), c.connected);
            EXPECT_GE(log_count("ConnectivityManagerImpl::WifiEvent(" + std::to_string(c.state) + ")"), 1u);
            EXPECT_GE(log_count("Platform event of type 32768"), 1u);
        }));
    }
}

TEST(Connectivity, EventsTheQueueRefusesAreDroppedWithALogLine) {
    EXPECT_SIM_OK(run_device([] {
        Services& services = boot();
        // The Matter thread busy: nothing leaves the queue.
        static VexoSemaphore* release_loop = vexo_semaphore_alloc(1, 0);
        on_stack([] { EXPECT_EQ(PlatformMgr().AddEventHandler(record_event), CHIP_NO_ERROR); });
        // Holds the stack lock from inside the loop but waits without it being needed by
        // the publisher: the lock is released around the wait below.
        EXPECT_EQ(PlatformMgr().ScheduleLambda([] {
            PlatformMgr().UnlockChipStack();
            vexo_check(vexo_semaphore_acquire(release_loop, VexoWaitForever) == VexoStatusOk);
            PlatformMgr().LockChipStack();
        }), CHIP_NO_ERROR);
        vexo_delay_ms(1);
        public_events().clear();
        // 20 states at 4 events each make 80 posts.
        for (int i = 0; i < 20; ++i) {
            publish_wifi(services, i % 2 == 0 ? WifiBackendStateConnected : WifiBackendStateDisconnected);
        }
        // The queue takes 64 of the 80 events, so 16 posts fail, each with one log line.
        EXPECT_EQ(log_count("Failed to post event to CHIP Platform event queue"), 80u - 64u);
        vexo_check(vexo_semaphore_release(release_loop) == VexoStatusOk);
        vexo_delay_ms(5);
        // Once the loop is freed, all 64 queued events are handled.
        EXPECT_EQ(public_events().size(), 64u);
        publish_wifi(services, WifiBackendStateConnected);
        vexo_delay_ms(5);
        // The queue works again: one more state adds 4 events, giving 68.
        EXPECT_EQ(public_events().size(), 68u);
    }));
}

// ---- Device information.

using UserLabel = DeviceInfoProvider::UserLabelType;

// One static, store-backed delegate is set on the shared provider at every call, so each test
// finds it in place.
DeviceInfoProviderImpl& labels() {
    static KvsPersistentStorageDelegate storage;
    DeviceInfoProviderImpl& provider = DeviceInfoProviderImpl::GetDefaultInstance();
    provider.SetStorageDelegate(&storage);
    return provider;
}

std::vector<std::string> read_labels(EndpointId endpoint) {
    std::vector<std::string> read;
    DeviceInfoProvider::UserLabelIterator* it = labels().IterateUserLabel(endpoint);
    UserLabel label;
    // Each label is recorded as "name=value", and the iterator is always released.
    while (it->Next(label)) {
        read.push_back(std::string(label.label.data(), label.label.size()) + "=" +
                       std::string(label.value.data(), label.value.size()));
    }
    it->Release();
    return read;
}

// The spans point at the given C strings, so the strings must outlive the label.
UserLabel label(const char* name, const char* value) { return UserLabel{CharSpan(name, strlen(name)), CharSpan(value, strlen(value))}; }

TEST(DeviceInfo, UserLabelsAreStoredPerEndpointAndReadBackInOrder) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            const UserLabel list[] = {label("room", "kitchen"), label("floor", "1"), label("", "")};
            ASSERT_EQ(labels().SetUserLabelList(1, Span<const UserLabel>(list, 3)), CHIP_NO_ERROR);
            // The empty name and value are stored as well, and read back as "=".
            EXPECT_EQ(read_labels(1), (std::vector<std::string>{"room=kitchen", "floor=1", "="}));
            EXPECT_TRUE(read_labels(0).empty());
            DeviceInfoProvider::UserLabelIterator* it = labels().IterateUserLabel(1);
            EXPECT_EQ(it->Count(), 3u);
            it->Release();
            // The stored forms: the count in 4 bytes, each label as a TLV structure.
            uint32_t count = 0;
            size_t read = 0;
            // The count key holds exactly 4 bytes.
            EXPECT_EQ(KeyValueStoreMgrImpl().Get("g/userlbl/1", &count, sizeof(count), &read), CHIP_NO_ERROR);
            EXPECT_EQ(read, 4u);
            EXPECT_EQ(count, 3u);
            uint8_t tlv[42];
            EXPECT_EQ(KeyValueStoreMgrImpl().Get("g/userlbl/1/1", tlv, sizeof(tlv), &read), CHIP_NO_ERROR);
            EXPECT_EQ((std::vector<uint8_t>(tlv, tlv + read)),
                      (std::vector<uint8_t>{0x15, 0x2C, 0x00, 5, 'f', 'l', 'o', 'o', 'r', 0x2C, 0x01, 1, '1', 0x18}));
        });
    }));
}

TEST(DeviceInfo, LongNamesAreCutToSixteenAndWhatDoesNotFitIsRefused) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            const UserLabel list[] = {label("abcdefghijklmnopqrst", "v")};
            // The 20-character name is stored whole, and copy_label cuts it to 16 when it is read
            // back.
            ASSERT_EQ(labels().SetUserLabelList(2, Span<const UserLabel>(list, 1)), CHIP_NO_ERROR);
            EXPECT_EQ(read_labels(2), (std::vector<std::string>{"abcdefghijklmnop=v"}));
            const UserLabel too_long[] = {label("abcdefghijklmnopqrst", "0123456789abcdef")};
            // Even with the name cut to 16 on reading, this pair is too big to encode in 42 bytes,
            // so the write is refused.
            EXPECT_EQ(labels().SetUserLabelList(3, Span<const UserLabel>(too_long, 1)), CHIP_ERROR_BUFFER_TOO_SMALL);
        });
    }));
}

TEST(DeviceInfo, ADamagedOrMissingLabelEndsTheIteration) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            const UserLabel list[] = {label("a", "1"), label("b", "2"), label("c", "3")};
            ASSERT_EQ(labels().SetUserLabelList(1, Span<const UserLabel>(list, 3)), CHIP_NO_ERROR);
            // Tag 1 before tag 0.
            const uint8_t swapped[] = {0x15, 0x2C, 0x01, 1, 'x', 0x2C, 0x00, 1, 'y', 0x18};
            ASSERT_EQ(KeyValueStoreMgrImpl().Put("g/userlbl/1/1", swapped, sizeof(swapped)), CHIP_NO_ERROR);
            // Index 1 is rejected by Decode, so the iteration stops after "a=1" and never reaches
            // "c=3".
            EXPECT_EQ(read_labels(1), (std::vector<std::string>{"a=1"}));
            const uint8_t extra[] = {0x15, 0x2C, 0x00, 1, 'x', 0x2C, 0x01, 1, 'y', 0x24, 0x02, 0x05, 0x18};
            ASSERT_EQ(KeyValueStoreMgrImpl().Put("g/userlbl/1/1", extra, sizeof(extra)), CHIP_NO_ERROR);
            EXPECT_EQ(read_labels(1), (std::vector<std::string>{"a=1"}));
            const uint8_t truncated[] = {0x15, 0x2C, 0x00, 9, 'x'};
            ASSERT_EQ(KeyValueStoreMgrImpl().Put("g/userlbl/1/1", truncated, sizeof(truncated)), CHIP_NO_ERROR);
            EXPECT_EQ(read_labels(1), (std::vector<std::string>{"a=1"}));
            ASSERT_EQ(KeyValueStoreMgrImpl().Delete("g/userlbl/1/0"), CHIP_NO_ERROR);
            // With index 0 missing, the iteration ends at once, although the count still says 3.
            EXPECT_TRUE(read_labels(1).empty());
        });
    }));
}

TEST(DeviceInfo, LocalesCalendarsAndNoFixedLabels) {
    EXPECT_SIM_OK(run_device([] {
        boot();
        on_stack([] {
            DeviceInfoProvider::SupportedLocalesIterator* locales = labels().IterateSupportedLocales();
            EXPECT_EQ(locales->Count(), 3u);
            std::vector<std::string> names;
            CharSpan locale;
            while (locales->Next(locale)) names.push_back(std::string(locale.data(), locale.size()));
            locales->Release();
            EXPECT_EQ(names, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));

            DeviceInfoProvider::SupportedCalendarTypesIterator* calendars = labels().IterateSupportedCalendarTypes();
            DeviceInfoProvider::CalendarType type{};
            EXPECT_TRUE(calendars->Next(type));
            EXPECT_EQ(type, DeviceInfoProvider::CalendarType::kGregorian);
            // A second Next after the only calendar returns false.
            EXPECT_FALSE(calendars->Next(type));
            calendars->Release();

            DeviceInfoProvider::FixedLabelIterator* fixed = labels().IterateFixedLabel(0);
            DeviceInfoProvider::FixedLabelType item;
            EXPECT_EQ(fixed->Count(), 0u);
            EXPECT_FALSE(fixed->Next(item));
            fixed->Release();
        });
    }));
}

// ---- Diagnostics.

err_t station_init(netif* n) {
    // lwIP calls this when the interface is added. The diagnostics name is these two letters plus
    // the interface number, giving "st0".
    n->name[0] = 's';
    n->name[1] = 't';
    n->hwaddr_len = 6;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(n->hwaddr, mac, sizeof(mac));
    n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    return ERR_OK;
}

// Incoming packets are accepted and ignored; nothing is sent to this interface.
err_t no_input(pbuf*, netif*) { return ERR_OK; }

TEST(Diagnostics, TheStationIsReportedWithItsAddresses) {
    EXPECT_SIM_OK(run_device([] {
        DiagnosticDataProviderImpl& diagnostics = DiagnosticDataProviderImpl::GetDefaultInstance();
        // The list starts as a non-null pointer, so the test shows that the call writes nullptr
        // when there are no interfaces.
        NetworkInterface* list = reinterpret_cast<NetworkInterface*>(1);
        lwip_init();
        // The core lock must exist before LOCK_TCPIP_CORE is used below.
        sys_mutex_new(&lock_tcpip_core);
        EXPECT_EQ(diagnostics.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
        EXPECT_EQ(list, nullptr);

        static netif station;
        LOCK_TCPIP_CORE();
        ASSERT_NE(netif_add_noaddr(&station, nullptr, station_init, no_input), nullptr);
        // The link-local address goes into slot 0 and the global address follows, so the
        // link-local address is reported first.
        netif_create_ip6_linklocal_address(&station, 1);
        netif_ip6_addr_set_state(&station, 0, IP6_ADDR_PREFERRED);
        ip6_addr_t global;
        ASSERT_TRUE(ip6addr_aton("2001:db8::1", &global));
        s8_t slot = -1;
        ASSERT_EQ(netif_add_ip6_address(&station, &global, &slot), ERR_OK);
        netif_ip6_addr_set_state(&station, slot, IP6_ADDR_PREFERRED);
        netif_set_up(&station);
        UNLOCK_TCPIP_CORE();

        ASSERT_EQ(diagnostics.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Next, nullptr);
        EXPECT_EQ(std::string(list->name.data(), list->name.size()), "st0");
        EXPECT_TRUE(list->isOperational);
        EXPECT_TRUE(list->offPremiseServicesReachableIPv4.IsNull());
        EXPECT_TRUE(list->offPremiseServicesReachableIPv6.IsNull());
        EXPECT_EQ(list->type, app::Clusters::GeneralDiagnostics::InterfaceTypeEnum::kWiFi);
        ASSERT_EQ(list->hardwareAddress.size(), 6u);
        EXPECT_EQ(list->hardwareAddress.data()[5], 0x55);
        ASSERT_EQ(list->IPv6Addresses.size(), 2u);
        EXPECT_EQ(list->IPv6Addresses[0].data()[0], 0xFE);
        EXPECT_EQ(list->IPv6Addresses[1].data()[0], 0x20);
        EXPECT_EQ(list->IPv4Addresses.size(), 0u);
        // The station's type was found, so the type lookup logged no error.
        EXPECT_EQ(log_count("Failed to get interface type"), 0u);
        diagnostics.ReleaseNetworkInterfaces(list);
    }));
}

TEST(Diagnostics, WhatThisDeviceDoesNotProvide) {
    EXPECT_SIM_OK(run_device([] {
        DiagnosticDataProviderImpl& diagnostics = DiagnosticDataProviderImpl::GetDefaultInstance();
        uint64_t value = 0;
        // Uptime is reported as not provided, and the heap figures as unsupported.
        EXPECT_EQ(diagnostics.GetUpTime(value), CHIP_ERROR_NOT_PROVIDED);
        EXPECT_EQ(diagnostics.GetCurrentHeapFree(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(diagnostics.GetCurrentHeapUsed(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(diagnostics.GetCurrentHeapHighWatermark(value), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_EQ(diagnostics.ResetWatermarks(), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        EXPECT_TRUE(diagnostics.SupportsWatermarks());
        // The pointer starts as non-null, so the test shows that the call writes nullptr when
        // there are no thread metrics.
        ThreadMetrics* metrics = reinterpret_cast<ThreadMetrics*>(1);
        EXPECT_EQ(diagnostics.GetThreadMetrics(&metrics), CHIP_NO_ERROR);
        EXPECT_EQ(metrics, nullptr);
        GeneralFaults<kMaxHardwareFaults> faults;
        EXPECT_EQ(faults.add(1), CHIP_NO_ERROR);
        // The list starts with one fault and comes back empty, so the call replaces its contents.
        EXPECT_EQ(diagnostics.GetActiveHardwareFaults(faults), CHIP_NO_ERROR);
        EXPECT_EQ(faults.size(), 0u);
    }));
}

}  // namespace
