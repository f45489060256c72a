// The peers' side file: what the simulation's own peers remember from one run to the
// next, kept beside the flash image (the image's path plus ".peers"); the image itself
// holds only the chip's flash. It holds the bonds of the simulated phones (a phone that
// paired in one run encrypts with its key in the next) and the fabrics of the on-air Matter
// commissioner (a device commissioned in one run is reached by CASE in the next).
//
// The file, all fields little-endian (the host's order):
//
// | offset | size | field |
// |---|---|---|
// | 0 | 16 | magic "KOVALUME PEERS\n\0" |
// | 16 | 4 | format version: 2, or 1 for a file of bonds only (which reads as before) |
// | 20 | 4 | size of the records that follow |
// | 24 | ... | the records, one after the other: kind (2), size (2), its bytes |
// | end | 4 | CRC-32 (IEEE 802.3, reflected) of every byte before it |
//
// Record kind 1, a phone's bond (PhoneBondRecord, 57 bytes), at most one a phone.
// Record kind 2 (version 2 on), a fabric of the on-air Matter commissioner
// (CommissionerFabricRecord, 237 bytes), at most one a fabric id, at most
// kPeersMaxCommissionerFabrics: the fabric's root key pair and the commissioner's own (each
// the 65-byte uncompressed public key, then the 32-byte private key), the fabric id, the
// commissioner's node id (its CASE administrator subject), the device's node id, the IPK
// epoch key, the fabric's index on the device and the administrator's vendor id.
//
// The file comes from outside the run and is never trusted blindly: a file that is not
// one of these (too short or too long, another magic), of another version, or damaged
// (sizes that do not add up, a wrong check, a record of an unknown kind or size, a field
// out of its range, a phone named twice, a fabric id twice or more fabrics than kept, a
// commissioner's record in a version 1 file) is reported and ignored as a whole; the run goes
// on as if there were none, and the next change writes a good one in its place.
//
// The file is written whenever a phone's bond or the commissioner's fabrics change, through
// a file beside it that is then renamed over it, so a run that ends mid-write leaves the
// old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nwp/ble_phone.h"

namespace sim::board {

struct [[gnu::packed]] PeersFileHeader {
    char magic[16];
    uint32_t version;
    uint32_t records_size;
};
static_assert(sizeof(PeersFileHeader) == 24);

struct [[gnu::packed]] PeersRecordHeader {
    uint16_t kind;
    uint16_t size;
};
static_assert(sizeof(PeersRecordHeader) == 4);

constexpr uint16_t kPeersRecordPhoneBond = 1;
constexpr uint16_t kPeersRecordCommissionerFabric = 2;

struct [[gnu::packed]] PhoneBondRecord {
    uint8_t phone_identity[6];  // the phone it belongs to: its identity address
    uint8_t phone_identity_type;
    uint8_t device_identity[6];
    uint8_t device_identity_type;
    uint8_t device_irk[16];
    uint8_t ltk[16];
    uint16_t ediv;
    uint8_t rand[8];
    uint8_t secure_connections;  // 0 or 1
};
static_assert(sizeof(PhoneBondRecord) == 57);

struct [[gnu::packed]] CommissionerFabricRecord {
    uint8_t root_key[97];  // public key (0x04, X, Y), private key
    uint64_t fabric_id;    // not 0
    uint64_t node_id;      // the commissioner's, an operational node id
    uint8_t node_key[97];
    uint64_t device_node_id;  // an operational node id
    uint8_t ipk_epoch_key[16];
    uint8_t device_fabric_index;  // 1 to 254
    uint16_t vendor_id;
};
static_assert(sizeof(CommissionerFabricRecord) == 237);

constexpr uint32_t kPeersFileVersion = 2;
constexpr uint32_t kPeersFileBondsOnlyVersion = 1;
constexpr size_t kPeersMaxCommissionerFabrics = 5;
// A file larger than this is no side file.
constexpr size_t kPeersFileMaxSize = 64 * 1024;

// What the file holds.
struct PeersMemory {
    struct Bond {
        nwp::BleAddress phone{};
        uint8_t phone_type = nwp::kAddressPublic;
        nwp::PhoneBond bond;
    };
    std::vector<Bond> bonds;
    // The on-air Matter commissioner's fabrics, oldest first.
    using CommissionerFabric = CommissionerFabricRecord;
    std::vector<CommissionerFabric> commissioner_fabrics;
    // The version it is written in while it holds no commissioner's fabric (the one it was
    // read in; a file of bonds only stays readable by a simulator of version 1); with a
    // commissioner's fabric it is written in version 2.
    uint32_t version = kPeersFileBondsOnlyVersion;
};

std::string peers_file_path(const std::string& image_path);
// The reflected CRC-32 of IEEE 802.3 over `data`.
uint32_t peers_file_crc32(const uint8_t* data, size_t size);
std::vector<uint8_t> peers_file_encode(const PeersMemory& memory);
// The memory a file's bytes hold; none, with `why` set, when they are not a good one.
std::optional<PeersMemory> peers_file_decode(const uint8_t* data, size_t size, std::string& why);

class PeersFile {
public:
    using Report = std::function<void(const std::string& line)>;
    // The side file at `path`: read (reported and ignored when it is not a good one) or,
    // with `erase`, removed. `report` gets a line for each thing worth telling.
    PeersFile(std::string path, bool erase, Report report);

    const std::string& path() const { return path_; }
    const PeersMemory& memory() const { return memory_; }
    // The phone takes the bond the file holds for it, and from now on every change of
    // its bond is written to the file. On the simulated CPU; this object lives as long as
    // the phone.
    void keep_phone(nwp::Phone& phone);

    // The commissioner's fabrics: `fabric` added or (same fabric id) replaced, or the one of
    // `fabric_id` forgotten; each change written to the file at once.
    void keep_commissioner_fabric(const PeersMemory::CommissionerFabric& fabric);
    void forget_commissioner_fabric(uint64_t fabric_id);

private:
    void changed(const nwp::Phone& phone);
    void write();

    std::string path_;
    Report report_;
    PeersMemory memory_;
};

}  // namespace sim::board
