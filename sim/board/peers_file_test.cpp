// The peers' side file: its layout byte for byte, the files it refuses and why, and a
// phone that takes its bond from it and writes every change of its bond back.
#include "board/peers_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test/sim_test.h"

namespace {

using sim::board::PeersFile;
using sim::board::PeersMemory;
using sim::nwp::Phone;
using sim::nwp::PhoneBond;
using sim::nwp::PhoneConfig;

using Bytes = std::vector<uint8_t>;

// Builds a bond whose fields are all fixed except the LTK, which counts up from the seed, so
// a_bond(0x40) and a_bond(0x60) differ only in their 16 LTK bytes (0x40..0x4F against 0x60..0x6F).
PhoneBond a_bond(uint8_t seed) {
    PhoneBond b;
    for (size_t i = 0; i < 6; ++i) b.device_identity[i] = static_cast<uint8_t>(0xD0 + i);
    b.device_identity_type = sim::nwp::kAddressRandom;
    for (size_t i = 0; i < 16; ++i) b.device_irk[i] = static_cast<uint8_t>(0x10 + i);
    for (size_t i = 0; i < 16; ++i) b.ltk[i] = static_cast<uint8_t>(seed + i);
    b.ediv = 0xBEEF;
    for (size_t i = 0; i < 8; ++i) b.rand[i] = static_cast<uint8_t>(0x80 + i);
    b.secure_connections = true;
    return b;
}

// Field-by-field equality over the seven fields a_bond sets, used to compare decoded and kept
// bonds with the ones the tests built.
bool same(const PhoneBond& a, const PhoneBond& b) {
    return a.device_identity == b.device_identity && a.device_identity_type == b.device_identity_type &&
           a.device_irk == b.device_irk && a.ltk == b.ltk && a.ediv == b.ediv && a.rand == b.rand &&
           a.secure_connections == b.secure_connections;
}

// One bond keyed by a default-configured phone's identity; the format test expects exactly this
// memory as an 89-byte file: a 24-byte header, a 61-byte record and a 4-byte check.
PeersMemory one_bond() {
    PeersMemory memory;
    memory.bonds.push_back({PhoneConfig{}.identity, PhoneConfig{}.identity_type, a_bond(0x40)});
    return memory;
}

// Writes value little-endian at byte offset at; at + 4 must lie within bytes.
void put32(Bytes& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The file's sizes and check made right again after a change of its bytes.
Bytes resealed(Bytes bytes) {
    // The records' size at offset 20 counts everything between the 24-byte header and the 4-byte
    // check, hence size - 28; for the 89-byte one-bond file that is 61.
    put32(bytes, 20, static_cast<uint32_t>(bytes.size() - 28));
    // The check covers every byte before it, the size field included, so it has to be written
    // after the size.
    put32(bytes, bytes.size() - 4, sim::board::peers_file_crc32(bytes.data(), bytes.size() - 4));
    return bytes;
}

TEST(PeersFileFormat, TheCheckIsTheCrc32OfIeee8023) {
    const char* text = "123456789";
    // The usual check input "123456789" must give 0xCBF43926, and no bytes at all must give 0,
    // with a null pointer accepted at length 0.
    EXPECT_EQ(sim::board::peers_file_crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(sim::board::peers_file_crc32(nullptr, 0), 0u);
}

TEST(PeersFileFormat, AFileWithOnePhonesBondByteForByte) {
    // A 16-byte magic, then version and records' size as 32-bit little-endian, then each record as
    // a 16-bit kind and a 16-bit size ahead of its bytes; the bond's 57 is 6+1+6+1+16+16+2+8+1.
    Bytes expected = {'K', 'O', 'V', 'A', 'L', 'U', 'M', 'E', ' ', 'P', 'E', 'E', 'R', 'S', '\n', 0,
                      1, 0, 0, 0,    // version
                      61, 0, 0, 0,   // the records' size
                      1, 0, 57, 0,   // a phone's bond, 57 bytes
                      0x01, 0x00, 0x00, 0xAA, 0x5E, 0xC0, 0,  // the phone: C0:5E:AA:00:00:01, public
                      0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 1};  // the device's identity, random
    for (uint8_t i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0x10 + i));  // its IRK
    for (uint8_t i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));  // the LTK
    expected.insert(expected.end(), {0xEF, 0xBE});                                       // EDIV
    for (uint8_t i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(0x80 + i));   // Rand
    expected.push_back(1);                                                               // secure connections
    // The check is the CRC over all 85 bytes before it, appended little-endian like the other
    // integers.
    const uint32_t check = sim::board::peers_file_crc32(expected.data(), expected.size());
    for (size_t i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(check >> (8 * i)));
    // Encoding must give exactly these bytes, and decoding them must give the same phone and bond
    // back, so both directions are pinned to one layout.
    EXPECT_EQ(sim::board::peers_file_encode(one_bond()), expected);

    std::string why;
    const std::optional<PeersMemory> decoded = sim::board::peers_file_decode(expected.data(), expected.size(), why);
    ASSERT_TRUE(decoded.has_value()) << why;
    ASSERT_EQ(decoded->bonds.size(), 1u);
    EXPECT_EQ(decoded->bonds[0].phone, PhoneConfig{}.identity);
    EXPECT_TRUE(same(decoded->bonds[0].bond, a_bond(0x40)));

    // No bond at all: a header and its check.
    const Bytes empty = sim::board::peers_file_encode(PeersMemory{});
    // An empty memory still makes a file: the 24 header bytes and the 4-byte check, with no
    // records.
    EXPECT_EQ(empty.size(), 28u);
    ASSERT_TRUE(sim::board::peers_file_decode(empty.data(), empty.size(), why).has_value()) << why;
    EXPECT_EQ(sim::board::peers_file_decode(empty.data(), empty.size(), why)->bonds.size(), 0u);
    // The empty file's header must equal the one-bond file's with only the records' size set to 0,
    // so both carry the same magic and version 1.
    Bytes header(expected.begin(), expected.begin() + 24);
    put32(header, 20, 0);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 24), header);
}

