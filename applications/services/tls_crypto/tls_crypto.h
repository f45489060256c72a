// The TLS signing backend: the main processor runs the device's TLS sessions, and this
// service hands it the device's certificates and signs with the matching private keys
// kept in key storage, on the network processor's crypto engine. It serves link
// channel 7: exactly 812-byte requests in, exactly 808-byte responses out, one request
// outstanding at a time. The service thread is "TlsCryptoSrv".
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLS_CRYPTO_MESSAGE_SIZE 800u
#define TLS_CRYPTO_CERTIFICATE_SIZE 800u
#define TLS_CRYPTO_SIGNATURE_SIZE 80u
// Key storage ids: this base plus the key id (16 intermediate, 17 device), partition Main.
#define TLS_CRYPTO_KEY_STORAGE_ID_BASE 16u

typedef enum : uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
    TlsCryptoRequestTypeMax = 2,
} TlsCryptoRequestType;

typedef enum : uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
    TlsCryptoKeyIdMax = 2,
} TlsCryptoKeyId;

typedef enum : uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,  // the main processor's own; never sent from here
    TlsCryptoStatusErrorInternal = 2,
} TlsCryptoStatus;

// ---- Channel 7. Multi-byte fields are little-endian; reserved bytes are not read.

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_MESSAGE_SIZE];
    uint32_t length;  // at most 800
} TlsCryptoMessage;

// Main processor to this side: exactly 812 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;  // TlsCryptoRequestType
    uint8_t reserved;
    uint16_t id;     // echoed in the response
    uint8_t key_id;  // TlsCryptoKeyId
    uint8_t reserved1[3];
    TlsCryptoMessage message;  // SignMessage only
} TlsCryptoRequest;

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_SIZE];  // DER
    uint32_t length;
} TlsCryptoCertificate;

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE];  // DER-encoded ECDSA signature
    uint32_t length;
} TlsCryptoSignature;

// This side to the main processor: exactly 808 bytes. On a failure only type, status
// and id carry meaning; bytes beyond a stated length never do.
typedef struct __attribute__((packed)) {
    uint8_t type;    // the request's
    uint8_t status;  // TlsCryptoStatus
    uint16_t id;     // the request's
    union {
        TlsCryptoCertificate certificate;  // GetCertificate
        TlsCryptoSignature signature;      // SignMessage
    };
} TlsCryptoResponse;

#ifdef __cplusplus
static_assert(sizeof(TlsCryptoMessage) == 804, "a message is 804 bytes");
static_assert(sizeof(TlsCryptoRequest) == 812, "a request is 812 bytes on the link");
static_assert(__builtin_offsetof(TlsCryptoRequest, message) == 8, "the message starts at byte 8");
static_assert(sizeof(TlsCryptoResponse) == 808, "a response is 808 bytes on the link");
static_assert(__builtin_offsetof(TlsCryptoResponse, certificate.length) == 804, "certificate length at 804");
static_assert(__builtin_offsetof(TlsCryptoResponse, signature.length) == 84, "signature length at 84");
#endif

// The service thread's body: builds the service, opens channel 7 and runs for ever.
int32_t tls_crypto_srv(void* context);

#ifdef __cplusplus
}
#endif
