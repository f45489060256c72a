// The key backup server: channel 6's messages, one command at a time, each run on its own
// thread against the network processor's common flash.
#include "crypto_backup/crypto_backup_server.h"

#include <string.h>

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "core/wipe.h"
#include "crypto_backup/crypto_backup_server_i.h"
#include "intercom/intercom.h"
#include "sl_si91x_common_flash.h"

namespace {

constexpr const char* kTag = CRYPTO_BACKUP_TAG;
// The network processor's readiness: the Wi-Fi service creates it after its first try.
constexpr const char* kRecordWifi = "wifi";
// The last argument of sl_si91x_command_to_write_common_flash: 0 writes the given bytes, 1 erases,
// which command_wipe uses with a null data pointer.
constexpr uint8_t kWriteMode = 0;
constexpr uint8_t kEraseMode = 1;

// The single instance. init fills its semaphore and channel; each received command fills and
// empties its buffer.
CryptoBackupServer server;

// Sets only cmd. Every other field stays as the caller left it, so a reply sent on a fresh event
// goes out with zero address, size and data. It returns false only when the channel has not been
// announced.
[[nodiscard]] bool reply(CryptoBackupServer* instance, CryptoBackupEvent* event, CryptoBackupCmd cmd) {
    event->cmd = cmd;
    return crypto_backup_server_tx(instance, event);
}

// Sends an acknowledgement, then streams the area in 512-byte packets: 0x5000 / 512 = 40 packets
// at offsets 0, 512, ..., 0x4E00, with a 10 ms gap after each. A failed read ends the stream where
// it stands, with no Nack.
void command_read(CryptoBackupServer* instance, CryptoBackupEvent* event) {
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Get command received");
    // The area goes only to a main processor that hears it.
    if (!reply(instance, event, CryptoBackupCmdAsk)) return;
    vexo_delay_ms(CRYPTO_BACKUP_PACKET_GAP_MS);
    int packets = 0;
    for (uint32_t offset = 0; offset < CRYPTO_BACKUP_REGION_SIZE; offset += CRYPTO_BACKUP_DATA_SIZE) {
        // Reads straight into event->data. The one event is reused for every packet, each read
        // overwriting the last.
        const sl_status_t status = sl_si91x_command_to_read_common_flash(
            offset, static_cast<uint16_t>(CRYPTO_BACKUP_DATA_SIZE), event->data);
        if (status != SL_STATUS_OK) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Failed to read from NWP flash: 0x%08lx",
                                  static_cast<unsigned long>(status));
            return;
        }
        event->cmd = CryptoBackupCmdRead;
        event->data_size = CRYPTO_BACKUP_DATA_SIZE;
        (void)crypto_backup_server_tx(instance, event);  // announced once, announced for good
        ++packets;
        // Reports the running total: 512 bytes after packet 1, 20480 after packet 40.
        vexo_log_print_format(VexoLogLevelTrace, kTag, "Transmitted %d packets, %ld  bytes", packets,
                              static_cast<long>(offset + CRYPTO_BACKUP_DATA_SIZE));
        vexo_delay_ms(CRYPTO_BACKUP_PACKET_GAP_MS);
    }
}

// The request comes from the received buffer; the reply is the separate event. The reply therefore
// never echoes the address or data. It is Ask unless the bounds check or the flash write turns it
// into Nack.
void command_write(CryptoBackupServer* instance, const CryptoBackupEvent* request, CryptoBackupEvent* event) {
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Set command received");
    event->cmd = CryptoBackupCmdAsk;
    // Bounds are checked before the flash is touched, so a refused write never reaches the network
    // processor.
    if (!crypto_backup_write_fits(request->address, request->data_size)) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Write of %lu bytes at 0x%08lx refused",
                              static_cast<unsigned long>(request->data_size),
                              static_cast<unsigned long>(request->address));
        event->cmd = CryptoBackupCmdNack;
    } else {
        const sl_status_t status = sl_si91x_command_to_write_common_flash(
            request->address, request->data, static_cast<uint16_t>(request->data_size), kWriteMode);
        if (status != SL_STATUS_OK) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Failed to write to NWP flash: 0x%08lx",
                                  static_cast<unsigned long>(status));
            event->cmd = CryptoBackupCmdNack;
        }
    }
    (void)crypto_backup_server_tx(instance, event);
}

