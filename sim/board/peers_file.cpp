/*
 * Turns the simulation's peer memory (phone bonds and the commissioner's fabrics) into side-file
 * bytes and back, and keeps that file current during the run. peers_file_encode reserves the
 * header, appends each record behind its kind and size, fills in the header, then appends a CRC-32
 * of everything before it. peers_file_decode checks size, magic, version, total size and check
 * before walking the records, and rejects the whole file at the first bad record. PeersFile
 * decodes the file once in its constructor and owns the resulting memory. After each bond or
 * fabric change it re-encodes all of it and replaces the file through a ".new" sibling.
 */
#include "board/peers_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim::board {

namespace {

// Sixteen bytes: the fifteen characters plus the terminating NUL. Decode compares all sixteen, so
// a magic without the trailing zero is refused.
constexpr char kMagic[16] = "KOVALUME PEERS\n";
// Size of the trailing CRC-32, which records_size does not count.
constexpr size_t kCheckSize = 4;

// Assembles a 32-bit value from four bytes, least significant first, as the stored check is read.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

template <typename Record>
void append(std::vector<uint8_t>& out, const Record& record) {
    // Copies the raw bytes of a packed struct in host order, so each record's layout is exactly
    // the struct layout fixed by the header's static_asserts.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof record);
}

// Flattens a bond into its 57-byte record; secure_connections becomes exactly 0 or 1, the only
// values decode accepts.
PhoneBondRecord to_record(const PeersMemory::Bond& b) {
    PhoneBondRecord r{};
    std::memcpy(r.phone_identity, b.phone.data(), 6);
    r.phone_identity_type = b.phone_type;
    std::memcpy(r.device_identity, b.bond.device_identity.data(), 6);
    r.device_identity_type = b.bond.device_identity_type;
    std::memcpy(r.device_irk, b.bond.device_irk.data(), 16);
    std::memcpy(r.ltk, b.bond.ltk.data(), 16);
    r.ediv = b.bond.ediv;
    std::memcpy(r.rand, b.bond.rand.data(), 8);
    r.secure_connections = b.bond.secure_connections ? 1 : 0;
    return r;
}

// Inverse of to_record. Any nonzero secure_connections would read as true, but decode refuses
// values above 1 before calling this.
PeersMemory::Bond from_record(const PhoneBondRecord& r) {
    PeersMemory::Bond b;
    std::memcpy(b.phone.data(), r.phone_identity, 6);
    b.phone_type = r.phone_identity_type;
    std::memcpy(b.bond.device_identity.data(), r.device_identity, 6);
    b.bond.device_identity_type = r.device_identity_type;
    std::memcpy(b.bond.device_irk.data(), r.device_irk, 16);
    std::memcpy(b.bond.ltk.data(), r.ltk, 16);
    b.bond.ediv = r.ediv;
    std::memcpy(b.bond.rand.data(), r.rand, 8);
    b.bond.secure_connections = r.secure_connections != 0;
    return b;
}

// Only these two identity address types are accepted, for both the phone's and the device's
// address.
bool identity_type(uint8_t type) { return type == nwp::kAddressPublic || type == nwp::kAddressRandom; }

// A bond is keyed by address and type together, so the same six bytes as public and as random are
// two phones. The pointer refers into memory.bonds and is valid only until that vector next
// changes.
PeersMemory::Bond* bond_of(PeersMemory& memory, const nwp::BleAddress& phone, uint8_t type) {
    for (PeersMemory::Bond& b : memory.bonds) {
        if (b.phone == phone && b.phone_type == type) return &b;
    }
    return nullptr;
}

// An operational node id (not 0, below the group, temporary and reserved ranges).
bool operational_node_id(uint64_t id) { return id != 0 && id <= 0xFFFFFFEFFFFFFFFFull; }

// A key pair as the platform serializes it: an uncompressed public key, then the private key.
bool key_pair_form(const uint8_t (&key)[97]) { return key[0] == 0x04; }

// Every check a decoded fabric must pass; the IPK epoch key and vendor id are taken as they are.
bool fabric_in_range(const CommissionerFabricRecord& fabric) {
    return key_pair_form(fabric.root_key) && key_pair_form(fabric.node_key) && fabric.fabric_id != 0 &&
           operational_node_id(fabric.node_id) && operational_node_id(fabric.device_node_id) &&
           fabric.device_fabric_index >= 1 && fabric.device_fabric_index <= 254;
}

std::string errno_text() { return std::strerror(errno); }

// The whole file, or none with `why` set; a file larger than any side file is not read
// past that size.
std::optional<std::vector<uint8_t>> read_file(const std::string& path, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file leaves why empty, which the constructor treats as nothing to report; any
        // other open failure carries its error text.
        why = errno == ENOENT ? "" : errno_text();
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = errno_text();
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Stops once the bytes exceed the limit, so decode sees an oversized file and refuses it.
        // For a 70000-byte file, 16 chunks give 65536 (not over), and the 17th gives 69632 and
        // stops.
        if (bytes.size() > kPeersFileMaxSize) break;
    }
    close(fd);
    return bytes;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    // O_TRUNC discards whatever an earlier failed write left in the .new file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = errno_text();
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            why = errno_text();
            close(fd);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // close is checked because a write error may only surface there.
    if (close(fd) != 0) {
        why = errno_text();
        return false;
    }
    return true;
}

}  // namespace

// For example, "board.img" gives "board.img.peers".
std::string peers_file_path(const std::string& image_path) { return image_path + ".peers"; }

uint32_t peers_file_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

std::vector<uint8_t> peers_file_encode(const PeersMemory& memory) {
    // The header's room first, the records behind it, then the header filled in: g++ 12 at
    // -O3 takes a record inserted at the end of an empty vector for a write past it.
    std::vector<uint8_t> out(sizeof(PeersFileHeader));
    for (const PeersMemory::Bond& b : memory.bonds) {
        // Each record is preceded by its kind and size, so a reader can bound it before knowing
        // its kind.
        append(out, PeersRecordHeader{kPeersRecordPhoneBond, sizeof(PhoneBondRecord)});
        append(out, to_record(b));
    }
    for (const PeersMemory::CommissionerFabric& fabric : memory.commissioner_fabrics) {
        append(out, PeersRecordHeader{kPeersRecordCommissionerFabric, sizeof(CommissionerFabricRecord)});
        append(out, fabric);
    }
    PeersFileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof header.magic);
    // A memory read from a version 1 file that still has no fabric is written back as version 1.
    // The first fabric makes the output version 2, although memory.version itself is untouched
    // here.
    header.version = memory.commissioner_fabrics.empty() ? memory.version : kPeersFileVersion;
    // With one bond, out is 24 + 4 + 57 = 85 bytes, so records_size is 61.
    header.records_size = static_cast<uint32_t>(out.size() - sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    // The check covers header and records; the one-bond example ends at 89 bytes.
    append(out, peers_file_crc32(out.data(), out.size()));
    return out;
}