TEST(PeersFileFormat, AFileThatIsNotAGoodOneIsRefusedWithWhy) {
    const Bytes good = sim::board::peers_file_encode(one_bond());
    PeersMemory two = one_bond();
    // Two bonds for the same phone: encode writes both without complaint, so only decode refuses
    // this.
    two.bonds.push_back(two.bonds[0]);
    // Copies the good file and sets one byte without resealing, so the size and check still
    // describe the good file.
    const auto changed = [&good](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const std::string not_one = "not a side file of the simulated board's peers";
    Bytes long_file = good;
    // Pads to 65537 bytes; resealed below makes its size and check consistent, so the refusal
    // rests on the length alone.
    long_file.resize(64 * 1024 + 1, 0);
    // Byte 24 is the low byte of the first record's kind.
    Bytes unknown_kind = changed(24, 7);
    Bytes short_bond = good;
    // Byte 26 is the bond record's size; removing the byte just before the check, the
    // secure-connections byte, keeps the record as long as its new size says, so only the size of
    // 56 is at fault.
    short_bond[26] = 56;
    short_bond.erase(short_bond.end() - 5);
    Bytes cut = good;
    // 24 header bytes, 3 bytes of a 4-byte record header and room for the check: resealed sets the
    // records' size to 3, leaving a record header cut short.
    cut.resize(24 + 3 + 4);
    // The expected reasons show the decoder's order: a records' size that does not match is
    // reported although the check is stale too, so size comes before check. Offsets 34 and 41 are
    // the two address-type bytes (24+4+6 and 24+4+7+6), and good.size() - 5 is the
    // secure-connections byte.
    const struct {
        const char* what;
        Bytes bytes;
        std::string why;
    } cases[] = {
        {"empty", {}, not_one},
        {"text", Bytes{'n', 'o', 't', 'e', 's', '\n'}, not_one},
        {"too short for a header and its check", Bytes(good.begin(), good.begin() + 27), not_one},
        {"larger than any side file", resealed(long_file), not_one},
        {"another magic", resealed(changed(9, 'X')), not_one},
        {"a flash image's magic", resealed(changed(9, 'F')), not_one},
        {"version 3", resealed(changed(16, 3)), "format version 3, this simulator reads version 1 and 2"},
        {"a records' size that is not the file's", changed(20, 60), "damaged: its size does not match its records"},
        {"a byte changed", changed(40, 0x42), "damaged: its check does not match"},
        {"the check changed", changed(good.size() - 1, static_cast<uint8_t>(~good.back())),
         "damaged: its check does not match"},
        {"a record cut short", resealed(cut), "damaged: a record is cut short"},
        {"a record of unknown kind", resealed(unknown_kind), "damaged: a record of unknown kind 7"},
        {"a bond of another size", resealed(short_bond), "damaged: a phone's bond of 56 bytes"},
        {"a phone's address of type 2", resealed(changed(34, 2)), "damaged: a phone's bond out of range"},
        {"a device's address of type 3", resealed(changed(41, 3)), "damaged: a phone's bond out of range"},
        {"secure connections 2", resealed(changed(good.size() - 5, 2)), "damaged: a phone's bond out of range"},
        {"a phone with two bonds", sim::board::peers_file_encode(two), "damaged: a phone with two bonds"},
    };
    // Each case must be refused and leave exactly its reason in why; SCOPED_TRACE names the case
    // in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(sim::board::peers_file_decode(c.bytes.data(), c.bytes.size(), why).has_value());
        EXPECT_EQ(why, c.why);
    }
}

// ---- The on-air commissioner's fabrics.

PeersMemory::CommissionerFabric a_fabric(uint64_t fabric_id) {
    // Value-initialized, so every field not set below is zero; the root key and node key start
    // with 0x04, and the cases below show that 0x02 and 0x00 in those first bytes are refused.
    PeersMemory::CommissionerFabric f{};
    f.root_key[0] = 0x04;
    for (size_t i = 1; i < sizeof f.root_key; ++i) f.root_key[i] = static_cast<uint8_t>(i);
    f.fabric_id = fabric_id;
    f.node_id = 0x1B669;
    f.node_key[0] = 0x04;
    for (size_t i = 1; i < sizeof f.node_key; ++i) f.node_key[i] = static_cast<uint8_t>(0xFF - i);
    f.device_node_id = 0x1001;
    for (size_t i = 0; i < sizeof f.ipk_epoch_key; ++i) f.ipk_epoch_key[i] = static_cast<uint8_t>(0xA0 + i);
    f.device_fabric_index = 1;
    f.vendor_id = 0xFFF1;
    return f;
}

PeersMemory bond_and_fabric() {
    PeersMemory memory = one_bond();
    memory.commissioner_fabrics.push_back(a_fabric(0xFAB1));
    return memory;
}

TEST(PeersFileFormat, ACommissionersFabricByteForByteInAVersion2File) {
    // The records' size is 61 + 241 = 302, that is 0x012E, written as 2E 01 00 00.
    const Bytes bytes = sim::board::peers_file_encode(bond_and_fabric());
    // Header, the bond's record (4 + 57), the fabric's (4 + 237), the check.
    ASSERT_EQ(bytes.size(), 24u + 61u + 241u + 4u);
    EXPECT_EQ(bytes[16], 2);  // version 2: it holds a commissioner's fabric
    // The records' size: 302.
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{0x2E, 0x01, 0, 0}));
    // The fabric's record header follows the bond record: kind 2, size 237.
    const size_t at = 24 + 61;
    EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 4), (Bytes{2, 0, 237, 0}));
    const size_t record = at + 4;
    EXPECT_EQ(bytes[record], 0x04);  // the root's public key first
    // The layout traced from a_fabric: root key bytes 0..96 (its last is 96 because byte i holds
    // i), fabric id at 97, node id at 105, the node's key 113..209, device node id at 210, IPK
    // epoch key 218..233, fabric index 234, vendor id 235..236.
    EXPECT_EQ(bytes[record + 96], 96);
    EXPECT_EQ(Bytes(bytes.begin() + record + 97, bytes.begin() + record + 105), (Bytes{0xB1, 0xFA, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(bytes.begin() + record + 105, bytes.begin() + record + 113), (Bytes{0x69, 0xB6, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[record + 113], 0x04);  // its own key
    EXPECT_EQ(Bytes(bytes.begin() + record + 210, bytes.begin() + record + 218), (Bytes{0x01, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[record + 218], 0xA0);  // the IPK epoch key
    EXPECT_EQ(bytes[record + 234], 1);     // the fabric's index on the device
    EXPECT_EQ(Bytes(bytes.begin() + record + 235, bytes.begin() + record + 237), (Bytes{0xF1, 0xFF}));

    std::string why;
    const std::optional<PeersMemory> decoded = sim::board::peers_file_decode(bytes.data(), bytes.size(), why);
    ASSERT_TRUE(decoded.has_value()) << why;
    ASSERT_EQ(decoded->bonds.size(), 1u);
    ASSERT_EQ(decoded->commissioner_fabrics.size(), 1u);
    const PeersMemory::CommissionerFabric expected = a_fabric(0xFAB1);
    // A byte comparison of the whole struct checks every field at once; re-encoding the decoded
    // memory must then give the same bytes back.
    EXPECT_EQ(memcmp(&decoded->commissioner_fabrics[0], &expected, sizeof expected), 0);
    EXPECT_EQ(sim::board::peers_file_encode(*decoded), bytes);

    // Its fabric forgotten, a file read as version 2 stays version 2; a file of bonds only
    // made anew is version 1, as before.
    PeersMemory forgotten = *decoded;
    forgotten.commissioner_fabrics.clear();
    // Both memories hold one bond and no fabric, yet the decoded one encodes as version 2 and the
    // new one as version 1, so the version follows the memory's origin and not only its lists.
    EXPECT_EQ(sim::board::peers_file_encode(forgotten)[16], 2);
    EXPECT_EQ(sim::board::peers_file_encode(one_bond())[16], 1);
}

TEST(PeersFileFormat, ADamagedCommissionersFabricIsRefusedWithWhy) {
    const Bytes good = sim::board::peers_file_encode(bond_and_fabric());
    // The fabric's bytes start after the header, the bond record and the fabric's own record
    // header: 24 + 61 + 4 = 89.
    const size_t record = 24 + 61 + 4;
    // Unlike the lambda in the earlier test, this one reseals, so each case fails only on its one
    // changed field.
    const auto changed = [&good](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return resealed(bytes);
    };
    // Writes an 8-byte little-endian field, the width of the fabric and node ids.
    const auto with_64 = [&good](size_t at, uint64_t value) {
        Bytes bytes = good;
        for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return resealed(bytes);
    };
    constexpr uint64_t kGroupNode = 0xFFFFFFFFFFFF0001ull;
    Bytes short_fabric = good;
    // record - 2 is the low byte of the fabric record's size; removing the vendor id's high byte
    // just before the check keeps the record 236 bytes long, as it now says.
    short_fabric[record - 2] = 236;
    short_fabric.erase(short_fabric.end() - 5);
    PeersMemory twice = bond_and_fabric();
    // The same fabric id twice; like the over-long list below, encode writes it and only decode
    // refuses it.
    twice.commissioner_fabrics.push_back(a_fabric(0xFAB1));
    PeersMemory too_many;
    // One more fabric than are kept: ids 1 through kPeersMaxCommissionerFabrics + 1.
    for (uint64_t id = 1; id <= sim::board::kPeersMaxCommissionerFabrics + 1; ++id) {
        too_many.commissioner_fabrics.push_back(a_fabric(id));
    }
    const std::string out_of_range = "damaged: a commissioner's fabric out of range";
    // Setting version 1 on a file holding a fabric record makes kind 2 unknown, so that kind is
    // read only from version 2 files.
    const struct {
        const char* what;
        Bytes bytes;
        std::string why;
    } cases[] = {
        {"a fabric in a version 1 file", changed(16, 1), "damaged: a record of unknown kind 2"},
        {"a fabric of another size", resealed(short_fabric), "damaged: a commissioner's fabric of 236 bytes"},
        {"a root key that is no key pair", changed(record, 0x02), out_of_range},
        {"its own key that is no key pair", changed(record + 113, 0x00), out_of_range},
        {"fabric id 0", with_64(record + 97, 0), out_of_range},
        {"its node id 0", with_64(record + 105, 0), out_of_range},
        {"its node id a group's", with_64(record + 105, kGroupNode), out_of_range},
        {"the device's node id a group's", with_64(record + 210, kGroupNode), out_of_range},
        {"fabric index 0", changed(record + 234, 0), out_of_range},
        {"fabric index 255", changed(record + 234, 255), out_of_range},
        {"a fabric id twice", sim::board::peers_file_encode(twice), "damaged: a commissioner's fabric id twice"},
        {"more fabrics than kept", sim::board::peers_file_encode(too_many), "damaged: more commissioner's fabrics than 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(sim::board::peers_file_decode(c.bytes.data(), c.bytes.size(), why).has_value());
        EXPECT_EQ(why, c.why);
    }
}

// ---- The file beside the image, with phones on the simulated CPU.

std::string test_path() { return std::string(::testing::TempDir()) + "/peers-file-" + std::to_string(getpid()); }

// Reads the whole file in 4096-byte pieces until read returns 0 or fails; a file that cannot be
// opened gives the same empty result as an empty one, so the tests ask exists() about absence.
Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

// Replaces the file with bytes, creating it with mode 0644; a failed ASSERT here returns from this
// helper only, not from the test.
void write_bytes(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The lines PeersFile reports, in one vector allocated once, never freed, and shared by every
// test.
std::vector<std::string>& reports() {
    static auto* lines = new std::vector<std::string>;
    return *lines;
}

// Clears earlier lines, so each PeersFile built with a new recorder is checked against only its
// own reports.
PeersFile::Report recorder() {
    reports().clear();
    return [](const std::string& line) { reports().push_back(line); };
}

TEST(PeersFile, APhoneTakesItsBondFromTheFileAndWritesEveryChange) {
    EXPECT_SIM_OK(simtest::run([] {
        // test_path depends only on the process id, so every test in this process uses the same
        // path and first removes what an earlier one left.
        const std::string path = test_path();
        unlink(path.c_str());
        PhoneConfig other_config;
        // Differs from the default identity only in its first byte, so the two phones key two
        // separate bonds.
        other_config.identity = {0x02, 0x00, 0x00, 0xAA, 0x5E, 0xC0};
        {
            // false keeps the file from run to run; the third block passes true to erase it.
            PeersFile file(path, false, recorder());
            EXPECT_TRUE(reports().empty());  // none yet: nothing to tell
            Phone phone;
            Phone other(other_config);
            // Both phones are handed to the file before any bond exists; with no file they get
            // none.
            file.keep_phone(phone);
            file.keep_phone(other);
            EXPECT_FALSE(phone.bond().has_value());
            EXPECT_FALSE(exists(path));  // written only when a bond changes
            // Setting a bond writes the whole file at once: its bytes equal the encoding of a
            // memory holding just this bond.
            phone.set_bond(a_bond(0x40));
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
            other.set_bond(a_bond(0x60));
            // The other phone's bond is added beside the first, not in its place.
            EXPECT_EQ(file.memory().bonds.size(), 2u);
        }
        {
            // The next run: each phone takes its own bond.
            PeersFile file(path, false, recorder());
            EXPECT_EQ(reports(), std::vector<std::string>{"peers' side file " + path + " (kept from the last run)"});
            Phone phone;
            Phone other(other_config);
            file.keep_phone(phone);
            file.keep_phone(other);
            // Each phone gets the bond stored under its own identity, told apart here by their
            // LTKs.
            ASSERT_TRUE(phone.bond().has_value());
            EXPECT_TRUE(same(*phone.bond(), a_bond(0x40)));
            ASSERT_TRUE(other.bond().has_value());
            EXPECT_TRUE(same(*other.bond(), a_bond(0x60)));
            // Forgotten: gone from the file, the other phone's kept.
            other.forget_bond();
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
            phone.forget_bond();
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(PeersMemory{}));
            // A bond set again, so that the erase below has a file holding a bond to remove.
            phone.set_bond(a_bond(0x40));
        }
        {
            // --erase: the file is gone, and a phone starts without a bond.
            PeersFile file(path, true, recorder());
            // With erase nothing is reported, and the file is gone although it held a bond.
            EXPECT_TRUE(reports().empty());
            EXPECT_FALSE(exists(path));
            Phone phone;
            file.keep_phone(phone);
            EXPECT_FALSE(phone.bond().has_value());
        }
        // No file named as the path with ".new" added remains once the three runs are over.
        EXPECT_FALSE(exists(path + ".new"));
    }));
}

TEST(PeersFile, TheCommissionersFabricsAreWrittenAtEachChangeKeptForTheNextRunAndClearedByErase) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::string path = test_path();
        unlink(path.c_str());
        {
            PeersFile file(path, false, recorder());
            // A fabric alone is written at once, in a file with no bonds.
            file.keep_commissioner_fabric(a_fabric(0xFAB1));
            PeersMemory expected;
            expected.commissioner_fabrics.push_back(a_fabric(0xFAB1));
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(expected));
            // The same fabric id again replaces it; another one is added after it.
            PeersMemory::CommissionerFabric moved = a_fabric(0xFAB1);
            moved.device_fabric_index = 2;
            // The same fabric id with another device fabric index replaces the kept fabric in its
            // place at index 0; the new id goes after it.
            file.keep_commissioner_fabric(moved);
            file.keep_commissioner_fabric(a_fabric(0xFAB2));
            ASSERT_EQ(file.memory().commissioner_fabrics.size(), 2u);
            EXPECT_EQ(file.memory().commissioner_fabrics[0].device_fabric_index, 2);
        }
        {
            // The next run knows both; forgetting one writes the file at once.
            PeersFile file(path, false, recorder());
            // The next run reads both fabrics back in the order they were kept.
            ASSERT_EQ(file.memory().commissioner_fabrics.size(), 2u);
            EXPECT_EQ(file.memory().commissioner_fabrics[1].fabric_id, 0xFAB2u);
            file.forget_commissioner_fabric(0xFAB1);
            std::string why;
            const Bytes written = file_bytes(path);
            const std::optional<PeersMemory> read = sim::board::peers_file_decode(written.data(), written.size(), why);
            ASSERT_TRUE(read.has_value()) << why;
            ASSERT_EQ(read->commissioner_fabrics.size(), 1u);
            EXPECT_EQ(read->commissioner_fabrics[0].fabric_id, 0xFAB2u);
            // As many as are kept: the oldest goes to make room.
            for (uint64_t id = 1; id <= sim::board::kPeersMaxCommissionerFabrics; ++id) {
                file.keep_commissioner_fabric(a_fabric(id));
            }
            ASSERT_EQ(file.memory().commissioner_fabrics.size(), sim::board::kPeersMaxCommissionerFabrics);
            EXPECT_EQ(file.memory().commissioner_fabrics[0].fabric_id, 1u);
        }
        {
            // Erasing removes the file and leaves the memory without fabrics.
            PeersFile file(path, true, recorder());
            EXPECT_FALSE(exists(path));
            EXPECT_TRUE(file.memory().commissioner_fabrics.empty());
        }
    }));
}

TEST(PeersFile, AFileThatIsNotAGoodOneIsReportedIgnoredAndReplacedAtTheNextChange) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::string path = test_path();
        Bytes damaged = sim::board::peers_file_encode(one_bond());
        // Flips one bit of the device identity's last byte, so the file's check no longer matches.
        damaged[40] ^= 0x01;
        const struct {
            const char* what;
            Bytes bytes;
            std::string report;
        } cases[] = {
            {"damaged", damaged, "the peers' side file " + path + " is ignored: damaged: its check does not match"},
            {"foreign", Bytes{'n', 'o', 't', 'e', 's', '\n'},
             "the peers' side file " + path + " is ignored: not a side file of the simulated board's peers"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            write_bytes(path, c.bytes);
            // Each bad file is reported once with the decoder's reason, and the phone gets no bond
            // from it.
            PeersFile file(path, false, recorder());
            EXPECT_EQ(reports(), std::vector<std::string>{c.report});
            Phone phone;
            file.keep_phone(phone);
            EXPECT_FALSE(phone.bond().has_value());
            EXPECT_EQ(file_bytes(path), c.bytes);  // left as it is until a bond changes
            phone.set_bond(a_bond(0x40));
            // The first bond change replaces the bad file with a fresh one holding only that bond;
            // nothing of the old bytes is kept.
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
        }
        unlink(path.c_str());

        // A side file that cannot be read or written: said so, and the run goes on.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        {
            // A directory at the path: reading reports the system's error text, and the run goes
            // on with no bonds.
            PeersFile file(path, false, recorder());
            EXPECT_EQ(reports(), std::vector<std::string>{"the peers' side file " + path + " is ignored: Is a directory"});
            Phone phone;
            file.keep_phone(phone);
            // The write fails as well and is reported as a second line; the test goes on.
            phone.set_bond(a_bond(0x40));
            ASSERT_EQ(reports().size(), 2u);
            EXPECT_EQ(reports()[1], "cannot write the peers' side file " + path + ": Is a directory");
        }
        // Removes any ".new" file and then the directory, so the shared path is clear for the next
        // test in this process.
        unlink((path + ".new").c_str());
        rmdir(path.c_str());
    }));
}

}  // namespace
