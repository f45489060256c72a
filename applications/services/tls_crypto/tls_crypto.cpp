// The TLS signing backend's service: channel 7's requests reach the service thread
// through one request buffer and a custom event; the thread answers the latest one.
#include "tls_crypto/tls_crypto.h"

#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/mutex.h"
#include "core/record.h"
#include "intercom/intercom.h"
#include "tls_crypto/tls_crypto_i.h"

namespace {

// Serves TLS crypto requests from an intercom channel, one at a time, on the service's own event
// loop. The receive callback checks a request's size, copies it into the single request slot under
// request_lock, and raises the request event. The loop's callback then copies that slot into
// handled under the same lock and dispatches by type into the response. Finally it logs the status
// and sends the response back on the channel. A request that comes before the last one is taken
// overwrites it, and repeated event flags coalesce.
constexpr const char* kTag = TLS_CRYPTO_TAG;

// Used in log lines only; any type other than the two known ones prints Unknown.
const char* type_name(uint8_t type) {
    switch (type) {
        case TlsCryptoRequestTypeGetCertificate:
            return "GetCertificate";
        case TlsCryptoRequestTypeSignMessage:
            return "SignMessage";
        default:
            return "Unknown";
    }
}

// A failure to take or give the mutex stops the system through vexo_check, instead of going on
// unlocked.
void lock(TlsCrypto* instance) { vexo_check(vexo_mutex_acquire(instance->request_lock, VexoWaitForever) == VexoStatusOk); }
void unlock(TlsCrypto* instance) { vexo_check(vexo_mutex_release(instance->request_lock) == VexoStatusOk); }

}  // namespace

extern "C" {

// Indexed by the request type, so the order must follow the TlsCryptoRequestType values.
const TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {
    tls_crypto_get_certificate_request_handler,
    tls_crypto_sign_message_request_handler,
};

void tls_crypto_intercom_rx_callback(const void* data, size_t size, void* context) {
    vexo_check(data != nullptr);
    vexo_check(context != nullptr);
    TlsCrypto* instance = static_cast<TlsCrypto*>(context);
    // Only exact-size messages are taken. A short or long one is logged and never reaches the slot
    // or the loop.
    if (size != sizeof(TlsCryptoRequest)) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Request of %u bytes dropped, expected %u",
                              static_cast<unsigned>(size), static_cast<unsigned>(sizeof(TlsCryptoRequest)));
        return;
    }
    lock(instance);
    // Overwrites any request the loop has not yet taken.
    memcpy(&instance->request, data, sizeof instance->request);
    unlock(instance);
    vexo_event_loop_set_custom_event(instance->event_loop, TlsCryptoEventRequest);
}

void tls_crypto_log_response_status(const TlsCryptoResponse* response) {
    if (response->status == TlsCryptoStatusOk) {
        vexo_log_print_format(VexoLogLevelDebug, kTag, "%s OK", type_name(response->type));
    } else {
        vexo_log_print_format(VexoLogLevelError, kTag, "%s (%hu) failed with error: %d", type_name(response->type),
                              static_cast<unsigned short>(response->id), static_cast<int>(response->status));
    }
}

void tls_crypto_send_response(TlsCrypto* instance) {
    // Not waited for: the announcement arrives on the link's receive thread, and an
    // answer nobody listens for would hold the service until it came.
    if (!intercom_channel_is_announced(instance->intercom_ch)) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Response to %s (%hu) dropped: channel 7 not announced",
                              type_name(instance->response.type), static_cast<unsigned short>(instance->response.id));
        return;
    }
    // Waits without limit for the link; a short send stops the system.
    const size_t sent = intercom_tx(instance->intercom_ch, &instance->response, sizeof instance->response,
                                    VexoWaitForever);
    vexo_check(sent == sizeof instance->response, "Failed to send data");
}

void tls_crypto_handle_request(TlsCrypto* instance) {
    lock(instance);
    // Working on a private copy lets the handler run without the lock, while the receive callback
    // stays free to store the next request.
    memcpy(&instance->handled, &instance->request, sizeof instance->handled);
    unlock(instance);

    const TlsCryptoRequest* request = &instance->handled;
    TlsCryptoResponse* response = &instance->response;
    // Zeroing first sends any field a handler leaves alone as zero. Type and id echo the request,
    // so the peer can match the answer.
    memset(response, 0, sizeof *response);
    response->type = request->type;
    response->id = request->id;
    // Types at or past TlsCryptoRequestTypeMax would index beyond the table, so they get
    // ErrorInternal without calling a handler.
    if (request->type < TlsCryptoRequestTypeMax) {
        response->status = tls_crypto_request_handlers[request->type](request, response);
    } else {
        vexo_log_print_format(VexoLogLevelError, kTag, "Unknown request type %u (%hu)",
                              static_cast<unsigned>(request->type), static_cast<unsigned short>(request->id));
        response->status = TlsCryptoStatusErrorInternal;
    }
    tls_crypto_log_response_status(response);
    tls_crypto_send_response(instance);
}

void tls_crypto_custom_event_callback(uint32_t events, void* context) {
    vexo_check(context != nullptr);
    // Other event bits wake the loop but do nothing here.
    if ((events & TlsCryptoEventRequest) == 0) return;
    tls_crypto_handle_request(static_cast<TlsCrypto*>(context));
}

TlsCrypto* tls_crypto_alloc(void) {
    TlsCrypto* instance = vexo_alloc<TlsCrypto>();
    instance->request_lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    instance->event_loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(instance->event_loop, tls_crypto_custom_event_callback, instance);
    // The lock, the loop and its callback exist before the channel opens, because the receive
    // callback can run as soon as the channel is open and uses all of them.
    Intercom* intercom = static_cast<Intercom*>(vexo_record_open(RECORD_INTERCOM));
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto,
                                                  tls_crypto_intercom_rx_callback, instance);
    return instance;
}

int32_t tls_crypto_srv(void* context) {
    (void)context;
    TlsCrypto* instance = tls_crypto_alloc();
    // The loop is run again for ever; the service never returns.
    for (;;) vexo_event_loop_run(instance->event_loop);
}

}  // extern "C"
