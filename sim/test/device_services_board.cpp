/*
 * Boots the device-services test board inside a device run and inspects what it logged. start()
 * raises the log level, collects the log in memory, brings up the simulated Wi-Fi device and its
 * main-processor peer, starts the chosen services and hooks as threads, waits for the link and has
 * the peer announce its channels; board() then hands out that same Board. provision() stores key
 * records from a separate device run, and the key and certificate makers give fixed test data. The
 * log helpers split the collected log into lines without colours and ticks and search them.
 */
#include "test/device_services_board.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "crypto_backup/crypto_backup_server.h"
#include "sl_wifi.h"
#include "vexo_hal/vexo_hal_dma.h"
#include "wifi/wifi.h"
#include "wifi/wifi_sim_device.h"

// Entries of the services that a test may leave out of its link; declared weak so that a
// test links only the modules it needs.
extern "C" {
int32_t tls_crypto_srv(void* context) __attribute__((weak));
int32_t supervisor_srv(void* context) __attribute__((weak));
void sl_info_on_system_start(void) __attribute__((weak));
}

namespace devicetest {

namespace {

Board* the_board = nullptr;

// The app id is set before the thread starts, so the thread never runs without it.
void start_service(const char* name, uint32_t stack, VexoThreadCallback entry, const char* appid) {
    VexoThread* thread = vexo_thread_alloc_service(name, stack, entry, nullptr);
    vexo_thread_set_appid(thread, appid);
    vexo_thread_start(thread);
}

void start_hook(uint32_t stack, void (*hook)(void)) {
    // The hook travels as the thread's context pointer; the captureless lambda casts it back,
    // calls it once and ends the thread with 0.
    VexoThread* thread = vexo_thread_alloc_ex("Hook thread", stack, [](void* context) -> int32_t {
        reinterpret_cast<void (*)(void)>(context)();
        return 0;
    }, reinterpret_cast<void*>(hook));
    vexo_thread_start(thread);
}

}  // namespace

simtest::Options options() {
    simtest::Options o;
    // Runs before the scheduler starts: the clocks first, then the DMA driver's early set-up.
    o.before_scheduler = [] {
        simtest::start_clocks();
        vexo_hal_dma_init_early();
    };
    return o;
}

Board& board() { return *the_board; }

Board& start(unsigned services, std::initializer_list<uint8_t> announce) {
    the_board = new Board;
    // Only a level below debug is raised, so a level at or above debug that the test set is kept.
    if (vexo_log_get_level() < VexoLogLevelDebug) vexo_log_set_level(VexoLogLevelDebug);
    simtest::collect_log();
    const wifisim::Device device = wifisim::start_device();
    the_board->peer = device.peer;
    the_board->services = new sim::mainproc::DeviceServicesPeer(*device.peer);
    // In the order of the generated tables: services, then hooks.
    if (services & kTlsCrypto) start_service("TlsCryptoSrv", 1024, tls_crypto_srv, "tls_crypto");
    if (services & kSupervisor) start_service("Supervisor", 2048, supervisor_srv, "supervisor");
    if (services & kKeyBackup) start_hook(1024, crypto_backup_server_init);
    if (services & kChipInfo) start_hook(1024, sl_info_on_system_start);
    // A link that does not sync within the wait is a test failure, but start still goes on,
    // announces and returns the board.
    EXPECT_TRUE(the_board->peer->wait_synced(3000));
    for (uint8_t channel : announce) the_board->services->announce(channel);
    vexo_record_open(RECORD_WIFI);
    vexo_record_close(RECORD_WIFI);
    return *the_board;
}

void provision(const std::vector<Record>& records) {
    EXPECT_SIM_OK(simtest::run([records] {
        const sl_wifi_device_configuration_t configuration{};
        ASSERT_EQ(sl_wifi_init(&configuration, nullptr, nullptr), 0u);
        for (const Record& record : records) {
            VexoHalCryptoKey* key = vexo_hal_crypto_storage_alloc(VexoHalCryptoPartitionMain);
            key->header.type = record.type;
            key->header.id = record.id;
            key->header.flags = static_cast<VexoHalCryptoKeyFlag>(record.flags);
            key->header.size = static_cast<uint16_t>(record.data.size());
            memcpy(key->data, record.data.data(), record.data.size());
            EXPECT_EQ(vexo_hal_crypto_storage_write(key), VexoHalCryptoStatusOk);
            vexo_hal_crypto_storage_free(key);
        }
    }, options()));
}

Bytes device_private_key() {
    Bytes key(32);
    // Fixed byte patterns, so each key is the same in every device run and log_shows can look for
    // it.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x11 + 7 * i);
    return key;
}

Bytes intermediate_private_key() {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5A ^ (3 * i));
    return key;
}

Bytes certificate(size_t size, uint8_t seed) {
    Bytes der(size);
    for (size_t i = 0; i < size; ++i) der[i] = static_cast<uint8_t>(seed + 13 * i);
    // The first four bytes become a header whose last two bytes hold size - 4, big-endian: for
    // size 300 they are 0x01 and 0x28. Sizes below 4 keep the plain pattern.
    if (size >= 4) {
        der[0] = 0x30;
        der[1] = 0x82;
        der[2] = static_cast<uint8_t>((size - 4) >> 8);
        der[3] = static_cast<uint8_t>(size - 4);
    }
    return der;
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    const std::string& log = simtest::collected_log();
    size_t start = 0;
    // Splits on "\r\n"; a last piece without one is still a line, and a trailing "\r\n" adds no
    // empty line, since start then equals the log's size.
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        if (end == std::string::npos) end = log.size();
        lines.push_back(simtest::log_line_text(std::string_view(log).substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

size_t log_count(const std::string& line) {
    const std::vector<std::string> lines = log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool log_has(const std::string& line) { return log_count(line) > 0; }

bool log_has_prefix(const std::string& prefix) {
    for (const std::string& line : log_lines()) {
        // rfind from position 0 can only match at the start of the line.
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

bool log_shows(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string lower;
    for (uint8_t b : bytes) {
        lower += digits[b >> 4];
        lower += digits[b & 15];
    }
    std::string log = simtest::collected_log();
    const std::string raw(bytes.begin(), bytes.end());
    // The raw bytes are searched before the log is lowercased, so a raw match must be exact.
    if (log.find(raw) != std::string::npos) return true;
    std::transform(log.begin(), log.end(), log.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    // Any 8 key bytes in a row, in hexadecimal.
    for (size_t at = 0; at + 16 <= lower.size(); at += 2) {
        if (log.find(lower.substr(at, 16)) != std::string::npos) return true;
    }
    return false;
}

}  // namespace devicetest