// One call erases the whole area from offset 0. No data is needed in erase mode.
void command_wipe(CryptoBackupServer* instance, CryptoBackupEvent* event) {
    vexo_log_print_format(VexoLogLevelDebug, kTag, "User Data Wipe command received");
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        0, nullptr, static_cast<uint16_t>(CRYPTO_BACKUP_REGION_SIZE), kEraseMode);
    if (status == SL_STATUS_OK) {
        vexo_log_print_format(VexoLogLevelDebug, kTag, "Wiped NWP flash");
        (void)reply(instance, event, CryptoBackupCmdAsk);
    } else {
        vexo_log_print_format(VexoLogLevelError, kTag, "Failed to wipe NWP flash: 0x%08lx",
                              static_cast<unsigned long>(status));
        (void)reply(instance, event, CryptoBackupCmdNack);
    }
}

}  // namespace

extern "C" {

CryptoBackupServer* crypto_backup_server_get(void) { return &server; }

// Examples: 0x4FFF with size 1 gives 1 <= 0x5000 - 0x4FFF, so it fits. 0x4FFF with size 2 is
// refused. 0x5000 with size 0 fits. 0xFFFFFF00 with size 512 fails on address > 0x5000 before any
// subtraction, though address + size would wrap to 0x100.
bool crypto_backup_write_fits(uint32_t address, uint32_t size) {
    // Checked apart, so that the sum cannot wrap.
    return size <= CRYPTO_BACKUP_DATA_SIZE && address <= CRYPTO_BACKUP_REGION_SIZE &&
           size <= CRYPTO_BACKUP_REGION_SIZE - address;
}

bool crypto_backup_server_tx(CryptoBackupServer* instance, const CryptoBackupEvent* event) {
    vexo_check(instance != nullptr);
    vexo_check(event != nullptr);
    if (!intercom_channel_is_announced(instance->intercom_ch)) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Reply %lu dropped: channel 6 not announced",
                              static_cast<unsigned long>(event->cmd));
        return false;
    }
    // Waits without limit, and a short send stops the system through vexo_check. A false return
    // therefore only ever means the channel was not announced.
    const size_t sent = intercom_tx(instance->intercom_ch, event, sizeof *event, VexoWaitForever);
    vexo_check(sent == sizeof *event, "Failed to send data");
    return true;
}

// Runs exactly one command. The request is read in place from instance->buffer, which the receive
// callback filled. That buffer stays until the state callback wipes and frees it, after this
// function has returned and the thread has stopped.
int32_t crypto_backup_server_thread_callback(void* context) {
    vexo_check(context != nullptr);
    CryptoBackupServer* instance = static_cast<CryptoBackupServer*>(context);
    vexo_check(instance->buffer != nullptr);
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Start");
    // Held open across the whole command, flash accesses included, and closed just before
    // returning.
    vexo_record_open(kRecordWifi);

    // A view into the heap copy, not a copy of it. It is valid only while this thread runs.
    const CryptoBackupEvent& request = *reinterpret_cast<const CryptoBackupEvent*>(instance->buffer);
    // A separate event for every reply, so replies never carry the request's fields. Replies rely
    // on it arriving zero-filled.
    CryptoBackupEvent* event = vexo_alloc<CryptoBackupEvent>();
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Cmd: %d", static_cast<int>(request.cmd));
    switch (request.cmd) {
        case CryptoBackupCmdRead:
            command_read(instance, event);
            break;
        case CryptoBackupCmdWrite:
            command_write(instance, &request, event);
            break;
        case CryptoBackupCmdNwpInit:
            vexo_log_print_format(VexoLogLevelDebug, kTag, "NWP Init command received");
            (void)reply(instance, event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdNwpDeinit:
            vexo_log_print_format(VexoLogLevelDebug, kTag, "NWP Deinit command received");
            (void)reply(instance, event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe:
            command_wipe(instance, event);
            break;
        // Reply codes sent as requests land here too: 5, 6 and 7, and 0xFFFFFFFF, the Error value
        // itself.
        default:
            vexo_log_print_format(VexoLogLevelError, kTag, "Unknown command: %d", static_cast<int>(request.cmd));
            event->data_size = 0;
            (void)reply(instance, event, CryptoBackupCmdError);
            break;
    }
    // The key material of a Read or Write goes no further than the link.
    vexo_wipe(event, sizeof *event);
    free(event);
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Stopping thread");
    vexo_record_close(kRecordWifi);
    return 0;
}

// Acts only on Stopped. It frees the thread, wipes and frees the request copy, and releases the
// semaphore.
void crypto_backup_server_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context) {
    vexo_check(thread != nullptr);
    if (state != VexoThreadStateStopped) return;
    CryptoBackupServer* instance = static_cast<CryptoBackupServer*>(context);
    vexo_check(instance != nullptr);
    vexo_thread_free(thread);
    vexo_log_print_format(VexoLogLevelDebug, kTag, "Stop");
    vexo_wipe(instance->buffer, instance->buffer_size);
    free(instance->buffer);
    instance->buffer = nullptr;
    instance->buffer_size = 0;
    // The release comes last because the next receive callback, blocked in acquire, writes a new
    // buffer pointer at once. Releasing earlier would let that race the wipe and free above.
    vexo_check(vexo_semaphore_release(instance->access_semaphore) == VexoStatusOk);
}

// The instance is both the thread's argument and its state callback's context; both callbacks cast
// it back.
void crypto_backup_server_startup(CryptoBackupServer* instance) {
    VexoThread* thread = vexo_thread_alloc_ex("CryptoBackup", CRYPTO_BACKUP_THREAD_STACK,
                                              crypto_backup_server_thread_callback, instance);
    vexo_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback);
    vexo_thread_set_state_context(thread, instance);
    vexo_log_print_format(VexoLogLevelTrace, kTag, "Starting thread");
    vexo_thread_start(thread);
}

// Runs on the link's receive thread. The size check comes before acquire, so a malformed message
// is dropped without waiting. A well-formed one blocks here until the previous command's thread
// has stopped, which is what keeps commands one at a time and in arrival order.
void crypto_backup_server_rx_callback(const void* data, size_t size, void* context) {
    vexo_check(data != nullptr);
    vexo_check(context != nullptr);
    CryptoBackupServer* instance = static_cast<CryptoBackupServer*>(context);
    if (size != sizeof(CryptoBackupEvent)) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Message of %u bytes dropped, expected %u",
                              static_cast<unsigned>(size), static_cast<unsigned>(sizeof(CryptoBackupEvent)));
        return;
    }
    vexo_check(vexo_semaphore_acquire(instance->access_semaphore, VexoWaitForever) == VexoStatusOk);
    // The copy the command thread reads. It is owned by the server until the state callback frees
    // it.
    instance->buffer = static_cast<uint8_t*>(malloc(size));
    memcpy(instance->buffer, data, size);
    instance->buffer_size = static_cast<uint32_t>(size);
    crypto_backup_server_startup(instance);
}

void crypto_backup_server_init(void) {
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Server Init");
    // Maximum 1 and initially 1: the first command passes at once, and each later one waits for a
    // release.
    server.access_semaphore = vexo_semaphore_alloc(1, 1);
    // The channel's receive context is &server, which crypto_backup_server_rx_callback casts back.
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    server.intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup,
                                               crypto_backup_server_rx_callback, &server);
}

}  // extern "C"
