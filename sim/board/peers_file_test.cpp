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

bool same(const PhoneBond& a, const PhoneBond& b) {
    return a.device_identity == b.device_identity && a.device_identity_type == b.device_identity_type &&
           a.device_irk == b.device_irk && a.ltk == b.ltk && a.ediv == b.ediv && a.rand == b.rand &&
           a.secure_connections == b.secure_connections;
}

PeersMemory one_bond() {
    PeersMemory memory;
    memory.bonds.push_back({PhoneConfig{}.identity, PhoneConfig{}.identity_type, a_bond(0x40)});
    return memory;
}

void put32(Bytes& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The file's sizes and check made right again after a change of its bytes.
Bytes resealed(Bytes bytes) {
    put32(bytes, 20, static_cast<uint32_t>(bytes.size() - 28));
    put32(bytes, bytes.size() - 4, sim::board::peers_file_crc32(bytes.data(), bytes.size() - 4));
    return bytes;
}

TEST(PeersFileFormat, TheCheckIsTheCrc32OfIeee8023) {
    const char* text = "123456789";
    EXPECT_EQ(sim::board::peers_file_crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(sim::board::peers_file_crc32(nullptr, 0), 0u);
}

TEST(PeersFileFormat, AFileWithOnePhonesBondByteForByte) {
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
    const uint32_t check = sim::board::peers_file_crc32(expected.data(), expected.size());
    for (size_t i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(check >> (8 * i)));
    EXPECT_EQ(sim::board::peers_file_encode(one_bond()), expected);

    std::string why;
    const std::optional<PeersMemory> decoded = sim::board::peers_file_decode(expected.data(), expected.size(), why);
    ASSERT_TRUE(decoded.has_value()) << why;
    ASSERT_EQ(decoded->bonds.size(), 1u);
    EXPECT_EQ(decoded->bonds[0].phone, PhoneConfig{}.identity);
    EXPECT_TRUE(same(decoded->bonds[0].bond, a_bond(0x40)));

    // No bond at all: a header and its check.
    const Bytes empty = sim::board::peers_file_encode(PeersMemory{});
    EXPECT_EQ(empty.size(), 28u);
    ASSERT_TRUE(sim::board::peers_file_decode(empty.data(), empty.size(), why).has_value()) << why;
    EXPECT_EQ(sim::board::peers_file_decode(empty.data(), empty.size(), why)->bonds.size(), 0u);
    Bytes header(expected.begin(), expected.begin() + 24);
    put32(header, 20, 0);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 24), header);
}

TEST(PeersFileFormat, AFileThatIsNotAGoodOneIsRefusedWithWhy) {
    const Bytes good = sim::board::peers_file_encode(one_bond());
    PeersMemory two = one_bond();
    two.bonds.push_back(two.bonds[0]);
    const auto changed = [&good](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const std::string not_one = "not a side file of the simulated board's peers";
    Bytes long_file = good;
    long_file.resize(64 * 1024 + 1, 0);
    Bytes unknown_kind = changed(24, 7);
    Bytes short_bond = good;
    short_bond[26] = 56;
    short_bond.erase(short_bond.end() - 5);
    Bytes cut = good;
    cut.resize(24 + 3 + 4);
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
        {"version 2", resealed(changed(16, 2)), "format version 2, this simulator reads version 1"},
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(sim::board::peers_file_decode(c.bytes.data(), c.bytes.size(), why).has_value());
        EXPECT_EQ(why, c.why);
    }
}

// ---- The file beside the image, with phones on the simulated CPU.

std::string test_path() { return std::string(::testing::TempDir()) + "/peers-file-" + std::to_string(getpid()); }

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string>& reports() {
    static auto* lines = new std::vector<std::string>;
    return *lines;
}

PeersFile::Report recorder() {
    reports().clear();
    return [](const std::string& line) { reports().push_back(line); };
}

TEST(PeersFile, APhoneTakesItsBondFromTheFileAndWritesEveryChange) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::string path = test_path();
        unlink(path.c_str());
        PhoneConfig other_config;
        other_config.identity = {0x02, 0x00, 0x00, 0xAA, 0x5E, 0xC0};
        {
            PeersFile file(path, false, recorder());
            EXPECT_TRUE(reports().empty());  // none yet: nothing to tell
            Phone phone;
            Phone other(other_config);
            file.keep_phone(phone);
            file.keep_phone(other);
            EXPECT_FALSE(phone.bond().has_value());
            EXPECT_FALSE(exists(path));  // written only when a bond changes
            phone.set_bond(a_bond(0x40));
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
            other.set_bond(a_bond(0x60));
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
            ASSERT_TRUE(phone.bond().has_value());
            EXPECT_TRUE(same(*phone.bond(), a_bond(0x40)));
            ASSERT_TRUE(other.bond().has_value());
            EXPECT_TRUE(same(*other.bond(), a_bond(0x60)));
            // Forgotten: gone from the file, the other phone's kept.
            other.forget_bond();
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
            phone.forget_bond();
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(PeersMemory{}));
            phone.set_bond(a_bond(0x40));
        }
        {
            // --erase: the file is gone, and a phone starts without a bond.
            PeersFile file(path, true, recorder());
            EXPECT_TRUE(reports().empty());
            EXPECT_FALSE(exists(path));
            Phone phone;
            file.keep_phone(phone);
            EXPECT_FALSE(phone.bond().has_value());
        }
        EXPECT_FALSE(exists(path + ".new"));
    }));
}

TEST(PeersFile, AFileThatIsNotAGoodOneIsReportedIgnoredAndReplacedAtTheNextChange) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::string path = test_path();
        Bytes damaged = sim::board::peers_file_encode(one_bond());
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
            PeersFile file(path, false, recorder());
            EXPECT_EQ(reports(), std::vector<std::string>{c.report});
            Phone phone;
            file.keep_phone(phone);
            EXPECT_FALSE(phone.bond().has_value());
            EXPECT_EQ(file_bytes(path), c.bytes);  // left as it is until a bond changes
            phone.set_bond(a_bond(0x40));
            EXPECT_EQ(file_bytes(path), sim::board::peers_file_encode(one_bond()));
        }
        unlink(path.c_str());

        // A side file that cannot be read or written: said so, and the run goes on.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        {
            PeersFile file(path, false, recorder());
            EXPECT_EQ(reports(), std::vector<std::string>{"the peers' side file " + path + " is ignored: Is a directory"});
            Phone phone;
            file.keep_phone(phone);
            phone.set_bond(a_bond(0x40));
            ASSERT_EQ(reports().size(), 2u);
            EXPECT_EQ(reports()[1], "cannot write the peers' side file " + path + ": Is a directory");
        }
        unlink((path + ".new").c_str());
        rmdir(path.c_str());
    }));
}

}  // namespace
