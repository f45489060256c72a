// The Wi-Fi driver: boot and shutdown of the network processor, the request path, the
// network processor's interrupt, and the event thread that hands events to callbacks.
//
// A request goes to the model's mailbox; the caller sleeps on a semaphore until the
// network processor's interrupt says the answer is there. Events wait in the model's
// outbox; the interrupt wakes the event thread "si91x_async_rx_event", which hands each
// one to the event handler given to sl_wifi_init. The event thread exists while the
// driver runs; it is created through the firmware's RTOS adapter, as the SDK's threads
// are, and stops the way they do: it acknowledges a stop request and suspends itself,
// then the requester terminates it.
#include "sdk/driver.h"
#include "sdk/ble.h"
#include "sdk/net_hooks.h"
#include "sdk/wifi_events.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "core_cm4.h"
#include "semphr.h"
#include "sl_glue/cmsis_os2.h"
#include "sl_wifi.h"
#include "task.h"

// The view that hooks and the event handler receive. It points into the event's own byte vector,
// so it is valid only during that call.
struct sl_wifi_buffer {
    uint8_t* data;
    uint16_t length;
};

// The system's receive hook; a program without one drops received frames.
extern "C" __attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface,
                                                                              sl_wifi_buffer_t* buffer);

namespace sim::sdk {
namespace {

// The NVIC line the network processor model raises. IRQ074_Handler below serves it.
constexpr IRQn_Type kInterrupt = static_cast<IRQn_Type>(nwp::kHostInterruptLine);
constexpr uint32_t kInterruptLevel = 7;  // may use the kernel's interrupt-safe calls

constexpr const char* kEventThreadName = "si91x_async_rx_event";
constexpr uint32_t kEventThreadStackBytes = 1536;
constexpr osPriority_t kEventThreadPriority = osPriorityRealtime1;

// One callback per event group. sli_wifi_set_callback sets it, and sl_wifi_default_event_handler
// and wifi_registered_callback read it.
struct GroupCallback {
    sl_wifi_callback_function_t function = nullptr;
    void* arg = nullptr;
};

// State shared by every request, by boot and shutdown, by the interrupt and by the event thread.
// The four semaphores live in static blocks inside it, so creating them never allocates.
struct Driver {
    bool created = false;
    StaticSemaphore_t lock_block;
    StaticSemaphore_t response_block;
    StaticSemaphore_t event_block;
    StaticSemaphore_t stopped_block;
    SemaphoreHandle_t lock = nullptr;            // one request at a time; boot and shutdown whole
    SemaphoreHandle_t response_ready = nullptr;  // the interrupt saw an answer
    SemaphoreHandle_t event_ready = nullptr;     // the interrupt saw events, or a stop request
    SemaphoreHandle_t stopped = nullptr;         // the event thread acknowledged its stop

    // True from a successful boot to a successful shutdown. Requests check it before and after
    // taking the lock.
    bool up = false;
    // Goes up by one on each successful boot, so a caller that saved a value can tell that the
    // driver was restarted.
    uint32_t generation = 0;
    sl_wifi_event_handler_t event_handler = nullptr;

    osThreadId_t event_thread = nullptr;
    // Set by stop_event_thread. The event thread checks it before each event and after each
    // wake-up.
    bool stop_requested = false;

    GroupCallback callbacks[SL_WIFI_EVENT_GROUP_COUNT];
};

// Allocated on first call and never freed, so the driver object is never destroyed, even at exit.
Driver& state() {
    static Driver* instance = new Driver();
    return *instance;
}

// Checks created again inside the critical section, so two first callers cannot both create the
// semaphores.
Driver& driver() {
    Driver& d = state();
    if (!d.created) {
        // Kernel objects are made on first use, on the CPU; nothing may switch meanwhile.
        taskENTER_CRITICAL();
        if (!d.created) {
            d.lock = xSemaphoreCreateMutexStatic(&d.lock_block);
            d.response_ready = xSemaphoreCreateBinaryStatic(&d.response_block);
            d.event_ready = xSemaphoreCreateBinaryStatic(&d.event_block);
            d.stopped = xSemaphoreCreateBinaryStatic(&d.stopped_block);
            d.created = true;
        }
        taskEXIT_CRITICAL();
    }
    return d;
}

// Holds the driver mutex for one scope. Copying is deleted so the mutex is released exactly once.
class Locked {
public:
    explicit Locked(Driver& d) : d_(d) { xSemaphoreTake(d_.lock, portMAX_DELAY); }
    ~Locked() { xSemaphoreGive(d_.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Driver& d_;
};

// With the lock held: submits the request and waits until its answer waits in the model
// (true), or withdraws it once `timeout_ms` passed (false).
bool await_answer(Driver& d, const nwp::Request& request, uint32_t timeout_ms) {
    nwp::Model& model = nwp::model();
    model.submit(request);
    const TickType_t start = xTaskGetTickCount();
    // The loop re-checks the model after every wake. A wake is only a hint and may be left over,
    // so only response_pending ends the wait.
    while (!model.response_pending()) {
        TickType_t wait = portMAX_DELAY;
        // A timeout of portMAX_DELAY means wait with no limit and never cancel.
        if (timeout_ms != portMAX_DELAY) {
            const TickType_t elapsed = xTaskGetTickCount() - start;
            if (elapsed >= timeout_ms) {
                model.cancel();
                return false;
            }
            // Waits only for the time left. For example, with timeout_ms 100 and 30 elapsed, the
            // next take waits at most 70.
            wait = timeout_ms - elapsed;
        }
        xSemaphoreTake(d.response_ready, wait);
    }
    return true;
}

// With the lock held.
nwp::Response exchange(Driver& d, const nwp::Request& request, uint32_t timeout_ms = portMAX_DELAY) {
    nwp::Response response;
    if (!await_answer(d, request, timeout_ms)) {
        response.command = request.command;
        response.status = SL_STATUS_TIMEOUT;
        return response;
    }
    (void)nwp::model().take_response(&response);
    return response;
}

// When set, this hook takes precedence over the weak sl_si91x_host_process_data_frame.
ReceiveHook receive_hook = nullptr;

// Networks kept from extended scans, in arrival order. It is never freed; scan_database_flush
// empties it.
std::vector<StoredScanResult>& scan_database() {
    static auto* results = new std::vector<StoredScanResult>();
    return *results;
}

void deliver(Driver& d, nwp::Event& event) {
    switch (event.kind) {
        case nwp::Event::Kind::DataFrame: {
            // The weak symbol is null when no program defines it; the frame is then dropped.
            ReceiveHook hook = receive_hook != nullptr ? receive_hook : sl_si91x_host_process_data_frame;
            if (hook == nullptr) return;
            // The length is cast to 16 bits, so a view covers at most 65535 bytes.
            sl_wifi_buffer buffer{event.data.data(), static_cast<uint16_t>(event.data.size())};
            hook(SL_WIFI_CLIENT_INTERFACE, &buffer);
            return;
        }
        case nwp::Event::Kind::Ble:
            ble_deliver_event(static_cast<uint16_t>(event.id), event.status, event.data);
            return;
        case nwp::Event::Kind::Wifi: {
            // An extended scan's networks are kept for sl_wifi_get_stored_scan_results;
            // an active scan's come in its event only.
            if ((event.id & SL_WIFI_EVENT_GROUP_MASK) == SL_WIFI_SCAN_RESULT_EVENTS &&
                (event.id & SL_WIFI_EVENT_FAIL_INDICATION) == 0 && event.scan_type == SL_WIFI_SCAN_TYPE_EXTENDED) {
                scan_database_store(event.data.data(), static_cast<uint32_t>(event.data.size()));
            }
            if (d.event_handler == nullptr) return;
            sl_wifi_buffer buffer{event.data.data(), static_cast<uint16_t>(event.data.size())};
            d.event_handler(event.id, &buffer);
            return;
        }
    }
}

// Delivers events until a stop is requested, checking the flag before each event. It then
// acknowledges and suspends itself; it never leaves the loop on its own.
void event_thread_main(void*) {
    Driver& d = driver();
    for (;;) {
        nwp::Event event;
        while (!d.stop_requested && nwp::model().take_event(&event)) deliver(d, event);
        if (d.stop_requested) {
            xSemaphoreGive(d.stopped);
            osThreadSuspend(osThreadGetId());
        }
        // Woken by the interrupt when events arrive, or by stop_event_thread.
        xSemaphoreTake(d.event_ready, portMAX_DELAY);
    }
}

void start_event_thread(Driver& d) {
    // A zero-wait take clears a wake left over from an earlier run, so the new thread does not
    // start on a stale wake.
    xSemaphoreTake(d.event_ready, 0);
    d.stop_requested = false;
    osThreadAttr_t attr{};
    attr.name = kEventThreadName;
    attr.stack_size = kEventThreadStackBytes;
    attr.priority = kEventThreadPriority;
    d.event_thread = osThreadNew(event_thread_main, nullptr, &attr);
}

// The order matters. The flag is set, the thread is woken, and the requester waits for its
// acknowledgement; only then is the thread terminated. By then it has suspended itself and is not
// in the middle of a delivery.
void stop_event_thread(Driver& d) {
    d.stop_requested = true;
    xSemaphoreGive(d.event_ready);
    xSemaphoreTake(d.stopped, portMAX_DELAY);
    osThreadId_t thread = d.event_thread;
    d.event_thread = nullptr;
    osThreadTerminate(thread);
    d.stop_requested = false;
}

nwp::BootConfiguration boot_configuration_of(const sl_wifi_device_configuration_t& c) {
    nwp::BootConfiguration boot;
    boot.boot_option = c.boot_option;
    // The MAC is set only when the configuration supplies one. Otherwise the boot configuration
    // keeps its default.
    if (c.mac_address != nullptr) {
        nwp::Mac mac;
        for (size_t i = 0; i < mac.size(); ++i) mac[i] = c.mac_address->octet[i];
        boot.mac_address = mac;
    }
    boot.band = c.band;
    boot.region_code = c.region_code;
    boot.oper_mode = c.boot_config.oper_mode;
    boot.coex_mode = c.boot_config.coex_mode;
    boot.feature_bit_map = c.boot_config.feature_bit_map;
    boot.tcp_ip_feature_bit_map = c.boot_config.tcp_ip_feature_bit_map;
    boot.custom_feature_bit_map = c.boot_config.custom_feature_bit_map;
    boot.ext_custom_feature_bit_map = c.boot_config.ext_custom_feature_bit_map;
    boot.bt_feature_bit_map = c.boot_config.bt_feature_bit_map;
    boot.ext_tcp_ip_feature_bit_map = c.boot_config.ext_tcp_ip_feature_bit_map;
    boot.ble_feature_bit_map = c.boot_config.ble_feature_bit_map;
    boot.ble_ext_feature_bit_map = c.boot_config.ble_ext_feature_bit_map;
    boot.config_feature_bit_map = c.boot_config.config_feature_bit_map;
    boot.ta_pool = {c.ta_pool.tx_ratio_in_buffer_pool, c.ta_pool.rx_ratio_in_buffer_pool,
                    c.ta_pool.global_ratio_in_buffer_pool};
    boot.efuse_data_type = c.efuse_data_type;
    boot.nwp_fw_image_number = c.nwp_fw_image_number;
    return boot;
}

}  // namespace

bool driver_up() { return driver().up; }

void set_receive_hook(ReceiveHook hook) { receive_hook = hook; }

// up is read before the lock and again after it. A call that waited while the driver shut down
// gets NOT_INITIALIZED instead of going to a stopped model.
nwp::Response driver_request_within(const nwp::Request& request, uint32_t timeout_ms) {
    Driver& d = driver();
    nwp::Response refused;
    refused.command = request.command;
    refused.status = SL_STATUS_NOT_INITIALIZED;
    // Until the driver runs, its boot included, a call fails at once, as on the chip.
    if (!d.up) return refused;
    Locked locked(d);
    if (!d.up) return refused;  // shut down while the call waited for its turn
    return exchange(d, request, timeout_ms);
}

void scan_database_store(const uint8_t* data, uint32_t length) {
    // Layout: a 4-byte count at offset 0, read in host byte order, then 46-byte entries from
    // offset 8. Each entry holds channel, security, RSSI and network type, then the SSID at 4 and
    // the BSSID at 38. For example, a length of 100 with a count of 3 stores 2 entries: the third
    // would end at 146.
    if (data == nullptr || length < 8) return;
    uint32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    constexpr uint32_t kEntryBytes = 46;
    for (uint32_t i = 0; i < count && 8 + (i + 1) * kEntryBytes <= length; ++i) {
        const uint8_t* entry = data + 8 + i * kEntryBytes;
        StoredScanResult result{};
        result.channel = entry[0];
        result.security = entry[1];
        result.rssi = entry[2];
        result.network_type = entry[3];
        std::memcpy(result.ssid, entry + 4, sizeof result.ssid);
        std::memcpy(result.bssid, entry + 38, sizeof result.bssid);
        // A network already stored is replaced by its newer result.
        bool replaced = false;
        // Every stored entry with the same BSSID is overwritten. A new BSSID is appended.
        for (StoredScanResult& stored : scan_database()) {
            if (std::memcmp(stored.bssid, result.bssid, sizeof result.bssid) == 0) {
                stored = result;
                replaced = true;
            }
        }
        if (!replaced) scan_database().push_back(result);
    }
}

size_t scan_database_size() { return scan_database().size(); }

// at() throws for an index at or past scan_database_size().
const StoredScanResult& scan_database_at(size_t index) { return scan_database().at(index); }

void scan_database_flush() { scan_database().clear(); }

uint32_t driver_generation() { return driver().generation; }

WifiCallback wifi_registered_callback(sl_wifi_event_group_t group) {
    // A group out of range gives an empty callback instead of reading past the table.
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return {};
    const GroupCallback callback = driver().callbacks[group];
    return WifiCallback{callback.function, callback.arg};
}

nwp::Response driver_request(const nwp::Request& request) { return driver_request_within(request, portMAX_DELAY); }

// The reader sees the pending answer in place, before it is released. The status is read first, so
// the reader cannot change what is returned. With no timeout, await_answer always returns true.
uint32_t driver_request_read(const nwp::Request& request, ResponseReader read, void* context) {
    Driver& d = driver();
    if (!d.up) return SL_STATUS_NOT_INITIALIZED;  // not booted yet, or booting
    Locked locked(d);
    if (!d.up) return SL_STATUS_NOT_INITIALIZED;
    (void)await_answer(d, request, portMAX_DELAY);
    nwp::Model& model = nwp::model();
    const uint32_t status = model.pending_response().status;
    read(model.pending_response(), context);
    model.release_response();
    return status;
}

}  // namespace sim::sdk

using sim::sdk::driver_request;
namespace nwp = sim::nwp;

extern "C" {

// The network processor's interrupt: an answer or events wait in its outbox.
void IRQ074_Handler(void) {
    // Uses state() and not driver(), so the interrupt never creates kernel objects; before
    // creation it does nothing.
    sim::sdk::Driver& d = sim::sdk::state();
    if (!d.created) return;
    BaseType_t woken = pdFALSE;
    if (nwp::model().response_pending()) xSemaphoreGiveFromISR(d.response_ready, &woken);
    // Events wake the thread only while it exists. Otherwise they stay in the outbox, and the next
    // thread drains them when it starts.
    if (nwp::model().events_pending() && d.event_thread != nullptr) xSemaphoreGiveFromISR(d.event_ready, &woken);
    portYIELD_FROM_ISR(woken);
}

const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    0,
};

// The whole boot runs under the lock. The interrupt is enabled before the boot request because the
// answer arrives through it. up is set only after a good answer, so requests made during boot fail
// with NOT_INITIALIZED.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void*,
                         sl_wifi_event_handler_t event_handler) {
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    sim::sdk::Driver& d = sim::sdk::driver();
    sim::sdk::Locked locked(d);
    if (d.up) return SL_STATUS_ALREADY_INITIALIZED;
    NVIC_ClearPendingIRQ(sim::sdk::kInterrupt);
    NVIC_SetPriority(sim::sdk::kInterrupt, sim::sdk::kInterruptLevel);
    NVIC_EnableIRQ(sim::sdk::kInterrupt);
    nwp::Request request;
    request.command = nwp::Command::Boot;
    request.boot = sim::sdk::boot_configuration_of(*configuration);
    nwp::Response response = sim::sdk::exchange(d, request);
    if (response.status != SL_STATUS_OK) {
        // A failed boot disables the interrupt again and leaves up false, so sl_wifi_init can be
        // called again.
        NVIC_DisableIRQ(sim::sdk::kInterrupt);
        return response.status;
    }
    d.event_handler = event_handler;
    d.up = true;
    ++d.generation;
    // Started only after up is true and the handler is stored, so the first event finds both in
    // place.
    sim::sdk::start_event_thread(d);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    sim::sdk::Driver& d = sim::sdk::driver();
    sim::sdk::Locked locked(d);
    if (!d.up) return SL_STATUS_NOT_INITIALIZED;
    nwp::Request request;
    request.command = nwp::Command::Shutdown;
    nwp::Response response = sim::sdk::exchange(d, request);
    // A failed shutdown returns here and leaves the driver up, with its thread and interrupt
    // running.
    if (response.status != SL_STATUS_OK) return response.status;
    // The thread is stopped under the lock, before up is cleared, so no request can start while
    // the driver is half down.
    sim::sdk::stop_event_thread(d);
    NVIC_DisableIRQ(sim::sdk::kInterrupt);
    NVIC_ClearPendingIRQ(sim::sdk::kInterrupt);
    d.up = false;
    d.event_handler = nullptr;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer) {
    // The group is taken from the event's group bits. A group without a callback counts as
    // handled, and the call returns OK.
    sl_wifi_event_group_t group = static_cast<sl_wifi_event_group_t>(event & SL_WIFI_EVENT_GROUP_MASK);
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_NOT_SUPPORTED;
    const sim::sdk::GroupCallback callback = sim::sdk::driver().callbacks[group];
    if (callback.function == nullptr) return SL_STATUS_OK;
    // A null buffer reaches the callback as null data with length 0.
    void* data = buffer != nullptr ? buffer->data : nullptr;
    uint32_t length = buffer != nullptr ? buffer->length : 0;
    return callback.function(event, data, length, callback.arg);
}

sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void*,
                                  void* arg) {
    if (group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    // Passing a null function clears the group, and later events of that group are then accepted
    // without a call.
    sim::sdk::driver().callbacks[group] = sim::sdk::GroupCallback{function, arg};
    return SL_STATUS_OK;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    // An offset equal to the length is allowed and gives the end pointer with length 0. For
    // example, length 10 with offset 4 gives 6 bytes from data + 4.
    if (buffer == nullptr || offset > buffer->length) {
        if (data_length != nullptr) *data_length = 0;
        return nullptr;
    }
    if (data_length != nullptr) *data_length = static_cast<uint16_t>(buffer->length - offset);
    return buffer->data + offset;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if (version == nullptr) return SL_STATUS_NULL_POINTER;
    nwp::Request request;
    request.command = nwp::Command::FirmwareVersion;
    nwp::Response response = driver_request(request);
    if (response.status != SL_STATUS_OK) return response.status;
    // The fields are copied only after a successful request; on failure version is left untouched.
    version->chip_id = response.version.chip_id;
    version->rom_id = response.version.rom_id;
    version->major = response.version.major;
    version->minor = response.version.minor;
    version->security_version = response.version.security_version;
    version->patch_num = response.version.patch_num;
    version->customer_id = response.version.customer_id;
    version->build_num = response.version.build_num;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if (mac == nullptr) return SL_STATUS_NULL_POINTER;
    // Only a request that includes the client interface bit is served; any other interface is
    // NOT_SUPPORTED.
    if ((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    nwp::Request request;
    request.command = nwp::Command::StationMac;
    nwp::Response response = driver_request(request);
    if (response.status != SL_STATUS_OK) return response.status;
    for (size_t i = 0; i < response.mac.size(); ++i) mac->octet[i] = response.mac[i];
    return SL_STATUS_OK;
}

void print_firmware_version(const sl_wifi_firmware_version_t* version) {
    if (version == nullptr) return;
    // The chip and ROM ids are printed as hex with no separator between them; the other fields are
    // printed as dot-separated decimals.
    printf("\r\nFirmware version is: %x%x.%d.%d.%d.%d.%d.%d\r\n", static_cast<unsigned>(version->chip_id),
           static_cast<unsigned>(version->rom_id), static_cast<int>(version->major), static_cast<int>(version->minor),
           static_cast<int>(version->security_version), static_cast<int>(version->patch_num),
           static_cast<int>(version->customer_id), static_cast<int>(version->build_num));
}

}  // extern "C"
