// The key backup server: lets the main processor copy the whole key storage area (the
// first 20 KB of the network processor's common flash, both partitions) to itself, write
// blocks back into it and erase it, as raw bytes. It serves link channel 6 with one
// 524-byte message in both directions, runs one command at a time, each on a thread
// "CryptoBackup" of its own, and is started by its start-up hook.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_DATA_SIZE 512u
// The area the server reads, writes and erases: offsets 0x0000 to 0x4FFF.
#define CRYPTO_BACKUP_REGION_SIZE 0x5000u

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,         // request: send the whole area; also each data packet's
    CryptoBackupCmdWrite = 1,        // request: write data_size bytes of data at address
    CryptoBackupCmdNwpInit = 2,      // request: acknowledged, nothing else done
    CryptoBackupCmdNwpDeinit = 3,    // request: acknowledged, nothing else done
    CryptoBackupCmdUserDataWipe = 4, // request: erase the whole area
    CryptoBackupCmdAsk = 5,          // reply: acknowledgement
    CryptoBackupCmdNack = 6,         // reply: the flash operation failed or was refused
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,  // reply: command not recognised
} CryptoBackupCmd;

// The one message of channel 6, both ways: exactly 524 bytes, little-endian. Every
// reply is zero-filled before its fields are set.
typedef struct __attribute__((packed)) {
    uint32_t cmd;        // CryptoBackupCmd
    uint32_t address;    // Write: the offset in the area
    uint32_t data_size;  // valid bytes in data
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == 524, "a key backup message is 524 bytes on the link");
#endif

// The start-up hook: opens channel 6 (waits until the link is up) and returns; the
// server lives on in its callbacks.
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif
