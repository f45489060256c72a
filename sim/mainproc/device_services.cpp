/*
 * Exchanges fixed-size payloads with the device on the key-backup, TLS and chip-information
 * channels. backup_command, get_certificate and sign build zero-filled requests. poll walks the
 * peer's frames from cursor_, counts wrong-sized payloads per channel and appends the rest to
 * backup_, tls_ and chip_. The waits read those lists by position from the first message, so
 * backup_region and backup_exchange poll first to fix where their replies begin.
 * verify_p256_signature and find_key_record check a signature and search a backup image without
 * the peer.
 */
#include "mainproc/device_services.h"

#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cstring>

namespace sim::mainproc {

namespace {

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Overwrites in place and never grows the vector, so offset plus 4 must lie within it.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// At most room bytes from offset: a length of 1000 with room 800 gives 800.
std::vector<uint8_t> bounded(const std::vector<uint8_t>& bytes, size_t offset, uint32_t length, size_t room) {
    const size_t n = length < room ? length : room;
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
}

// The text of a zero-terminated field and whether it was terminated.
std::string field_text(const uint8_t* field, size_t size, bool* terminated) {
    // Without a zero the whole field is the text, so 129 bytes with no zero give 129 characters
    // and terminated false.
    const void* zero = memchr(field, 0, size);
    *terminated = zero != nullptr;
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Blinding only: the result does not depend on these bytes.
int counting_random(void* state, unsigned char* out, size_t size) {
    auto* counter = static_cast<uint8_t*>(state);
    for (size_t i = 0; i < size; ++i) out[i] = (*counter)++;
    return 0;
}

}  // namespace

// Both fields start at byte 4: the certificate's length is at 804, capped at 800, and the
// signature's at 84, capped at 80.
std::vector<uint8_t> TlsAnswer::certificate() const { return bounded(bytes, 4, certificate_length(), 800); }
uint32_t TlsAnswer::certificate_length() const { return u32_at(bytes, 804); }
std::vector<uint8_t> TlsAnswer::signature() const { return bounded(bytes, 4, signature_length(), 80); }
uint32_t TlsAnswer::signature_length() const { return u32_at(bytes, 84); }

bool verify_p256_signature(const std::vector<uint8_t>& private_key, const std::vector<uint8_t>& message,
                           const std::vector<uint8_t>& signature) {
    // Any other key size fails before a context is set up.
    if (private_key.size() != 32) return false;
    mbedtls_ecdsa_context key;
    mbedtls_ecdsa_init(&key);
    mbedtls_mpi d;
    mbedtls_mpi_init(&d);
    uint8_t random_state = 0;
    uint8_t hash[32];
    // Q is derived as d times the generator, and the message hashed with SHA-256; each step runs
    // only if the one before succeeded.
    bool ok = mbedtls_ecp_group_load(&key.grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
              mbedtls_mpi_read_binary(&d, private_key.data(), private_key.size()) == 0 &&
              mbedtls_ecp_mul(&key.grp, &key.Q, &d, &key.grp.G, counting_random, &random_state) == 0 &&
              mbedtls_sha256_ret(message.data(), message.size(), hash, 0) == 0;
    // mbedtls_ecdsa_read_signature expects the ASN.1 DER form.
    ok = ok && mbedtls_ecdsa_read_signature(&key, hash, sizeof hash, signature.data(), signature.size()) == 0;
    mbedtls_mpi_free(&d);
    mbedtls_ecdsa_free(&key);
    return ok;
}

std::optional<std::vector<uint8_t>> find_key_record(const std::vector<uint8_t>& image, uint32_t type, uint32_t id,
                                                    uint32_t* flags) {
    constexpr uint32_t kMagic = 0x5156414Cu;
    constexpr size_t kHeader = 28;
    // The two ranges are searched in order and the first match wins; each end is clipped to the
    // image size.
    const size_t partitions[][2] = {{0x0000, 0x4000}, {0x4000, 0x5000}};
    for (const auto& partition : partitions) {
        size_t at = partition[0];
        const size_t end = partition[1] < image.size() ? partition[1] : image.size();
        while (at + kHeader <= end && u32_at(image, at) == kMagic) {
            // Header: 16-bit size at 6, type at 8, flags at 12, id at 16. With size 100 at 0, the
            // next record starts at 128; a non-magic word or an overrun ends the range.
            const size_t size = static_cast<size_t>(image[at + 6] | image[at + 7] << 8);
            if (at + kHeader + size > end) break;
            if (u32_at(image, at + 8) == type && u32_at(image, at + 16) == id) {
                if (flags != nullptr) *flags = u32_at(image, at + 12);
                return std::vector<uint8_t>(image.begin() + static_cast<long>(at + kHeader),
                                            image.begin() + static_cast<long>(at + kHeader + size));
            }
            at += kHeader + size;
        }
    }
    return std::nullopt;
}

void DeviceServicesPeer::backup_command(uint32_t cmd, uint32_t address, const std::vector<uint8_t>& data,
                                        std::optional<uint32_t> data_size) {
    std::vector<uint8_t> payload(kKeyBackupBytes, 0);
    put_u32(payload, 0, cmd);
    put_u32(payload, 4, address);
    // The size field can differ from the data sent, and the data is cut to kKeyBackupDataBytes.
    put_u32(payload, 8, data_size.value_or(static_cast<uint32_t>(data.size())));
    std::copy_n(data.begin(), data.size() < kKeyBackupDataBytes ? data.size() : kKeyBackupDataBytes,
                payload.begin() + 12);
    send_backup_payload(payload);
}

void DeviceServicesPeer::get_certificate(uint16_t id, uint8_t key_id) {
    std::vector<uint8_t> payload(kTlsRequestBytes, 0);
    // Type 0; byte 1 stays zero and the id is written little-endian into bytes 2 and 3.
    payload[0] = 0;
    payload[2] = static_cast<uint8_t>(id);
    payload[3] = static_cast<uint8_t>(id >> 8);
    payload[4] = key_id;
    send_tls_payload(payload);
}

void DeviceServicesPeer::sign(uint16_t id, uint8_t key_id, const std::vector<uint8_t>& message,
                              std::optional<uint32_t> length) {
    std::vector<uint8_t> payload(kTlsRequestBytes, 0);
    payload[0] = 1;
    payload[2] = static_cast<uint8_t>(id);
    payload[3] = static_cast<uint8_t>(id >> 8);
    payload[4] = key_id;
    // Type 1: the message starts at byte 8, cut to 800 bytes. The length at 808 defaults to the
    // message's size but may claim another.
    std::copy_n(message.begin(), message.size() < 800 ? message.size() : 800, payload.begin() + 8);
    put_u32(payload, 808, length.value_or(static_cast<uint32_t>(message.size())));
    send_tls_payload(payload);
}

size_t DeviceServicesPeer::bad_payloads(uint8_t channel) const { return channel < 16 ? bad_[channel] : 0; }

void DeviceServicesPeer::poll() {
    const FrameList& frames = peer_.frames();
    while (cursor_ < frames.size()) {
        const Frame& frame = frames[cursor_++];
        if (!frame.valid()) continue;
        for (uint8_t channel : {kKeyBackupChannel, kTlsChannel, kChipInfoChannel}) {
            // A ChannelReady frame is noted and then still goes through the switch.
            if (frame.is_meta(MetaType::ChannelReady, channel)) announced_[channel] = true;
        }
        const FramePayload& p = frame.payload;
        switch (frame.channel) {
            case kKeyBackupChannel: {
                // Any other size is counted for this channel and dropped.
                if (p.size() != kKeyBackupBytes) {
                    ++bad_[kKeyBackupChannel];
                    break;
                }
                BackupMessage message;
                message.cmd = u32_at(p, 0);
                message.address = u32_at(p, 4);
                message.data_size = u32_at(p, 8);
                // Takes everything after the 12-byte head, whatever data_size claims.
                message.data.assign(p.begin() + 12, p.end());
                message.time_us = frame.time_us;
                backup_.push_back(std::move(message));
                break;
            }
            case kTlsChannel: {
                if (p.size() != kTlsAnswerBytes) {
                    ++bad_[kTlsChannel];
                    break;
                }
                TlsAnswer answer;
                answer.type = p[0];
                answer.status = p[1];
                answer.id = static_cast<uint16_t>(p[2] | p[3] << 8);
                answer.bytes = p;
                answer.time_us = frame.time_us;
                tls_.push_back(std::move(answer));
                break;
            }
            case kChipInfoChannel: {
                if (p.size() != kChipInfoBytes) {
                    ++bad_[kChipInfoChannel];
                    break;
                }
                ChipProperty property;
                // Two 129-byte fields, then the is_last byte at 258.
                property.key = field_text(p.data(), 129, &property.key_terminated);
                property.value = field_text(p.data() + 129, 129, &property.value_terminated);
                property.is_last = p[258];
                chip_.push_back(std::move(property));
                break;
            }
            default:
                break;
        }
    }
}

bool DeviceServicesPeer::wait(uint32_t timeout_ms, const std::function<bool()>& done) {
    return poll_until(timeout_ms, [this] { poll(); }, done);
}

std::optional<BackupMessage> DeviceServicesPeer::wait_backup(size_t index, uint32_t timeout_ms) {
    // The index counts from the first backup message ever received; the message is copied out.
    if (!wait(timeout_ms, [&] { return backup_.size() > index; })) return std::nullopt;
    return backup_[index];
}

std::optional<TlsAnswer> DeviceServicesPeer::wait_tls(size_t index, uint32_t timeout_ms) {
    if (!wait(timeout_ms, [&] { return tls_.size() > index; })) return std::nullopt;
    return tls_[index];
}

std::optional<std::vector<uint8_t>> DeviceServicesPeer::backup_region(uint32_t timeout_ms) {
    // Polling first means first marks where this read's replies begin.
    poll();
    const size_t first = backup_.size();
    constexpr size_t kPackets = kKeyBackupRegionBytes / kKeyBackupDataBytes;
    backup_command(kBackupRead);
    // Needs one Ask, then kPackets Read packets, each a full block; anything else fails the whole
    // read.
    if (!wait(timeout_ms, [&] { return backup_.size() >= first + 1 + kPackets; })) return std::nullopt;
    if (backup_[first].cmd != kBackupAsk) return std::nullopt;
    std::vector<uint8_t> image;
    for (size_t i = 0; i < kPackets; ++i) {
        const BackupMessage& packet = backup_[first + 1 + i];
        if (packet.cmd != kBackupRead || packet.data_size != kKeyBackupDataBytes) return std::nullopt;
        image.insert(image.end(), packet.data.begin(), packet.data.end());
    }
    return image;
}

std::optional<uint32_t> DeviceServicesPeer::backup_exchange(uint32_t cmd, uint32_t address,
                                                            const std::vector<uint8_t>& data, uint32_t timeout_ms) {
    poll();
    const size_t index = backup_.size();
    backup_command(cmd, address, data);
    const std::optional<BackupMessage> reply = wait_backup(index, timeout_ms);
    if (!reply) return std::nullopt;
    // Returns the command word of the first backup message after the send, whatever it is.
    return reply->cmd;
}

bool DeviceServicesPeer::restore_region(const std::vector<uint8_t>& image) {
    if (image.size() != kKeyBackupRegionBytes) return false;
    // Any answer but Ask, or a timeout, stops with false, and writes already made stay in place.
    if (backup_exchange(kBackupWipe) != kBackupAsk) return false;
    for (uint32_t offset = 0; offset < kKeyBackupRegionBytes; offset += kKeyBackupDataBytes) {
        const std::vector<uint8_t> block(image.begin() + offset, image.begin() + offset + kKeyBackupDataBytes);
        if (backup_exchange(kBackupWrite, offset, block) != kBackupAsk) return false;
    }
    return true;
}

}  // namespace sim::mainproc
