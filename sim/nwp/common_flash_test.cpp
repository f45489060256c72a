// The network processor's common flash through the SDK's calls: reads, writes without
// erase (a write never sets a bit), sector erases, the region's bounds, and a network
// processor that is not up.
#include <cstring>
#include <vector>

#include "flash/flash.h"
#include "nwp/nwp.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"
#include "test/sim_test.h"

namespace {

namespace flash = sim::flash;

// Each test that reaches the commands boots first; without this the calls return
// SL_STATUS_NOT_INITIALIZED, as TheNetworkProcessorMustBeUp shows. A failed ASSERT_EQ here returns
// only from this helper.
void boot_network_processor() {
    sl_wifi_device_configuration_t configuration{};
    configuration.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
}

// Reads the image directly, not through a command, so tests can check what stayed in flash after
// simtest::run has returned.
std::vector<uint8_t> common(uint32_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(flash::read(flash::Area::Common, offset, out.data(), size));
    return out;
}

TEST(CommonFlash, WritesReadBackAndNeverSetABit) {
    EXPECT_SIM_OK(simtest::run([] {
        boot_network_processor();
        // The two bytes read after this six-byte record are still in the erased state (0xFF).
        const uint8_t record[] = {0x4C, 0x41, 0x56, 0x51, 0xFF, 0xFF};
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x4000, record, sizeof record, SL_SI91X_COMMON_FLASH_WRITE),
                  SL_STATUS_OK);
        uint8_t out[8] = {};
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0x4000, sizeof out, out), SL_STATUS_OK);
        const uint8_t expected[] = {0x4C, 0x41, 0x56, 0x51, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(0, memcmp(out, expected, sizeof out));

        // Writing over written bytes without erasing leaves the AND of both.
        const uint8_t over[] = {0xFF, 0x0F};
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x4000, over, sizeof over, SL_SI91X_COMMON_FLASH_WRITE),
                  SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0x4000, 2, out), SL_STATUS_OK);
        EXPECT_EQ(out[0], 0x4C);
        // A write can only clear bits: 0x4C AND 0xFF stays 0x4C, and 0x41 AND 0x0F gives 0x01.
        EXPECT_EQ(out[1], 0x01);
    }));
    // The ANDed bytes are still in the image after the run ends.
    EXPECT_EQ(common(0x4000, 4), (std::vector<uint8_t>{0x4C, 0x01, 0x56, 0x51}));
}

// The erases the system makes: the whole region, and each key-storage partition.
TEST(CommonFlash, EraseCoversWholeSectors) {
    struct Case {
        uint32_t offset;
        uint16_t length;
    };
    // The whole 20 KB region, the first four 4 KB sectors, and the last sector alone.
    for (const Case c : {Case{0x0000, 0x5000}, Case{0x0000, 0x4000}, Case{0x4000, 0x1000}}) {
        // The lambda given to run captures nothing, so the case reaches it through this static.
        static Case current;
        current = c;
        SCOPED_TRACE(c.offset);
        // Each case starts from a new image filled with zeros, so an erased byte (0xFF) stands out
        // from one that was not touched.
        flash::use_fresh_image();
        const std::vector<uint8_t> zeros(0x5000, 0x00);
        flash::factory_write(flash::Area::Common, 0, zeros.data(), zeros.size());
        EXPECT_SIM_OK(simtest::run([] {
            boot_network_processor();
            // An erase passes no data; the length is the span to erase.
            EXPECT_EQ(sl_si91x_command_to_write_common_flash(current.offset, nullptr, current.length,
                                                             SL_SI91X_COMMON_FLASH_ERASE),
                      SL_STATUS_OK);
        }));
        const std::vector<uint8_t> region = common(0, 0x5000);
        // Checks one byte every 256; for {0x4000, 0x1000} only offsets 0x4000 through 0x4F00 must
        // read 0xFF.
        for (uint32_t i = 0; i < 0x5000; i += 0x100) {
            const bool erased = i >= c.offset && i < c.offset + c.length;
            ASSERT_EQ(region[i], erased ? 0xFF : 0x00) << std::hex << i;
        }
    }
}

TEST(CommonFlash, RequestsOutsideTheRegionOrOffSectorsChangeNothing) {
    EXPECT_SIM_OK(simtest::run([] {
        boot_network_processor();
        const std::vector<uint8_t> data(600, 0x00);
        uint8_t out[2] = {};
        struct Case {
            const char* what;
            sl_status_t status;
            sl_status_t expected;
        };
        // Each call runs while the array is built, in order, and its status is stored for the
        // checks in the loop below.
        const Case cases[] = {
            {"write across the end", sl_si91x_command_to_write_common_flash(0x4E00, data.data(), 0x201, 0),
             SL_STATUS_INVALID_PARAMETER},
            {"write past the end", sl_si91x_command_to_write_common_flash(0x5000, data.data(), 1, 0),
             SL_STATUS_INVALID_PARAMETER},
            {"write at a wrapping offset", sl_si91x_command_to_write_common_flash(0xFFFFFFFF, data.data(), 2, 0),
             SL_STATUS_INVALID_PARAMETER},
            {"read across the end", sl_si91x_command_to_read_common_flash(0x4FFF, 2, out), SL_STATUS_INVALID_PARAMETER},
            {"erase off a sector", sl_si91x_command_to_write_common_flash(0x0800, nullptr, 0x1000, 1),
             SL_STATUS_INVALID_PARAMETER},
            {"erase of part of a sector", sl_si91x_command_to_write_common_flash(0x0000, nullptr, 0x0800, 1),
             SL_STATUS_INVALID_PARAMETER},
            {"erase past the end", sl_si91x_command_to_write_common_flash(0x4000, nullptr, 0x2000, 1),
             SL_STATUS_INVALID_PARAMETER},
            {"unknown mode", sl_si91x_command_to_write_common_flash(0, data.data(), 1, 2), SL_STATUS_INVALID_PARAMETER},
            {"write without data", sl_si91x_command_to_write_common_flash(0, nullptr, 1, 0), SL_STATUS_NULL_POINTER},
            {"read without a buffer", sl_si91x_command_to_read_common_flash(0, 1, nullptr), SL_STATUS_NULL_POINTER},
            {"the region's last byte", sl_si91x_command_to_read_common_flash(0x4FFF, 1, out), SL_STATUS_OK},
        };
        for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    }));
    // Every write above carried zeros, so a refused call that had still written anything would
    // show 0x00 here.
    std::vector<uint8_t> erased(0x5000, 0xFF);
    EXPECT_EQ(common(0, 0x5000), erased);
}

TEST(CommonFlash, TheNetworkProcessorMustBeUp) {
    EXPECT_SIM_OK(simtest::run([] {
        uint8_t byte = 0;
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, &byte, 1, 0), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, nullptr, 0x1000, 1), SL_STATUS_NOT_INITIALIZED);
    }));
    // The calls refused before boot left the byte erased.
    EXPECT_EQ(common(0, 1)[0], 0xFF);
}

// Each call is a command to the network processor: it takes the command's time, and a
// failure the network processor reports is the call's result.
TEST(CommonFlash, EachCallIsOneCommandToTheNetworkProcessor) {
    EXPECT_SIM_OK(simtest::run([] {
        boot_network_processor();
        // Each command now takes 700 µs of simulated time, which the check on now_us measures.
        sim::nwp::model().set_command_time_us(700);
        uint8_t byte = 0;
        const uint64_t start = simtest::now_us();
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), SL_STATUS_OK);
        EXPECT_GE(simtest::now_us() - start, 700u);
        // A failed read leaves the caller's buffer as it was.
        byte = 0x5A;
        // The injected failure covers one command: the read and the write after the failed write
        // both succeed.
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashRead, SL_STATUS_FAIL);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), SL_STATUS_FAIL);
        EXPECT_EQ(byte, 0x5A);
        const uint8_t zero = 0;
        sim::nwp::model().fail_command(sim::nwp::Command::CommonFlashWrite, SL_STATUS_FAIL);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, &zero, 1, 0), SL_STATUS_FAIL);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, &byte), SL_STATUS_OK);
        // The failed write left the byte at 0xFF.
        EXPECT_EQ(byte, 0xFF);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, &zero, 1, 0), SL_STATUS_OK);
    }));
    // Only the final, successful write reached flash.
    EXPECT_EQ(common(0, 1)[0], 0x00);
}

// A power cut in a write leaves the first of its bytes; the key storage sees them after a
// restart.
TEST(CommonFlash, APowerCutInAWriteLeavesItsFirstBytes) {
    // Arms a power cut for the run; the run must end with kExitPowerCut, and the image is checked
    // afterwards.
    flash::cut_power_at(1, 500);
    const simtest::Outcome outcome = simtest::run([] {
        boot_network_processor();
        const std::vector<uint8_t> record(28, 0x00);
        (void)sl_si91x_command_to_write_common_flash(0, record.data(), static_cast<uint16_t>(record.size()), 0);
    });
    EXPECT_EQ(outcome.status, flash::kExitPowerCut) << outcome.err;
    const std::vector<uint8_t> region = common(0, 28);
    // Only the first 14 of the 28 zero bytes reached flash; the rest read 0xFF.
    for (size_t i = 0; i < region.size(); ++i) EXPECT_EQ(region[i], i < 14 ? 0x00 : 0xFF) << i;
}

}  // namespace
