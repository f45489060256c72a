// The main processor's side of the device services, on top of its link stand-in
// (main_processor.h), with code of its own:
//
// Channel 6, key backup, 524-byte messages both ways {cmd u32, address u32, data_size
// u32, data[512]}, little-endian. Requests: 0 Read (the chip acknowledges with cmd 5,
// then sends 40 packets of cmd 0 with 512 bytes each, the area's offsets 0 to 0x4E00 in
// order), 1 Write (data_size bytes at address; 5 or 6 back), 2 and 3 (5 back), 4 Wipe
// the area (5 or 6 back). Any other cmd: 0xFFFFFFFF back.
// Channel 7, TLS signing: 812-byte requests {type, reserved, id u16, key_id, 3 reserved,
// message[800], length u32} and 808-byte answers {type, status, id u16, body[800],
// length u32 at 804}; a signature's bytes start at 4 and its length is the u32 at 84.
// Type 0 asks for a certificate, type 1 for a signature (SHA-256, P-256, DER); key 0 is
// the intermediate one, key 1 the device's. Status 0 Ok, 2 error.
// Channel 9, chip information, chip to main processor only: 259-byte frames {key[129],
// value[129], is_last}, each text zero-terminated; the last frame has is_last 1.
//
// All calls are made on the simulated CPU with the run token held; the waits only from
// a task.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mainproc/main_processor.h"

namespace sim::mainproc {

constexpr uint8_t kKeyBackupChannel = 6;
constexpr uint8_t kTlsChannel = 7;
constexpr uint8_t kChipInfoChannel = 9;
constexpr size_t kKeyBackupBytes = 524;
constexpr size_t kKeyBackupDataBytes = 512;
constexpr uint32_t kKeyBackupRegionBytes = 0x5000;
constexpr size_t kTlsRequestBytes = 812;
constexpr size_t kTlsAnswerBytes = 808;
constexpr size_t kChipInfoBytes = 259;

enum : uint32_t {
    kBackupRead = 0,
    kBackupWrite = 1,
    kBackupNwpInit = 2,
    kBackupNwpDeinit = 3,
    kBackupWipe = 4,
    kBackupAsk = 5,
    kBackupNack = 6,
    kBackupError = 0xFFFFFFFFu,
};

struct BackupMessage {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;  // all 512 bytes as received
    uint64_t time_us = 0;
};

struct TlsAnswer {
    uint8_t type = 0;
    uint8_t status = 0;
    uint16_t id = 0;
    std::vector<uint8_t> bytes;  // the whole payload
    uint64_t time_us = 0;

    // The certificate's bytes (its length at 804, bounded by its 800 bytes).
    std::vector<uint8_t> certificate() const;
    uint32_t certificate_length() const;
    // The signature's bytes (its length at 84, bounded by its 80 bytes).
    std::vector<uint8_t> signature() const;
    uint32_t signature_length() const;
};

struct ChipProperty {
    std::string key;    // up to the first zero of its field (all 129 bytes if none)
    std::string value;
    bool key_terminated = false;    // a zero within the field
    bool value_terminated = false;
    uint8_t is_last = 0;
};

// Whether `signature` (DER) is a valid ECDSA P-256 signature of SHA-256(`message`) under
// the public key of the 32-byte private scalar `private_key`, as this side derives it.
bool verify_p256_signature(const std::vector<uint8_t>& private_key, const std::vector<uint8_t>& message,
                           const std::vector<uint8_t>& signature);

// The data of the record (type, id) in a backup of the key storage area, read the way
// the main processor reads a backup: each partition (0x0000 and 0x4000) a chain of
// records {magic "QVAL" u32, reserved u16, size u16, type u32, flags u32, id u32,
// reserved u32, crc u32, data[size]} back to back, ending at an erased magic. The CRC is
// not checked. `flags` gets the record's flags.
std::optional<std::vector<uint8_t>> find_key_record(const std::vector<uint8_t>& image, uint32_t type, uint32_t id,
                                                    uint32_t* flags = nullptr);

class DeviceServicesPeer {
public:
    explicit DeviceServicesPeer(MainProcessor& peer) : peer_(peer) {}

    // ChannelReady for channel 6, 7 or 9 from this side.
    void announce(uint8_t channel) { peer_.announce(channel); }
    bool chip_announced(uint8_t channel) const { return channel < 16 && announced_[channel]; }

    // ---- Channel 6
    void backup_command(uint32_t cmd, uint32_t address = 0, const std::vector<uint8_t>& data = {},
                        std::optional<uint32_t> data_size = std::nullopt);
    // Any payload on channel 6 (faults).
    void send_backup_payload(const std::vector<uint8_t>& payload) { peer_.send_frame(kKeyBackupChannel, payload); }
    const std::vector<BackupMessage>& backup_messages() const { return backup_; }

    // ---- Channel 7
    void get_certificate(uint16_t id, uint8_t key_id);
    void sign(uint16_t id, uint8_t key_id, const std::vector<uint8_t>& message,
              std::optional<uint32_t> length = std::nullopt);
    void send_tls_payload(const std::vector<uint8_t>& payload) { peer_.send_frame(kTlsChannel, payload); }
    const std::vector<TlsAnswer>& tls_answers() const { return tls_; }

    // ---- Channel 9
    const std::vector<ChipProperty>& chip_properties() const { return chip_; }

    // Payloads of channel 6, 7 or 9 whose size was not the channel's.
    size_t bad_payloads(uint8_t channel) const;

    // Reads the frames that came in since the last call.
    void poll();
    // Task only: polls every tick until `done` or `timeout_ms` of simulated time passed.
    bool wait(uint32_t timeout_ms, const std::function<bool()>& done);

    // Task only, whole exchanges:
    // The next backup message after the `after`-th one, within `timeout_ms`.
    std::optional<BackupMessage> wait_backup(size_t index, uint32_t timeout_ms);
    std::optional<TlsAnswer> wait_tls(size_t index, uint32_t timeout_ms);
    // A Read: the acknowledgement, then the area's 0x5000 bytes; nothing on any failure.
    std::optional<std::vector<uint8_t>> backup_region(uint32_t timeout_ms = 5000);
    // One command and its one reply's cmd; nothing when none came.
    std::optional<uint32_t> backup_exchange(uint32_t cmd, uint32_t address = 0,
                                            const std::vector<uint8_t>& data = {}, uint32_t timeout_ms = 2000);
    // A Wipe, then the image written back in 512-byte blocks; whether every reply was 5.
    bool restore_region(const std::vector<uint8_t>& image);

private:
    MainProcessor& peer_;
    size_t cursor_ = 0;
    bool announced_[16] = {};
    std::vector<BackupMessage> backup_;
    std::vector<TlsAnswer> tls_;
    std::vector<ChipProperty> chip_;
    size_t bad_[16] = {};
};

}  // namespace sim::mainproc
