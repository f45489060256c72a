/*
 * Runs one factory command per input against the network processor's key storage and the object
 * store. It boots the system and the storage test app once, and erases the storage before each
 * input. It sends the command's printed output into a string, and after the command returns it
 * checks that the firmware heap is back to its earlier size and that the output ends as expected.
 */
#include "factory_args_harness.h"

#include <string>
#include <vector>

#include "core/check.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "crypto/crypto_command.h"
#include "flash/flash.h"
#include "nvm/nvm.h"
#include "nvm_test/nvm_test_i.h"
#include "sl_wifi.h"
#include "wifi/wifi.h"

namespace fuzz {
namespace {

// The shell's longest line.
constexpr size_t kMaxText = 2048;
// Erasing this many bytes puts 0xFF over the whole key storage area.
constexpr uint32_t kStorageSize = 0x5000;

// Stdout callback: appends each chunk to the std::string passed as context.
void collect(const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); }

// False whenever the text is shorter than the tail.
bool ends_with(const std::string& text, const char* tail) {
    const std::string ending(tail);
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

NvmTestApp* start() {
    const sl_wifi_device_configuration_t configuration{};
    vexo_check(sl_wifi_init(&configuration, nullptr, nullptr) == 0);
    vexo_record_create(RECORD_WIFI, nullptr);
    nvm_on_system_start();
    return nvm_test_app_alloc();
}

}  // namespace

void factory_args_feed(const uint8_t* data, size_t size) {
    // A function-local static, so start runs only on the first input.
    static NvmTestApp* const app = start();
    // An empty input has no byte to pick a command with.
    if (size == 0) return;
    // Each input starts on an empty key storage.
    const std::vector<uint8_t> erased(kStorageSize, 0xFF);
    sim::flash::factory_write(sim::flash::Area::Common, 0, erased.data(), erased.size());

    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The text is cut at its first zero byte and then at 2048 bytes; "ab\0cd" gives "ab".
    text = text.substr(0, text.find('\0')).substr(0, kMaxText);
    std::string output;
    // Measured before args is allocated; args is freed again before the comparison.
    const size_t heap_before = memmgr_get_free_heap();
    VexoString* args = vexo_string_alloc_set_str(text.c_str());
    vexo_thread_set_stdout_callback(collect, &output);
    // Byte 0x05 picks read and 0x07 picks del; pick 0 is "crypto".
    const uint8_t pick = data[0] % 4;
    switch (pick) {
        case 0:
            crypto_command(nullptr, args, nullptr);
            break;
        case 1:
            nvm_test_read_command(nullptr, args, app);
            break;
        case 2:
            nvm_test_write_command(nullptr, args, app);
            break;
        default:
            nvm_test_del_command(nullptr, args, app);
            break;
    }
    // Flushing before the callback is removed lets buffered output still reach `output`.
    fflush(stdout);
    vexo_thread_set_stdout_callback(nullptr, nullptr);
    vexo_string_free(args);
    vexo_check(memmgr_get_free_heap() == heap_before, "a command leaked");
    if (pick == 0) {
        // The usage listing is accepted only when it starts with "Usage:\r\n" and ends with its
        // last line.
        const bool usage = output.rfind("Usage:\r\n", 0) == 0 && ends_with(output, "1-partition_user.\r\n");
        vexo_check(usage || ends_with(output, "RET: 0\r\n") || ends_with(output, "RET: 1\r\n"),
                   "a crypto run without its result line");
    } else {
        vexo_check(ends_with(output, "\r\n"), "a storage test line without its end");
    }
}

}  // namespace fuzz
