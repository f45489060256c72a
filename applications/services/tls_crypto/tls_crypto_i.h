// The TLS signing backend's insides, shared by its sources and its tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/event_loop.h"
#include "core/mutex.h"
#include "intercom/intercom.h"
#include "tls_crypto/tls_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TLS_CRYPTO_TAG "TlsCrypto"

// Custom events of the service's loop.
typedef enum : uint32_t {
    TlsCryptoEventRequest = 1u,  // a request waits in `request`
} TlsCryptoEvent;

typedef struct {
    VexoEventLoop* event_loop;
    IntercomChannel* intercom_ch;  // channel 7
    // The latest request from the link; replaced by the receive callback and copied by
    // the handler, both under `request_lock`.
    TlsCryptoRequest request;
    VexoMutex* request_lock;
    // The request under way, copied out of `request` when handling starts.
    TlsCryptoRequest handled;
    TlsCryptoResponse response;  // reused for every response
} TlsCrypto;

typedef TlsCryptoStatus (*TlsCryptoRequestHandler)(const TlsCryptoRequest* request, TlsCryptoResponse* response);

// Indexed by TlsCryptoRequestType.
extern const TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax];

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response);
TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request,
                                                        TlsCryptoResponse* response);

// The service object with its loop, opened on channel 7 (waits until the link is up).
TlsCrypto* tls_crypto_alloc(void);
// Channel 7's receive callback (the link's receive thread; context: the service).
void tls_crypto_intercom_rx_callback(const void* data, size_t size, void* context);
// The loop's custom-event callback (the service thread).
void tls_crypto_custom_event_callback(uint32_t events, void* context);
// Answers the waiting request: fills the response, logs its outcome and sends it.
void tls_crypto_handle_request(TlsCrypto* instance);
// Sends the response on channel 7, or drops it with a log line when the main processor
// has not announced the channel.
void tls_crypto_send_response(TlsCrypto* instance);
void tls_crypto_log_response_status(const TlsCryptoResponse* response);

#ifdef __cplusplus
}
#endif
