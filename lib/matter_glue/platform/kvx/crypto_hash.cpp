// SHA-256 in one go and as a stream.
#include <mbedtls/sha256.h>

#include "crypto_i.h"
#include "matter/crypto/crypto.h"

namespace chip {
namespace Crypto {

using Internal::library_call_succeeded;

// The library's context lives inside the stream's opaque buffer, so the build fails if it would
// not fit.
static_assert(sizeof(mbedtls_sha256_context) <= kMAX_Hash_SHA256_Context_Size,
              "the stream's buffer holds the library's context");

namespace {
// The opaque buffer is used in place as the library context.
mbedtls_sha256_context* to_context(void* opaque) { return static_cast<mbedtls_sha256_context*>(opaque); }
}  // namespace

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    VerifyOrReturnError(data != nullptr && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The final 0 selects SHA-256 rather than SHA-224. A null data pointer has already been
    // refused above, even when data_length is 0.
    const int result = mbedtls_sha256_ret(data, data_length, out_buffer, 0);
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

// The context is initialised at construction, so Clear() in the destructor frees a valid context
// even if Begin() was never called.
Hash_SHA256_stream::Hash_SHA256_stream() { mbedtls_sha256_init(to_context(mContext.mOpaque)); }

Hash_SHA256_stream::~Hash_SHA256_stream() { Clear(); }

CHIP_ERROR Hash_SHA256_stream::Begin() {
    mbedtls_sha256_context* context = to_context(mContext.mOpaque);
    // The context is reinitialised here, so calling Begin() on a stream that already holds data
    // starts a new digest.
    mbedtls_sha256_init(context);
    const int result = mbedtls_sha256_starts_ret(context, 0);
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::AddData(const ByteSpan data) {
    const int result = mbedtls_sha256_update_ret(to_context(mContext.mOpaque), data.data(), data.size());
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    mbedtls_sha256_context* context = to_context(mContext.mOpaque);
    // Finish a copy: the stream itself goes on.
    mbedtls_sha256_context saved;
    mbedtls_sha256_init(&saved);
    // The state is copied aside first. Finishing runs on the live context, then the saved state is
    // copied back, even when finishing failed. Later AddData calls therefore carry on from the
    // data given before this call.
    mbedtls_sha256_clone(&saved, context);
    const int result = mbedtls_sha256_finish_ret(context, out_buffer.data());
    mbedtls_sha256_clone(context, &saved);
    mbedtls_sha256_free(&saved);
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    // The span shrinks to the 32 digest bytes; for example, a 40-byte buffer reports 32.
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    // A span shorter than 32 bytes is refused, and its size is left unchanged.
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    const int result = mbedtls_sha256_finish_ret(to_context(mContext.mOpaque), out_buffer.data());
    VerifyOrReturnError(library_call_succeeded(result), CHIP_ERROR_INTERNAL);
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    mbedtls_sha256_free(to_context(mContext.mOpaque));
    // The whole opaque buffer is zeroed, not only the library context's size, so no hash state is
    // left in it.
    ClearSecretData(mContext.mOpaque, sizeof(mContext.mOpaque));
}

}  // namespace Crypto
}  // namespace chip
