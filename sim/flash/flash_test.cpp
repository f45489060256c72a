// The board's flash: a fresh image, the NOR rules, power cuts in the middle of an
// operation, the memory-mapped windows, and the image file kept between runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash/flash.h"
#include "flash/flash_image.h"
#include "mmio.h"
#include "test/sim_test.h"

namespace {

namespace flash = sim::flash;
using flash::Area;

// Reads through flash::read and records a refused read as a test failure, but still returns the
// zero-filled buffer, so the caller's comparison fails too instead of indexing past an empty
// vector.
std::vector<uint8_t> bytes_at(Area area, uint32_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(flash::read(area, offset, out.data(), size));
    return out;
}

// An empty vector counts as all of any value, so callers must check the size separately when it
// matters.
bool all_of(const std::vector<uint8_t>& bytes, uint8_t value) {
    for (uint8_t b : bytes) {
        if (b != value) return false;
    }
    return true;
}

// A temporary directory of the test's own.
std::string temp_dir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/kovalume-flash-test-XXXXXX";
    const char* made = mkdtemp(path);
    EXPECT_NE(made, nullptr);
    // Falls back to /tmp after recording the failure, so the caller's path still has a directory
    // to join onto.
    return made != nullptr ? made : "/tmp";
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // istreambuf_iterator copies raw bytes, zero bytes included, with no newline translation; a
    // file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ---- A fresh image

TEST(FlashImage, AFreshImageIsErasedWithTheMbrAtItsFactoryState) {
    // The three sizes are whole 4 KB pages: NVM3 0xA000 is ten pages, common 0x5000 is five, and
    // the MBR 0x1000 is one.
    EXPECT_TRUE(all_of(flash::area_bytes(Area::Nvm3), 0xFF));
    EXPECT_TRUE(all_of(flash::area_bytes(Area::Common), 0xFF));
    EXPECT_TRUE(all_of(flash::area_bytes(Area::Mbr), 0x00));
    EXPECT_EQ(flash::area_bytes(Area::Nvm3).size(), 0xA000u);
    EXPECT_EQ(flash::area_bytes(Area::Common).size(), 0x5000u);
    EXPECT_EQ(flash::area_bytes(Area::Mbr).size(), 0x1000u);
    EXPECT_EQ(flash::layout(Area::Nvm3).mapped_address, 0x083F5000u);
    EXPECT_EQ(flash::layout(Area::Mbr).mapped_address, 0x081F0000u);
    // Common flash reports mapped address 0, unlike the two areas read through their windows in
    // the memory-mapped window tests.
    EXPECT_EQ(flash::layout(Area::Common).mapped_address, 0u);
}

// ---- NOR rules

TEST(FlashNor, ProgrammingOnlyClearsBits) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint8_t first[] = {0xF0, 0x0F, 0x12};
        // Traced per byte: F0 then 3C gives 30; 0F then FF gives 0F; 12 then 12 gives 12. The byte
        // at 0x103 is never programmed and stays FF.
        const uint8_t second[] = {0x3C, 0xFF, 0x12};
        EXPECT_TRUE(flash::program(Area::Common, 0x100, first, sizeof first));
        EXPECT_TRUE(flash::program(Area::Common, 0x100, second, sizeof second));
    }));
    // The second program shows the AND; two of its bytes asked to set a cleared bit.
    EXPECT_EQ(bytes_at(Area::Common, 0x100, 4), (std::vector<uint8_t>{0x30, 0x0F, 0x12, 0xFF}));
    // The counters are read after the device run has ended, and they count calls, not bytes: two
    // programs of three bytes each give 2.
    EXPECT_EQ(flash::counters().programs, 2u);
    EXPECT_EQ(flash::counters().set_bit_bytes, 2u);
    // Reads are not counted as operations, so the read in bytes_at above leaves the total at 2.
    EXPECT_EQ(flash::counters().operations, 2u);
}

TEST(FlashNor, EraseWorksByWholePages) {
    EXPECT_SIM_OK(simtest::run([] {
        const std::vector<uint8_t> zeros(0x3000, 0x00);
        // The 0x3000 zeros at 0x1000 cover three 4 KB pages (0x1000, 0x2000 and 0x3000), and
        // erasing the page at 0x2000 restores only the middle one.
        EXPECT_TRUE(flash::program(Area::Nvm3, 0x1000, zeros.data(), zeros.size()));
        EXPECT_TRUE(flash::erase_page(Area::Nvm3, 0x2000));
    }));
    EXPECT_TRUE(all_of(bytes_at(Area::Nvm3, 0x1000, 0x1000), 0x00));
    EXPECT_TRUE(all_of(bytes_at(Area::Nvm3, 0x2000, 0x1000), 0xFF));
    EXPECT_TRUE(all_of(bytes_at(Area::Nvm3, 0x3000, 0x1000), 0x00));
}

