/*
 * Splits a fuzz input into length-prefixed link payloads for the remote shell, then checks that
 * the shell still works and that no heap leaked.
 */
#include "cli_intercom_rx_harness.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/memmgr.h"
#include "remote_shell_board.h"

namespace fuzz {
namespace {

constexpr uint8_t kSizeMask = 0x7Fu;
constexpr uint8_t kGapFlag = 0x80u;

size_t start() {
    (void)remote_shell::board_up();
    return memmgr_get_free_heap();
}

}  // namespace

void cli_intercom_rx_feed(const uint8_t* data, size_t size) {
    remote_shell::set_feeder();
    // Static, so the board starts once and the free heap is measured once, right after that start.
    static const size_t heap_free = start();

    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        size_t length = header & kSizeMask;
        // A size past the input's end is cut to what is left; header 0x85 with 3 bytes left
        // delivers those 3.
        if (length > size - at) length = size - at;
        remote_shell::deliver(data + at, length);
        at += length;
        if (header & kGapFlag) vexo_delay_tick(1);
    }
    remote_shell::expect_a_working_shell();
    vexo_check(memmgr_get_free_heap() == heap_free, "the remote shell leaked");
}

}  // namespace fuzz
