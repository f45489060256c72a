// The key backup server's insides, shared by its sources and its tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/semaphore.h"
#include "core/thread.h"
#include "crypto_backup/crypto_backup_server.h"
#include "intercom/intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_TAG "CryptoBackupServer"
#define CRYPTO_BACKUP_THREAD_STACK 2048u
// Between the acknowledgement of a Read and each packet that follows it.
#define CRYPTO_BACKUP_PACKET_GAP_MS 10u

typedef struct {
    IntercomChannel* intercom_ch;      // channel 6
    VexoSemaphore* access_semaphore;   // one command at a time: taken from reception to clean-up
    uint32_t buffer_size;
    uint8_t* buffer;                   // the received message, on the heap
} CryptoBackupServer;

// The one server (static).
CryptoBackupServer* crypto_backup_server_get(void);

// Channel 6's receive callback (the link's receive thread; context: the server). Waits
// until the previous command's thread has stopped.
void crypto_backup_server_rx_callback(const void* data, size_t size, void* context);
// Creates and starts the command thread.
void crypto_backup_server_startup(CryptoBackupServer* server);
int32_t crypto_backup_server_thread_callback(void* context);
void crypto_backup_server_thread_state_callback(VexoThread* thread, VexoThreadState state, void* context);
// Sends one message on channel 6, waiting without limit for the link. A message for a
// main processor that has not announced the channel is dropped with a log line at once
// (false): its announcement may sit behind the next command, which waits on the link's
// receive thread for this one's end.
[[nodiscard]] bool crypto_backup_server_tx(CryptoBackupServer* server, const CryptoBackupEvent* event);

// Whether a Write of `size` bytes at `address` stays inside the data field and the area.
bool crypto_backup_write_fits(uint32_t address, uint32_t size);

#ifdef __cplusplus
}
#endif