TEST(FlashNor, OperationsOutsideAnAreaOrOffAPageAreRefused) {
    EXPECT_SIM_OK(simtest::run([] {
        const uint8_t zeros[8] = {};
        struct Case {
            const char* what;
            bool result;
        };
        // Each result is taken when the array is built, so all five calls run before any check.
        // 0x4FFC + 8 ends 4 bytes past the common area's 0x5000; 0xFFFFFFFF + 2 wraps to 1 in
        // 32-bit arithmetic; 0x0800 lies inside a page; and 0x5000 is the common area's end.
        const Case cases[] = {
            {"program across the end", flash::program(Area::Common, 0x4FFC, zeros, 8)},
            {"program past the end", flash::program(Area::Nvm3, 0xA000, zeros, 1)},
            {"program at a wrapping offset", flash::program(Area::Mbr, 0xFFFFFFFF, zeros, 2)},
            {"erase off a page start", flash::erase_page(Area::Nvm3, 0x0800)},
            {"erase past the end", flash::erase_page(Area::Common, 0x5000)},
        };
        for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
        uint8_t byte = 0;
        // Offset 0x5000 is one byte past the common area and is refused, while 0x4FFF, its last
        // byte, is read.
        EXPECT_FALSE(flash::read(Area::Common, 0x5000, &byte, 1));
        EXPECT_TRUE(flash::read(Area::Common, 0x4FFF, &byte, 1));
        // 0x4FF8 + 8 ends exactly at 0x5000, so a program that reaches the area's last byte is
        // accepted.
        EXPECT_TRUE(flash::program(Area::Common, 0x4FF8, zeros, 8));
    }));
    // The refused program at 0x4FFC wrote nothing, so the bytes just below the accepted one are
    // still erased.
    EXPECT_TRUE(all_of(bytes_at(Area::Common, 0x4FF0, 8), 0xFF));
    EXPECT_TRUE(all_of(bytes_at(Area::Common, 0x4FF8, 8), 0x00));
    EXPECT_TRUE(all_of(flash::area_bytes(Area::Nvm3), 0xFF));
    // Only the one accepted program counts; refused calls and reads leave the operation count
    // alone, and a planned cut is matched against that count.
    EXPECT_EQ(flash::counters().operations, 1u);
}

// ---- Power cuts

struct CutCase {
    const char* what;
    uint32_t permille;
    flash::CutErase erase;
    // Bytes of the 100-byte program that reach 0x00 before the cut.
    size_t programmed;  // of the 100-byte program
    uint32_t erased_from;
    // Half-open range [erased_from, erased_to) of the 4 KB page that reads 0xFF after a cut erase.
    uint32_t erased_to;  // of the page
};

// Lets GoogleTest print a case by its name instead of by its raw bytes.
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.what; }

class FlashPowerCut : public ::testing::TestWithParam<CutCase> {};

