// Key storage: keys, certificates and small credential blobs as records in the network
// processor's common flash. Two partitions each hold a chain of records laid back to back
// from their first byte; records are only appended (a partition is erased whole). Private
// keys can be stored wrapped by the crypto engine.
//
// A stored record is a 28-byte little-endian header and its data:
//   0 magic_number u32 0x5156414C ("QVAL", bytes 4C 41 56 51)   4 reserved u16 0xFFFF
//   6 size u16 (data bytes that follow)   8 type u32   12 flags u32 (bit 0: data is wrapped)
//   16 id u32   20 reserved1 u32 0xFFFFFFFF   24 crc32 u32   28 data
// The CRC-32 covers header bytes 0 to 23, then the data zero-filled to 996 bytes (the fill
// is not stored). The chain ends at the first header whose magic reads 0xFFFFFFFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_CRYPTO_KEY_MAGIC 0x5156414Cu
#define VEXO_HAL_CRYPTO_KEY_DATA_SIZE 996u
#define VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE 0xFFFFFFFFu

typedef enum : uint8_t {
    VexoHalCryptoPartitionMain = 0,  // 0x0000, last byte 0x3FFF
    VexoHalCryptoPartitionUser = 1,  // 0x4000, last byte 0x4FFF
    VexoHalCryptoPartitionMax = 2,
} VexoHalCryptoPartition;

typedef enum : uint32_t {
    VexoHalCryptoKeyTypeAes128 = 0,
    VexoHalCryptoKeyTypeAes192 = 1,
    VexoHalCryptoKeyTypeAes256 = 2,
    VexoHalCryptoKeyTypeHmacSha1 = 3,
    VexoHalCryptoKeyTypeHmacSha256 = 4,
    VexoHalCryptoKeyTypeHmacSha384 = 5,
    VexoHalCryptoKeyTypeHmacSha512 = 6,
    VexoHalCryptoKeyTypeEcdsaPriv224 = 7,
    VexoHalCryptoKeyTypeEcdsaPriv256 = 8,
    VexoHalCryptoKeyTypeEcdsaPub224 = 9,
    VexoHalCryptoKeyTypeEcdsaPub256 = 10,
    VexoHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    VexoHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    VexoHalCryptoKeyTypeMatterAttestation = 13,
    VexoHalCryptoKeyTypeMatterSetup = 14,
    VexoHalCryptoKeyTypeMatterDeviceInfo = 15,
    VexoHalCryptoKeyTypeNone = 0xFFFFFFFFu,
} VexoHalCryptoKeyType;

// Bits of a record's flags; bits other than Wrap are stored as the writer gave them.
typedef enum : uint32_t {
    VexoHalCryptoKeyFlagWrap = 1u,
    VexoHalCryptoKeyFlagNone = 0xFFFFFFFFu,
} VexoHalCryptoKeyFlag;

typedef enum : uint8_t {
    VexoHalCryptoStatusOk = 0,
    VexoHalCryptoStatusFail = 1,
    VexoHalCryptoStatusFailWrite = 2,
    VexoHalCryptoStatusStorageFull = 3,
    VexoHalCryptoStatusDuplicate = 4,
    VexoHalCryptoStatusNotFound = 5,
    VexoHalCryptoStatusErrorCrc = 6,
} VexoHalCryptoStatus;

// The stored header, byte for byte.
typedef struct __attribute__((packed)) {
    uint32_t magic_number;
    uint16_t reserved;
    uint16_t size;
    VexoHalCryptoKeyType type;
    VexoHalCryptoKeyFlag flags;
    uint32_t id;
    uint32_t reserved1;
    uint32_t crc32;
} VexoHalCryptoKeyHeader;

// A record buffer in RAM. Data bytes from `size` on are zero.
typedef struct {
    VexoHalCryptoKeyHeader header;
    VexoHalCryptoPartition partition;
    uint32_t address;  // flash offset of the record's header; VEXO_HAL_CRYPTO_KEY_ADDRESS_NONE when not stored
    uint16_t length;   // data capacity, always VEXO_HAL_CRYPTO_KEY_DATA_SIZE
    uint8_t data[VEXO_HAL_CRYPTO_KEY_DATA_SIZE];
} VexoHalCryptoKey;

#ifdef __cplusplus
static_assert(sizeof(VexoHalCryptoKeyHeader) == 28, "the stored header is 28 bytes");
static_assert(sizeof(VexoHalCryptoKey) == 1036, "a record buffer is 1036 bytes");
#endif

// A zero-filled buffer for `partition`, not stored, of type 0, id 0, flags 0 and size 0.
VexoHalCryptoKey* vexo_hal_crypto_storage_alloc(VexoHalCryptoPartition partition);
// Wipes the buffer, then releases it.
void vexo_hal_crypto_storage_free(VexoHalCryptoKey* key);

// Appends the record the buffer describes to its partition. The record is placed by the
// size it will have in flash (a wrapped key's wrapped size) and must end before the
// partition's last byte, else StorageFull and nothing is written. On return the buffer
// holds what was stored (wrapped data and size when the Wrap flag is set) and `address`
// its offset.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_write(VexoHalCryptoKey* key);
// Finds the record of (type, id) in the buffer's partition and fills the buffer; a record
// whose CRC does not match is still filled in, with ErrorCrc.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_read(VexoHalCryptoKey* key, VexoHalCryptoKeyType type,
                                                               uint32_t id);

// Whether a lookup could ask the common flash at all: only a running network processor
// driver reads it (a test shell shuts the driver down when it ends, and a driver that
// failed to boot never ran).
typedef enum : uint8_t {
    VexoHalCryptoFlashAccessAnswered = 0,    // the flash answered every read asked of it
    VexoHalCryptoFlashAccessDriverDown = 1,  // a read found the driver not initialised
} VexoHalCryptoFlashAccess;

// vexo_hal_crypto_storage_read() for a caller that tells a network processor whose
// driver is not running from other failures: the status is Fail as for any failed read,
// `*access` says DriverDown, and that failed read is not logged (the caller reports it).
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_read_noting_access(VexoHalCryptoKey* key,
                                                                             VexoHalCryptoKeyType type, uint32_t id,
                                                                             VexoHalCryptoFlashAccess* access);
// Iteration without CRC checks: a buffer that is not stored starts at the partition's
// first record, a stored one continues behind it. NotFound and StorageFull both end it.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_get_next_key(VexoHalCryptoKey* key);

// Stores the public key (type 9 or 10, same id, flags less Wrap) of the plain P-224 or
// P-256 private key in the buffer.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_gen_asymmetric_pub_key(VexoHalCryptoKey* key);
// Stores a certificate signing request (type 11, DER, same id) for the plain P-256 private
// key in the buffer, signed with SHA-256.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_gen_csr_der_ecdsa256(VexoHalCryptoKey* key,
                                                                               const char* subject_name);
// Fills `buf` with `size` (1 to 1024) bytes from the true random number generator.
[[nodiscard]] VexoHalCryptoStatus vexo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

#ifdef __cplusplus
}
#endif
