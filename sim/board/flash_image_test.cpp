// The run command keeps the board's flash in its image file from one run to the next:
// what a device stored there is still there after runs of the simulator, and --erase
// starts it blank. Beside it the peers' side file keeps what the simulation's own peers
// remember: a phone bonded in one run encrypts with its key in the next.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/peers_file.h"
#include "core/record.h"
#include "flash/flash.h"
#include "libc/host_stdio.h"
#include "nvm/nvm.h"
#include "nvm/nvm_i.h"
#include "sl_si91x_common_flash.h"
#include "sl_wifi.h"
#include "test/sim_test.h"

extern char** environ;

namespace {

namespace flash = sim::flash;

struct SimulatorRun {
    int status = -1;
    std::string err;
};

// One scripted run of the simulator: it boots, runs the script's lines (none: it waits
// for the shell's prompt) and ends.
SimulatorRun run_simulator(const std::vector<std::string>& arguments, const std::string& script = "") {
    std::vector<std::string> words = {KOVALUME_SIM_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err_path =
        std::string(::testing::TempDir()) + "/flash-image-run-" + std::to_string(getpid()) + ".err";
    const std::string script_path = err_path + ".script";
    FILE* script_file = fopen(script_path.c_str(), "w");
    if (script_file == nullptr) return SimulatorRun{};
    sim::host_fputs(script.c_str(), script_file);
    fclose(script_file);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    SimulatorRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE* file = fopen(err_path.c_str(), "r");
    if (file != nullptr) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) run.err.append(buffer, n);
        fclose(file);
    }
    unlink(err_path.c_str());
    unlink(script_path.c_str());
    return run;
}

void boot_network_processor() {
    sl_wifi_device_configuration_t configuration{};
    configuration.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    ASSERT_EQ(sl_wifi_init(&configuration, nullptr, sl_wifi_default_event_handler), SL_STATUS_OK);
}

Nvm* start_store() {
    vexo_record_create(NVM_RECORD_WIFI, nullptr);
    nvm_on_system_start();
    return static_cast<Nvm*>(vexo_record_open(RECORD_NVM));
}

const uint8_t kBond[4] = {0xB0, 0x0D, 0x00, 0x01};
const uint8_t kRecordStart[4] = {0x4C, 0x41, 0x56, 0x51};
// The marker's place: the user partition of the key storage (the run command puts the
// factory's Matter records into the main partition).
constexpr uint32_t kMarkerOffset = 0x4000;

// A device run on the image file that stores an object and a key-storage header.
void store_on(const std::string& path) {
    const flash::OpenResult opened = flash::open_image_file(path, false);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        EXPECT_TRUE(nvm_write(nvm, NvmKeyBlePairingData, kBond, sizeof kBond));
        EXPECT_TRUE(nvm_write_counter(nvm, 0x87400, 3));
        boot_network_processor();
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(kMarkerOffset, kRecordStart, sizeof kRecordStart, 0), SL_STATUS_OK);
    }));
    flash::close_image();
}

// A device run on the image file that finds what store_on() stored, or nothing.
void expect_on(const std::string& path, bool stored) {
    const flash::OpenResult opened = flash::open_image_file(path, false);
    ASSERT_TRUE(opened.ok) << opened.error;
    static bool expected;
    expected = stored;
    EXPECT_SIM_OK(simtest::run([] {
        Nvm* nvm = start_store();
        uint8_t bond[4] = {};
        uint32_t counter = 0;
        EXPECT_EQ(nvm_read(nvm, NvmKeyBlePairingData, bond, sizeof bond), expected);
        EXPECT_EQ(nvm_read_counter(nvm, 0x87400, &counter), expected);
        if (expected) {
            EXPECT_EQ(0, memcmp(bond, kBond, sizeof bond));
            EXPECT_EQ(counter, 3u);
        }
        boot_network_processor();
        uint8_t start[4] = {};
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(kMarkerOffset, sizeof start, start), SL_STATUS_OK);
        const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(0, memcmp(start, expected ? kRecordStart : erased, sizeof start));
    }));
    flash::close_image();
}

TEST(FlashImageRun, TheImageIsKeptBetweenRunsAndErasedOnRequest) {
    const std::string path =
        std::string(::testing::TempDir()) + "/flash-image-run-" + std::to_string(getpid()) + ".img";
    unlink(path.c_str());

    SimulatorRun run = run_simulator({"--flash", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sim: flash image " + path + " (blank)\n"), std::string::npos) << run.err;
    expect_on(path, false);

    store_on(path);
    for (int i = 0; i < 2; ++i) {
        run = run_simulator({"--flash", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("sim: flash image " + path + " (kept from the last run)\n"), std::string::npos)
            << run.err;
    }
    expect_on(path, true);

    run = run_simulator({"--erase", "--flash", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sim: flash image " + path + " (blank)\n"), std::string::npos) << run.err;
    expect_on(path, false);
    unlink(path.c_str());
}

TEST(FlashImageRun, AFileThatIsNotAnImageStopsTheRun) {
    const std::string path = std::string(::testing::TempDir()) + "/not-an-image-" + std::to_string(getpid());
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    sim::host_fputs("notes\n", file);
    fclose(file);
    const SimulatorRun run = run_simulator({"--flash", path, "--erase"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("sim: cannot use the flash image: " + path + " is not a flash image of this board\n"),
              std::string::npos)
        << run.err;
    unlink(path.c_str());
}

// ---- The peers' side file

// A run in which the phone attaches once BLE is up (pairing, or encrypting when bonded).
const char* const kPhoneAttaches = "%wait 3000\n%phone connect\n%wait 3000\n";
const char* const kPaired = " ms ble: phone paired (Just Works) and keeps the bond\n";
const char* const kEncrypted = " ms ble: phone encrypted the link with its stored key\n";

std::string peers_test_image() {
    return std::string(::testing::TempDir()) + "/peers-run-" + std::to_string(getpid()) + ".img";
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The side file's bytes, whole.
std::vector<uint8_t> side_file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return bytes;
}

TEST(PeersSideFileRun, APhoneBondedInOneRunEncryptsWithItsKeyInTheNextAndEraseClearsIt) {
    const std::string image = peers_test_image();
    const std::string peers = sim::board::peers_file_path(image);
    EXPECT_EQ(peers, image + ".peers");
    unlink(peers.c_str());

    SimulatorRun run = run_simulator({"--flash", image, "--erase"}, kPhoneAttaches);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(kPaired), std::string::npos) << run.err;
    ASSERT_TRUE(file_exists(peers));
    std::string why;
    const std::vector<uint8_t> kept = side_file_bytes(peers);
    const std::optional<sim::board::PeersMemory> memory = sim::board::peers_file_decode(kept.data(), kept.size(), why);
    ASSERT_TRUE(memory.has_value()) << why;
    EXPECT_EQ(memory->bonds.size(), 1u);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        run = run_simulator({"--flash", image}, kPhoneAttaches);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("sim: peers' side file " + peers + " (kept from the last run)\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(kEncrypted), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kPaired), std::string::npos) << run.err;
        EXPECT_EQ(side_file_bytes(peers), kept);  // the same bond: the same file
    }

    // --erase starts the flash and the side file blank: the phone pairs anew.
    run = run_simulator({"--flash", image, "--erase"}, "%wait 100\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("peers' side file"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(peers));
    run = run_simulator({"--flash", image}, kPhoneAttaches);
    EXPECT_NE(run.err.find(kPaired), std::string::npos) << run.err;

    // A phone that forgets its bond takes it out of the file.
    run = run_simulator({"--flash", image}, "%phone forget\n");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> forgotten = side_file_bytes(peers);
    const std::optional<sim::board::PeersMemory> none =
        sim::board::peers_file_decode(forgotten.data(), forgotten.size(), why);
    ASSERT_TRUE(none.has_value()) << why;
    EXPECT_TRUE(none->bonds.empty());
    unlink(peers.c_str());
    unlink(image.c_str());
}

// A side file that is not a good one is outside input like any other: the run says so,
// goes on without it (the phone pairs anew with the device, which keeps its own bond in
// the flash image) and writes a good one at the next change.
TEST(PeersSideFileRun, ADamagedOrForeignSideFileIsReportedAndIgnored) {
    const std::string image = peers_test_image();
    const std::string peers = sim::board::peers_file_path(image);
    SimulatorRun run = run_simulator({"--flash", image, "--erase"}, kPhoneAttaches);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint8_t> damaged = side_file_bytes(peers);
    ASSERT_GT(damaged.size(), 40u);
    damaged[40] ^= 0x20;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string why;
    } cases[] = {
        {"damaged", damaged, "damaged: its check does not match"},
        {"foreign", {'n', 'o', 't', 'e', 's', '\n'}, "not a side file of the simulated board's peers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* file = fopen(peers.c_str(), "w");
        ASSERT_NE(file, nullptr);
        sim::host_fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        fclose(file);
        run = run_simulator({"--flash", image}, kPhoneAttaches);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("sim: the peers' side file " + peers + " is ignored: " + c.why + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(kPaired), std::string::npos) << run.err;
        const std::vector<uint8_t> written = side_file_bytes(peers);
        std::string why;
        EXPECT_TRUE(sim::board::peers_file_decode(written.data(), written.size(), why).has_value()) << why;
    }
    unlink(peers.c_str());
    unlink(image.c_str());
}

}  // namespace
