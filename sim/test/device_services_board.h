// The device services' tests' board: the link with the main processor's stand-in, the
// network stack's hook and the Wi-Fi service (which boots the network processor and
// creates record "wifi"), then the device services a test asks for, each started as the
// firmware's tables start it; the stand-in speaks channels 6, 7 and 9 (device_services.h).
// Keys are provisioned by an earlier device run on the same flash image, as at the
// factory.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "mainproc/device_services.h"
#include "mainproc/main_processor.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"

namespace devicetest {

using Bytes = std::vector<uint8_t>;

enum Service : unsigned {
    kTlsCrypto = 1u << 0,     // service "TlsCryptoSrv"
    kKeyBackup = 1u << 1,     // hook crypto_backup_server_init
    kChipInfo = 1u << 2,      // hook sl_info_on_system_start
    kSupervisor = 1u << 3,    // service "Supervisor"
};

struct Board {
    sim::mainproc::MainProcessor* peer = nullptr;
    sim::mainproc::DeviceServicesPeer* services = nullptr;
};

simtest::Options options();

// From the test body (a thread of priority 16, with "Init" scrubbing): boots the board
// with `services`; the main processor announces `announce` once the link is up. Returns
// once the link is up and record "wifi" exists.
Board& start(unsigned services, std::initializer_list<uint8_t> announce = {6, 7, 9});
Board& board();

// A device run of its own (a child process on the test's flash image) that boots the
// network processor and stores each record in partition Main; `body` runs after.
struct Record {
    VexoHalCryptoKeyType type;
    uint32_t id;
    Bytes data;
    uint32_t flags = 0;
};
void provision(const std::vector<Record>& records);

// A valid P-256 private scalar and a DER-like certificate of `size` bytes.
Bytes device_private_key();
Bytes intermediate_private_key();
Bytes certificate(size_t size, uint8_t seed);

// The log as lines without tick and colours: "[W][TlsCrypto] message".
std::vector<std::string> log_lines();
size_t log_count(const std::string& line);
bool log_has(const std::string& line);
// Whether a line starts with `prefix`.
bool log_has_prefix(const std::string& prefix);
// Whether any log line holds `bytes` written in hexadecimal (either case) or raw.
bool log_shows(const Bytes& bytes);

}  // namespace devicetest