// The device programs, programs and erases; the power fails in the second program or in
// the erase, which is left half done.
TEST_P(FlashPowerCut, TheCutOperationIsLeftHalfDone) {
    const CutCase c = GetParam();
    // Operation 1 programs the page at 0x1000, 2 is the 100-byte program and 3 is the erase, so
    // the two rounds cut the program and the erase.
    for (uint64_t cut_at : {2u, 3u}) {
        SCOPED_TRACE(cut_at);
        // The cut number counts from the last reset, so each round starts from a fresh image and
        // zeroed counters.
        flash::use_fresh_image();
        flash::reset_counters();
        flash::cut_power_at(cut_at, c.permille, c.erase);
        const simtest::Outcome outcome = simtest::run([] {
            const std::vector<uint8_t> zeros(0x1000, 0x00);
            EXPECT_TRUE(flash::program(Area::Nvm3, 0x1000, zeros.data(), zeros.size()));
            EXPECT_TRUE(flash::program(Area::Nvm3, 0x0000, zeros.data(), 100));
            EXPECT_TRUE(flash::erase_page(Area::Nvm3, 0x1000));
            // Never reached when the cut ends the run; the empty capture checked below proves that
            // the process stopped inside the cut operation.
            simtest::capture("after the erase");
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, flash::kExitPowerCut) << outcome.err;
        EXPECT_EQ(outcome.capture, "");
        EXPECT_NE(outcome.err.find("sim: power cut in flash operation " + std::to_string(cut_at)), std::string::npos)
            << outcome.err;
        // The cut operation itself is counted, so the count equals cut_at.
        EXPECT_EQ(flash::counters().operations, cut_at);
        const std::vector<uint8_t> program = bytes_at(Area::Nvm3, 0, 100);
        const std::vector<uint8_t> page = bytes_at(Area::Nvm3, 0x1000, 0x1000);
        if (cut_at == 2) {
            // programmed is permille × 100 / 1000: 500 gives 50, and 990 gives 99.
            for (size_t i = 0; i < 100; ++i) EXPECT_EQ(program[i], i < c.programmed ? 0x00 : 0xFF) << i;
            EXPECT_TRUE(all_of(page, 0x00));
        } else {
            EXPECT_TRUE(all_of(program, 0x00));
            for (uint32_t i = 0; i < 0x1000; ++i) {
                // The erased span is permille × 0x1000 / 1000, rounded down: 500 gives 0x800 from
                // the start, 250 with LastBytes gives 0x400 at the end (0xC00 to 0x1000), and 990
                // gives 4055.04, so 4055.
                const bool erased = i >= c.erased_from && i < c.erased_to;
                ASSERT_EQ(page[i], erased ? 0xFF : 0x00) << i;
            }
        }
    }
}

// Cases are named by their permille, which differs in each case, so the generated test names are
// unique.
INSTANTIATE_TEST_SUITE_P(
    Cuts, FlashPowerCut,
    ::testing::Values(CutCase{"nothing done", 0, flash::CutErase::FirstBytes, 0, 0, 0},
                      CutCase{"half", 500, flash::CutErase::FirstBytes, 50, 0, 0x800},
                      CutCase{"a quarter, the erase from the end", 250, flash::CutErase::LastBytes, 25, 0xC00, 0x1000},
                      CutCase{"all but the end", 990, flash::CutErase::FirstBytes, 99, 0, 4055}),
    [](const auto& info) { return std::to_string(info.param.permille) + "permille"; });

TEST(FlashPowerCutPlan, ACancelledCutDoesNotHappen) {
    flash::cut_power_at(1);
    // A plan of 0 means no cut, and this one replaces the plan for operation 1.
    flash::cut_power_at(0);
    EXPECT_SIM_OK(simtest::run([] {
        const uint8_t zero = 0;
        EXPECT_TRUE(flash::program(Area::Common, 0, &zero, 1));
        EXPECT_TRUE(flash::erase_page(Area::Common, 0));
    }));
    EXPECT_EQ(flash::counters().operations, 2u);
}

// Counting erases only: the second erase is cut, whatever programs come between.
TEST(FlashPowerCutPlan, ACutCanCountErasesOnly) {
    // The count is of erases only, so the two programs in between do not move the cut. The second
    // erase is cut at 500 permille from the end: 0x800 of the page at 0x1000.
    flash::cut_power_at_erase(2, 500, flash::CutErase::LastBytes);
    const simtest::Outcome outcome = simtest::run([] {
        const std::vector<uint8_t> zeros(0x2000, 0x00);
        EXPECT_TRUE(flash::erase_page(Area::Common, 0));
        EXPECT_TRUE(flash::program(Area::Common, 0, zeros.data(), zeros.size()));
        EXPECT_TRUE(flash::program(Area::Common, 0x2000, zeros.data(), 1));
        EXPECT_TRUE(flash::erase_page(Area::Common, 0x1000));
        simtest::capture("after the second erase");
    });
    EXPECT_EQ(outcome.status, flash::kExitPowerCut) << outcome.err;
    EXPECT_EQ(outcome.capture, "");
    // Erase, program, program and the cut erase make 4 operations, two of them erases.
    EXPECT_EQ(flash::counters().operations, 4u);
    EXPECT_EQ(flash::counters().erases, 2u);
    // The first half of the page keeps the zeros from the 0x2000-byte program, and only the last
    // 0x800 bytes came back to 0xFF.
    EXPECT_TRUE(all_of(bytes_at(Area::Common, 0x1000, 0x800), 0x00));
    EXPECT_TRUE(all_of(bytes_at(Area::Common, 0x1800, 0x800), 0xFF));
}

// ---- Memory-mapped windows

TEST(FlashWindows, TheMbrAndTheNvm3AreaReadAtTheirAddresses) {
    const uint8_t mbr[] = {0xC0, 0x07};
    // Written before the run, so the device code below finds these bytes already in place.
    flash::factory_write(Area::Mbr, 0x151, mbr, sizeof mbr);
    const uint8_t word[] = {0x4E, 0x56, 0x4D, 0x33};
    flash::factory_write(Area::Nvm3, 0x9FFC, word, sizeof word);
    EXPECT_SIM_OK(simtest::run([] {
        // The MBR window starts at 0x081F0000, so offset 0x151 reads at 0x081F0151.
        EXPECT_EQ(mmio_read8(0x081F0151), 0xC0);
        EXPECT_EQ(mmio_read8(0x081F0152), 0x07);
        // Offset 0x194 was never written and keeps the MBR's factory 0x00.
        EXPECT_EQ(mmio_read8(0x081F0194), 0x00);
        // A 16-bit read at an odd address is accepted and assembled little-endian: C0 then 07
        // gives 0x07C0.
        EXPECT_EQ(mmio_read16(0x081F0151), 0x07C0);
        // 0x9FFC + 4 ends at 0xA000, so this reads the NVM3 window's last word, assembled
        // little-endian from the four bytes written above.
        EXPECT_EQ(mmio_read32(0x083F5000 + 0x9FFC), 0x334D564Eu);
        EXPECT_EQ(mmio_read32(0x083F5000), 0xFFFFFFFFu);
    }));
}

TEST(FlashWindows, AStoreToFlashIsAFault) {
    // Flash is changed only through flash::program and erase_page; a plain store to a mapped flash
    // address ends the run with kExitSimFault.
    const simtest::Outcome outcome = simtest::run([] { mmio_write8(0x081F0151, 0); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, sim::kExitSimFault);
    EXPECT_NE(outcome.err.find("store to flash at 0x081f0151"), std::string::npos) << outcome.err;
}

// ---- The image file

TEST(FlashImageFile, ANewFileBecomesAFreshImageThatDeviceRunsWriteThrough) {
    const std::string path = temp_dir() + "/flash.img";
    // With erase false and no file at the path, a fresh image is created, and created reports
    // that.
    flash::OpenResult opened = flash::open_image_file(path, false);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(opened.created);
    EXPECT_SIM_OK(simtest::run([] {
        const uint8_t data[] = {0x11, 0x22};
        EXPECT_TRUE(flash::program(Area::Common, 0x4000, data, sizeof data));
    }));
    // After close, the file already holds what the device run programmed.
    flash::close_image();

    const std::vector<uint8_t> file = file_bytes(path);
    // 0x1000 header + 0x1000 MBR + 0xA000 NVM3 + 0x5000 common = 0x11000.
    ASSERT_EQ(file.size(), 0x11000u);
    const flash::ImageHeader header = flash::image_header();
    // Only the first 80 bytes, the header structure, are compared; the header comment says the
    // rest of the 4 KB page is zero.
    EXPECT_EQ(0, memcmp(file.data(), &header, sizeof header));
    EXPECT_EQ(0, memcmp(file.data(), "KOVALUME FLASH\n", 16));
    // MBR at 0x1000, NVM3 area at 0x2000, common flash at 0xC000.
    EXPECT_EQ(file[0x1000], 0x00);
    EXPECT_EQ(file[0x2000], 0xFF);
    // Common flash starts at file offset 0x1000 + 0x1000 + 0xA000 = 0xC000.
    EXPECT_EQ(file[0xC000 + 0x4000], 0x11);
    EXPECT_EQ(file[0xC000 + 0x4001], 0x22);

    // Reopening a valid image keeps its contents and reports created false; the third byte, never
    // programmed, reads 0xFF.
    opened = flash::open_image_file(path, false);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_FALSE(opened.created);
    EXPECT_EQ(bytes_at(Area::Common, 0x4000, 3), (std::vector<uint8_t>{0x11, 0x22, 0xFF}));

    // With erase true, even a valid image is formatted afresh and reported as created.
    opened = flash::open_image_file(path, true);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(opened.created);
    EXPECT_TRUE(all_of(flash::area_bytes(Area::Common), 0xFF));
    flash::close_image();
    const std::vector<uint8_t> erased = file_bytes(path);
    // From 0x2000 on (the NVM3 and common areas) every byte is erased; the MBR at 0x1000 holds
    // factory zeros and is skipped.
    EXPECT_TRUE(all_of(std::vector<uint8_t>(erased.begin() + 0x2000, erased.end()), 0xFF));
}

TEST(FlashImageFile, AFileThatIsNotAnImageIsLeftAlone) {
    const std::string dir = temp_dir();
    struct Case {
        const char* name;
        std::vector<uint8_t> contents;
    };
    std::vector<uint8_t> other_magic(0x11000, 0xFF);
    // The same length as a real image, with the last character of the magic changed.
    memcpy(other_magic.data(), "KOVALUME FLASH\t", 16);
    const Case cases[] = {
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"erased", std::vector<uint8_t>(0x11000, 0xFF)},
        {"other-magic", other_magic},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(c.contents.data()),
                       static_cast<std::streamsize>(c.contents.size()));
        }
        // Erase true does not change the answer: a file that is not an image is refused both ways
        // and left byte for byte as it was.
        for (bool erase : {false, true}) {
            const flash::OpenResult opened = flash::open_image_file(path, erase);
            EXPECT_FALSE(opened.ok) << c.name;
            EXPECT_EQ(opened.error, path + " is not a flash image of this board");
            EXPECT_EQ(file_bytes(path), c.contents) << c.name;
        }
    }
}