std::optional<PeersMemory> peers_file_decode(const uint8_t* data, size_t size, std::string& why) {
    // 28 bytes is the smallest file: a header with no records, plus the check.
    if (size < sizeof(PeersFileHeader) + kCheckSize || size > kPeersFileMaxSize ||
        std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        why = "not a side file of the simulated board's peers";
        return std::nullopt;
    }
    PeersFileHeader header;
    std::memcpy(&header, data, sizeof header);
    if (header.version != kPeersFileVersion && header.version != kPeersFileBondsOnlyVersion) {
        why = "format version " + std::to_string(header.version) + ", this simulator reads version " +
              std::to_string(kPeersFileBondsOnlyVersion) + " and " + std::to_string(kPeersFileVersion);
        return std::nullopt;
    }
    // Once this holds, end below lies exactly where the records stop, and every record is bounded
    // by it.
    if (header.records_size != size - sizeof header - kCheckSize) {
        why = "damaged: its size does not match its records";
        return std::nullopt;
    }
    // The check is verified before any record is parsed, so a changed byte anywhere rejects the
    // whole file.
    if (le32(data + size - kCheckSize) != peers_file_crc32(data, size - kCheckSize)) {
        why = "damaged: its check does not match";
        return std::nullopt;
    }
    PeersMemory memory;
    // Keeping the read version lets a bonds-only file be written back in version 1.
    memory.version = header.version;
    const uint8_t* at = data + sizeof header;
    const uint8_t* const end = data + size - kCheckSize;
    while (at < end) {
        PeersRecordHeader record;
        if (static_cast<size_t>(end - at) < sizeof record) {
            why = "damaged: a record is cut short";
            return std::nullopt;
        }
        std::memcpy(&record, at, sizeof record);
        at += sizeof record;
        // The size is bounded by the bytes left before the kind is examined, so even a record of
        // unknown kind cannot be read past end.
        if (record.size > static_cast<size_t>(end - at)) {
            why = "damaged: a record is cut short";
            return std::nullopt;
        }
        // In a version 1 file a kind 2 record skips this branch and is rejected below as an
        // unknown kind.
        if (record.kind == kPeersRecordCommissionerFabric && header.version != kPeersFileBondsOnlyVersion) {
            if (record.size != sizeof(CommissionerFabricRecord)) {
                why = "damaged: a commissioner's fabric of " + std::to_string(record.size) + " bytes";
                return std::nullopt;
            }
            CommissionerFabricRecord fabric;
            std::memcpy(&fabric, at, sizeof fabric);
            at += sizeof fabric;
            if (!fabric_in_range(fabric)) {
                why = "damaged: a commissioner's fabric out of range";
                return std::nullopt;
            }
            for (const PeersMemory::CommissionerFabric& kept : memory.commissioner_fabrics) {
                if (kept.fabric_id == fabric.fabric_id) {
                    why = "damaged: a commissioner's fabric id twice";
                    return std::nullopt;
                }
            }
            // The limit is tested after the duplicate check, so a repeated id is reported as such,
            // even in a file that also holds too many fabrics.
            if (memory.commissioner_fabrics.size() == kPeersMaxCommissionerFabrics) {
                why = "damaged: more commissioner's fabrics than " + std::to_string(kPeersMaxCommissionerFabrics);
                return std::nullopt;
            }
            memory.commissioner_fabrics.push_back(fabric);
            continue;
        }
        if (record.kind != kPeersRecordPhoneBond) {
            why = "damaged: a record of unknown kind " + std::to_string(record.kind);
            return std::nullopt;
        }
        if (record.size != sizeof(PhoneBondRecord)) {
            why = "damaged: a phone's bond of " + std::to_string(record.size) + " bytes";
            return std::nullopt;
        }
        PhoneBondRecord bond;
        std::memcpy(&bond, at, sizeof bond);
        at += sizeof bond;
        if (!identity_type(bond.phone_identity_type) || !identity_type(bond.device_identity_type) ||
            bond.secure_connections > 1) {
            why = "damaged: a phone's bond out of range";
            return std::nullopt;
        }
        const PeersMemory::Bond decoded = from_record(bond);
        // Duplicates are found against the bonds already accepted, so the second record for a
        // phone is the one that fails.
        if (bond_of(memory, decoded.phone, decoded.phone_type) != nullptr) {
            why = "damaged: a phone with two bonds";
            return std::nullopt;
        }
        memory.bonds.push_back(decoded);
    }
    return memory;
}