// An image of another layout (an older build's, say) is used only to start blank.
TEST(FlashImageFile, AnImageOfAnotherLayoutIsUsedOnlyWhenErased) {
    const std::string dir = temp_dir();
    // Right magic and size, but format 2 in the header.
    std::vector<uint8_t> other_format(0x11000, 0x00);
    flash::ImageHeader header = flash::image_header();
    header.format = 2;
    memcpy(other_format.data(), &header, sizeof header);
    // This build's header, but 0x1000 bytes short of 0x11000.
    std::vector<uint8_t> shorter(0x10000, 0x00);
    // Reset to this build's header, which the fresh file is compared against at the end of each
    // round.
    header = flash::image_header();
    memcpy(shorter.data(), &header, sizeof header);
    for (const auto& contents : {other_format, shorter}) {
        // Each round reuses the path; the ofstream truncates the previous round's image.
        const std::string path = dir + "/image";
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
        }
        flash::OpenResult opened = flash::open_image_file(path, false);
        EXPECT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, path + " is a flash image of another layout (start it blank with --erase)");
        EXPECT_EQ(file_bytes(path), contents);
        opened = flash::open_image_file(path, true);
        ASSERT_TRUE(opened.ok) << opened.error;
        EXPECT_TRUE(opened.created);
        flash::close_image();
        const std::vector<uint8_t> fresh = file_bytes(path);
        ASSERT_EQ(fresh.size(), 0x11000u);
        EXPECT_EQ(0, memcmp(fresh.data(), &header, sizeof header));
        EXPECT_TRUE(all_of(std::vector<uint8_t>(fresh.begin() + 0x2000, fresh.end()), 0xFF));
    }
}