PeersFile::PeersFile(std::string path, bool erase, Report report) : path_(std::move(path)), report_(std::move(report)) {
    if (erase) {
        // The .new sibling is removed too, so a partial write left by an earlier run does not
        // survive. A file that is already absent is no error.
        for (const std::string& file : {path_, path_ + ".new"}) {
            if (unlink(file.c_str()) != 0 && errno != ENOENT) {
                report_("cannot clear the peers' side file " + file + ": " + errno_text());
            }
        }
        // An erased file starts from an empty, version 1 memory, and nothing is written until the
        // first change.
        return;
    }
    std::string why;
    const std::optional<std::vector<uint8_t>> bytes = read_file(path_, why);
    if (!bytes) {
        if (!why.empty()) report_("the peers' side file " + path_ + " is ignored: " + why);
        return;
    }
    const std::optional<PeersMemory> memory = peers_file_decode(bytes->data(), bytes->size(), why);
    if (!memory) {
        report_("the peers' side file " + path_ + " is ignored: " + why);
        return;
    }
    // Only a fully decoded file replaces the default memory; every failure path above leaves it
    // empty.
    memory_ = *memory;
    report_("peers' side file " + path_ + " (kept from the last run)");
}

void PeersFile::keep_phone(nwp::Phone& phone) {
    const nwp::PhoneConfig& config = phone.config();
    if (const PeersMemory::Bond* kept = bond_of(memory_, config.identity, config.identity_type)) {
        phone.set_bond(kept->bond);
    }
    // The callback holds this object and the phone by reference, so this object must outlive every
    // bond change of the phone.
    phone.on_bond_changed = [this, &phone] { changed(phone); };
}

void PeersFile::changed(const nwp::Phone& phone) {
    const nwp::PhoneConfig& config = phone.config();
    PeersMemory::Bond* kept = bond_of(memory_, config.identity, config.identity_type);
    if (phone.bond()) {
        if (kept == nullptr) {
            // A new bond is appended; the stale kept pointer is not used after push_back.
            memory_.bonds.push_back(PeersMemory::Bond{config.identity, config.identity_type, *phone.bond()});
        } else {
            kept->bond = *phone.bond();
        }
    } else if (kept != nullptr) {
        // The pointer is turned back into an index to erase exactly the entry it points at.
        memory_.bonds.erase(memory_.bonds.begin() + (kept - memory_.bonds.data()));
    }
    // The file is rewritten on every call, even when the phone has no bond and none was kept.
    write();
}

void PeersFile::keep_commissioner_fabric(const PeersMemory::CommissionerFabric& fabric) {
    std::vector<PeersMemory::CommissionerFabric>& fabrics = memory_.commissioner_fabrics;
    bool replaced = false;
    for (PeersMemory::CommissionerFabric& kept : fabrics) {
        if (kept.fabric_id == fabric.fabric_id) {
            // A replaced fabric keeps its place in the oldest-first order, so replacing does not
            // save it from eviction.
            kept = fabric;
            replaced = true;
        }
    }
    if (!replaced) {
        // The oldest goes to make room.
        if (fabrics.size() == kPeersMaxCommissionerFabrics) fabrics.erase(fabrics.begin());
        fabrics.push_back(fabric);
    }
    write();
}

void PeersFile::forget_commissioner_fabric(uint64_t fabric_id) {
    std::vector<PeersMemory::CommissionerFabric>& fabrics = memory_.commissioner_fabrics;
    for (auto it = fabrics.begin(); it != fabrics.end(); ++it) {
        if (it->fabric_id == fabric_id) {
            fabrics.erase(it);
            // Only a fabric that was present causes a write; an unknown id changes nothing.
            write();
            return;
        }
    }
}

void PeersFile::write() {
    const std::string partial = path_ + ".new";
    std::string why;
    if (!write_file(partial, peers_file_encode(memory_), why)) {
        report_("cannot write the peers' side file " + partial + ": " + why);
        return;
    }
    // On a POSIX filesystem, rename replaces the old file in one step, so a reader sees either the
    // old content or the new. If rename fails, the complete .new file stays beside the old one.
    if (rename(partial.c_str(), path_.c_str()) != 0) {
        report_("cannot write the peers' side file " + path_ + ": " + errno_text());
    }
}

}  // namespace sim::board