TEST(FlashImageFile, AnImageInUseByAnotherRunIsRefused) {
    const std::string path = temp_dir() + "/flash.img";
    // Leaves the image open in this process for the whole check.
    ASSERT_TRUE(flash::open_image_file(path, false).ok);
    // Another process opening the same file, as a second simulator would.
    const pid_t child = fork();
    if (child == 0) {
        const flash::OpenResult opened = flash::open_image_file(path, false);
        // _exit ends the child without running the test framework's exit handlers. Status 0 means
        // the exact refusal was seen, and anything else reads as a failure in the parent.
        _exit(!opened.ok && opened.error == path + " is in use by another run" ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    flash::close_image();
    // Closing the image ends its hold on the file, so the same path opens again.
    EXPECT_TRUE(flash::open_image_file(path, false).ok);
}

TEST(FlashImageFile, TheDefaultImageLiesBesideTheExecutable) {
    const std::string path = flash::default_image_path();
    const std::string name = "/kovalume-flash.img";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    char executable[4096];
    // readlink does not NUL-terminate, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    ASSERT_GT(length, 0);
    const std::string dir(executable, static_cast<size_t>(length));
    // The expected path is the executable's directory, up to its last slash, with the image name
    // appended.
    EXPECT_EQ(path, dir.substr(0, dir.rfind('/')) + name);
}

}  // namespace
